// The graphical install front end: the install wizard's form and an
// installation engine in one object. It replaces none of the engine's
// virtual operations; it calls the engine's steps from its pages.
//
// Its sources are split by concern: construction (setup_impl.cpp), the
// catalogue texts and step captions (setup_impl_texts.cpp), the text panes
// and the directory dialog (setup_impl_panes.cpp), the settings page with
// its checks (setup_impl_settings.cpp), start-up, the pages' Next and Back,
// Cancel and closing (setup_impl_flow.cpp), and the three workers with their
// poll timers and the dependency dialog (setup_impl_workers.cpp).
//
// Threads: one worker at a time runs a long step (backup, removal of the
// earlier packages, installation) on a thread of its own; the GUI thread
// starts it, polls it with a repeating timer and joins it. A worker reaches
// the widgets only through its progress proxy and gui::Post; its record and
// proxy are made before the start and freed only after the join.
//
// Texts: catalogue texts are UTF-8 and decoded with the UTF-8 codec;
// machine names, ports, directories and program groups pass between the
// widgets and the engine through the codec of the system locale.
#pragma once

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/lists.h"
#include "common/path.h"
#include "common/strings.h"
#include "common/threads.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/setup.h"

class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class QByteArray;
class QCloseEvent;
class QLabel;
class QTextCodec;
class QTimer;
class TSYMBox;
class TargetDirDialog;
class UninstallArgs;

// The install worker's record. Made on the GUI thread before the worker
// starts and deleted only after it has been joined; the three lists belong to
// the engine and are not changed while the worker runs.
class InstallArgs {
public:
    // Empty result list (no iterator slots).
    InstallArgs();
    ~InstallArgs();
    InstallArgs(const InstallArgs&) = delete;
    InstallArgs& operator=(const InstallArgs&) = delete;

    // The install proxy on pbarInstall (not owned).
    GuiProgressProxy* progress = nullptr;
    // Every ZRK::Install of the worker appends its records.
    ZRKResultList results;
    // lblInstalling, and its text when the record was made: the prefix of
    // each package's line (the worker never reads a widget).
    QPointer<QLabel> label;
    QString prefix;
    // Required-file lists (";"-joined, one per package), package keys and
    // display names of the engine.
    DynStringList* fileLists = nullptr;
    DynStringList* packageKeys = nullptr;
    DynStringList* displayNames = nullptr;
};

// The backup worker's record (the assertion texts call it bArgs).
class BackupArgs {
public:
    BackupArgs();
    ~BackupArgs();
    BackupArgs(const BackupArgs&) = delete;
    BackupArgs& operator=(const BackupArgs&) = delete;

    // The backup proxy on pbarBackup (not owned).
    GuiProgressProxy* progress = nullptr;
    // The wizard's backup-finished flag, set as the worker's last action.
    std::atomic<int32_t>* done = nullptr;
    // The earlier install directory; the worker appends "safety/".
    Path ccpDestination;
    // The earlier install directory.
    Path source;
    // 100, then the copy's installation result.
    int result = 100;
    // The setup's log, which the worker's scratch engine writes to (not
    // owned; null: no log lines).
    FILE* log = nullptr;
};

// The install worker: installs the engine's packages in order, package i
// together with the required files of packages 0 to i-1 (the package
// manager skips what is installed already), showing "<prefix>  <display
// name>" on the label (not for "__no__name__") and resetting the bar for each;
// stops at the first install that fails. Its last progress report brings
// the bar to exactly 100. Returns the last ZRK code: 0 when every package was
// installed (also when there is none), else the failing install's code (25
// when the proxy said stop).
uint32_t InstallThread(void* argument);
// The backup worker: empties and removes source\safety\ when it exists,
// then copies the source into it with the proxy. Returns 100, or 111 when
// the copy was incomplete or the destination could not be made.
uint32_t BackupThread(void* argument);

class Setup_Impl : public Setup, public Installation {
    Q_OBJECT

public:
    // The form with the last four arguments (flags are Qt 2 widget flags),
    // the engine with the command line; then the codecs, the three poll
    // timers (not started) and the read-me, dependency and directory
    // dialogs, the directory dialog localized at once. The wizard's result
    // starts at 100.
    Setup_Impl(CommandLine* cmd, QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
               uint32_t flags = 0);
    // A worker still running is told to stop (its proxy cancelled) and
    // joined first.
    ~Setup_Impl() override;

