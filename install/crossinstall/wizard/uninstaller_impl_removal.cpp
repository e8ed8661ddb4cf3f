// The removal: the first page's Next, the worker and its poll, the
// complete-removal warning and the dependency conflicts.
//
// The worker removes the packages; the GUI thread polls its done flag with
// a repeating timer, joins it and only then reads or replaces its record.
// A dependency conflict is resolved on the GUI thread after the join (the
// dependent packages removed with consent), and the whole list is removed
// again on a fresh worker. Both dialogs answer Continue only through their
// Continue button: Cancel, Escape and the dialog's close all mean Cancel.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTimer>
#include <memory>

#include "common/ini.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "install/crossinstall/wizard/windowflags.h"
#include "platform/win.h"

namespace {

// The default handed to ProfileGetString when install.ini has no uninstall_packages key.
// StartUninstallThread compares against it without regard to case, so a missing key gives an empty
// name list.
const char kNoPackages[] = "__no_packages__";
// The room in chars given to ProfileGetString for the package list read from install.ini.
const uint32_t kBufferSize = 2048;
// In the terms of gui::WindowFlagsOf, these ask for a customized frame with a dialog border and a
// title bar. No system menu is named, so no close button is asked for.
const uint32_t kBoxFlags = gui::WStyle_Customize | gui::WStyle_DialogBorder | gui::WStyle_Title;

}  // namespace

// On the welcome page, Next starts the removal instead of turning the page, unless startup failed.
// A failed startup, or Next on the progress page, goes straight to the last page. Other pages use
// the base paging.
void Uninstaller_Impl::next() {
    QWidget* page = currentPage();
    if (page == UninstallWelcome && !bStartupFailed) {
        StartRemoval();
    } else if (page == UninstallWelcome || page == UninstallProgress) {
        ShowLastPage();
    } else {
        Wizard::next();
    }
}

