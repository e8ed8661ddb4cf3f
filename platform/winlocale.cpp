// The runtime's process-wide locale on host locales: Windows names are mapped
// to glibc locales, each locale-bound call runs in the current one for its
// own duration (the host's global locale is never changed).
#include "platform/winlocale.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wchar.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/machine.h"

namespace win {
namespace {

// Each row ties a Windows language and country to a glibc locale. FindRow looks rows up by those
// names or by a language string, and RowOfHost looks them up by host name. codePage is the one the
// answered name carries when the request names none.
struct LocaleRow {
    const char* language;  // Windows language name
    const char* country;   // Windows country name
    int codePage;          // ANSI code page
    const char* host;      // glibc locale, without code set
    const char* strings;   // the runtime's language strings, ';'-separated
};

// The runtime's language strings and Windows names known to this machine.
const LocaleRow kRows[] = {
    {"Chinese", "People's Republic of China", 936, "zh_CN", "chinese;chinese-simplified"},
    {"Chinese", "Taiwan", 950, "zh_TW", "chinese-traditional"},
    {"Czech", "Czech Republic", 1250, "cs_CZ", "czech"},
    {"Danish", "Denmark", 1252, "da_DK", "danish"},
    {"Dutch", "Belgium", 1252, "nl_BE", "belgian;dutch-belgian"},
    {"Dutch", "Netherlands", 1252, "nl_NL", "dutch"},
    {"English", "Australia", 1252, "en_AU", "english-aus;australian"},
    {"English", "Canada", 1252, "en_CA", "english-can;canadian"},
    {"English", "United States", 1252, "en_US", "english;english-us;english-usa;american"},
    {"English", "New Zealand", 1252, "en_NZ", "english-nz"},
    {"English", "United Kingdom", 1252, "en_GB", "english-uk;english-british"},
    {"Finnish", "Finland", 1252, "fi_FI", "finnish"},
    {"French", "Belgium", 1252, "fr_BE", "french-belgian"},
    {"French", "Canada", 1252, "fr_CA", "french-canadian"},
    {"French", "France", 1252, "fr_FR", "french"},
    {"French", "Switzerland", 1252, "fr_CH", "french-swiss"},
    {"German", "Austria", 1252, "de_AT", "german-austrian"},
    {"German", "Germany", 1252, "de_DE", "german"},
    {"German", "Switzerland", 1252, "de_CH", "german-swiss;swiss"},
    {"Greek", "Greece", 1253, "el_GR", "greek"},
    {"Hungarian", "Hungary", 1250, "hu_HU", "hungarian"},
    {"Icelandic", "Iceland", 1252, "is_IS", "icelandic"},
    {"Italian", "Italy", 1252, "it_IT", "italian"},
    {"Italian", "Switzerland", 1252, "it_CH", "italian-swiss"},
    {"Japanese", "Japan", 932, "ja_JP", "japanese"},
    {"Korean", "Korea", 949, "ko_KR", "korean"},
    {"Norwegian", "Norway", 1252, "nb_NO", "norwegian;norwegian-bokmal"},
    {"Norwegian-Nynorsk", "Norway", 1252, "nn_NO", "norwegian-nynorsk"},
    {"Polish", "Poland", 1250, "pl_PL", "polish"},
    {"Portuguese", "Brazil", 1252, "pt_BR", "portuguese-brazilian"},
    {"Portuguese", "Portugal", 1252, "pt_PT", "portuguese"},
    {"Russian", "Russia", 1251, "ru_RU", "russian"},
    {"Slovak", "Slovakia", 1250, "sk_SK", "slovak"},
    {"Spanish - Traditional Sort", "Spain", 1252, "es_ES", "spanish"},
    {"Spanish", "Mexico", 1252, "es_MX", "spanish-mexican"},
    {"Spanish - Modern Sort", "Spain", 1252, "es_ES", "spanish-modern"},
    {"Swedish", "Sweden", 1252, "sv_SE", "swedish"},
    {"Turkish", "Turkey", 1254, "tr_TR", "turkish"},
};

// The user default when the host names no locale this machine knows.
const LocaleRow& DefaultRow() { return kRows[8]; }

// The one process-wide locale, under StateMutex. name is what setlocale answers and host what
// HostLocaleName answers. loc stays null until CurrentLocale first makes the C locale.
struct Current {
    std::string name = "C";  // Windows name
    std::string host = "C";  // host locale name actually in use
    locale_t loc = nullptr;
};

// Guards State and Made. MakeHost, SetUserDefault and SetNamed touch both without locking, so
// their callers must already hold it.
std::mutex& StateMutex() {
    static std::mutex m;
    return m;
}

Current& State() {
    static Current c;
    return c;
}

// Host locales made so far, by name; kept for the life of the process, so a
// locale handed to a running call never goes away under it.
std::map<std::string, locale_t>& Made() {
    // Never destroyed: calls made while the process exits still find them.
    static auto* made = new std::map<std::string, locale_t>();
    return *made;
}

// glibc may spell the code set either way, so both spellings are compared without case.
bool IsUtf8(locale_t loc) {
    const char* cs = nl_langinfo_l(CODESET, loc);
    return cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0);
}

// A host locale of name ("" = the host's environment), with a UTF-8
// character type; null when the host lacks it. Under the state mutex.
locale_t MakeHost(const std::string& name, std::string* used) {
    // For the environment, the key joins the five variables' values, each behind a '|'. For
    // example, LANG=de_DE.UTF-8 alone gives five '|' then de_DE.UTF-8. A changed environment
    // therefore makes a new locale instead of reusing the cached one, though a change in another
    // LC_ variable does not.
    std::string key = name;
    if (name.empty()) {
        // The environment's locale, keyed by what names it.
        key = "\x01env";
        for (const char* var : {"LC_ALL", "LC_COLLATE", "LC_CTYPE", "LC_TIME", "LANG"}) {
            const char* v = std::getenv(var);
            key += std::string("|") + (v ? v : "");
        }
    }
    auto it = Made().find(key);
    if (it != Made().end()) {
        // A cache hit reports the name as asked, so the environment's locale reports "".
        if (used) *used = name.empty() ? std::string("") : name;
        return it->second;
    }
    // Built from nothing, with every category taken from name. It is null when the host has no
    // such locale.
    locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!loc) return nullptr;
    // A non-UTF-8 locale gets C.UTF-8's character type laid over it. newlocale reuses loc as its
    // base, so on success only withCtype is kept. On failure the locale is kept with its own
    // character type.
    if (!IsUtf8(loc)) {
        locale_t withCtype = newlocale(LC_CTYPE_MASK, "C.UTF-8", loc);
        if (withCtype) loc = withCtype;
    }
    // Cached and never freed, so a locale another thread is still using stays valid.
    Made()[key] = loc;
    if (used) *used = name;
    return loc;
}

