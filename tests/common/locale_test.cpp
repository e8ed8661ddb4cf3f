/*
 * Tests the locale layer. LocaleResolve maps language tags to locale names through a built-in
 * table, and a [windows] key in kxlocale.ini can override that table; an unknown tag is written
 * with an empty value to an [xxxxxx] section of the same file. The win:: setlocale family turns
 * explicit names, machine.ini's [locale] name or the host's LANG and LC_ALL into names such as
 * German_Germany.1252, while conversions and byte classes stay UTF-8 even in "C". Bound operations
 * (collation, strftime, date formatting and character classes) run in a tag's locale and then
 * install the machine default again. SetMachineLocale rewrites machine.ini between steps, and
 * tests that write to kxlocale.ini delete their keys before they end.
 */
#include "common/locale.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/threads.h"
#include "common/wstring.h"
#include "common/xmlstring.h"
#include "library_testenv.h"
#include "platform/winlocale.h"

namespace {

// Whether the host can give a glibc locale (scripts/deps.sh generates those
// the tests name).
bool HostHas(const char* name) {
    // Only a probe: a null result means glibc cannot load the name, and a locale that did load is
    // freed at once.
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!loc) return false;
    freelocale(loc);
    return true;
}

std::string CurrentName() {
    // A null name only queries the locale. A failed query becomes "(null)" so that std::string
    // comparisons still compile and print.
    const char* name = win::setlocale(LC_ALL, nullptr);
    return name ? name : "(null)";
}

std::string ProgramDir() {
    char dir[260] = "";
    ModuleDirectory(nullptr, dir, sizeof dir);
    return dir;
}

// Tuesday 5 March 2024 at 14:07:09. tm_year counts from 1900 and tm_mon from 0, and tm_wday 2 is
// Tuesday when Sunday is 0. tm_yday 64 is 31 + 29 + 5 = 65, less 1 because it counts from 0.
struct tm Tuesday() {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    t.tm_wday = 2;
    t.tm_yday = 64;
    return t;
}

