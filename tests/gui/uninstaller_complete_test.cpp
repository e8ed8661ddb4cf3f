// The uninstall wizard's complete removal, driven headless with scripted
// dialogs: without other applications it asks nothing and leaves the
// machine as `setup.exe -s -r all` does; the warning lists the other
// applications and only Continue goes on (Cancel, Escape); after a declined
// warning the first page works again, also by the keyboard, a standard
// removal leaves the other applications, and leaving (Cancel, Escape, the
// window's close) restarts the server; a package left in the
// database (122); the install directory that held items before (Continue,
// Cancel giving 120); the emptied install directory removed; an extra file
// that stays (137), finished by the wizard run again after a restart.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "gui/uninstallerfixture.h"
#include "install/crossinstall/wizard/tsymbox.h"

namespace uninstallertest {
namespace {

using gui::DialogKind;
using guitest::DialogScript;

class UninstallerCompleteTest : public UninstallerFixture {
protected:
    void RunComplete() {
        ChooseComplete();
        EXPECT_EQ(0, W().bStandard) << "the choice sets the removal type";
        Next();
        ASSERT_TRUE(WaitForLastPage());
    }
};

TEST_F(UninstallerCompleteTest, WithoutOtherApplicationsAsksNothingAndLeavesTheMachineAsTheSilentRemoval) {
    Prepare(kExtras);
    MakeWizard();
    {
        DialogScript none;
        RunComplete();
    }
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    EXPECT_EQ(0, W().bAskAboutApplications);
    EXPECT_EQ("SID_GUI_UNINSTALL_MARK_FINAL_CLEANUP", W().lblUninstalling->text().toStdString());
    {
        DialogScript script;
        script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
        Finish();
        EXPECT_EQ("SID_REBOOT_NOW1", script.Seen().at(0).text.toStdString()) << "the text after a complete removal";
    }
    wizard_.reset();
    const Machine afterWizard = Snapshot(*root_);
    EXPECT_EQ("", Differences(afterWizard, AfterSetupExe({"-s", "-r", "all"}, kExtras)));
    EXPECT_EQ("", Installed());
    EXPECT_TRUE(ExtrasGone());
    EXPECT_EQ(Marks(), PendingOperations());
}

TEST_F(UninstallerCompleteTest, TheWarningListsTheOtherApplicationsAndOnlyContinueGoesOn) {
    struct Case {
        const char* why;
        std::function<int(QDialog*)> answer;
        bool removed;
    } cases[] = {
        {"Continue", Click(true), true},
        {"Cancel", Click(false), false},
        {"Escape", Escape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras, {"other", "another"});
        MakeWizard();
        std::string list;
        bool boxHidden = false;
        {
            DialogScript script;
            script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
                list = ListText(dialog);
                boxHidden = !W().pPreparingBox->isVisible();
                auto* display = static_cast<MultiPurposeDisplay*>(dialog);
                EXPECT_EQ("SID_GUI_WARNING_TITLE", dialog->windowTitle().toStdString());
                EXPECT_EQ(
                    "SID_COMPLETE_UNINSTALL_WARNING1  SID_COMPLETE_UNINSTALL_WARNING2  "
                    "SID_COMPLETE_UNINSTALL_WARNING3",
                    display->lblPreBox->text().toStdString());
                EXPECT_EQ("SID_GUI_CONTINUE_OR_CANCEL", display->lblPostBox->text().toStdString());
                EXPECT_EQ("SID_GUI_CONTINUE", display->pbOk->text().toStdString());
                EXPECT_EQ("SID_GUI_CANCEL", display->pbCancel->text().toStdString());
                return c.answer(dialog);
            });
            ChooseComplete();
            Next();
            if (c.removed) {
                ASSERT_TRUE(WaitForLastPage());
            }
        }
        EXPECT_EQ("\nother package\n\nanother package\n", list)
            << "by description, in the database's order, without the "
               "own tsyweb";
        EXPECT_TRUE(boxHidden) << "the preparing box is down while the user answers";
        EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());
        if (c.removed) {
            EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
            EXPECT_EQ("", Installed());
            EXPECT_TRUE(ExtrasGone());
            continue;
        }
        EXPECT_EQ(W().UninstallWelcome, W().currentPage());
        EXPECT_EQ(1, W().bCompleteCancelled);
        EXPECT_TRUE(W().nextButton()->isEnabled());
        EXPECT_TRUE(W().cancelButton()->isVisible());
        EXPECT_FALSE(W().pPreparingBox->isVisible());
        EXPECT_FALSE(gui::WaitCursorShown());
        EXPECT_EQ("another;other;tsyserver;tsyweb", Installed());

