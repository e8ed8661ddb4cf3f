// Upgrades and new installations over a real package database on fresh
// machines: the earlier installations are made as their setups left them
// (registry, files, packages installed through the package manager), the
// engine's steps run, and the machine is compared afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/sysutil.h"
#include "platform/testing.h"
#include "support/faultharness.h"
#include "support/packagefixture.h"
#include "support/progressstub.h"
#include "support/standinserver.h"
#include "support/treedigest.h"
#include "support/workfolders.h"
#include "support/wintools.h"

namespace {

const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
// clang-format off
const std::vector<std::string> kIds = {"SID_ZRK_ERR_DEPENDENCY", "SID_ZRK_ERR_CORRUPT", "SID_ZRK_ERR_EXISTS",
                                       "SID_ZRK_ERR_IO", "SID_ZRK_ERR_NOTFOUND",
                                       "SID_ZRK_ERR_ALREADYINSTALLED", "SID_ZRK_ERR_PERMISSIONS"};
// clang-format on

// The engine with its questions answered by the test.
class UpgradeInstallation : public RecordingInstallation {
public:
    using Installation::ccpUpgradeDirectory;
    using Installation::ccpUpgradeIni;
    using RecordingInstallation::RecordingInstallation;
    int ShowSummary() override {
        messages.push_back("summary");
        return summary == INSTALL_SUCCESS ? Installation::ShowSummary() : summary;
    }
    int AskContinueOrCancel(int code) override {
        messages.push_back("continue?");
        return answer;
    }
    int summary = INSTALL_SUCCESS;
    int answer = INSTALL_SUCCESS;
};

// Counts what reaches it; never cancels.
class CountingProgress : public zrktest::ProgressStub {
public:
    bool Reset() override {
        ++resets;
        return true;
    }
    int resets = 0;
};

std::string Root() {
    String root;
    return ZRK::GetRegistryValue("TSYROOT", &root) == 0 ? std::string(root.Length() ? root : "") : "<unset>";
}

void SetRoot(const char* value) {
    String root(value);
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
}

class UpgradeTest : public PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        PutCatalogue("en", kIds);
    }

    // install.ini of the setup directory: one package "tsy" with the given
    // required files, the product's packages and the rules.
    void Media(const std::string& files, const std::string& more = "") {
        PutMedia("install.ini",
                 "[packages]\r\ntsy=\r\n[tsy]\r\nname=KX Tessaly\r\nversion=7.0\r\n"
                 "required_install_files=" +
                     files + "\r\nuninstall_packages=tsyplugin;tsyweb\r\n" + more);
    }
    // A package installed under %TSYROOT%.
    std::string Package(const std::string& name, const std::string& version, const std::vector<zrktest::Entry>& entries,
                        const std::string& extra = "") {
        return zrktest::PackageBuilder(*root_).Package(name, version, "%TSYROOT%", entries, extra);
    }
    void Install(const std::string& file) {
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(file.c_str(), nullptr, &results)) << file;
    }
    // The engine with the command line, after the earlier installation was
    // looked for; the log and messages from here on are the test's.
    UpgradeInstallation& Make(const std::vector<std::string>& args, int expectFound = 1) {
        cmd_ = std::make_unique<CmdArgs>(args);
        inst_ = std::make_unique<UpgradeInstallation>(cmd_->get(), kSetupDir);
        EXPECT_EQ(INSTALL_SUCCESS, inst_->ReadPackageLists());
        EXPECT_EQ(expectFound, inst_->DeterminePreviousInstall(cmd_->get()));
        inst_->messages.clear();
        Mark(*inst_);
        return *inst_;
    }
    CommandLine* Cmd() { return cmd_->get(); }

    // A 5.6 installation from before the package manager in C:\Old.
    void Old56() {
        DynStringList names;
        DynStringList values;
        names.Add("ProgramFiles");
        values.Add("C:\\Old");
        Installation::SetRegistryValues(kProductKey, names, values);
        Installation::SetRegistryValues((std::string(kProductKey) + "\\5.6").c_str(), DynStringList(), DynStringList());
        MakeTree("C:\\Old", {"conf/site.xml", "data.txt", "logs/a.log", "bin/old.dll"});
        PutFile("C:\\Old\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
        StandInServer(*root_).Put("C:\\Old");
    }
    static std::string Rules56() {
        return "[tsy_upgrade_rules]\r\n5.6=rules56\r\n[rules56]\r\nmove=conf;data.txt\r\nremove=logs\r\n"
               "settings=kxtessald.ini\r\n";
    }
    // A 7.0 installation by this setup in C:\Tess: its packages, VERSION and
    // httpd.ini with ports 8100 and 8543.
    void Zrk70() {
        SetRoot("C:\\Tess");
        Install(Package("tsyplugin", "7.0",
                        {{"kxtessald.exe", StandInServer(*root_).Script(), 0755}, {"bin/server.dll", "server 7.0"}}));
        Install(Package("tsyweb", "7.0", {{"web/index.html", "web 7.0"}}));
        PutFile("C:\\Tess\\VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n");
        PutFile("C:\\Tess\\httpd.ini", "[httpd settings]\r\nPortNumber=8100\r\nSSLPortNumber=8543\r\n");
        ::chmod(root_->HostPath("C:\\Tess\\kxtessald.exe").c_str(), 0755);
    }
    // The setup's package of the current version.
    std::string Plugin71() {
        return Package("tsyplugin", "7.1", {{"kxtessald.exe", "server 7.1"}, {"bin/server.dll", "server 7.1"}});
    }
    std::string Httpd(const std::string& dir) {
        Path ini(dir.c_str());
        ini.Append("httpd.ini");
        if (!ini.Exists()) return "<missing>";
        return std::to_string(ProfileGetInt("httpd settings", "PortNumber", -1, ini)) + "/" +
               std::to_string(ProfileGetInt("httpd settings", "SSLPortNumber", -1, ini));
    }
    std::string Summary(const std::string& dir, int web, int ssl) {
        return "Installation Summary:\nMachine name: " + std::string(inst_->GetMachineName()) +
               "  Port number: " + std::to_string(web) + "\nSSL Port number: " + std::to_string(ssl) +
               "\nInstall directory: " + dir + "\n";
    }

    std::unique_ptr<CmdArgs> cmd_;
    std::unique_ptr<UpgradeInstallation> inst_;
};

