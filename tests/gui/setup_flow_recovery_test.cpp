// The install wizard's failures and what it puts back: a worker that
// cannot start ends its step, a failed backup does not stop the run, a
// failure after the earlier server was stopped starts it again, and a
// server present at start-up is started again by a wizard that does not
// install or fails, as the silent run does.
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/testing.h"
#include "support/treedigest.h"

namespace {

using gui::DialogKind;

class SetupFlowRecoveryTest : public FlowFixture {
protected:
    // Next, with the file held open against reading and writing by another
    // program (the waits for it shortened) until the run has ended; false
    // when it did not end within the time.
    bool NextWhileHeld(const char* file) {
        setenv("WIN_TIMEOUT_SCALE", "0.01", 1);
        FILE* held = win::_fsopen(file, "rb", win::_SH_DENYRW);
        EXPECT_NE(nullptr, held) << file;
        Next();
        const bool ended = WaitFor(W().InstallComplete);
        if (held != nullptr) win::fclose(held);
        unsetenv("WIN_TIMEOUT_SCALE");
        return ended;
    }
};

TEST_F(SetupFlowRecoveryTest, AWorkerThatCannotStartEndsItsStep) {
    enum class Earlier { None, Zrk62New, Older56Kept };
    struct Case {
        const char* why;
        Earlier earlier;
        int result;
        const char* logLine;
        // The backup-failed box, shown before the run stops.
        bool backupBox;
        const char* installed;
        // clang-format off
    } cases[] = {
        {"the installation: rolled back", Earlier::None, INSTALL_ERR_ZRK,
         "Unable to start the installation thread;Failure\n", false, ""},
        {"the removal: its failure row", Earlier::Zrk62New, INSTALL_ERR_ZRK,
         "Unable to start the removal thread;Failure\n", false, "tsyconsole-6.2;tsyplugin-6.2"},
        {"the backup: a failed backup stops the upgrade", Earlier::Older56Kept, UPGRADE_BACKUP_FAILED,
         "Unable to start the backup thread;Failure\n", true, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.earlier == Earlier::Zrk62New) Zrk62();
        if (c.earlier == Earlier::Older56Kept) Older56();
        guitest::DialogScript script;
        if (c.earlier == Earlier::Zrk62New) script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        if (c.backupBox) script.Box(DialogKind::Information, T("SID_GUI_BACKUP_FAILED_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        if (c.earlier == Earlier::None) {
            Next();
        } else {
            Choose(c.earlier == Earlier::Older56Kept);
            ToBackupChoice(c.earlier == Earlier::Older56Kept);
        }
        gui::testing::FailWorkerStart(1);
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_NE(std::string::npos, Log().find(c.logLine));
        EXPECT_EQ(c.installed, Installed());
        if (c.earlier == Earlier::Zrk62New) {
            // Rolled back: the earlier server runs again.
            EXPECT_NE(std::string::npos, ServerCalls(kInstallDir).find("install\nstart\n"));
        }
        Finish();
    }
}

TEST_F(SetupFlowRecoveryTest, AFailedBackupDoesNotStopTheRun) {
    Zrk62();
    guitest::DialogScript script;
    FlowSetup& w = StartNewInstallation(script);
    script.Box(DialogKind::Information, T("SID_GUI_BACKUP_FAILED_TITLE"), 0);
    ToBackupChoice(true);
    // The backup's directory cannot be made.
    win::testing::FailNth(win::testing::Op::Mkdir, 1, 13);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    win::testing::ClearFaults();
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    EXPECT_EQ("tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0", Installed());
    // The backup's own engine wrote to the setup's log; after the failed
    // backup the clean-up's rules deleted nothing.
    EXPECT_NE(std::string::npos, Log().find("Unable to create destination directory.\n"));
    EXPECT_NE(std::string::npos,
              Log().find("The backup of the previous installation failed;The settings rules are skipped.\n"))
        << Log();
    EXPECT_EQ((std::vector<std::string>{"Welcome", "License", "Previous", "InstallSettings", "InstallSummary", "Backup",
                                        "BackupProgress", "RemoveSettings", "InstallProgress", "InstallComplete"}),
              w.shown);
    Finish();
}

TEST_F(SetupFlowRecoveryTest, AFailureAfterTheBackupStoppedTheServerStartsItAgain) {
    Older56();
    // The package manager refuses a new root while an installed package's
    // install root refers to the present one.
    String elsewhere("C:\\Else");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &elsewhere));
    InstallFile(zrktest::PackageBuilder(*root_).Package("other", "1.0", "%TSYROOT%\\other", {{"o.txt", "o"}}));
    const MachineState before = TakeState(root_->HostDir());

    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ToBackupChoice(true);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_ERR_ZRK_SETREG, w.iResult);
    EXPECT_FALSE(w.pbReadMe->isVisible());
    // Stopped for the backup, registered and started by the rollback.
    EXPECT_EQ("stop\ninstall\nstart\n", ServerCalls("C:\\Old"));
    Finish();
    // The backup and the settings written are gone again.
    EXPECT_EQ("", before.Diff(EndAndTakeState()));
}