        // Cancel now: the server registered and started again.
        {
            DialogScript none;
            Cancel();
            EXPECT_EQ(W().UninstallComplete, W().currentPage());
            EXPECT_EQ(UNINSTALL_USER_CANCEL, W().GetResult());
            EXPECT_EQ("SID_UNINSTALL_USER_CANCEL\n\n", ResultText());
            EXPECT_EQ(ServerRuns({"install", "start"}), Server().TakeRuns());
            Finish();
            EXPECT_FALSE(W().isVisible()) << "Finish after a Cancel asks nothing";
        }
        EXPECT_EQ("another;other;tsyserver;tsyweb", Installed());
        EXPECT_TRUE(KeyExists(kProductKey));
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    }
}

// After the warning was declined the first page works again.
TEST_F(UninstallerCompleteTest, AfterADeclinedWarning) {
    enum Then { kStandard, kCompleteAgain, kClose };
    struct Case {
        const char* why;
        Then then;
        std::string installed;
        std::vector<std::string> serverRuns;  // after the first start's stop and uninstall
        int result;
        // clang-format off
    } cases[] = {
        {"a standard removal leaves the other application", kStandard, "other", {"stop", "uninstall"}, UNINSTALL_SUCCESS},
        {"the warning comes again, filled once, and Continue removes all", kCompleteAgain, "", {"stop", "uninstall"},
         UNINSTALL_SUCCESS},
        {"closing the window counts as Cancel", kClose, "other;tsyserver;tsyweb", {"install", "start"},
         UNINSTALL_USER_CANCEL},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras, {"other"});
        MakeWizard();
        {
            DialogScript script;
            script.Modal("MultiPurposeDisplay_Impl", Click(false));
            ChooseComplete();
            Next();
        }
        ASSERT_EQ(W().UninstallWelcome, W().currentPage());
        EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());
        {
            DialogScript script;
            std::string list;
            switch (c.then) {
            case kStandard:
                W().rbStandard->click();
                Next();
                ASSERT_TRUE(WaitForLastPage());
                break;
            case kCompleteAgain:
                script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
                    list = ListText(dialog);
                    return Click(true)(dialog);
                });
                Next();
                ASSERT_TRUE(WaitForLastPage());
                EXPECT_EQ("\nother package\n", list);
                break;
            case kClose:
                EXPECT_TRUE(W().close()) << "the wizard ends";
                EXPECT_EQ(W().UninstallComplete, W().currentPage());
                EXPECT_EQ("SID_UNINSTALL_USER_CANCEL\n\n", ResultText());
                break;
            }
        }
        EXPECT_EQ(c.result, W().GetResult());
        EXPECT_EQ(c.installed, Installed());
        EXPECT_EQ(ServerRuns(c.serverRuns), Server().TakeRuns());
        EXPECT_TRUE(W().close()) << "on the last page the window closes";
    }
}