// Keeps and restores the host variables that name the user default.
class HostLocaleEnv {
public:
    HostLocaleEnv() {
        for (const char* n : {"LANG", "LC_ALL"}) {
            const char* v = std::getenv(n);
            // had tells an unset variable from one set to an empty string, so the destructor
            // unsets it instead of leaving it empty.
            saved_.push_back({n, v ? v : "", v != nullptr});
        }
    }
    ~HostLocaleEnv() {
        for (auto& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

private:
    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

class LocaleTest : public LibraryTestEnv {
protected:
    // Sets (or with null removes) machine.ini [locale] name.
    void SetMachineLocale(const char* name) {
        std::string path = root_.HostDir() + "/machine.ini";
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        // A missing file leaves the stream failed and the text empty, so the write below creates
        // the file holding just the section.
        ss << in.rdbuf();
        std::string text = ss.str();
        // The header is matched only after a newline, and everything from it to the end of the
        // text is cut. A [locale] section must therefore stay last, or any section after it is
        // lost as well.
        size_t at = text.find("\n[locale]\n");
        if (at != std::string::npos) text.erase(at + 1);
        // Puts the appended header on a line of its own.
        if (!text.empty() && text.back() != '\n') text += "\n";
        if (name) text += std::string("[locale]\nname=") + name + "\n";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string IniValue(const char* section, const char* key) {
        char buf[256];
        ProfileGetString(section, key, "<none>", buf, sizeof buf, LocaleIniPath());
        return buf;
    }
};

}  // namespace

TEST_F(LocaleTest, ResolveTable) {
    struct Case {
        const char* name;
        const char* want;
        // clang-format off
    } cases[] = {
        {"EN-GB", "english-uk"},
        {"en", "english"},
        {"en-us", "english-usa"},
        {"es", "spanish"},   // the first of the two "es" rows
        {"Es", "spanish"},
        {"es-mx", "spanish-mexican"},
        {"zh", "chinese"},
        {"zh-TW", "chinese-traditional"},
        {"no-nyn", "norwegian-nynorsk"},
        {"de-ch", "german-swiss"},
        {"tr", "turkish"},
        {nullptr, nullptr},
        {"", nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        // As the rows show, matching ignores case (EN-GB, Es) and a tag with a region gives the
        // regional name. Null or an empty tag gives null.
        const char* got = LocaleResolve(c.name);
        if (!c.want)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.want) << c.name;
    }
}

TEST_F(LocaleTest, IniPathLiesBesideTheProgram) {
    // Clears the path the fixture set, so LocaleStart works out the default path: kxlocale.ini in
    // the program's directory.
    common::testing::SetLocaleIniPath(nullptr);
    ASSERT_EQ(LocaleStart(), 1);
    EXPECT_EQ(std::string(LocaleIniPath()), ProgramDir() + "kxlocale.ini");
}

TEST_F(LocaleTest, IniEntryWinsOverTheTable) {
    // The fixture points the ini at C:\kxlocale.ini, so the writes below go there.
    EXPECT_STREQ(LocaleIniPath(), "C:\\kxlocale.ini");
    // A [windows] key named by the tag overrides the table and is found case-insensitively: "DA"
    // reaches the "da" key.
    ASSERT_EQ(ProfileSetString("windows", "da", "German_Switzerland", LocaleIniPath()), 1);
    EXPECT_STREQ(LocaleResolve("DA"), "German_Switzerland");
    // A null value deletes the key, so the table's "danish" applies again.
    ASSERT_EQ(ProfileSetString("windows", "da", nullptr, LocaleIniPath()), 1);
    EXPECT_STREQ(LocaleResolve("da"), "danish");
}

TEST_F(LocaleTest, UnknownNameIsRecorded) {
    // The process id gives a name that no earlier run has recorded.
    std::string name = "zz-test-" + std::to_string(getpid());
    EXPECT_EQ(LocaleResolve(name.c_str()), nullptr);
    EXPECT_EQ(IniValue("xxxxxx", name.c_str()), "");
    EXPECT_EQ(IniValue("windows", "tmp"), "<none>");
    DynStringList sections;
    ProfileGetList(nullptr, nullptr, "", sections, LocaleIniPath());
    EXPECT_GE(sections.FindNoCase("windows"), 0);
    // Deletes the recorded key so the ini does not gather test names.
    ProfileSetString("xxxxxx", name.c_str(), nullptr, LocaleIniPath());
}

TEST_F(LocaleTest, StringsCollateThroughTheLocaleLayer) {
    // An unknown tag reaches LocaleResolve, which records it.
    std::string pid = std::to_string(getpid());
    struct Case {
        const char* why;
        std::string tag;
        std::function<int(const char* tag)> collate;
    } cases[] = {
        {"String", "zz-string-" + pid, [](const char* tag) { return String("a").Collate(tag, "b"); }},
        {"XmlString", "zz-xml-" + pid, [](const char* tag) { return XmlString("a").Collate(tag, "b"); }},
        {"WString", "zz-wide-" + pid,
         [](const char* tag) { return WString("a").Collate(WString(tag).GetPointer(), u"b"); }},
    };
    for (const Case& c : cases) {
        // Each class hands the tag to LocaleResolve. The unknown tag still lets "a" sort before
        // "b", and it is recorded like any other unknown tag.
        EXPECT_LT(c.collate(c.tag.c_str()), 0) << c.why;
        EXPECT_EQ(IniValue("xxxxxx", c.tag.c_str()), "") << c.why;
        ProfileSetString("xxxxxx", c.tag.c_str(), nullptr, LocaleIniPath());
    }
}

TEST_F(LocaleTest, BoundOperationsPutTheDefaultBack) {
    SetMachineLocale("German_Germany.1252");
    struct tm t = Tuesday();
    char buf[64];
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"strcoll", [] { LocaleStrcoll("en", "a", "b"); }},
        {"strcoll without tag", [] { LocaleCollate(nullptr, "a", "b"); }},
        {"wcscoll", [] { LocaleWcscoll(u"fr", u"a", u"b"); }},
        {"strftime", [&] { LocaleStrftime("de", buf, sizeof buf, "%A", &t); }},
        {"strftime too small", [&] { LocaleStrftime("de", buf, 2, "%A %Y", &t); }},
        {"date", [&] { FormatDate("it", buf, sizeof buf, "20240305", "%x"); }},
        {"isalnum", [] { LocaleIsAlnum("sv", 'a'); }},
        {"isalpha", [] { LocaleIsAlpha("sv", '1'); }},
        {"isupper", [] { LocaleIsUpper("C-missing-tag-is-fine", 'A'); }},
    };
    for (const Case& c : cases) {
        // Each run starts from "C", so finding German_Germany.1252 afterwards shows that the
        // operation installed the machine default and did not keep the locale it found. Rows with
        // a buffer that is too small or with an unknown tag must do the same.
        ASSERT_NE(win::setlocale(LC_ALL, "C"), nullptr);
        c.run();
        EXPECT_EQ(CurrentName(), "German_Germany.1252") << c.what;
    }
    // The last row's unknown tag was recorded; this deletes it.
    ProfileSetString("xxxxxx", "C-missing-tag-is-fine", nullptr, LocaleIniPath());
}

TEST_F(LocaleTest, DefaultNameComesFromTheMachine) {
    SetMachineLocale("Danish_Denmark.1252");
    win::setlocale(LC_ALL, "C");
    String name;
    // Reads machine.ini's [locale] name and also makes it the process locale, replacing the "C"
    // set just before.
    EXPECT_EQ(LocaleGetDefaultName(name), 1);
    EXPECT_STREQ(static_cast<const char*>(name), "Danish_Denmark.1252");
    EXPECT_EQ(CurrentName(), "Danish_Denmark.1252");
}

TEST_F(LocaleTest, UserDefaultNamesTable) {
    struct Case {
        const char* configured;
        const char* want;
    } cases[] = {
        {"German_Germany.1252", "German_Germany.1252"},
        {"german-swiss", "German_Switzerland.1252"},
        {"chinese_taiwan.950", "Chinese_Taiwan.950"},
        {"Chinese_People's Republic of China.936", "Chinese_People's Republic of China.936"},
        {"Spanish - Traditional Sort_Spain.1252", "Spanish - Traditional Sort_Spain.1252"},
        {"english", "English_United States.1252"},
        {"Greek_Greece", "Greek_Greece.1253"},
    };
    for (const Case& c : cases) {
        SetMachineLocale(c.configured);
        // An empty name asks for the user default, here machine.ini's [locale] name, returned in
        // canonical form. "german-swiss" becomes German_Switzerland.1252, lower case is
        // capitalised, "english" gains its country and "Greek_Greece" gains a code page.
        EXPECT_STREQ(win::setlocale(LC_ALL, ""), c.want) << c.configured;
    }
}

TEST_F(LocaleTest, UserDefaultFromTheHostEnvironment) {
    HostLocaleEnv keep;
    // With LC_ALL unset and no machine.ini entry, LANG alone decides the user default.
    unsetenv("LC_ALL");
    SetMachineLocale(nullptr);
    struct Case {
        const char* lang;
        const char* want;
    } cases[] = {
        {"de_DE.UTF-8", "German_Germany.1252"},
        {"pt_BR.UTF-8", "Portuguese_Brazil.1252"},
        {"fr_CA", "French_Canada.1252"},
        {"de_LI.UTF-8", "German_Germany.1252"},
        {"sv_FI.UTF-8@euro", "Swedish_Sweden.1252"},
        {"C.UTF-8", "English_United States.1252"},
        {"POSIX", "English_United States.1252"},
    };
    // The code set and any @modifier are dropped. A country without a name of its own falls back
    // to its language's country (de_LI to Germany, sv_FI to Sweden). C and POSIX give
    // English_United States.1252.
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_STREQ(win::setlocale(LC_ALL, ""), c.want) << c.lang;
    }
    setenv("LANG", "C.UTF-8", 1);
    // LC_ALL outranks LANG; keep restores both variables when the test ends.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_STREQ(win::setlocale(LC_ALL, ""), "Japanese_Japan.932");
}

