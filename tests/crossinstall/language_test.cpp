/*
 * Tests how locale names become language codes, and how an installation picks its language code,
 * message catalogue, licence and readme. The inputs are command-line flags, the catalogues present
 * in the setup directory and the OS locale. Each test loops over a table of cases and tags any
 * failure with the case's input or description. The fixture test resets its environment before
 * every case, so files and log output from one case cannot reach the next.
 */
#include "install/crossinstall/language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/installfixture.h"

namespace {

// Names are normalized before lookup, just as in real use. Unsupported languages such as Greek,
// the "C" locale and the empty string all expect "en".
TEST(LanguageNames, WindowsLocaleNamesGiveCodes) {
    struct Case {
        const char* locale;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"German_Germany.1252", "de"},
        {"Chinese_People's Republic of China.936", "zh-cn"},
        {"Chinese_Taiwan.950", "zh-tw"},
        {"chinese_Singapore.936", "zh-tw"},
        {"Spanish - Traditional Sort_Spain.1252", "es"},
        {"Spanish_Mexico.1252", "es"},
        {"English_United States.1252", "en"},
        {"Greek_Greece.1253", "en"},
        {"Norwegian (Bokmal)_Norway.1252", "no"},
        {"Dutch_Netherlands.1252", "nl"},
        {"Portuguese_Brazil.1252", "pt"},
        {"Japanese_Japan.932", "ja"},
        {"French", "fr"},
        {"korean", "ko"},
        {"C", "en"},
        {"", "en"},
    };
    for (const Case& c : cases) {
        String name(c.locale);
        // LanguageCodeOfName receives the shortened name, so "German_Germany.1252" is looked up as
        // "German", as the next test shows.
        Installation::NormalizeLocaleName(name);
        EXPECT_STREQ(c.code, LanguageCodeOfName(name)) << c.locale;
    }
}

// Normalizing keeps the text before the underscore, except that the regions "Taiwan" and "Hong
// Kong" replace the whole name with a Chinese variant. The region match is case-sensitive: "x_hong
// kong" yields just "x". A name without an underscore is unchanged.
TEST(LanguageNames, NormalizeKeepsTheLanguagePart) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"German_Germany.1252", "German"}, Case{"Something_Taiwan", "Chinese-traditional"},
          Case{"X_Hong Kong", "Chinese-simplified"}, Case{"x_hong kong", "x"}, Case{"NoUnderscore", "NoUnderscore"}}) {
        String name(c.in);
        Installation::NormalizeLocaleName(name);
        // The cast makes EXPECT_STREQ compare the string contents rather than the objects.
        EXPECT_STREQ(c.out, static_cast<const char*>(name)) << c.in;
    }
}

// This gives the TEST_F below InstallFixture's setup directory and helpers such as PutCatalogue,
// SetOsLocale and ReadLog.
class LanguageTest : public InstallFixture {};

// The licence and readme names follow the chosen code, not the catalogue. In the missing-catalogue
// case the code stays "de" and the licence is license_de.txt, while the catalogue falls back to
// setup_en.loc. The "-t" flag forces "en" over "-l", and an invalid "-l" code falls back to the OS
// locale.
TEST_F(LanguageTest, ChoosesLanguageCatalogueAndLicence) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> catalogues;  // present in the setup directory
        const char* osLocale;
        const char* code;
        const char* catalogue;  // leaf of the catalogue in use
        const char* logPart;    // expected in the log ("" for none)
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"text mode beats -l", {"-t", "-l", "de"}, {"en", "de"}, "French_France.1252", "en",
         "setup_en.loc", ""},
        {"supported -l with its catalogue", {"-l", "de", "-s"}, {"en", "de"}, "French_France.1252",
         "de", "setup_de.loc", ""},
        {"-l zh-tw", {"-l", "zh-tw"}, {"en", "zh-tw"}, "English_United States.1252", "zh-tw",
         "setup_zh-tw.loc", ""},
        {"missing catalogue falls back to English", {"-l", "de"}, {"en"}, "French_France.1252", "de",
         "setup_en.loc",
         "The language file: setup_de.loc was not found by the installer.  Defaulting to "
         "setup_en.loc\r\n"},
        {"upper-case code is invalid", {"-l", "DE", "-s"}, {"en", "de", "fr"}, "French_France.1252",
         "fr", "setup_fr.loc", "Non-fatal error;DE is an invalid locale;Using OS locale.\r\n"},
        {"unknown code", {"-l", "xx"}, {"en", "fr"}, "French_France.1252", "fr", "setup_fr.loc",
         "Non-fatal error;xx is an invalid locale;Using OS locale.\r\n"},
        {"OS language", {"-s"}, {"en", "de"}, "German_Germany.1252", "de", "setup_de.loc",
         "Using OS locale.\r\n"},
        {"unsupported OS language", {"-s"}, {"en"}, "Greek_Greece.1253", "en", "setup_en.loc",
         "Using OS locale.\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calling TearDown and then SetUp gives each case a fresh directory and log.
        TearDown();
        SetUp();
        for (const auto& code : c.catalogues) PutCatalogue(code, {});
        SetOsLocale(c.osLocale);
        CmdArgs cmd(c.args);
        TestInstallation inst(cmd.get(), kSetupDir);
        EXPECT_STREQ(c.code, inst.GetLanguageCode());
        EXPECT_EQ(std::string(kSetupDir) + c.catalogue, inst.GetCataloguePath());
        EXPECT_EQ(std::string(kSetupDir) + "license_" + c.code + ".txt", inst.GetLicensePath());
        EXPECT_EQ(std::string("readme_") + c.code + ".txt", inst.GetReadmeName());
        std::string log = ReadLog(inst);
        // An empty logPart means the log must not mention "locale" at all.
        if (*c.logPart)
            EXPECT_NE(std::string::npos, log.find(c.logPart)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find("locale")) << log;
    }
}

// Only an exact, case-sensitive match is accepted and returns 1. Any failure returns 0 and resets
// the stored code to "en", even straight after "zh-cn" was stored.
TEST_F(LanguageTest, SetLanguageCodeComparesExactly) {
    PutCatalogue("en", {});
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    struct Case {
        const char* code;
        int result;
        const char* stored;
    };
    for (const Case& c : {Case{"de", 1, "de"}, Case{"zh-cn", 1, "zh-cn"}, Case{"ZH-CN", 0, "en"}, Case{"", 0, "en"},
                          Case{"english", 0, "en"}}) {
        EXPECT_EQ(c.result, inst.SetLanguageCode(c.code)) << c.code;
        EXPECT_STREQ(c.stored, inst.GetLanguageCode()) << c.code;
    }
}

}  // namespace