    // main's graphical install: the application object from the arguments
    // (unless one exists), the wizard named "setup" (not modal, a top-level
    // window with a normal border, title bar, system menu and minimize
    // button) started up and shown; the event loop runs until the wizard
    // ends, then the wizard goes. setupDirectory null: the running
    // program's directory. The event loop's value; the wizard's result is on
    // its completion page and in the log.
    static int RunInstallWizard(int& argc, char** argv, CommandLine* cmd, const char* setupDirectory = nullptr);

    // As the wizard's; on the completion page Finish takes the keyboard, so
    // that Enter finishes.
    void showPage(QWidget* page) override;

    // ---- Start-up and page flow (setup_impl_flow.cpp) ----
    // The start-up checks (pending removal 131, system 106, permissions 107,
    // package lists 128 or 102, licence 112, earlier version 2.0 130) and
    // the earlier installation. On success the pages of the path, the
    // settings page and the connections; on failure only Welcome and
    // InstallComplete stay, and Next leads to the result's text.
    void Init(CommandLine* cmd);
    // Stops and unregisters the earlier installation's server, applies its
    // settings and remove rules, and removes its directory when it is empty,
    // no drive root and not the install directory. Failures are ignored.
    void CleanUpPreviousDirectory();
    // Writes the server settings, then (100) stops and unregisters the
    // earlier server, keeps an upgrade's settings (upgrade.ini, move and
    // remove rules) and starts the install worker; the wizard moves on to
    // InstallProgress. Any failure rolls back and ends on the completion
    // page. The wizard's result is set either way.
    void BeginInstall();
    // httpd.ini in the install directory and, where the path needs it,
    // the package manager's "TSYROOT" (the wait cursor and the preparing box
    // come up). 100; 103 when "TSYROOT" was refused or the held-items flag
    // cannot be recorded; 139 when httpd.ini cannot be saved; 136 when a
    // look at the directory or httpd.ini failed.
    int WriteServerSettings();
    // The cancel-confirmation box: 1 confirmed (the cursor stays normal), 0
    // refused (the wait cursor again while the installation goes on), or
    // closed unanswered by the installation's end.
    int ConfirmCancel();
    // The box that says the removal cannot be cancelled; the end of the
    // removal closes it.
    void ShowCannotCancel();

    // ---- Workers (setup_impl_workers.cpp) ----
    // Each makes the worker's record, starts it and its poll timer. 100; a
    // worker that cannot start is logged and ends its step as a failure:
    // the installation with 104 (rolled back, completion page; the answer is
    // then 104), the removal with 104 (the RemoveSettings failure row), the
    // backup as a failed backup (its box, then the run goes on).
    int StartInstallThread();
    int StartBackupThread();
    int StartRemoveThread();
    // After a worker's dependency conflict (ZRK code 12): asks to remove the
    // installed packages its records name and removes them on the GUI thread
    // with the current proxy, showing removingLabel's progress text. 100
    // when they were removed (the worker can start again); 127 declined;
    // 126 the removal failed (its code becomes the last ZRK code); 104 when
    // no record names a package (removing nothing cannot help); 113 when the
    // installation's Cancel was confirmed meanwhile (nothing removed).
    int ResolveDependencies(ZRKResultList& results, QLabel* removingLabel);
    // The dependency dialog with the names appended to what it lists
    // already: 1 continue (its Continue button), 0 cancel (Cancel, Escape or
    // closing the dialog).
    int AskDependencyRemoval(DynStringList& names);

    // ---- Texts (setup_impl_texts.cpp) ----
    // Caption and the Cancel, Back, Next and Finish buttons.
    void SetWizardTexts();
    // Every page's texts and step caption in page order; those of the
    // RemoveSettings page only when an earlier installation was found.
    void SetPageTexts();
    void SetWelcomeTexts();
    void SetLicenseTexts();
    void SetPreviousTexts();
    void SetInstallSettingsTexts();
    void SetInstallSummaryTexts();
    void SetBackupTexts();
    void SetBackupProgressTexts();
    void SetRemoveSettingsTexts();
    void SetInstallProgressTexts();
    void SetInstallCompleteTexts();
    // Renumbers the step captions for the path chosen on the Previous page:
    // mode 1 a new installation (the earlier one removed first), mode 0 an
    // upgrade in place, which renumbers only over a package-manager based
    // earlier installation. Any other mode changes nothing.
    void SetStepCaptions(int mode);