// Each name in its host locale, which scripts/deps.sh generates: a host
// without one fails here.
TEST_F(LocaleTest, NamedLocalesTable) {
    struct Case {
        const char* name;
        const char* host;  // glibc locale needed; null: none
        const char* want;  // null: refused
    } cases[] = {
        {"C", nullptr, "C"},
        {"german-swiss", "de_CH.UTF-8", "German_Switzerland.1252"},
        {"English_United Kingdom.1252", "en_GB.UTF-8", "English_United Kingdom.1252"},
        {"russian", "ru_RU.UTF-8", "Russian_Russia.1251"},
        {"Klingon", nullptr, nullptr},
        {"German_Atlantis.1252", nullptr, nullptr},
        {"german.abc", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A missing host locale fails the test here, before it can show up below as a refusal.
        if (c.host) {
            ASSERT_TRUE(HostHas(c.host)) << "the host has no " << c.host << " locale: scripts/deps.sh generates it";
        }
        // Resetting to "C" first shows that a refused name leaves the locale untouched.
        ASSERT_NE(win::setlocale(LC_ALL, "C"), nullptr);
        const char* got = win::setlocale(LC_ALL, c.name);
        if (c.want) {
            EXPECT_STREQ(got, c.want) << c.name;
            EXPECT_EQ(CurrentName(), c.want);
        } else {
            EXPECT_EQ(got, nullptr) << c.name;
            EXPECT_EQ(CurrentName(), "C") << c.name;
        }
    }
    // Setting a single category is refused, and a query for one category answers with the whole
    // locale's name.
    EXPECT_EQ(win::setlocale(LC_COLLATE, "C"), nullptr);
    EXPECT_EQ(std::string(win::setlocale(LC_COLLATE, nullptr)), CurrentName());
}

TEST_F(LocaleTest, CharacterTypeIsUtf8EvenInTheCLocale) {
    ASSERT_STREQ(win::setlocale(LC_ALL, "C"), "C");
    const char16_t wide[] = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
    // The literal is split so that the escape \x9f ends before "e", which would otherwise be read
    // as one more hex digit.
    const char utf8[] =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac \xf0\x9f\x98\x80";
    char out[64];
    // With a null destination the call returns the length needed, 16 bytes: 2 for "Gr", 2 each for
    // ü and ß, 2 for "e ", 3 for €, 1 for the space and 4 for U+1F600.
    EXPECT_EQ(win::wcstombs(nullptr, wide, 0), std::strlen(utf8));
    ASSERT_EQ(win::wcstombs(out, wide, sizeof out), std::strlen(utf8));
    EXPECT_STREQ(out, utf8);
    char16_t back[32];
    // This counts code units, not characters. U+1F600 is a surrogate pair, so the count is 10.
    size_t units = std::char_traits<char16_t>::length(wide);
    ASSERT_EQ(win::mbstowcs(back, utf8, 32), units);
    EXPECT_EQ(std::u16string(back), std::u16string(wide));
    // A lead byte followed by "(" is not valid UTF-8, so the whole conversion fails with
    // (size_t)-1.
    EXPECT_EQ(win::mbstowcs(back, "bad \xc3(", 32), static_cast<size_t>(-1));
    // Byte-wise case mapping leaves the bytes of multi-byte characters alone.
    EXPECT_EQ(win::toupper('a'), 'A');
    EXPECT_EQ(win::tolower('Q'), 'q');
    EXPECT_EQ(win::toupper(0xc3), 0xc3);
    EXPECT_EQ(win::tolower(0xdc), 0xdc);
    // In UTF-8, 0xe4 is only part of a multi-byte sequence, so it is not a letter.
    EXPECT_EQ(win::isalpha(0xe4), 0);
    EXPECT_NE(win::isalpha('z'), 0);
}

TEST_F(LocaleTest, StrftimeTable) {
    struct tm t = Tuesday();
    struct Case {
        const char* format;
        uint32_t size;
        int result;
        const char* want;
        // clang-format off
    } cases[] = {
        {"%Y-%m-%d", 64, 10, "2024-03-05"},
        {"%Y-%m-%d", 11, 10, "2024-03-05"},   // exactly fits
        {"%Y-%m-%d", 10, 0, ""},              // one byte short
        {"%H:%M:%S", 2, 0, ""},
        {"%d \xe2\x80\x93 %m", 64, 9, "05 \xe2\x80\x93 03"},
        {"%d \xe2\x80\x93 %m", 9, 0, ""},
        {"%Y \xf0\x9f\x98\x80", 64, 9, "2024 \xf0\x9f\x98\x80"},   // beyond U+FFFF
        {"", 64, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 'X', sizeof buf);
        // The result counts bytes, and size includes the terminator. "2024-03-05" needs 11, so
        // size 10 gives 0 and an empty buffer. The en dash takes 3 bytes, so that row needs 9
        // bytes before its terminator and size 9 fails too.
        EXPECT_EQ(LocaleStrftime(nullptr, buf, c.size, c.format, &t), c.result) << c.format;
        EXPECT_STREQ(buf, c.want) << c.format << " in " << c.size;
        // Only the first size bytes belong to the call, and from the terminator up to size every
        // byte must be zero.
        for (uint32_t i = 0; i < c.size; ++i) {
            if (buf[i] == '\0') {
                EXPECT_EQ(std::string(buf + i, c.size - i), std::string(c.size - i, '\0'))
                    << "the rest of the buffer is cleared";
                break;
            }
        }
    }
    char buf[16] = "keep";
    // A null buffer or format gives 0. A null format leaves the buffer as it was, while a null
    // time clears it.
    EXPECT_EQ(LocaleStrftime(nullptr, nullptr, 16, "%Y", &t), 0);
    EXPECT_EQ(LocaleStrftime(nullptr, buf, sizeof buf, nullptr, &t), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(LocaleStrftime(nullptr, buf, sizeof buf, "%Y", nullptr), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(LocaleTest, FormatDateTable) {
    struct Case {
        const char* date;
        const char* format;
        uint32_t size;
        const char* want;
        // clang-format off
    } cases[] = {
        {"20240305", "%Y/%m/%d", 64, "2024/03/05"},
        {"19800101", "%d.%m.%Y", 64, "01.01.1980"},
        {"20240229", "%j", 64, "060"},
        {"20241305", "%Y", 64, "20241305"},   // month 13
        {"20240300", "%Y", 64, "20240300"},   // day 0
        {"20240332", "%Y", 64, "20240332"},   // day 32
        {"19791231", "%Y", 64, "19791231"},
        {"20510101", "%Y", 64, "20510101"},
        {"2024030", "%Y", 64, "2024030"},
        {"2024ab05", "%Y", 64, "2024ab05"},
        {"20241305", "%Y", 5, "2024"},
        {"", "%Y", 64, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 'X', sizeof buf);
        // Returns the buffer it was given. A date it rejects is copied unchanged, cut to fit the
        // size, so size 5 keeps "2024". Rejected dates include month 13, day 0 or 32, 1979-12-31,
        // 2051-01-01, a wrong length and non-digits. 20240229 is day 31 + 29 = 60, so %j gives
        // "060".
        EXPECT_EQ(FormatDate(nullptr, buf, c.size, c.date, c.format), buf);
        EXPECT_STREQ(buf, c.want) << c.date;
    }
    EXPECT_EQ(FormatDate(nullptr, nullptr, 10, "20240305", "%Y"), nullptr);
}

TEST_F(LocaleTest, CollationAndClasses) {
    // A null or empty tag collates in the default locale. A null string gives -1 whatever the
    // other side is.
    EXPECT_LT(LocaleStrcoll(nullptr, "a", "b"), 0);
    EXPECT_GT(LocaleCollate("", "b", "a"), 0);
    EXPECT_EQ(LocaleCollate(nullptr, "same", "same"), 0);
    EXPECT_EQ(LocaleStrcoll(nullptr, nullptr, "a"), -1);
    EXPECT_EQ(LocaleStrcoll(nullptr, "a", nullptr), -1);
    EXPECT_LT(LocaleWcscoll(nullptr, u"a", u"b"), 0);
    EXPECT_EQ(LocaleWcscoll(nullptr, nullptr, u"b"), -1);
    EXPECT_NE(LocaleIsAlnum(nullptr, '7'), 0);
    EXPECT_EQ(LocaleIsAlnum(nullptr, '-'), 0);
    EXPECT_NE(LocaleIsAlpha(nullptr, 'q'), 0);
    EXPECT_NE(LocaleIsUpper(nullptr, 'Q'), 0);
    EXPECT_EQ(LocaleIsUpper(nullptr, 'q'), 0);
}

TEST_F(LocaleTest, OperationsRunInTheNamedLocale) {
    ASSERT_TRUE(HostHas("de_DE.UTF-8")) << "the host has no de_DE.UTF-8 locale: scripts/deps.sh generates it";
    SetMachineLocale("English_United States.1252");
    struct tm t = Tuesday();
    char buf[64];
    // The machine default is English, so a German weekday proves that the tag's locale was used.
    EXPECT_GT(LocaleStrftime("de", buf, sizeof buf, "%A", &t), 0);
    EXPECT_STREQ(buf, "Dienstag");
    EXPECT_LT(LocaleStrcoll("de", "\xc3\xa4pfel", "birne"), 0);
    EXPECT_LT(LocaleWcscoll(u"de", u"\u00e4pfel", u"birne"), 0);
    EXPECT_LT(String("\xc3\xa4pfel").Collate("de", "birne"), 0);
    EXPECT_LT(WString(u"\u00e4pfel").Collate(u"de", u"birne"), 0);
    // An ini entry can map a tag straight to "C", where byte order puts ä's lead byte 0xc3 after
    // "b".
    ASSERT_EQ(ProfileSetString("windows", "xx-plain-c", "C", LocaleIniPath()), 1);
    EXPECT_GT(LocaleStrcoll("xx-plain-c", "\xc3\xa4pfel", "birne"), 0);
    ProfileSetString("windows", "xx-plain-c", nullptr, LocaleIniPath());
}