// ---------------------------------------------------------------------------
// Keeping the settings

TEST_F(UpgradeTest, KeepingTheSettingsOfAnInstallationFromBeforeThePackageManager) {
    Old56();
    Media(Plugin71(), Rules56());
    StandInServer server(*root_);
    const TreeDigests before = DigestTree(*root_, "C:\\Old");
    UpgradeInstallation& inst = Make({"-s"});
    CountingProgress progress;
    inst.SetProgress(&progress);

    EXPECT_EQ(INSTALL_SUCCESS, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));

    // The backup holds the installation as it was; the rules moved and
    // removed, the package replaced the server and brought its files.
    TreeDigests expected = ExpectTree({{"bin/old.dll", "content of bin/old.dll"},
                                       {"bin/server.dll", "server 7.1"},
                                       {"kxtessald.exe", "server 7.1"},
                                       {"kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n"},
                                       {"conf/", ""},
                                       {"upgrade/conf/site.xml", "content of conf/site.xml"},
                                       {"upgrade/data.txt", "content of data.txt"}});
    for (const auto& entry : before) expected["safety/" + entry.first] = entry.second;
    expected["safety/"] = "";
    expected = WithMark(WithMark(expected, "safety/"), "upgrade/");
    TreeDigests after = DigestTree(*root_, "C:\\Old");
    after.erase("httpd.ini");
    after.erase("upgrade/upgrade.ini");
    EXPECT_EQ(expected, after) << TreeDiff(expected, after);
    EXPECT_EQ(1, progress.resets);

    EXPECT_EQ("8100/8443", Httpd("C:\\Old"));
    // The numbers are the entries' places in the move list ("conf" is 0).
    EXPECT_EQ(
        "[moved files]\r\nfile1=C:\\Old\\upgrade\\data.txt\r\nfile2=C:\\Old\\upgrade\\conf\\site.xml\r\n"
        "\r\n[upgrade]\r\nmajor=5\r\nminor=6\r\nversion=5.6\r\n\r\n",
        ReadWin("C:\\Old\\upgrade\\upgrade.ini"));
    // Until finishing has ended, the upgrade's record names the directory.
    String recorded;
    EXPECT_TRUE(Installation::FindUpgradeRecord(&recorded));
    EXPECT_STREQ("C:\\Old", recorded);
    EXPECT_EQ("C:\\Old", Root());
    EXPECT_EQ("tsyplugin", Installed());
    EXPECT_STREQ("KX Tessaly", inst.GetProgramGroup());
    // The server was stopped before the upgrade (by the install run), not here.
    EXPECT_EQ("", server.TakeRuns());
    EXPECT_EQ((std::vector<std::string>{"summary", "SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL/3"}), inst.messages);
    // A 5.6 installation has no SSL port to read.
    EXPECT_EQ(
        "Retrieving previous port number;"
        "Using the default machine name, " +
            std::string(inst.GetMachineName()) +
            ".\n"
            "Retrieving previous port number;Using port number, 8100.\n"
            "Using SSL port number, 8443.\n" +
            Summary("C:\\Old", 8100, 8443) +
            "The file move C:\\Old\\data.txt to C:\\Old\\upgrade\\data.txt succeeded.  Continuing ...\n"
            "The file move C:\\Old\\conf\\site.xml to C:\\Old\\upgrade\\conf\\site.xml succeeded.  "
            "Continuing ...\n"
            "Install of tsy was successful\n",
        Log(inst));
}

