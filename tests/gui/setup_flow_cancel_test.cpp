// The install wizard's Cancel, close and Escape on every page, with and
// without a worker running, and the dependency dialog of an installation
// blocked by an installed package: what the run ends with and what it
// leaves on the machine. Workers are held at a progress report (the test
// hook of the worker threads) while the test acts.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

using gui::DialogKind;

class SetupFlowCancelTest : public FlowFixture {
protected:
    // Holds the next worker at its first progress report, runs start (which
    // starts it) and waits until it is held.
    void StartHeld(const std::function<void()>& start) {
        gui::testing::HoldWorkerAt(1);
        start();
        ASSERT_TRUE(gui::testing::WaitForHeldWorker(60000));
    }
    // For the box of a held worker's step, shown for real: once it is up
    // (its text in boxText_) the worker goes on to the step's end. A box
    // still up over the completion page fails the test with `outlived` and
    // is closed, so that the test ends. box_ is null once the box is gone.
    void ReleaseOnceTheBoxIsUp(const char* outlived) {
        boxText_.clear();
        box_ = nullptr;
        watch_ = [this, outlived] {
            if (boxText_.empty()) {
                box_ = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box_ && box_->isVisible()) {
                    boxText_ = box_->text().toStdString();
                    gui::testing::ReleaseWorker();
                }
            } else if (box_ && box_->isVisible() && Page() == W().InstallComplete) {
                ADD_FAILURE() << outlived;
                box_->done(0);
                return;
            }
            if (boxText_.empty() || box_) QTimer::singleShot(10, watch_);
        };
        QTimer::singleShot(0, watch_);
    }

    QPointer<QMessageBox> box_;
    std::string boxText_;
    std::function<void()> watch_;
};

enum class How { Close, Escape };

void Act(Setup_Impl& w, How how) {
    if (how == How::Close)
        w.close();
    else
        QTest::keyClick(&w, Qt::Key_Escape);
}

