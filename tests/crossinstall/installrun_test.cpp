// The install run's steps over a real package database on fresh machines:
// the order of the checks, finishing (what the install directory receives
// and how destinations are replaced), and the rollback's branches with the
// limits on what it may delete.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/testing.h"
#include "support/faultharness.h"
#include "support/packagefixture.h"
#include "support/standinserver.h"
#include "support/treedigest.h"
#include "support/workfolders.h"
#include "support/wintools.h"

namespace fs = std::filesystem;

namespace {

const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
// clang-format off
const std::vector<std::string> kIds = {
    "SID_INSTALL_SUCCESS",      "SID_INCOMPLETE_UNINSTALL", "SID_INSTALL_FAIL_SYSREQS",
    "SID_INSTALL_FAIL_PERMISSIONS", "SID_INSTALL_NO_PACKAGES_ERR", "SID_INSTALL_NO_FILES_ERR",
    "SID_PORT_OUT_OF_RANGE",    "SID_INSTALL_ERR_ZRK",      "SID_ZRK_ERR_CORRUPT",
    "SID_GUI_INSTALL_README",   "SID_PRODUCT_NAME",         "SID_UNINSTALL_LINK"};
// clang-format on

class RunInstallation : public RecordingInstallation {
public:
    using Installation::bKeepPreviousSettings;
    using Installation::bServerPresent;
    using Installation::bUpgrade;
    using Installation::ccpOldTargetDir;
    using Installation::ccpUpgradeDirectory;
    using Installation::iPreviousMajor;
    using RecordingInstallation::RecordingInstallation;
};

std::string RegistryValue(const char* key, const char* name) {
    char buffer[2048];
    if (!Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, key, name, buffer, sizeof buffer))
        return "<missing>";
    return buffer;
}

std::string Root() {
    String root;
    return ZRK::GetRegistryValue("TSYROOT", &root) == 0 ? std::string(root.Length() ? root : "") : "<unset>";
}

class InstallRunTest : public PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        PutCatalogue("en", kIds);
        PutMedia("setup.exe", "the setup program");
        PutMedia("tsy_16x16.ico", "icon");
        PutMedia("tsy_uninstall_16x16.ico", "uninstall icon");
        app_ = zrktest::PackageBuilder(*root_).Package("tsyplugin", "7.0", "%TSYROOT%",
                                                       {{"kxtessald.exe", "server"}, {"doc/readme_en.txt", "read"}});
    }
    // install.ini of the setup directory with the one package and the
    // product's section.
    void Media(const std::string& files, const std::string& more = "") {
        PutMedia("install.ini",
                 "[packages]\r\ntsy=\r\n[tsy]\r\nname=KX Tessaly\r\nversion=7.0\r\n"
                 "required_install_files=" +
                     files + "\r\n" + more);
    }
    RunInstallation& Make(const std::vector<std::string>& args) {
        cmd_ = std::make_unique<CmdArgs>(args);
        inst_ = std::make_unique<RunInstallation>(cmd_->get(), kSetupDir);
        Mark(*inst_);
        return *inst_;
    }
    CommandLine* Cmd() { return cmd_->get(); }
    bool Exists(const std::string& winPath) const { return fs::exists(root_->HostPath(winPath)); }
    std::vector<std::string> Temp() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_->HostPath("C:\\WINDOWS\\TEMP")))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string app_;
    std::unique_ptr<CmdArgs> cmd_;
    std::unique_ptr<RunInstallation> inst_;
};

// ---------------------------------------------------------------------------
// The run