    // ---- Text panes and the directory dialog (setup_impl_panes.cpp) ----
    // Fills the licence pane from the language's licence file, else from
    // license_en.txt in the setup directory, and makes it read-only: 100;
    // 112 (and a log line) when neither opens.
    int LoadLicense();
    // The engine's summary step (log lines), then the settings into the
    // summary pane, which becomes read-only.
    void FillSummary();
    // Prepares the read-me dialog: the language's read-me under the install
    // directory's doc folder, else readme_en.txt beside it, else one line
    // saying it cannot be opened (and a log line).
    void ShowReadMe();
    // The completion text of the wizard's result and the last package-manager
    // code; the engine logs both texts.
    void SetResultText();
    // Directories only, and the dialog's labels, tool tips and buttons in the
    // setup language; its OK button hands the chosen directory to the
    // settings page.
    void PrepareDirectoryDialog();

    // ---- Settings page (setup_impl_settings.cpp) ----
    // The engine settles machine name, ports and install directory from the
    // command line; the page shows them and the program groups. 100.
    int FillSettingsPage(CommandLine* cmd);
    // The default program group first, then the existing groups; the box
    // becomes editable.
    void FillProgramGroups();
    // The checks of the page's Next: 1 when the field's value was taken, 0
    // when the user must look at the page again (a box told why, or the
    // field was refilled). The port checks set the result to 115 when no
    // port can be bound; the directory check sets it to the engine's answer
    // (100, or 125 for a missing drive).
    int ValidateMachineName();
    int ValidateWebPort();
    int ValidateSslPort();
    int ValidateTargetDirectory();
    int ValidateProgramGroup();
    // The no-free-port box; 115.
    int ReportNoFreePort();
    // 1 when the path is a drive root ("C:\", at most three characters) or
    // names an existing directory or file, else 0.
    static int DirectoryExists(const char* path);

public slots:
    // The decision table of the Next button (and of the worker polls).
    void next() override;
    // The toolkit's back: the nearest appropriate page before this one.
    void back() override;
    // License page: Next only while rbLicenseYes is selected.
    void slotCheckNext();
    // Cancel: 105 on the License page; on InstallProgress the confirmation,
    // then the installation is stopped at its next progress report; while
    // the backup runs a recorded cancel, while the removal runs the
    // cannot-cancel box; elsewhere 113. The completion page unless a worker
    // runs.
    void slotUserCancel();
    void slotProgressTimeout();
    void slotRemoveTimeout();
    void slotBackupTimeout();
    void slotGetTargetDirectory();
    void slotShowReadMe();
    void slotSetDependencyCancelFalse();
    void slotSetDependencyCancelTrue();
    void slotMakeDirNameChanges();

protected:
    // Never closes for good while a worker runs: InstallProgress asks to
    // cancel, BackupProgress records a cancel, RemoveSettings says it cannot
    // cancel; InstallComplete closes; any other page closes with 113.
    void closeEvent(QCloseEvent* event) override;

    // As the public constructor, with the setup directory given instead of
    // taken from the running program.
    Setup_Impl(CommandLine* cmd, const char* setupDirectory, QWidget* parent, const char* name, bool modal,
               uint32_t flags);

    // The catalogue text of an id, as held (UTF-8) and decoded.
    String Lookup(const char* sid) const;
    QString Text(const char* sid) const;
    // UTF-8 text decoded; null reads as empty.
    QString Decode(const char* utf8) const;
    // A value through the system locale's codec, both ways.
    QString Local(const char* value) const;
    QByteArray LocalBytes(const QString& value) const;
    // A message box with the wizard as parent, its caption and buttons from
    // the catalogue, the first button the default, no Escape button: the
    // number of the button pressed.
    int Box(gui::DialogKind kind, const char* captionSid, const QString& text, const char* button0Sid,
            const char* button1Sid = nullptr);

