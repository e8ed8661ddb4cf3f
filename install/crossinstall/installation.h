// The installation engine: one object per run holding the run's settings,
// paths, package lists and texts; it writes the setup log, looks texts up in
// the message catalogue and maps result codes to texts. Front ends change
// its behaviour through its virtual operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/lists.h"
#include "common/path.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "install/crossinstall/commandline.h"
#include "platform/wintypes.h"

class ProgressInterface;

// Results of the engine's steps and runs (InstallResult).
enum InstallResult {
    INSTALL_SUCCESS = 100,
    INSTALL_FAIL_CMDLINE = 101,
    INSTALL_NO_FILES_ERR = 102,
    INSTALL_ERR_ZRK_SETREG = 103,
    INSTALL_ERR_ZRK = 104,
    INSTALL_FAIL_AGREEMENT = 105,
    INSTALL_FAIL_SYSREQS = 106,
    INSTALL_FAIL_PERMISSIONS = 107,
    INSTALL_FAIL_TARGETDIR = 108,
    INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR = 109,
    INSTALL_ERR_SAME_VERSION = 110,
    INSTALL_MAKE_DIR = 111,
    INSTALL_FAIL_READ_LICENSE_FILE = 112,
    INSTALL_USER_CANCEL = 113,
    INSTALL_FAIL_PORT_NUMBER = 114,
    INSTALL_FAIL_ALL_PORTS_IN_USE_ERR = 115,
    INSTALL_ABORT_NO_UPGRADEVERSION = 116,
    UNINSTALL_SUCCESS = 117,
    UNINSTALL_FAILURE = 118,
    UNINSTALL_FAIL_PERMISSIONS = 119,
    UNINSTALL_USER_CANCEL = 120,
    UNINSTALL_NOT_FOUND = 121,
    COMPLETE_UNINSTALL_FAILED = 122,
    PORT_OUT_OF_RANGE = 123,
    PORT_IN_USE = 124,
    INVALID_TARGET_DRIVE = 125,
    INSTALL_ERR_ZRK_CONFLICT = 126,
    INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL = 127,
    INSTALL_NO_PACKAGES_ERR = 128,
    UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR = 129,
    UPGRADE_INSTALL_NOT_POSSIBLE = 130,
    INCOMPLETE_UNINSTALL = 131,
    // A step that this build cannot perform; its text is the unknown error.
    INSTALL_UNKNOWN_ERROR = 132,
    // The packages are installed, but finishing could not write everything
    // around them; running the setup again completes it.
    INSTALL_INCOMPLETE = 133,
    // A removal refused while an upgrade of the installation has not
    // finished; its text names the directory and says to run the setup
    // again first.
    UNINSTALL_UPGRADE_UNFINISHED = 134,
    // The record of an unfinished upgrade exists but cannot be used: every
    // run stops before it changes anything; its text ends in the record's
    // path.
    UPGRADE_RECORD_UNUSABLE = 135,
    // Something that decides what the run does (what the earlier
    // installation is, the media's package list and files, the install
    // directory's place) could not be read (an I/O error, a sharing
    // conflict that outlasted its retries, a busy or failing package
    // database): the run stops before it changes anything, or undoes what
    // it changed; its text ends in what could not be read.
    INSTALL_READ_FAILED = 136,
    // A removal that removed the packages but could not delete or record
    // everything around them (the log names it); running the same removal
    // again completes it.
    UNINSTALL_INCOMPLETE = 137,
    // The backup of the earlier installation could not copy every file:
    // the upgrade stops before it changes anything, since a file that it
    // replaces or removes might have no other copy.
    UPGRADE_BACKUP_FAILED = 138,
    // Something the run must write could not be written (a file it saves
    // in one checked step, the key of the rights check): the run stops and
    // undoes what it changed; its text ends in what was not written.
    INSTALL_WRITE_FAILED = 139,
    // The place of the earlier installation's backup, its "safety" folder,
    // holds something the setup did not make: the upgrade stops before it
    // changes anything; its text ends in that path.
    UPGRADE_BACKUP_BLOCKED = 140,
};

// What ShowMessage writes around a catalogue text.
enum MessageLayout {
    LAYOUT_TEXT = 0,          // text
    LAYOUT_NL_TEXT = 1,       // "\n" text
    LAYOUT_NL2_TEXT = 2,      // "\n\n" text
    LAYOUT_NL_TEXT_NL = 3,    // "\n" text "\n"
    LAYOUT_NL2_TEXT_NL = 4,   // "\n\n" text "\n"
    LAYOUT_NL_TEXT_NL2 = 5,   // "\n" text "\n\n"
    LAYOUT_NL2_TEXT_NL2 = 6,  // "\n\n" text "\n\n"
    LAYOUT_TEXT_NL = 7,       // text "\n"
    LAYOUT_TEXT_NL2 = 8,      // text "\n\n"
};

// The catalogue section, default text and log name the engine uses.
#define INSTALL_CATALOGUE_SECTION "install"
#define INVALID_SID "__unknown_string_id__"
#define INSTALL_LOG_NAME "tsyinstall.log"

// The message catalogues an installation copies into its directory and a
// removal deletes, in the order in which they are handled.
// clang-format off
inline constexpr const char* kCatalogueNames[] = {
    "setup_cs.loc", "setup_da.loc", "setup_de.loc", "setup_en.loc", "setup_es.loc",
    "setup_fi.loc", "setup_fr.loc", "setup_hu.loc", "setup_it.loc", "setup_ja.loc",
    "setup_ko.loc", "setup_nl.loc", "setup_no.loc", "setup_pl.loc", "setup_pt.loc",
    "setup_ru.loc", "setup_sv.loc", "setup_tr.loc", "setup_zh-cn.loc", "setup_zh-tw.loc",
};
// clang-format on

// The other files that finishing copies into the install directory. Each
// copy is made beside its destination as the destination's name followed by
// kCopySuffix (CopyIntoPlace), which a removal deletes.
inline constexpr const char* kCopiedFiles[] = {"tsy_16x16.ico", "tsy_uninstall_16x16.ico", "install.ini", "setup.exe"};
inline constexpr char kCopySuffix[] = ".tmp";

// The version this setup installs.
inline constexpr int kOwnMajor = 7;
inline constexpr int kOwnMinor = 0;

// The setup's working folders in an install directory: "safety" holds the
// earlier installation's backup, "upgrade" upgrade.ini and the files the
// move rules set aside. Each one the setup makes gets kWorkFolderMark in it
// before anything else; whose one is decides one rule
// (Installation::LookAtWorkFolder, workfolders.cpp).
inline constexpr const char* kWorkFolders[] = {"safety", "upgrade"};
inline constexpr char kWorkFolderMark[] = "tsysetup.own";
inline constexpr char kWorkFolderMarkText[] =
    "This folder was made by the setup of KX Tessaly, which removes it with the product.\r\n";

// The catalogue id of an installation result (SID_UNKNOWN_INSTALL_ERROR
// outside 100-131 and 133-140) and of a package-manager code
// (SID_ZRK_ERR_UNKNOWN outside 0-34).
const char* ResultStringId(int code);
const char* ZrkErrorStringId(int code);

// Text for the console title: the UTF-8 text converted to UTF-16 into a
// buffer of `units` units, cut so that it always ends in a NUL inside it
// (a surrogate pair is never split).
void MakeConsoleTitle(char16_t* buffer, uint32_t units, const char* utf8);

// The dated first line of the setup log: "M/D/YYYY H:MM" and a line end.
void FormatLogDate(char* buffer, size_t size, const struct tm* local);

// Reports a failed assertion ("ASSERT: \"%s\" in %s (%d)") on the GUI
// toolkit's warning channel; the run goes on.
void SetupAssert(const char* expression, const char* file, int line);

class Installation {
public:
    // -----------------------------------------------------------------------
    // Construction and start-up (installation.cpp)

    // Runs the start-up (Initialize) for the given command line.
    explicit Installation(CommandLine* cmd);
    // Scratch object: empty members, no log, no start-up.
    Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // The setup directory from the running program, then the start-up: the
    // log, the copy of the package list, the own version, the language, the
    // install directory's flag, the licence path and the options a, s, f, n
    // and r. Always 0.
    int Initialize(CommandLine* cmd);
    void SetSetupDirectory();
    // Opens tsyinstall.log afresh in the temporary directory (one held open
    // by a run that is going on is appended to); -1 when it cannot be. With
    // `sparingOtherRuns` (a help run) an existing log, of a run going on or
    // of an earlier one, is left as it is and nothing is opened (-1).
    int OpenLog(bool sparingOtherRuns = false);
    void CopyInstallIni();
    void ReadOwnVersion();
    void ReadTargetDirFlag();
    void SetLicensePath();
    void ReadDefaultProgramGroup();
    void SetReadmePath();
    void ParsePreviousVersion();
    static bool ServerExists(const char* directory);
    // The temporary copy of install.ini that the start-up made; empty when it
    // made none or the copy was deleted already.
    const char* GetTemporaryListPath() const { return ccpTemporaryList.FullPath(); }
    // Deletes that copy (made writable first) when it still exists and
    // forgets it, so that a later call, the destructor's among them, never
    // deletes a file of the same name that another run made since.
    void DeleteTemporaryList();

    // -----------------------------------------------------------------------
    // Virtual operations, in slot order: the prompts and package calls a
    // front end replaces. The base forms answer from the command line and
    // the log; they live in installation.cpp unless named otherwise.