// After a declined warning (the dialog up for real, its Cancel clicked) the
// keyboard works as before it: the focus is on a control of the first page,
// Escape cancels and ends the wizard, Tab reaches Cancel and Space presses
// it, Enter presses Next; a cancel puts the server back.
TEST_F(UninstallerCompleteTest, AfterADeclinedWarningTheKeyboardWorksAsBefore) {
    const std::string cancelled = "SID_ZRK_ERR_OK\nSID_UNINSTALL_USER_CANCEL\n";
    enum Keys { kEscape, kTabToCancelSpaceThenEnter, kEnterThenContinue };
    struct Case {
        const char* why;
        Keys keys;
        int result;
        std::string installed;
        std::vector<std::string> serverRuns;  // after the first start's stop and uninstall
        // clang-format off
    } cases[] = {
        {"Escape cancels: the wizard ends", kEscape, UNINSTALL_USER_CANCEL, "other;tsyserver;tsyweb",
         {"install", "start"}},
        {"Tab to Cancel and Space cancel; Enter then presses Finish", kTabToCancelSpaceThenEnter,
         UNINSTALL_USER_CANCEL, "other;tsyserver;tsyweb", {"install", "start"}},
        {"Enter presses Next: the warning comes again; Continue removes all, Finish ends", kEnterThenContinue,
         UNINSTALL_SUCCESS, "", {"stop", "uninstall"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras, {"other"});
        MakeWizard();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
        {
            DialogScript script;
            script.Modal("MultiPurposeDisplay_Impl", ClickShown(false));
            QTest::mouseClick(W().rbComplete, Qt::LeftButton);
            QTest::mouseClick(W().nextButton(), Qt::LeftButton);
        }
        ASSERT_EQ(W().UninstallWelcome, W().currentPage());
        EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());
        ASSERT_TRUE(guitest::ProcessUntil([this] { return QGuiApplication::focusWindow() == W().windowHandle(); }))
            << "the wizard has the keyboard again";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(nullptr, focus);
        EXPECT_TRUE(W().UninstallWelcome->isAncestorOf(focus) && focus->isVisible())
            << "the focus is on " << focus->objectName().toStdString();

        DialogScript script;
        switch (c.keys) {
        case kEscape: ASSERT_TRUE(Press(Qt::Key_Escape)); break;
        case kTabToCancelSpaceThenEnter:
            for (int i = 0; i < 20 && QApplication::focusWidget() != W().cancelButton(); ++i)
                ASSERT_TRUE(Press(Qt::Key_Tab));
            ASSERT_EQ(W().cancelButton(), QApplication::focusWidget());
            ASSERT_TRUE(Press(Qt::Key_Space));
            ASSERT_EQ(W().UninstallComplete, W().currentPage());
            ASSERT_TRUE(Press(Qt::Key_Return));
            break;
        case kEnterThenContinue:
            script.Modal("MultiPurposeDisplay_Impl", ClickShown(true));
            ASSERT_TRUE(Press(Qt::Key_Return));
            ASSERT_TRUE(WaitForLastPage());
            script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
            QTest::mouseClick(W().finishButton(), Qt::LeftButton);
            break;
        }
        EXPECT_FALSE(W().isVisible()) << "the wizard ends";
        EXPECT_EQ(c.result, W().GetResult());
        if (c.result == UNINSTALL_USER_CANCEL) {
            const std::string log = Log();
            EXPECT_EQ(cancelled, log.substr(log.size() - std::min(log.size(), cancelled.size()))) << log;
        }
        EXPECT_EQ(c.installed, Installed());
        EXPECT_EQ(ServerRuns(c.serverRuns), Server().TakeRuns()) << "the server calls end so";
    }
}

// The warning shown again after its Cancel comes up as it did the first
// time: the same button is the default and the same control has the focus,
// so that Enter now continues the removal as it would have then.
TEST_F(UninstallerCompleteTest, TheWarningShownAgainComesUpAsTheFirstTime) {
    Prepare(kExtras, {"other"});
    MakeWizard();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    auto defaultButton = [](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->isDefault()) return button->objectName().toStdString();
        return std::string("<none>");
    };
    // The dialog's control that has the keyboard, once the dialog has it.
    auto focus = [](QDialog* dialog) {
        if (!guitest::ProcessUntil([dialog] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }))
            return std::string("<the dialog does not have the keyboard>");
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "";
    };
    // The first showing: what it comes up with, then its Cancel clicked.
    std::string firstDefault, firstFocus;
    {
        DialogScript script;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            QTimer::singleShot(0, dialog, [&, dialog] {
                firstFocus = focus(dialog);
                firstDefault = defaultButton(dialog);
                QTest::mouseClick(static_cast<MultiPurposeDisplay*>(dialog)->pbCancel, Qt::LeftButton);
            });
            return gui::testing::kShowForReal;
        });
        QTest::mouseClick(W().rbComplete, Qt::LeftButton);
        QTest::mouseClick(W().nextButton(), Qt::LeftButton);
    }
    ASSERT_EQ(W().UninstallWelcome, W().currentPage());
    EXPECT_EQ("pbOk", firstDefault);
    {
        DialogScript script;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            QTimer::singleShot(0, dialog, [&, dialog] {
                EXPECT_EQ(firstFocus, focus(dialog));
                EXPECT_EQ(firstDefault, defaultButton(dialog));
                EXPECT_TRUE(Press(Qt::Key_Return));
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "Enter did not close the warning";
                    dialog->reject();
                }
            });
            return gui::testing::kShowForReal;
        });
        QTest::mouseClick(W().nextButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitForLastPage());
    }
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult()) << "Enter continued";
    EXPECT_EQ("", Installed());
    EXPECT_TRUE(W().close());
}

