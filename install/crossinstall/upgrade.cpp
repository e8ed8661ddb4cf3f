// Upgrade of an earlier installation and the new installation: both end in
// the install loop, which installs the packages of install.ini one by one.
//
// The install of package i passes the required files of packages 0 to i
// (the package manager skips what is installed already), so a package whose
// install failed is tried again with the next one. A failure runs the
// conflict analysis on that attempt's records alone; when it removed the
// packages standing in the way, the loop goes on, and a pass whose last
// install failed is repeated. A pass that removes no package that earlier
// passes had not removed already would repeat for ever (the install puts
// back what the analysis takes away), so it ends the loop instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/pathguard.h"
#include "common/progress.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kRootName[] = "TSYROOT";
const char kProductName[] = "KX Tessaly";
const int kDefaultWebPort = 8000;
const int kDefaultSslPort = 8443;
const char kUnresolved[] = "Unable to resolve conflicts during upgrade.  Install aborting\n";

// The names of the installed packages into `names`; the package manager's
// code (none added unless ZRK_ERR_OK).
int32_t QueryInstalledNames(DynStringList& names) {
    ZRKResultList installed;
    const int32_t code = ZRK::Query(nullptr, &installed, nullptr);
    if (code != ZRK_ERR_OK) return code;
    for (int i = 0; i < installed.Length(); ++i)
        if (const ZRKResult* r = installed.Item(i)) names.Add(r->name);
    return ZRK_ERR_OK;
}

bool InstalledNames(DynStringList& names) { return QueryInstalledNames(names) == ZRK_ERR_OK; }

// Adds to `removed` the names of `before` that `after` lacks.
void AddRemoved(const DynStringList& before, const DynStringList& after, DynStringList& removed) {
    for (int i = 0; i < before.Length(); ++i)
        if (after.Find(before.Item(i)) < 0 && removed.Find(before.Item(i)) < 0) removed.Add(before.Item(i));
}

// The install loop of UpgradePackages (log lines naming the package key) and
// NewInstall (log lines without it).
int InstallLoop(Installation& inst, CommandLine* cmd, DynStringList& files, bool namePackages) {
    if (files.Length() == 0) SetupAssert("ccdslList.Length() != 0", "installation", namePackages ? 1511 : 1979);
    DynStringList& keys = inst.GetPackageKeys();
    DynStringList& names = inst.GetPackageNames();
    int result = INSTALL_SUCCESS;
    int32_t last = ZRK_ERR_INTERNAL;
    DynStringList removedEarlier;
    while (last != ZRK_ERR_OK && result == INSTALL_SUCCESS) {
        DynStringList scratch;
        DynStringList removedNow;
        for (int i = 0; i < files.Length() && result == INSTALL_SUCCESS; ++i) {
            scratch.Split(files.Item(i), ";");
            const char* key = keys.Item(i) ? keys.Item(i) : "";
            // Each attempt gets a list of its own: the analysis must see only
            // the records of the install that just failed.
            ZRKResultList results;
            last = inst.InstallFiles(scratch, 0, results, inst.GetProgress(), names.Item(i));
            if (last == ZRK_ERR_OK) {
                if (namePackages)
                    inst.LogPrintf("Install of %s was successful\n", key);
                else
                    inst.LogText("Install Successful\n");
                result = INSTALL_SUCCESS;
                continue;
            }
            // The progress object belongs to the front end that made it; the
            // engine only stops reporting to it.
            inst.SetProgress(nullptr);
            if (namePackages)
                inst.LogPrintf("Errors encoutered during install of %s;Analyzing...\n", key);
            else
                inst.LogText("Errors encoutered during install;Analyzing...\n");
            DynStringList before;
            InstalledNames(before);
            result = inst.ResolveConflicts(results, cmd, last);
            if (result == INSTALL_SUCCESS) {
                DynStringList after;
                InstalledNames(after);
                AddRemoved(before, after, removedNow);
            }
        }
        if (result != INSTALL_SUCCESS || last == ZRK_ERR_OK) break;
        bool anyNew = false;
        for (int i = 0; i < removedNow.Length(); ++i)
            if (removedEarlier.Find(removedNow.Item(i)) < 0) anyNew = true;
        if (!anyNew) {
            inst.ZrkErrorText(last);
            inst.LogText(kUnresolved);
            result = INSTALL_ERR_ZRK;
            break;
        }
        for (int i = 0; i < removedNow.Length(); ++i) removedEarlier.Add(removedNow.Item(i));
    }
    if (result == INSTALL_ERR_ZRK_CONFLICT || result == INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL) inst.ZrkErrorText(last);
    return result;
}

// The whole file into `bytes`; false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<char>& bytes) {
    bytes.clear();
    FILE* in = win::fopen(path, "rb");
    if (in == nullptr) return false;
    char block[4096];
    size_t n;
    while ((n = win::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + n);
    const bool ok = !win::ferror(in);
    win::fclose(in);
    return ok;
}

