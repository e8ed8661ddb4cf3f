// The install wizard over an earlier installation: the Previous page's
// choice between keeping its settings and a new installation, changed on the
// way or after a declined warning, ends as the silent run with the last
// choice; a new installation removes only the product's packages; and the
// installed packages that need the earlier ones go through the dependency
// dialog, a second conflict listed after the first, a Cancel confirmed first
// ending the run without asking.
#include <QComboBox>
#include <QLineEdit>
#include <functional>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

using gui::DialogKind;

class SetupFlowPreviousInstallTest : public FlowFixture {
protected:
    // A package that needs exactly this version of another, in C:\Apps.
    void Dependent(const std::string& name, const std::string& needs, const std::string& version) {
        InstallFile(zrktest::PackageBuilder(*root_).Package(name, "1.0", "C:\\Apps\\" + name, {{name + ".txt", name}},
                                                            NeedsExactly(needs, version)));
    }
};

TEST_F(SetupFlowPreviousInstallTest, ANewInstallationDroppedOnThePreviousPageKeepsTheSettingsAgain) {
    Zrk62();
    const MachineState silent = SilentRun({"-s"});
    guitest::DialogScript script;
    FlowSetup& w = StartNewInstallation(script);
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
    // The same upgrade as the silent one: the directory the settings page
    // made for the new installation went when the user left it.
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

// A new installation declined at its warning leaves the Previous page as it
// was before Next: Keep goes on to its next page, and a new installation
// asks again; the run then ends as the silent new installation.
TEST_F(SetupFlowPreviousInstallTest, ADeclinedWarningLeavesThePreviousPageAsItWas) {
    struct Case {
        const char* why;
        bool older;        // else a package-manager installation
        const char* kept;  // the page Keep goes to
    } cases[] = {
        {"a package-manager installation: Keep goes to the summary", false, "InstallSummary"},
        {"an older installation: Keep goes to the settings page", true, "InstallSettings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        c.older ? Older56() : Zrk62();
        const MachineState silent = SilentRun({"-s", "-n"});
        guitest::DialogScript script;
        // Declined, declined again, then Continue.
        for (int answer : {1, 1, 0}) script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), answer);
        FlowSetup& w = StartWizard();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        PassLicence();
        ASSERT_EQ(w.Previous, Page());
        MouseClick(w.rbNew);
        MouseClick(w.nextButton());
        ASSERT_EQ(1u, script.Seen().size());
        ASSERT_EQ(w.Previous, Page()) << "declined: the page stays";

        MouseClick(w.rbKeep);
        MouseClick(w.nextButton());
        ASSERT_EQ(c.kept, Name(Page())) << "Keep goes on";
        EXPECT_EQ(1, w.bKeep);
        EXPECT_EQ(1u, script.Seen().size()) << "Keep asks nothing";
        MouseClick(w.backButton());
        ASSERT_EQ(w.Previous, Page());

        MouseClick(w.rbNew);
        QTest::keyClick(&w, Qt::Key_Return);
        EXPECT_EQ(2u, script.Seen().size()) << "the warning comes again";
        ASSERT_EQ(w.Previous, Page()) << "declined again";
        QTest::keyClick(&w, Qt::Key_Return);
        ASSERT_EQ(3u, script.Seen().size());
        ASSERT_EQ(w.InstallSettings, Page()) << "Continue";
        EXPECT_EQ(0, w.bKeep);
        ToBackupChoice(true);
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        Finish();
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

TEST_F(SetupFlowPreviousInstallTest, KeepingAfterEditingANewInstallationsSettingsEqualsTheSilentKeep) {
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
        FlowSetup& w = StartNewInstallation(script);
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

TEST_F(SetupFlowPreviousInstallTest, ANewInstallationRemovesOnlyTheProductsPackages) {
    // Another application of the package manager stays.
    Zrk62();
    InstallFile(zrktest::PackageBuilder(*root_).Package("other", "1.0", "C:\\Apps\\other", {{"o.txt", "o"}},
                                                        "\t<Application/>\n"));
    const MachineState silent = SilentRun({"-s", "-n"});
    guitest::DialogScript script;
    FlowSetup& w = StartNewInstallation(script);
    ToBackupChoice(true);
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    EXPECT_EQ("other-1.0;tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0", Installed());
    Finish();
    EXPECT_EQ("", silent.Diff(EndAndTakeState()));
}

// The working folders that an earlier setup made without the mark (6.2's
// backup of an older version and its upgrade.ini; a 5.6 installation's
// upgrade folder of the setup's form) are the setup's: the wizard's upgrade
// takes them up as the silent one does (before a backup copies them),
// keeping the settings or installing afresh, so that this version's runs
// know them by the mark.
TEST_F(SetupFlowPreviousInstallTest, AnEarlierSetupsWorkingFoldersAreTakenUp) {
    enum class Way { Keep62, Afresh62, Keep56 };
    for (const Way way : {Way::Keep62, Way::Afresh62, Way::Keep56}) {
        SCOPED_TRACE(way == Way::Keep62 ? "6.2 kept" : way == Way::Afresh62 ? "6.2 installed afresh" : "5.6 kept");
        FreshMachine();
        std::string dir = kInstallDir;
        std::vector<const char*> folders = {"\\safety\\", "\\upgrade\\"};
        if (way == Way::Keep56) {
            Older56();
            dir = "C:\\Old";
            win::_mkdir((dir + "\\upgrade").c_str());
            WriteWin((dir + "\\upgrade\\upgrade.ini").c_str(),
                     "[upgrade]\r\nversion=5.5\r\n[moved files]\r\nfile3=C:\\Old\\upgrade\\old.ini\r\n");
            WriteWin((dir + "\\upgrade\\old.ini").c_str(), "[old]\r\n");
            folders.push_back("\\safety\\upgrade\\");
        } else {
            Zrk62();
            win::_mkdir((dir + "\\safety").c_str());
            win::_mkdir((dir + "\\upgrade").c_str());
            WriteWin((dir + "\\safety\\kxtessald.ini").c_str(), "[httpd settings]\r\nPortNumber=8100\r\n");
            WriteWin((dir + "\\upgrade\\upgrade.ini").c_str(), "[upgrade]\r\nversion=5.6\r\n");
        }
        const MachineState silent =
            SilentRun(way == Way::Afresh62 ? std::vector<std::string>{"-s", "-n"} : std::vector<std::string>{"-s"});
        guitest::DialogScript script;
        FlowSetup& w = way == Way::Afresh62 ? StartNewInstallation(script) : StartWizard();
        if (way == Way::Keep62) {
            PassLicence();
            Choose(true);
            ASSERT_EQ(w.InstallSummary, Page());
        } else if (way == Way::Keep56) {
            PassLicence();
            Choose(true);
            ToBackupChoice(true);
        } else {
            ToBackupChoice(true);
        }
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        Finish();
        for (const char* folder : folders)
            EXPECT_EQ(kWorkFolderMarkText, ReadWin((dir + folder + kWorkFolderMark).c_str())) << folder;
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

TEST_F(SetupFlowPreviousInstallTest, AConflictInTheRemovalGoesThroughTheDependencyDialog) {
    struct Case {
        const char* why;
        std::function<int(MultiPurposeDisplay_Impl*)> answer;
        int result;
        std::vector<std::string> silent;
        const char* installed;
        // clang-format off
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
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Zrk62();
        Dependent("addon", "tsyplugin", "6.2");
        MachineState silent;
        if (!c.silent.empty()) silent = SilentRun(c.silent);
        guitest::DialogScript script;
        std::string listed;
        FlowSetup& w = StartNewInstallation(script);
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            auto* d = static_cast<MultiPurposeDisplay_Impl*>(dialog);
            listed = d->mleMultiPurpose->toPlainText().toStdString();
            return c.answer(d);
        });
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

TEST_F(SetupFlowPreviousInstallTest, ASecondConflictIsListedAfterTheFirst) {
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

TEST_F(SetupFlowPreviousInstallTest, ACancelConfirmedBeforeTheConflictIsSeenEndsTheRunWithoutAsking) {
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

}  // namespace
