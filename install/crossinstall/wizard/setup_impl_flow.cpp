// The install wizard's start-up and the way through its pages: the Next
// table of every page, Back, Cancel and closing the window, and the two
// steps that prepare and begin an installation.
//
// The wizard never runs the engine's install run; it calls the same steps
// from its pages. Every failure after the earlier installation's server may
// have been stopped ends through the engine's rollback, which registers and
// starts that server again, so no path leaves the earlier installation
// without its server. The wait cursor is on or off (never stacked): a step
// that shows it only for itself leaves it on when its caller had put it up.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <initializer_list>
#include <memory>
#include <new>

#include "common/path.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "install/crossinstall/wizard/windowflags.h"
#include "platform/win.h"

namespace {

const int kNewWebPort = 8000;
const int kNewSslPort = 8443;

// The main window: top-level, normal border, title bar, system menu and
// minimize button.
const uint32_t kMainWindowFlags =
    gui::WStyle_Customize | gui::WStyle_NormalBorder | gui::WStyle_Title | gui::WStyle_SysMenu | gui::WStyle_Minimize;
// The preparing box: title bar and dialog border, no system menu.
const uint32_t kBoxFlags = gui::WStyle_Customize | gui::WStyle_DialogBorder | gui::WStyle_Title;

}  // namespace

// ---------------------------------------------------------------------------
// main's graphical install