// The first host locale of row that exists: its UTF-8 variant first.
locale_t MakeRow(const LocaleRow& row, std::string* used) {
    std::string base = row.host;
    // For host "de_DE" the tries are "de_DE.UTF-8", then "de_DE.utf8", then "de_DE". used names
    // the first that exists.
    for (const std::string& n : {base + ".UTF-8", base + ".utf8", base}) {
        locale_t loc = MakeHost(n, used);
        if (loc) return loc;
    }
    return nullptr;
}

// Matches whole ';'-separated entries without case. For example, "english" matches the entry
// "english" but not "english-us".
bool ListHas(const char* list, const std::string& word) {
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ';');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == word.size() && strncasecmp(p, word.c_str(), n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A Windows locale name -> its row and code page; false when unknown.
bool FindRow(const std::string& text, const LocaleRow** row, int* codePage) {
    // A code page is split off only at a dot after the underscore, or anywhere when there is no
    // underscore. "English_United States.1252" gives name "English_United States" and cp "1252".
    // "german.850" gives "german" and cp "850".
    std::string name = Trim(text);
    std::string cp;
    size_t us = name.find('_');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && (us == std::string::npos || dot > us)) {
        cp = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    int page = 0;
    if (!cp.empty()) {
        // Only up to five decimal digits are accepted, so atoi cannot overflow. A suffix such as
        // "utf8" makes the whole name unknown.
        if (cp.find_first_not_of("0123456789") != std::string::npos || cp.size() > 5) return false;
        page = std::atoi(cp.c_str());
    }
    const LocaleRow* found = nullptr;
    // Both halves are trimmed and must equal a row's language and country exactly, ignoring case.
    if (us != std::string::npos) {
        std::string lang = Trim(name.substr(0, us));
        std::string country = Trim(name.substr(us + 1));
        for (const LocaleRow& r : kRows) {
            if (strcasecmp(lang.c_str(), r.language) == 0 && strcasecmp(country.c_str(), r.country) == 0) {
                found = &r;
                break;
            }
        }
    } else {
        // A language string first ("english" is the United States), then a
        // language name alone.
        for (const LocaleRow& r : kRows) {
            if (ListHas(r.strings, name)) {
                found = &r;
                break;
            }
        }
        // Runs only when no language string matched. For example, "Spanish - Modern Sort" finds
        // the es_ES modern row this way.
        for (const LocaleRow& r : kRows) {
            if (found) break;
            if (strcasecmp(name.c_str(), r.language) == 0) found = &r;
        }
    }
    if (!found) return false;
    *row = found;
    *codePage = page ? page : found->codePage;
    return true;
}

// For example, the en_US row with page 1252 gives "English_United States.1252".
std::string WindowsName(const LocaleRow& row, int codePage) {
    return std::string(row.language) + "_" + row.country + "." + std::to_string(codePage);
}

// The row of a host locale name such as "de_DE.UTF-8@euro".
const LocaleRow* RowOfHost(const std::string& host) {
    // Cuts at the first '.' or '@', so "de_DE.UTF-8@euro" gives "de_DE". Rows sharing a host
    // (es_ES) resolve to the first one listed.
    std::string base = host.substr(0, host.find_first_of(".@"));
    for (const LocaleRow& r : kRows)
        if (base == r.host) return &r;
    // Another country of a known language: the language's main row (the one
    // named by the plain language string, "german" for de).
    std::string lang = base.substr(0, base.find('_'));
    // An empty host, such as an unset LANG, has no row.
    if (lang.empty()) return nullptr;
    const LocaleRow* first = nullptr;
    for (const LocaleRow& r : kRows) {
        // The host must be the language followed by '_', so lang "es" matches "es_MX" and "es_ES",
        // while "n" matches neither "nb_NO" nor "nn_NO". For "de_LU", the row whose strings hold
        // "german" is de_DE.
        if (std::strncmp(r.host, lang.c_str(), lang.size()) != 0 || r.host[lang.size()] != '_') continue;
        std::string plain = r.language;
        for (char& c : plain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ListHas(r.strings, plain)) return &r;
        if (!first) first = &r;
    }
    return first;
}

// Switches to the user default: machine.ini [locale] name, else the host's
// environment. Under the state mutex.
bool SetUserDefault() {
    // A configured name that FindRow does not know falls through to the environment. When a known
    // row's host locale is missing, C.UTF-8 or C is used, but the answered Windows name stays the
    // row's.
    Current& cur = State();
    std::string configured = MachineSetting("locale", "name", "");
    if (!Trim(configured).empty()) {
        const LocaleRow* row = nullptr;
        int page = 0;
        if (FindRow(configured, &row, &page)) {
            std::string used;
            locale_t loc = MakeRow(*row, &used);
            if (!loc) loc = MakeHost("C.UTF-8", &used);
            if (!loc) loc = MakeHost("C", &used);
            if (!loc) return false;
            cur.name = WindowsName(*row, page);
            cur.host = used;
            cur.loc = loc;
            return true;
        }
    }
    // Only LC_ALL, then LANG, choose the Windows name. For example, LANG=fr_CA.UTF-8 gives
    // "French_Canada.1252", and anything unknown gives "English_United States.1252". The host
    // locale itself comes from newlocale reading the whole environment.
    const char* env = std::getenv("LC_ALL");
    if (!env || !*env) env = std::getenv("LANG");
    std::string host = env ? env : "";
    const LocaleRow* row = RowOfHost(host);
    if (!row) row = &DefaultRow();
    std::string used;
    locale_t loc = MakeHost("", &used);
    if (!loc) loc = MakeHost("C.UTF-8", &used);
    if (!loc) loc = MakeHost("C", &used);
    if (!loc) return false;
    cur.name = WindowsName(*row, row->codePage);
    // used is "" when the environment's locale was made, so host then records the variable's text,
    // which may itself be empty.
    cur.host = used.empty() ? host : used;
    cur.loc = loc;
    return true;
}

// Unlike the user default, an unknown name or a missing host locale fails here with no fallback.
// The state is written only on success, so a failure leaves the current locale as it was.
bool SetNamed(const char* locale) {
    Current& cur = State();
    std::string name = Trim(locale);
    if (name == "C" || name == "POSIX") {
        std::string used;
        locale_t loc = MakeHost("C", &used);
        if (!loc) return false;
        cur.name = "C";
        cur.host = used;
        cur.loc = loc;
        return true;
    }
    const LocaleRow* row = nullptr;
    int page = 0;
    if (!FindRow(name, &row, &page)) return false;
    std::string used;
    locale_t loc = MakeRow(*row, &used);
    if (!loc) return false;
    cur.name = WindowsName(*row, page);
    cur.host = used;
    cur.loc = loc;
    return true;
}

// The current host locale (the C locale before any setlocale).
locale_t CurrentLocale() {
    // The locale handed out stays valid after the lock is released, because Made never frees it.
    std::lock_guard<std::mutex> lock(StateMutex());
    Current& cur = State();
    if (!cur.loc) {
        std::string used;
        cur.loc = MakeHost("C", &used);
    }
    return cur.loc;
}

// Runs fn with the thread switched to the current locale.
template <typename Fn>
auto InCurrent(Fn fn) -> decltype(fn()) {
    // uselocale switches only the calling thread, and the thread's previous locale is put back
    // after fn.
    locale_t loc = CurrentLocale();
    locale_t old = uselocale(loc);
    auto result = fn();
    uselocale(old);
    return result;
}

// Maps a signed char's negative values to their byte, so -23 becomes 233. -1 stays EOF.
int ClassArg(int ch) {
    if (ch >= -128 && ch < -1) return ch & 0xFF;
    return ch;
}

// Values outside EOF..255 are not passed on to the _l functions. The class tests then answer 0,
// and toupper and tolower answer ch unchanged.
bool InClassRange(int ch) { return ch >= -1 && ch <= 255; }

// A high surrogate followed by a low one becomes one code point. D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A lone surrogate is kept as its own unit.
std::wstring Utf16ToWide(const char16_t* text) {
    std::wstring out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t u = *p;
        if (u >= 0xD800 && u < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        }
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}

}  // namespace

