// The uninstall wizard's standard removal, driven headless with scripted
// dialogs: the machine it leaves equals the one `setup.exe -s -r` leaves;
// "__no_packages__"; the dependency conflict (Continue reruns the list,
// Cancel, Escape and a failing removal end with 104); Cancel, Escape and the
// close on the first page logging the cancel; the close refused while the
// removal runs; a worker that cannot start; the reboot offer, and with the
// sample catalogues its box shown for real and the completion heading.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/uninstallerfixture.h"
#include "support/catalogue.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/tsymbox.h"

namespace uninstallertest {
namespace {

using gui::DialogKind;
using guitest::DialogScript;

class UninstallerStandardTest : public UninstallerFixture {
protected:
    // A fresh machine, for the next row of a table.
    void FreshMachine() {
        // TearDown followed by SetUp gives each table row the machine a new test would get.
        TearDown();
        SetUp();
    }
    // Next on the first page, then the run to the last page.
    void RunRemoval() {
        // A failing ASSERT inside this void helper returns only from the helper; the calling test
        // goes on.
        Next();
        ASSERT_TRUE(WaitForLastPage());
    }
};

TEST_F(UninstallerStandardTest, LeavesTheMachineAsTheSilentRemovalDoes) {
    Prepare(kExtras);
    MakeWizard();
    // The label's text when each package's bar is reset, and the bar's values.
    std::vector<std::string> labels;
    std::vector<int> finals;
    // QProgressBar::reset leaves the value below the minimum, so a negative value marks a reset.
    // The label read at that moment shows which package the bar now follows.
    gui::testing::SetBarObserver([&](QProgressBar* bar, int value) {
        // Only the wizard's own removal bar is recorded.
        if (bar != W().pbarUninstall) return;
        if (value < 0) labels.push_back(W().lblUninstalling->text().toStdString());
        if (value == 100) finals.push_back(value);
    });
    {
        DialogScript script;
        RunRemoval();
        EXPECT_EQ(0u, script.Seen().size()) << "a standard removal asks nothing";
    }
    // The observer is cleared so that later bar changes, during Finish, are not recorded through
    // the lambda's references.
    gui::testing::SetBarObserver(nullptr);
    // Each label is the uninstalling identifier, two spaces, the package name and " package".
    // There is one per package, in removal order.
    EXPECT_EQ((std::vector<std::string>{"SID_UNINSTALLING  tsyserver package", "SID_UNINSTALLING  tsyweb package"}),
              labels)
        << "one reset per package, after its label";
    EXPECT_EQ(2u, finals.size()) << "the bar is filled after each package";
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    // Success gives its identifier, a blank line, and then the text about files marked for removal
    // at restart.
    EXPECT_EQ("SID_UNINSTALL_SUCCESS\n\nSID_GUI_UNINSTALL_MARK_FINAL_UNINSTALL_VERBOSE", ResultText());
    EXPECT_FALSE(W().backButton()->isVisible());
    EXPECT_FALSE(W().cancelButton()->isVisible());
    EXPECT_TRUE(W().finishButton()->isVisible());
    EXPECT_FALSE(W().pPreparingBox->isVisible());
    EXPECT_FALSE(gui::WaitCursorShown());
    // The first log line joins the start-up checks with semicolons. After it come the zrk code's
    // text and the result's text.
    EXPECT_EQ(
        "Acquiring target directory from zrk registry;User has sufficient permissions for the install;Success\n"
        "SID_ZRK_ERR_OK\nSID_UNINSTALL_SUCCESS\n",
        Log());
    {
        DialogScript script;
        // Button 1 of the reboot box is "later", as TheRebootOffer's button list shows, so this
        // answer puts the restart off.
        script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
        Finish();
        // The script matches the box by its caption, the reboot-required text, while the box's
        // body shows the completion heading.
        EXPECT_EQ("SID_GUI_UNINSTALL_COMPLETE_HEADER", script.Seen().at(0).text.toStdString());
    }
    EXPECT_FALSE(W().isVisible());
    // The wizard is destroyed before the snapshot, so anything it does when it goes away is part
    // of the comparison.
    wizard_.reset();
    const Machine afterWizard = Snapshot(*root_);
    EXPECT_EQ("", afterWizard.at("<restart.log>")) << "the restart was put off";

    // The same prepared machine, with its extras, is run through the silent removal for
    // comparison.
    const Machine afterSilent = AfterSetupExe({"-s", "-r"}, kExtras);

    // Differences returns an empty string when the two machines match.
    EXPECT_EQ("", Differences(afterWizard, afterSilent));
    // What both left, in short.
    EXPECT_EQ(Marks(), PendingOperations());
    EXPECT_EQ("", Installed());
    EXPECT_FALSE(KeyExists(kProductKey));
    // A standard removal leaves the extras in place.
    EXPECT_TRUE(ExtrasRemain());
}

TEST_F(UninstallerStandardTest, NoPackagesOfItsOwnRemovesNothingAndCleansUp) {
    // The marker is given in mixed case and still means that the installation has no packages of
    // its own to remove.
    Prepare("uninstall_packages=__No_Packages__\r\n");
    MakeWizard();
    DialogScript script;
    RunRemoval();
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    EXPECT_EQ(0, W().GetLastZrkCode());
    // Both packages stay installed, yet the product key, VERSION and the language catalogue are
    // removed, and the server is stopped and uninstalled.
    EXPECT_EQ("tsyserver;tsyweb", Installed());
    EXPECT_EQ(0, W().pbarUninstall->value()) << "nothing moved the bar";
    EXPECT_FALSE(W().pPreparingBox->isVisible()) << "taken down before the last page";
    // The preparing box was never shown during this run, not merely hidden at the end.
    EXPECT_EQ(0, W().bPreparingBoxShown);
    EXPECT_EQ(Marks(), PendingOperations());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(Exists(kDir + "\\VERSION"));
    EXPECT_FALSE(Exists(kDir + "\\setup_de.loc"));
    EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());
}

// ---------------------------------------------------------------------------
// Dependency conflicts: addon needs tsyweb, so the smart removal of tsyweb
// is refused with 12.

class UninstallerDependencyTest : public UninstallerStandardTest {
protected:
    void PrepareWithAddon() {
        Prepare(kExtras);
        // addon depends on tsyweb, so removing tsyweb raises the dependency question.
        InstallOther("addon", DependsOn("tsyweb"));
    }
};

TEST_F(UninstallerDependencyTest, ContinueRemovesTheDependentsAndRunsTheListAgain) {
    PrepareWithAddon();
    MakeWizard();
    std::string list;
    {
        DialogScript script;
        // The dialog is matched by its class name, and the callback's return value becomes the
        // dialog's result.
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            list = ListText(dialog);
            EXPECT_EQ("SID_GUI_WARNING_TITLE", dialog->windowTitle().toStdString());
            // The class name has matched, so the dialog is read as a MultiPurposeDisplay to reach
            // its two labels.
            auto* display = static_cast<MultiPurposeDisplay*>(dialog);
            EXPECT_EQ("SID_UNINSTALL_HANDLING_DEPENDENCY\nSID_COMPLETE_UNINSTALL_WARNING2\n",
                      display->lblPreBox->text().toStdString());
            EXPECT_EQ("SID_CONTINUE_OR_CANCEL_UNINSTALL", display->lblPostBox->text().toStdString());
            EXPECT_FALSE(gui::WaitCursorShown()) << "the user answers with the normal cursor";
            // Click(true) gives the answer that continues: the dependents are removed and the
            // package list runs again.
            return Click(true)(dialog);
        });
        RunRemoval();
    }
    // Each name in the list is preceded by a newline and followed by " package" and a newline.
    EXPECT_EQ("\naddon package\n", list);
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    EXPECT_EQ("", Installed());
    // The dependency line comes before the removal of the necessary files. Only after that does
    // the list finish and report success.
    EXPECT_EQ(
        "Acquiring target directory from zrk registry;User has sufficient permissions for the install;Success\n"
        "addon must be removed before the install can continue.\nRemoving necessary files.\n"
        "Files successfully removed.\nSID_ZRK_ERR_OK\nSID_UNINSTALL_SUCCESS\n",
        Log());
    EXPECT_EQ(Marks(), PendingOperations());
}

