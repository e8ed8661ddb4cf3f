// The install wizard's three workers (backup, removal of the earlier
// packages, installation), their poll timers, and the dependency dialog
// that an installation or removal blocked by installed packages raises.
//
// A worker's end: the backup and the removal set a done flag as their last
// action; the installation has none, and its poll waits for the bar value
// 100, which only the proxy's Finish gives, as the worker's last report. The
// poll then stops its timer and joins the worker, so the join never waits
// for long, and only then reads or frees the worker's record and proxy.
//
// Dependency conflicts (ZRK code 12) are resolved on the GUI thread after
// the join: the user is asked, the blocking packages are removed, and the
// worker starts again from its first package (the package manager skips
// what is installed already, the removal what is removed already). Nothing
// is removed without the user's Continue.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

#include "common/ini.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "platform/win.h"

namespace {

const char kNoName[] = "__no__name__";
const char kNoPackages[] = "__no_packages__";
// How long the GUI thread lets the toolkit paint at a worker's first
// progress, and before the dependency removal.
const int kFirstProgressEventsMs = 1000;
const int kRemovalEventsMs = 100;

// The backup's own engine: no command line, and the setup's log.
class BackupEngine : public Installation {
public:
    explicit BackupEngine(FILE* log) { fpLog = log; }
    // The log belongs to the wizard's engine.
    ~BackupEngine() override { fpLog = nullptr; }
};

}  // namespace

InstallArgs::InstallArgs() : results(0) {}

InstallArgs::~InstallArgs() {}

BackupArgs::BackupArgs() {}

BackupArgs::~BackupArgs() {}

// ---------------------------------------------------------------------------
// Workers

uint32_t InstallThread(void* argument) {
    InstallArgs* args = static_cast<InstallArgs*>(argument);
    DynStringList files;
    int32_t last = ZRK_ERR_OK;
    const int count = args->packageKeys ? args->packageKeys->Count() : 0;
    for (int i = 0; i < count; ++i) {
        args->progress->Reset();
        const char* name = args->displayNames ? args->displayNames->Item(i) : nullptr;
        if (name != nullptr && win::_stricmp(name, kNoName) != 0) {
            QLabel* label = args->label.data();
            const QString text = QStringLiteral("%1  %2").arg(args->prefix, QString::fromUtf8(name));
            gui::Post(label, [label, text] { label->setText(text); });
        }
        const char* list = args->fileLists ? args->fileLists->Item(i) : nullptr;
        files.Split(list ? list : "", ";");
        last = ZRK::Install(&files, nullptr, &args->results, args->progress, nullptr);
        if (last != ZRK_ERR_OK) break;
    }
    args->progress->Finish();
    return static_cast<uint32_t>(last);
}

uint32_t BackupThread(void* argument) {
    BackupArgs* bArgs = static_cast<BackupArgs*>(argument);
    bArgs->ccpDestination.Append("safety/");
    BackupEngine scratch(bArgs->log);
    // Only the setup's own part-way backup can be there: the place was
    // looked at before the upgrade was recorded.
    bArgs->progress->Reset();
    bArgs->result = scratch.MakeBackup(bArgs->source, bArgs->ccpDestination, bArgs->progress);
    bArgs->progress->Finish();
    bArgs->done->store(1);
    return static_cast<uint32_t>(bArgs->result);
}

// ---------------------------------------------------------------------------
// Starting the workers

int Setup_Impl::StartInstallThread() {
    pInstallArgs.reset(new InstallArgs());
    pInstallArgs->progress = pProgressProxy.get();
    pInstallArgs->label = lblInstalling;
    pInstallArgs->prefix = lblInstalling->text();
    pInstallArgs->fileLists = &GetFilesList();
    pInstallArgs->packageKeys = &GetPackageKeys();
    pInstallArgs->displayNames = &GetPackageNames();
    const bool started = StartPolledWorker(InstallThread, pInstallArgs.get(), pInstallTimer, "installation");

    QWidget* page = currentPage();
    if (page == InstallSummary || page == Backup || page == BackupProgress || page == RemoveSettings)
        Wizard::next();
    else if (page == InstallProgress)
        update();

    if (!started) {
        EndInstallWithFailure(INSTALL_ERR_ZRK);
        return INSTALL_ERR_ZRK;
    }
    return INSTALL_SUCCESS;
}