TEST_F(SetupFlowCancelTest, CancelDuringTheInstallation) {
    struct Case {
        const char* why;
        int answer;  // 0 Yes, 1 No
        int result;
        int zrkCode;
    } cases[] = {
        {"confirmed: the package manager stops, the run is rolled back", 0, INSTALL_USER_CANCEL, ZRK_ERR_ABORTED},
        {"refused: the installation goes on", 1, INSTALL_SUCCESS, ZRK_ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        const MachineState before = TakeState(root_->HostDir());
        const MachineState silent = SilentRun({"-s"});
        guitest::DialogScript script;
        script.Box(DialogKind::Critical, T("SID_GUI_WARNING_TITLE"), c.answer);
        FlowSetup& w = StartWizard();
        PassLicence();
        Next();
        StartHeld([&] { Next(); });
        ASSERT_EQ(w.InstallProgress, Page());
        Click(w.cancelButton());
        ASSERT_EQ(1u, script.Seen().size());
        EXPECT_EQ(T("SID_INSTALL_CANCEL") + "\n" + T("SID_ARE_YOU_SURE_CANCEL"), script.Seen()[0].text.toStdString());
        EXPECT_EQ(c.answer == 1, gui::WaitCursorShown());
        gui::testing::ReleaseWorker();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_EQ(c.zrkCode, w.iLastZrkCode);
        Finish();
        const MachineState after = EndAndTakeState();
        if (c.result == INSTALL_SUCCESS) {
            EXPECT_EQ("", silent.Diff(after));
        } else {
            // Nothing installed, nothing of the product left; the package
            // manager keeps its root value.
            EXPECT_EQ("", Installed());
            EXPECT_EQ("+WINDOWS/kxtzrkreg.ini\n", before.Diff(after));
            EXPECT_EQ("", ServerCalls(kInstallDir));
        }
    }
}

// The confirmation of a Cancel (the Cancel button clicked with the mouse,
// or Escape), shown for real and left unanswered while the installation
// ends: it goes by itself, the page shows the success, and the keyboard is
// the wizard's again: Escape there ends it.
TEST_F(SetupFlowCancelTest, TheCancelConfirmationGoesWhenTheInstallationEnds) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "the Cancel button");
        FreshMachine();
        const MachineState silent = SilentRun({"-s"});
        guitest::DialogScript script;
        FlowSetup& w = StartWizard();
        PassLicence();
        Next();
        StartHeld([&] { Next(); });
        ASSERT_EQ(w.InstallProgress, Page());
        script.Box(DialogKind::Critical, T("SID_GUI_WARNING_TITLE"), gui::testing::kShowForReal);
        ReleaseOnceTheBoxIsUp("the confirmation outlived the installation");
        if (escape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            MouseClick(w.cancelButton());
        EXPECT_EQ(T("SID_INSTALL_CANCEL") + "\n" + T("SID_ARE_YOU_SURE_CANCEL"), boxText_);
        EXPECT_TRUE(box_.isNull()) << "the box is gone";
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        EXPECT_EQ(0u, w.mleInstallComplete->toPlainText().toStdString().find(T("SID_INSTALL_SUCCESS")));
        EXPECT_FALSE(gui::WaitCursorShown());
        ASSERT_TRUE(guitest::ProcessUntil([&] { return QGuiApplication::focusWindow() == w.windowHandle(); }))
            << "the wizard has the keyboard again";
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        EXPECT_FALSE(w.isVisible()) << "Escape ended the wizard";
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

// The completion page after an installation gives Finish the keyboard, also
// when the confirmation of a Cancel went by itself as the installation
// ended: Enter there finishes, and shows no read-me. The read-me button
// stays in the Tab order, and pressing it (Space, or the mouse) shows the
// read-me.
TEST_F(SetupFlowCancelTest, EnterFinishesTheCompletionPage) {
    struct Case {
        const char* why;
        bool box;
        bool enter;  // else Tab to the read-me button
    } cases[] = {
        {"straight from the installation, Enter", false, true},
        {"straight from the installation, Tab", false, false},
        {"after the confirmation that went by itself, Enter", true, true},
        {"after the confirmation that went by itself, Tab", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        guitest::DialogScript script;
        FlowSetup& w = StartWizard();
        PassLicence();
        Next();
        if (c.box) {
            StartHeld([&] { Next(); });
            ASSERT_EQ(w.InstallProgress, Page());
            script.Box(DialogKind::Critical, T("SID_GUI_WARNING_TITLE"), gui::testing::kShowForReal);
            ReleaseOnceTheBoxIsUp("the confirmation outlived the installation");
            MouseClick(w.cancelButton());
            EXPECT_EQ(T("SID_INSTALL_CANCEL") + "\n" + T("SID_ARE_YOU_SURE_CANCEL"), boxText_);
            EXPECT_TRUE(box_.isNull()) << "the box is gone";
        } else {
            Next();
        }
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        // The window manager gives the wizard the keyboard back when the
        // preparing box goes; the box of the Cancel gives it back itself.
        if (!c.box) w.activateWindow();
        ASSERT_EQ(INSTALL_SUCCESS, w.iResult);
        ASSERT_TRUE(w.pbReadMe->isVisible());
        ASSERT_TRUE(guitest::ProcessUntil([&] { return QGuiApplication::focusWindow() == w.windowHandle(); }))
            << "the wizard has the keyboard";
        if (c.enter) {
            QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
            EXPECT_FALSE(w.isVisible()) << "Enter finished the wizard";
            EXPECT_EQ(c.box ? 1u : 0u, script.Seen().size()) << "no read-me";
            continue;
        }
        int readMes = 0;
        auto readMe = [&](QDialog*) {
            ++readMes;
            return static_cast<int>(QDialog::Accepted);
        };
        script.Modal("MultiPurposeDisplay_Impl", readMe).Modal("MultiPurposeDisplay_Impl", readMe);
        for (int tabs = 0; tabs < 8 && QApplication::focusWidget() != w.pbReadMe; ++tabs)
            QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
        ASSERT_EQ(w.pbReadMe, QApplication::focusWidget()) << "Tab reaches the read-me button";
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Space);
        EXPECT_EQ(1, readMes) << "Space shows the read-me";
        MouseClick(w.pbReadMe);
        EXPECT_EQ(2, readMes) << "a click shows the read-me";
        Finish();
    }
}

// A package-manager installation whose web console needs exactly the
// earlier server: the kept upgrade's new server meets it as a dependent.
TEST_F(SetupFlowCancelTest, ADependencyConflictAsksBeforeAnythingIsRemoved) {
    struct Case {
        const char* why;
        std::function<int(MultiPurposeDisplay_Impl*)> answer;
        int result;
        std::vector<std::string> silent;
        const char* installed;
        const char* logLines;
        // clang-format off
    } cases[] = {
        {"Continue: the console goes and the installation starts again",
         Continue,
         INSTALL_SUCCESS, {"-s", "-f"}, "tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0",
         "tsyconsole must be removed before the install can continue.\nRemoving necessary files.\n"
         "Files successfully removed.\n"},
        {"Cancel: nothing removed, the upgrade rolled back",
         Cancel,
         INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, {"-s"}, "tsyconsole-6.2;tsyplugin-6.2",
         "tsyconsole must be removed before the install can continue.\n"},
        {"Escape counts as Cancel",
         Escape,
         INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, {"-s"}, "tsyconsole-6.2;tsyplugin-6.2",
         "tsyconsole must be removed before the install can continue.\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Zrk62(true);
        const MachineState silent = SilentRun(c.silent);
        guitest::DialogScript script;
        std::string listed;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            auto* d = static_cast<MultiPurposeDisplay_Impl*>(dialog);
            EXPECT_EQ(T("SID_GUI_WARNING_TITLE"), d->windowTitle().toStdString());
            EXPECT_EQ(T("SID_THE_FOLLOWING_MUST_BE_REMOVED"), d->lblPreBox->text().toStdString());
            EXPECT_EQ(T("SID_CONTINUE_OR_CANCEL_INSTALL"), d->lblPostBox->text().toStdString());
            EXPECT_EQ(T("SID_GUI_CONTINUE"), d->pbOk->text().toStdString());
            EXPECT_EQ(T("SID_GUI_CANCEL"), d->pbCancel->text().toStdString());
            EXPECT_FALSE(gui::WaitCursorShown());
            listed = d->mleMultiPurpose->toPlainText().toStdString();
            return c.answer(d);
        });
        FlowSetup& w = StartWizard();
        PassLicence();
        Next();
        const size_t logBefore = Log().size();
        Next();
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ("\ntsyconsole\n", listed);
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_EQ(c.installed, Installed());
        // The wizard's own lines about the conflict, in order, and nothing
        // else between the summary and the result.
        std::string lines;
        std::string log = Log().substr(logBefore);
        for (const char* line :
             {"tsyconsole must be removed before the install can continue.\n", "Removing necessary files.\n",
              "Files successfully removed.\n", "Unable to remove files.\n"})
            if (log.find(line) != std::string::npos) lines += line;
        EXPECT_EQ(c.logLines, lines);
        if (c.result != INSTALL_SUCCESS) {
            EXPECT_NE(std::string::npos,
                      w.mleInstallComplete->toPlainText().toStdString().find(T(ZrkErrorStringId(ZRK_ERR_DEPENDENCY))));
        }
        Finish();
        EXPECT_EQ("", silent.Diff(EndAndTakeState()));
    }
}