bool WriteWholeFile(const char* path, const std::vector<char>& bytes) {
    if (Path(path).Exists() && !PathIsWritable(path)) MakeWritable(path);
    FILE* out = win::fopen(path, "wb");
    if (out == nullptr) return false;
    bool ok = bytes.empty() || win::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = win::fclose(out) == 0 && ok;
    return ok;
}

int32_t StoreRoot(const char* directory) {
    String root(directory);
    return ZRK::SetRegistryValue(kRootName, &root);
}

// The record of an upgrade of an installation from before the package
// manager (RecordUpgrade): tsyupgrade.ini in the Windows directory, beside
// the setup lock, so that it lies outside the directories that the backup
// copies and the rollback restores, is found whichever directory "TSYROOT"
// names, and leaves nothing behind once deleted. Section "upgrade": the
// earlier directory, its version, the backup (missing while not decided,
// else the backup result, 0 when declined), "TSYROOT" as the upgrade found
// it (missing when unset), the packages installed then (";"-separated,
// kNoPackages for none) and, once a rollback began to put the backup back,
// "restore". It is saved in one checked step, so it is whole or absent, and
// always read from the disk.
const char kRecordLeaf[] = "tsyupgrade.ini";
const char kRecordSection[] = "upgrade";
const char kNoPackages[] = "__no_packages__";
// The longest wait for a record that another program holds open against
// reading: as long as a file operation waits for the machine's share guard.
const uint32_t kRecordReadMs = 1000;

enum RecordField { kDirectory, kVersion, kBackup, kRoot, kPackages, kRestore, kRecordFields };
const char* const kRecordKeys[kRecordFields] = {"directory", "version", "backup", "root", "packages", "restore"};

struct UpgradeRecordFields {
    String field[kRecordFields];
};

Path RecordFile() {
    char windows[win::MAX_PATH + 1];
    std::memset(windows, 0, sizeof windows);
    win::GetWindowsDirectoryA(windows, win::MAX_PATH);
    Path file(windows);
    file.Append(kRecordLeaf);
    return file;
}

bool IsOneOf(const char* value, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
        if (std::strcmp(value, a) == 0) return true;
    return false;
}

// What a read of the record found (kept as Installation::iRecordRead).
enum RecordRead { kRecordNone, kRecordWhole, kRecordUnusable, kRecordUnreadable };

// Reads the record from the disk. kRecordNone when there is no record file;
// kRecordUnreadable when it cannot be read (a failed look or read, a
// sharing conflict beyond the wait); kRecordUnusable, with the reason in
// `why`, when it holds what the program never writes: a key it always
// writes missing, or a value it cannot have written. Whether its directory
// holds the earlier installation is the caller's to judge.
RecordRead ReadRecord(UpgradeRecordFields& record, String& why) {
    const Path file = RecordFile();
    bool directory = false;
    const int presence = PathPresence(file, &directory);
    if (presence < 0) return kRecordUnreadable;
    if (presence == 0 || directory) return kRecordNone;
    IniFile ini;
    if (ini.Open(file, kRecordReadMs) != 0) return kRecordUnreadable;
    for (int i = 0; i < kRecordFields; ++i) {
        const char* value = ini.GetValue(kRecordSection, kRecordKeys[i]);
        record.field[i] = value != nullptr ? value : "";
    }
    const UpgradeRecordFields& r = record;
    if (!PathIsDriveAbsolute(r.field[kDirectory]))
        why = "it names no full directory";
    else if (r.field[kVersion].Length() == 0)
        why = "it names no version";
    else if (!IsOneOf(r.field[kBackup], {"", "0", "100", "111"}))
        why.Printf("its backup %s is none the setup records", static_cast<const char*>(r.field[kBackup]));
    else if (r.field[kPackages].Length() == 0)
        why = "it lists no packages";
    else if (!IsOneOf(r.field[kRestore], {"", "1"}))
        why.Printf("its restore %s is none the setup records", static_cast<const char*>(r.field[kRestore]));
    else
        return kRecordWhole;
    return kRecordUnusable;
}

// The backup folder ("safety\\") of the earlier installation that an
// unusable record may stand for, for its result text: in the record's
// directory when that holds the installation's server program or its
// backup, else in the product key's "ProgramFiles"; empty when that folder
// is not there (or cannot be looked at).
String EarlierBackup(const char* recordDirectory) {
    auto holds = [](const Path& directory, const char* entry) {
        Path path(directory);
        path.Append(entry);
        return PathPresence(path) > 0;
    };
    Path directory;
    if (PathIsDriveAbsolute(recordDirectory) &&
        (holds(Path(recordDirectory), "kxtessald.exe") || holds(Path(recordDirectory), "safety\\kxtessald.exe"))) {
        directory = recordDirectory;
    } else {
        char programFiles[win::MAX_PATH + 1];
        std::memset(programFiles, 0, sizeof programFiles);
        if (Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles",
                                             programFiles, sizeof programFiles) &&
            PathIsDriveAbsolute(programFiles))
            directory = programFiles;
    }
    Path backup(directory);
    backup.Append("safety");
    bool isDirectory = false;
    if (directory.Length() == 0 || PathPresence(backup, &isDirectory) <= 0 || !isDirectory) return String();
    String named(backup.FullPath());
    named.Append("\\");
    return named;
}

