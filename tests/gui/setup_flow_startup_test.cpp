// The install wizard's start-up failures: each leaves only the Welcome and
// completion pages, says why, and leaves the machine as it found it (as the
// silent run does); and main's graphical install, which runs the wizard in
// the event loop until it ends, and the box a run refused while another runs
// shows instead.
#include <QTimer>
#include <functional>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/busybox.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

using SetupFlowStartupTest = FlowFixture;

// A machine that makes the start-up fail.
struct StartupCase {
    const char* name;
    const char* why;
    int result;
    // The silent run fails the same way (it shows no licence).
    bool silentToo;
    std::function<void(FlowFixture&, TestRoot&)> prepare;
    // What the result's text names after it, if anything.
    std::string named = "";
};

void PrintTo(const StartupCase& startup, std::ostream* out) { *out << startup.why; }

// Each start-up failure, as a test of its own.
class SetupFlowStartupFailure : public FlowFixture, public ::testing::WithParamInterface<StartupCase> {
public:
    static std::vector<StartupCase> Startups();
};

std::vector<StartupCase> SetupFlowStartupFailure::Startups() {
    return {
        {"AnEarlierRemovalWaitsForARestart", "an earlier removal waits for a restart", INCOMPLETE_UNINSTALL, true,
         [](FlowFixture&, TestRoot&) {
             // The media directory of an installation is made with its four files, and each file
             // is then marked for deletion at the next restart: `MoveFileExA` with no new name and
             // `MOVEFILE_DELAY_UNTIL_REBOOT` records a pending delete instead of removing it now.
             win::_mkdir("C:\\Program Files\\KX Tessaly");
             for (const char* name : {"setup.exe", "tsyinstall.log", "install.ini", "VERSION"}) {
                 const std::string path = std::string("C:\\Program Files\\KX Tessaly\\") + name;
                 WriteWin(path.c_str(), "");
                 ASSERT_TRUE(win::MoveFileExA(path.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
             }
         }},
        {"AWindowsVersionThatIsTooOld", "a Windows version that is too old", INSTALL_FAIL_SYSREQS, true,
         [](FlowFixture&, TestRoot& root) { root.SetSetting("version", "MajorVersion", "3"); }},
        {"NoAdministrator", "no administrator", INSTALL_FAIL_PERMISSIONS, true,
         [](FlowFixture&, TestRoot& root) { root.SetSetting("user", "administrator", "0"); }},
        {"InstallIniNamesNoPackage", "install.ini names no package", INSTALL_NO_PACKAGES_ERR, true,
         [](FlowFixture&, TestRoot&) {
             WriteWin("C:\\media\\install.ini", "[packages]\r\n\r\n[tsy]\r\nversion=7.0\r\n");
         }},
        {"APackageFileIsMissing", "a package file is missing", INSTALL_NO_FILES_ERR, true,
         [](FlowFixture&, TestRoot&) { ASSERT_EQ(0, win::_unlink("C:\\media\\tsyconsole.zrx")); }},
        {"NoLicenceFile", "no licence file", INSTALL_FAIL_READ_LICENSE_FILE, false,
         [](FlowFixture&, TestRoot&) { ASSERT_EQ(0, win::_unlink("C:\\media\\license_en.txt")); }},
        {"TheLockFileCannotBeOpened", "the package manager's lock file cannot be opened", INSTALL_READ_FAILED, true,
         [](FlowFixture&, TestRoot&) { ASSERT_EQ(0, win::_mkdir("C:\\WINDOWS\\kxtzrk.lck")); }},
        {"AFolderOfTheUsersWhereTheBackupGoes", "a folder of the user's where the backup goes", UPGRADE_BACKUP_BLOCKED,
         true,
         [](FlowFixture& f, TestRoot&) {
             // The fixture handed in is always the running `SetupFlowStartupFailure` (see
             // `c.prepare(*this, ...)`), so the downcast holds and gives access to its helper.
             static_cast<SetupFlowStartupFailure&>(f).Older56();
             win::_mkdir("C:\\Old\\safety");
             WriteWin("C:\\Old\\safety\\notes.txt", "the user's");
         },
         "C:\\Old\\safety"},
        {"AFolderOfTheUsersWhereTheUpgradeWorks", "a folder of the user's where the upgrade works",
         UPGRADE_BACKUP_BLOCKED, true,
         [](FlowFixture& f, TestRoot&) {
             static_cast<SetupFlowStartupFailure&>(f).Older56();
             win::_mkdir("C:\\Old\\upgrade");
             WriteWin("C:\\Old\\upgrade\\mine.txt", "the user's");
         },
         "C:\\Old\\upgrade"},
        // Before its questions, so also before Install afresh.
        {"AFolderOfTheUsersInThisVersionsDirectory", "a folder of the user's named safety in this version's directory",
         UPGRADE_BACKUP_BLOCKED, true,
         [](FlowFixture& f, TestRoot&) {
             static_cast<SetupFlowStartupFailure&>(f).Zrk62();
             // The `VERSION` file names 7.0 and the 6.2 product key is deleted, so the directory
             // reads as this version's own and not as an earlier one to upgrade; its safety folder
             // is what blocks.
             WriteWin("C:\\Program Files\\KX Tessaly\\VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n");
             ASSERT_EQ(0, win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestmoor\\KX Tessaly\\6.2"));
             win::_mkdir("C:\\Program Files\\KX Tessaly\\safety");
             WriteWin("C:\\Program Files\\KX Tessaly\\safety\\notes.txt", "the user's");
         },
         "C:\\Program Files\\KX Tessaly\\safety"},
        {"AnEarlierVersion20", "an earlier version 2.0", UPGRADE_INSTALL_NOT_POSSIBLE, true,
         [](FlowFixture&, TestRoot& root) {
             // The 2.0 installation gets a runnable server script and a product key, so start-up
             // finds an earlier installation it cannot upgrade.
             win::_mkdir("C:\\Old20");
             WriteWin("C:\\Old20\\kxtessald.exe", ServerScript());
             ::chmod(root.HostPath("C:\\Old20\\kxtessald.exe").c_str(), 0755);
             ProductKey("2.0", "C:\\Old20");
         }},
    };
}

TEST_P(SetupFlowStartupFailure, EndsOnTheCompletionPageAndChangesNothing) {
    const StartupCase& c = GetParam();
    // An `ASSERT` inside `prepare` only returns from the lambda, so the fatal failure is checked
    // here before going on.
    c.prepare(*this, *root_);
    if (HasFatalFailure()) return;
    // Taken after `prepare`, so the machine the case set up is the state both runs must leave
    // unchanged.
    const MachineState before = TakeState(root_->HostDir());
    // Without a silent run, `silent` equals `before`, and the second `Diff` at the end repeats the
    // first.
    MachineState silent = before;
    if (c.silentToo) silent = SilentRun({"-s"});

    FlowSetup& w = StartWizard();
    // A start-up failure leaves two pages, Welcome and the completion page, which `shown` confirms
    // below.
    EXPECT_EQ(2, w.pageCount());
    EXPECT_EQ(w.Welcome, Page());
    EXPECT_FALSE(w.backButton()->isVisible());
    EXPECT_FALSE(w.cancelButton()->isVisible());
    Next();
    ASSERT_EQ(w.InstallComplete, Page());
    EXPECT_EQ(c.result, w.iResult);
    EXPECT_FALSE(w.pbReadMe->isVisible());
    const std::string text = w.mleInstallComplete->toPlainText().toStdString();
    // Position 0: the completion text starts with the result's own text.
    EXPECT_EQ(0u, text.find(T(ResultStringId(c.result)))) << text;
    // What could not be read, or stands in the way, follows its text.
    if (c.result == INSTALL_READ_FAILED) {
        EXPECT_EQ(0u, text.find(T(ResultStringId(c.result)) + " C:\\WINDOWS\\kxtzrk.lck")) << text;
    }
    if (!c.named.empty()) {
        EXPECT_EQ(0u, text.find(T(ResultStringId(c.result)) + " " + c.named)) << text;
    }
    // Only these two results add the see-the-log text; the check also fails if any other result
    // adds it.
    const bool seeLog = c.result == INSTALL_NO_FILES_ERR || c.result == INSTALL_FAIL_PERMISSIONS;
    EXPECT_EQ(seeLog, text.find(T("SID_GUI_SEE_LOG_FILE")) != std::string::npos) << text;
    EXPECT_EQ((std::vector<std::string>{"Welcome", "InstallComplete"}), w.shown);
    Finish();

    const MachineState after = EndAndTakeState();
    EXPECT_EQ("", before.Diff(after));
    EXPECT_EQ("", silent.Diff(after));
}

// Each case's `name` becomes its test name, so names must stay distinct and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Startups, SetupFlowStartupFailure, ::testing::ValuesIn(SetupFlowStartupFailure::Startups()),
                         [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

TEST_F(SetupFlowStartupTest, MainRunsTheWizardUntilItEnds) {
    // Without administrator rights start-up fails with `INSTALL_FAIL_PERMISSIONS`, so the wizard
    // has just its Welcome and completion pages to step through.
    root_->SetSetting("user", "administrator", "0");
    std::string completion;
    std::vector<std::string> steps;
    // Steps the wizard from the event loop, as a user would: Next, then Finish.
    QTimer user;
    // This runs on each tick of the event loop that `RunInstallWizard` drives. Ticks before the
    // wizard is visible do nothing, and each later tick records the page and presses one button.
    // After Finish hides the wizard, no visible "setup" window is found, so exactly two steps are
    // recorded.
    QObject::connect(&user, &QTimer::timeout, [&] {
        ::Setup* wizard = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "setup" && top->isVisible()) wizard = qobject_cast<::Setup*>(top);
        if (wizard == nullptr) return;
        steps.push_back(wizard->currentPage()->objectName().toStdString());
        if (wizard->currentPage() == wizard->Welcome) {
            wizard->nextButton()->click();
        } else {
            // Read before Finish, while the completion page still holds its text.
            completion = wizard->mleInstallComplete->toPlainText().toStdString();
            wizard->finishButton()->click();
        }
    });
    user.start(5);
    // `argv` is built from a writable array because the call takes `char*`; `argc` of 1 passes the
    // program name alone.
    CmdArgs cmd({});
    int argc = 1;
    char name[] = "setup.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(0, Setup_Impl::RunInstallWizard(argc, argv, cmd.get(), kSetupDir));
    // Stopped once the wizard has returned, so no tick runs after the test's locals go.
    user.stop();
    EXPECT_EQ((std::vector<std::string>{"Welcome", "InstallComplete"}), steps);
    EXPECT_EQ(0u, completion.find(T(ResultStringId(INSTALL_FAIL_PERMISSIONS)))) << completion;
    // The run must not end with the wait cursor still shown.
    EXPECT_FALSE(gui::WaitCursorShown());
}

TEST_F(SetupFlowStartupTest, ARefusedRunShowsTheBusyBoxInTheRunsLanguage) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* catalogue;
    } cases[] = {
        {"the catalogue chosen from the machine", {}, "C:\\media\\setup_en.loc"},
        {"the language asked for", {"-l", "de"}, "C:\\media\\setup_de.loc"},
    };
    for (const Case& c : cases) {
        // Looks the message up in the case's catalogue. A null result becomes an empty string, so
        // a missing text fails the comparison instead of crashing.
        auto text = [&](const char* sid) {
            String found;
            Installation::LookupMessage(found, sid, c.catalogue);
            return QString::fromUtf8(found.GetPointer() ? found.GetPointer() : "");
        };
        // The arguments pick the language: none lets the machine choose, `-l de` asks for German.
        // Each case's catalogue is the one expected to be chosen.
        TestSetup& texts = MakeSetup(c.args);
        guitest::DialogScript script;
        // The box is matched by its title in the run's language, so a box titled in another
        // language would not match.
        script.Box(gui::DialogKind::Warning, text("SID_GUI_WARNING_TITLE").toStdString(), 0);
        int argc = 1;
        char name[] = "setup.exe";
        char* argv[] = {name, nullptr};
        // Expected to show exactly one box, carrying the busy text and a single OK button, all
        // from the same catalogue.
        ShowSetupBusyBox(argc, argv, texts);
        ASSERT_EQ(1u, script.Seen().size()) << c.why;
        EXPECT_EQ(text("SID_ZRK_ERR_BUSY"), script.Seen()[0].text) << c.why;
        EXPECT_EQ(QStringList{text("SID_GUI_OK")}, script.Seen()[0].buttons) << c.why;
    }
}

}  // namespace