TEST_F(InstallRunTest, FailedChecksEndTheRunWithoutRollback) {
    struct Case {
        const char* why;
        const char* section;  // machine.ini setting made
        const char* key;
        const char* value;
        bool pending;       // the setup's files marked for the restart
        const char* files;  // required files; null: no package at all
        int result;
        const char* group;  // the program group afterwards
        // clang-format off
    } cases[] = {
        {"a removal waits for the restart", nullptr, nullptr, nullptr, true, "tsyplugin.zrk", INCOMPLETE_UNINSTALL,
         nullptr},
        {"Windows too old", "version", "MajorVersion", "3", false, "tsyplugin.zrk", INSTALL_FAIL_SYSREQS, nullptr},
        {"no administrator", "user", "administrator", "0", false, "tsyplugin.zrk", INSTALL_FAIL_PERMISSIONS,
         nullptr},
        {"no package", nullptr, nullptr, nullptr, false, nullptr, INSTALL_NO_PACKAGES_ERR, "__no_value__"},
        {"a required file missing", nullptr, nullptr, nullptr, false, "missing.zrk", INSTALL_NO_FILES_ERR,
         "KX Tessaly"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PutCatalogue("en", kIds);
        // An earlier installation whose server a rollback would start.
        String root("C:\\Tess");
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        StandInServer server(*root_);
        server.Put("C:\\Tess");
        if (c.section) root_->SetSetting(c.section, c.key, c.value);
        if (c.pending) {
            for (const char* name : {"setup.exe", "tsyinstall.log", "install.ini", "VERSION"}) {
                std::string path = std::string("C:\\Tess\\") + name;
                WriteWin(path.c_str(), "x");
                ASSERT_TRUE(win::MoveFileExA(path.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
            }
        }
        if (c.files)
            Media(c.files);
        else
            PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\n");
        fs::copy_file(root_->HostPath(app_), root_->HostPath("C:\\media\\tsyplugin.zrk"));
        const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS"});
        RunInstallation& inst = Make({"-s"});

        EXPECT_EQ(c.result, inst.Install(Cmd()));
        EXPECT_EQ("T:" + std::string(ResultStringId(c.result)) + "\n",
                  Log(inst).substr(Log(inst).rfind('\n', Log(inst).size() - 2) + 1));
        EXPECT_EQ(drive, DigestTree(*root_, "C:\\", {"WINDOWS"}));
        EXPECT_EQ("", server.TakeRuns());
        EXPECT_EQ("", Installed());
        EXPECT_STREQ(c.group, inst.GetProgramGroup());
        EXPECT_EQ(std::vector<std::string>{"tsyinstall.log"}, Temp());
        // The checks' own messages only.
        for (const std::string& m : inst.messages) EXPECT_EQ(0u, m.find("SID_")) << m;
        EXPECT_EQ(inst.messages.end(), std::find(inst.messages.begin(), inst.messages.end(),
                                                 "SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL/3"));
    }
}

TEST_F(InstallRunTest, ANewInstallationOverAPresentServerTakesItsDirectory) {
    // "TSYROOT" names a directory with a server but without the setup's
    // package: no earlier installation to upgrade, yet its server's.
    String root("C:\\Tess");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
    StandInServer server(*root_);
    server.Put("C:\\Tess");
    struct Case {
        const char* why;
        const char* files;
        int result;
    } cases[] = {
        {"a failing package: the server runs again", "C:\\media\\broken.zrk", INSTALL_ERR_ZRK},
        {"the installation", app_.c_str(), INSTALL_SUCCESS},
    };
    PutMedia("broken.zrk", "not a package");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Media(c.files, "uninstall_files=tsy/httpd.ini;tsy/kxtessald.exe\r\n");
        RunInstallation& inst = Make({"-s"});
        EXPECT_EQ(c.result, inst.Install(Cmd()));
        EXPECT_EQ(1, inst.IsServerPresent());
        EXPECT_STREQ("C:\\Tess", inst.GetTargetDirectory());
        EXPECT_EQ("C:\\Tess", Root());
        // httpd.ini in the server's directory, never in an empty one.
        EXPECT_EQ("[httpd settings]\r\nPortNumber=8000\r\nSSLPortNumber=8443\r\n\r\n", ReadWin("C:\\Tess\\httpd.ini"));
        EXPECT_FALSE(Exists("C:\\media\\httpd.ini"));
        const std::string log = Log(inst);
        EXPECT_NE(std::string::npos, log.find("Must use previous ZRK directory as target install directory.\n")) << log;
        if (c.result == INSTALL_SUCCESS) {
            EXPECT_EQ(server.Run("C:\\Tess", "stop"), server.TakeRuns());
            EXPECT_EQ("tsyplugin", Installed());
        } else {
            // Stopped when it was found, started again; its files stay.
            EXPECT_EQ(server.Run("C:\\Tess", "stop") + server.Run("C:\\Tess", "start"), server.TakeRuns());
            EXPECT_TRUE(Exists("C:\\Tess\\kxtessald.exe"));
            EXPECT_EQ("", Installed());
        }
        inst_.reset();
    }
}

// ---------------------------------------------------------------------------
// Finishing

TEST_F(InstallRunTest, FinishingReplacesDestinationsAndMovesTheLog) {
    // The directory holds items: flagged as the dialogue would.
    Media(app_, "targetdir=flagged\r\n");
    PutCatalogue("de", kIds);
    // An earlier run's files, read-only, and a catalogue the media no longer
    // carry.
    MakeTree("C:\\Tess", {"install.ini", "setup.exe", "setup_de.loc", "setup_fr.loc", "tsyinstall.log"});
    for (const char* name : {"install.ini", "setup.exe", "setup_de.loc", "setup_fr.loc"})
        win::_chmod((std::string("C:\\Tess\\") + name).c_str(), win::_S_IREAD);
    WriteWin("C:\\Tess\\VERSION", "[version]\r\ncurrent=6.2\r\nnote=kept\r\n");
    RunInstallation& inst = Make({"-s", "-d", "C:\\Tess"});
    const std::string temporaryList = inst.GetInstallIniPath();
    ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
    ASSERT_EQ(INSTALL_SUCCESS, inst.GetSettings(Cmd()));
    ASSERT_EQ(INSTALL_SUCCESS, inst.NewInstall(inst.GetFilesList(), Cmd()));
    inst.LogText("before finishing\n");

    inst.FinishInstall();
    inst.LogText("after finishing\n");
    const std::string media = "C:\\media\\";
    EXPECT_EQ(ReadWin((media + "install.ini").c_str()), ReadWin("C:\\Tess\\install.ini"));
    EXPECT_EQ("the setup program", ReadWin("C:\\Tess\\setup.exe"));
    EXPECT_EQ(ReadWin((media + "setup_en.loc").c_str()), ReadWin("C:\\Tess\\setup_en.loc"));
    EXPECT_EQ(ReadWin((media + "setup_de.loc").c_str()), ReadWin("C:\\Tess\\setup_de.loc"));
    EXPECT_FALSE(Exists("C:\\Tess\\setup_fr.loc"));
    EXPECT_EQ("icon", ReadWin("C:\\Tess\\tsy_16x16.ico"));
    EXPECT_EQ("[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\nnote=kept\r\n\r\n", ReadWin("C:\\Tess\\VERSION"));
    // The log went on in the install directory; the temporary package list
    // is gone and the installed one is in use.
    EXPECT_STREQ("C:\\Tess\\tsyinstall.log", inst.GetLogFilePath());
    EXPECT_FALSE(Exists("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
    const std::string log = Log(inst);
    EXPECT_NE(std::string::npos, log.find("before finishing\nAdding program group")) << log;
    EXPECT_EQ(log.size() - 16, log.find("after finishing\n")) << log;
    EXPECT_FALSE(Exists(temporaryList));
    EXPECT_STREQ("C:\\Tess\\install.ini", inst.GetInstallIniPath());
    EXPECT_EQ(std::vector<std::string>{}, Temp());
    EXPECT_EQ("7.0", RegistryValue(kProductKey, "version"));
}

TEST_F(InstallRunTest, ASetupRunFromItsInstallDirectoryLeavesItsOwnFiles) {
    // The setup directory is the install directory. (Without the icons:
    // the program group's own copies of them onto themselves wait for
    // their opens to time out.)
    Media(app_, "targetdir=flagged\r\n");
    fs::remove(root_->HostPath("C:\\media\\tsy_16x16.ico"));
    fs::remove(root_->HostPath("C:\\media\\tsy_uninstall_16x16.ico"));
    RunInstallation& inst = Make({"-s", "-d", "C:\\media"});
    ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
    ASSERT_EQ(INSTALL_SUCCESS, inst.GetSettings(Cmd()));
    ASSERT_EQ(INSTALL_SUCCESS, inst.NewInstall(inst.GetFilesList(), Cmd()));
    const std::string catalogue = ReadWin("C:\\media\\setup_en.loc");
    const std::string list = ReadWin("C:\\media\\install.ini");
    WriteWin("C:\\media\\install.ini", "changed on the media during the run");

    const auto start = std::chrono::steady_clock::now();
    inst.FinishInstall();
    // No copy onto itself waits for its open to give up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ("the setup program", ReadWin("C:\\media\\setup.exe"));
    EXPECT_EQ(catalogue, ReadWin("C:\\media\\setup_en.loc"));
    // install.ini is written again from the run's copy.
    EXPECT_EQ(list, ReadWin("C:\\media\\install.ini"));
    EXPECT_STREQ("C:\\media\\tsyinstall.log", inst.GetLogFilePath());
}

TEST_F(InstallRunTest, FinishingAMovedInstallationRemovesTheEarlierDirectoryWhenEmpty) {
    struct Case {
        const char* why;
        const char* previous;
        std::vector<std::string> left;  // besides VERSION
        bool previousRemains;
    } cases[] = {
        {"moved, nothing else left", "C:\\Old", {}, false},
        {"moved, the user's files left", "C:\\Old", {"data.txt"}, true},
        {"in place", "C:\\TESS", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PutCatalogue("en", kIds);
        PutMedia("setup.exe", "the setup program");
        Media(app_);
        MakeTree(c.previous, c.left);
        WriteWin((std::string(c.previous) + "\\VERSION").c_str(), "[version]\r\ncurrent=6.1\r\n");
        RunInstallation& inst = Make({"-s"});
        inst.bUpgrade = 1;
        inst.ccpOldTargetDir = c.previous;
        win::_mkdir("C:\\Tess");
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\Tess"));
        inst.FinishInstall();
        EXPECT_EQ(c.previousRemains, Exists(c.previous));
        if (c.previousRemains && std::string(c.previous) == "C:\\Old") {
            EXPECT_FALSE(Exists("C:\\Old\\VERSION"));
        }
        EXPECT_NE(std::string::npos, ReadWin("C:\\Tess\\VERSION").find("current=7.0"));
        inst_.reset();
    }
}

// ---------------------------------------------------------------------------
// Finishing that cannot write everything

const char kUninstallEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";

// What finishing must write, each with the log line that names it when it
// could not be written: a file of the install directory, or a registry value
// (a key and a value name).
struct FinishItem {
    const char* why;
    std::string file;
    const char* key;
    const char* name;
    std::string Line() const {
        return file.empty() ? "Unable to write the registry value HKEY_LOCAL_MACHINE\\" + std::string(key) + "\\" +
                                  name + ";Failure"
                            : "Unable to write C:\\Tess\\" + file + ";Failure";
    }
    std::string Now() const { return file.empty() ? RegistryValue(key, name) : ReadWin(("C:\\Tess\\" + file).c_str()); }
};
// clang-format off
const std::vector<FinishItem> kFinishItems = {
    {"the version file that a later run reads", "VERSION", nullptr, nullptr},
    {"the uninstall entry's icon", "tsy_16x16.ico", nullptr, nullptr},
    {"the uninstall shortcut's icon", "tsy_uninstall_16x16.ico", nullptr, nullptr},
    {"a catalogue besides the one in use", "setup_de.loc", nullptr, nullptr},
    {"the catalogue in use", "setup_en.loc", nullptr, nullptr},
    {"the package list a removal reads", "install.ini", nullptr, nullptr},
    {"the program the uninstall entry runs", "setup.exe", nullptr, nullptr},
    {"the uninstall entry", "", kUninstallEntry, "DisplayIcon"},
    {"the uninstall entry", "", kUninstallEntry, "DisplayName"},
    {"the uninstall entry", "", kUninstallEntry, "UninstallString"},
    {"the product key", "", kProductKey, "version"},
    {"the product key", "", kProductKey, "ProgramGroup"},
};
// clang-format on

// A new installation into C:\Tess with its packages installed, where an
// earlier run left its files, read-only: the machine before finishing.
class FinishingTest : public InstallRunTest {
protected:
    void SetUp() override {
        // Finishing over and over, each time with many saves that wait for
        // the disk: the machine lives in memory (/dev/shm) where the host
        // has that.
        const char* tmp = std::getenv("TMPDIR");
        const std::string saved = tmp ? tmp : "";
        if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
        InstallRunTest::SetUp();
        if (tmp)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        Media(app_, "targetdir=flagged\r\n");
        PutCatalogue("de", kIds);
        MakeTree("C:\\Tess", {"install.ini", "setup.exe", "setup_de.loc", "tsy_16x16.ico"});
        for (const char* name : {"install.ini", "setup.exe", "setup_de.loc", "tsy_16x16.ico"})
            win::_chmod((std::string("C:\\Tess\\") + name).c_str(), win::_S_IREAD);
        RunInstallation& inst = Prepare();
        ASSERT_EQ(INSTALL_SUCCESS, inst.NewInstall(inst.GetFilesList(), Cmd()));
        inst_.reset();
        drive_ = std::make_unique<faults::DriveCopy>(*root_);
        drive_->Save();
        registry_ = ReadHostFile(root_->HostDir() + "/system.reg");
        before_ = Items();
    }
    // The engine of a run that has come to finishing.
    RunInstallation& Prepare() {
        RunInstallation& inst = Make({"-s", "-d", "C:\\Tess"});
        EXPECT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
        EXPECT_EQ(INSTALL_SUCCESS, inst.GetSettings(Cmd()));
        return inst;
    }
    // The machine before finishing again.
    void Restore() {
        inst_.reset();
        ProfileDropAll();
        WriteHostFile(root_->HostDir() + "/system.reg", registry_);
        drive_->Restore();
    }
    std::vector<std::string> Items() const {
        std::vector<std::string> now;
        for (const FinishItem& item : kFinishItems) now.push_back(item.Now());
        return now;
    }
    // The "Unable to write" lines of the log since Mark.
    std::vector<std::string> Unwritten(Installation& inst) {
        std::vector<std::string> lines;
        std::istringstream in(Log(inst));
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 16, "Unable to write ") == 0) lines.push_back(line);
        return lines;
    }
    // Temporary copies left in the install directory.
    std::string Temporaries() const {
        std::string names;
        for (const auto& e : fs::directory_iterator(root_->HostPath("C:\\Tess")))
            if (e.path().extension() == ".tmp") names += e.path().filename().string() + " ";
        return names;
    }
    // Finishing on the machine before finishing, without a fault: what it
    // writes. The calls of each kind that it makes go into *calls.
    std::vector<std::string> FinishWithoutFault(const std::vector<faults::Kind>& kinds = {},
                                                std::map<faults::Op, int>* calls = nullptr) {
        Restore();
        RunInstallation& inst = Prepare();
        win::testing::ResetCounts();
        EXPECT_EQ(INSTALL_SUCCESS, inst.FinishInstall());
        for (const faults::Kind& kind : kinds) (*calls)[kind.op] = win::testing::CallCount(kind.op);
        EXPECT_EQ(std::vector<std::string>{}, Unwritten(inst));
        inst_.reset();
        return Items();
    }
    // Finishing once more, on the machine as it is, completes everything.
    void ExpectSecondFinishingCompletes(const std::vector<std::string>& complete) {
        inst_.reset();
        RunInstallation& again = Prepare();
        EXPECT_EQ(INSTALL_SUCCESS, again.FinishInstall());
        EXPECT_EQ(std::vector<std::string>{}, Unwritten(again));
        EXPECT_EQ(complete, Items());
        EXPECT_EQ("", Temporaries());
    }

    std::unique_ptr<faults::DriveCopy> drive_;
    std::string registry_;
    std::vector<std::string> before_;
};

TEST_F(FinishingTest, EveryFailingCallIsNamedNothingIsHalfWrittenAndFinishingAgainCompletes) {
    // Finishing without a fault, counting its calls of each kind.
    const std::vector<faults::Kind> kinds =
        faults::KindsOf({faults::Op::Open, faults::Op::Write, faults::Op::Rename, faults::Op::Flush});
    std::map<faults::Op, int> calls;
    const std::vector<std::string> complete = FinishWithoutFault(kinds, &calls);
    ASSERT_FALSE(HasFailure());
    for (size_t i = 0; i < kFinishItems.size(); ++i)
        ASSERT_NE(before_[i], complete[i]) << kFinishItems[i].why << ": the test must see it written";

    // Each call failing once: a part not written is named, and is either as
    // it was or complete; finishing again completes it.
    std::set<std::string> named;
    std::set<std::string> namedAtFlush;
    for (const faults::Kind& kind : kinds) {
        for (int n = 1; n <= calls[kind.op]; ++n) {
            const faults::Injection injection{kind, n, calls[kind.op], kind.errnum};
            SCOPED_TRACE(faults::Describe(injection));
            Restore();
            RunInstallation& inst = Prepare();
            win::testing::ResetCounts();
            win::testing::FailNth(kind.op, n, kind.errnum);
            const int result = inst.FinishInstall();
            win::testing::ClearFaults();
            const std::vector<std::string> unwritten = Unwritten(inst);
            EXPECT_EQ(unwritten.empty() ? INSTALL_SUCCESS : INSTALL_INCOMPLETE, result);
            const std::vector<std::string> now = Items();
            for (size_t i = 0; i < kFinishItems.size(); ++i) {
                const FinishItem& item = kFinishItems[i];
                const bool reported = std::find(unwritten.begin(), unwritten.end(), item.Line()) != unwritten.end();
                if (reported) named.insert(item.Line());
                if (reported && kind.op == faults::Op::Flush) namedAtFlush.insert(item.Line());
                if (reported)
                    EXPECT_TRUE(now[i] == before_[i] || now[i] == complete[i]) << item.why << ": " << now[i];
                else
                    EXPECT_EQ(complete[i], now[i]) << item.why << ": not written and not reported";
            }
            for (const std::string& line : unwritten)
                EXPECT_TRUE(std::any_of(kFinishItems.begin(), kFinishItems.end(), [&](const FinishItem& item) {
                    return item.Line() == line;
                })) << line;
            EXPECT_EQ("", Temporaries());
            if (result != INSTALL_SUCCESS) ExpectSecondFinishingCompletes(complete);
            if (HasFatalFailure()) return;
        }
    }
    // Every part was seen failing; every file is on the disk before it takes
    // its name.
    for (const FinishItem& item : kFinishItems) {
        EXPECT_EQ(1u, named.count(item.Line())) << item.why << " never failed";
        if (!item.file.empty()) {
            EXPECT_EQ(1u, namedAtFlush.count(item.Line())) << item.why << " is never flushed";
        }
    }
}

TEST_F(FinishingTest, ARegistryThatRefusesChangesMakesItIncompleteShortcutsThatCannotBeSavedDoNot) {
    using win::testing::FailSwitch;
    struct Case {
        const char* why;
        FailSwitch fail;
        const char* value;
        bool registryRefused;  // every registry value left unwritten and named
        const char* line;      // a line the log must hold
    };
    // clang-format off
    const Case cases[] = {
        {"the registry refuses every change", FailSwitch::RegistryWrite, "5", true,
         "Unable to write the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestmoor\\KX Tessaly\\ProgramGroup;Failure"},
        {"no shortcut can be saved: shortcuts stay best effort", FailSwitch::Save, "1", false,
         "SetupShortcut::Error, could not save path for shortcut."},
    };
    // clang-format on
    const std::vector<std::string> complete = FinishWithoutFault();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Restore();
        root_->SetSetting(win::testing::kFailSection, win::testing::NameOf(c.fail), c.value);
        RunInstallation& inst = Prepare();
        EXPECT_EQ(c.registryRefused ? INSTALL_INCOMPLETE : INSTALL_SUCCESS, inst.FinishInstall());
        EXPECT_NE(std::string::npos, Log(inst).find(std::string(c.line) + "\n")) << Log(inst);
        // The files are all written.
        std::vector<std::string> expected;
        const std::vector<std::string> now = Items();
        for (size_t i = 0; i < kFinishItems.size(); ++i) {
            const bool refused = c.registryRefused && kFinishItems[i].file.empty();
            if (refused) expected.push_back(kFinishItems[i].Line());
            EXPECT_EQ(refused ? before_[i] : complete[i], now[i]) << kFinishItems[i].why;
        }
        EXPECT_EQ(expected, Unwritten(inst));
        // The cause gone, finishing again completes it.
        root_->SetSetting(win::testing::kFailSection, win::testing::NameOf(c.fail), "0");
        ExpectSecondFinishingCompletes(complete);
    }
}

// ---------------------------------------------------------------------------
// Rollback

TEST_F(InstallRunTest, RollbackOfANewInstallation) {
    struct Case {
        const char* why;
        const char* directory;        // the install directory as the run left it
        std::vector<std::string> in;  // its entries before the rollback
        bool flagged;
        bool extrasGone;
        bool directoryGone;
    } cases[] = {
        {"a settled directory", "C:\\Tess", {"httpd.ini"}, false, true, true},
        {"a flagged directory stays", "C:\\Tess", {"httpd.ini"}, true, true, false},
        {"other files keep it", "C:\\Tess", {"httpd.ini", "mine.txt"}, false, true, false},
        {"no directory: nothing at all", "", {}, false, false, false},
        {"a relative directory: nothing at all", "Tess", {}, false, false, false},
        {"a missing drive: nothing at all", "Q:\\Tess", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PutCatalogue("en", kIds);
        Media(app_, std::string("uninstall_files=tsy/httpd.ini;system/kxtessaly.dat;tmp/kxtessaly.tmp\r\n") +
                        (c.flagged ? "targetdir=flagged\r\n" : ""));
        // What relative entries would name from the current directory.
        MakeTree("C:\\media\\Tess", {"httpd.ini"});
        ASSERT_EQ(0, win::_chdir("C:\\media"));
        RunInstallation& inst = Make({"-s"});
        inst.ccpTargetDirectory = c.directory;
        // What the run makes after noting what was there.
        inst.NoteItemsBefore();
        WriteWin("C:\\WINDOWS\\kxtessaly.dat", "data");
        WriteWin("C:\\WINDOWS\\TEMP\\kxtessaly.tmp", "temporary");
        if (!c.in.empty()) MakeTree(c.directory, c.in);
        const TreeDigests media = DigestTree(*root_, "C:\\media");

        inst.RollbackInstall(INSTALL_ERR_ZRK);
        EXPECT_EQ(!c.extrasGone, Exists("C:\\WINDOWS\\kxtessaly.dat"));
        EXPECT_EQ(!c.extrasGone, Exists("C:\\WINDOWS\\TEMP\\kxtessaly.tmp"));
        if (!c.in.empty()) {
            EXPECT_FALSE(Exists(std::string(c.directory) + "\\httpd.ini"));
            EXPECT_EQ(!c.directoryGone, Exists(c.directory));
        }
        EXPECT_EQ(media, DigestTree(*root_, "C:\\media"));
        inst_.reset();
    }
}

// A look that fails while the run notes what the directory held (the
// directory, an extra file, httpd.ini: each call of the note in turn) is
// no absence: the note fails, names what it could not read and notes
// nothing, so the rollback deletes nothing that was there.
TEST_F(InstallRunTest, ANoteOfWhatTheDirectoryHeldThatCannotLookNotesNothing) {
    const std::vector<std::string> held = {"C:\\Tess\\httpd.ini", "C:\\WINDOWS\\kxtessaly.dat", "C:\\Tess\\mine.txt"};
    int calls = 0;
    for (int n = 0; n == 0 || n <= calls; ++n) {
        SCOPED_TRACE("stat " + std::to_string(n));
        FreshMachine();
        PutCatalogue("en", kIds);
        Media(app_, "uninstall_files=tsy/httpd.ini;system/kxtessaly.dat\r\n");
        win::_mkdir("C:\\Tess");
        for (const std::string& file : held) WriteWin(file.c_str(), "the user's");
        RunInstallation& inst = Make({"-s"});
        inst.ccpTargetDirectory = "C:\\Tess";
        // The run without a fault counts the note's looks.
        win::testing::ResetCounts();
        if (n > 0) win::testing::FailNth(win::testing::Op::Stat, n, EIO);
        const bool noted = inst.NoteItemsBefore();
        win::testing::ClearFaults();
        if (n == 0) {
            calls = win::testing::CallCount(win::testing::Op::Stat);
            ASSERT_TRUE(noted) << Log(inst);
        }
        // Else the directory's flag could not be recorded, which also
        // stops the run.
        const bool unread = inst.GetUnreadable() != nullptr;
        if (noted || !unread) {
            EXPECT_EQ(noted, Log(inst).find("Unable to record that C:\\Tess held items") == std::string::npos)
                << Log(inst);
        }
        inst.RollbackInstall(unread ? INSTALL_READ_FAILED : INSTALL_ERR_ZRK);
        for (const std::string& file : held) EXPECT_EQ("the user's", ReadWin(file.c_str())) << file;
        inst_.reset();
    }
    EXPECT_GT(calls, 3);
}

// An upgrade that failed after the upgrade steps ran: an earlier installation
// in C:\Old, upgraded into C:\Tess with option n (keeping the settings, the
// two are one).
class UpgradeRollbackTest : public InstallRunTest {
protected:
    void Earlier(const char* version) {
        DynStringList names;
        DynStringList values;
        names.Add("ProgramFiles");
        values.Add("C:\\Old");
        Installation::SetRegistryValues(kProductKey, names, values);
        Installation::SetRegistryValues((std::string(kProductKey) + "\\" + version).c_str(), DynStringList(),
                                        DynStringList());
        MakeTree("C:\\Old", {"conf/site.xml", "data.txt", "logs/a.log"});
        StandInServer(*root_).Put("C:\\Old");
        before_ = DigestTree(*root_, "C:\\Old");
    }
    // A fresh machine with the 5.6 installation and a package on the media
    // that cannot be read, which fails the upgrade after its writes.
    void FreshEarlier56() {
        FreshMachine();
        PutCatalogue("en", kIds);
        Earlier("5.6");
        PutMedia("broken.zrk", "not a package");
    }
    TreeDigests before_;
};

TEST_F(UpgradeRollbackTest, AnInstallationFromBeforeThePackageManagerIsRestoredFromItsBackup) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* target;
        bool failRestore;
        bool backupGone;   // the backup deleted before the rollback
        bool failListing;  // the installed packages cannot be listed
        // clang-format off
    } cases[] = {
        {"keeping the settings", {"-s"}, "C:\\Old", false, false, false},
        {"replaced into another directory: the backup is read where it was made", {"-s", "-n", "-d", "C:\\Tess"},
         "C:\\Tess", false, false, false},
        {"a restore that fails keeps the backup", {"-s"}, "C:\\Old", true, false, false},
        {"a backup that is gone is a failed restore: nothing is deleted", {"-s"}, "C:\\Old", false, true, false},
        {"a package database that cannot be read undoes nothing: the next run finishes the upgrade", {"-s"},
         "C:\\Old", false, false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshEarlier56();
        Media("C:\\media\\broken.zrk", "[tsy_upgrade_rules]\r\n5.6=r\r\n[r]\r\nmove=conf\r\nremove=logs\r\n");
        StandInServer server(*root_);
        RunInstallation& inst = Make(c.args);
        ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
        ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
        inst.bKeepPreviousSettings = inst.KeepPreviousSettings(Cmd());
        ASSERT_EQ(INSTALL_ERR_ZRK, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
        ASSERT_STREQ(c.target, inst.GetTargetDirectory());
        ASSERT_TRUE(Exists("C:\\Old\\safety\\conf\\site.xml"));
        ASSERT_FALSE(Exists("C:\\Old\\logs"));
        ASSERT_TRUE(Exists(std::string(c.target) + "\\httpd.ini"));
        server.TakeRuns();
        Mark(inst);
        // A file where the restore puts a folder back.
        if (c.failRestore) WriteWin("C:\\Old\\logs", "in the way");
        if (c.backupGone) std::filesystem::remove_all(root_->HostPath("C:\\Old\\safety"));
        if (c.failListing) WriteWin("C:\\WINDOWS\\kxtzrk.db", "<ZRKHeaderSet><damaged");

        inst.RollbackInstall(INSTALL_ERR_ZRK);
        win::testing::ClearFaults();
        if (c.failListing) {
            EXPECT_EQ("Unable to list the installed packages;Failure\n", Log(inst));
            // The moved settings, the record, the backup and httpd.ini stay.
            EXPECT_TRUE(Exists("C:\\Old\\upgrade\\conf\\site.xml"));
            EXPECT_TRUE(Installation::FindUpgradeRecord(nullptr));
            EXPECT_TRUE(Exists("C:\\Old\\safety\\conf\\site.xml"));
            EXPECT_TRUE(Exists(std::string(c.target) + "\\httpd.ini"));
        } else if (c.failRestore || c.backupGone) {
            EXPECT_EQ(c.failRestore, Exists("C:\\Old\\safety\\conf\\site.xml"));
            EXPECT_NE(std::string::npos,
                      Log(inst).find("Unable to restore the previous installation from C:\\Old\\safety\\;Failure\n"))
                << Log(inst);
            // The moved settings are back; httpd.ini, the record and the
            // install root stay, so that the next run finishes the upgrade.
            EXPECT_EQ("content of conf/site.xml", ReadWin("C:\\Old\\conf\\site.xml"));
            EXPECT_TRUE(Exists(std::string(c.target) + "\\httpd.ini"));
            String recorded;
            EXPECT_TRUE(Installation::FindUpgradeRecord(&recorded));
            EXPECT_STREQ("C:\\Old", recorded);
            EXPECT_EQ("C:\\Old", Root());
        } else {
            const TreeDigests after = DigestTree(*root_, "C:\\Old");
            EXPECT_EQ(before_, after) << TreeDiff(before_, after);
            EXPECT_FALSE(Exists(std::string(c.target) + "\\upgrade"));
            EXPECT_FALSE(Exists(std::string(c.target) + "\\httpd.ini"));
        }
        EXPECT_EQ(server.Run("C:\\Old", "install") + server.Run("C:\\Old", "start"), server.TakeRuns());
        inst_.reset();
    }
}

// The rollback removes the product's packages that the upgrade installed,
// never another's: a plug-in installed meanwhile stays, and when it needs
// the product's package, nothing is undone and the record stays for the
// next run.
TEST_F(UpgradeRollbackTest, APlugInInstalledMeanwhileStays) {
    struct Case {
        const char* why;
        std::string pluginHeader;
        const char* installed;  // afterwards
        bool restored;
    } cases[] = {
        {"a plug-in of its own", "", "plugin", true},
        {"a plug-in that needs the product's package: nothing is undone",
         "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>tsyplugin</Name>\n\t\t\t<Version>7.0</Version>\n"
         "\t\t</Dependency>\n\t</Dependencies>\n",
         "plugin;tsyplugin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshEarlier56();
        PutMedia("install.ini", "[packages]\r\ntsy=\r\nzweb=\r\n[tsy]\r\nname=KX Tessaly\r\nversion=7.0\r\n"
                                "required_install_files=" +
                                    app_ +
                                    "\r\nuninstall_packages=tsyplugin\r\n[zweb]\r\nrequired_install_files="
                                    "C:\\media\\broken.zrk\r\n[tsy_upgrade_rules]\r\n5.6=r\r\n[r]\r\nremove=logs\r\n");
        RunInstallation& inst = Make({"-s"});
        ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
        ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
        inst.bKeepPreviousSettings = 1;
        ASSERT_EQ(INSTALL_ERR_ZRK, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
        ASSERT_EQ("tsyplugin", InstalledPackages());
        InstallPackage("plugin", c.pluginHeader);
        Mark(inst);

        inst.RollbackInstall(INSTALL_ERR_ZRK);
        EXPECT_EQ(c.installed, InstalledPackages());
        EXPECT_NE(std::string::npos, Log(inst).find("Removing the packages of the failed upgrade.\n")) << Log(inst);
        EXPECT_EQ(!c.restored, Installation::FindUpgradeRecord(nullptr));
        EXPECT_EQ(!c.restored, Exists("C:\\Old\\safety"));
        EXPECT_EQ(c.restored, Exists("C:\\Old\\logs\\a.log"));
        inst_.reset();
    }
}

TEST_F(UpgradeRollbackTest, APackageManagerInstallationLosesOnlyTheRunsUpgradeDirectory) {
    String root("C:\\Old");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
    Earlier("6.1");
    InstallPackage("tsyplugin");
    StandInServer server(*root_);
    PutMedia("broken.zrk", "not a package");
    Media("C:\\media\\broken.zrk");
    RunInstallation& inst = Make({"-s"});
    ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
    ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
    ASSERT_EQ(1, inst.IsZRKUpgrade());
    ASSERT_EQ(INSTALL_ERR_ZRK, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
    ASSERT_TRUE(Exists("C:\\Old\\upgrade\\upgrade.ini"));
    server.TakeRuns();

    inst.RollbackInstall(INSTALL_ERR_ZRK);
    EXPECT_FALSE(Exists("C:\\Old\\upgrade"));
    TreeDigests after = DigestTree(*root_, "C:\\Old");
    after.erase("httpd.ini");
    EXPECT_EQ(before_, after) << TreeDiff(before_, after);
    EXPECT_EQ(server.Run("C:\\Old", "install") + server.Run("C:\\Old", "start"), server.TakeRuns());
}

TEST_F(UpgradeRollbackTest, TheUpgradeDirectoryIsLeftAsTheRunFoundIt) {
    const std::string earlierIni = "[upgrade]\r\nversion=5.6\r\n[moved files]\r\nfile0=C:\\Old\\upgrade\\a.ini\r\n";
    struct Case {
        const char* why;
        bool earlierRun;  // an upgrade directory an earlier run left
        bool blocked;     // the place of data.txt taken before the rollback
    } cases[] = {
        {"none before: it goes", false, false},
        {"an earlier run's stays with its files and its upgrade.ini", true, false},
        {"a moved file that cannot go back stays there", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PutCatalogue("en", kIds);
        String root("C:\\Old");
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        Earlier("6.1");
        InstallPackage("tsyplugin");
        if (c.earlierRun) {
            MakeTree("C:\\Old", {"upgrade/a.ini", "upgrade/conf/"});
            WriteWin("C:\\Old\\upgrade\\upgrade.ini", earlierIni.c_str());
        }
        const TreeDigests before = DigestTree(*root_, "C:\\Old");
        PutMedia("broken.zrk", "not a package");
        Media("C:\\media\\broken.zrk", "[tsy_upgrade_rules]\r\n6.1=r\r\n[r]\r\nmove=conf;data.txt\r\n");
        RunInstallation& inst = Make({"-s"});
        ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
        ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
        ASSERT_EQ(INSTALL_ERR_ZRK, inst.UpgradeInstall(inst.GetFilesList(), Cmd()));
        ASSERT_TRUE(Exists("C:\\Old\\upgrade\\conf\\site.xml"));
        ASSERT_TRUE(Exists("C:\\Old\\upgrade\\data.txt"));
        if (c.blocked) {
            ASSERT_EQ(0, win::_mkdir("C:\\Old\\data.txt"));
        }
        Mark(inst);

        inst.RollbackInstall(INSTALL_ERR_ZRK);
        TreeDigests after = DigestTree(*root_, "C:\\Old");
        after.erase("httpd.ini");
        TreeDigests expected = before;
        if (c.blocked) {
            expected.erase("data.txt");
            expected["data.txt/"] = "";
            expected["upgrade/data.txt"] = before.at("data.txt");
            // The folder holds a file of the setup's: it keeps the mark.
            expected = WithMark(expected, "upgrade/");
            EXPECT_EQ("Unable to move C:\\Old\\upgrade\\data.txt back to C:\\Old\\data.txt;Failure\n", Log(inst));
        } else {
            EXPECT_EQ("", Log(inst));
        }
        EXPECT_EQ(expected, after) << TreeDiff(expected, after);
        if (c.earlierRun) {
            EXPECT_EQ(earlierIni, ReadWin("C:\\Old\\upgrade\\upgrade.ini"));
        }
        inst_.reset();
    }
}

TEST_F(UpgradeRollbackTest, AnUpgradeDirectoryTheRunDidNotMakeStays) {
    String root("C:\\Old");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
    Earlier("6.1");
    InstallPackage("tsyplugin");
    MakeTree("C:\\Old", {"upgrade/kxtessald.ini", "safety/data.txt"});
    Media(app_);
    RunInstallation& inst = Make({"-s"});
    ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
    ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\Old"));
    const TreeDigests old = DigestTree(*root_, "C:\\Old");
    // A failure before the upgrade steps (the summary cancelled).
    inst.RollbackInstall(INSTALL_USER_CANCEL);
    EXPECT_EQ(old, DigestTree(*root_, "C:\\Old"));
}

TEST_F(UpgradeRollbackTest, TheEarlierServerRunsAgainUnlessTheRunStoppedBeforeTouchingIt) {
    Earlier("5.6");
    MakeTree("C:\\Old", {"safety/data.txt", "upgrade/upgrade.ini"});
    const TreeDigests old = DigestTree(*root_, "C:\\Old");
    Media(app_);
    const int untouched[] = {101, 102, 105, 106, 107, 109, 112, 116};
    const int restarted[] = {103, 104, 108, 111, 113, 114, 115, 123, 125, 126, 127, 130};
    StandInServer server(*root_);
    for (int result : untouched) {
        RunInstallation& inst = Make({"-s"});
        ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
        server.TakeRuns();
        inst.RollbackInstall(result);
        EXPECT_EQ("", server.TakeRuns()) << result;
    }
    for (int result : restarted) {
        RunInstallation& inst = Make({"-s"});
        ASSERT_EQ(1, inst.DeterminePreviousInstall(Cmd()));
        server.TakeRuns();
        inst.RollbackInstall(result);
        EXPECT_EQ(server.Run("C:\\Old", "install") + server.Run("C:\\Old", "start"), server.TakeRuns()) << result;
    }
    // None of the runs made the earlier installation's backup or upgrade
    // directory: nothing of it is restored or deleted.
    EXPECT_EQ(old, DigestTree(*root_, "C:\\Old"));
}

}  // namespace