void Uninstaller_Impl::StartRemoval() {
    // Stays 1 for the whole start, including the worker's run; only the cancelled-warning path at
    // the end clears it.
    bRemoving = 1;
    // A warning answered with Cancel before does not stop this start.
    bCompleteCancelled = 0;
    // Next, Back and Cancel are locked before any blocking step, so a second click cannot start a
    // second removal. Cancel comes back only through slotSetCompleteCancelTrue.
    setNextEnabled(UninstallWelcome, false);
    setNextEnabled(UninstallProgress, false);
    setBackEnabled(UninstallProgress, false);
    cancelButton()->hide();
    // Lets pending events run, so the locked buttons repaint before the server calls below block
    // the GUI thread.
    gui::ProcessEvents(500);
    gui::SetWaitCursor();

    // A box left from an earlier start, such as one ended by a declined warning, is freed first.
    // Deleting a null pointer does nothing.
    delete pPreparingBox;
    pPreparingBox = new TSYMBox(this, nullptr, true, kBoxFlags);
    pPreparingBox->setWindowTitle(Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_TITLE"));
    pPreparingBox->lblBody->setText(Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL"));
    ShowPreparingBox();

    // The server is stopped and then removed before any package goes. bServerStopped records that
    // both calls were made.
    Path root(ccsInstallRoot);
    ControlServer("-stop", root);
    ControlServer("-remove", root);
    bServerStopped = 1;

    Path installIni(GetSetupDirectory());
    installIni.Append("install.ini");
    SetInstallIniPath(installIni);
    // The allocation does not throw. If it fails, the assert is raised and ccsUninstallPackages
    // keeps whatever value it had.
    std::unique_ptr<char[]> cpBuffer(new (std::nothrow) char[kBufferSize]);
    if (cpBuffer == nullptr) {
        SetupAssert("cpBuffer ISNT NULL", "uninstaller_impl", 243);
    } else {
        // Keeps the buffer a valid empty string even if ProfileGetString writes nothing.
        cpBuffer[0] = '\0';
        ProfileGetString("tsy", "uninstall_packages", kNoPackages, cpBuffer.get(), kBufferSize, GetInstallIniPath());
        ccsUninstallPackages = cpBuffer.get();
    }

    // A complete removal is only asked about from the welcome page. AskCompleteUninstall fills the
    // warning once and clears bAskAboutApplications when no other application is installed.
    if (rbComplete->isChecked() && currentPage() == UninstallWelcome) {
        AskCompleteUninstall();
        // The preparing box and the wait cursor are taken down so the modal warning is neither
        // covered nor shown under an hourglass.
        if (bAskAboutApplications) {
            gui::RestoreCursor();
            HidePreparingBox();
            // The slots may already have run through the buttons' clicked connections. Calling
            // them again with the same answer sets the same flag.
            if (pWarningDialog->exec() == QDialog::Accepted)
                slotSetCompleteCancelFalse();
            else
                slotSetCompleteCancelTrue();
            // Only a Continue brings back the box and the wait cursor, because the removal
            // follows.
            if (!bCompleteCancelled) {
                gui::SetWaitCursor();
                ShowPreparingBox();
            }
        }
        // Set even when the warning was declined; that path returns below without starting a
        // worker.
        bStandard = 0;
    } else if (rbStandard->isChecked()) {
        // With neither button checked, bStandard keeps the value from an earlier start.
        bStandard = 1;
    }

    if (!bCompleteCancelled) {
        iResult = StartUninstallThread();
        return;
    }
    // Declined warning: nothing was started, so the wizard stays on the welcome page. Next is
    // usable again through slotSetCompleteCancelTrue.
    HidePreparingBox();
    gui::RestoreCursor();
    // The keyboard went to the dialog and the box, which are gone: the
    // wizard takes it back, with the focus on the choice the user made.
    show();
    raise();
    activateWindow();
    (rbComplete->isChecked() ? rbComplete : rbStandard)->setFocus(Qt::ActiveWindowFocusReason);
    bRemoving = 0;
}

int Uninstaller_Impl::StartUninstallThread() {
    // Replacing the record destroys the previous one. So this runs only when no worker is alive:
    // at first start, or after the join in slotUninstallThreadComplete.
    pWorkerArgs = std::make_unique<UninstallArgs>();
    UninstallArgs& args = *pWorkerArgs;
    args.progress = pProgressProxy.get();
    // SetLabel copies the label's current text as the prefix of each package line. That is why the
    // restart path sets the text before calling here.
    args.SetLabel(lblUninstalling);
    // Cleared before the worker starts, so the poll cannot see the previous run's 1 and join a
    // thread that is still running.
    bDone = 0;
    args.done = &bDone;
    args.standard = bStandard;
    args.remaining = 0;
    // Example: "a;b" gives the names a and b. An empty value, or the kNoPackages default, leaves
    // the list empty.
    if (ccsUninstallPackages.Length() > 0 && win::_stricmp(ccsUninstallPackages, kNoPackages) != 0)
        args.names.Split(ccsUninstallPackages, ";");
    // The other applications go only with a complete removal: a standard
    // one chosen after a declined warning must leave them.
    if (!bStandard) {
        // The applications come from the query in AskCompleteUninstall. That query runs only on
        // the first warning, so later starts reuse its list. Names already in the list are not
        // added twice.
        for (int i = 0; i < ccrlApplicationList.Length(); ++i) {
            const ZRKResult* app = ccrlApplicationList.Item(i);
            if (app && args.names.Find(app->name) < 0) args.names.Add(app->name);
        }
    }

    // A non-zero return means no thread was made.
    if (gui::StartWorker(&hWorkerThread, UninstallThread, &args) != 0) {
        // No thread, so nothing was removed: the removal ends here.
        hWorkerThread = nullptr;
        pWorkerArgs.reset();
        LogText("The removal could not be started.\n");
        iLastZrkCode = ZRK_ERR_MEMORY;
        iResult = INSTALL_ERR_ZRK;
        ShowLastPage();
        return iResult;
    }
    // The repeating poll whose ticks run slotUninstallThreadComplete until the worker's done flag
    // is seen.
    pPollTimer->start(gui::PollIntervalMs());

    // At first start the base Wizard::next moves to the progress page. The override would start
    // the removal again. When a restart comes from the progress page, a repaint is enough.
    if (currentPage() == UninstallWelcome) {
        setNextEnabled(UninstallWelcome, true);
        Wizard::next();
    } else {
        update();
    }
    // Means the worker started, not that the removal finished; the outcome is decided in
    // slotUninstallThreadComplete.
    return UNINSTALL_SUCCESS;
}

void Uninstaller_Impl::slotUninstallThreadComplete() {
    // Lets the label text that the worker posted be shown.
    gui::ProcessEvents(100);
    // The preparing box is hidden once the bar has moved (value 2 or more) while it is still up.
    if (pbarUninstall->value() >= 2 && bPreparingBoxShown) HidePreparingBox();
    // A tick returns early while the worker runs. It also returns early after the handle was
    // cleared by a join or by a failed start.
    if (bDone.load() == 0 || hWorkerThread == nullptr) return;

    // The poll stops before the join, so no further tick runs the join again. The exit code is the
    // worker's last ZRK code.
    pPollTimer->stop();
    uint32_t code = 0;
    gui::JoinWorker(&code, hWorkerThread);
    hWorkerThread = nullptr;
    iLastZrkCode = static_cast<int>(code);

    // Success goes through next(). On the progress page, next() leads to ShowLastPage.
    if (bStandard && iLastZrkCode == ZRK_ERR_OK) {
        CleanUp();
        next();
    } else if (bStandard && iLastZrkCode == ZRK_ERR_DEPENDENCY) {
        // Only a standard removal resolves conflicts. It reads the joined worker's results, then
        // restarts the whole name list with the flag, bar, label text and record reset.
        if (ResolveDependencies(&pWorkerArgs->results) == UNINSTALL_SUCCESS) {
            bDone = 0;
            pProgressProxy->Reset();
            lblUninstalling->setText(Text("SID_UNINSTALLING"));
            pWorkerArgs.reset();
            ShowPreparingBox();
            iResult = StartUninstallThread();
        } else {
            iResult = INSTALL_ERR_ZRK;
            next();
        }
    } else if (!bStandard && iLastZrkCode == ZRK_ERR_OK) {
        FinalCleanUp();
        CleanUp();
        next();
    } else {
        iResult = INSTALL_ERR_ZRK;
        next();
    }
    gui::RestoreCursor();
}

void Uninstaller_Impl::AskCompleteUninstall() {
    // The warning is built and the applications are queried only once per wizard.
    if (!bFirstWarning) return;
    bFirstWarning = 0;

    pWarningDialog->setWindowTitle(Text("SID_GUI_WARNING_TITLE"));
    pWarningDialog->lblPreBox->setText(Text("SID_COMPLETE_UNINSTALL_WARNING1") + QStringLiteral("  ") +
                                       Text("SID_COMPLETE_UNINSTALL_WARNING2") + QStringLiteral("  ") +
                                       Text("SID_COMPLETE_UNINSTALL_WARNING3"));
    pWarningDialog->lblPostBox->setText(Text("SID_GUI_CONTINUE_OR_CANCEL"));
    pWarningDialog->pbOk->setText(Text("SID_GUI_CONTINUE"));
    pWarningDialog->pbCancel->setText(Text("SID_GUI_CANCEL"));

    ZRK::QueryApplications(&ccrlApplicationList);
    DynStringList own;
    // This product's own packages are not listed as other applications.
    own.Split(ccsUninstallPackages, ";");
    int others = 0;
    for (int i = 0; i < ccrlApplicationList.Length(); ++i) {
        const ZRKResult* app = ccrlApplicationList.Item(i);
        if (app == nullptr || own.Find(app->name) >= 0) continue;
        pWarningDialog->mleMultiPurpose->insert(QStringLiteral("\n") + Decode(app->description) + QStringLiteral("\n"));
        ++others;
    }
    if (ccrlApplicationList.Length() > 0) pWarningDialog->mleMultiPurpose->setCursorPosition(0, 0);
    // With no other application, StartRemoval skips the warning. Otherwise bAskAboutApplications
    // keeps its value.
    if (others == 0) bAskAboutApplications = 0;

    // UniqueConnection keeps repeated calls from adding duplicate connections. Cancel both records
    // the answer and rejects the dialog.
    connect(pWarningDialog->pbOk, SIGNAL(clicked()), this, SLOT(slotSetCompleteCancelFalse()), Qt::UniqueConnection);
    connect(pWarningDialog->pbCancel, SIGNAL(clicked()), this, SLOT(slotSetCompleteCancelTrue()), Qt::UniqueConnection);
    connect(pWarningDialog->pbCancel, SIGNAL(clicked()), pWarningDialog, SLOT(reject()), Qt::UniqueConnection);
}

void Uninstaller_Impl::slotSetCompleteCancelTrue() {
    // Next and Cancel come back on the welcome page, so the user can choose again or leave.
    bCompleteCancelled = 1;
    setNextEnabled(UninstallWelcome, true);
    cancelButton()->show();
}

void Uninstaller_Impl::slotSetCompleteCancelFalse() { bCompleteCancelled = 0; }

// Recurses: each removal that again reports a dependency asks about the new names. It ends when no
// name is found, when the user declines, or when the removal succeeds or fails otherwise.
int Uninstaller_Impl::ResolveDependencies(ZRKResultList* results) {
    DynStringList names;
    // The names to ask about are those DependentNames takes from the results; a null list gives
    // none.
    if (results) DependentNames(*results, names);
    // With nobody named there is nothing to ask about.
    if (names.Count() == 0) {
        LogText("Unable to resolve conflicts during upgrade.  Install aborting\n");
        return INSTALL_ERR_ZRK;
    }

    // 0 means the dependency question was answered with Cancel.
    if (AskDependencyRemoval(&names) == 0) return INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL;

    lblUninstalling->setText(Text("SID_GUI_INSTALL_REMOVING_PACKAGES"));
    pProgressProxy->Reset();
    gui::ProcessEvents(100);
    // All the named dependents go in one call, with a fresh result list for a possible next
    // conflict.
    ZRKResultList removal(0);
    const int32_t code = ZRK::Remove(&names, &removal, pProgressProxy.get());
    LogText("Removing necessary files.\n");
    int result;
    if (code == ZRK_ERR_DEPENDENCY) {
        result = ResolveDependencies(&removal);
    } else if (code != ZRK_ERR_OK) {
        // Kept so the outcome can be shown with the failing code.
        iLastZrkCode = code;
        LogText("Unable to resolve conflicts during upgrade.  Install aborting\n");
        result = INSTALL_ERR_ZRK_CONFLICT;
    } else {
        result = UNINSTALL_SUCCESS;
    }
    LogText(result == UNINSTALL_SUCCESS ? "Files successfully removed.\n" : "Unable to remove files.\n");
    return result;
}

int Uninstaller_Impl::AskDependencyRemoval(DynStringList* names) {
    pDependencyDialog->setWindowTitle(Text("SID_GUI_WARNING_TITLE"));
    pDependencyDialog->lblPreBox->setText(Text("SID_UNINSTALL_HANDLING_DEPENDENCY") + QStringLiteral("\n") +
                                          Text("SID_COMPLETE_UNINSTALL_WARNING2") + QStringLiteral("\n"));
    pDependencyDialog->lblPostBox->setText(Text("SID_CONTINUE_OR_CANCEL_UNINSTALL"));
    pDependencyDialog->pbOk->setText(Text("SID_GUI_CONTINUE"));
    pDependencyDialog->pbCancel->setText(Text("SID_GUI_CANCEL"));

    // Below what an earlier question of this run put there (the cursor was
    // left at the start).
    TextPane* list = pDependencyDialog->mleMultiPurpose;
    list->moveCursor(QTextCursor::End);
    list->insert(QStringLiteral("\n"));
    // For each name the first query result's description is listed. Names whose query fails are
    // left out.
    for (int i = 0; names && i < names->Length(); ++i) {
        const char* name = names->Item(i);
        // An empty name would query every package.
        if (name == nullptr || name[0] == '\0') continue;
        ZRKResultList query(0);
        if (ZRK::Query(name, &query, nullptr) != ZRK_ERR_OK) continue;
        if (const ZRKResult* first = query.Item(0)) list->insert(Decode(first->description) + QStringLiteral("\n"));
    }
    // Scrolls the list back to its top.
    list->setCursorPosition(0, 0);

    // Continue sets bDependencyContinue to 1, and Cancel sets it to 0 and rejects.
    connect(pDependencyDialog->pbOk, SIGNAL(clicked()), this, SLOT(slotSetDependencyCancelTrue()),
            Qt::UniqueConnection);
    connect(pDependencyDialog->pbCancel, SIGNAL(clicked()), this, SLOT(slotSetDependencyCancelFalse()),
            Qt::UniqueConnection);
    connect(pDependencyDialog->pbCancel, SIGNAL(clicked()), pDependencyDialog, SLOT(reject()), Qt::UniqueConnection);

    // The normal cursor is shown while the user decides. The wait cursor comes back because
    // removal follows.
    gui::RestoreCursor();
    if (pDependencyDialog->exec() == QDialog::Accepted)
        slotSetDependencyCancelTrue();
    else
        slotSetDependencyCancelFalse();
    gui::SetWaitCursor();
    // 1 to remove the dependents, 0 to stop.
    return bDependencyContinue;
}

void Uninstaller_Impl::slotSetDependencyCancelTrue() { bDependencyContinue = 1; }

void Uninstaller_Impl::slotSetDependencyCancelFalse() { bDependencyContinue = 0; }

void Uninstaller_Impl::ShowPreparingBox() {
    // Without a box nothing shows, and the shown flag stays as it was.
    if (pPreparingBox == nullptr) return;
    pPreparingBox->show();
    bPreparingBoxShown = 1;
}

void Uninstaller_Impl::HidePreparingBox() {
    if (pPreparingBox) pPreparingBox->hide();
    // Cleared even without a box, so the poll does not try to hide it again.
    bPreparingBoxShown = 0;
}