TEST_F(UpgradeTest, NothingIsWrittenUnlessTheSummaryGoesOn) {
    Old56();
    Media(Plugin71(), Rules56());
    const TreeDigests before = DigestTree(*root_, "C:\\Old");
    UpgradeInstallation& inst = Make({"-s"});
    inst.summary = INSTALL_USER_CANCEL;

    EXPECT_EQ(INSTALL_USER_CANCEL, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    // Only the backup was made.
    EXPECT_EQ(before, DigestTree(*root_, "C:\\Old", {"safety"}));
    EXPECT_TRUE(std::filesystem::is_directory(root_->HostPath("C:\\Old\\safety")));
    EXPECT_EQ("<unset>", Root());
    EXPECT_EQ("", Installed());
    EXPECT_EQ(std::vector<std::string>{"summary"}, inst.messages);
}

// Without a whole backup a rollback could not put back what the upgrade
// replaces or removes: it stops before it changes anything.
TEST_F(UpgradeTest, AFailedBackupStopsTheUpgradeBeforeAnyChange) {
    Old56();
    Media(Plugin71(), Rules56());
    const TreeDigests before = DigestTree(*root_, "C:\\Old");
    UpgradeInstallation& inst = Make({"-s"});
    // The backup's directory cannot be made.
    win::testing::FailNth(win::testing::Op::Mkdir, 1, 28);

    EXPECT_EQ(UPGRADE_BACKUP_FAILED, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    win::testing::ClearFaults();
    EXPECT_EQ(before, DigestTree(*root_, "C:\\Old"));
    EXPECT_EQ("", Installed());
    EXPECT_EQ((std::vector<std::string>{"SID_OBRACKET/0", "SID_FAIL/0", "SID_CBRACKET/8"}), inst.messages);
    EXPECT_EQ(0u, Log(inst).find("Unable to create destination directory.\n")) << Log(inst);
}

TEST_F(UpgradeTest, KeepingTheSettingsOfAPackageManagerInstallationKeepsBothPorts) {
    Zrk70();
    Media(Plugin71());
    StandInServer server(*root_);
    UpgradeInstallation& inst = Make({"-s"});
    ASSERT_EQ(1, inst.IsZRKUpgrade());

    EXPECT_EQ(INSTALL_SUCCESS, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    EXPECT_EQ("8100/8543", Httpd("C:\\Tess"));
    EXPECT_EQ("[upgrade]\r\nmajor=7\r\nminor=0\r\nversion=7.0\r\n\r\n", ReadWin("C:\\Tess\\upgrade\\upgrade.ini"));
    EXPECT_EQ("C:\\Tess", Root());
    EXPECT_EQ("tsyplugin;tsyweb", Installed());
    TreeDigests expected = ExpectTree({{"bin/server.dll", "server 7.1"},
                                       {"kxtessald.exe", "server 7.1"},
                                       {"web/index.html", "web 7.0"},
                                       {"VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n"},
                                       {"upgrade/", ""}});
    expected = WithMark(expected, "upgrade/");
    TreeDigests after = DigestTree(*root_, "C:\\Tess");
    after.erase("httpd.ini");
    after.erase("upgrade/upgrade.ini");
    EXPECT_EQ(expected, after) << TreeDiff(expected, after);
    EXPECT_EQ("", server.TakeRuns());
    // Neither a backup nor the settings step: the directory and ports are
    // the installation's own.
    EXPECT_EQ("Retrieving previous port number;Retrieving previous SSL port number;" + Summary("C:\\Tess", 8100, 8543) +
                  "Install of tsy was successful\n",
              Log(inst));
}

// ---------------------------------------------------------------------------
// Not keeping the settings

TEST_F(UpgradeTest, OptionNReplacesAPackageManagerInstallation) {
    Zrk70();
    Media(Plugin71());
    StandInServer server(*root_);
    const TreeDigests before = DigestTree(*root_, "C:\\Tess");
    UpgradeInstallation& inst = Make({"-s", "-n"});
    ASSERT_EQ(0, inst.GetKeepPreviousSettings());

    EXPECT_EQ(INSTALL_SUCCESS, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    // The product's packages went; the setup's package came back in its new
    // version, with the ports back at their defaults.
    EXPECT_EQ("tsyplugin", Installed());
    EXPECT_EQ("8000/8443", Httpd("C:\\Tess"));
    EXPECT_EQ("C:\\Tess", Root());
    TreeDigests expected = ExpectTree({{"bin/server.dll", "server 7.1"},
                                       {"kxtessald.exe", "server 7.1"},
                                       {"VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n"}});
    for (const auto& entry : before) expected["safety/" + entry.first] = entry.second;
    expected["safety/"] = "";
    expected = WithMark(expected, "safety/");
    TreeDigests after = DigestTree(*root_, "C:\\Tess");
    after.erase("httpd.ini");
    EXPECT_EQ(expected, after) << TreeDiff(expected, after);
    EXPECT_EQ(server.Run("C:\\Tess", "-k stop") + server.Run("C:\\Tess", "-k uninstall"), server.TakeRuns());
    // The settings and the summary before the earlier installation is
    // touched.
    EXPECT_EQ(
        (std::vector<std::string>{"SID_SETTINGS_WARNING/1", "continue?", "summary", "SID_REMOVING_PREVIOUS_INSTALL/5"}),
        inst.messages);
    EXPECT_EQ(
        "Retrieving previous port number;"
        "Using the default machine name, " +
            std::string(inst.GetMachineName()) +
            ".\n"
            "Using port number, 8000.\nUsing SSL port number, 8443.\n" +
            Summary("C:\\Tess", 8000, 8443) + ";Success\n;Success\nInstall of tsy was successful\n",
        Log(inst));
}

// Installing afresh looks at everything its writes need before its first
// change: a look that fails at any moment of it stops the upgrade with 136
// only while the packages and the directory are as they were (never once
// the earlier packages are removed), into the same directory or another.
TEST_F(UpgradeTest, OptionNReadsNothingThatCanFailAfterItsFirstChange) {
    Zrk70();
    Media(Plugin71());
    win::_mkdir("C:\\Other");
    PutFile("C:\\Other\\httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\n");
    faults::DriveCopy drive(*root_);
    drive.Save();
    const TreeDigests tess = DigestTree(*root_, "C:\\Tess");
    const TreeDigests other = DigestTree(*root_, "C:\\Other");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "-n"}, std::vector<std::string>{"-s", "-n", "-d", "C:\\Other"}}) {
        for (const win::testing::Op op : {win::testing::Op::Stat, win::testing::Op::Open}) {
            SCOPED_TRACE(args.size() > 2 ? "into another directory" : "into the same directory");
            auto run = [&](int n) {
                // The run before ends, and the saves it left pending in the
                // INI cache are made, before the machine is put back.
                inst_.reset();
                ProfileDropAll();
                drive.Restore();
                UpgradeInstallation& inst = Make(args);
                win::testing::ResetCounts();
                if (n > 0) win::testing::FailNth(op, n, EIO);
                const int result = inst.UpgradeInstall(inst.GetFilesList(), Cmd());
                win::testing::ClearFaults();
                return result;
            };
            ASSERT_EQ(INSTALL_SUCCESS, run(0));
            const int calls = win::testing::CallCount(op);
            ASSERT_LT(0, calls);
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE((op == win::testing::Op::Stat ? "stat " : "open ") + std::to_string(n));
                if (run(n) != INSTALL_READ_FAILED) continue;
                EXPECT_EQ("tsyplugin;tsyweb", Installed());
                EXPECT_EQ(tess, DigestTree(*root_, "C:\\Tess")) << TreeDiff(tess, DigestTree(*root_, "C:\\Tess"));
                EXPECT_EQ(other, DigestTree(*root_, "C:\\Other"));
            }
        }
    }
    inst_.reset();
    drive.Restore();
}