int Setup_Impl::RunInstallWizard(int& argc, char** argv, CommandLine* cmd, const char* setupDirectory) {
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr) application = std::make_unique<QApplication>(argc, argv);
    int result = 0;
    {
        std::unique_ptr<Setup_Impl> wizard(
            setupDirectory ? new (std::nothrow)
                                 Setup_Impl(cmd, setupDirectory, nullptr, "setup", false, kMainWindowFlags)
                           : new (std::nothrow) Setup_Impl(cmd, nullptr, "setup", false, kMainWindowFlags));
        if (!wizard) {
            SetupAssert("G ISNT NULL", "main", 133);
            return 0;
        }
        // The loop ends with the wizard, whatever other windows are open.
        QObject::connect(wizard.get(), &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        wizard->Init(cmd);
        wizard->show();
        result = QApplication::exec();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Start-up

void Setup_Impl::Init(CommandLine* cmd) {
    pCommandLine = cmd;
    iResult = INSTALL_SUCCESS;
    SetWizardTexts();
    helpButton()->hide();
    setNextEnabled(License, false);
    setFinishEnabled(InstallComplete, true);
    setBackEnabled(InstallComplete, false);

    if (IsUninstallPending()) iResult = INCOMPLETE_UNINSTALL;
    if (iResult == INSTALL_SUCCESS) iResult = CheckSystemRequirements();
    if (iResult == INSTALL_SUCCESS) iResult = CheckPermissions();
    if (iResult == INSTALL_SUCCESS) {
        iResult = ReadPackageLists();
        ReadDefaultProgramGroup();
    }
    if (iResult == INSTALL_SUCCESS) iResult = CheckUpgradeRecord();
    if (iResult == INSTALL_SUCCESS) iResult = LoadLicense();
    if (iResult == INSTALL_SUCCESS) {
        // install.ini names the package files relative to the setup directory.
        String setupDirectory(GetSetupDirectory());
        Path::StripSlashes(setupDirectory);
        win::_chdir(setupDirectory);
        bPreviousFound = DeterminePreviousInstall(cmd);
        bZrkBased = IsZRKUpgrade();
        if (GetUnreadable() != nullptr)
            iResult = INSTALL_READ_FAILED;
        else if (IsUpgradeImpossible())
            iResult = UPGRADE_INSTALL_NOT_POSSIBLE;
        else if (bPreviousFound && EarlierFoldersVerdict() != INSTALL_SUCCESS)
            iResult = EarlierFoldersVerdict();
        else
            SetPageTexts();
    }

    if (iResult != INSTALL_SUCCESS) {
        bStartupFailed = 1;
        RestorePresentServer();
        for (QWidget* page : {License, Previous, InstallSettings, InstallSummary, Backup, BackupProgress,
                              RemoveSettings, InstallProgress})
            removePage(page);
        SetWelcomeTexts();
        SetInstallCompleteTexts();
        backButton()->hide();
        cancelButton()->hide();
        pbReadMe->hide();
        return;
    }

    if (!bPreviousFound) {
        for (QWidget* page : {Previous, Backup, BackupProgress, RemoveSettings}) removePage(page);
    }
    setBackEnabled(InstallSettings, true);
    FillSettingsPage(cmd);
    ccsKeptMachineName = GetMachineName();
    ccsKeptProgramGroup = GetProgramGroup() ? GetProgramGroup() : "";
    ccsKeptTargetDirectory = GetTargetDirectory();
    bKeptTargetDirFlagged = IsTargetDirFlagged();

    connect(rbLicenseNo, SIGNAL(clicked()), this, SLOT(slotCheckNext()));
    connect(rbLicenseYes, SIGNAL(clicked()), this, SLOT(slotCheckNext()));
    connect(pbBrowse, SIGNAL(clicked()), this, SLOT(slotGetTargetDirectory()));
    connect(pInstallTimer, SIGNAL(timeout()), this, SLOT(slotProgressTimeout()));
    connect(pRemoveTimer, SIGNAL(timeout()), this, SLOT(slotRemoveTimeout()));
    connect(pBackupTimer, SIGNAL(timeout()), this, SLOT(slotBackupTimeout()));
    connect(pbReadMe, SIGNAL(clicked()), this, SLOT(slotShowReadMe()));
    disconnect(cancelButton(), SIGNAL(clicked()), this, SLOT(reject()));
    connect(cancelButton(), SIGNAL(clicked()), this, SLOT(slotUserCancel()));
}

// ---------------------------------------------------------------------------
// Next and Back

void Setup_Impl::next() {
    QWidget* page = currentPage();
    if (page == Welcome) {
        if (bStartupFailed) {
            cancelButton()->hide();
            SetResultText();
            Wizard::next();
            return;
        }
        // A second visit makes a new box; the hidden earlier one goes.
        delete pPreparingBox;
        pPreparingBox = new TSYMBox(this, nullptr, true, kBoxFlags);
        pPreparingBox->setWindowTitle(Text("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_TITLE"));
        pPreparingBox->lblBody->setText(Text("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL"));
        Wizard::next();
    } else if (page == License) {
        if (IsServerPresent()) {
            // The engine's machine name, ports and directory are used as they are.
            for (QWidget* w :
                 std::initializer_list<QWidget*>{lblMachineName, lblPortNumber, lblSSLPort, lblTargetDir, leMachineName,
                                                 lePortNumber, leSSLPort, leTargetDir, pbBrowse})
                w->setEnabled(false);
        }
        Wizard::next();
    } else if (page == Previous) {
        NextFromPrevious();
    } else if (page == InstallSettings) {
        NextFromInstallSettings();
    } else if (page == InstallSummary) {
        if (!bPreviousFound || (bZrkBased && bKeep))
            BeginInstall();
        else
            Wizard::next();
    } else if (page == Backup) {
        NextFromBackup();
    } else if (page == BackupProgress) {
        NextFromBackupProgress();
    } else if (page == RemoveSettings) {
        NextFromRemoveSettings();
    } else if (page == InstallProgress) {
        NextFromInstallProgress();
    } else {
        Wizard::next();
    }
}

void Setup_Impl::back() { Wizard::back(); }

// The keyboard would otherwise fall to the first widget of the page that
// takes it, the read-me button; in a window that is not active (a box of the
// ended step still up) Finish gets it when the window is active again.
void Setup_Impl::showPage(QWidget* page) {
    Setup::showPage(page);
    if (currentPage() == InstallComplete) finishButton()->setFocus();
}

void Setup_Impl::slotCheckNext() {
    if (rbLicenseNo->isChecked()) setNextEnabled(License, false);
    if (rbLicenseYes->isChecked()) setNextEnabled(License, true);
}

void Setup_Impl::NextFromPrevious() {
    // Their answers are not examined: both fall back to the defaults.
    ReadPreviousWebPort();
    ReadPreviousSslPort();
    if (rbNew->isChecked()) {
        // Declined: the page stays as it was, to keep or to ask again.
        if (Box(gui::DialogKind::Warning, "SID_GUI_WARNING_TITLE", Text("SID_SETTINGS_WARNING"), "SID_GUI_CONTINUE",
                "SID_GUI_CANCEL") != 0)
            return;
        setAppropriate(InstallSettings, true);
        // A new installation starts from the default ports; the page shows
        // what the run will use.
        SetWebPort(kNewWebPort);
        SetSslPort(kNewSslPort);
        lePortNumber->setText(QString::number(kNewWebPort));
        leSSLPort->setText(QString::number(kNewSslPort));
        for (QWidget* w :
             std::initializer_list<QWidget*>{lblMachineName, lblPortNumber, lblSSLPort, lblTargetDir, leMachineName,
                                             lePortNumber, leSSLPort, leTargetDir, pbBrowse, cbProgramGroups})
            w->setEnabled(true);
        SetStepCaptions(1);
        if (bZrkBased) {
            setAppropriate(Backup, true);
            setAppropriate(BackupProgress, true);
            setAppropriate(RemoveSettings, true);
        }
        bKeep = 0;
    } else if (bZrkBased) {
        bKeep = 1;
        RestoreKeptSettings();
        SetStepCaptions(0);
        for (QWidget* p : {RemoveSettings, Backup, BackupProgress, InstallSettings}) setAppropriate(p, false);
        FillSummary();
    } else {
        bKeep = 1;
        RestoreKeptSettings();
        SetStepCaptions(0);
        setAppropriate(RemoveSettings, false);
        setAppropriate(InstallSettings, true);
        for (QWidget* w : std::initializer_list<QWidget*>{lblMachineName, lblPortNumber, lblSSLPort, lblTargetDir,
                                                          leMachineName, lePortNumber, leSSLPort, cbProgramGroups})
            w->setEnabled(false);
        leTargetDir->setEnabled(true);
        pbBrowse->setEnabled(true);
    }
    if (iResult == INSTALL_SUCCESS) Wizard::next();
}

void Setup_Impl::RestoreKeptSettings() {
    SetWebPort(GetPreviousWebPort());
    SetSslPort(GetPreviousSslPort());
    SeparateSslPort();
    lePortNumber->setText(QString::number(GetWebPort()));
    leSSLPort->setText(QString::number(GetSslPort()));
    ccsMachineName = ccsKeptMachineName;
    leMachineName->setText(Local(GetMachineName()));
    SetProgramGroup(ccsKeptProgramGroup);
    cbProgramGroups->setCurrentIndex(0);
    cbProgramGroups->setEditText(Local(ccsKeptProgramGroup));
    if (IsTargetDirFlagged() != bKeptTargetDirFlagged) SetTargetDirFlagged(bKeptTargetDirFlagged);
    SetTargetDirectory(bZrkBased ? GetPreviousTargetDirectory() : ccsKeptTargetDirectory.GetPointer());
    leTargetDir->setText(Local(GetTargetDirectory()));
    KeepOnlyTargetLevels();
}

void Setup_Impl::NextFromInstallSettings() {
    iResult = INSTALL_SUCCESS;
    bMachineNameValid = ValidateMachineName();
    bWebPortValid = ValidateWebPort();
    if (iResult == INSTALL_SUCCESS) bSslPortValid = ValidateSslPort();
    if (iResult == INSTALL_SUCCESS) bTargetDirValid = ValidateTargetDirectory();
    // The group's question only once the page can go on with the directory.
    if (iResult == INSTALL_SUCCESS && bTargetDirValid) bProgramGroupValid = ValidateProgramGroup();

    if (iResult != INSTALL_SUCCESS) {
        // No free port or no such drive: nothing has been changed yet.
        for (QWidget* p : {InstallSummary, InstallProgress, Backup, BackupProgress, RemoveSettings}) removePage(p);
        ShowResultPage();
        return;
    }
    if (bMachineNameValid && bWebPortValid && bSslPortValid && bTargetDirValid && bProgramGroupValid) {
        FillSummary();
        Wizard::next();
    }
}

void Setup_Impl::NextFromBackup() {
    // The looks that the writes ahead need come before the first change.
    const int looked = LookBeforeChanges();
    if (looked != INSTALL_SUCCESS) {
        iResult = looked;
        for (QWidget* p : {InstallProgress, BackupProgress, RemoveSettings}) removePage(p);
        ShowResultPage();
        return;
    }
    // The backup of an upgrade that an earlier run began stays as it is,
    // whatever the choice.
    if (KeepsEarlierBackup()) {
        // A restore from it that the earlier run's rollback began is finished
        // first, with the server stopped as for a copy.
        if (bRestoreBegun) ControlServer("-stop", ccpOldTargetDir);
        const int kept = BackupPreviousInstall();
        if (kept != INSTALL_SUCCESS) {
            iResult = kept;
            RollbackInstall(iResult);
            for (QWidget* p : {InstallProgress, BackupProgress, RemoveSettings}) removePage(p);
            ShowResultPage();
            return;
        }
        setAppropriate(BackupProgress, false);
        NextFromBackupProgress();
        return;
    }
    const bool backup = rbBackupYes->isChecked();
    if (!backup) {
        bBackupDecided = 1;
        iBackupResult = 0;
    }
    // From here on the earlier installation changes: the upgrade is recorded
    // first, a declined backup with it (also in the record an earlier run
    // wrote), once the backup's place is known to be free or the setup's
    // own. Nothing has changed when it cannot be.
    // The place is looked at afresh: the user may have made something there
    // while the wizard waited. What stands in the way is named, as on the
    // settings page, and the page stays for the user to move it away.
    int recorded = backup && !(bZrkBased && bKeep) ? UseWorkFolders(ccpOldTargetDir, true) : INSTALL_SUCCESS;
    if (recorded == UPGRADE_BACKUP_BLOCKED) {
        String text;
        LookupMessage(text, "SID_GUI_WORKFOLDER_FOREIGN", GetCataloguePath());
        text.Append("\n");
        text.Append(ccsBackupBlocked);
        Box(gui::DialogKind::Warning, "SID_GUI_WARNING_TITLE", Decode(static_cast<const char*>(text)), "SID_GUI_OK");
        return;
    }
    // An earlier setup's working folders are taken up before the backup
    // copies them, as the silent run does.
    if (recorded == INSTALL_SUCCESS) recorded = TakeUpWorkFolders();
    if (recorded == INSTALL_SUCCESS) recorded = RecordUpgrade();
    if (recorded == INSTALL_SUCCESS && !backup && IsUnfinishedUpgrade()) recorded = WriteUpgradeRecord();
    if (recorded != INSTALL_SUCCESS) {
        iResult = recorded;
        for (QWidget* p : {InstallProgress, BackupProgress, RemoveSettings}) removePage(p);
        ShowResultPage();
        return;
    }
    if (backup) {
        if (!(bZrkBased && bKeep)) StartBackupThread();
        return;
    }
    setAppropriate(BackupProgress, false);
    NextFromBackupProgress();
}

// Also the Backup page's way on without a backup.
void Setup_Impl::NextFromBackupProgress() {
    if (bKeep) {
        BeginInstall();
    } else if (bZrkBased) {
        BeginRemoval();
    } else {
        setAppropriate(RemoveSettings, false);
        Wizard::next();
        if (pPreparingBox) pPreparingBox->show();
        CleanUpPreviousDirectory();
        BeginInstall();
    }
}

void Setup_Impl::BeginRemoval() {
    setAppropriate(RemoveSettings, true);
    setNextEnabled(RemoveSettings, false);
    setBackEnabled(RemoveSettings, false);
    cancelButton()->hide();
    gui::SetWaitCursor();
    Wizard::next();
    if (pPreparingBox) pPreparingBox->show();
    CleanUpPreviousDirectory();
    pProgressProxy.reset(new GuiProgressProxy(pbarRemove, qApp));
    StartRemoveThread();
}

void Setup_Impl::NextFromRemoveSettings() {
    if (iResult == INSTALL_SUCCESS) {
        cancelButton()->show();
        BeginInstall();
        return;
    }
    removePage(InstallProgress);
    gui::RestoreCursor();
    RollbackInstall(iResult);
    pProgressProxy.reset();
    ShowResultPage();
}

void Setup_Impl::NextFromInstallProgress() {
    if (iResult == INSTALL_SUCCESS) ShowReadMe();
    RestorePresentServer();
    backButton()->hide();
    cancelButton()->hide();
    if (pPreparingBox) pPreparingBox->hide();
    SetResultText();
    pProgressProxy.reset();
    gui::RestoreCursor();
    setNextEnabled(InstallProgress, true);
    Wizard::next();
}

void Setup_Impl::RestorePresentServer() { StartPresentServerAgain(); }

void Setup_Impl::ShowResultPage() {
    // Nothing was installed: the directory the page made is not kept.
    RemoveMadeLevels();
    RestorePresentServer();
    if (pPreparingBox) pPreparingBox->hide();
    backButton()->hide();
    cancelButton()->hide();
    pbReadMe->hide();
    lblInstallationStatus->setText(Text("SID_GUI_INSTALL_STATUS"));
    SetResultText();
    setNextEnabled(InstallProgress, true);
    showPage(InstallComplete);
}

// ---------------------------------------------------------------------------
// Preparing and beginning the installation

void Setup_Impl::CleanUpPreviousDirectory() {
    const bool waiting = gui::WaitCursorShown();
    gui::SetWaitCursor();
    ControlServer("-stop", ccpOldTargetDir);
    ControlServer("-remove", ccpOldTargetDir);
    ApplySettingsRules(ccpOldTargetDir);
    ApplyRemoveRules(ccpOldTargetDir);
    RemoveEmptyPreviousDirectory();
    if (!waiting) gui::RestoreCursor();
}

void Setup_Impl::RemoveEmptyPreviousDirectory() {
    if (SamePath(GetTargetDirectory(), GetPreviousTargetDirectory())) return;
    String text(GetPreviousTargetDirectory());
    Path::StripSlashes(text);
    Path directory(text);
    if (!IsDirectoryEmpty(directory) || !IsNotDriveRoot(directory)) return;
    if (!PathIsWritable(text)) MakeWritable(text);
    win::_rmdir(text);
}

void Setup_Impl::BeginInstall() {
    cancelButton()->setEnabled(true);
    setNextEnabled(InstallProgress, false);
    setBackEnabled(InstallProgress, false);
    // An earlier setup's working folders are taken up before the settings
    // and the packages are written (the Backup page took them up already
    // where it was shown).
    iResult = bPreviousFound ? TakeUpWorkFolders() : INSTALL_SUCCESS;
    if (iResult == INSTALL_SUCCESS) iResult = WriteServerSettings();
    // A new installation leaves a present server registered, as the silent
    // run does: it was stopped at start-up, and a failure's rollback only
    // starts it again.
    if (iResult == INSTALL_SUCCESS && bPreviousFound) {
        ControlServer("-stop", ccpOldTargetDir);
        ControlServer("-remove", ccpOldTargetDir);
        if (bKeep) {
            iResult = WriteUpgradeIni();
            if (iResult == INSTALL_SUCCESS) iResult = ApplyMoveRules(ccpOldTargetDir);
            if (iResult == INSTALL_SUCCESS) ApplyRemoveRules(ccpOldTargetDir);
        }
    }
    if (iResult != INSTALL_SUCCESS) {
        if (pPreparingBox) pPreparingBox->hide();
        gui::RestoreCursor();
        bStartupFailed = 1;
        // The RemoveSettings failure row rolls back itself.
        if (currentPage() == RemoveSettings) {
            next();
            return;
        }
        RollbackInstall(iResult);
        pbReadMe->hide();
        if (currentPage() == InstallProgress)
            next();
        else
            ShowResultPage();
        return;
    }
    pProgressProxy.reset(new GuiProgressProxy(pbarInstall, qApp));
    pProgressProxy->SetFlag(true);
    iResult = StartInstallThread();
}

int Setup_Impl::WriteServerSettings() {
    // A held-items flag that cannot be recorded as when "TSYROOT" cannot
    // be stored, unless a look failed.
    if (!bPreviousFound && !NoteItemsBefore())
        return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_ERR_ZRK_SETREG;
    if (!WriteHttpdIni()) return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_WRITE_FAILED;
    gui::SetWaitCursor();
    if (pPreparingBox) pPreparingBox->show();
    // A kept package-manager installation keeps its root, and a present
    // server without an earlier installation keeps the one it has.
    const bool storeRoot = bPreviousFound ? (!bZrkBased || !bKeep) : !IsServerPresent();
    if (!storeRoot) return INSTALL_SUCCESS;
    return StoreInstallRoot() == ZRK_ERR_OK ? INSTALL_SUCCESS : INSTALL_ERR_ZRK_SETREG;
}

// ---------------------------------------------------------------------------
// Cancel and closing the window

void Setup_Impl::slotUserCancel() {
    QWidget* page = currentPage();
    if (page == InstallProgress) {
        // The worker stops at its next progress report and its poll ends the
        // run; the page may have moved on while the box was up.
        if (ConfirmCancel() == 1 && currentPage() == InstallProgress) {
            bCancelConfirmed = 1;
            if (pProgressProxy) pProgressProxy->Cancel(1);
        }
        return;
    }
    if (page == BackupProgress) {
        // The copy cannot be stopped: the cancel takes effect when it ends.
        bBackupCancelled = 1;
        return;
    }
    if (page == RemoveSettings) {
        gui::RestoreCursor();
        ShowCannotCancel();
        if (currentPage() == RemoveSettings) gui::SetWaitCursor();
        return;
    }
    iResult = page == License ? INSTALL_FAIL_AGREEMENT : INSTALL_USER_CANCEL;
    ShowResultPage();
}

int Setup_Impl::ConfirmCancel() {
    gui::RestoreCursor();
    String text;
    text.Printf("%s\n%s", static_cast<const char*>(Lookup("SID_INSTALL_CANCEL")),
                static_cast<const char*>(Lookup("SID_ARE_YOU_SURE_CANCEL")));
    if (ccStepBox.Show(gui::DialogKind::Critical, this, Text("SID_GUI_WARNING_TITLE"), Decode(text),
                       Text("SID_GUI_YES"), Text("SID_GUI_NO")) == 0)
        return 1;
    // Back to the wait cursor only while the installation still runs.
    if (currentPage() == InstallProgress) gui::SetWaitCursor();
    return 0;
}

void Setup_Impl::ShowCannotCancel() {
    ccStepBox.Show(gui::DialogKind::Critical, this, Text("SID_GUI_WARNING_TITLE"), Text("SID_REMOVE_CANCEL"),
                   Text("SID_GUI_OK"));
}

void Setup_Impl::closeEvent(QCloseEvent* event) {
    // The pages of the workers are left only by their polls.
    QWidget* page = currentPage();
    if (page == InstallProgress || page == BackupProgress || page == RemoveSettings) {
        slotUserCancel();
        event->ignore();
        return;
    }
    if (page != InstallComplete) {
        // The run ends here: the log gets its result as on the completion
        // page, and nothing was installed.
        iResult = INSTALL_USER_CANCEL;
        RemoveMadeLevels();
        RestorePresentServer();
        ResultText(iResult);
    }
    Setup::closeEvent(event);
}
