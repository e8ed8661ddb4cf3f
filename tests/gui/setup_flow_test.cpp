// The install wizard walked page by page on the sample media: a fresh
// installation and the upgrades, each compared with what the silent
// setup.exe leaves on the same machine, the pages shown on each path with
// the server calls made, and the wizard's log lines, which follow the log
// into the install directory.
#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <initializer_list>
#include <map>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/win.h"
#include "support/targetdirs.h"

namespace {

using gui::DialogKind;

using SetupFlowTest = FlowFixture;

TEST_F(SetupFlowTest, ASuccessfulInstallationOffersTheReadMe) {
    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    PassLicence();
    ASSERT_EQ(w.InstallSettings, Page());
    EXPECT_EQ(kInstallDir, w.leTargetDir->text().toStdString());
    Next();
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_FALSE(w.pPreparingBox->isVisible());
    EXPECT_FALSE(w.backButton()->isVisible());
    EXPECT_FALSE(w.cancelButton()->isVisible());
    const std::string text = w.mleInstallComplete->toPlainText().toStdString();
    EXPECT_EQ(0u, text.find(T(ResultStringId(INSTALL_SUCCESS)))) << text;
    EXPECT_NE(std::string::npos, text.find(":8000/")) << text;

    // The read-me of the installed documentation, in the setup's language.
    std::string shown;
    script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
        shown = static_cast<MultiPurposeDisplay_Impl*>(dialog)->mleMultiPurpose->toPlainText().toStdString();
        return 1;
    });
    Click(w.pbReadMe);
    std::string readme = ReadHostFile(std::string(MEDIA_DIR) + "/readme_en.txt");
    readme.erase(std::remove(readme.begin(), readme.end(), '\r'), readme.end());
    EXPECT_EQ(readme, shown);
    Finish();
}