int Setup_Impl::StartBackupThread() {
    gui::SetWaitCursor();
    Wizard::next();
    setNextEnabled(BackupProgress, false);
    setBackEnabled(BackupProgress, false);
    cancelButton()->hide();
    pProgressProxy.reset(new GuiProgressProxy(pbarBackup, qApp));
    // Stopped for the copy, not unregistered; the rollback of a cancel
    // starts it again.
    ControlServer("-stop", ccpOldTargetDir);

    pBackupArgs.reset(new BackupArgs());
    pBackupArgs->ccpDestination = ccpOldTargetDir;
    pBackupArgs->source = ccpOldTargetDir;
    pBackupArgs->progress = pProgressProxy.get();
    pBackupArgs->done = &bBackupFinished;
    pBackupArgs->log = GetLogFile();
    bBackupFinished = 0;
    if (!StartPolledWorker(BackupThread, pBackupArgs.get(), pBackupTimer, "backup")) {
        setNextEnabled(BackupProgress, true);
        SetBackupResult(INSTALL_MAKE_DIR);
        BackupEnded(INSTALL_MAKE_DIR);
        return INSTALL_SUCCESS;
    }
    if (currentPage() == BackupProgress) update();
    return INSTALL_SUCCESS;
}

int Setup_Impl::StartRemoveThread() {
    pRemoveArgs.reset(new UninstallArgs());
    pRemoveArgs->progress = pProgressProxy.get();
    pRemoveArgs->SetLabel(lblRemoving);
    pRemoveArgs->done = &bRemovalFinished;
    // What the silent new installation removes: the product's own packages,
    // each with the packages that need it only.
    pRemoveArgs->standard = 1;
    pRemoveArgs->remaining = 0;
    String packages;
    ProfileGetStringObj("tsy", "uninstall_packages", kNoPackages, packages, GetInstallIniPath());
    if (win::_stricmp(packages, kNoPackages) != 0) {
        DynStringList names;
        names.Split(packages, ";");
        for (int i = 0; i < names.Count(); ++i) {
            const char* name = names.Item(i);
            if (name != nullptr && *name != 0 && pRemoveArgs->names.Find(name) < 0) pRemoveArgs->names.Add(name);
        }
    }
    bRemovalFinished = 0;
    if (!StartPolledWorker(UninstallThread, pRemoveArgs.get(), pRemoveTimer, "removal")) {
        setNextEnabled(RemoveSettings, true);
        RemovalEnded(ZRK_ERR_INTERNAL);
        return INSTALL_SUCCESS;
    }
    if (currentPage() == RemoveSettings) update();
    return INSTALL_SUCCESS;
}

bool Setup_Impl::StartPolledWorker(ThreadRoutine routine, void* record, QTimer* timer, const char* what) {
    if (gui::StartWorker(&hWorkerThread, routine, record) != 0) {
        hWorkerThread = nullptr;
        LogPrintf("Unable to start the %s thread;Failure\n", what);
        return false;
    }
    timer->start(gui::PollIntervalMs());
    return true;
}

uint32_t Setup_Impl::JoinRunningWorker(uint32_t fallback) {
    // Its step has ended: an answer now would come too late.
    ccStepBox.Close();
    uint32_t code = fallback;
    if (hWorkerThread != nullptr && gui::JoinWorker(&code, hWorkerThread) != 0) code = fallback;
    hWorkerThread = nullptr;
    return code;
}

void Setup_Impl::StopWorker() {
    for (QTimer* timer : {pInstallTimer, pRemoveTimer, pBackupTimer}) timer->stop();
    if (!WorkerRunning()) return;
    if (pProgressProxy) pProgressProxy->Cancel(1);
    JoinRunningWorker(0);
}

// ---------------------------------------------------------------------------
// Polls

void Setup_Impl::slotProgressTimeout() {
    // The worker's bar updates are queued to this thread: the bar is read
    // once the pending ones are applied, so the poll never acts on a stale
    // value.
    gui::ProcessEvents(kFirstProgressEventsMs);
    const int p = pbarInstall->value();
    if (p >= 1 && bFirstProgressPending) {
        if (pPreparingBox) pPreparingBox->hide();
        cancelButton()->setEnabled(true);
        bFirstProgressPending = 0;
        gui::ProcessEvents(kFirstProgressEventsMs);
    }
    // The events above may have run this poll to its end already.
    if (p != 100 || !pInstallTimer->isActive() || !WorkerRunning()) return;
    pInstallTimer->stop();
    const uint32_t code = JoinRunningWorker(ZRK_ERR_INTERNAL);
    iLastZrkCode = static_cast<int>(code);
    InstallEnded(code);
}