// A second conflict in the same run: its names come below the first one's.
TEST_F(UninstallerDependencyTest, ALaterQuestionListsItsNamesBelowTheEarlierOnes) {
    Prepare(kExtras);
    InstallOther("addon1", DependsOn("tsyserver"));
    InstallOther("addon2", DependsOn("tsyweb"));
    MakeWizard();
    std::vector<std::string> lists;
    auto answer = [&](QDialog* dialog) {
        lists.push_back(ListText(dialog));
        return Click(true)(dialog);
    };
    {
        DialogScript script;
        // The two Modal entries answer the two questions in the order they come.
        script.Modal("MultiPurposeDisplay_Impl", answer).Modal("MultiPurposeDisplay_Impl", answer);
        RunRemoval();
    }
    // The second list keeps addon1 and adds addon2 below it. The display therefore builds up over
    // the run instead of starting empty.
    EXPECT_EQ((std::vector<std::string>{"\naddon1 package\n", "\naddon1 package\n\naddon2 package\n"}), lists);
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    EXPECT_EQ("", Installed());
}

TEST_F(UninstallerDependencyTest, RefusedOrFailingDependencyRemovalEndsWith104) {
    const std::string head =
        "Acquiring target directory from zrk registry;"
        "User has sufficient permissions for the install;Success\n"
        "addon must be removed before the install can continue.\n";
    // holdAddonFile locks a file of the dependent package so that its removal fails.
    struct Case {
        const char* why;
        std::function<int(QDialog*)> answer;
        bool holdAddonFile;
        int lastCode;
        std::string log;  // after the head, up to the texts
    } cases[] = {
        {"Cancel declines", Click(false), false, ZRK_ERR_DEPENDENCY, ""},
        {"Escape declines too: nothing is removed without consent", Escape, false, ZRK_ERR_DEPENDENCY, ""},
        {"the dependent package cannot be removed", Click(true), true, ZRK_ERR_PERMISSIONS,
         "Removing necessary files.\nUnable to resolve conflicts during upgrade.  Install aborting\n"
         "Unable to remove files.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        PrepareWithAddon();
        MakeWizard();
        FILE* held = nullptr;
        if (c.holdAddonFile) {
            // Denying read and write on addon.txt keeps the package manager from deleting it,
            // which ends the run with the permissions code.
            held = win::_fsopen("C:\\Program Files\\addon\\addon.txt", "rb", win::_SH_DENYRW);
            ASSERT_NE(nullptr, held);
        }
        {
            DialogScript script;
            script.Modal("MultiPurposeDisplay_Impl", c.answer);
            RunRemoval();
        }
        // The file is released only once the run is over, so that the failure stays in place for
        // the whole removal.
        if (held) win::fclose(held);
        EXPECT_EQ(INSTALL_ERR_ZRK, W().GetResult());
        EXPECT_EQ(c.lastCode, W().GetLastZrkCode());
        // For example, Cancel leaves ZRK_ERR_DEPENDENCY, which gives "SID_ZRK_ERR_DEPENDENCY"; the
        // locked file gives "SID_ZRK_ERR_PERMISSIONS".
        const std::string zrkText =
            "SID_ZRK_ERR_" + std::string(c.lastCode == ZRK_ERR_PERMISSIONS ? "PERMISSIONS" : "DEPENDENCY");
        EXPECT_EQ("SID_INSTALL_ERR_ZRK\n\n" + zrkText, ResultText());
        EXPECT_EQ(head + c.log + zrkText + "\nSID_INSTALL_ERR_ZRK\n", Log());
        // tsyserver is removed before the refused tsyweb, so addon and tsyweb remain.
        EXPECT_EQ("addon;tsyweb", Installed()) << "tsyserver went before the conflict";
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations()) << "no clean-up after a failure";
        EXPECT_TRUE(KeyExists(kProductKey));
        // The server is stopped and uninstalled before the packages go, and it is not restarted
        // after the failure.
        EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns()) << "the server stays stopped";
        DialogScript none;
        Finish();
        EXPECT_FALSE(W().isVisible()) << "Finish after a failure asks nothing";
    }
}