// A close or Escape while a worker runs, as one test of its own.
enum class WorkerPath { BackupOfOlder, RemovalOfZrk, Install };
struct WorkerCase {
    const char* name;
    const char* why;
    WorkerPath path;
    How how;
    // The box the close shows (none: empty caption) and its answer.
    const char* boxSid;
    int result;
    std::string serverCalls;
};

void PrintTo(const WorkerCase& worker, std::ostream* out) { *out << worker.why; }

class SetupFlowCancelWorkerTest : public SetupFlowCancelTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(SetupFlowCancelWorkerTest, CloseAndEscapeWhileItRuns) {
    using Path = WorkerPath;
    const WorkerCase& c = GetParam();
    if (c.path == Path::BackupOfOlder) Older56();
    if (c.path == Path::RemovalOfZrk) Zrk62();
    const MachineState before = TakeState(root_->HostDir());
    guitest::DialogScript script;
    if (c.path == Path::RemovalOfZrk) script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
    FlowSetup& w = StartWizard();
    PassLicence();
    if (c.path != Path::Install) {
        Click(c.path == Path::BackupOfOlder ? w.rbKeep : w.rbNew);
        Next();
    }
    if (Page() == w.InstallSettings) Next();
    QWidget* workerPage = nullptr;
    if (c.path == Path::Install) {
        workerPage = w.InstallProgress;
        StartHeld([&] { Next(); });
    } else {
        Next();
        ASSERT_EQ(w.Backup, Page());
        Click(c.path == Path::BackupOfOlder ? w.rbBackupYes : w.rbBackupNo);
        workerPage = c.path == Path::BackupOfOlder ? w.BackupProgress : w.RemoveSettings;
        StartHeld([&] { Next(); });
    }
    ASSERT_EQ(workerPage, Page());
    const bool waitCursor = gui::WaitCursorShown();
    const size_t boxes = script.Seen().size();
    // A refused confirmation, or the cannot-cancel box.
    if (*c.boxSid) script.Box(DialogKind::Critical, T(c.boxSid), c.path == Path::Install ? 1 : 0);
    Act(w, c.how);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(workerPage, Page());
    EXPECT_EQ(*c.boxSid ? boxes + 1 : boxes, script.Seen().size());
    EXPECT_EQ(waitCursor, gui::WaitCursorShown());
    gui::testing::ReleaseWorker();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(c.result, w.iResult);
    if (c.path == Path::BackupOfOlder) {
        EXPECT_EQ(c.serverCalls, ServerCalls("C:\\Old"));
    }
    Finish();
    const MachineState after = EndAndTakeState();
    // A cancelled backup leaves the earlier installation as it was.
    if (c.path == Path::BackupOfOlder) {
        EXPECT_EQ("", before.Diff(after));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Workers, SetupFlowCancelWorkerTest,
    ::testing::Values(
        WorkerCase{"BackupClose", "backup, close: recorded; the earlier installation restored and its server started",
                   WorkerPath::BackupOfOlder, How::Close, "", INSTALL_USER_CANCEL, "stop\ninstall\nstart\n"},
        WorkerCase{"BackupEscape", "backup, Escape: the same", WorkerPath::BackupOfOlder, How::Escape, "",
                   INSTALL_USER_CANCEL, "stop\ninstall\nstart\n"},
        WorkerCase{"RemovalClose", "removal, close: it cannot be cancelled", WorkerPath::RemovalOfZrk, How::Close,
                   "SID_GUI_WARNING_TITLE", INSTALL_SUCCESS, ""},
        WorkerCase{"RemovalEscape", "removal, Escape: the same", WorkerPath::RemovalOfZrk, How::Escape,
                   "SID_GUI_WARNING_TITLE", INSTALL_SUCCESS, ""},
        WorkerCase{"InstallationClose", "installation, close: the confirmation, refused", WorkerPath::Install,
                   How::Close, "SID_GUI_WARNING_TITLE", INSTALL_SUCCESS, ""},
        WorkerCase{"InstallationEscape", "installation, Escape: the same", WorkerPath::Install, How::Escape,
                   "SID_GUI_WARNING_TITLE", INSTALL_SUCCESS, ""}),
    [](const ::testing::TestParamInfo<WorkerCase>& info) { return info.param.name; });
// clang-format on

// The cannot-cancel box, shown for real when the window is closed or
// Escape is pressed while the earlier packages are removed, goes when the
// removal ends; no box is left over the installation, and the next box (the
// read-me, opened with the mouse on the completion page) takes the Enter
// key.
TEST_F(SetupFlowCancelTest, TheCannotCancelBoxGoesWhenTheRemovalEnds) {
    for (How how : {How::Close, How::Escape}) {
        SCOPED_TRACE(how == How::Close ? "close" : "Escape");
        FreshMachine();
        Zrk62();
        guitest::DialogScript script;
        FlowSetup& w = StartNewInstallation(script);
        ToBackupChoice(false);
        StartHeld([&] { Next(); });
        ASSERT_EQ(w.RemoveSettings, Page());
        script.Box(DialogKind::Critical, T("SID_GUI_WARNING_TITLE"), gui::testing::kShowForReal);
        // The removal goes on once the box is up, and the installation after it.
        ReleaseOnceTheBoxIsUp("the cannot-cancel box outlived the removal");
        Act(w, how);
        EXPECT_EQ(T("SID_REMOVE_CANCEL"), boxText_);
        EXPECT_TRUE(box_.isNull()) << "the box is gone";
        EXPECT_NE(w.RemoveSettings, Page()) << "the removal has ended";
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMessageBox*>(top) && top->isVisible()) << "a box is left";
        bool pressed = false;
        script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
            QTimer::singleShot(0, dialog, [&, dialog] {
                // The window manager gives a window that comes up the
                // keyboard; the offscreen platform leaves that to us here.
                dialog->activateWindow();
                if (!guitest::ProcessUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); })) {
                    ADD_FAILURE() << "the read-me does not get the keyboard";
                    dialog->reject();
                    return;
                }
                QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
                pressed = true;
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "Enter did not close the read-me";
                    dialog->reject();
                }
            });
            return gui::testing::kShowForReal;
        });
        MouseClick(w.pbReadMe);
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(w.pReadMeDialog->isVisible());
        Finish();
    }
}