void Setup_Impl::InstallEnded(uint32_t code) {
    if (code == ZRK_ERR_OK) {
        // An incomplete finishing ends on its result text, as a failure does.
        iResult = FinishInstall();
        if (iResult != INSTALL_SUCCESS) pbReadMe->hide();
        next();
        return;
    }
    if (code == ZRK_ERR_DEPENDENCY && !bCancelConfirmed) {
        iResult = ResolveDependencies(pInstallArgs->results, lblInstalling);
        if (iResult != INSTALL_SUCCESS) {
            EndInstallWithFailure(iResult);
            return;
        }
        pProgressProxy->Reset();
        lblInstalling->setText(Text("SID_INSTALLING"));
        pInstallArgs.reset();
        bFirstProgressPending = 1;
        if (pPreparingBox) pPreparingBox->show();
        iResult = StartInstallThread();
        return;
    }
    // A conflict after a confirmed cancel is not asked about.
    const bool cancelled = code == ZRK_ERR_ABORTED || (code == ZRK_ERR_DEPENDENCY && bCancelConfirmed);
    EndInstallWithFailure(cancelled ? INSTALL_USER_CANCEL : INSTALL_ERR_ZRK);
}

void Setup_Impl::EndInstallWithFailure(int result) {
    iResult = result;
    RollbackInstall(result);
    pbReadMe->hide();
    next();
}

void Setup_Impl::slotRemoveTimeout() {
    const int p = pbarRemove->value();
    if (p >= 1 && bFirstProgressPending) {
        if (pPreparingBox) pPreparingBox->hide();
        bFirstProgressPending = 0;
        gui::ProcessEvents(kFirstProgressEventsMs);
    }
    if (!bRemovalFinished || !pRemoveTimer->isActive() || !WorkerRunning()) return;
    setNextEnabled(RemoveSettings, true);
    pRemoveTimer->stop();
    const uint32_t code = JoinRunningWorker(ZRK_ERR_INTERNAL);
    iLastZrkCode = static_cast<int>(code);
    RemovalEnded(code);
}

void Setup_Impl::RemovalEnded(uint32_t code) {
    if (code == ZRK_ERR_OK) {
        RemoveEmptyPreviousDirectory();
        pProgressProxy.reset();
        bFirstProgressPending = 1;
        next();
        return;
    }
    if (code == ZRK_ERR_DEPENDENCY) {
        const int answer = ResolveDependencies(pRemoveArgs->results, lblRemoving);
        if (answer == INSTALL_SUCCESS) {
            // Again from the first name; those removed already are skipped.
            pProgressProxy->Reset();
            lblRemoving->setText(pRemoveArgs->prefix);
            setNextEnabled(RemoveSettings, false);
            StartRemoveThread();
            return;
        }
        iResult = answer;
    } else {
        iResult = INSTALL_ERR_ZRK;
    }
    pProgressProxy.reset();
    next();
}

void Setup_Impl::slotBackupTimeout() {
    if (!bBackupFinished || !pBackupTimer->isActive() || !WorkerRunning()) return;
    setNextEnabled(BackupProgress, true);
    pBackupTimer->stop();
    const int result = static_cast<int>(JoinRunningWorker(INSTALL_MAKE_DIR));
    // A rollback restores the earlier installation from this backup.
    SetBackupResult(result);
    BackupEnded(result);
}

