// The install wizard where it is built the sound way: the kept settings
// come back after a new installation was chosen and dropped, a failure after
// the earlier server was stopped starts it again, the wizard's log lines
// follow the log, nothing is removed without the user's Continue, a worker
// that cannot start ends its step, a new installation removes what the
// silent one removes, a failed backup does not stop the run, and a second
// conflict's names follow the first's.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/testing.h"

namespace {

using gui::DialogKind;

class SetupFlowMendsTest : public FlowFixture {
protected:
    // The Previous page's choice (a new installation: the warning answered
    // Continue, which the script must expect).
    void Choose(bool keep) {
        ASSERT_EQ(W().Previous, Page());
        Click(keep ? W().rbKeep : W().rbNew);
        Next();
    }
    // From the settings page (when shown) to the Backup page's choice, which
    // starts the backup or removal (or the installation).
    void ToBackupChoice(bool backup) {
        if (Page() == W().InstallSettings) Next();
        ASSERT_EQ(W().InstallSummary, Page());
        Next();
        ASSERT_EQ(W().Backup, Page());
        Click(backup ? W().rbBackupYes : W().rbBackupNo);
    }
    // A package that needs exactly this version of another, in C:\Apps.
    void Dependent(const std::string& name, const std::string& needs, const std::string& version) {
        InstallFile(zrktest::PackageBuilder(*root_).Package(name, "1.0", "C:\\Apps\\" + name,
                                                            {{name + ".txt", name}}, NeedsExactly(needs, version)));
    }
};

TEST_F(SetupFlowMendsTest, ANewInstallationDroppedOnThePreviousPageKeepsTheSettingsAgain) {
    Zrk62();
    const MachineState silent = SilentRun({"-s"});
    guitest::DialogScript script;
    script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(false);
    ASSERT_EQ(w.InstallSettings, Page());
    EXPECT_EQ(0, w.bKeep);
    EXPECT_EQ("8000", w.lePortNumber->text().toStdString());
    EXPECT_EQ("8443", w.leSSLPort->text().toStdString());
    // A directory of the new installation, taken by the settings page.
    w.leTargetDir->setText("C:\\Elsewhere");
    Next();
    ASSERT_EQ(w.InstallSummary, Page());
    Click(w.backButton());
    Click(w.backButton());
    ASSERT_EQ(w.Previous, Page());
    Choose(true);

    ASSERT_EQ(w.InstallSummary, Page());
    EXPECT_EQ(1, w.bKeep);
    // The earlier web port; a 6.2 installation kept no SSL port of its own.
    EXPECT_EQ(8100, w.GetWebPort());
    EXPECT_EQ(8443, w.GetSslPort());
    EXPECT_EQ("8100", w.lePortNumber->text().toStdString());
    EXPECT_EQ(kInstallDir, std::string(w.GetTargetDirectory()));
    const std::string summary = w.mleSummary->toPlainText().toStdString();
    EXPECT_NE(std::string::npos, summary.find(" 8100\n")) << summary;
    EXPECT_NE(std::string::npos, summary.find(kInstallDir)) << summary;
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    // The same upgrade as the silent one; only the settings page's directory
    // stays (empty).
    EXPECT_EQ("+Elsewhere/\n", silent.Diff(EndAndTakeState()));
}

TEST_F(SetupFlowMendsTest, KeepingAfterEditingANewInstallationsSettingsEqualsTheSilentKeep) {
    struct Case {
        const char* why;
        bool older;  // else a package-manager installation
    } cases[] = {
        {"a package-manager installation: the settings page is skipped", false},
        {"an older installation: the settings page shows the kept values", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        c.older ? Older56() : Zrk62();
        const MachineState silent = SilentRun({"-s"});
        guitest::DialogScript script;
        script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        Choose(false);
        ASSERT_EQ(w.InstallSettings, Page());
        const QString machine = w.leMachineName->text();
        const QString group = w.cbProgramGroups->currentText();
        // The new installation's own machine name (the host name in other
        // letters, which is taken as typed) and program group, taken by the
        // settings page.
        const QString typed = machine.toUpper();
        ASSERT_NE(machine, typed);
        w.leMachineName->setText(typed);
        w.cbProgramGroups->setEditText("Another Group");
        Next();
        ASSERT_EQ(w.InstallSummary, Page());
        ASSERT_EQ(typed.toStdString(), std::string(w.GetMachineName()));
        ASSERT_STREQ("Another Group", w.GetProgramGroup());
        Click(w.backButton());
        Click(w.backButton());
        ASSERT_EQ(w.Previous, Page());
        Choose(true);

        EXPECT_EQ(machine, w.leMachineName->text());
        EXPECT_EQ(group, w.cbProgramGroups->currentText());
        if (c.older) {
            ASSERT_EQ(w.InstallSettings, Page());
            Next();
            ASSERT_EQ(w.InstallSummary, Page());
            Next();
            ASSERT_EQ(w.Backup, Page());
            Click(w.rbBackupYes);
        }
        ASSERT_EQ(c.older ? w.Backup : w.InstallSummary, Page());
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        Finish();
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

TEST_F(SetupFlowMendsTest, AFailureAfterTheBackupStoppedTheServerStartsItAgain) {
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

TEST_F(SetupFlowMendsTest, TheWizardsLogLinesFollowTheLogIntoTheInstallDirectory) {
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

TEST_F(SetupFlowMendsTest, ACancelConfirmedBeforeTheConflictIsSeenEndsTheRunWithoutAsking) {
    // The console needs exactly the earlier server: the installation's first
    // package meets it. A first run counts the worker's progress reports up
    // to the dependency dialog; the last of them fills the bar after the
    // failed install.
    int reports = 0;
    {
        Zrk62(true);
        guitest::DialogScript script;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            reports = gui::testing::WorkerReports();
            static_cast<MultiPurposeDisplay_Impl*>(dialog)->pbCancel->click();
            return 0;
        });
        StartWizard();
        PassLicence();
        Choose(true);
        gui::testing::HoldWorkerAt(1000000);
        Next();
        ASSERT_TRUE(WaitFor(W().InstallComplete));
        gui::testing::HoldWorkerAt(0);
        Finish();
    }
    ASSERT_GT(reports, 0);

    // Held at that report, the install has failed with the conflict; Cancel
    // is confirmed before the poll sees it.
    TearDown();
    SetUp();
    Zrk62(true);
    guitest::DialogScript script;
    script.Box(DialogKind::Critical, T("SID_GUI_WARNING_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    gui::testing::HoldWorkerAt(reports);
    Next();
    ASSERT_TRUE(gui::testing::WaitForHeldWorker(60000));
    ASSERT_EQ(w.InstallProgress, Page());
    Click(w.cancelButton());
    gui::testing::ReleaseWorker();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    // No dependency dialog (the script has none): the conflict is not asked.
    EXPECT_EQ(ZRK_ERR_DEPENDENCY, w.iLastZrkCode);
    EXPECT_EQ(INSTALL_USER_CANCEL, w.iResult);
    EXPECT_EQ("tsyconsole-6.2;tsyplugin-6.2", Installed());
    EXPECT_EQ(std::string::npos, Log().find("must be removed"));
    Finish();
}

TEST_F(SetupFlowMendsTest, AWorkerThatCannotStartEndsItsStep) {
    enum class Earlier { None, Zrk62New, Older56Kept };
    struct Case {
        const char* why;
        Earlier earlier;
        int result;
        const char* logLine;
        // The backup-failed box, shown before the run goes on.
        bool backupBox;
        const char* installed;
    } cases[] = {
        {"the installation: rolled back", Earlier::None, INSTALL_ERR_ZRK,
         "Unable to start the installation thread;Failure\n", false, ""},
        {"the removal: its failure row", Earlier::Zrk62New, INSTALL_ERR_ZRK,
         "Unable to start the removal thread;Failure\n", false, "tsyconsole-6.2;tsyplugin-6.2"},
        {"the backup: a failed backup, and the run goes on", Earlier::Older56Kept, INSTALL_SUCCESS,
         "Unable to start the backup thread;Failure\n", true,
         "tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0"},
    };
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

TEST_F(SetupFlowMendsTest, ANewInstallationRemovesOnlyTheProductsPackages) {
    // Another application of the package manager stays.
    Zrk62();
    InstallFile(zrktest::PackageBuilder(*root_).Package("other", "1.0", "C:\\Apps\\other", {{"o.txt", "o"}},
                                                        "\t<Application/>\n"));
    const MachineState silent = SilentRun({"-s", "-n"});
    guitest::DialogScript script;
    script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(false);
    ToBackupChoice(true);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    EXPECT_EQ("other-1.0;tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0", Installed());
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

TEST_F(SetupFlowMendsTest, AConflictInTheRemovalGoesThroughTheDependencyDialog) {
    struct Case {
        const char* why;
        std::function<int(MultiPurposeDisplay_Impl*)> answer;
        int result;
        std::vector<std::string> silent;
        const char* installed;
    } cases[] = {
        {"Continue: the dependent goes, the removal and installation go on",
         Continue,
         INSTALL_SUCCESS, {"-s", "-n", "-f"}, "tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0"},
        {"Cancel: the run ends by the removal's failure row",
         Cancel,
         INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, {}, "addon-1.0;tsyplugin-6.2"},
        {"Escape: the same",
         Escape,
         INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, {}, "addon-1.0;tsyplugin-6.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Zrk62();
        Dependent("addon", "tsyplugin", "6.2");
        MachineState silent;
        if (!c.silent.empty()) silent = SilentRun(c.silent);
        guitest::DialogScript script;
        script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        std::string listed;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            auto* d = static_cast<MultiPurposeDisplay_Impl*>(dialog);
            listed = d->mleMultiPurpose->toPlainText().toStdString();
            return c.answer(d);
        });
        FlowSetup& w = StartWizard();
        PassLicence();
        Choose(false);
        ToBackupChoice(true);
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ("\naddon\n", listed);
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_EQ(c.installed, Installed());
        if (c.result == INSTALL_SUCCESS) {
            EXPECT_EQ((std::vector<std::string>{"Welcome", "License", "Previous", "InstallSettings", "InstallSummary",
                                                "Backup", "BackupProgress", "RemoveSettings", "InstallProgress",
                                                "InstallComplete"}),
                      w.shown);
        } else {
            EXPECT_EQ((std::vector<std::string>{"Welcome", "License", "Previous", "InstallSettings", "InstallSummary",
                                                "Backup", "BackupProgress", "RemoveSettings", "InstallComplete"}),
                      w.shown);
            EXPECT_EQ(ZRK_ERR_DEPENDENCY, w.iLastZrkCode);
            // Rolled back: the earlier server registered and started again.
            const std::string calls = ServerCalls(kInstallDir);
            EXPECT_EQ(calls.size() - std::string("install\nstart\n").size(), calls.rfind("install\nstart\n"));
        }
        Finish();
        if (!c.silent.empty()) {
            EXPECT_EQ("", silent.Diff(EndAndTakeState()));
        }
    }
}

TEST_F(SetupFlowMendsTest, AFailedBackupDoesNotStopTheRun) {
    Zrk62();
    guitest::DialogScript script;
    script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    script.Box(DialogKind::Information, T("SID_GUI_BACKUP_FAILED_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(false);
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

TEST_F(SetupFlowMendsTest, ASecondConflictIsListedAfterTheFirst) {
    Zrk62();
    Dependent("addon", "tsyplugin", "6.2");
    Dependent("addon2", "tsyconsole", "6.2");
    const MachineState silent = SilentRun({"-s", "-f"});
    guitest::DialogScript script;
    std::vector<std::string> listed;
    for (int i = 0; i < 2; ++i) {
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            auto* d = static_cast<MultiPurposeDisplay_Impl*>(dialog);
            listed.push_back(d->mleMultiPurpose->toPlainText().toStdString());
            d->pbOk->click();
            return 1;
        });
    }
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ((std::vector<std::string>{"\naddon\n", "\naddon\n\naddon2\n"}), listed);
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

}  // namespace

namespace {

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