TEST_F(UninstallerCompleteTest, APackageLeftInTheDatabaseGives122WithTheNotRemovedTexts) {
    Prepare(kExtras);
    InstallOther("leftover", "");  // no application: the complete removal does not see it
    MakeWizard();
    DialogScript none;
    RunComplete();
    EXPECT_EQ(COMPLETE_UNINSTALL_FAILED, W().GetResult());
    EXPECT_EQ(1, W().bDatabaseKept);
    EXPECT_EQ(
        "SID_COMPLETE_UNINSTALL_FAILED\n\n\tSID_GUI_UNINSTALL_WIN32_ZRK_LOG_LOCATION\n\n"
        "SID_GUI_UNINSTALL_ZRKDB_NOT_REMOVED",
        ResultText());
    EXPECT_EQ("leftover", Installed());
    EXPECT_TRUE(ExtrasRemain()) << "the extra files stay";
    EXPECT_TRUE(Exists(kDir));
    // The clean-up runs all the same.
    EXPECT_EQ(Marks(), PendingOperations());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(Exists(kDir + "\\VERSION"));
    EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns()) << "the server stays stopped";
    Finish();
    EXPECT_FALSE(W().isVisible()) << "Finish asks nothing";
}

TEST_F(UninstallerCompleteTest, AnInstallDirectoryThatHeldItemsBefore) {
    const std::string lines =
        "The installation directory contained items before\n"
        "KX Tessaly was installed.  Removing the directory\n"
        "will result in the removal of everything within it.\n";
    struct Case {
        const char* why;
        int answer;
        int result;
    } cases[] = {
        {"Continue", 0, UNINSTALL_SUCCESS},
        {"Cancel keeps the directory", 1, UNINSTALL_USER_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(std::string(kExtras) + "targetdir=flagged\r\n");
        MakeWizard();
        bool normalCursor = false;
        {
            DialogScript script;
            script.Box(DialogKind::Warning, "SID_GUI_WARNING_TITLE", c.answer);
            gui::testing::DialogHandler scripted = gui::testing::SetDialogHandler(nullptr);
            gui::testing::SetDialogHandler([&](const gui::DialogRequest& request) {
                normalCursor = !gui::WaitCursorShown();
                return scripted(request);
            });
            RunComplete();
            gui::testing::SetDialogHandler(scripted);
            ASSERT_EQ(1u, script.Seen().size());
            const gui::DialogRequest& box = script.Seen()[0];
            EXPECT_EQ("SID_FLAGGED_TARGET_DIR1\nSID_FLAGGED_TARGET_DIR2\n", box.text.toStdString());
            EXPECT_EQ((QStringList{"SID_GUI_CONTINUE", "SID_GUI_CANCEL"}), box.buttons);
            EXPECT_EQ(0, box.defaultButton);
            EXPECT_EQ(-1, box.escapeButton);
        }
        EXPECT_TRUE(normalCursor);
        EXPECT_EQ(c.result, W().GetResult());
        EXPECT_NE(std::string::npos, Log().find(lines));
        EXPECT_TRUE(ExtrasGone()) << "the extra files went before the question";
        EXPECT_TRUE(Exists(kDir));
        EXPECT_EQ(Marks(), PendingOperations()) << "the clean-up runs for every result";
        EXPECT_FALSE(KeyExists(kProductKey));
        DialogScript script;
        if (c.result == UNINSTALL_SUCCESS) script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
        Finish();
    }
}

// A folder of the user's named safety in the install directory (the
// product's list names its working folders among the files to delete):
// the wizard finds its directory as the silent removal does, whatever that
// folder holds, and leaves the machine as the silent removal does, complete
// or standard: the product goes, the user's folder stays, and after the
// restart it is all that is left of a complete removal.
TEST_F(UninstallerCompleteTest, TheUsersSafetyFolderStaysAndTheProductGoes) {
    std::string section = kExtras;
    section.insert(section.rfind("\r\n"), ";tsy/upgrade;tsy/safety");
    const std::string notes = kDir + "\\safety\\notes\\todo.txt";
    auto userFolder = [&] { Put(notes, "the user's"); };
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "standard");
        FreshMachine();
        Prepare(section);
        userFolder();
        MakeWizard();
        {
            DialogScript none;
            if (complete) ChooseComplete();
            Next();
            ASSERT_TRUE(WaitForLastPage());
        }
        EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
        EXPECT_EQ("", Installed());
        if (complete) {
            EXPECT_NE(std::string::npos, Log().find(kDir + "\\safety was not made by the setup.  Skipping ...\n"))
                << Log();
        }
        {
            DialogScript script;
            script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
            Finish();
        }
        wizard_.reset();
        const Machine afterWizard = Snapshot(*root_);
        EXPECT_EQ(Marks(), PendingOperations());
        EXPECT_EQ("", Differences(afterWizard, AfterSetupExe(complete ? std::vector<std::string>{"-s", "-r", "all"}
                                                                      : std::vector<std::string>{"-s", "-r"},
                                                             section, {}, userFolder)));
        std::string output;
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        EXPECT_EQ("the user's", ReadHostFile(Host(notes)));
        EXPECT_FALSE(Exists(kDir + "\\setup.exe"));
        EXPECT_FALSE(Exists(kDir + "\\install.ini"));
        if (!complete) continue;
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(Host(kDir)))
            left.push_back(fs::relative(e.path(), Host(kDir)).generic_string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ((std::vector<std::string>{"safety", "safety/notes", "safety/notes/todo.txt"}), left);
    }
}

