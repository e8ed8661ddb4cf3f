// Locale layer: language tags -> the runtime's locale names, and runtime
// operations run in a named locale under the locale mutex.
#include "common/locale.h"

#include <clocale>
#include <cstring>
#include <memory>

#include "common/formatter.h"
#include "common/ini.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/threads.h"
#include "platform/wincrt.h"
#include "platform/winlocale.h"
#include "platform/winstring.h"

namespace {

// One row per language tag; a tag may appear in more than one row, as "es" does, and the later row
// is then never reached.
struct LocaleMapRow {
    const char* tag;
    const char* posix;
    const char* codeSet;
    const char* other;
    const char* runtime;
};

// Only the tag and the runtime name are read; the first matching tag wins.
const LocaleMapRow LocaleMap[] = {
    {"zh", "", "", "", "chinese"},
    {"zh-cn", "", "", "", "chinese-simplified"},
    {"zh-tw", "", "", "", "chinese-traditional"},
    {"cs", "cs_CZ", "cs_CZ.iso88592", "", "czech"},
    {"da", "da_DK", "da_DK.roman8", "da", "danish"},
    {"nl-be", "nl_BE", "", "nl_BE", "belgian"},
    {"nl", "nl_NL", "nl_NL.roman8", "nl", "dutch"},
    {"en-au", "en_AU", "", "en_AU", "english-aus"},
    {"en-ca", "en_CA", "", "en_CA", "english-can"},
    {"en", "en_US", "en_US.roman8", "en_US", "english"},
    {"en-nz", "en_AU", "", "en_NZ", "english-nz"},
    {"en-gb", "en_GB", "en_GB.roman8", "en_GB", "english-uk"},
    {"en-us", "en_US", "en_US.roman8", "en_US", "english-usa"},
    {"fi", "fi_FI", "fi_FI.roman8", "fi", "finnish"},
    {"fr-be", "fr_BE", "", "fr_BE", "french-belgian"},
    {"fr-ca", "fr_CA", "fr_CA.roman8", "fr_CA", "french-canadian"},
    {"fr", "fr_FR", "fr_FR.roman8", "fr", "french"},
    {"fr-ch", "fr_CH", "", "fr_CH", "french-swiss"},
    {"de-at", "de_AT", "", "de_AT", "german-austrian"},
    {"de", "de_DE", "de_DE.roman8", "de", "german"},
    {"de-ch", "de_CH", "", "de_CH", "german-swiss"},
    {"el", "el_GR", "el_GR.greek8", "el", "greek"},
    {"hu", "hu_HU", "hu_HU.iso88592", "hu", "hungarian"},
    {"is", "is_IS", "is_IS.roman8", "", "icelandic"},
    {"it", "it_IT", "it_IT.roman8", "it", "italian"},
    {"it-ch", "it_CH", "", "", "italian-swiss"},
    {"ja", "", "", "", "japanese"},
    {"ko", "", "", "", "korean"},
    {"no-bok", "", "", "", "norwegian-bokmal"},
    {"no", "no_NO", "no_NO.roman8", "no", "norwegian"},
    {"no-nyn", "", "", "no_NY", "norwegian-nynorsk"},
    {"pl", "pl_PL", "pl_PL.iso88592", "pl", "polish"},
    {"pt-br", "pt_BR", "", "pt_BR", "portuguese-brazilian"},
    {"pt", "pt_PT", "pt_PT.roman8", "pt", "portuguese"},
    {"ru", "ru_RU", "ru_RU.iso88595", "ru", "russian"},
    {"sk", "sk_SK", "sk_SK.iso88592", "sk_SK", "slovak"},
    {"es", "es_ES", "es_ES.roman8", "es", "spanish"},
    {"es-mx", "", "", "es_MX", "spanish-mexican"},
    {"es", "", "", "", "spanish-modern"},
    {"sv", "sv_SE", "sv_SE.roman8", "sv", "swedish"},
    {"tr", "tr_TR", "tr_TR.turkish8", "tr", "turkish"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Default for the profile read, so any value other than this text counts as a mapping; an empty
// value returns "", which LocaleSet then treats as the user default.
const char kNoLocale[] = "-no-locale-found-";

// Serialises every change of the process-wide runtime locale; exists for the
// whole process so that bound operations are serialised also outside a
// start and stop.
Mutex& LocaleMutex() {
    // A function-local static is built on first use, even when that comes before LocaleStart, and
    // is never destroyed before process exit.
    static Mutex m;
    return m;
}

// Filled by LocaleStart and read by every LocaleResolve; empty until the first start.
char* IniPathBuffer() {
    static char path[260] = "";
    return path;
}

// Set only through SetLocaleIniPath; when it is not empty, LocaleStart takes it instead of the
// program's directory.
char* IniOverrideBuffer() {
    static char path[260] = "";
    return path;
}

// Holds the locale mutex and runs in the named locale; the destructor puts the
// user default back and releases the mutex on every exit.
class BoundLocale {
public:
    // Lock before set, so no other thread can switch the process-wide locale between the switch
    // here and the operation that follows.
    explicit BoundLocale(const char* name) {
        LocaleMutex().Lock();
        LocaleSet(name);
    }
    // The user default is restored before the unlock, so another thread taking the mutex never
    // starts in this object's locale.
    ~BoundLocale() {
        LocaleSet(nullptr);
        LocaleMutex().Unlock();
    }
    // Copies are deleted so that each lock is matched by exactly one unlock.
    BoundLocale(const BoundLocale&) = delete;
    BoundLocale& operator=(const BoundLocale&) = delete;
};

}  // namespace

int LocaleStart() {
    // If the mutex reports a non-zero status, start answers 0 without touching the locale or the
    // path.
    if (LocaleMutex().GetStatus() != 0) return 0;
    LocaleMutex().Lock();
    // An empty name selects the user-default locale from the environment.
    win::setlocale(LC_ALL, "");
    SetCollators(LocaleCollate, LocaleWcscoll);
    char* path = IniPathBuffer();
    path[0] = '\0';
    char dir[260];
    // The path is rebuilt on each start, so clearing the override takes effect from the next
    // start.
    if (IniOverrideBuffer()[0]) {
        SafeStrncpy(path, IniOverrideBuffer(), 259, 260);
    } else if (ModuleDirectory(nullptr, dir, sizeof dir) > 0) {
        SafeStrncpy(path, dir, 259, 260);
        SafeStrcat(path, "kxlocale.ini", 260);
    }
    LocaleMutex().Unlock();
    return 1;
}

// The locale mutex lives for the whole process; nothing to release.
void LocaleStop() {}

const char* LocaleIniPath() { return IniPathBuffer(); }

namespace common {
namespace testing {

void SetLocaleIniPath(const char* path) {
    LocaleMutex().Lock();
    char* buffer = IniOverrideBuffer();
    buffer[0] = '\0';
    if (path) SafeStrncpy(buffer, path, 259, 260);
    LocaleMutex().Unlock();
}

}  // namespace testing
}  // namespace common

const char* LocaleResolve(const char* name) {
    if (!name || !*name) return nullptr;
    // Answers from the profile live here, per thread, until that thread's next call; answers from
    // the table point at static text.
    thread_local char value[128];
    const char* ini = IniPathBuffer();
    // The ini file is read before the table, so an entry in its "windows" section overrides a
    // built-in tag.
    ProfileGetString("windows", name, kNoLocale, value, sizeof value, ini);
    if (std::strcmp(value, kNoLocale) != 0) return value;
    for (const LocaleMapRow* row = LocaleMap; row->tag; ++row) {
        if (win::_stricmp(row->tag, name) == 0) return row->runtime;
    }
    // Record the name for the administrator, and leave a "windows" section
    // in which to map it.
    ProfileSetString("xxxxxx", name, "", ini);
    // Setting and then deleting a dummy key leaves the "windows" section in the file with no
    // entries in it.
    ProfileSetString("windows", "tmp", "tmp", ini);
    ProfileSetString("windows", "tmp", nullptr, ini);
    return nullptr;
}

int LocaleSet(const char* name) {
    // An unresolved name gives null here and falls back to the user default, just as a null or
    // empty name does.
    const char* runtime = (name && *name) ? LocaleResolve(name) : nullptr;
    if (runtime)
        win::setlocale(LC_ALL, runtime);
    else
        win::setlocale(LC_ALL, "");
    return 1;
}

int LocaleStrftime(const char* locale, char* buffer, uint32_t size, const char* format, const struct tm* time) {
    if (!buffer || !format || size == 0) return 0;
    // Zeroing first means every later failure leaves an empty text in the caller's buffer.
    std::memset(buffer, 0, size);
    if (!time) return 0;
    size_t formatLen = std::strlen(format);
    // Room for the converted format, with up to three bytes per input byte plus slack for the
    // terminator.
    size_t ansiFormatSize = 3 * formatLen + 3;
    std::unique_ptr<char[]> ansiFormat(new (std::nothrow) char[ansiFormatSize]);
    std::unique_ptr<char[]> ansi(new (std::nothrow) char[size]);
    if (!ansiFormat || !ansi) return 0;
    Utf8ToAnsi(ansiFormat.get(), format, ansiFormatSize);
    size_t length;
    {
        // The scope ends right after the strftime call, so the mutex is not held during the UTF-8
        // conversion.
        BoundLocale bound(locale);
        length = win::CurrentLocaleStrftime(ansi.get(), size, ansiFormat.get(), time);
    }
    // Nothing fitted (or nothing was produced): the scratch text is undefined.
    if (length == 0) return 0;
    // Each ANSI byte can grow to at most three UTF-8 bytes; for example, 10 bytes of output
    // reserve 33.
    size_t utf8Size = 3 * length + 3;
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[utf8Size]);
    if (!utf8) return 0;
    if (AnsiToUtf8(utf8.get(), ansi.get(), utf8Size) != 0) return 0;
    size_t utf8Length = std::strlen(utf8.get());
    // The result and its NUL must fit: with a size of 20, a 20-byte result is rejected and the
    // buffer stays empty.
    if (utf8Length >= size) return 0;
    std::memcpy(buffer, utf8.get(), utf8Length + 1);
    return static_cast<int>(utf8Length);
}

char* FormatDate(const char* locale, char* buffer, uint32_t size, const char* date, const char* format) {
    if (!buffer || size == 0) return nullptr;
    if (!date) date = "";
    // For example, "20240315" is split into year 2024, month 3 and day 15; a text shorter than
    // eight characters is copied as it stands.
    bool valid = std::strlen(date) >= 8;
    int year = 0, month = 0, day = 0;
    if (valid) {
        char part[5];
        SafeStrncpy(part, date, 4, sizeof part);
        year = ParseInt(part);
        SafeStrncpy(part, date + 4, 2, sizeof part);
        month = ParseInt(part);
        SafeStrncpy(part, date + 6, 2, sizeof part);
        day = ParseInt(part);
        // A year outside 1980 to 2050 or an impossible month or day also counts as not a date.
        valid = day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1980 && year <= 2050;
    }
    if (!valid) {
        SafeStrncpy(buffer, date, size - 1, size);
        return buffer;
    }
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_mday = day;
    // struct tm counts months from 0 and years from 1900, so March 2024 becomes tm_mon 2 and
    // tm_year 124.
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    // mktime normalises the fields, so 20230431 comes out as 1 May; the round trip through
    // localtime_s fills in the weekday and the day of the year.
    win::time_t when = win::mktime(&t);
    struct tm local;
    if (win::localtime_s(&local, &when) != 0) std::memset(&local, 0, sizeof local);
    LocaleStrftime(locale, buffer, size, format, &local);
    return buffer;
}

int LocaleStrcoll(const char* locale, const char* a, const char* b) {
    // The null check comes before the bound locale, so a null text never takes the mutex.
    if (!a || !b) return -1;
    BoundLocale bound(locale);
    return win::strcoll(a, b);
}

int LocaleWcscoll(const char16_t* locale, const char16_t* a, const char16_t* b) {
    if (!a || !b) return -1;
    String name;
    // The wide name is converted to narrow for LocaleSet; a null locale leaves the name unset,
    // which gives the user default.
    if (locale) name.AssignWide(locale);
    BoundLocale bound(name.GetPointer());
    return win::wcscoll(a, b);
}

int LocaleCollate(const char* tag, const char* a, const char* b) { return LocaleStrcoll(tag, a, b); }

// The character classes run in the bound locale, because the answer for bytes above 127 depends on
// that locale.
int LocaleIsAlnum(const char* locale, int ch) {
    BoundLocale bound(locale);
    return win::isalnum(ch);
}

int LocaleIsAlpha(const char* locale, int ch) {
    BoundLocale bound(locale);
    return win::isalpha(ch);
}

int LocaleIsUpper(const char* locale, int ch) {
    BoundLocale bound(locale);
    return win::isupper(ch);
}

int LocaleGetDefaultName(String& out) {
    // setlocale here changes the process locale, so the call is serialised with the bound
    // operations.
    LocaleMutex().Lock();
    const char* name = win::setlocale(LC_ALL, "");
    out.Assign(name);
    LocaleMutex().Unlock();
    return out.Length() > 0 ? 1 : 0;
}