void Setup_Impl::BackupEnded(int result) {
    iResult = result;
    // A backup without a whole copy of every file stops a recorded upgrade
    // before any other change, unrecorded, as the engine's does; the others
    // go on.
    const bool failed = result != INSTALL_SUCCESS && !bBackupCancelled;
    const bool stops = failed && bUpgradeRecorded;
    // An outcome that cannot be recorded stops the upgrade before any other
    // change; the rollback restores what the copy may have touched.
    const int recorded = stops ? INSTALL_SUCCESS : WriteUpgradeRecord();
    if (recorded != INSTALL_SUCCESS) {
        gui::RestoreCursor();
        pProgressProxy.reset();
        iResult = recorded;
        RollbackInstall(iResult);
        for (QWidget* p : {InstallProgress, RemoveSettings}) removePage(p);
        ShowResultPage();
        return;
    }
    if (failed)
        Box(gui::DialogKind::Information, "SID_GUI_BACKUP_FAILED_TITLE", Text("SID_GUI_BACKUP_FAILED"), "SID_OK");
    gui::RestoreCursor();
    pProgressProxy.reset();
    if (bBackupCancelled || stops) {
        // The earlier server, stopped for the copy, runs again.
        iResult = stops ? UPGRADE_BACKUP_FAILED : INSTALL_USER_CANCEL;
        RollbackInstall(iResult);
        if (stops) {
            for (QWidget* p : {InstallProgress, RemoveSettings}) removePage(p);
        }
        ShowResultPage();
        return;
    }
    // The run goes on without the backup, as the engine's upgrade does.
    iResult = INSTALL_SUCCESS;
    next();
}

// ---------------------------------------------------------------------------
// Dependency conflicts

int Setup_Impl::ResolveDependencies(ZRKResultList& results, QLabel* removingLabel) {
    DynStringList names;
    int answer = INSTALL_SUCCESS;
    DependentNames(results, names);
    if (names.Count() == 0) {
        LogText("Unable to resolve conflicts during upgrade.  Install aborting\n");
        return INSTALL_ERR_ZRK;
    }
    if (AskDependencyRemoval(names) == 0) return INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL;
    if (bCancelConfirmed) return INSTALL_USER_CANCEL;

    if (pProgressProxy) pProgressProxy->Reset();
    removingLabel->setText(Text("SID_GUI_INSTALL_REMOVING_PACKAGES"));
    gui::ProcessEvents(kRemovalEventsMs);
    ZRKResultList removal(0);
    const int32_t code = ZRK::Remove(&names, &removal, pProgressProxy.get());
    LogText("Removing necessary files.\n");
    if (code != ZRK_ERR_OK) {
        iLastZrkCode = code;
        LogText("Unable to resolve conflicts during upgrade.  Install aborting\n");
        answer = INSTALL_ERR_ZRK_CONFLICT;
    }
    LogText(answer == INSTALL_ERR_ZRK_CONFLICT ? "Unable to remove files.\n" : "Files successfully removed.\n");
    return answer;
}

int Setup_Impl::AskDependencyRemoval(DynStringList& names) {
    MultiPurposeDisplay_Impl* dialog = pDependencyDialog;
    dialog->setWindowTitle(Text("SID_GUI_WARNING_TITLE"));
    dialog->lblPreBox->setText(Text("SID_THE_FOLLOWING_MUST_BE_REMOVED"));
    dialog->lblPostBox->setText(Text("SID_CONTINUE_OR_CANCEL_INSTALL"));
    dialog->pbOk->setText(Text("SID_GUI_CONTINUE"));
    dialog->pbCancel->setText(Text("SID_GUI_CANCEL"));
    // A later conflict's names follow those of the earlier ones.
    dialog->mleMultiPurpose->moveCursor(QTextCursor::End);
    dialog->mleMultiPurpose->insert(QStringLiteral("\n"));
    for (int i = 0; i < names.Count(); ++i) dialog->mleMultiPurpose->insert(Decode(names.Item(i)) + "\n");
    dialog->mleMultiPurpose->setCursorPosition(0, 0);
    connect(dialog->pbOk, SIGNAL(clicked()), this, SLOT(slotSetDependencyCancelTrue()), Qt::UniqueConnection);
    connect(dialog->pbCancel, SIGNAL(clicked()), this, SLOT(slotSetDependencyCancelFalse()), Qt::UniqueConnection);
    connect(dialog->pbCancel, SIGNAL(clicked()), dialog, SLOT(reject()), Qt::UniqueConnection);

    // Only Continue gives consent: Escape and the window's close leave 0.
    iDependencyAnswer = 0;
    gui::RestoreCursor();
    dialog->exec();
    gui::SetWaitCursor();
    return iDependencyAnswer;
}

void Setup_Impl::slotSetDependencyCancelTrue() { iDependencyAnswer = 1; }

void Setup_Impl::slotSetDependencyCancelFalse() { iDependencyAnswer = 0; }