TEST_F(SetupFlowCancelTest, CancelCloseAndEscapeWithoutAWorker) {
    enum class Act { Cancel, Close, Escape };
    struct Case {
        const char* why;
        // Next pressed this many times from the Welcome page (the licence
        // accepted on the way).
        int nexts;
        Act act;
        int result;
        bool completionPage;
        // What is left: the settings page's Next makes the install
        // directory when it does not exist, and the end of the run without
        // an installation takes it away again.
        const char* left;
    } cases[] = {
        {"Welcome, close: the wizard ends", 0, Act::Close, INSTALL_USER_CANCEL, false, ""},
        {"License, Cancel: the licence was not accepted", 1, Act::Cancel, INSTALL_FAIL_AGREEMENT, true, ""},
        {"License, Escape: the wizard ends", 1, Act::Escape, INSTALL_USER_CANCEL, false, ""},
        {"InstallSettings, Cancel", 2, Act::Cancel, INSTALL_USER_CANCEL, true, ""},
        {"InstallSummary, Escape: the wizard ends", 3, Act::Escape, INSTALL_USER_CANCEL, false, ""},
        {"InstallSummary, Cancel", 3, Act::Cancel, INSTALL_USER_CANCEL, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        const MachineState before = TakeState(root_->HostDir());
        FlowSetup& w = StartWizard();
        for (int i = 0; i < c.nexts; ++i) {
            if (Page() == w.License) Click(w.rbLicenseYes);
            Next();
        }
        if (c.act == Act::Cancel)
            Click(w.cancelButton());
        else
            ::Act(w, c.act == Act::Close ? How::Close : How::Escape);
        EXPECT_EQ(c.result, w.iResult);
        EXPECT_EQ(c.completionPage, w.isVisible());
        if (c.completionPage) {
            EXPECT_EQ(w.InstallComplete, Page());
            EXPECT_FALSE(w.backButton()->isVisible());
            EXPECT_FALSE(w.cancelButton()->isVisible());
            EXPECT_FALSE(w.pbReadMe->isVisible());
            EXPECT_EQ(0u, w.mleInstallComplete->toPlainText().toStdString().find(T(ResultStringId(c.result))));
            // Closing the completion page ends the wizard.
            w.close();
            EXPECT_FALSE(w.isVisible());
            EXPECT_EQ(c.result, w.iResult);
        }
        // However the run ended, the log ends with its result.
        EXPECT_TRUE(EndsWith(Log(), "\n" + T(ResultStringId(c.result)) + "\n")) << Log();
        EXPECT_FALSE(gui::WaitCursorShown());
        EXPECT_EQ(c.left, before.Diff(EndAndTakeState()));
    }
}

}  // namespace