// A file of the 5.6 installation that the backup cannot copy (held by
// another program): the upgrade stops before it changes anything, the
// part-way backup and the record go, and the server runs again.
TEST_F(SetupFlowRecoveryTest, AFailedBackupOfA56InstallationChangesNothing) {
    Older56();
    const MachineState before = TakeState(root_->HostDir());
    guitest::DialogScript script;
    script.Box(DialogKind::Information, T("SID_GUI_BACKUP_FAILED_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ToBackupChoice(true);
    ASSERT_TRUE(NextWhileHeld("C:\\Old\\bin\\old.dll"));
    EXPECT_EQ(UPGRADE_BACKUP_FAILED, w.iResult);
    EXPECT_EQ(0u, w.mleInstallComplete->toPlainText().toStdString().find(T("SID_UPGRADE_BACKUP_FAILED")));
    EXPECT_EQ("", Installed());
    EXPECT_EQ("stop\ninstall\nstart\n", ServerCalls("C:\\Old"));
    Finish();
    EXPECT_EQ("", before.Diff(EndAndTakeState()));
}

// The upgrade of the 5.6 installation records itself when the Backup page's
// Next is pressed, before anything of it changes; when it cannot, the run
// ends there with the text that names what stopped it, nothing has changed
// and its server still runs.
TEST_F(SetupFlowRecoveryTest, AnUpgradeThatCannotRecordItselfChangesNothing) {
    const std::string record = "C:\\WINDOWS\\tsyupgrade.ini";
    struct Case {
        const char* why;
        std::string inTheWay;  // a folder made there
        bool backup;
        int result;
        std::string named;
        std::string line;  // of the log
    } cases[] = {
        {"the record's place taken, backup chosen", record, true, INSTALL_WRITE_FAILED, record,
         "Unable to write " + record + ";Failure"},
        {"the record's place taken, backup declined", record, false, INSTALL_WRITE_FAILED, record,
         "Unable to write " + record + ";Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Older56();
        const std::string inTheWay = root_->HostPath(c.inTheWay + "\\in the way");
        std::filesystem::create_directories(inTheWay);
        const MachineState before = TakeState(root_->HostDir());
        FlowSetup& w = StartWizard();
        PassLicence();
        Choose(true);
        ToBackupChoice(c.backup);
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_NE(std::string::npos, Log().find(c.line + "\n")) << Log();
        EXPECT_EQ(0u,
                  w.mleInstallComplete->toPlainText().toStdString().find(T(ResultStringId(c.result)) + " " + c.named));
        EXPECT_EQ("", ServerCalls("C:\\Old"));
        Finish();
        // The user's folder stays, and nothing else changed.
        EXPECT_TRUE(std::filesystem::is_directory(inTheWay));
        EXPECT_EQ("", before.Diff(EndAndTakeState()));
    }
}

// A folder of the user's made where the backup goes while the Backup page
// waited (one there since the start is refused at the start): the box
// names it, the page stays as the settings page does, and nothing has
// changed; once the user moved it away, Next goes on with the upgrade.
TEST_F(SetupFlowRecoveryTest, TheBackupPageStaysForAFolderOfTheUsersThatAppeared) {
    const std::string place = "C:\\Old\\safety";
    Older56();
    const TreeDigests before = DigestTree(*root_, "C:\\Old");
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ToBackupChoice(true);
    const std::string inTheWay = root_->HostPath(place + "\\in the way");
    std::filesystem::create_directories(inTheWay);
    {
        guitest::DialogScript script;
        script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        Next();
        ASSERT_EQ(1u, script.Seen().size());
        EXPECT_EQ(T("SID_GUI_WORKFOLDER_FOREIGN") + "\n" + place, script.Seen()[0].text.toStdString());
    }
    EXPECT_EQ(w.Backup, Page());
    EXPECT_TRUE(w.nextButton()->isEnabled());
    EXPECT_NE(std::string::npos, Log().find(place + " was not made by the setup;Failure\n")) << Log();
    EXPECT_EQ("", ServerCalls("C:\\Old"));
    EXPECT_TRUE(std::filesystem::is_directory(inTheWay));
    EXPECT_FALSE(Installation::FindUpgradeRecord(nullptr));
    std::filesystem::remove_all(root_->HostPath(place));
    EXPECT_EQ(before, DigestTree(*root_, "C:\\Old")) << TreeDiff(before, DigestTree(*root_, "C:\\Old"));

    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    EXPECT_FALSE(Installation::FindUpgradeRecord(nullptr));
}

// Installing afresh into another directory whose httpd.ini another program
// holds against reading: the look at it comes at the Backup page's Next,
// before the earlier installation's packages go, so the run ends there with
// the text naming it and the earlier installation as it was.
TEST_F(SetupFlowRecoveryTest, InstallingAfreshLooksAtTheNewDirectoryBeforeTheRemoval) {
    Zrk62();
    win::_mkdir("C:\\Elsewhere");
    WriteWin("C:\\Elsewhere\\httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\n");
    const std::string installed = Installed();
    const std::string calls = ServerCalls(kInstallDir);
    guitest::DialogScript script;
    FlowSetup& w = StartNewInstallation(script);
    ASSERT_EQ(w.InstallSettings, Page());
    script.Box(DialogKind::Warning, T("SID_DIR_NOT_EMPTY_TITLE"), 0);
    w.leTargetDir->setText("C:\\Elsewhere");
    Next();
    ToBackupChoice(true);
    ASSERT_TRUE(NextWhileHeld("C:\\Elsewhere\\httpd.ini"));
    EXPECT_EQ(INSTALL_READ_FAILED, w.iResult);
    EXPECT_EQ(0u, w.mleInstallComplete->toPlainText().toStdString().find(T("SID_INSTALL_READ_FAILED") +
                                                                          " C:\\Elsewhere\\httpd.ini"));
    EXPECT_EQ(installed, Installed());
    EXPECT_EQ(calls, ServerCalls(kInstallDir));
    Finish();
}

// A silent upgrade of the 5.6 installation killed once its rules had moved
// the settings aside: the wizard goes on with that upgrade, keeps its backup
// as it is and finds the earlier web port where the rules moved it.
TEST_F(SetupFlowRecoveryTest, AnUnfinishedUpgradeKeepsItsBackupAndItsSettings) {
    Older56();
    {
        const pid_t pid = StartSetup({"-s"});
        ASSERT_GT(pid, 0);
        const std::string moved = root_->HostPath("C:\\Old\\upgrade\\kxtessald.ini");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!HostFileExists(moved) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the silent run ended before it was killed";
        ASSERT_TRUE(HostFileExists(moved));
        win::testing::ResetMachine();
    }
    const TreeDigests backup = DigestTree(*root_, "C:\\Old\\safety");
    ASSERT_TRUE(backup.count("kxtessald.ini") && backup.count("bin/old.dll"));

    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ASSERT_EQ(w.InstallSettings, Page());
    EXPECT_EQ("8100", w.lePortNumber->text().toStdString());
    ToBackupChoice(true);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    EXPECT_EQ(backup, DigestTree(*root_, "C:\\Old\\safety"));
    EXPECT_EQ("[httpd settings]\r\nPortNumber=8100\r\nSSLPortNumber=8443\r\n\r\n", ReadWin("C:\\Old\\httpd.ini"));
    EXPECT_FALSE(Installation::FindUpgradeRecord(nullptr));
    const std::string log = ReadWin("C:\\Old\\tsyinstall.log");
    EXPECT_NE(std::string::npos, log.find("The upgrade of 5.6 in C:\\Old did not finish;Resuming")) << log;
    EXPECT_NE(std::string::npos, log.find("The backup of the unfinished upgrade in C:\\Old is kept.")) << log;
}

// A server of the product without its package ("TSYROOT" names its
// directory, "tsyplugin" is not installed): the wizard stops it at start-up.
class PresentServerTest : public FlowFixture {
protected:
    void PresentServer() {
        String root(kInstallDir);
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        const std::string server = std::string(kInstallDir) + "\\kxtessald.exe";
        win::_mkdir(kInstallDir);
        WriteWin(server.c_str(), ServerScript());
        ::chmod(root_->HostPath(server).c_str(), 0755);
    }
    std::string Calls() { return ServerCalls(kInstallDir); }
};

TEST_F(PresentServerTest, AWizardThatDoesNotInstallStartsTheServerAgain) {
    enum class Act { Cancel, Close, Escape };
    struct Case {
        const char* why;
        int nexts;  // Next pressed this many times from the Welcome page
        Act act;
        int result;
    } cases[] = {
        {"Escape on the Welcome page", 0, Act::Escape, INSTALL_USER_CANCEL},
        {"Cancel on the licence", 1, Act::Cancel, INSTALL_FAIL_AGREEMENT},
        {"the window closed on the settings page", 2, Act::Close, INSTALL_USER_CANCEL},
        {"Cancel on the summary", 3, Act::Cancel, INSTALL_USER_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PresentServer();
        FlowSetup& w = StartWizard();
        ASSERT_TRUE(w.IsServerPresent());
        EXPECT_EQ("stop\n", Calls());
        for (int i = 0; i < c.nexts; ++i) {
            if (Page() == w.License) Click(w.rbLicenseYes);
            Next();
        }
        if (c.act == Act::Cancel)
            Click(w.cancelButton());
        else if (c.act == Act::Close)
            w.close();
        else
            QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_EQ(c.result, w.iResult);
        if (w.isVisible()) w.close();
        // Started again once, and only once.
        EXPECT_EQ("stop\nstart\n", Calls());
    }
}

TEST_F(PresentServerTest, BesideAVersion20InstallationItRunsAgainAndThe20ServerIsLeftAlone) {
    PresentServer();
    // An installation of version 2.0 elsewhere, with its server: no upgrade
    // is possible.
    ProductKey("2.0", "C:\\Old20");
    win::_mkdir("C:\\Old20");
    WriteWin("C:\\Old20\\kxtessald.exe", ServerScript());
    ::chmod(root_->HostPath("C:\\Old20\\kxtessald.exe").c_str(), 0755);
    SilentRun({"-s"});
    auto silentCalls = [&](const std::string& dir) {
        const std::string log = root_->HostPath(dir + "\\kxtessald.log");
        const std::string copy = root_->HostDir() + "/silent" + log.substr(root_->HostDir().size());
        return HostFileExists(copy) ? ReadHostFile(copy) : "";
    };
    // The silent run: the present server stopped and started again; the 2.0
    // server, never stopped, registered and started by the rollback.
    EXPECT_EQ("stop\nstart\n", silentCalls(kInstallDir));
    EXPECT_EQ("install\nstart\n", silentCalls("C:\\Old20"));

    FlowSetup& w = StartWizard();
    EXPECT_EQ(UPGRADE_INSTALL_NOT_POSSIBLE, w.iResult);
    ASSERT_EQ(w.Welcome, Page());
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);
    ASSERT_EQ(w.InstallComplete, Page());
    QTest::mouseClick(w.finishButton(), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    // The wizard ends a start-up failure without a rollback: the present
    // server runs again, once; the 2.0 server is not touched.
    EXPECT_EQ("stop\nstart\n", Calls());
    EXPECT_EQ("", ServerCalls("C:\\Old20"));
    EXPECT_EQ("", Installed());
}

TEST_F(PresentServerTest, AFailedInstallLeavesTheServerAsTheSilentRunDoes) {
    PresentServer();
    WriteWin("C:\\media\\tsyconsole.zrx", "not a bundle");
    MachineState silent = SilentRun({"-s"});
    const std::string log = std::string(kInstallDir) + "\\kxtessald.log";
    const std::string silentCalls =
        ReadHostFile(root_->HostDir() + "/silent" + root_->HostPath(log).substr(root_->HostDir().size()));
    ASSERT_GE(silentCalls.size(), 6u);
    EXPECT_EQ("start\n", silentCalls.substr(silentCalls.size() - 6)) << silentCalls;

    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    PassLicence();
    ASSERT_EQ(w.InstallSettings, Page());
    Next();
    ASSERT_EQ(w.InstallSummary, Page());
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_ERR_ZRK, w.iResult);
    // Never unregistered; started again by the rollback.
    EXPECT_EQ(silentCalls, Calls());
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

}  // namespace