// Only LC_ALL can be set, but a query of any category answers the same Windows name. "" selects
// the user default. The answer lives in a thread_local string, valid until this thread's next
// call. A failed set answers null and changes nothing.
char* setlocale(int category, const char* locale) {
    thread_local std::string answer;
    std::lock_guard<std::mutex> lock(StateMutex());
    Current& cur = State();
    if (locale && category != LC_ALL) return nullptr;
    if (locale) {
        bool ok = *locale ? SetNamed(locale) : SetUserDefault();
        if (!ok) return nullptr;
    }
    answer = cur.name;
    return &answer[0];
}

const char* HostLocaleName() {
    thread_local std::string answer;
    std::lock_guard<std::mutex> lock(StateMutex());
    answer = State().host;
    return answer.c_str();
}

// The _l functions take the locale directly, so no thread switch is needed.
int strcoll(const char* a, const char* b) {
    locale_t loc = CurrentLocale();
    return strcoll_l(a, b, loc);
}

int wcscoll(const char16_t* a, const char16_t* b) {
    std::wstring wa = Utf16ToWide(a);
    std::wstring wb = Utf16ToWide(b);
    locale_t loc = CurrentLocale();
    return wcscoll_l(wa.c_str(), wb.c_str(), loc);
}

size_t CurrentLocaleStrftime(char* buffer, size_t size, const char* format, const struct tm* time) {
    locale_t loc = CurrentLocale();
    return strftime_l(buffer, size, format, time, loc);
}