// Saves the fields in one checked step (a missing one is deleted); false
// when the disk does not hold them: the file then holds what it held
// before (the earlier record, or none), unless only reading it back failed.
bool SaveRecord(const Path& file, const UpgradeRecordFields& record) {
    ProfileChange changes[kRecordFields];
    for (int i = 0; i < kRecordFields; ++i) {
        const String& value = record.field[i];
        changes[i] = {kRecordSection, kRecordKeys[i], value.Length() > 0 ? value.GetPointer() : nullptr};
    }
    return ProfileSaveChecked(file, changes, kRecordFields) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The install root

int32_t Installation::StoreInstallRoot() {
    String current;
    const bool stored = ZRK::GetRegistryValue(kRootName, &current) == ZRK_ERR_OK && current.Length() > 0;
    // What the upgrade found, for its rollback: noted once, before this run
    // stores anything.
    if (iRootBefore == -1) {
        iRootBefore = stored ? 1 : 0;
        ccsRootBefore = stored ? current : String();
    }
    // A run after a failed or interrupted installation finds its directory
    // stored already; the package manager refuses to store any value while
    // installed packages refer to it, even the same one.
    if (stored && SamePath(current, GetTargetDirectory())) return ZRK_ERR_OK;
    const int32_t code = StoreRoot(GetTargetDirectory());
    if (code != ZRK_ERR_OK && stored)
        LogPrintf("The installed packages use the install root %s\n", static_cast<const char*>(current));
    return code;
}

// ---------------------------------------------------------------------------
// Upgrade

int Installation::UpgradeInstall(DynStringList& files, CommandLine* cmd) {
    int result = INSTALL_SUCCESS;
    if (bKeepPreviousSettings) {
        if (!bZRKUpgrade) {
            result = BackupPreviousInstall();
            if (result != INSTALL_SUCCESS) return result;
        }
        SetMachineName("");
        if (UseEarlierDirectory() == INSTALL_READ_FAILED) return INSTALL_READ_FAILED;
        SetProgramGroup(kProductName);
        iWebPort = ReadPreviousWebPort() == INSTALL_SUCCESS ? iPreviousWebPort : kDefaultWebPort;
        // The current version keeps its SSL port in httpd.ini as well.
        iSslPort = ReadPreviousSslPort() == INSTALL_SUCCESS ? iPreviousSslPort : kDefaultSslPort;
        SeparateSslPort();
        if (!bZRKUpgrade) result = GetSettings(cmd);
        if (result == INSTALL_SUCCESS) result = ShowSummary();
        if (result == INSTALL_SUCCESS) {
            if (ccpTargetDirectory.Length() == 0) {
                LogText("No target directory;Failure\n");
                return INSTALL_FAIL_TARGETDIR;
            }
            // An earlier setup's working folders are taken up and the upgrade
            // recorded (unless the backup recorded it) before the first change.
            result = TakeUpWorkFolders();
            if (result == INSTALL_SUCCESS) result = RecordUpgrade();
            if (result != INSTALL_SUCCESS) return result;
            ShowMessage("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", LAYOUT_NL_TEXT_NL);
            if (!WriteHttpdIni()) return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_WRITE_FAILED;
            int32_t code = ZRK_ERR_OK;
            if (ccdslPreZrkVersions.Find(ccsPreviousVersion) >= 0 && !bServerPresent) code = StoreInstallRoot();
            if (code != ZRK_ERR_OK) {
                ZrkErrorText(code);
                result = INSTALL_ERR_ZRK_SETREG;
            } else {
                result = WriteUpgradeIni();
                if (result == INSTALL_SUCCESS) result = ApplyMoveRules(ccpOldTargetDir);
                if (result == INSTALL_SUCCESS) ApplyRemoveRules(ccpOldTargetDir);
            }
        }
    } else {
        ShowMessage("SID_SETTINGS_WARNING", LAYOUT_NL_TEXT);
        result = AskContinueOrCancel(INSTALL_SUCCESS);
        if (result != INSTALL_SUCCESS) return result;
        // The settings and the summary come before anything of the earlier
        // installation is touched: a declined summary leaves it as it was.
        iWebPort = ReadPreviousWebPort() == INSTALL_SUCCESS ? iPreviousWebPort : kDefaultWebPort;
        result = GetSettings(cmd);
        if (result == INSTALL_SUCCESS) result = ShowSummary();
        if (result != INSTALL_SUCCESS) return result;
        if (ccpTargetDirectory.Length() == 0) {
            LogText("No target directory;Failure\n");
            return INSTALL_FAIL_TARGETDIR;
        }
        // What its writes need to look at, before the earlier installation's
        // packages go; then its working folders taken up and the record.
        result = LookBeforeChanges();
        if (result == INSTALL_SUCCESS) result = TakeUpWorkFolders();
        if (result == INSTALL_SUCCESS) result = RecordUpgrade();
        if (result != INSTALL_SUCCESS) return result;
        result = BackupPreviousInstall();
        if (result != INSTALL_SUCCESS) return result;
        ShowMessage("SID_REMOVING_PREVIOUS_INSTALL", LAYOUT_NL_TEXT_NL2);
        ControlServer("-stop", ccpOldTargetDir);
        ControlServer("-remove", ccpOldTargetDir);
        if (bZRKUpgrade) {
            bStandardUninstall = 1;
            String packages;
            ProfileGetStringObj("tsy", "uninstall_packages", "__no_packages__", packages, GetInstallIniPath());
            StandardUninstall(packages, cmd);
        }
        ApplySettingsRules(ccpOldTargetDir);
        ApplyRemoveRules(ccpOldTargetDir);
        if (!WriteHttpdIni()) return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_WRITE_FAILED;
        int32_t code = StoreInstallRoot();
        if (code != ZRK_ERR_OK) {
            ZrkErrorText(code);
            result = INSTALL_FAIL_TARGETDIR;
        }
    }
    if (result == INSTALL_SUCCESS) result = UpgradePackages(cmd, files);
    return result;
}

int Installation::BackupPreviousInstall() {
    // The backup of an upgrade that an earlier run began holds the
    // installation as it was before any rule touched it: it is never made
    // again over what that run changed.
    if (KeepsEarlierBackup()) {
        LogPrintf("The backup of the unfinished upgrade in %s is kept.\n", ccpOldTargetDir.FullPath());
        return FinishRestore();
    }
    if (ConfirmBackup() == 0) {
        bBackupDecided = 1;
        iBackupResult = 0;
        return WriteUpgradeRecord();
    }
    // Without an earlier directory "safety/" would be one relative to the
    // current directory.
    if (ccpOldTargetDir.Length() == 0) {
        LogText("Unable to create destination directory.\n");
        bBackupDecided = 1;
        iBackupResult = INSTALL_MAKE_DIR;
        return INSTALL_SUCCESS;
    }
    const int place = CheckBackupPlace();
    if (place != INSTALL_SUCCESS) return place;
    // The copy is the first change of the earlier installation; from the
    // record on, what is at its place is the setup's own. An earlier
    // setup's working folders are taken up first, so that the copy holds
    // them with their mark.
    int recorded = TakeUpWorkFolders();
    if (recorded == INSTALL_SUCCESS) recorded = RecordUpgrade();
    if (recorded != INSTALL_SUCCESS) return recorded;
    Path destination(ccpOldTargetDir);
    destination.Append("safety/");
    if (pProgress) pProgress->Reset();
    iBackupResult = MakeBackup(ccpOldTargetDir, destination, pProgress);
    bBackupDecided = 1;
    if (iBackupResult != INSTALL_SUCCESS) {
        ShowMessage("SID_OBRACKET", LAYOUT_TEXT);
        ShowMessage("SID_FAIL", LAYOUT_TEXT);
        ShowMessage("SID_CBRACKET", LAYOUT_TEXT_NL2);
        // Where a rollback puts the earlier installation back from its
        // backup (a recorded upgrade), a file whose copy failed would have
        // no other copy once the upgrade replaced or removed it: the
        // upgrade stops, and its rollback drops the part-way backup and
        // the record.
        if (bUpgradeRecorded) return UPGRADE_BACKUP_FAILED;
    }
    // Until its outcome is recorded, the next run makes the backup anew.
    return WriteUpgradeRecord();
}

int Installation::UseWorkFolders(const char* directory, bool afresh) {
    // The earlier directory's were looked at before any server was called:
    // no look after it.
    if (!afresh && ccpEarlierFoldersLooked.Length() > 0 && SamePath(ccpEarlierFoldersLooked, directory))
        return iEarlierFolders;
    String folder;
    DynStringList unmarked;
    const int checked = CheckWorkFolders(directory, folder, &unmarked);
    if (checked == INSTALL_READ_FAILED) return NoteUnreadable(folder);
    if (checked == UPGRADE_BACKUP_BLOCKED) {
        LogPrintf("%s was not made by the setup;Failure\n", static_cast<const char*>(folder));
        ccsBackupBlocked = folder;
    }
    if (checked == INSTALL_SUCCESS && SamePath(directory, ccpOldTargetDir)) ccdslFoldersToTakeUp = unmarked;
    return checked;
}

int Installation::LookBeforeChanges() {
    if (HttpdNotedFor(ccpTargetDirectory) || NoteHttpdBefore(ccpTargetDirectory)) return INSTALL_SUCCESS;
    return INSTALL_READ_FAILED;
}

int Installation::CheckBackupPlace() { return UseWorkFolders(ccpOldTargetDir); }

int Installation::LookAtEarlierWorkFolders() {
    const int checked = UseWorkFolders(ccpOldTargetDir, true);
    if (checked == INSTALL_READ_FAILED) return checked;
    iEarlierFolders = checked;
    ccpEarlierFoldersLooked = ccpOldTargetDir;
    return INSTALL_SUCCESS;
}

int Installation::MakeBackup(const char* source, const Path& destination, ProgressInterface* progress) {
    if (!ClearBackupPlace(destination)) return INSTALL_MAKE_DIR;
    // Marked before anything is copied: a part-way backup is the setup's too.
    if (!MakeWorkFolder(destination)) {
        LogText("Unable to create destination directory.\n");
        LogPrintf("Unable to create directory %s.\n", destination.FullPath());
        return INSTALL_MAKE_DIR;
    }
    return CopyTree(source, destination, progress);
}

bool Installation::ClearBackupPlace(const Path& place) {
    String text(place.FullPath());
    Path::StripSlashes(text);
    bool isDirectory = false;
    int present = PathPresence(text, &isDirectory);
    if (present > 0) {
        if (isDirectory) {
            DeleteWorkFolder(text);
        } else {
            MakeWritable(text);
            win::remove(text);
        }
        present = PathPresence(text);
    }
    if (present == 0) return true;
    LogPrintf("Unable to delete %s;Failure\n", static_cast<const char*>(text));
    return false;
}

int Installation::RestoreFromBackup() {
    Path backup(ccpOldTargetDir);
    backup.Append("safety/");
    if (pProgress) pProgress->Reset();
    const int restored = backup.IsDirectory() ? CopyTree(backup, ccpOldTargetDir, pProgress) : INSTALL_MAKE_DIR;
    if (restored != INSTALL_SUCCESS) {
        LogPrintf("Unable to restore the previous installation from %s;Failure\n", backup.FullPath());
        return restored;
    }
    // Only a complete backup makes the directory the backup's again.
    if (iBackupResult == INSTALL_SUCCESS) DeleteEntriesNotIn(ccpOldTargetDir, backup);
    return INSTALL_SUCCESS;
}

int Installation::FinishRestore() {
    if (!bRestoreBegun) return INSTALL_SUCCESS;
    LogPrintf("The restore of %s from its backup did not finish;Completing it\n", ccpOldTargetDir.FullPath());
    const int restored = RestoreFromBackup();
    if (restored != INSTALL_SUCCESS) return restored;
    bRestoreBegun = 0;
    return WriteUpgradeRecord();
}

int Installation::LookAtUpgradeDirectory(const Path& directory) {
    Path upgrade(directory);
    upgrade.Append("upgrade\\");
    Path ini(upgrade);
    ini.Append("upgrade.ini");
    String bare(upgrade.FullPath());
    Path::StripSlashes(bare);
    bool isDirectory = false;
    const int present = PathPresence(bare, &isDirectory);
    if (present < 0) return NoteUnreadable(bare);
    DynStringList entries;
    if (isDirectory) ListWholeTree(upgrade, entries);
    bool iniIsDirectory = false;
    const int iniPresent = isDirectory ? PathPresence(ini, &iniIsDirectory) : 0;
    if (iniPresent < 0) return NoteUnreadable(ini);
    std::vector<char> bytes;
    const bool iniThere = iniPresent > 0 && !iniIsDirectory;
    if (iniThere && !ReadWholeFile(ini, bytes)) return NoteUnreadable(ini);
    ccpLookedUpgradeDirectory = upgrade;
    iUpgradeDirectoryBefore = isDirectory ? 1 : 0;
    ccdslUpgradeEntriesBefore = entries;
    bUpgradeIniBefore = iniThere ? 1 : 0;
    upgradeIniBefore = bytes;
    return INSTALL_SUCCESS;
}

int Installation::WriteUpgradeIni() {
    Path upgrade(ccpTargetDirectory);
    upgrade.Append("upgrade\\");
    // What an earlier upgrade left there stays through a rollback: noted
    // once per directory, before the first write there.
    if (!SamePath(ccpLookedUpgradeDirectory, upgrade)) {
        const int looked = LookAtUpgradeDirectory(ccpTargetDirectory);
        if (looked != INSTALL_SUCCESS) return looked;
    }
    ccpUpgradeDirectory = upgrade;
    ccpUpgradeIni = ccpUpgradeDirectory;
    ccpUpgradeIni.Append("upgrade.ini");
    if (!MakeWorkFolder(ccpUpgradeDirectory)) {
        Path mark(ccpUpgradeDirectory);
        mark.Append(kWorkFolderMark);
        return NoteUnwritten(mark.FullPath());
    }
    char numbers[3][16];
    const int values[3] = {iPreviousMajor, iPreviousMinor, iPreviousBuild};
    const char* const keys[3] = {"major", "minor", "build"};
    ProfileChange changes[4] = {{"upgrade", "version", ccsPreviousVersion}};
    int count = 1;
    for (int i = 0; i < 3; ++i) {
        if (values[i] == -1) continue;
        std::snprintf(numbers[i], sizeof numbers[i], "%d", values[i]);
        changes[count++] = {"upgrade", keys[i], numbers[i]};
    }
    if (ProfileSaveChecked(ccpUpgradeIni, changes, count) == 1) return INSTALL_SUCCESS;
    return NoteUnwritten(ccpUpgradeIni.FullPath());
}

void Installation::UndoUpgradeDirectory() {
    if (iUpgradeDirectoryBefore == -1 || ccpUpgradeDirectory.Length() == 0) return;
    // Moved files go back first, the last moved first.
    DynStringList stayed;
    for (int i = ccdslMovedTo.Length() - 1; i >= 0; --i) {
        const char* target = ccdslMovedTo.Item(i);
        const Path source(ccdslMovedFrom.Item(i));
        String parent(source.Drive());
        parent.Append(source.Directory());
        Path(parent).CreateDirectories();
        if (win::rename(target, source) != 0) {
            LogPrintf("Unable to move %s back to %s;Failure\n", target, source.FullPath());
            stayed.Add(target);
        }
    }
    ccdslMovedFrom.Clear();
    ccdslMovedTo.Clear();

    if (bUpgradeIniBefore) {
        if (!WriteWholeFile(ccpUpgradeIni, upgradeIniBefore))
            LogPrintf("Unable to restore %s;Failure\n", ccpUpgradeIni.FullPath());
    } else if (ccpUpgradeIni.Exists()) {
        MakeWritable(ccpUpgradeIni);
        win::remove(ccpUpgradeIni);
    }

    // Whatever else is new goes, deepest first; a directory that still holds
    // a file that stayed fails to go. A mark this object added goes last,
    // once nothing that it added is left: what stays is the setup's.
    DynStringList entries;
    ListWholeTree(ccpUpgradeDirectory, entries);
    bool left = stayed.Length() > 0;
    for (int i = entries.Length() - 1; i >= 0; --i) {
        const char* entry = entries.Item(i);
        if (ccdslUpgradeEntriesBefore.Find(entry) >= 0 || std::strcmp(entry, kWorkFolderMark) == 0) continue;
        Path place(ccpUpgradeDirectory);
        place.Append(entry);
        String text(place.FullPath());
        Path::StripSlashes(text);
        if (stayed.FindNoCase(text) >= 0) continue;
        MakeWritable(text);
        if (entry[0] != '\0' && entry[std::strlen(entry) - 1] == '/')
            win::_rmdir(text);
        else
            win::remove(text);
        if (PathPresence(text) != 0) left = true;
    }
    if (!left && ccdslUpgradeEntriesBefore.Find(kWorkFolderMark) < 0) {
        Path mark(ccpUpgradeDirectory);
        mark.Append(kWorkFolderMark);
        MakeWritable(mark);
        win::remove(mark);
    }
    if (!iUpgradeDirectoryBefore) {
        String text(ccpUpgradeDirectory.FullPath());
        Path::StripSlashes(text);
        win::_rmdir(text);
    }
}

// ---------------------------------------------------------------------------
// The record of an upgrade in progress
//
// An upgrade of an installation from before the package manager changes that
// installation step by step (backup, rules, packages, finishing). A run that
// finds the record knows that the earlier installation's files may already
// be moved, removed or replaced: it keeps the backup made before any of that
// and goes on with the upgrade; a removal leaves it alone. Without a record
// nothing was changed, or the change was undone completely.

int Installation::RecordUpgrade() {
    if (bUpgradeRecorded || !bUpgrade || bZRKUpgrade || ccdslPreZrkVersions.Find(ccsPreviousVersion) < 0 ||
        ccpOldTargetDir.Length() == 0)
        return INSTALL_SUCCESS;
    String root;
    const bool rootSet = ZRK::GetRegistryValue(kRootName, &root) == ZRK_ERR_OK && root.Length() > 0;
    DynStringList installed;
    const int32_t listed = QueryInstalledNames(installed);
    if (listed != ZRK_ERR_OK) {
        LogText("Unable to list the installed packages;Failure\n");
        ZrkErrorText(listed);
        return INSTALL_ERR_ZRK;
    }
    iRootBefore = rootSet ? 1 : 0;
    ccsRootBefore = rootSet ? root : String();
    ccdslPackagesBefore = installed;
    bPackagesNoted = 1;
    bUpgradeRecorded = 1;
    const int result = WriteUpgradeRecord();
    if (result != INSTALL_SUCCESS) bUpgradeRecorded = 0;
    return result;
}

int Installation::WriteUpgradeRecord() {
    if (!bUpgradeRecorded) return INSTALL_SUCCESS;
    UpgradeRecordFields record;
    record.field[kDirectory] = ccpOldTargetDir.FullPath();
    Path::StripSlashes(record.field[kDirectory]);
    record.field[kVersion] = ccsPreviousVersion;
    if (bBackupDecided) record.field[kBackup].Printf("%d", iBackupResult);
    if (iRootBefore == 1) record.field[kRoot] = ccsRootBefore;
    record.field[kPackages] = ccdslPackagesBefore.Length() > 0 ? ccdslPackagesBefore.Join(";") : kNoPackages;
    if (bRestoreBegun) record.field[kRestore] = "1";
    if (SaveRecord(RecordFile(), record)) return INSTALL_SUCCESS;
    return NoteUnwritten(RecordFile().FullPath());
}

int Installation::ClearUpgradeRecord() {
    if (!bUpgradeRecorded) return 1;
    const Path file = RecordFile();
    // A look that fails is no proof that the record is gone.
    int present = PathPresence(file);
    if (present > 0) {
        if (!PathIsWritable(file)) MakeWritable(file);
        win::remove(file);
        present = PathPresence(file);
    }
    if (present == 0) {
        bUpgradeRecorded = 0;
        return 1;
    }
    LogPrintf("Unable to delete %s;Failure\n", file.FullPath());
    return 0;
}

int Installation::LookAtUpgradeRecord() {
    if (iRecordRead >= 0) return iRecordRead;
    UpgradeRecordFields record;
    String why;
    int read = ReadRecord(record, why);
    ccsRecordBackup = "";
    if (read == kRecordUnreadable) why = RecordFile().FullPath();
    if (read == kRecordWhole) {
        const Path directory(record.field[kDirectory]);
        Path backup(directory);
        backup.Append("safety");
        if (ccdslPreZrkVersions.Find(record.field[kVersion]) < 0) {
            why.Printf("its version %s was never installed without the package manager",
                       static_cast<const char*>(record.field[kVersion]));
            read = kRecordUnusable;
        } else {
            Path server(directory);
            server.Append("kxtessald.exe");
            Path copy(backup);
            copy.Append("kxtessald.exe");
            const int here = PathPresence(server);
            const int saved = here > 0 ? 1 : PathPresence(copy);
            if (here < 0 || saved < 0) {
                why = (here < 0 ? server : copy).FullPath();
                read = kRecordUnreadable;
            } else if (here == 0 && saved == 0) {
                why.Printf("%s holds neither that installation nor its backup", directory.FullPath());
                read = kRecordUnusable;
            }
        }
    }
    if (read == kRecordUnusable) ccsRecordBackup = EarlierBackup(record.field[kDirectory]);
    iRecordRead = read;
    ccsRecordWhy = why;
    ccdslRecordFields.Clear();
    for (const String& field : record.field) ccdslRecordFields.Add(field);
    return iRecordRead;
}

int Installation::CheckUpgradeRecord() {
    const int read = LookAtUpgradeRecord();
    if (read == kRecordUnreadable) return NoteUnreadable(ccsRecordWhy);
    if (read != kRecordUnusable) return INSTALL_SUCCESS;
    LogPrintf("The record %s of an unfinished upgrade cannot be used, %s;Failure\n", RecordFile().FullPath(),
              static_cast<const char*>(ccsRecordWhy));
    return UPGRADE_RECORD_UNUSABLE;
}

String Installation::UpgradeRecordPath() { return String(RecordFile().FullPath()); }

int Installation::FindUpgradeRecord(String* directory) {
    UpgradeRecordFields record;
    String why;
    if (ReadRecord(record, why) != kRecordWhole) return 0;
    if (directory != nullptr) *directory = record.field[kDirectory];
    return 1;
}

int Installation::HoldsUpgradeRecord(String* directory) {
    if (LookAtUpgradeRecord() != kRecordWhole) return 0;
    if (directory != nullptr) *directory = ccdslRecordFields.Item(kDirectory);
    return 1;
}

int Installation::FindUnfinishedUpgrade() {
    const int read = LookAtUpgradeRecord();
    if (read == kRecordUnreadable) NoteUnreadable(ccsRecordWhy);
    if (read != kRecordWhole) return 0;
    auto field = [this](RecordField which) { return String(ccdslRecordFields.Item(which)); };
    bUpgradeRecorded = 1;
    bUnfinishedUpgrade = 1;
    ccpOldTargetDir = field(kDirectory);
    ccsPreviousVersion = field(kVersion);
    ParsePreviousVersion();
    const String backup = field(kBackup);
    bBackupDecided = backup.Length() > 0 ? 1 : 0;
    iBackupResult = bBackupDecided ? std::atoi(backup) : 0;
    iRootBefore = field(kRoot).Length() > 0 ? 1 : 0;
    ccsRootBefore = field(kRoot);
    bRestoreBegun = std::strcmp(field(kRestore), "1") == 0 ? 1 : 0;
    const String packages = field(kPackages);
    ccdslPackagesBefore.Clear();
    bPackagesNoted = 1;
    if (std::strcmp(packages, kNoPackages) != 0) ccdslPackagesBefore.Split(packages, ";");
    ccdslPackagesBefore.RemoveEmpty();
    return 1;
}

// A backup that failed stopped that run before any other change: it is
// made anew.
int Installation::KeepsEarlierBackup() const {
    return bUnfinishedUpgrade && bBackupDecided && iBackupResult != INSTALL_MAKE_DIR ? 1 : 0;
}

int Installation::RemoveUpgradePackages() {
    // Packages install only after the record, which lists those there
    // before: without it the upgrade installed none.
    if (bPackagesNoted == 0) return 1;
    DynStringList installed;
    if (!InstalledNames(installed)) {
        LogText("Unable to list the installed packages;Failure\n");
        return 0;
    }
    // Only the product's own: a plug-in installed meanwhile is another's.
    String list;
    ProfileGetStringObj("tsy", "uninstall_packages", kNoPackages, list, GetInstallIniPath());
    DynStringList own;
    own.Split(list, ";");
    DynStringList names;
    for (int i = 0; i < installed.Length(); ++i) {
        const char* name = installed.Item(i);
        if (own.Find(name) >= 0 && ccdslPackagesBefore.Find(name) < 0) names.Add(name);
    }
    if (names.Length() == 0) return 1;
    LogText("Removing the packages of the failed upgrade.\n");
    ZRKResultList results;
    const int32_t code = ZRK::Remove(&names, &results, nullptr);
    if (code == ZRK_ERR_OK) return 1;
    ZrkErrorText(code);
    LogPrintf("Unable to remove %s;Failure\n", static_cast<const char*>(names.Join(";")));
    return 0;
}

int Installation::PutRootBack() {
    if (iRootBefore == -1) return 1;
    String current;
    if (ZRK::GetRegistryValue(kRootName, &current) != ZRK_ERR_OK || !SamePath(current, GetTargetDirectory())) return 1;
    if (iRootBefore == 1 && SamePath(ccsRootBefore, current)) return 1;
    String value(iRootBefore == 1 ? static_cast<const char*>(ccsRootBefore) : ZRK_REGISTRY_DEFAULT);
    const int32_t code = ZRK::SetRegistryValue(kRootName, &value);
    if (code == ZRK_ERR_OK) return 1;
    ZrkErrorText(code);
    LogPrintf("Unable to put back the install root %s;Failure\n", static_cast<const char*>(current));
    return 0;
}

int Installation::UpgradePackages(CommandLine* cmd, DynStringList& files) {
    return InstallLoop(*this, cmd, files, true);
}

// ---------------------------------------------------------------------------
// New install

int Installation::NewInstall(DynStringList& files, CommandLine* cmd) {
    // httpd.ini and "TSYROOT" would otherwise name a place relative to the
    // current directory.
    if (ccpTargetDirectory.Length() == 0) {
        LogText("No target directory;Failure\n");
        return INSTALL_FAIL_TARGETDIR;
    }
    if (!NoteItemsBefore()) return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_ERR_ZRK_SETREG;
    if (!WriteHttpdIni()) return GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_WRITE_FAILED;
    if (!bServerPresent) {
        int32_t code = StoreInstallRoot();
        if (code != ZRK_ERR_OK) {
            LogText("Unable to set ZRK root in ZRK registry;New install failed\n");
            ZrkErrorText(code);
            return INSTALL_ERR_ZRK_SETREG;
        }
    }
    return InstallLoop(*this, cmd, files, false);
}

// ---------------------------------------------------------------------------
// Directory size

int64_t Installation::DirectorySize(const Path& directory, int64_t start) {
    Path pattern(directory);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return start;
    do {
        const char* name = FileFindName(&data);
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        Path entry(directory);
        entry.Append(name);
        if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
            start += DirectorySize(entry, 0);
        } else {
            struct win::_stat st;
            if (win::_stat(entry, &st) == 0) start += st.st_size;
        }
    } while (FileFindNext(find, &data));
    FileFindClose(find);
    return start;
}