// With the setup run from elsewhere the install directory holds nothing of
// the setup's own, so the complete removal empties it and removes it.
TEST_F(UninstallerCompleteTest, TheEmptiedInstallDirectoryIsRemoved) {
    Prepare(kExtras);
    for (const char* name : {"setup.exe", "setup_en.loc", "setup_de.loc", "install.ini", "tsyinstall.log"}) {
        Put(std::string("C:\\media\\") + name, ReadHostFile(Host(kDir + "\\" + name)));
        fs::remove(Host(kDir + "\\" + name));
    }
    fs::remove(Host(kDir + "\\VERSION"));
    MakeWizard({"-r"}, "C:\\media\\");
    DialogScript none;
    RunComplete();
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    EXPECT_FALSE(Exists(kDir));
}

// An extra file held open by another program: the final clean-up cannot
// delete it, so the removal ends incomplete and, as setup.exe's does, keeps
// the group, the keys and the setup's files, none of them marked. The
// restart takes nothing, and the wizard run again from the install
// directory (the entry's command) removes the rest; the restart after it
// removes the directory.
TEST_F(UninstallerCompleteTest, AnExtraFileThatStaysIsRemovedByTheWizardRunAgainAfterARestart) {
    Prepare(kExtras);
    FILE* held = win::_fsopen(kUrlFile, "rb", win::_SH_DENYRW);
    ASSERT_NE(nullptr, held);
    MakeWizard();
    {
        DialogScript none;
        RunComplete();
    }
    win::fclose(held);
    EXPECT_EQ(UNINSTALL_INCOMPLETE, W().GetResult());
    EXPECT_EQ("SID_UNINSTALL_INCOMPLETE\n\n", ResultText());
    EXPECT_NE(std::string::npos, Log().find(std::string("Unable to delete ") + kUrlFile + ";Failure\n")) << Log();
    {
        DialogScript none;
        Finish();
    }
    EXPECT_FALSE(W().isVisible()) << "Finish asks nothing";
    wizard_.reset();
    EXPECT_EQ("", Installed());
    EXPECT_TRUE(Exists(kUrlFile));
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    EXPECT_TRUE(fs::is_directory(Host(kGroup)));
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();

    MakeWizard();
    EXPECT_EQ(0, W().bStartupFailed);
    {
        DialogScript none;
        RunComplete();
    }
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    {
        DialogScript script;
        script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
        Finish();
    }
    wizard_.reset();
    EXPECT_TRUE(ExtrasGone());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_FALSE(Exists(kGroup));
    EXPECT_EQ(Marks(), PendingOperations());
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    EXPECT_FALSE(Exists(kDir));
}

}  // namespace
}  // namespace uninstallertest