int isalnum(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isalnum_l(ch, CurrentLocale()) : 0;
}
int isalpha(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isalpha_l(ch, CurrentLocale()) : 0;
}
int isupper(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isupper_l(ch, CurrentLocale()) : 0;
}
int islower(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? islower_l(ch, CurrentLocale()) : 0;
}
int isdigit(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isdigit_l(ch, CurrentLocale()) : 0;
}
int isspace(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isspace_l(ch, CurrentLocale()) : 0;
}
int isprint(int ch) {
    ch = ClassArg(ch);
    return InClassRange(ch) ? isprint_l(ch, CurrentLocale()) : 0;
}
int toupper(int ch) {
    int c = ClassArg(ch);
    return InClassRange(c) ? toupper_l(c, CurrentLocale()) : ch;
}
int tolower(int ch) {
    int c = ClassArg(ch);
    return InClassRange(c) ? tolower_l(c, CurrentLocale()) : ch;
}

// With out null, only bytes are counted. Otherwise conversion stops before a character that would
// not fit whole and answers the bytes written. The NUL is added only when there is room. For
// example, "aé" with size 5 writes 3 bytes and a NUL at index 3. An unconvertible character
// answers -1.
size_t wcstombs(char* out, const char16_t* text, size_t size) {
    if (!text) return static_cast<size_t>(-1);
    std::wstring wide = Utf16ToWide(text);
    return InCurrent([&]() -> size_t {
        mbstate_t state;
        std::memset(&state, 0, sizeof state);
        size_t written = 0;
        char piece[MB_LEN_MAX];
        for (wchar_t wc : wide) {
            size_t n = wcrtomb(piece, wc, &state);
            if (n == static_cast<size_t>(-1)) return static_cast<size_t>(-1);
            if (out) {
                if (written + n > size) return written;
                std::memcpy(out + written, piece, n);
            }
            written += n;
        }
        if (out && written < size) out[written] = '\0';
        return written;
    });
}

// count is in char16_t units. A code point from 0x10000 up takes two units as a surrogate pair, so
// U+1F600 becomes D83D DE00. A pair that would not fit stops the conversion. An invalid or cut-off
// sequence answers -1.
size_t mbstowcs(char16_t* out, const char* text, size_t count) {
    if (!text) return static_cast<size_t>(-1);
    return InCurrent([&]() -> size_t {
        mbstate_t state;
        std::memset(&state, 0, sizeof state);
        size_t written = 0;
        const char* p = text;
        size_t left = std::strlen(text);
        while (left > 0) {
            wchar_t wc = 0;
            size_t n = mbrtowc(&wc, p, left, &state);
            if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return static_cast<size_t>(-1);
            if (n == 0) break;
            uint32_t u = static_cast<uint32_t>(wc);
            size_t units = u >= 0x10000 ? 2 : 1;
            if (out) {
                if (written + units > count) return written;
                if (units == 2) {
                    out[written] = static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10));
                    out[written + 1] = static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
                } else {
                    out[written] = static_cast<char16_t>(u);
                }
            }
            written += units;
            p += n;
            left -= n;
        }
        if (out && written < count) out[written] = 0;
        return written;
    });
}

}  // namespace win