    // Closes the log and deletes the temporary package list
    // (DeleteTemporaryList), whatever the run was and however it ended.
    virtual ~Installation();
    // (uninstallrun.cpp) With option f asks Windows for the restart (a
    // refusal is logged), else logs that one is needed.
    virtual void OfferReboot(CommandLine* cmd);
    // Shows the catalogue text of sid with the MessageLayout's line ends
    // around it. The base shows nothing.
    virtual void ShowMessage(const char* sid, int layout);
    // 1 to keep the earlier installation's settings, 0 to drop them. The
    // base: 0 with option n, else 1.
    virtual int KeepPreviousSettings(CommandLine* cmd);
    // 1 to back the earlier installation up before an upgrade, 0 to go on
    // without. The base: 1.
    virtual int ConfirmBackup();
    // 1 when the named packages that stand in the way may be removed, else
    // 0. The base: 1 with option f, else 0.
    virtual int ConfirmPackageRemoval(DynStringList& names, CommandLine* cmd);
    // Installs the package files through the package manager, its records
    // appended to results; the package manager's code. The base passes the
    // files to the package manager as they are.
    virtual int32_t InstallFiles(DynStringList& files, int unused, ZRKResultList& results, ProgressInterface* progress,
                                 const char* displayName);
    // (settings.cpp) The machine name, both ports and the install directory
    // (the Determine steps), then the directory created when missing
    // (CreateTargetDirectory). INSTALL_SUCCESS; the code of the first
    // Determine step that failed; INSTALL_FAIL_TARGETDIR without an install
    // directory or when it cannot be created; INSTALL_READ_FAILED (noted)
    // when a look at a level to be made fails; that of UseWorkFolders for
    // the directory. A directory refused leaves the install directory as it
    // was before the step.
    virtual int GetSettings(CommandLine* cmd);
    // (installrun.cpp) The install run: the checks, the earlier installation
    // (UPGRADE_INSTALL_NOT_POSSIBLE for one that cannot be upgraded, else its
    // server stopped and unregistered and UpgradeInstall), or GetSettings,
    // ShowSummary and NewInstall (over a present server its directory and
    // ports, without GetSettings); then FinishInstall, or RollbackInstall
    // after a failure of those steps. It gives INSTALL_SUCCESS or the code
    // of the step that failed (INSTALL_INCOMPLETE from finishing); the result
    // text goes to the log, and a failed run deletes the temporary package
    // list.
    virtual int Install(CommandLine* cmd);
    // INSTALL_SUCCESS to go on with the settings shown, else the code that
    // stops the run. The base sets the read-me path, logs the summary and
    // gives INSTALL_SUCCESS.
    virtual int ShowSummary();
    // Asked by a complete removal for an install directory that held items
    // before the installation: UNINSTALL_SUCCESS to remove the directory
    // (only ever when empty), else the code that becomes the removal's
    // result. The base: UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR.
    virtual int ConfirmRemoveTargetDir();
    // Asks whether an install (code INSTALL_SUCCESS) or a removal (code
    // UNINSTALL_SUCCESS) goes on: code to go on, else the code that stops
    // the run. The base gives INSTALL_SUCCESS whatever the code.
    virtual int AskContinueOrCancel(int code);
    // 1 for a standard removal (the product's packages), 0 for a complete
    // one. The base: complete for option r "all", else standard; the choice
    // is logged.
    virtual int ChooseUninstallType(CommandLine* cmd);
    // (uninstallrun.cpp) Remove the named package through the package
    // manager, smart or forced, its records appended to results; the
    // package manager's code.
    virtual int32_t SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                       const char* displayName);
    virtual int32_t ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                             const char* displayName);
    // (uninstallrun.cpp) The removal run: while the record of an unfinished
    // upgrade is set, UNINSTALL_UPGRADE_UNFINISHED and nothing touched (the
    // install directory is then the upgrade's, for the result text).
    // Otherwise reads the install directory from "TSYROOT" (unset or empty:
    // UNINSTALL_FAILURE, nothing touched), checks the rights as the install
    // runs do (CheckPermissions; without them UNINSTALL_FAIL_PERMISSIONS,
    // nothing touched), stops and unregisters the server, removes
    // (StandardUninstall or CompleteUninstall by ChooseUninstallType), and
    // on success cleans up (CleanUpRemoval) and, when that is complete,
    // offers the restart (OfferReboot). A removal that did not succeed but
    // went through (a package remains, or the directory held items before)
    // keeps the registry keys and, while a key is left, marks only the logs
    // for the restart (ScheduleLogsAtReboot): the program that the
    // uninstall entry names runs the removal again, after a restart too.
    // One that failed, was declined, was refused or is incomplete
    // (UNINSTALL_INCOMPLETE, from any step) marks nothing. Its result is
    // that of the removal, or UNINSTALL_INCOMPLETE from the clean-up.
    virtual int Uninstall(CommandLine* cmd);
    // UNINSTALL_SUCCESS when the other applications of the package manager
    // may go too, else the code that stops the removal. The base logs their
    // names and gives UNINSTALL_SUCCESS with option f, else
    // UNINSTALL_USER_CANCEL.
    virtual int ConfirmRemoveApplications(DynStringList& names);

    // -----------------------------------------------------------------------
    // Command line, help, texts and the log (installation.cpp)

    // Index of the first of the option slots whose name equals the given one
    // without regard to case, -1 when none.
    static int FindInCmdLine(const CommandLine* cmd, const char* option);
    // Help text and the wait for Enter on standard output / input.
    void ShowHelp(CommandLine* cmd);
    void WaitForEnter();
    // Catalogue and result texts. The result text of
    // UNINSTALL_UPGRADE_UNFINISHED ends in the upgrade's directory, that of
    // UPGRADE_RECORD_UNUSABLE in the record's path (and, where the earlier
    // installation's backup folder exists, goes on with the backup to copy
    // back first and its path), that of INSTALL_READ_FAILED in what could
    // not be read.
    static void LookupMessage(String& out, const char* sid, const char* cataloguePath);
    void ResultText(int code);
    void ZrkErrorText(int code);
    const char* GetResultText() const;
    const char* GetZrkErrorText() const;
    // Log lines: nothing is written while no log is open. LogText writes the
    // text as it is; LogPrintf formats.
    void LogText(const char* text);
    void LogPrintf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // -----------------------------------------------------------------------
    // Language and catalogue choice (language.cpp)

    int ChooseLanguage(CommandLine* cmd);
    int SetLanguage(const char* code);
    int SetLanguageCode(const char* code);
    void ReadOsLanguage();
    static void NormalizeLocaleName(String& name);
    void LanguageCodeOf(const char* name);
    // 1 when the language's catalogue exists, 0 when English was taken.
    // The chosen catalogue is read into the message cache at once
    // (MessageCatalogueLoad), so the run's texts do not depend on the file
    // afterwards.
    int ChooseCatalogue();

    // -----------------------------------------------------------------------
    // Accessors, inline here but GetStartUrl (installation.cpp)

    FILE* GetLogFile() const { return fpLog; }
    const char* GetLogFilePath() const { return ccpLogFile.FullPath(); }
    const char* GetCataloguePath() const { return ccpCatalogue.FullPath(); }
    const char* GetLicensePath() const { return ccpLicenseFile.FullPath(); }
    const char* GetReadmePath() const { return ccpReadmeFile.FullPath(); }
    const char* GetInstallIniPath() const { return ccpInstallIni.FullPath(); }
    const char* GetPreviousTargetDirectory() const { return ccpOldTargetDir.FullPath(); }
    const char* GetTargetDirectory() const { return ccpTargetDirectory.FullPath(); }
    const char* GetSetupDirectory() const { return ccpSetupDirectory.FullPath(); }
    const char* GetHttpdIniPath() const { return ccpHttpdIni.FullPath(); }
    int GetWebPort() const { return iWebPort; }
    int GetSslPort() const { return iSslPort; }
    int GetPreviousWebPort() const { return iPreviousWebPort; }
    int GetPreviousSslPort() const { return iPreviousSslPort; }
    void SetWebPort(int port) { iWebPort = port; }
    void SetSslPort(int port) { iSslPort = port; }
    int GetPreviousMajor() const { return iPreviousMajor; }
    int GetPreviousMinor() const { return iPreviousMinor; }
    const char* GetPreviousVersion() const { return NullIfEmpty(ccsPreviousVersion); }
    const char* GetProgramGroup() const { return NullIfEmpty(ccsProgramGroup); }
    const char* GetReadmeName() const { return NullIfEmpty(ccsReadmeName); }
    const char* GetMachineName() const { return ccsMachineName; }
    const char* GetLanguageCode() const { return ccsLanguageCode; }
    const char* GetStartUrl();
    DynStringList& GetPackageKeys() { return ccdslPackageKeys; }
    DynStringList& GetPackageNames() { return ccdslPackageNames; }
    DynStringList& GetFilesList() { return ccdslFilesList; }
    DynStringList& GetPreZrkVersions() { return ccdslPreZrkVersions; }
    DynStringList& GetUninstallPackages() { return ccdslUninstallPackages; }
    int IsUpgrade() const { return bUpgrade; }
    int IsZRKUpgrade() const { return bZRKUpgrade; }
    int IsServerPresent() const { return bServerPresent; }
    int IsTargetDirFlagged() const { return bTargetDirFlagged; }
    int IsUpgradeImpossible() const { return bUpgradeImpossible; }
    int GetKeepPreviousSettings() const { return bKeepPreviousSettings; }
    int IsStandardUninstall() const { return bStandardUninstall; }
    int IsUninstallRequested() const { return bUninstallRequested; }
    int IsSilent() const { return bSilent; }
    int IsForced() const { return bForce; }
    void SetStandardUninstall(int standard) { bStandardUninstall = standard; }
    void SetPreviousTargetDirectory(const char* path) { ccpOldTargetDir = path; }
    void SetInstallIniPath(const char* path) { ccpInstallIni = path; }
    void SetProgress(ProgressInterface* progress) { pProgress = progress; }
    ProgressInterface* GetProgress() const { return pProgress; }

    // -----------------------------------------------------------------------
    // Upgrade and new installation (upgrade.cpp)

    // Upgrades the earlier installation found by DeterminePreviousInstall.
    // Keeping its settings: the backup (not of a package-manager
    // installation), its directory, host name and ports (both from the
    // current version's httpd.ini), GetSettings (not for a package-manager
    // installation), ShowSummary; only when the summary gave
    // INSTALL_SUCCESS httpd.ini, "TSYROOT" (before-package-manager versions),
    // upgrade.ini and the move and remove rules are written. Not keeping
    // them (option n): AskContinueOrCancel, GetSettings and ShowSummary, and
    // only when the summary gave INSTALL_SUCCESS the backup, the server
    // stopped and unregistered, the product's packages removed
    // (package-manager installation), the settings and remove rules, then
    // httpd.ini and "TSYROOT". Then UpgradePackages.
    // Gives INSTALL_SUCCESS; the code of AskContinueOrCancel, GetSettings or
    // ShowSummary that stopped it; INSTALL_ERR_ZRK_SETREG (keeping) or
    // INSTALL_FAIL_TARGETDIR (not keeping) when "TSYROOT" cannot be stored;
    // INSTALL_FAIL_TARGETDIR also without an install directory;
    // INSTALL_WRITE_FAILED when httpd.ini, the record, upgrade.ini or the
    // moved files' entries cannot be saved; INSTALL_READ_FAILED when a look
    // at the earlier directory or httpd.ini fails; that of
    // BackupPreviousInstall; else the result of UpgradePackages.
    int UpgradeInstall(DynStringList& files, CommandLine* cmd);
    // Copies the earlier install directory into its "safety" subdirectory
    // with the progress object, unless ConfirmBackup gives 0. The place is
    // looked at first (CheckBackupPlace); the upgrade is recorded
    // (RecordUpgrade) before anything is made there, the setup's own
    // part-way backup is cleared (ClearBackupPlace), and the outcome is
    // recorded after the copy ends (WriteUpgradeRecord), a declined
    // backup's too; the copy's result is kept as the backup result
    // (GetBackupResult: INSTALL_MAKE_DIR when the place could not be
    // cleared, the copy was incomplete or there is no earlier directory).
    // An unfinished upgrade's backup is kept (KeepsEarlierBackup): nothing
    // copied or asked, and a restore from it that its rollback began is
    // finished (FinishRestore). INSTALL_SUCCESS when the upgrade goes on,
    // also after a failed or declined backup of an unrecorded upgrade;
    // otherwise the code that stops it: that of CheckBackupPlace,
    // RecordUpgrade or WriteUpgradeRecord (the copy then counts for
    // nothing), UPGRADE_BACKUP_FAILED for an incomplete backup of a
    // recorded upgrade, or that of FinishRestore.
    int BackupPreviousInstall();
    // Whether the run may use the working folders ("safety", "upgrade") of
    // the directory (CheckWorkFolders), noted for the run's result:
    // INSTALL_SUCCESS; UPGRADE_BACKUP_BLOCKED, logged, its folder kept for
    // the result text, when one is not the setup's: it is left alone;
    // INSTALL_READ_FAILED (noted) when that cannot be told. For the earlier
    // directory that LookAtEarlierWorkFolders looked at, its verdict, unless
    // `afresh`: nothing is looked at again after a server was called.
    int UseWorkFolders(const char* directory, bool afresh = false);
    // UseWorkFolders of the earlier directory, where the backup goes.
    int CheckBackupPlace();
    // UseWorkFolders of the earlier directory with the other looks at the
    // earlier installation, before anything is changed or a server called
    // (DeterminePreviousInstall), its verdict kept for EarlierFoldersVerdict.
    // INSTALL_SUCCESS; INSTALL_READ_FAILED (noted) when a look failed.
    int LookAtEarlierWorkFolders();
    // That verdict: UPGRADE_BACKUP_BLOCKED stops the upgrade before anything
    // is changed or a server called; INSTALL_SUCCESS otherwise, also while
    // not looked at.
    int EarlierFoldersVerdict() const { return iEarlierFolders; }
    // Deletes the setup's own part-way backup at `place` ("safety/" of the
    // earlier directory): its tree and the directory, or a file in its
    // place. True when nothing is there afterwards; false, logged, when
    // something stays or that cannot be told.
    bool ClearBackupPlace(const Path& place);
    // The backup of the directory `source` at `destination` ("safety/" of
    // it): what is there cleared (ClearBackupPlace), the folder made with
    // the setup's mark (MakeWorkFolder), then the copy (CopyTree).
    // INSTALL_SUCCESS, or INSTALL_MAKE_DIR (logged) when a step failed.
    int MakeBackup(const char* source, const Path& destination, ProgressInterface* progress);
    // The result of the backup this object made of the earlier installation
    // (INSTALL_SUCCESS for a complete one), 0 while it made none. A front end
    // that makes the backup itself sets it, so that a rollback restores it.
    int GetBackupResult() const { return iBackupResult; }
    void SetBackupResult(int result) {
        iBackupResult = result;
        bBackupDecided = 1;
    }
    // Creates the upgrade directory ("upgrade" in the install directory)
    // and writes upgrade.ini's [upgrade] section there in one checked save
    // (ProfileSaveChecked). INSTALL_SUCCESS; INSTALL_WRITE_FAILED when the
    // disk does not hold it (noted: NoteUnwritten);
    // INSTALL_READ_FAILED when what the directory held before cannot be
    // read (nothing written then). The first call takes what the directory
    // held before from LookAtUpgradeDirectory, for UndoUpgradeDirectory.
    int WriteUpgradeIni();
    // Notes what the upgrade directory ("upgrade" in the directory) holds
    // before the upgrade writes there: whether it exists, its entries and
    // upgrade.ini's bytes. INSTALL_SUCCESS; INSTALL_READ_FAILED when any of
    // it cannot be read (noted as unreadable; nothing noted).
    int LookAtUpgradeDirectory(const Path& directory);
    // Puts the upgrade directory back as WriteUpgradeIni first found it:
    // the files ApplyMoveRules moved there go back to their places (a file
    // that cannot go back stays, logged), upgrade.ini gets its earlier
    // content or goes, everything else this object added goes, and the
    // directory itself goes when this object made it. Nothing happens when
    // WriteUpgradeIni never ran.
    void UndoUpgradeDirectory();
    // The record of an upgrade of an installation from before the package
    // manager: tsyupgrade.ini in the Windows directory, written before the
    // upgrade changes anything of the earlier installation (its backup,
    // httpd.ini, "TSYROOT", upgrade.ini, the rules) and deleted when the
    // upgrade has ended: finishing wrote everything, or a rollback removed
    // its packages, restored the backup completely and put "TSYROOT" back.
    // It names the earlier directory and version, the backup (not made yet,
    // declined, or the copy's result), the "TSYROOT" the upgrade found and
    // the packages installed when it began. While it exists, a run goes on
    // with that upgrade and a removal is refused; without it there is no
    // unfinished upgrade.
    //
    // RecordUpgrade writes it once per upgrade of such an installation (for
    // other runs, and while this object holds one, it does nothing) after
    // noting "TSYROOT" and listing the installed packages, and reads it back.
    // INSTALL_SUCCESS; INSTALL_ERR_ZRK when the packages cannot be listed;
    // INSTALL_WRITE_FAILED when the record cannot be written (nothing of
    // it stays, unless only its read-back failed). Either failure leaves
    // the earlier installation untouched.
    int RecordUpgrade();
    // Writes the record as this object holds it in one checked save
    // (ProfileSaveChecked): the backup's outcome and whether a restore from
    // it began with the rest. INSTALL_SUCCESS (also without a record),
    // INSTALL_WRITE_FAILED when the disk does not hold it, noted as
    // unwritten (the record then holds what it held before, unless only its
    // read-back failed).
    int WriteUpgradeRecord();
    // Copies the backup ("safety" in the earlier directory) over the earlier
    // directory; after a complete copy of a complete backup the directory
    // holds exactly the backup's entries. INSTALL_SUCCESS, or the copy's
    // failure (INSTALL_MAKE_DIR, also without a backup), logged.
    int RestoreFromBackup();
    // Finishes a restore that the rollback of an unfinished upgrade began
    // (a file it was writing may be cut), so that the upgrade goes on from
    // the installation as it was: RestoreFromBackup, then the record no
    // longer says that a restore began. INSTALL_SUCCESS (also when none
    // began), or the failure of either.
    int FinishRestore();
    // Deletes the record this object holds: 1 when none is left, 0 when it
    // cannot be deleted (logged).
    int ClearUpgradeRecord();
    // Every run's first look at the record, before it changes anything or
    // calls a server: the record is read from the disk once per run (a
    // sharing conflict waited for as long as the share guard is), and every
    // later use takes that read. It is used only when it holds every key the
    // program writes with a value it can have written (a version installed
    // before the package manager, a backup outcome, a package list) and its
    // directory holds that installation's server program or a backup of it
    // ("safety"). INSTALL_SUCCESS without a record or with one that can be
    // used; INSTALL_READ_FAILED when the record, or what its directory
    // holds, cannot be read (noted as unreadable); UPGRADE_RECORD_UNUSABLE
    // otherwise, logged with the reason, and the earlier installation's
    // backup folder, when there is one, kept for the result text (the
    // record's directory when it holds that installation or its backup,
    // else the product key's "ProgramFiles"). Nothing is changed either
    // way: the record and the backup stay for the user.
    int CheckUpgradeRecord();
    // The backup folder that the result text of an unusable record names,
    // empty for none (CheckUpgradeRecord).
    const char* GetRecordBackup() const { return ccsRecordBackup; }
    // 1 with the earlier directory in *directory (when not null) while this
    // run's read of the record (CheckUpgradeRecord) found one it can use; 0
    // otherwise.
    int HoldsUpgradeRecord(String* directory);
    // The record's file: tsyupgrade.ini in the Windows directory.
    static String UpgradeRecordPath();
    // 1 with the earlier directory in *directory (when not null) while a
    // record that can be read exists; 0 otherwise.
    static int FindUpgradeRecord(String* directory);
    // Removes the packages of the product (the package list's
    // "uninstall_packages") that were installed since the upgrade began, in
    // one package operation; packages of others stay. 1 when none of them
    // is left installed (also when the upgrade never recorded itself: it
    // installs nothing before), 0 when the installed packages cannot be
    // listed, the record's list is unknown, or the removal failed (logged).
    int RemoveUpgradePackages();
    // Puts "TSYROOT" back as the upgrade or new installation found it
    // (unset, or the value it had), when it still names the install
    // directory. 1 when it is back (or names another directory), 0 when it
    // cannot be put back (logged).
    int PutRootBack();
    // 1 when the record of an unfinished upgrade exists (as this run's one
    // read of it found it): the earlier directory and version become the
    // record's, and its backup, "TSYROOT" and packages are taken up. 0 and
    // nothing changed otherwise; a record that cannot be read is noted as
    // unreadable.
    int FindUnfinishedUpgrade();
    // 1 while the run goes on with an upgrade that an earlier run began.
    int IsUnfinishedUpgrade() const { return bUnfinishedUpgrade; }
    // 1 while that upgrade's record holds the backup's outcome (made or
    // declined): the backup stays as it is and is never made again over
    // what the earlier run may have changed (BackupPreviousInstall only
    // logs that). 0 while its copy may not have ended, which changed
    // nothing else yet: the backup is made anew.
    int KeepsEarlierBackup() const;
    // Installs the packages one by one through InstallFiles, each attempt
    // passing the required files of every package up to it, and repeats the
    // pass after a conflict was resolved until a whole pass succeeds. Gives
    // INSTALL_SUCCESS when every package is installed;
    // INSTALL_ERR_ZRK_CONFLICT or INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL from
    // the conflict analysis; INSTALL_ERR_ZRK when a failure names no package
    // to remove or a pass removed nothing that an earlier pass had not
    // removed already (the loop would never end). Every failure leaves the
    // package manager's text of the failed install in the log. The progress
    // object is dropped (not deleted) at the first failed install.
    int UpgradePackages(CommandLine* cmd, DynStringList& files);
    // Stores the install directory as the package manager's "TSYROOT".
    // ZRK_ERR_OK at once when the value names that directory already (full
    // paths compared without regard to case); otherwise the package
    // manager's code, and a refusal over a stored value logs the directory
    // that value names.
    int32_t StoreInstallRoot();
    // Notes what the directory holds (NoteItemsBefore), writes httpd.ini,
    // stores the install directory as "TSYROOT" (not over a present server)
    // and installs the packages as UpgradePackages does. INSTALL_SUCCESS;
    // INSTALL_ERR_ZRK_SETREG when the held-items flag or "TSYROOT" cannot be
    // stored (nothing written into the directory for the first);
    // INSTALL_WRITE_FAILED (noted) when httpd.ini cannot be saved;
    // INSTALL_READ_FAILED when a look at the directory or httpd.ini fails;
    // INSTALL_FAIL_TARGETDIR without an install directory; else the failures
    // of UpgradePackages.
    int NewInstall(DynStringList& files, CommandLine* cmd);
    // start plus the sizes in bytes of every file below the directory.
    static int64_t DirectorySize(const Path& directory, int64_t start);

    // -----------------------------------------------------------------------
    // Finishing and rollback of the install run (installrun.cpp)

    // Puts everything around the installed packages in place: VERSION, the
    // registry entries, the uninstall entry, the program group and
    // shortcuts, the earlier directory's VERSION (and the directory when
    // then empty) after a move, and the log, catalogues, install.ini and
    // setup.exe in the install directory (never a file copied onto itself;
    // each copy through CopyIntoPlace). The log goes on there; once
    // install.ini is in place the temporary package list is deleted and the
    // installed install.ini is the package list in use. Then a server that
    // this object stopped is registered and started again in the install
    // directory, and, when everything was written, the record of the
    // upgrade in progress is deleted (ClearUpgradeRecord; a record that
    // cannot be deleted makes it incomplete).
    // INSTALL_SUCCESS when everything was written. INSTALL_INCOMPLETE when
    // VERSION, a copy (icons, catalogues, install.ini, setup.exe) or a
    // registry value (product key, uninstall entry) could not be written, or
    // a registry key of the clean-up could not be deleted
    // (RemoveRegistryEntries): each is logged ("Unable to write ...;Failure",
    // "Unable to delete ...;Failure"), every other step still runs, nothing
    // is undone, and finishing again completes it. Shortcuts, the internet
    // shortcut file, file deletions and the log's move stay best effort and
    // never make it incomplete.
    int FinishInstall();
    // Copies the source over the destination without ever leaving a part of
    // it there: the copy goes to "<destination>.tmp", is flushed to the disk
    // and is moved over the destination (made writable first) in one step
    // once complete. 1 when the destination holds the copy, or is the source
    // itself; -1 when the source does not exist (nothing copied); 0 when the
    // copy, its flush or the move failed, logged as "Unable to write
    // <destination>;Failure": the destination is as it was and the temporary
    // file deleted.
    int CopyIntoPlace(const char* source, const Path& destination);
    // Undoes what the failed run did outside the package manager; result is
    // the run's failure. A new installation: the extra files that the run
    // made (none while a package of the product stays installed: they are
    // that installation's, for a retry or a removal), httpd.ini's earlier
    // bytes put back, the empty, unflagged install directory, and, last,
    // "TSYROOT" as the run found it (PutRootBack) unless a package of the
    // product stays installed there; nothing at all while the directory is
    // unset or was refused; over a present server
    // nothing is deleted and the server stopped when it was found is started
    // again. An upgrade: the upgrade directory as it was before the run
    // (UndoUpgradeDirectory) and httpd.ini's earlier bytes put back; a
    // before-package-manager installation whose
    // backup was made restored from that "safety" backup in its own
    // directory (RestoreOlderInstallation; a failed restore, or a backup
    // that is gone, is logged and deletes nothing); then the earlier server
    // registered and started again unless the run failed before it was
    // touched. After UPGRADE_INSTALL_NOT_POSSIBLE nothing is deleted. The
    // record of a before-package-manager upgrade stays unless the rollback
    // restored everything: the next run then goes on with that upgrade.
    void RollbackInstall(int result);
    // The rollback of an upgrade of an installation from before the package
    // manager whose backup was made, in this order: the product's packages
    // that the upgrade installed removed (when they cannot be, nothing else
    // is undone), the record marked that a restore began, the moved files
    // back (in a settled install directory), the backup copied over the
    // earlier directory (RestoreFromBackup); after a complete restore of a
    // complete backup "TSYROOT" is put back, the record marked that the
    // backup is no longer kept, the backup deleted (ClearBackupPlace) and,
    // last, the record, so the next run upgrades the installation anew
    // (after a kill in between, as the record's upgrade). Whatever
    // could not be done keeps the record, the backup and "TSYROOT" for the
    // next run, which puts the backup back first (FinishRestore) once the
    // restore began. A backup that is gone restores nothing.
    void RestoreOlderInstallation(bool settled);
    // After an upgrade stopped by a backup that failed (nothing else of the
    // earlier installation changed): the part-way backup goes, then the
    // record. What cannot go stays with the record for the next run, which
    // knows the backup for its own by it and makes it anew.
    void DropFailedBackup();
    // Called before a new installation writes into its directory: notes the
    // "uninstall_files" entries that exist there and the bytes of its
    // httpd.ini, which the rollback leaves and puts back, and sets the
    // held-items flag when the directory holds anything but those entries
    // and is not the stored install root already (what that holds an
    // earlier attempt of this installation left: the flag is then the one
    // that attempt recorded). The flag of a flagged directory is recorded in
    // the package list in use ("targetdir", SetTargetDirFlagged) and in the
    // package manager's named value "TSYITEMSBEFORE" for the attempts after
    // it. False when either record cannot be saved, logged as "Unable to
    // record that <directory> held items before the installation;Failure",
    // and when the directory, an entry or httpd.ini cannot be looked at
    // (noted as unreadable; nothing is noted then, so a rollback deletes
    // nothing of it): the run must not write into the directory then. True
    // otherwise.
    bool NoteItemsBefore();
    // Notes the bytes of httpd.ini in the directory (when it is there),
    // which a rollback of the install directory puts back: before the run's
    // first write there (WriteHttpdIni, NoteItemsBefore), or, for the
    // earlier installation's directory, with the other looks at it before
    // anything is changed or a server called (DeterminePreviousInstall).
    // False, noted as unreadable and nothing noted, when the file cannot be
    // looked at or read: the run must not write it then.
    bool NoteHttpdBefore(const Path& directory);
    // Whether httpd.ini's bytes were noted for that directory.
    bool HttpdNotedFor(const Path& directory) const;
    // A settings rule deleted `path`: when that is the noted httpd.ini, the
    // note says it is gone, so that a rollback leaves the rule's deletion
    // and the next write needs no look of its own.
    void ForgetHttpdBytes(const Path& path);
    // The look that an upgrade's writes in the install directory need,
    // made before its first change so that it never fails after it:
    // httpd.ini's bytes (NoteHttpdBefore), unless noted for that directory
    // already. INSTALL_SUCCESS, or INSTALL_READ_FAILED (noted).
    int LookBeforeChanges();
    // Starts the present server that CheckZrkInstall stopped again, in its
    // own directory, once; nothing when none was stopped or it has been
    // started again or finishing took it on (the packages were installed).
    // Every end of a run calls this.
    void StartPresentServerAgain();

    // -----------------------------------------------------------------------
    // Previous installation and conflict analysis (previousinstall.cpp)
    //
    // Every read that decides what the earlier installation is tells what is
    // not there from what could not be read. A read that fails is noted
    // (NoteUnreadable) and stops the run before it changes anything or
    // calls a server, with INSTALL_READ_FAILED; what is really absent keeps
    // its own answer.

    // Notes that `what` (a path) could not be read: logged as "Unable to
    // read <what>;Failure"; the first one noted is kept for the result
    // text. INSTALL_READ_FAILED.
    int NoteUnreadable(const char* what);
    // The same for a package-manager call that failed with `code` (neither
    // 0 nor 7): its text is logged, and what could not be read is the
    // package manager's lock file when the lock could not be taken (16, 4),
    // else its file `file` (kxtzrk.db, kxtzrkreg.ini) in the Windows
    // directory.
    int NoteUnreadableZrk(int32_t code, const char* file);
    // What could not be read, null while every read succeeded.
    const char* GetUnreadable() const { return NullIfEmpty(ccsUnreadable); }
    // Notes that `what` (a path or a registry key) could not be written:
    // logged as "Unable to write <what>;Failure"; the first one noted ends
    // the result text of INSTALL_WRITE_FAILED, which it returns.
    int NoteUnwritten(const char* what);
    // 1 when the directory (none when empty) holds the file `name`, 0 when
    // it does not; -1 when that cannot be told (noted as unreadable).
    int LookAtFileIn(const char* directory, const char* name);
    // The same for kxtessald.exe.
    int LookAtServer(const char* directory);

    // 1 when the package manager's "TSYROOT" is set (it becomes the previous
    // install directory) and the "tsyplugin" package is installed. 0
    // otherwise; when that package is missing and the directory holds
    // kxtessald.exe, the server-present flag is set (DeterminePreviousInstall
    // stops that server). An unset or empty "TSYROOT" gives 0 and changes
    // nothing. A value, query or look that fails is noted as unreadable (0).
    int CheckZrkInstall();
    // Looks for an earlier installation: managed by the package manager
    // (version subkeys 6.0-6.2 or the directory's VERSION), or an older one
    // (subkeys 2.0-5.6) whose directory still holds the server program; then
    // at its ports (LookAtPreviousPorts) and upgrade directory
    // (LookAtUpgradeDirectory). 1 when it is to be upgraded (the upgrade
    // flag is then set); 0 for a new installation, and when a look failed
    // (GetUnreadable): nothing was changed and no server called then.
    // Otherwise a present server (CheckZrkInstall) is stopped last, its
    // directory kept for StartPresentServerAgain. A 2.0 installation sets
    // the upgrade-impossible flag.
    int DeterminePreviousInstall(CommandLine* cmd);
    // 1 when the directory's VERSION names a version ("current" neither
    // empty nor "__no_value__"): it becomes the previous version and is
    // parsed. 0 for a null or empty directory, a missing file or no version,
    // and when the file cannot be read (noted as unreadable).
    int ReadVersionFile(const char* directory);
    // Conflict analysis after a failed package operation, on the records of
    // that one attempt. The dependents named by its code-12 records are
    // removed after ConfirmPackageRemoval agrees, so the operation can be
    // tried again. INSTALL_SUCCESS when they were removed (or the dependents
    // standing in the way of that removal, so that the next attempt gets
    // further); INSTALL_ERR_ZRK_CONFLICT when the removal failed or went
    // round a dependency cycle; INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL when
    // the removal was refused; INSTALL_ERR_ZRK when the records name no
    // dependent (nothing to remove can help, and nothing is asked). In the
    // last case the log gets the package manager's text of failedCode, or
    // of the first failed record when failedCode is 0.
    int ResolveConflicts(ZRKResultList& results, CommandLine* cmd, int32_t failedCode = 0);
    // The dependents that the code-12 records of a failed package operation
    // name (subjects "A;B"), each record logged as one that must be removed
    // first; no empty name (it would stand for every package), each once.
    void DependentNames(const ZRKResultList& results, DynStringList& names);

    // -----------------------------------------------------------------------
    // Uninstall run (uninstallrun.cpp)

    // An upgrade that has not finished may have the earlier installation's
    // files moved, removed or replaced: only the setup finishes it, and a
    // removal touches nothing of it, its server neither. 0 without a record;
    // UNINSTALL_UPGRADE_UNFINISHED while its record is set (the install
    // directory then becomes the upgrade's and the log says that the
    // removal stops); UPGRADE_RECORD_UNUSABLE when the record cannot be used
    // and INSTALL_READ_FAILED when it cannot be read (CheckUpgradeRecord).
    int StopsForUnfinishedUpgrade();
    // Removes the listed packages (";"-separated; "__no_packages__" is none)
    // one by one, smart or forced by the standard-uninstall flag; a package
    // the package manager does not know is skipped. Each removal writes a
    // line end to standard output. UNINSTALL_SUCCESS; UNINSTALL_FAILURE at
    // the first removal that fails and cannot be resolved (the packages
    // after it are not touched).
    int StandardUninstall(const char* packages, CommandLine* cmd);
    // Removes the listed packages and every other application (after
    // ConfirmRemoveApplications), then the extra files and, when empty, the
    // install root. UNINSTALL_SUCCESS; UNINSTALL_FAILURE from the removal;
    // UNINSTALL_USER_CANCEL (or a replaced confirmation's code) when the
    // applications' removal was declined, the server then registered and
    // started again; COMPLETE_UNINSTALL_FAILED when a package remains;
    // UNINSTALL_INCOMPLETE when whether one remains cannot be told (the
    // query failed: the extra files and the install root stay for the same
    // removal run again); ConfirmRemoveTargetDir's code for a flagged
    // install directory.
    int CompleteUninstall(const char* root, const char* packages, CommandLine* cmd);
    // Adds the package manager's applications to the applications list; the
    // names of those not on the own list go into *others. True when any did.
    bool FindOtherApplications(const DynStringList& own, DynStringList* others);
    ZRKResultList& GetApplicationList() { return ccrlApplications; }
    // True when the package database answers a query and lists no package.
    static bool IsZrkDatabaseEmpty();
    // What a complete removal finds left in the package database:
    // UNINSTALL_SUCCESS when no package is; COMPLETE_UNINSTALL_FAILED when
    // one is; UNINSTALL_INCOMPLETE when the query fails, which tells
    // neither (logged with the package manager's text).
    int PackagesLeft();
    // Deletes the "uninstall_files" entries of the package list in use.
    // Each entry is a prefix ("system/" Windows directory, "tmp/" temporary
    // directory, any other four characters the install directory) and a
    // relative path that must name a place strictly inside that directory;
    // other entries are logged and skipped. Directories go as whole trees,
    // but never the Windows, temporary or install directory itself. A
    // working folder of the install directory goes only when it is the
    // setup's (LookAtWorkFolder); another's is logged and stays.
    // UNINSTALL_INCOMPLETE, each logged, when any of them stays that should
    // go, or whether a working folder is the setup's cannot be told.
    int DeleteUninstallFiles();
    // The path an "uninstall_files" entry names (no trailing separator), or
    // an empty text when the entry is refused (see DeleteUninstallFiles).
    String UninstallFilePath(const char* entry) const;
    // False for an empty path and for a drive root ("C:", "C:\").
    static bool IsNotDriveRoot(const Path& path);
    // Deletes the install directory's VERSION.
    void DeleteVersionFile();
    // Deletes the install directory's catalogues except the one in use;
    // false, logged, when one stays.
    bool DeleteOtherCatalogues();
    // Marks for deletion at the next restart, in this order: the log in the
    // temporary directory, then in the install directory the log, the trace
    // files kxtrace.ini and kxtrace.log that the library writes beside the
    // program it runs, then what a removal runs with (the English
    // catalogue, the catalogue in use, the package list, setup.exe,
    // VERSION), and the directory itself. Missing files are not marked (nor
    // made), and a mark that was pending before the call is not made again
    // (each pending one stands for one mark). Before the marks in the
    // install directory, the copies that a killed finishing left there (the
    // name of each catalogue and of each of kCopiedFiles followed by
    // kCopySuffix) are deleted. Without an install directory only the first
    // is marked. 1 when every mark is made; 0 when one could not be written
    // (logged: "Unable to mark <path> for deletion at the restart;Failure"):
    // the marks after it are not made, and the marks of what a removal runs
    // with that this call made are taken back (WithdrawPendingDeletions;
    // when that fails too, logged: "Unable to take back the mark of <path>
    // for deletion at the restart;Failure"), so the setup in the directory
    // survives the restart to run the removal again, and a call after that
    // one adds the rest in their order, the directory last.
    int ScheduleDeleteAtReboot();
    // The marks of a removal that keeps the registry keys (a package
    // remains, or the directory held items before): the logs and the trace
    // files as ScheduleDeleteAtReboot marks them, and nothing that the
    // uninstall entry's program needs to run the removal again
    // (NeededForRemoval): a pending mark of one of those, also one that an
    // earlier removal left, is taken back. That only while a key names the
    // program (RegistryKeysStay; also when that cannot be told): with
    // neither key left nothing can run it, and everything is marked as
    // ScheduleDeleteAtReboot marks it. 1 when that is done; 0, logged, when
    // a mark could not be written or taken back.
    int ScheduleLogsAtReboot();
    // The first marks of both: the log in the temporary directory, then,
    // after the setup's leftovers there are deleted (DeleteSetupLeftovers),
    // the log and the trace files in the install directory. `pending` gets
    // the deletions that were pending before, without those marks. False,
    // logged, when a mark could not be written.
    bool MarkLogsForDeletion(DynStringList& pending);
    // What a removal runs with, in the order of their marks: the English
    // catalogue, the catalogue in use, the package list, setup.exe and
    // VERSION in the install directory, then the directory itself.
    void NeededForRemoval(DynStringList& paths) const;
    // The clean-up of a removal whose packages are gone, each step only once
    // the one before it is complete: the program group (RemoveOldShortcuts),
    // the other catalogues, the registry entries (RemoveRegistryEntries),
    // the marks for the restart (ScheduleDeleteAtReboot), then VERSION.
    // UNINSTALL_SUCCESS when all is done. UNINSTALL_INCOMPLETE when the
    // group or a registry key stays or a mark cannot be made (the marks of
    // the setup's own files then taken back): what follows is left, so the
    // keys, the group's location and the setup's files that the next removal
    // needs to find the installation and finish stay until it does.
    int CleanUpRemoval();
    // 1 when the directory holds VERSION: an installation, also one whose
    // removal did not finish (CleanUpRemoval deletes VERSION last, so the
    // next removal finds it although the server program is gone). 0 when it
    // does not; -1 when that cannot be told (noted as unreadable).
    int LookAtVersionFile(const char* directory);
    // Non-zero when Windows accepted the restart request.
    static int RebootSystem();

    // -----------------------------------------------------------------------
    // System checks and package lists (checks.cpp)

    // 1 when every one of the names "setup.exe", "tsyinstall.log",
    // "install.ini" and "VERSION" occurs in a source path of the system's
    // pending file renames; 0 otherwise, also without the key or the value.
    int IsUninstallPending();
    // The same test on a value's data of size bytes: pairs of NUL-ended
    // texts (source, destination) up to an empty source or the end of the
    // data, never read past it. A name counts when it occurs, letter case
    // kept, inside a source. 1 when every name was found, else 0.
    static int PendingNamesAll(const DynStringList& names, const char* data, uint32_t size);
    // Appends the path of each pending deletion (a source whose destination
    // is empty, without its "\??\"), in order; none without the value.
    static void PendingDeletions(DynStringList& sources);
    // Takes back pending deletions that the caller made: for each path, the
    // last deletion of it (MoveFileEx appends, so one made before the
    // caller's stays), rewriting the value, or deleting it when no pair is
    // left. A path without a pending deletion is passed over. True when
    // that is done (also without the value); false when the value could not
    // be read or written (it is then as it was).
    static bool WithdrawPendingDeletions(const DynStringList& paths);
    // INSTALL_SUCCESS, or INSTALL_FAIL_SYSREQS on a Windows version that is
    // too old or cannot be read.
    int CheckSystemRequirements();
    // 1 for a supported Windows version, 0 otherwise or when the version
    // query fails.
    int IsSupportedWindows();
    // INSTALL_SUCCESS, or INSTALL_FAIL_PERMISSIONS without administrator
    // rights; INSTALL_WRITE_FAILED (noted) when the check could not be
    // made.
    int CheckPermissions();
    // 1 when a key under the local machine's print monitors can be created
    // (it is deleted again); 0 when the registry refuses it (access denied);
    // -1, logged, when it could not be written for another reason, which
    // tells nothing of the rights.
    int CanWriteMachineKey();
    // Reads the packages, their display names and file lists from the
    // package list in use, in one read from the disk, and verifies the
    // required files. INSTALL_SUCCESS; INSTALL_NO_PACKAGES_ERR when no
    // package is named (also when the media carry no install.ini);
    // INSTALL_NO_FILES_ERR when the first package names no files or a
    // required file is missing. INSTALL_READ_FAILED (noted) when the media's
    // install.ini, its copy or a listed file cannot be read or looked at;
    // INSTALL_WRITE_FAILED (noted) when the copy could not be written.
    int ReadPackageLists();
    // Tests every ";"-piece of every list; a relative piece is a path under
    // the setup directory (under the current directory while there is no
    // setup directory). 1 when every file exists, else 0. Without keepGoing
    // the first missing file ends the check; a file that cannot be looked
    // at ends it then too, noted as unreadable (with keepGoing it is only
    // logged).
    int VerifyFileLists(const DynStringList& lists, int keepGoing);

    // -----------------------------------------------------------------------
    // Server control, directory trees, upgrade rules and path comparison
    // (servercontrol.cpp)

    // Runs the directory's own kxtessald.exe, hidden and waited for, with
    // that directory as the current directory and the command word of the
    // action ("-install", "-remove", "-start", "-stop", any letter case);
    // nothing runs for an empty directory, one that cannot be entered, one
    // without the program, or another action. The current directory is the
    // same afterwards.
    // A "-stop" that ran marks the server as stopped by this object until a
    // "-start" runs; a successful installation then starts it again.
    void ControlServer(const char* action, const Path& directory);
    // The same for a server of the given major version (" -k" above 6).
    void ControlServer(const char* action, const Path& directory, int major);
    // 1 while the server this object stopped has not been started again.
    int IsServerStopped() const { return bServerStopped; }
    // 1 when the directory holds no entry or cannot be listed, else 0.
    static int IsDirectoryEmpty(const Path& directory);
    // 1 when the directory holds any entry, 0 when it holds none; -1 when it
    // cannot be listed, which tells neither.
    static int HoldsItems(const Path& directory);
    // The same for the entries that are not the setup's: those on `own`
    // (full paths, compared as SamePath does), its working folders
    // (LookAtWorkFolder; -1 when that cannot be told) and the leftovers of
    // its killed writes (IsSetupLeftover) do not count.
    int HoldsOtherItems(const Path& directory, const DynStringList& own) const;
    // Appends the directory's entries (prefix + name, "/" after a
    // directory's name) in enumeration order.
    static void ListTree(const Path& directory, DynStringList& list, const char* prefix);
    // Deletes everything below the directory except the entries on the keep
    // list (relative names as ListTree gives them); the directory stays.
    // Nothing happens for an empty or missing path.
    static void DeleteTree(const char* path, const DynStringList& keep);
    // Copies the source's entries to the same relative places under the
    // destination, never into the destination itself where it lies inside
    // the source, and never the source's own working-folder mark
    // (kWorkFolderMark at its top). INSTALL_SUCCESS (also for an empty or missing source), or
    // INSTALL_MAKE_DIR when the destination is the source, whether the
    // source exists cannot be told, or a directory or file could not be
    // created or copied.
    int CopyTree(const char* source, const char* destination, ProgressInterface* progress);
    // Appends every entry below the directory, breadth first (names as
    // ListTree gives them).
    static void ListWholeTree(const Path& directory, DynStringList& list);
    // Deletes every entry below the directory that the copy does not hold at
    // the same relative place, deepest first; the copy itself stays when it
    // lies inside the directory. With a complete copy restored over it, the
    // directory is the copy's again.
    static void DeleteEntriesNotIn(const Path& directory, const Path& copy);
    // The upgrade rules of the earlier version, applied to a directory: its
    // "move" entries go into the upgrade directory (each file recorded in
    // upgrade.ini), "remove" entries are deleted, "settings" files deleted
    // and their directories removed when empty (a deleted httpd.ini's noted
    // bytes are forgotten then: ForgetHttpdBytes). An entry that does not name
    // a place strictly inside the directory, or that names the directory's
    // "safety" or "upgrade" or a place inside them, is logged and skipped.
    // After a failed backup (a backup result other than INSTALL_SUCCESS)
    // the remove and settings rules delete nothing: they are logged and
    // skipped. The moved files' entries are saved together once every file
    // is moved, in one checked save; in an unfinished upgrade a file found
    // moved already (also inside a moved directory) is entered as if moved
    // now, so that upgrade.ini holds every moved file whenever the earlier
    // run was stopped. ApplyMoveRules gives INSTALL_SUCCESS, or
    // INSTALL_WRITE_FAILED when upgrade.ini cannot be saved (noted; the
    // files stay moved, and the rollback moves them back).
    int ApplyMoveRules(const Path& directory);
    void ApplyRemoveRules(const Path& directory);
    void ApplySettingsRules(const Path& directory);
    // The guard of every entry of install.ini that names a place in a
    // directory: true when the relative entry stays inside (PathStaysInside:
    // not empty, no leading separator, no ":", no ".." component) and the
    // machine resolves it to a place strictly inside the directory; false
    // for the directory itself and for any other place.
    static bool IsEntryInside(const Path& directory, const char* entry);
    // True when both name the same place (full paths compared without
    // regard to case); false when either is empty.
    static bool SamePath(const char* a, const char* b);

    // -----------------------------------------------------------------------
    // The setup's working folders and the leftovers of its writes
    // (workfolders.cpp)

    // What a working folder (kWorkFolders) of a directory is.
    enum WorkFolderState {
        kWorkFolderUnreadable = -1,  // a look at it failed
        kWorkFolderAbsent = 0,
        // A directory that holds kWorkFolderMark or nothing at all, or that
        // an earlier setup made (MadeByAnEarlierSetup).
        kWorkFolderOwn = 1,
        // A file, or any other directory.
        kWorkFolderOthers = 2,
    };
    // The one rule of whose a working folder is, for every run and front
    // end. `unmarked` (when not null) is set for a folder that is the
    // setup's only because an earlier setup made it: one to take up.
    int LookAtWorkFolder(const Path& folder, bool* unmarked = nullptr) const;
    // For a folder without the mark that holds something: 1 when a setup
    // from before the mark made it, in the directory of the installation
    // this run upgrades or removes (InstallationMajorIn): any working folder
    // of an earlier version of the package manager's era, and an "upgrade"
    // folder holding only an upgrade.ini of the setup's form and the files
    // it lists of any earlier version. 0 otherwise; -1 when that cannot be
    // told.
    int MadeByAnEarlierSetup(const Path& folder) const;
    // The major version of the installation this run upgrades (the earlier
    // directory) or removes (the install directory, by its VERSION) in the
    // directory; -1 for any other directory or an unknown version.
    int InstallationMajorIn(const char* directory) const;
    // True when the path names one of the directory's working folders.
    static bool IsWorkFolderOf(const Path& directory, const char* path);
    // INSTALL_SUCCESS when each working folder of the directory is absent or
    // the setup's (LookAtWorkFolder), those an earlier setup made appended
    // to `unmarked` when given; UPGRADE_BACKUP_BLOCKED with the folder's
    // path in `what`, when one is not the setup's; INSTALL_READ_FAILED with
    // the path in `what` when a look at one failed.
    int CheckWorkFolders(const char* directory, String& what, DynStringList* unmarked = nullptr) const;
    // Marks the earlier directory's working folders that an earlier setup
    // made, as LookAtEarlierWorkFolders found them, so that every later run
    // knows them by the mark; an upgrade calls it at its first change, and
    // again does nothing. INSTALL_SUCCESS, or INSTALL_WRITE_FAILED (noted)
    // when a mark cannot be written.
    int TakeUpWorkFolders();
    // Makes the folder with its missing parents and puts the mark in it (one
    // there is kept): true when it holds the mark afterwards.
    static bool MakeWorkFolder(const Path& folder);
    // Deletes a working folder of the setup's: what it holds, then its mark,
    // once nothing else is left (so that whatever stays is still marked),
    // then the folder. True when the folder is gone.
    static bool DeleteWorkFolder(const char* path);
    // True for the leaf of a file that a killed write of the setup leaves in
    // an install directory: a finishing copy on its way (a catalogue or one
    // of kCopiedFiles followed by kCopySuffix), or the temporary file of a
    // save of httpd.ini, VERSION, install.ini or the trace settings
    // (IsIniSaveTemporary).
    static bool IsSetupLeftover(const char* name);
    // Deletes the setup's leftovers in the directory (IsSetupLeftover):
    // nothing reads them, and they would keep it from going. One that stays
    // is logged ("Unable to delete <path>;Failure").
    void DeleteSetupLeftovers(const Path& directory);

    // -----------------------------------------------------------------------
    // Registry entries, program group and shortcuts (registryentries.cpp).
    // All keys are under HKEY_LOCAL_MACHINE. Only the writes of values and
    // the icon copies report whether they were made; refused deletions and
    // shortcut failures are not reported to the caller.

    // Reads a value of any type into the buffer (cleared first, so a missing
    // key or value reads as empty); 1 when the value was read.
    static int ReadRegistryString(win::HKEY root, const char* key, const char* name, char* buffer, uint32_t size);
    // 1 when a subkey of the product key is on the list (exact names; the
    // first in the registry's enumeration order wins): it becomes the previous
    // version, ReadPreviousTargetDir runs and the version numbers are parsed.
    // 0 when none is, also without the product key.
    int FindPreviousVersionKey(const DynStringList& versions);
    // Logs the retrieval and sets the previous install directory from the
    // product key's "ProgramFiles"; an empty or missing value changes nothing
    // and leaves the log line without its end.
    void ReadPreviousTargetDir();
    // Appends the name of every folder in the all-users Start-menu programs
    // folder ("Common Programs"); nothing for a null list.
    static void ListProgramGroups(DynStringList* groups);
    void SetProgramGroup(const char* name);
    // Writes the "version" and "ProgramGroup" values, creates the group folder
    // under "Common Programs" (first deleting from it the group's shortcuts
    // in every language, so that a group made in another language keeps none
    // of them) with the read-me, product and uninstall shortcuts, writes the
    // internet shortcut file to the system directory and copies the two
    // icons into the install directory (CopyIntoPlace); failures are logged
    // and the next shortcut is still made. A shortcut whose name the
    // catalogue does not give is not made ("Unable to read <id> from
    // <catalogue>;Failure"). 1 when both values and both icons were
    // written, else 0 (a value not written is logged as LogUnwritten does);
    // the shortcuts do not count.
    int CreateProgramGroup();
    // Saves folder\name.lnk (name converted to the ANSI code page) pointing at
    // the target, with the arguments and icon when not null, the target as
    // description, the install directory as working directory and SW_SHOW.
    // Each failure is logged; a failed COM start, object creation or
    // IPersistFile query ends this shortcut with everything released.
    void SetupShortcut(const char* folder, const char* target, const char* arguments, const char* name,
                       const char* icon);
    // Saves the internet shortcut file for the URL; failures as SetupShortcut,
    // a failed save is logged as a failed write.
    void CreateInternetShortcut(const char* url, const char* file);
    // Removes the program group of an earlier run: after an upgrade from a
    // version with major <= 6 and minor <= 2, or major <= 5 and minor <= 6
    // (-1 when unknown), the first existing folder among the old versions'
    // group names under "Common Programs", as a whole tree (none without that
    // shell folder); otherwise the shortcuts of the group recorded in
    // "ProgramGroup" in every language (DeleteShortcuts) and then the group
    // folder (the current directory is then left at its parent). 1 when a
    // group folder was removed; 0 when none was found or its removal failed
    // (logged: it may need to be removed manually), but for a recorded group
    // that then still holds a shortcut of the product or nothing at all
    // (GroupStays): -1, the group is still to be removed.
    int RemoveOldShortcuts();
    // Deletes from the folder the three shortcuts of the program group under
    // the names that the catalogue in use and every other catalogue of the
    // setup directory give them (ShortcutNames), each made writable first;
    // other files stay. So a group made in one language is emptied by a run
    // in another. A shortcut that cannot be deleted is logged ("Unable to
    // delete <path>;Failure").
    void DeleteShortcuts(const char* folder);
    // The file names of the group's three shortcuts as the catalogue in use
    // and every other catalogue of the setup directory give them, each a
    // single name (".lnk" added, in the ANSI code page), in the order of the
    // catalogues; a name a catalogue does not give is left out.
    void ShortcutNames(DynStringList& names) const;
    // True when the folder is still there (or cannot be looked at) and holds
    // one of ShortcutNames or nothing at all: a group that a removal has
    // yet to remove. A folder that holds only other items is the user's.
    bool GroupStays(const char* folder) const;
    // Deletes the product key (with the previous version's subkey and
    // Transport after an upgrade), this product's uninstall entries, and the
    // first entry of the older installer with its information folder. Each
    // key is looked at afterwards: 1 when every one is gone or keeps
    // subkeys of its own (which Windows does not delete); 0 when one could
    // have gone and is still there, each such key logged ("Unable to delete
    // the registry key HKEY_LOCAL_MACHINE\...;Failure"). What lets the next
    // run find a key that stays is kept with it: the previous version's
    // subkey while that version's uninstall entry stays (the next run takes
    // the upgrade up again), and the product's own uninstall entry while the
    // product key stays (it runs the removal that finishes the job).
    int RemoveRegistryEntries();
    // 1 while the product key or the product's uninstall entry is there:
    // a removal that did not finish is found and run again through them. 0
    // when neither is; -1 when that cannot be told.
    static int RegistryKeysStay();
    // 1 with the subkey's name in *name (when not null) for the first
    // uninstall entry whose name begins with "{" and whose DisplayName is
    // "KX Tessaly" in any letter case; 0 when there is none.
    static int FindOldUninstallEntry(String* name);
    // Deletes the older installer's folder of that entry under the program
    // files folder; a name that is not a single folder name is logged and
    // nothing is deleted.
    void DeleteInstallShieldFolder(const char* name);
    // Creates or opens the key and writes each name with the value at the
    // same index as REG_SZ (names without a value are skipped). 1 when every
    // value was written; else 0, and the full name of each value not written
    // ("HKEY_LOCAL_MACHINE\<key>\<name>"; all of them when the key cannot
    // be created) is appended to *unwritten when given.
    static int SetRegistryValues(const char* key, const DynStringList& names, const DynStringList& values,
                                 DynStringList* unwritten = nullptr);
    // Writes the product's uninstall entry: DisplayIcon, DisplayName and
    // UninstallString, in that order. The command's program path (up to its
    // last ".exe" followed by a blank or the end) is quoted when it holds a
    // blank and the command is not quoted yet. Answers and reports values
    // not written as SetRegistryValues.
    static int WriteUninstallEntry(const char* displayName, const char* command, const char* icon,
                                   DynStringList* unwritten = nullptr);
    // Logs "Unable to write the registry value %s;Failure" for each name of
    // the list; 1 when it is empty.
    int LogUnwritten(const DynStringList& unwritten);

    // -----------------------------------------------------------------------
    // Settings: machine name, web and SSL ports, install directory
    // (settings.cpp). The Determine steps take options m, p, o and d and log
    // what they chose.

    // The machine name comes from option m, else the host name.
    void DetermineMachineName(CommandLine* cmd);
    // 100; 115 when no port from option p's value upward is usable (none
    // binds, or the first that binds is well-known in silent mode); 123 for
    // a value outside 1-65535 (the port is then 8000). Without option p the
    // port is 8000, or the earlier installation's when its settings are kept.
    int DetermineWebPort(CommandLine* cmd);
    // 100, also when no port from option o's value upward is usable (the port
    // is then 8443); 123 for a value outside 1-65535 (the port is then 8443).
    // The SSL port never ends equal to the web port (SeparateSslPort).
    int DetermineSslPort(CommandLine* cmd);
    // Every step that sets both ports ends here: an SSL port equal to the
    // web port moves on to the next port above it that binds; when none
    // does, it becomes 8443 (8444 beside a web port of 8443).
    void SeparateSslPort();
    // 100; 108 when the directory must come from the package manager's
    // "TSYROOT" or from the program-files directory and cannot; for option d,
    // what SetTargetDirectory answers for its value, which the install
    // directory holds even when refused, so a dialogue can show it.
    int DetermineTargetDirectory(CommandLine* cmd);
    // 1 when the name was taken: it resolves, or equals the host name or the
    // first local IPv4 address without regard to case (kept as given); a null
    // or empty name takes the host name. 0 when it was refused: the machine
    // name is then the host name.
    int SetMachineName(const char* name);
    // Search from `start` for a bindable port, which becomes the web (SSL)
    // port: 1 when one was set; 0 when none binds (the port is then 8000
    // or 8443) or when the one found is 1-1024 in silent mode. *moved is set
    // when the port found is not `start`, *wellKnown when it is 1-1024; either
    // may be null and neither is ever cleared. The SSL search passes over the
    // web port.
    int FindWebPort(int start, int* moved, int* wellKnown);
    int FindSslPort(int start, int* moved, int* wellKnown);
    // The first port from `start` up to 65535 that can be bound on 0.0.0.0;
    // -1 when none can, when `start` is outside 1-65535 or when the library,
    // the transport or a socket fails.
    static int FindFreePort(int start);
    // Reads the earlier installation's ports from the disk once, for the
    // version and directory of the earlier installation: "PortNumber" of its
    // httpd.ini or kxtessald.ini (by its version; in an unfinished upgrade
    // the one the move rules set aside when the first is gone) and, for
    // 7.0, "SSLPortNumber" of its httpd.ini. INSTALL_SUCCESS, also when a
    // file or key is not there; INSTALL_READ_FAILED when a file cannot be
    // read (noted as unreadable).
    int LookAtPreviousPorts();
    // The earlier installation's web port from its httpd.ini or kxtessald.ini
    // by its version (as LookAtPreviousPorts read it), 8000 when it has none
    // in 1-65535. Always 100.
    int ReadPreviousWebPort();
    // The earlier installation's SSL port: that of its httpd.ini for version
    // 7.0 (the only one that has one; only then is the read logged), else
    // 8443. 100; 114 when the port read is outside 1-65535.
    int ReadPreviousSslPort();
    // Writes both ports to httpd.ini in the install directory (made
    // writable first) in one checked save (ProfileSaveChecked; a file that
    // holds both already keeps its bytes): 1 when the disk holds both; else
    // 0, the file noted as unwritten (NoteUnwritten: the callers' result is
    // INSTALL_WRITE_FAILED). The first call notes the file's bytes for a
    // rollback (NoteHttpdBefore); 0 when they cannot be read (noted as
    // unreadable: INSTALL_READ_FAILED), with nothing written.
    int WriteHttpdIni();
    // 100 and the install directory set to the directory the machine makes
    // of the path: "." and ".." resolved (".." stops at the drive's root),
    // trailing dots and blanks of its names dropped, "/" as "\", no
    // trailing "\" but for a drive's root ("C:\"). Refused, with the install
    // directory unchanged and nothing written: 125 when the drive of a
    // drive-absolute path does not exist; 108, its rule kept for
    // GetTargetDirRefusal, when the path is not drive-absolute ("C:foo",
    // "18080", a doubled separator), or the directory has a component that
    // holds a character Windows refuses in names or is a device name, does
    // not fit kPathLimit with the longest path the media's packages install
    // below it (LongestPackagePath), or is, or lies below, an existing file.
    // 136 when a look that decides it (the drive's root, the directory and
    // those above it, its working folders) fails: nothing is judged then,
    // and the path that could not be looked at is kept (GetTargetDirUnread);
    // the callers that stop the run note it (NoteUnreadable), the dialogues
    // show it. 140 when an existing directory that passes every rule holds
    // a working folder ("safety", "upgrade") that is not the setup's
    // (CheckWorkFolders), its path kept for the texts.
    int SetTargetDirectory(const char* path);
    // SetTargetDirectory's check alone: its verdict, with the directory the
    // machine makes of the path in `form`; the install directory stays.
    // Without `workFolders` the working folders are not looked at.
    int CheckTargetDirectory(const char* path, std::string& form, bool workFolders = true);
    // The earlier installation's directory checked as the install directory
    // before anything is changed or a server called (DeterminePreviousInstall),
    // its verdict kept for UseEarlierDirectory. INSTALL_SUCCESS, also for a
    // refused directory; INSTALL_READ_FAILED (noted) when a look failed.
    int LookAtEarlierDirectory();
    // SetTargetDirectory of the earlier installation's directory, with the
    // verdict LookAtEarlierDirectory kept for it (checked afresh when none
    // was); a look that fails is noted (INSTALL_READ_FAILED).
    int UseEarlierDirectory();
    // The catalogue id of the rule that the last install directory refused
    // with 108 broke (SID_TARGETDIR_NOT_FULL_PATH, _INVALID_CHARACTER,
    // _DEVICE_NAME, _TOO_LONG, _CANNOT_MAKE); null once one was taken or
    // refused for its drive or a failed look.
    const char* GetTargetDirRefusal() const { return pszTargetDirRefusal; }
    // What the last check could not look at; null unless it gave 136.
    const char* GetTargetDirUnread() const { return NullIfEmpty(ccsTargetDirUnread); }
    // The refusal as the user reads it: SID_INSTALL_FAIL_TARGETDIR's text, a
    // blank and the rule's text (UTF-8), for a working folder that is not
    // the setup's SID_TARGETDIR_FOREIGN_FOLDER's and its path on a line of
    // its own; after a
    // failed look (nothing was changed, and the dialogue asks again), the
    // text of readFailedSid, a line end and what could not be read, on a
    // line of its own.
    String TargetDirRefusalText(const char* readFailedSid = "SID_TARGETDIR_READ_FAILED") const;
    // Makes the install directory with its missing parents: true when it is
    // a directory afterwards. When it cannot be made, the levels this call
    // made are removed again (deepest first), the failure is logged and the
    // refusal's rule is SID_TARGETDIR_CANNOT_MAKE. When a look at a level
    // fails, nothing is made on it: the levels made go again, there is no
    // rule and the level is what could not be read (GetTargetDirUnread). When
    // it is made, the levels this call made replace the record of those made
    // before (RemoveMadeParents, RemoveMadeLevels, MadeDirectory).
    bool CreateTargetDirectory();
    // What the dialogues' directory question finds at the install
    // directory: 0 nothing (it is to be made), 1 a directory to take as it
    // is (empty or holding only the setup's own, a drive's root that holds
    // nothing, or the earlier installation's), 2 a directory that holds
    // other items (HoldsOtherItems; the user is asked before it is taken).
    // -1 when the look whether it is there, or the listing of what it
    // holds, fails: nothing is judged, and the directory is what could not
    // be read (GetTargetDirUnread).
    int LookAtChosenDirectory();
    // The length of the longest path that the packages of the required-file
    // lists install below the install directory, its leading "\" counted:
    // the part of each install root past "%TSYROOT%" joined with each file
    // name, as the package manager joins them. Read from the package
    // headers (those of a bundle's package files from its payload) at the
    // first call and kept; files that cannot be read add nothing, and 0
    // stands for none.
    int LongestPackagePath();
    // Marks (1) or unmarks (0) in the package list in use that the install
    // directory held items before the installation.
    Installation& SetTargetDirFlagged(int flagged);