TEST_F(SetupFlowTest, TheWizardsLogLinesFollowTheLogIntoTheInstallDirectory) {
    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    PassLicence();
    Next();
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    const std::string moved = std::string(kInstallDir) + "\\tsyinstall.log";
    EXPECT_EQ(moved, std::string(w.GetLogFilePath()));
    EXPECT_EQ("<missing>", ReadWin("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
    // The completion page's texts were logged after the move.
    const std::string log = Log();
    const std::string tail = T(ZrkErrorStringId(0)) + "\n" + T(ResultStringId(INSTALL_SUCCESS)) + "\n";
    EXPECT_EQ(log.size() - tail.size(), log.rfind(tail)) << log;
    Finish();
}

// The earlier installation a path starts from.
enum class Earlier { None, Zrk62, Older56 };

// One path through the pages: the choices made, the pages shown, the
// server calls made in each directory (the earlier installation's own
// included), and the silent run the machine must equal afterwards.
struct PathCase {
    const char* name;
    const char* why;
    Earlier earlier;
    bool keep;
    bool backup;
    // On the settings page: every field editable, or only the directory.
    bool allEditable;
    std::vector<std::string> pages;
    std::map<std::string, std::string> serverCalls;
    std::vector<std::string> silent;
};

void PrintTo(const PathCase& path, std::ostream* out) { *out << path.why; }

// Each path, as a test of its own.
class SetupFlowPathTest : public FlowFixture, public ::testing::WithParamInterface<PathCase> {
public:
    static std::vector<PathCase> Paths();
};

std::vector<PathCase> SetupFlowPathTest::Paths() {
    // The calls: the setup stops the server (for the backup), stops and
    // unregisters it, and registers and starts it at the end of a run that
    // stopped it; the package scripts register and start it after an
    // install, stop and unregister it before a removal.
    const char* zrkDir = kInstallDir;
    const std::string stop = "stop\n";
    const std::string unregister = "stop\nuninstall\n";
    const std::string installed = "-k install\n-k start\n";
    const std::string removed = "-k stop\n-k uninstall\n";
    // clang-format off
    return {
        {"NoEarlierInstallation", "no earlier installation", Earlier::None, true, true, true,
         {"Welcome", "License", "InstallSettings", "InstallSummary", "InstallProgress", "InstallComplete"},
         {{kInstallDir, installed}},
         {"-s"}},
        {"APackageManagerInstallationKept", "a package-manager installation kept", Earlier::Zrk62, true, true, false,
         {"Welcome", "License", "Previous", "InstallSummary", "InstallProgress", "InstallComplete"},
         {{zrkDir, installed + unregister + removed + installed + installed}},
         {"-s"}},
        {"APackageManagerInstallationReplacedWithABackup", "a package-manager installation replaced, with a backup",
         Earlier::Zrk62, false, true, true,
         {"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup", "BackupProgress",
          "RemoveSettings", "InstallProgress", "InstallComplete"},
         {{zrkDir, installed + stop + unregister + removed + installed + installed}},
         {"-s", "-n"}},
        {"APackageManagerInstallationReplacedWithoutABackup",
         "a package-manager installation replaced, without a backup", Earlier::Zrk62, false, false, true,
         {"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup", "RemoveSettings",
          "InstallProgress", "InstallComplete"},
         {{zrkDir, installed + unregister + removed + installed + installed}},
         {}},
        {"AnOlderInstallationKeptWithABackup", "an older installation kept, with a backup", Earlier::Older56, true,
         true, false,
         {"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup", "BackupProgress",
          "InstallProgress", "InstallComplete"},
         {{"C:\\Old", stop + unregister + installed + installed}},
         {"-s"}},
        {"AnOlderInstallationKeptWithoutABackup", "an older installation kept, without a backup", Earlier::Older56,
         true, false, false,
         {"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup", "InstallProgress",
          "InstallComplete"},
         {{"C:\\Old", unregister + installed + installed}},
         {}},
        {"AnOlderInstallationReplacedWithABackup", "an older installation replaced, with a backup", Earlier::Older56,
         false, true, true,
         {"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup", "BackupProgress",
          "InstallProgress", "InstallComplete"},
         {{"C:\\Old", stop + unregister + unregister + installed + installed}},
         {"-s", "-n"}},
    };
    // clang-format on
}

TEST_P(SetupFlowPathTest, ShowsItsPagesAndEqualsTheSilentRun) {
    const PathCase& c = GetParam();
    if (c.earlier == Earlier::Zrk62) Zrk62();
    if (c.earlier == Earlier::Older56) Older56();
    MachineState expected;
    if (!c.silent.empty()) expected = SilentRun(c.silent);

    {
        guitest::DialogScript script;
        if (!c.keep) script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        if (c.earlier != Earlier::None) {
            ASSERT_EQ(w.Previous, Page());
            Click(c.keep ? w.rbKeep : w.rbNew);
            Next();
        }
        if (Page() == w.InstallSettings) {
            for (QWidget* field :
                 std::initializer_list<QWidget*>{w.leMachineName, w.lePortNumber, w.leSSLPort, w.cbProgramGroups})
                EXPECT_EQ(c.allEditable, field->isEnabled()) << field->objectName().toStdString();
            EXPECT_TRUE(w.leTargetDir->isEnabled());
            Next();
        }
        ASSERT_EQ(w.InstallSummary, Page());
        Next();
        if (Page() == w.Backup) {
            Click(c.backup ? w.rbBackupYes : w.rbBackupNo);
            Next();
        }
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        EXPECT_EQ(c.pages, w.shown);
        for (const auto& calls : c.serverCalls) EXPECT_EQ(calls.second, ServerCalls(calls.first)) << calls.first;
        Finish();
    }
    const MachineState actual = EndAndTakeState();
    if (!c.silent.empty()) {
        EXPECT_EQ("", expected.Diff(actual));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SetupFlowPathTest, ::testing::ValuesIn(SetupFlowPathTest::Paths()),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// The table's directories typed on the settings page: each that the
// machine cannot make, or that leaves no room for the product's files, is
// refused with a box that names the rule it breaks (the engine's answer),
// and the page stays with nothing made; the last is taken and installs as
// the silent run with it does.
TEST_F(SetupFlowTest, ADirectoryThatCannotBeMadeOrHoldTheProductIsRefusedOnItsPage) {
    WriteWin(targetdirs::kBlocker.c_str(), "a file where a directory would go");
    for (const std::string& dir : targetdirs::Directories()) std::filesystem::create_directories(root_->HostPath(dir));
    const MachineState silent = SilentRun({"-s", "-d", targetdirs::kTaken});
    guitest::DialogScript script;
    for (const targetdirs::Case& c : targetdirs::Cases())
        if (c.rule) script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    ASSERT_EQ(w.InstallSettings, Page());
    const MachineState before = TakeState(root_->HostDir());
    for (const targetdirs::Case& c : targetdirs::Cases()) {
        if (!c.rule) continue;
        SCOPED_TRACE(c.why);
        const size_t boxes = script.Seen().size();
        TypeDirectory(c.dir);
        EXPECT_EQ(w.InstallSettings, Page());
        ASSERT_EQ(boxes + 1, script.Seen().size());
        EXPECT_EQ(T("SID_INSTALL_FAIL_TARGETDIR") + " " + T(c.rule), script.Seen().back().text.toStdString());
        EXPECT_STREQ(c.rule, w.GetTargetDirRefusal());
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    }
    EXPECT_EQ("", before.Diff(TakeState(root_->HostDir()))) << "the refusals made nothing";
    ASSERT_EQ(targetdirs::kTaken, targetdirs::Cases().back().dir);
    TypeDirectory(targetdirs::kTaken);
    ASSERT_EQ(w.InstallSummary, Page());
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    String root;
    ASSERT_EQ(0, ZRK::GetRegistryValue("TSYROOT", &root));
    EXPECT_STREQ(targetdirs::kTaken.c_str(), root);
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

// Directories typed with ".", ".." and names ending in dots or blanks: the
// page takes the directory the machine makes of each, which the field and
// the summary then show, and makes that directory's levels alone; the first
// row goes on to install, and leaves the machine as the silent run given
// that directory does.
TEST_F(SetupFlowTest, ATypedDirectoryIsTakenInTheFormTheMachineMakesOfIt) {
    for (const targetdirs::Form& f : targetdirs::Forms()) {
        SCOPED_TRACE(f.why);
        FreshMachine();
        const bool install = &f == &targetdirs::Forms().front();
        const MachineState silent = install ? SilentRun({"-s", "-d", f.canonical}) : MachineState();
        FlowSetup& w = StartWizard();
        PassLicence();
        const MachineState before = TakeState(root_->HostDir());
        TypeDirectory(f.typed);
        ASSERT_EQ(w.InstallSummary, Page());
        EXPECT_EQ(f.canonical, w.leTargetDir->text().toStdString());
        const std::string summary = w.mleSummary->toPlainText().toStdString();
        EXPECT_NE(std::string::npos, summary.find(" " + f.canonical + "\n\n")) << summary;
        // Each level of the directory below the drive, and nothing else.
        std::string levels;
        for (size_t at = f.canonical.find('\\'); at != std::string::npos; at = f.canonical.find('\\', at + 1)) {
            const size_t end = f.canonical.find('\\', at + 1);
            std::string level = f.canonical.substr(3, end == std::string::npos ? std::string::npos : end - 3);
            std::replace(level.begin(), level.end(), '\\', '/');
            levels += "+" + level + "/\n";
        }
        EXPECT_EQ(levels, before.Diff(TakeState(root_->HostDir())));
        if (!install) continue;
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        Finish();
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

// Back, and another directory: the levels the page made for the first go
// again, deepest first, as far as they are empty; the level the user had
// made before stays; the run then leaves the machine as the silent run into
// the second directory does. The existing program group is asked about
// only once a directory is taken: a refused one shows its own box alone.
TEST_F(SetupFlowTest, BackAndAnotherDirectoryTakeAwayWhatThePageMadeForTheFirst) {
    win::_mkdir("C:\\Mine");
    const std::string group = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
    std::filesystem::create_directories(root_->HostPath(group));
    const MachineState silent = SilentRun({"-s", "-d", "C:\\Dir2"});
    guitest::DialogScript script;
    script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    script.Box(DialogKind::Information, T("SID_GUI_INSTALL_GROUP_EXISTS"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    const MachineState before = TakeState(root_->HostDir());
    TypeDirectory("C:\\Mine\\Bad|Name");
    EXPECT_EQ(w.InstallSettings, Page());
    EXPECT_EQ(1u, script.Seen().size()) << "the refusal's box alone";
    TypeDirectory("C:\\Mine\\Dir1\\KX");
    ASSERT_EQ(w.InstallSummary, Page());
    EXPECT_EQ(2u, script.Seen().size()) << "the group's question once the directory is taken";
    EXPECT_EQ("+Mine/Dir1/\n+Mine/Dir1/KX/\n", before.Diff(TakeState(root_->HostDir())));
    MouseClick(w.backButton());
    ASSERT_EQ(w.InstallSettings, Page());
    TypeDirectory("C:\\Dir2");
    ASSERT_EQ(w.InstallSummary, Page());
    EXPECT_EQ("+Dir2/\n", before.Diff(TakeState(root_->HostDir())));
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

// The ways a run fails after start-up, each ending on the completion page
// with its result and, where the package manager failed, its text.
TEST_F(SetupFlowTest, FailuresEndOnTheCompletionPage) {
    enum class Failure { InvalidDrive, DamagedPackage, RemovalOfDependentFails, HeldItemsNotRecorded };
    struct Case {
        const char* why;
        Failure failure;
        int result;
        // The package manager's code shown, 0: none.
        int zrkCode;
        // The silent run fails the same way and leaves the same machine.
        std::vector<std::string> silent;
        // clang-format off
    } cases[] = {
        {"a directory on a drive that does not exist: nothing changed", Failure::InvalidDrive, INVALID_TARGET_DRIVE, 0,
         {}},
        {"a damaged package file: rolled back", Failure::DamagedPackage, INSTALL_ERR_ZRK, ZRK_ERR_CORRUPT, {"-s"}},
        {"the dependent's removal fails: rolled back", Failure::RemovalOfDependentFails, INSTALL_ERR_ZRK_CONFLICT,
         ZRK_ERR_PERMISSIONS, {}},
        {"a directory of the user's whose flag cannot be recorded: nothing written there",
         Failure::HeldItemsNotRecorded, INSTALL_ERR_ZRK_SETREG, 0, {"-s", "-d", "C:\\Data"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.failure == Failure::DamagedPackage) WriteWin("C:\\media\\tsyconsole.zrx", "not a package");
        if (c.failure == Failure::RemovalOfDependentFails) Zrk62(true);
        if (c.failure == Failure::HeldItemsNotRecorded) {
            // The package manager's named values cannot be written.
            ASSERT_EQ(0, win::_mkdir("C:\\Data"));
            WriteWin("C:\\Data\\letter.txt", "a file of the user's own");
            WriteWin("C:\\WINDOWS\\kxtzrkreg.ini", "[hkey_local_machine]\r\n");
            ASSERT_EQ(0, win::_chmod("C:\\WINDOWS\\kxtzrkreg.ini", win::_S_IREAD));
        }
        struct stat data;
        const bool dataBefore = ::stat(root_->HostPath("C:\\Data").c_str(), &data) == 0;
        const MachineState before = TakeState(root_->HostDir());
        MachineState silent;
        if (!c.silent.empty()) silent = SilentRun(c.silent);
        // The dependent's file held open: its removal fails.
        FILE* held = c.failure == Failure::RemovalOfDependentFails
                         ? win::_fsopen("C:\\Program Files\\KX Tessaly\\webconsole\\index.html", "rb", win::_SH_DENYRW)
                         : nullptr;
        {
            guitest::DialogScript script;
            if (c.failure == Failure::InvalidDrive)
                script.Box(DialogKind::Warning, T("SID_INVALID_TARGET_DRIVE_TITLE"), 0);
            if (c.failure == Failure::HeldItemsNotRecorded)
                script.Box(DialogKind::Warning, T("SID_DIR_NOT_EMPTY_TITLE"), 0);
            if (c.failure == Failure::RemovalOfDependentFails) {
                script.Modal("MultiPurposeDisplay_Impl", [](QDialog* dialog) {
                    static_cast<MultiPurposeDisplay_Impl*>(dialog)->pbOk->click();
                    return 1;
                });
            }
            FlowSetup& w = StartWizard();
            PassLicence();
            if (c.failure == Failure::RemovalOfDependentFails) {
                Click(w.rbKeep);
                Next();
                Next();
            } else {
                if (c.failure == Failure::InvalidDrive) w.leTargetDir->setText("Q:\\KX Tessaly");
                if (c.failure == Failure::HeldItemsNotRecorded) w.leTargetDir->setText("C:\\Data");
                Next();
                if (Page() == w.InstallSummary) Next();
            }
            ASSERT_TRUE(WaitFor(w.InstallComplete));
            EXPECT_EQ(c.result, w.iResult);
            EXPECT_EQ(c.zrkCode, w.iLastZrkCode);
            EXPECT_FALSE(w.pbReadMe->isVisible());
            const std::string text = w.mleInstallComplete->toPlainText().toStdString();
            EXPECT_EQ(0u, text.find(T(ResultStringId(c.result)))) << text;
            EXPECT_EQ(c.zrkCode != 0, text.find(T(ZrkErrorStringId(c.zrkCode))) != std::string::npos) << text;
            if (c.failure == Failure::RemovalOfDependentFails) {
                std::string log = ReadWin(w.GetLogFilePath());
                log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
                EXPECT_NE(std::string::npos, log.find("tsyconsole must be removed before the install can continue.\n"
                                                      "Removing necessary files.\n"
                                                      "Unable to resolve conflicts during upgrade.  Install aborting\n"
                                                      "Unable to remove files.\n"))
                    << log;
            }
            if (c.failure == Failure::HeldItemsNotRecorded) {
                EXPECT_NE(std::string::npos,
                          Log().find("Unable to record that C:\\Data held items before the installation;Failure\n"))
                    << Log();
            }
            Finish();
        }
        if (held) win::fclose(held);
        const MachineState after = EndAndTakeState();
        if (c.failure == Failure::InvalidDrive || c.failure == Failure::HeldItemsNotRecorded) {
            EXPECT_EQ("", before.Diff(after));
        }
        // Not even for a moment.
        struct stat now;
        if (dataBefore && ::stat(root_->HostPath("C:\\Data").c_str(), &now) == 0) {
            EXPECT_TRUE(data.st_mtim.tv_sec == now.st_mtim.tv_sec && data.st_mtim.tv_nsec == now.st_mtim.tv_nsec);
        }
        if (!c.silent.empty()) {
            EXPECT_EQ("", silent.Diff(after));
        }
    }
}

}  // namespace
