/*
 * Tests the installer engine built from a command line and the fixture's setup directory: message
 * texts for result and package-manager codes, the log's place and first line, the temporary
 * package list's lifetime, option and version parsing, the uninstall decisions, the help text and
 * the conversion of console titles. Each fixture test first writes a catalogue and media files,
 * then builds a TestInstallation from a CmdArgs, calls the methods under test and checks what they
 * return, print or write to the log. The catalogue's texts read "T:" followed by the id, so
 * expectations can name the id that was looked up.
 */
#include "install/crossinstall/installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/ini.h"
#include "support/installfixture.h"
#include "support/setuplog.h"

namespace {

// Result codes paired with the id their text must come from. Codes without a text of their own
// (99, 132, 0, -1) and 141 all give SID_UNKNOWN_INSTALL_ERROR, so the lookup needs a default as
// well as the table. The list also feeds the catalogue, so that id is added more than once.
const std::vector<std::pair<int, const char*>> kResultIds = {
    {100, "SID_INSTALL_SUCCESS"},
    {101, "SID_INSTALL_FAIL_CMDLINE"},
    {102, "SID_INSTALL_NO_FILES_ERR"},
    {103, "SID_INSTALL_ERR_ZRK_SETREG"},
    {104, "SID_INSTALL_ERR_ZRK"},
    {105, "SID_INSTALL_FAIL_AGREEMENT"},
    {106, "SID_INSTALL_FAIL_SYSREQS"},
    {107, "SID_INSTALL_FAIL_PERMISSIONS"},
    {108, "SID_INSTALL_FAIL_TARGETDIR"},
    {109, "SID_INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR"},
    {110, "SID_INSTALL_ERR_SAME_VERSION"},
    {111, "SID_INSTALL_MAKE_DIR"},
    {112, "SID_INSTALL_FAIL_READ_LICENSE_FILE"},
    {113, "SID_INSTALL_USER_CANCEL"},
    {114, "SID_INSTALL_FAIL_PORT_NUMBER"},
    {115, "SID_INSTALL_FAIL_ALL_PORTS_IN_USE_ERR"},
    {116, "SID_INSTALL_ABORT_NO_UPGRADEVERSION"},
    {117, "SID_UNINSTALL_SUCCESS"},
    {118, "SID_UNINSTALL_FAILURE"},
    {119, "SID_UNINSTALL_FAIL_PERMISSIONS"},
    {120, "SID_UNINSTALL_USER_CANCEL"},
    {121, "SID_UNINSTALL_NOT_FOUND"},
    {122, "SID_COMPLETE_UNINSTALL_FAILED"},
    {123, "SID_PORT_OUT_OF_RANGE"},
    {124, "SID_PORT_IN_USE"},
    {125, "SID_INVALID_TARGET_DRIVE"},
    {126, "SID_INSTALL_ERR_ZRK_CONFLICT"},
    {127, "SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL"},
    {128, "SID_INSTALL_NO_PACKAGES_ERR"},
    {129, "SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR"},
    {130, "SID_UPGRADE_INSTALL_NOT_POSSIBLE"},
    {131, "SID_INCOMPLETE_UNINSTALL"},
    {133, "SID_INSTALL_INCOMPLETE"},
    {134, "SID_UNINSTALL_UPGRADE_UNFINISHED"},
    {136, "SID_INSTALL_READ_FAILED"},
    {137, "SID_UNINSTALL_INCOMPLETE"},
    {138, "SID_UPGRADE_BACKUP_FAILED"},
    {139, "SID_INSTALL_WRITE_FAILED"},
    {140, "SID_UPGRADE_BACKUP_BLOCKED"},
    {141, "SID_UNKNOWN_INSTALL_ERROR"},
    {99, "SID_UNKNOWN_INSTALL_ERROR"},
    {132, "SID_UNKNOWN_INSTALL_ERROR"},
    {0, "SID_UNKNOWN_INSTALL_ERROR"},
    {-1, "SID_UNKNOWN_INSTALL_ERROR"},
};

// clang-format off
const std::vector<const char*> kZrkNames = {
    "OK",          "MEMORY",     "ARGUMENT",   "EOF",        "IO",
    "CORRUPT",     "UNSUPPORTED", "NOTFOUND",  "FILECOLLISION", "PERMISSIONS",
    "NOUSER",      "NOGROUP",    "DEPENDENCY", "ALREADYINSTALLED", "UPGRADE",
    "DOWNGRADE",   "BUSY",       "SCRIPTFAILED", "NODEVICE",  "NOLANGUAGE",
    "NOSPACE",     "COMMITFAIL", "ROLLBACKFAIL", "EXISTS",    "PLATFORM",
    "ABORTED",     "BADSIG",     "WRONGTYPE",  "WRONGATTRIBUTES", "WRONGLINK",
    "DOWNLOAD",    "INTERNAL",   "OBSOLETE",   "CONFLICT",   "REINSTALL",
};
// clang-format on

class InstallationTest : public InstallFixture {};

TEST_F(InstallationTest, ResultAndZrkTextsForEveryCode) {
    std::vector<std::string> ids;
    for (auto& r : kResultIds) ids.push_back(r.second);
    for (auto* n : kZrkNames) ids.push_back(std::string("SID_ZRK_ERR_") + n);
    ids.push_back("SID_ZRK_ERR_UNKNOWN");
    PutCatalogue("en", ids);
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    // Before any lookup both getters return null, not an empty text.
    EXPECT_EQ(nullptr, inst.GetResultText());
    EXPECT_EQ(nullptr, inst.GetZrkErrorText());

    std::string expectedLog;
    for (auto& r : kResultIds) {
        inst.ResultText(r.first);
        ASSERT_NE(nullptr, inst.GetResultText()) << r.first;
        EXPECT_EQ(std::string("T:") + r.second, inst.GetResultText()) << r.first;
        // Each lookup also writes its text to the log as a line ending in "\r\n", in call order;
        // expectedLog gathers these lines to compare at the end.
        expectedLog += std::string("T:") + r.second + "\r\n";
    }
    std::vector<std::pair<int, std::string>> zrk;
    for (size_t i = 0; i < kZrkNames.size(); ++i)
        zrk.push_back({static_cast<int>(i), std::string("SID_ZRK_ERR_") + kZrkNames[i]});
    // ZRK codes index kZrkNames, whose 35 names cover 0 to 34. So 35 is the first code past the
    // end, and 36, -1 and 1000 lie beyond it on either side; all four give SID_ZRK_ERR_UNKNOWN.
    for (int unknown : {35, 36, -1, 1000}) zrk.push_back({unknown, "SID_ZRK_ERR_UNKNOWN"});
    for (auto& z : zrk) {
        inst.ZrkErrorText(z.first);
        EXPECT_EQ("T:" + z.second, inst.GetZrkErrorText()) << z.first;
        expectedLog += "T:" + z.second + "\r\n";
    }
    std::string log = ReadLog(inst);
    // Only the log's tail is compared, because the run writes its own lines, such as the date
    // line, before these.
    ASSERT_GE(log.size(), expectedLog.size());
    EXPECT_EQ(expectedLog, log.substr(log.size() - expectedLog.size()));
}

TEST_F(InstallationTest, MissingIdOrCatalogueGivesTheDefault) {
    PutCatalogue("en", {"SID_INSTALL_SUCCESS"});
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    // The catalogue holds only SID_INSTALL_SUCCESS, so code 101 finds no text and falls back to
    // INVALID_SID.
    inst.ResultText(101);
    EXPECT_STREQ(INVALID_SID, inst.GetResultText());
    String text;
    // An id that does exist gives INVALID_SID too when the named catalogue file was never written.
    Installation::LookupMessage(text, "SID_INSTALL_SUCCESS", "C:\\media\\setup_xx.loc");
    EXPECT_STREQ(INVALID_SID, static_cast<const char*>(text));
}

TEST_F(InstallationTest, LogStartsWithTheDateAndLiesInTheTempDirectory) {
    PutCatalogue("en", {});
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    ASSERT_NE(nullptr, inst.GetLogFile());
    char temp[260];
    // The expected path is built from GetTempPath, with a backslash added only when it lacks one,
    // and compared without regard to case.
    ASSERT_GT(win::GetTempPath(sizeof temp, temp), 0u);
    std::string expected = std::string(temp);
    if (expected.back() != '\\') expected += '\\';
    expected += "tsyinstall.log";
    EXPECT_EQ(0, win::_stricmp(expected.c_str(), inst.GetLogFilePath()));
    std::string log = ReadLog(inst);
    EXPECT_TRUE(StartsWithDateLine(log)) << log;
}

// Month, day and hour are printed without leading zeros and minutes always with two digits. For
// example, 9 h 5 min gives "9:05" and midnight gives "0:00".
TEST(LogDateTest, MinutesHaveTwoDigitsOtherFieldsNone) {
    struct Case {
        int year, month, day, hour, minute;
        const char* line;
    };
    for (const Case& c : {Case{2003, 1, 31, 9, 5, "1/31/2003 9:05\n"}, Case{2003, 1, 31, 14, 30, "1/31/2003 14:30\n"},
                          Case{2026, 12, 1, 0, 0, "12/1/2026 0:00\n"}, Case{1999, 7, 4, 23, 10, "7/4/1999 23:10\n"}}) {
        struct tm t = {};
        // struct tm counts years from 1900 and months from zero, so 2003-01 is stored as 103 and
        // 0.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        char line[64];
        FormatLogDate(line, sizeof line, &t);
        EXPECT_STREQ(c.line, line);
    }
}

// The first run sits in its own scope so that its log is closed before being made read-only. The
// second run must still open a log, and that log must not carry the first run's text.
TEST_F(InstallationTest, ReadOnlyOldLogIsReplaced) {
    PutCatalogue("en", {});
    std::string oldLog;
    {
        CmdArgs cmd({"-s"});
        TestInstallation first(cmd.get(), kSetupDir);
        first.LogText("from the first run\n");
        oldLog = first.GetLogFilePath();
    }
    // _S_IREAD alone leaves the file without write permission.
    ASSERT_EQ(0, win::_chmod(oldLog.c_str(), win::_S_IREAD));
    CmdArgs cmd({"-s"});
    TestInstallation second(cmd.get(), kSetupDir);
    ASSERT_NE(nullptr, second.GetLogFile());
    EXPECT_EQ(std::string::npos, ReadLog(second).find("from the first run"));
}

// Each case runs during while the engine is alive; left is the content expected at the copy's name
// once the engine is destroyed.
TEST_F(InstallationTest, TheTemporaryPackageListGoesWithTheRun) {
    PutCatalogue("en", {});
    PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\n");
    const std::string installed = "C:\\Tess\\install.ini";
    struct Case {
        const char* why;
        std::function<void(TestInstallation&)> during;
        const char* left;  // at the copy's name afterwards; null when nothing is there
    };
    const std::vector<Case> cases = {
        {"a run that only read it", [](TestInstallation&) {}, nullptr},
        {"a read-only copy",
         [](TestInstallation& inst) { ASSERT_EQ(0, win::_chmod(inst.GetTemporaryListPath(), win::_S_IREAD)); },
         nullptr},
        {"a removal, which reads the installed list",
         [&](TestInstallation& inst) { inst.SetInstallIniPath(installed.c_str()); }, nullptr},
        {"deleted before; a file of that name made since is another run's",
         [this](TestInstallation& inst) {
             // The name is saved first, because after DeleteTemporaryList the engine reports an
             // empty path. Destroying the engine must then leave alone a file made later under
             // that name.
             const std::string name = inst.GetTemporaryListPath();
             inst.DeleteTemporaryList();
             EXPECT_STREQ("", inst.GetTemporaryListPath());
             WriteHostFile(root_->HostPath(name), "another run's");
         },
         "another run's"},
    };
    // The installed list must come through every case unchanged (checked after the loop), even the
    // removal case that points the engine at it.
    win::_mkdir("C:\\Tess");
    WriteHostFile(root_->HostPath(installed), "installed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string copy;
        {
            CmdArgs cmd({"-s"});
            TestInstallation inst(cmd.get(), kSetupDir);
            // On construction the media install.ini is copied byte for byte to a temporary file,
            // and that copy is the package list in use.
            copy = inst.GetTemporaryListPath();
            ASSERT_NE("", copy);
            ASSERT_EQ(copy, inst.GetInstallIniPath());
            ASSERT_EQ("[tsy]\r\nversion=7.0\r\n", ReadHostFile(root_->HostPath(copy)));
            c.during(inst);
        }
        const std::string host = root_->HostPath(copy);
        // Only the last case leaves a file at the copy's name.
        EXPECT_EQ(c.left != nullptr, HostFileExists(host));
        if (c.left) {
            EXPECT_EQ(c.left, ReadHostFile(host));
        }
        ::unlink(host.c_str());
    }
    EXPECT_EQ("installed", ReadHostFile(root_->HostPath(installed)));
}

// -s, -f and -r set silent, forced and uninstall; -n clears keeping previous settings;
// "targetdir=flagged" in the list marks the target directory. The ports, 8000 and 8443, are
// defaults here, since neither the options nor the list sets them.
TEST_F(InstallationTest, StartUpReadsOptionsAndPackageList) {
    PutCatalogue("en", {});
    PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\ntargetdir=flagged\r\nrequired_install_files=a.zrk\r\n");
    CmdArgs cmd({"-s", "-f", "-n", "-r", "-a", "extra.zrk"});
    TestInstallation inst(cmd.get(), kSetupDir);
    EXPECT_TRUE(inst.IsSilent());
    EXPECT_TRUE(inst.IsForced());
    EXPECT_FALSE(inst.GetKeepPreviousSettings());
    EXPECT_TRUE(inst.IsUninstallRequested());
    EXPECT_TRUE(inst.IsTargetDirFlagged());
    EXPECT_EQ(8000, inst.GetWebPort());
    EXPECT_EQ(8443, inst.GetSslPort());
    EXPECT_EQ(9, inst.GetPreZrkVersions().Length());

    // The copy in use holds the appended file; the media stay as they were.
    EXPECT_STRNE("", inst.GetInstallIniPath());
    String files;
    // The file named by -a is appended to the copy's required_install_files after a ";", while the
    // media file keeps only a.zrk.
    ProfileGetStringObj("tsy", "required_install_files", "", files, inst.GetInstallIniPath());
    EXPECT_STREQ("a.zrk;extra.zrk", static_cast<const char*>(files));
    ProfileGetStringObj("tsy", "required_install_files", "", files, "C:\\media\\install.ini");
    EXPECT_STREQ("a.zrk", static_cast<const char*>(files));
}

TEST_F(InstallationTest, OptionAWithoutKeyAndNoOptions) {
    PutCatalogue("en", {});
    PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\n");
    {
        CmdArgs cmd({"-a", "extra.zrk"});
        TestInstallation inst(cmd.get(), kSetupDir);
        String files;
        ProfileGetStringObj("tsy", "required_install_files", "", files, inst.GetInstallIniPath());
        // Without a required_install_files key, the placeholder __no_files__ stands before the
        // appended file.
        EXPECT_STREQ("__no_files__;extra.zrk", static_cast<const char*>(files));
    }
    // With no options at all, only keeping previous settings is on.
    CmdArgs cmd({});
    TestInstallation inst(cmd.get(), kSetupDir);
    EXPECT_FALSE(inst.IsSilent());
    EXPECT_FALSE(inst.IsForced());
    EXPECT_TRUE(inst.GetKeepPreviousSettings());
    EXPECT_FALSE(inst.IsUninstallRequested());
    EXPECT_FALSE(inst.IsTargetDirFlagged());
}

TEST_F(InstallationTest, ParsesPreviousVersionAndKeepsStartUrl) {
    PutCatalogue("en", {});
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    struct Case {
        const char* version;
        int major, minor, build;
    };
    // The dotted parts fill major, minor and build in turn, and each missing part stays -1. "7"
    // gives 7, -1, -1 and the empty string gives all three as -1.
    for (const Case& c : {Case{"5.6", 5, 6, -1}, Case{"6.1.2", 6, 1, 2}, Case{"", -1, -1, -1}, Case{"7", 7, -1, -1}}) {
        inst.ccsPreviousVersion = c.version;
        inst.ParsePreviousVersion();
        EXPECT_EQ(c.major, inst.GetPreviousMajor()) << c.version;
        EXPECT_EQ(c.minor, inst.GetPreviousMinor()) << c.version;
        EXPECT_EQ(c.build, inst.iPreviousBuild) << c.version;
    }
    inst.ccsMachineName = "host1";
    inst.SetWebPort(8080);
    EXPECT_STREQ("http://host1:8080/", inst.GetStartUrl());
    // The URL is built on its first request and kept, so later changes to the port or the machine
    // name do not alter it.
    inst.SetWebPort(9090);
    inst.ccsMachineName = "host2";
    EXPECT_STREQ("http://host1:8080/", inst.GetStartUrl());
}

TEST_F(InstallationTest, ReadmePathFollowsTargetAndLanguage) {
    PutCatalogue("en", {});
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    inst.ccpTargetDirectory = "C:\\Program Files\\KX\\";
    // The target directory already ends in a backslash; "doc\readme_" plus the catalogue's
    // language "en" and ".txt" is appended to it.
    inst.SetReadmePath();
    EXPECT_STREQ("C:\\Program Files\\KX\\doc\\readme_en.txt", inst.GetReadmePath());
}

TEST_F(InstallationTest, BaseDecisionsFollowTheCommandLine) {
    PutCatalogue("en", {});
    struct Case {
        std::vector<std::string> args;
        int uninstallType;
        const char* typeLog;
        int keep, removal, applications;
    };
    // "all" after -r, in any case, chooses the complete uninstall (0), and anything else the
    // standard one (1). Only -n clears keep. Only -f confirms package removal (1) and gives 117
    // for the applications; the others give 120.
    const std::vector<Case> cases = {
        {{"-r", "all", "-s"}, 0, "Performing complete uninstall...\r\n", 1, 0, 120},
        {{"-r", "ALL", "-f"}, 0, "Performing complete uninstall...\r\n", 1, 1, 117},
        {{"-r", "-s"}, 1, "Performing standard uninstall...\r\n", 1, 0, 120},
        {{"-r", "some", "-n"}, 1, "Performing standard uninstall...\r\n", 0, 0, 120},
    };
    for (const Case& c : cases) {
        CmdArgs cmd(c.args);
        TestInstallation inst(cmd.get(), kSetupDir);
        EXPECT_EQ(c.uninstallType, inst.ChooseUninstallType(cmd.get()));
        EXPECT_EQ(c.keep, inst.KeepPreviousSettings(cmd.get()));
        // Both confirmations get the same two names; the log lists them under the plug-in heading,
        // one per "\r\n" line.
        DynStringList names;
        names.Add("plugin-a");
        names.Add("plugin-b");
        EXPECT_EQ(c.removal, inst.ConfirmPackageRemoval(names, cmd.get()));
        EXPECT_EQ(c.applications, inst.ConfirmRemoveApplications(names));
        std::string log = ReadLog(inst);
        EXPECT_NE(std::string::npos, log.find(c.typeLog)) << log;
        EXPECT_NE(std::string::npos,
                  log.find("The following plug-ins were installed by zrk:\r\nplugin-a\r\nplugin-b\r\n"))
            << log;
    }
}

TEST_F(InstallationTest, HelpPrintsTwentySevenLinesWithSelfx) {
    std::vector<std::string> ids;
    for (int n = 1; n <= 27; ++n)
        if (n != 5) ids.push_back("SID_CMD_HELP" + std::to_string(n));
    PutCatalogue("en", ids);
    // The entry appended to the media catalogue comes after its first SID_CMD_HELP1 entry and
    // wins, since the first help line shows its text rather than "T:SID_CMD_HELP1".
    PutMedia("setup_en.loc", ReadHostFile(root_->HostPath("C:\\media\\setup_en.loc")) +
                                 "SID_CMD_HELP1=Usage: setup [options] (setup)\r\n");
    struct Case {
        std::vector<std::string> args;
        const char* first;
    };
    // With -selfx the name after it replaces "setup" after "Usage: " while "(setup)" is kept; with
    // no name left, that word becomes empty, leaving two spaces.
    for (const Case& c : {Case{{"-h"}, "Usage: setup [options] (setup)"},
                          Case{{"-selfx", "kxsetup", "-h"}, "Usage: kxsetup [options] (setup)"},
                          Case{{"-selfx", "-h"}, "Usage:  [options] (setup)"}}) {
        CmdArgs cmd(c.args);
        TestInstallation inst(cmd.get(), kSetupDir);
        testing::internal::CaptureStdout();
        inst.ShowHelp(cmd.get());
        std::string out = testing::internal::GetCapturedStdout();
        std::string expected = std::string(c.first) + "\n";
        for (int n = 2; n <= 27; ++n)
            expected += (n == 5 ? std::string(INVALID_SID) : "T:SID_CMD_HELP" + std::to_string(n)) + "\n";
        // The 27 lines are followed by one blank line.
        expected += "\n";
        EXPECT_EQ(expected, out);
    }
}

// MakeConsoleTitle converts UTF-8 into at most size-1 UTF-16 units and terminates the result. With
// 2048 units, 5000 x's and 2047 z's both give 2047.
TEST(ConsoleTitleTest, CutToItsBuffer) {
    struct Case {
        std::string text;
        size_t units;  // expected length in UTF-16 units
    };
    std::string longText(5000, 'x');
    // Putting the pair in units 2046 and 2047 would leave no room for the terminator, so all of it
    // is dropped and the length is 2046.
    std::string pairAtEdge = std::string(2046, 'y') + "\xF0\x9F\x98\x80";  // pair at units 2046-2047
    // clang-format off
    const std::vector<Case> cases = {
        {"Installing", 10},
        {longText, 2047},
        {std::string(2047, 'z'), 2047},
        {pairAtEdge, 2046},
        {"\xC3\xA9t\xC3\xA9", 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Filling with '#' makes any unit left unwritten show up as non-zero.
        std::vector<char16_t> buffer(2048, u'#');
        MakeConsoleTitle(buffer.data(), 2048, c.text.c_str());
        size_t n = 0;
        while (n < buffer.size() && buffer[n] != 0) ++n;
        EXPECT_EQ(c.units, n);
        // The last unit is zero in every case, even for short titles.
        EXPECT_EQ(0, buffer[2047]);
    }
    std::vector<char16_t> small(4, u'#');
    // Four units hold three characters and the terminator: each two-byte sequence gives one unit,
    // and " more" is dropped.
    MakeConsoleTitle(small.data(), 4, "\xC3\xA9t\xC3\xA9 more");
    EXPECT_EQ(u'\u00e9', small[0]);
    EXPECT_EQ(u't', small[1]);
    EXPECT_EQ(u'\u00e9', small[2]);
    EXPECT_EQ(0, small[3]);
}

}  // namespace