// ---------------------------------------------------------------------------
// The window's close while the removal runs, and a worker that cannot start.

TEST_F(UninstallerStandardTest, CloseAndEscapeAreRefusedWhileTheWorkerRuns) {
    Prepare(kExtras);
    MakeWizard();
    // The worker pauses at its first hold point, and the test waits up to 30 seconds for it to get
    // there.
    gui::testing::HoldWorkerAt(1);
    Next();
    ASSERT_TRUE(gui::testing::WaitForHeldWorker(30000));
    EXPECT_EQ(W().UninstallProgress, W().currentPage());
    // QWidget::close returns false when the close event is ignored.
    EXPECT_FALSE(W().close()) << "the close is refused";
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent straight to the wizard; it must neither close it nor reject it.
    QApplication::sendEvent(&W(), &escape);
    EXPECT_TRUE(W().isVisible());
    EXPECT_FALSE(W().cancelButton()->isVisible());
    gui::testing::ReleaseWorker();
    ASSERT_TRUE(WaitForLastPage());
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    // The worker's handle is cleared once the removal has ended.
    EXPECT_EQ(nullptr, W().hWorkerThread);
    EXPECT_TRUE(W().close()) << "on the last page the window closes";
}

// Leaving on the first page by Cancel, Escape or the window's close: the
// log gets Cancel's result text, and nothing of the installation changes.
TEST_F(UninstallerStandardTest, EveryWayOutOfTheFirstPageLogsTheCancel) {
    // Whichever way the user leaves, the start-up checks, the OK code and the cancel text are
    // logged.
    const std::string log =
        "Acquiring target directory from zrk registry;User has sufficient permissions for the install;Success\n"
        "SID_ZRK_ERR_OK\nSID_UNINSTALL_USER_CANCEL\n";
    struct Case {
        const char* why;
        std::function<void()> leave;
        bool ends;  // else the last page shows
    } cases[] = {
        {"Cancel shows the last page", [this] { QTest::mouseClick(W().cancelButton(), Qt::LeftButton); }, false},
        {"Escape ends the wizard", [] { ASSERT_TRUE(Press(Qt::Key_Escape)); }, true},
        {"the window's close ends the wizard", [this] { EXPECT_TRUE(W().close()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras);
        MakeWizard();
        // The wizard must be the active window before keys and the close are sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
        {
            DialogScript none;
            c.leave();
        }
        // The wizard stays visible exactly when the row's way out shows the last page.
        EXPECT_EQ(!c.ends, W().isVisible());
        if (!c.ends) {
            EXPECT_EQ(W().UninstallComplete, W().currentPage());
        }
        EXPECT_EQ(UNINSTALL_USER_CANCEL, W().GetResult());
        EXPECT_EQ(log, Log());
        EXPECT_EQ("tsyserver;tsyweb", Installed());
        EXPECT_EQ("", Server().TakeRuns()) << "the server is not touched";
    }
}

TEST_F(UninstallerStandardTest, AWorkerThatCannotStartEndsWith104AndRemovesNothing) {
    Prepare(kExtras);
    MakeWizard();
    // The next worker start fails, so Next reaches the last page with no removal.
    gui::testing::FailWorkerStart(1);
    DialogScript script;
    Next();
    EXPECT_EQ(W().UninstallComplete, W().currentPage());
    EXPECT_EQ(INSTALL_ERR_ZRK, W().GetResult());
    // The start failure is reported as the memory code under the zrk error.
    EXPECT_EQ("SID_INSTALL_ERR_ZRK\n\nSID_ZRK_ERR_MEMORY", ResultText());
    EXPECT_EQ("tsyserver;tsyweb", Installed());
    EXPECT_FALSE(W().pPreparingBox->isVisible());
    EXPECT_FALSE(gui::WaitCursorShown());
    EXPECT_NE(std::string::npos, Log().find("The removal could not be started.\n"));
}

// An upgrade of the installation that has not finished (its record in the
// Windows directory), or a record of one that cannot be used: the wizard
// removes nothing, stops no server and says why on its last page.
TEST_F(UninstallerStandardTest, AnUnfinishedUpgradeIsLeftAlone) {
    struct Case {
        const char* why;
        std::string record;
        int result;
        std::string text;
    } cases[] = {
        {"the record of the unfinished upgrade",
         "[upgrade]\r\ndirectory=" + kDir + "\r\npackages=__no_packages__\r\nversion=5.6\r\n",
         UNINSTALL_UPGRADE_UNFINISHED, "SID_UNINSTALL_UPGRADE_UNFINISHED" + kDir + "\n"},
        {"a record without its package list", "[upgrade]\r\ndirectory=" + kDir + "\r\nversion=5.6\r\n",
         UPGRADE_RECORD_UNUSABLE, "SID_UPGRADE_RECORD_UNUSABLE C:\\WINDOWS\\tsyupgrade.ini\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Every row rebuilds the machine, including the first.
        FreshMachine();
        Prepare(kExtras);
        WriteWin("C:\\WINDOWS\\tsyupgrade.ini", c.record.c_str());
        // Runs recorded while preparing are drained first, so the check at the end sees only the
        // wizard's runs.
        StandInServer(*root_).TakeRuns();
        MakeWizard();
        // The snapshot is taken after the wizard is built, so only Next and Finish count toward
        // any difference.
        const Machine before = Snapshot(*root_);
        DialogScript script;
        Next();
        ASSERT_TRUE(WaitForLastPage());
        EXPECT_EQ(c.result, W().GetResult());
        // Position 0 means the text starts with the expected part. The first case has the
        // directory right after the identifier; the second has a space and the record's path.
        EXPECT_EQ(0u, ResultText().find(c.text)) << ResultText();
        Finish();
        EXPECT_EQ("", Differences(before, Snapshot(*root_)));
        EXPECT_EQ("", StandInServer(*root_).TakeRuns());
        EXPECT_EQ("tsyserver;tsyweb", Installed());
    }
}

// ---------------------------------------------------------------------------
// Finish after a successful removal offers the restart.

// The uninstall shortcut held open by another program: the group stays, so
// the removal ends incomplete, keeps the keys and marks nothing, and Finish
// offers no restart. The wizard run again (the entry's command; the server
// program is gone by then) finishes the machine of the silent removal.
TEST_F(UninstallerStandardTest, AnIncompleteRemovalIsFinishedByTheWizardRunAgain) {
    Prepare(kExtras);
    // Only the group's uninstall shortcut is held, and it stays open for the whole first run.
    const std::string shortcut = std::string(kGroup) + "\\SID_UNINSTALL_LINK.lnk";
    FILE* held = win::_fsopen(shortcut.c_str(), "rb", win::_SH_DENYRW);
    ASSERT_NE(nullptr, held);
    MakeWizard();
    {
        DialogScript none;
        RunRemoval();
    }
    win::fclose(held);
    EXPECT_EQ(UNINSTALL_INCOMPLETE, W().GetResult());
    EXPECT_EQ("SID_UNINSTALL_INCOMPLETE\n\n", ResultText());
    {
        DialogScript none;
        Finish();
    }
    EXPECT_FALSE(W().isVisible());
    EXPECT_EQ("", Installed());
    EXPECT_TRUE(Exists(shortcut));
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    // Nothing is marked for restart, and Finish did not restart.
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    EXPECT_TRUE(RestartLog(*root_).empty());

    // A new wizard is built on the machine left incomplete, and its start must succeed.
    MakeWizard();
    EXPECT_EQ(0, W().bStartupFailed);
    {
        DialogScript none;
        RunRemoval();
    }
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    {
        DialogScript script;
        // Answering "later" keeps the restart log empty, so the comparison that follows stays like
        // for like.
        script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", 1);
        Finish();
    }
    wizard_.reset();
    const Machine afterWizard = Snapshot(*root_);
    EXPECT_EQ("", Differences(afterWizard, AfterSetupExe({"-s", "-r"}, kExtras)));
}

TEST_F(UninstallerStandardTest, TheRebootOffer) {
    struct Case {
        const char* why;
        int answer;
        bool refuse;
        bool unableBox;
        size_t restarts;
    } cases[] = {
        {"Restart now", 0, false, false, 1},
        {"Restart later", 1, false, false, 0},
        {"Restart now, refused by Windows", 0, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras);
        // The machine is set so that ExitWindowsEx fails, which makes the wizard show the box
        // saying it could not restart.
        if (c.refuse) root_->SetSetting("fail", "ExitWindowsEx", "1");
        MakeWizard();
        {
            DialogScript none;
            RunRemoval();
        }
        DialogScript script;
        // For example, answer 0 picks "Restart now" and answer 1 "Restart later", in the button
        // order checked below.
        script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_REBOOT_REQUIRED", c.answer);
        if (c.unableBox) script.Box(DialogKind::Information, "SID_GUI_UNINSTALL_UNABLE_TO_REBOOT", 0);
        Finish();
        const auto& seen = script.Seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ((QStringList{"SID_GUI_UNINSTALL_REBOOT_NOW", "SID_GUI_UNINSTALL_REBOOT_LATER"}), seen[0].buttons);
        EXPECT_EQ(0, seen[0].defaultButton);
        // The reboot box has no escape button, so it cannot be dismissed without a choice.
        EXPECT_EQ(-1, seen[0].escapeButton);
        if (c.unableBox) {
            ASSERT_EQ(2u, seen.size());
            EXPECT_EQ("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL", seen[1].text.toStdString());
            EXPECT_EQ(QStringList{"SID_GUI_OK"}, seen[1].buttons);
        }
        std::vector<std::string> restarts = RestartLog(*root_);
        ASSERT_EQ(c.restarts, restarts.size());
        if (c.restarts) {
            // A restart now logs a single ExitWindowsEx call with the reboot flag.
            EXPECT_EQ("ExitWindowsEx flags=0x00000002 EWX_REBOOT reason=0x00000000", restarts[0]);
        }
        EXPECT_FALSE(W().isVisible()) << "the wizard ends after the offer";
    }
}

// ---------------------------------------------------------------------------
// The sample catalogues' texts at the end of a standard removal.

class UninstallerSampleTextsTest : public UninstallerStandardTest {
protected:
    // The fixture's catalogue is replaced by the real sample catalogue for language_.
    std::string Catalogue() const override { return CatalogueFile(language_); }
    static std::string CatalogueFile(const std::string& code) {
        return ReadHostFile(std::string(MEDIA_DIR) + "/setup_" + code + ".loc");
    }
    // language_ is changed before FreshMachine in the loop, so anything that reads Catalogue()
    // while the machine is rebuilt sees the new code.
    std::string language_ = "en";
};

// The completion heading holds for every result, and the restart box, shown
// for real, says it and is wide enough for its caption in the title font
// beside the title bar's buttons; a mouse click puts the restart off.
TEST_F(UninstallerSampleTextsTest, TheHeadingAndTheRestartBoxAsWideAsItsCaption) {
    const struct {
        const char* code;
        const char* heading;
    } cases[] = {
        {"en", "The removal program has finished."},
        {"de", "Das Programm zum Entfernen ist beendet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        language_ = c.code;
        FreshMachine();
        Prepare(kExtras);
        // The language is passed on the wizard's command line as well as through the catalogue.
        MakeWizard({"-r", "-l", c.code});
        {
            DialogScript none;
            RunRemoval();
        }
        EXPECT_EQ(c.heading, W().lblUninstallComplete->text().toStdString());
        const std::string text = CatalogueFile(c.code);
        const QString caption = QString::fromStdString(CatalogueEntry(text, "SID_GUI_UNINSTALL_REBOOT_REQUIRED"));
        const QString later = QString::fromStdString(CatalogueEntry(text, "SID_GUI_UNINSTALL_REBOOT_LATER"));
        QString shownText;
        int shownWidth = 0;
        // The box appears only once Finish runs its modal loop. The answer therefore checks again
        // every 10 milliseconds until a visible message box is the active modal widget.
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, answer);
                return;
            }
            shownText = box->text();
            shownWidth = box->width();
            // The button whose text matches the catalogue's "later" entry is clicked, so the
            // restart is put off.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == later) QTest::mouseClick(button, Qt::LeftButton);
        };
        DialogScript script;
        // kShowForReal lets the box actually show, so that its width can be measured.
        script.Box(DialogKind::Information, caption.toStdString(), gui::testing::kShowForReal);
        QTimer::singleShot(0, answer);
        Finish();
        EXPECT_EQ(c.heading, shownText.toStdString());
        QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        titleFont.setBold(true);
        const int captionText = QFontMetrics(titleFont).horizontalAdvance(caption);
        // Three title-bar heights are allowed for the title bar's buttons. For example, a caption
        // 200 pixels wide with a 20-pixel title bar needs a box at least 260 pixels wide.
        const int titleButtons = 3 * W().style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &W());
        EXPECT_GE(shownWidth, captionText + titleButtons) << "caption text " << captionText;
        EXPECT_TRUE(RestartLog(*root_).empty()) << "the restart was put off";
        EXPECT_FALSE(W().isVisible());
    }
}

}  // namespace
}  // namespace uninstallertest