// The settings rules of installing afresh delete the earlier httpd.ini:
// when the upgrade then fails, the rollback leaves that deletion as the
// rules made it (and so the ports the run wrote), never the earlier bytes.
TEST_F(UpgradeTest, ARollbackLeavesHttpdIniAsTheSettingsRulesLeftIt) {
    Zrk70();
    PutFile("C:\\pkgs\\broken.zrk", "not a package");
    Media(Plugin71() + ";C:\\pkgs\\broken.zrk", "[tsy_upgrade_rules]\r\n7.0=rules70\r\n[rules70]\r\nsettings=httpd.ini\r\n");
    UpgradeInstallation& inst = Make({"-s", "-n"});
    const int result = inst.UpgradeInstall(inst.GetFilesList(), Cmd());
    ASSERT_EQ(INSTALL_ERR_ZRK, result);
    ASSERT_EQ("8000/8443", Httpd("C:\\Tess"));
    inst.RollbackInstall(result);
    EXPECT_EQ("8000/8443", Httpd("C:\\Tess"));
}

// Keeping the settings of a 6.x installation takes up the working folders
// its setup made without the mark; a mark that cannot be written stops the
// upgrade before anything else is written, naming it.
TEST_F(UpgradeTest, TheEarlierSetupsFoldersAreTakenUpBeforeAnyOtherWrite) {
    Zrk70();
    PutFile("C:\\Tess\\VERSION", "[version]\r\ncurrent=6.1\r\nmajor=6\r\nminor=1\r\n");
    PutFile("C:\\Tess\\safety\\kxtessald.exe", "the backup 6.1 made");
    Media(Plugin71());
    faults::DriveCopy drive(*root_);
    drive.Save();
    const TreeDigests before = DigestTree(*root_, "C:\\Tess");
    const std::string mark = std::string("C:\\Tess\\safety\\") + kWorkFolderMark;
    {
        UpgradeInstallation& inst = Make({"-s"});
        EXPECT_EQ(INSTALL_SUCCESS, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
        EXPECT_EQ(kWorkFolderMarkText, ReadWin(mark.c_str()));
    }
    inst_.reset();
    ProfileDropAll();
    drive.Restore();
    UpgradeInstallation& inst = Make({"-s"});
    win::testing::ResetCounts();
    win::testing::FailNth(win::testing::Op::Open, 1, ENOSPC);
    EXPECT_EQ(INSTALL_WRITE_FAILED, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    win::testing::ClearFaults();
    EXPECT_NE(std::string::npos, Log(inst).find("Unable to write " + mark + ";Failure\n")) << Log(inst);
    EXPECT_EQ(before, DigestTree(*root_, "C:\\Tess")) << TreeDiff(before, DigestTree(*root_, "C:\\Tess"));
    EXPECT_EQ("tsyplugin;tsyweb", Installed());
}

TEST_F(UpgradeTest, DecliningTheWarningOrTheSummaryChangesNothing) {
    struct Case {
        const char* why;
        int answer;   // at the warning
        int summary;  // at the summary
        std::vector<std::string> messages;
        // clang-format off
    } cases[] = {
        {"the warning declined", INSTALL_USER_CANCEL, INSTALL_SUCCESS, {"SID_SETTINGS_WARNING/1", "continue?"}},
        {"the summary declined", INSTALL_SUCCESS, INSTALL_USER_CANCEL,
         {"SID_SETTINGS_WARNING/1", "continue?", "summary"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Zrk70();
        Media(Plugin71());
        StandInServer server(*root_);
        const TreeDigests before = DigestTree(*root_, "C:\\Tess");
        UpgradeInstallation& inst = Make({"-s", "-n"});
        inst.answer = c.answer;
        inst.summary = c.summary;

        EXPECT_EQ(INSTALL_USER_CANCEL, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
        EXPECT_EQ(before, DigestTree(*root_, "C:\\Tess"));
        EXPECT_EQ("tsyplugin;tsyweb", Installed());
        EXPECT_EQ("", server.TakeRuns());
        EXPECT_EQ(c.messages, inst.messages);
        inst_.reset();
    }
}

// ---------------------------------------------------------------------------
// The install loop

// What a row expects in the log, rendered for UpgradePackages (the lines
// name the package key) and for NewInstall (they do not).
struct Line {
    enum Kind { OK, ERR, TEXT } kind;
    std::string text;  // the key, or the text itself
};
std::string Render(const std::vector<Line>& lines, bool named) {
    std::string out;
    for (const Line& l : lines) {
        if (l.kind == Line::OK)
            out += named ? "Install of " + l.text + " was successful\n" : "Install Successful\n";
        else if (l.kind == Line::ERR)
            out += named ? "Errors encoutered during install of " + l.text + ";Analyzing...\n"
                         : "Errors encoutered during install;Analyzing...\n";
        else
            out += l.text;
    }
    return out;
}

Line Ok(const std::string& key) { return {Line::OK, key}; }
Line Err(const std::string& key) { return {Line::ERR, key}; }
Line Text(const std::string& text) { return {Line::TEXT, text}; }
const Line kRemovedX = Text(
    "x must be removed before the install can continue.\nRemoving necessary files.\n"
    "Files successfully removed.\n");

TEST_F(UpgradeTest, InstallLoops) {
    // Installed before every row: lib 1.0 and x, which needs exactly lib 1.0,
    // so installing lib 2.0 meets x as a dependent.
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> packages;  // per package key k1, k2, ...: "name-version", "missing"
        bool holdX;                         // x's file held open: its removal fails
        int result;
        const char* left;
        std::vector<Line> log;
        std::vector<std::string> messages;
        // clang-format off
    } cases[] = {
        {"a conflict in the middle is resolved and the next install takes the package",
         {"-s", "-f"}, {"one-1.0", "lib-2.0", "three-1.0"}, false, INSTALL_SUCCESS, "lib-2.0;one;three",
         {Ok("k1"), Err("k2"), kRemovedX, Ok("k3")}, {}},
        {"a conflict of the last package: the pass is tried again",
         {"-s", "-f"}, {"one-1.0", "lib-2.0"}, false, INSTALL_SUCCESS, "lib-2.0;one",
         {Ok("k1"), Err("k2"), kRemovedX, Ok("k1"), Ok("k2")}, {}},
        {"the removal refused", {"-s"}, {"one-1.0", "lib-2.0", "three-1.0"}, false,
         INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, "lib-1.0;one;x",
         {Ok("k1"), Err("k2"), Text("x must be removed before the install can continue.\nT:SID_ZRK_ERR_DEPENDENCY\n")},
         {"SID_NOT_CONTINUE/3"}},
        {"the removal fails", {"-s", "-f"}, {"one-1.0", "lib-2.0"}, true, INSTALL_ERR_ZRK_CONFLICT,
         "lib-1.0;one;x",
         {Ok("k1"), Err("k2"),
          Text("x must be removed before the install can continue.\nRemoving necessary files.\n"
               "T:SID_ZRK_ERR_PERMISSIONS\n"
               "Unable to resolve conflicts during upgrade.  Install aborting\nUnable to remove files.\n"
               "T:SID_ZRK_ERR_DEPENDENCY\n")},
         {}},
        {"each pass puts back what the analysis took away", {"-s", "-f"}, {"x-1.0", "lib-2.0"}, false,
         INSTALL_ERR_ZRK, "lib-1.0",
         {Ok("k1"), Err("k2"), kRemovedX, Ok("k1"), Err("k2"), kRemovedX,
          Text("T:SID_ZRK_ERR_DEPENDENCY\nUnable to resolve conflicts during upgrade.  Install aborting\n")},
         {}},
        {"a failure that names no dependent (a damaged package file)", {"-s", "-f"}, {"one-1.0", "missing"}, false,
         INSTALL_ERR_ZRK,
         "lib-1.0;one;x",
         {Ok("k1"), Err("k2"),
          Text("T:SID_ZRK_ERR_CORRUPT\nUnable to resolve conflicts during upgrade.  Install aborting\n")},
         {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (named ? " (upgrade)" : " (new install)"));
            FreshMachine();
            SetRoot("C:\\Tess");
            // The settings step makes the install directory before the install.
            std::filesystem::create_directories(root_->HostPath("C:\\Tess"));
            zrktest::PackageBuilder builder(*root_);
            Install(builder.Package("lib", "1.0", "C:\\Apps\\lib", {{"lib.txt", "lib 1.0"}}));
            const std::string xFile = builder.Package("x", "1.0", "C:\\Apps\\x", {{"x.txt", "x"}},
                                                      "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>lib</Name>\n"
                                                      "\t\t\t<Version>1.0</Version>\n\t\t</Dependency>\n"
                                                      "\t</Dependencies>\n");
            Install(xFile);
            std::string ini = "[packages]\r\n";
            std::string sections;
            for (size_t i = 0; i < c.packages.size(); ++i) {
                const std::string key = "k" + std::to_string(i + 1);
                const std::string& p = c.packages[i];
                std::string file;
                if (p == "missing") {
                    file = "C:\\pkgs\\missing.zrk";
                    PutFile(file, "not a package");
                } else if (p == "x-1.0") {
                    file = xFile;
                } else {
                    const std::string name = p.substr(0, p.find('-'));
                    const std::string version = p.substr(p.find('-') + 1);
                    file = builder.Package(name, version, "C:\\Apps\\" + name, {{name + ".txt", p}});
                }
                ini += key + "=\r\n";
                sections += "[" + key + "]\r\nname=" + p + "\r\nrequired_install_files=" + file + "\r\n";
            }
            PutMedia("install.ini", ini + sections);
            cmd_ = std::make_unique<CmdArgs>(c.args);
            inst_ = std::make_unique<UpgradeInstallation>(cmd_->get(), kSetupDir);
            ASSERT_EQ(INSTALL_SUCCESS, inst_->ReadPackageLists());
            ASSERT_EQ(INSTALL_SUCCESS, inst_->SetTargetDirectory("C:\\Tess"));
            Mark(*inst_);
            CountingProgress progress;
            inst_->SetProgress(&progress);
            FILE* held = c.holdX ? win::_fsopen("C:\\Apps\\x\\x.txt", "rb", win::_SH_DENYRW) : nullptr;

            int result = named ? inst_->UpgradePackages(Cmd(), inst_->GetFilesList())
                               : inst_->NewInstall(inst_->GetFilesList(), Cmd());
            if (held) win::fclose(held);
            EXPECT_EQ(c.result, result);
            std::string left;
            for (std::string n : {"lib", "one", "three", "x"}) {
                ZRKResultList one;
                if (ZRK::Query(n.c_str(), &one, nullptr) != 0) continue;
                left += (left.empty() ? "" : ";") + n + (n == "lib" ? "-" + std::string(one.Item(0)->version) : "");
            }
            EXPECT_EQ(c.left, left);
            EXPECT_EQ(Render(c.log, named), Log(*inst_));
            EXPECT_EQ(c.messages, inst_->messages);
            // The front end's progress object is dropped at the first failure,
            // never deleted (the leak checker and ASan would tell).
            const bool failed = Render(c.log, named).find("Errors encoutered") != std::string::npos;
            EXPECT_EQ(failed ? nullptr : &progress, inst_->GetProgress());
            inst_.reset();
        }
    }
}

// ---------------------------------------------------------------------------
// New install

TEST_F(UpgradeTest, NewInstallStoresTheDirectoryUnlessAServerIsPresent) {
    struct Case {
        const char* why;
        bool serverPresent;
        bool rootInUse;      // an installed package's root refers to TSYROOT
        const char* stored;  // TSYROOT before the run, when set
        int result;
        const char* root;
        const char* log;
    } cases[] = {
        {"a new installation", false, false, nullptr, INSTALL_SUCCESS, "C:\\New", "Install Successful\n"},
        {"TSYROOT in use by an installed package", false, true, "C:\\Tess", INSTALL_ERR_ZRK_SETREG, "C:\\Tess",
         "The installed packages use the install root C:\\Tess\n"
         "Unable to set ZRK root in ZRK registry;New install failed\nT:SID_ZRK_ERR_ALREADYINSTALLED\n"},
        {"TSYROOT in use, naming this directory already (another spelling): a retry", false, true, "c:\\NEW\\",
         INSTALL_SUCCESS, "c:\\NEW\\", "Install Successful\n"},
        {"over a present server", true, false, "C:\\Tess", INSTALL_SUCCESS, "C:\\Tess", "Install Successful\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.stored) SetRoot(c.stored);
        if (c.serverPresent) StandInServer(*root_).Put("C:\\Tess");
        if (c.rootInUse) Install(Package("other", "1.0", {{"other.txt", "other"}}));
        Media(zrktest::PackageBuilder(*root_).Package("app", "1.0", "C:\\Apps\\app", {{"app.txt", "app"}}));
        UpgradeInstallation& inst = Make({"-s"}, 0);
        ASSERT_EQ(c.serverPresent ? 1 : 0, inst.IsServerPresent());
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory(c.serverPresent ? "C:\\Tess" : "C:\\New"));
        win::_mkdir("C:\\New");  // as the settings step makes it
        inst.SetWebPort(8100);

        EXPECT_EQ(c.result, inst.NewInstall(inst.GetFilesList(), Cmd()));
        EXPECT_EQ(c.root, Root());
        // httpd.ini comes first, whatever follows.
        EXPECT_EQ("8100/8443", Httpd(c.serverPresent ? "C:\\Tess" : "C:\\New"));
        EXPECT_EQ(c.result == INSTALL_SUCCESS, Installed().find("app") != std::string::npos);
        EXPECT_EQ(c.log, Log(inst));
    }
}

TEST_F(UpgradeTest, NewInstallIntoADirectoryThatHeldItemsWritesThereOnlyOnceTheFlagIsRecorded) {
    struct Case {
        const char* why;
        bool listRefuses;      // the package list in use cannot be saved
        bool registryRefuses;  // the package manager's named values cannot be saved
        int result;
    } cases[] = {
        {"both records saved: the installation goes on", false, false, INSTALL_SUCCESS},
        {"the package list in use refuses the flag", true, false, INSTALL_ERR_ZRK_SETREG},
        {"the package manager refuses its record", false, true, INSTALL_ERR_ZRK_SETREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Media(zrktest::PackageBuilder(*root_).Package("app", "1.0", "C:\\Apps\\app", {{"app.txt", "app"}}));
        MakeTree("C:\\New", {"letter.txt"});
        UpgradeInstallation& inst = Make({"-s"}, 0);
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\New"));
        if (c.listRefuses) {
            ASSERT_EQ(0, win::_chmod(inst.GetInstallIniPath(), win::_S_IREAD));
        }
        if (c.registryRefuses) {
            PutFile("C:\\WINDOWS\\kxtzrkreg.ini", "[hkey_local_machine]\r\n");
            ASSERT_EQ(0, win::_chmod("C:\\WINDOWS\\kxtzrkreg.ini", win::_S_IREAD));
        }
        const TreeDigests before = DigestTree(*root_, "C:\\New");

        EXPECT_EQ(c.result, inst.NewInstall(inst.GetFilesList(), Cmd()));
        String recorded;
        const bool stored = ZRK::GetRegistryValue("TSYITEMSBEFORE", &recorded) == 0;
        if (c.result == INSTALL_SUCCESS) {
            EXPECT_TRUE(stored && std::string(recorded) == "C:\\New");
            EXPECT_NE(std::string::npos, ReadWin(inst.GetInstallIniPath()).find("targetdir=flagged"));
            EXPECT_EQ("8000/8443", Httpd("C:\\New"));
        } else {
            // Nothing was written into the directory.
            EXPECT_EQ(before, DigestTree(*root_, "C:\\New"));
            EXPECT_EQ("<unset>", Root());
            EXPECT_EQ("", Installed());
            EXPECT_EQ("Unable to record that C:\\New held items before the installation;Failure\n", Log(inst));
        }
    }
}

TEST_F(UpgradeTest, WithoutADirectoryNothingIsWritten) {
    Media(zrktest::PackageBuilder(*root_).Package("app", "1.0", "C:\\Apps\\app", {{"app.txt", "app"}}));
    UpgradeInstallation& inst = Make({"-s"}, 0);
    ASSERT_EQ(0, win::_chdir("C:\\media"));
    const TreeDigests media = DigestTree(*root_, "C:\\media");
    EXPECT_EQ(INSTALL_FAIL_TARGETDIR, inst.NewInstall(inst.GetFilesList(), Cmd()));
    EXPECT_EQ(media, DigestTree(*root_, "C:\\media"));
    EXPECT_EQ("<unset>", Root());
    EXPECT_EQ("", Installed());
}

// ---------------------------------------------------------------------------
// Small steps

TEST_F(UpgradeTest, UpgradeIniNamesTheEarlierVersion) {
    struct Case {
        const char* version;
        const char* text;
    } cases[] = {
        {"6.1.2", "[upgrade]\r\nbuild=2\r\nmajor=6\r\nminor=1\r\nversion=6.1.2\r\n\r\n"},
        {"5.6", "[upgrade]\r\nmajor=5\r\nminor=6\r\nversion=5.6\r\n\r\n"},
        {"", "[upgrade]\r\nversion=\r\n\r\n"},
    };
    Media("a.zrk");
    CmdArgs cmd({"-s"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        UpgradeInstallation inst(cmd.get(), kSetupDir);
        inst.ccsPreviousVersion = c.version;
        inst.ParsePreviousVersion();
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\Tess"));
        std::filesystem::remove_all(root_->HostPath("C:\\Tess"));
        EXPECT_EQ(INSTALL_SUCCESS, inst.WriteUpgradeIni());
        EXPECT_STREQ("C:\\Tess\\upgrade\\upgrade.ini", inst.ccpUpgradeIni.FullPath());
        ProfileDropAll();
        EXPECT_EQ(c.text, ReadWin("C:\\Tess\\upgrade\\upgrade.ini"));
    }
}

// upgrade.ini that the disk does not hold is no success, and an upgrade
// folder that cannot be looked at is written nothing into (its earlier
// content would not be known to the rollback).
TEST_F(UpgradeTest, UpgradeIniIsWrittenOnlyOverWhatWasReadAndSaysWhetherTheDiskHoldsIt) {
    using Op = win::testing::Op;
    struct Case {
        const char* why;
        const char* before;  // upgrade.ini before; null: no upgrade folder
        Op fails;
        int nth;  // the call of the kind that fails
        int result;
        const char* line;  // the log's line about it
    };
    const char* earlier = "[moved files]\r\nfile1=C:\\Tess\\upgrade\\a.txt\r\n";
    // clang-format off
    const Case cases[] = {
        {"its save's move fails", nullptr, Op::Rename, 1, INSTALL_WRITE_FAILED,
         "Unable to write C:\\Tess\\upgrade\\upgrade.ini;Failure\n"},
        {"its save's move over the earlier one fails", earlier, Op::Rename, 1, INSTALL_WRITE_FAILED,
         "Unable to write C:\\Tess\\upgrade\\upgrade.ini;Failure\n"},
        {"the folder cannot be looked at", nullptr, Op::Stat, 1, INSTALL_READ_FAILED,
         "Unable to read C:\\Tess\\upgrade;Failure\n"},
        {"the earlier upgrade.ini cannot be looked at", earlier, Op::Stat, 2, INSTALL_READ_FAILED,
         "Unable to read C:\\Tess\\upgrade\\upgrade.ini;Failure\n"},
        {"the earlier upgrade.ini cannot be read", earlier, Op::Open, 1, INSTALL_READ_FAILED,
         "Unable to read C:\\Tess\\upgrade\\upgrade.ini;Failure\n"},
    };
    // clang-format on
    Media("a.zrk");
    CmdArgs cmd({"-s"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root_->HostPath("C:\\Tess"));
        win::_mkdir("C:\\Tess");
        // An earlier upgrade's folder is the setup's.
        if (c.before != nullptr) PutFile("C:\\Tess\\upgrade\\upgrade.ini", c.before);
        if (c.before != nullptr) PutFile("C:\\Tess\\upgrade\\" + std::string(kWorkFolderMark), kWorkFolderMarkText);
        UpgradeInstallation inst(cmd.get(), kSetupDir);
        inst.ccsPreviousVersion = "5.6";
        inst.ParsePreviousVersion();
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\Tess"));
        Mark(inst);
        win::testing::FailNth(c.fails, c.nth, EIO);
        EXPECT_EQ(c.result, inst.WriteUpgradeIni());
        win::testing::ClearFaults();
        EXPECT_NE(std::string::npos, Log(inst).find(c.line)) << Log(inst);
        ProfileDropAll();
        if (c.before != nullptr)
            EXPECT_EQ(c.before, ReadWin("C:\\Tess\\upgrade\\upgrade.ini"));
        else if (c.result == INSTALL_READ_FAILED)
            EXPECT_EQ("", Tree("C:\\Tess"));
        else
            EXPECT_FALSE(PathExists("C:\\Tess\\upgrade\\upgrade.ini"));
        // Put back as it was.
        inst.UndoUpgradeDirectory();
        EXPECT_EQ(c.before != nullptr ? "upgrade/;upgrade/tsysetup.own;upgrade/upgrade.ini" : "", Tree("C:\\Tess"));
    }
}

// A backup whose source cannot be looked at is a failed backup, never an
// empty one that a restore would make the directory match.
TEST_F(UpgradeTest, ACopyOfATreeThatCannotBeLookedAtFails) {
    MakeTree("C:\\Old", {"a.txt", "sub/b.txt"});
    CmdArgs cmd({"-s"});
    UpgradeInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    win::testing::FailNth(win::testing::Op::Stat, 1, EIO);
    EXPECT_EQ(INSTALL_MAKE_DIR, inst.CopyTree("C:\\Old", "C:\\Old\\safety", nullptr));
    win::testing::ClearFaults();
    EXPECT_EQ("Unable to read C:\\Old;Failure\n", Log(inst));
    EXPECT_EQ("a.txt;sub/;sub/b.txt", Tree("C:\\Old"));
    // A source that is not there is an empty one.
    EXPECT_EQ(INSTALL_SUCCESS, inst.CopyTree("C:\\Gone", "C:\\Old\\safety", nullptr));
}

TEST_F(UpgradeTest, DirectorySizeAddsEveryFileBelow) {
    MakeTree("C:\\Sized", {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "empty/"});
    const int64_t expected = std::string("content of a.txt").size() + std::string("content of sub/b.txt").size() +
                             std::string("content of sub/deeper/c.txt").size();
    EXPECT_EQ(expected, Installation::DirectorySize(Path("C:\\Sized"), 0));
    EXPECT_EQ(expected + 5, Installation::DirectorySize(Path("C:\\Sized"), 5));
    EXPECT_EQ(7, Installation::DirectorySize(Path("C:\\Missing"), 7));
}

}  // namespace