protected:
    // Construction and start-up (installation.cpp).
    // As the public constructor, with the setup directory given instead of
    // taken from the running program.
    Installation(CommandLine* cmd, const char* setupDirectory);
    // The start-up steps that follow SetSetupDirectory.
    void StartUp(CommandLine* cmd);
    // (upgrade.cpp) This run's one read of the upgrade record, made at the
    // first call: the RecordRead it found, its fields, and the reason it
    // cannot be used or what could not be read (ccsRecordWhy).
    int LookAtUpgradeRecord();
    // (settings.cpp) Removes, deepest first, the levels that the last
    // CreateTargetDirectory made above its directory, up to the first that
    // cannot be removed (one that holds anything).
    void RemoveMadeParents();
    // Removes, deepest first, every level that the last CreateTargetDirectory
    // made, its directory first, up to the first that holds anything (levels
    // already gone are passed over); then nothing is recorded as made. Levels
    // that were there before are never touched.
    void RemoveMadeLevels();
    // The directory that the recorded levels were made for (their deepest),
    // or null when none is recorded.
    const char* MadeDirectory() const;

    static const char* NullIfEmpty(const String& s) { return s.Length() ? s.GetPointer() : nullptr; }

    FILE* fpLog;
    int iPreviousMajor;
    int iPreviousMinor;
    int iPreviousBuild;
    int iWebPort;
    int iPreviousWebPort;
    int iSslPort;
    int iPreviousSslPort;
    int bSilent;
    int bUpgrade;
    int bKeepPreviousSettings;
    int bStandardUninstall;
    int bForce;
    int bZRKUpgrade;
    int bServerPresent;
    int bTargetDirFlagged;
    int bUpgradeImpossible;
    int bUninstallRequested;

    Path ccpTargetDirectory;
    Path ccpOldTargetDir;
    // The install directory's last refusal (GetTargetDirRefusal) and the
    // packages' longest path below it, -1 until read (LongestPackagePath).
    const char* pszTargetDirRefusal = nullptr;
    int iLongestPackagePath = -1;
    // What the last check of an install directory could not look at, and
    // the verdict, form, rule and working folder in the way of the earlier
    // directory's check (LookAtEarlierDirectory; -1 until made).
    String ccsTargetDirUnread;
    int iEarlierDirVerdict = -1;
    std::string ccsEarlierDirForm;
    const char* pszEarlierDirRefusal = nullptr;
    String ccsEarlierDirBlocked;
    // The levels that CreateTargetDirectory made, from the top down, the
    // install directory last: the rollback of a new installation takes them
    // away with the directory, the wizard when the user leaves it.
    StringList ccslMadeLevels;
    Path ccpSetupDirectory;
    Path ccpLogFile;
    Path ccpCatalogue;
    Path ccpLicenseFile;
    Path ccpReadmeFile;
    Path ccpInstallIni;
    Path ccpUpgradeDirectory;
    Path ccpUpgradeIni;
    Path ccpHttpdIni;
    Path ccpTemporaryList;
    // The result of the copy of the media's install.ini (CopyInstallIni):
    // LIB_OK, or the copy's failure, which ReadPackageLists reports.
    int iInstallIniCopy = 0;

    String ccsResultText;
    String ccsZrkErrorText;
    String ccsOwnVersion;
    String ccsPreviousVersion;
    String ccsProgramGroup;
    String ccsLanguageCode;
    String ccsReadmeName;
    String ccsStartUrl;
    String ccsMachineName;

    DynStringList ccdslPackageKeys;
    DynStringList ccdslPackageNames;
    DynStringList ccdslFilesList;
    DynStringList ccdslOptionalFilesList;
    DynStringList ccdslPreZrkVersions;
    DynStringList ccdslUninstallPackages;

    ZRKResultList ccrlApplications;
    ProgressInterface* pProgress;
    int iBackupResult;
    int bServerStopped;
    // The directory of the present server that start-up stopped, until it
    // is started again or finishing takes it on; empty otherwise.
    Path ccpStoppedPresentServer;

    // The upgrade directory as WriteUpgradeIni first found it: -1 not looked
    // at, 0 missing, 1 present with these entries and upgrade.ini (when
    // bUpgradeIniBefore) with these bytes.
    int iUpgradeDirectoryBefore;
    DynStringList ccdslUpgradeEntriesBefore;
    int bUpgradeIniBefore;
    std::vector<char> upgradeIniBefore;
    // The upgrade in progress: recorded by this object or taken up from an
    // earlier run (FindUnfinishedUpgrade), whether the backup's outcome is
    // decided (made or declined), whether a rollback began to restore the
    // backup, and what it found when it began: "TSYROOT" (-1 not looked
    // at, 0 unset, 1 set to ccsRootBefore) and the installed packages (0
    // not looked at, 1 listed).
    int bUpgradeRecorded = 0;
    int bUnfinishedUpgrade = 0;
    int bBackupDecided = 0;
    int bRestoreBegun = 0;
    int iRootBefore = -1;
    String ccsRootBefore;
    int bPackagesNoted = 0;
    DynStringList ccdslPackagesBefore;
    // The files ApplyMoveRules moved: source and target at the same index.
    DynStringList ccdslMovedFrom;
    DynStringList ccdslMovedTo;

    // What could not be read (NoteUnreadable); empty while every read
    // succeeded.
    String ccsUnreadable;
    // What could not be written (NoteUnwritten), and the working folder
    // that holds what the setup did not make (UPGRADE_BACKUP_BLOCKED, also
    // the last directory check's refusal): the ends of those results'
    // texts.
    String ccsUnwritten;
    String ccsBackupBlocked;
    // This run's one read of the upgrade record (CheckUpgradeRecord): -1 not
    // read yet, else a RecordRead of upgrade.cpp; its fields in the order of
    // the record's keys; the backup folder an unusable record's text names.
    int iRecordRead = -1;
    DynStringList ccdslRecordFields;
    String ccsRecordWhy;
    String ccsRecordBackup;
    // The earlier ports as read from the disk (LookAtPreviousPorts), for the
    // version and directory in ccsPortsLookedFor: whether a file keeps the
    // web port, and the texts of "PortNumber" and "SSLPortNumber" (empty
    // when not there).
    String ccsPortsLookedFor;
    int bPortsFile = 0;
    String ccsLookedWebPort;
    String ccsLookedSslPort;
    // The upgrade directory that LookAtUpgradeDirectory looked at, empty
    // while none.
    Path ccpLookedUpgradeDirectory;

    // What the install directory held before a new installation wrote into
    // it (NoteItemsBefore): the "uninstall_files" entries that existed, and
    // httpd.ini's bytes when it existed (NoteHttpdBefore, once noted).
    int bItemsNoted = 0;
    DynStringList ccdslItemsBefore;
    int bHttpdNoted = 0;
    int bHttpdBefore = 0;
    std::string ccsHttpdBefore;
    Path ccpHttpdNoted;
    // What the look at the earlier directory's working folders found
    // (LookAtEarlierWorkFolders), and that directory; empty while none. The
    // folders there that an earlier setup made, for TakeUpWorkFolders.
    int iEarlierFolders = INSTALL_SUCCESS;
    Path ccpEarlierFoldersLooked;
    DynStringList ccdslFoldersToTakeUp;
};