    MultiPurposeDisplay_Impl* pReadMeDialog;
    MultiPurposeDisplay_Impl* pDependencyDialog;
    TargetDirDialog* pDirectoryDialog;
    QTextCodec* pUtf8Codec;
    QTextCodec* pLocaleCodec;
    QTimer* pInstallTimer;
    QTimer* pRemoveTimer;
    QTimer* pBackupTimer;
    // Made by the Welcome page's Next; null before.
    TSYMBox* pPreparingBox;
    // The box that asks about or speaks of the running worker's step (the
    // cancel confirmation, the cannot-cancel box); the worker's join closes
    // it, so that the page then shows how the step ended.
    gui::StepBox ccStepBox;
    CommandLine* pCommandLine;
    // The proxy on the running worker's bar; null when none.
    std::unique_ptr<GuiProgressProxy> pProgressProxy;
    ZRKResultList ccrlApplicationList;
    int iLastZrkCode;
    // The wizard's installation result (what the completion page reports).
    int iResult;
    ThreadHandle hWorkerThread;
    int bDirDialogOpened;
    int bStartupFailed;
    // An earlier installation was found; it is managed by the package manager.
    int bPreviousFound;
    int bZrkBased;
    int iDependencyAnswer;
    // Upgrade in place, keeping the earlier settings (0 once a new
    // installation was confirmed).
    int bKeep;
    // The last answers of the settings page's checks.
    int bMachineNameValid;
    int bWebPortValid;
    int bSslPortValid;
    int bTargetDirValid;
    int bProgramGroupValid;
    // Once the user agreed to an existing program group, later ones are
    // taken without asking.
    int bExistingGroupAccepted;
    int bFirstProgressPending;
    std::atomic<int32_t> bRemovalFinished;
    std::atomic<int32_t> bBackupFinished;
    // The records of the last worker of each kind.
    std::unique_ptr<InstallArgs> pInstallArgs;
    std::unique_ptr<BackupArgs> pBackupArgs;
    std::unique_ptr<UninstallArgs> pRemoveArgs;
    // The installation's Cancel was confirmed.
    int bCancelConfirmed;
    // Closed (or Escape) while the backup ran: the run ends with 113 once it
    // has.
    int bBackupCancelled;
    // The settings as the wizard started with them, which keeping the
    // earlier installation's settings puts back.
    String ccsKeptMachineName;
    String ccsKeptProgramGroup;
    String ccsKeptTargetDirectory;
    int bKeptTargetDirFlagged;

private:
    // The completion page after a failure or cancel: Back, Cancel and
    // pbReadMe hidden, the status label and the result's text.
    void ShowResultPage();
    // Starts the present server stopped at start-up again, once, when the
    // wizard ends without having installed it.
    void RestorePresentServer();
    // The rows of the Next table, by page.
    void NextFromPrevious();
    void NextFromInstallSettings();
    void NextFromBackup();
    void NextFromBackupProgress();
    void NextFromRemoveSettings();
    void NextFromInstallProgress();
    // The earlier packages' removal after the backup page (the wait cursor,
    // the RemoveSettings page, its proxy and worker).
    void BeginRemoval();
    // The earlier directory removed when it is empty, no drive root and not
    // the install directory (made writable first when needed).
    void RemoveEmptyPreviousDirectory();
    // The levels the settings page made for a directory other than the
    // install directory removed (RemoveMadeLevels): the user has left it.
    void KeepOnlyTargetLevels();
    // Keep the earlier installation's settings again after a new
    // installation was chosen: every setting the new installation let the
    // user change (machine name, ports, directory, program group) goes back
    // to what the wizard started with, and the fields show it again.
    void RestoreKeptSettings();
    // What follows each worker's end, by its exit code.
    void InstallEnded(uint32_t code);
    void RemovalEnded(uint32_t code);
    void BackupEnded(int result);
    // Ends the run after the install worker: rollback with the result,
    // pbReadMe hidden, the InstallProgress row.
    void EndInstallWithFailure(int result);
    // Starts a worker with its record and then its poll timer: true; false
    // (logged, naming the worker) when no thread could be made.
    bool StartPolledWorker(ThreadRoutine routine, void* record, QTimer* timer, const char* what);
    // Joins the running worker and closes the box about its step; its exit
    // code (fallback when none runs).
    uint32_t JoinRunningWorker(uint32_t fallback);
    // The destructor's stop: timers stopped, a running worker cancelled and
    // joined.
    void StopWorker();
    bool WorkerRunning() const { return hWorkerThread != nullptr; }

    void Start(CommandLine* cmd);
    // The start-up caption of a page whose step number depends on the kind
    // of earlier installation: newId without one or over one the package
    // manager manages, olderId over an older one.
    QString StartCaption(const char* newId, const char* olderId) const;
    // Shared by the two port checks.
    int ValidatePort(bool ssl);
    // Both panes' file text.
    QString ReadTextFile(FILE* file) const;
};
