// The install run: the checks, the earlier installation, the upgrade or new
// installation, then finishing (everything around the installed packages)
// or the rollback of what the run did outside the package manager.
//
// The rollback only touches what the run itself settled: nothing while the
// install directory is unset or was refused (its extra files would name
// places relative to the current directory, the media), nothing of an
// earlier installation that cannot be upgraded, and the backup of an
// earlier installation only after every one of its files was restored.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/progress.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kProductName[] = "KX Tessaly";
// The package manager's named value that keeps, across a failed or killed
// attempt, the install directory that held items before the installation.
const char kItemsBeforeName[] = "TSYITEMSBEFORE";
// How long a copy's move over its destination waits while another process
// holds the destination open.
const int kReplaceTimeoutMs = 5000;

// Failures before the earlier installation's server was touched: the
// rollback leaves it as it is.
// clang-format off
const int kServerUntouched[] = {
    INSTALL_FAIL_CMDLINE,     INSTALL_NO_FILES_ERR,     INSTALL_FAIL_AGREEMENT,
    INSTALL_FAIL_SYSREQS,     INSTALL_FAIL_PERMISSIONS, INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR,
    INSTALL_FAIL_READ_LICENSE_FILE, INSTALL_ABORT_NO_UPGRADEVERSION,
};
// clang-format on

// True when every change of the version file is saved and it holds this
// version.
bool HoldsOwnVersion(const Path& version, const char* own) {
    if (ProfileFlush(version) != 1) return false;
    String current;
    ProfileGetStringObj("version", "current", "", current, version);
    return std::strcmp(current, own) == 0 && ProfileGetInt("version", "major", -1, version) == kOwnMajor &&
           ProfileGetInt("version", "minor", -1, version) == kOwnMinor;
}

// Deletes a file, first making it writable when it cannot be opened for
// appending.
void DeleteWritable(const char* path) {
    if (!PathIsWritable(path)) MakeWritable(path);
    win::remove(path);
}

// Deletes an existing destination other than the source itself: room for
// the log's move, or a catalogue the media no longer carry.
void ReplaceDestination(const Path& destination, const char* source) {
    if (destination.Exists() && !Installation::SamePath(destination, source)) DeleteWritable(destination);
}

// True when the path is drive-absolute ("X:\...") on a drive that exists:
// the only kind of install directory a run settles.
bool IsSettledDirectory(const Path& directory) {
    const char* p = directory.FullPath();
    if (p == nullptr || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return false;
    char root[4] = {p[0], ':', '\\', '\0'};
    struct win::_stat st;
    return win::_stat(root, &st) == 0;
}

// The same, telling a drive that is not there (0) from one whose root
// cannot be looked at (-1, noted as unreadable); 1 when settled.
int LookAtSettledDirectory(Installation& inst, const Path& directory) {
    const char* p = directory.FullPath();
    if (p == nullptr || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return 0;
    const char root[4] = {p[0], ':', '\\', '\0'};
    const int present = PathPresence(root);
    if (present < 0) inst.NoteUnreadable(root);
    return present;
}

String WithoutSlashes(const Path& path) {
    String text(path.FullPath());
    Path::StripSlashes(text);
    return text;
}

// The settings of a new installation over a present server, as the install
// wizard fills its settings page: the host name, the ports and the server's
// directory (from "TSYROOT"), without questions.
int DetermineServerSettings(Installation& inst, CommandLine* cmd) {
    inst.DetermineMachineName(cmd);
    int result = inst.DetermineWebPort(cmd);
    if (result == INSTALL_SUCCESS) result = inst.DetermineSslPort(cmd);
    if (result == INSTALL_SUCCESS) result = inst.DetermineTargetDirectory(cmd);
    return result;
}

// True when a package of the product ("uninstall_packages") is installed
// and the stored install root is the directory: what the run made there
// then belongs to that installation.
bool ProductInstalledIn(const Installation& inst, const Path& directory) {
    String root;
    if (ZRK::GetRegistryValue("TSYROOT", &root) != ZRK_ERR_OK || !Installation::SamePath(root, directory)) return false;
    String list;
    ProfileGetStringObj("tsy", "uninstall_packages", "__no_packages__", list, inst.GetInstallIniPath());
    DynStringList names;
    names.Split(list, ";");
    for (int i = 0; i < names.Length(); ++i) {
        const char* name = names.Item(i);
        if (name == nullptr || name[0] == '\0' || win::_stricmp(name, "__no_packages__") == 0) continue;
        ZRKResultList found;
        if (ZRK::Query(name, &found, nullptr) == ZRK_ERR_OK) return true;
    }
    return false;
}

// A host-independent read of a whole file; false when it cannot be read.
bool ReadWhole(const char* path, std::string& bytes) {
    FILE* f = win::fopen(path, "rb");
    if (f == nullptr) return false;
    bytes.clear();
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    const bool ok = !std::ferror(f);
    win::fclose(f);
    return ok;
}

// Puts back the bytes httpd.ini held before the run wrote its ports.
void RestoreHttpdIni(Installation& inst, const Path& directory, int existed, const std::string& bytes) {
    if (!existed) return;
    Path httpd(directory);
    httpd.Append("httpd.ini");
    std::string now;
    if (ReadWhole(httpd, now) && now == bytes) return;
    if (httpd.Exists() && !PathIsWritable(httpd)) MakeWritable(httpd);
    FILE* f = win::fopen(httpd, "wb");
    const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && win::fclose(f) != 0) f = nullptr;
    if (!written || f == nullptr) inst.LogPrintf("Unable to restore %s;Failure\n", httpd.FullPath());
}

// True when every change of the package list is saved and it holds the
// held-items flag.
bool FlagSaved(const char* list) {
    if (ProfileFlush(list) != 1) return false;
    String flag;
    ProfileGetStringObj("tsy", "targetdir", "", flag, list);
    return flag.Length() > 0;
}

// True when the package manager's record names the directory as one that
// held items before the installation.
bool ItemsBeforeRecorded(const Path& directory) {
    String recorded;
    return ZRK::GetRegistryValue(kItemsBeforeName, &recorded) == ZRK_ERR_OK &&
           Installation::SamePath(recorded, directory);
}

}  // namespace

// ---------------------------------------------------------------------------
// The run

int Installation::Install(CommandLine* cmd) {
    int result = INSTALL_SUCCESS;
    if (IsUninstallPending()) result = INCOMPLETE_UNINSTALL;
    if (result == INSTALL_SUCCESS) result = CheckSystemRequirements();
    if (result == INSTALL_SUCCESS) result = CheckPermissions();
    if (result == INSTALL_SUCCESS) {
        result = ReadPackageLists();
        ReadDefaultProgramGroup();
    }
    if (result == INSTALL_SUCCESS) result = CheckUpgradeRecord();
    if (result == INSTALL_SUCCESS) {
        win::_chdir(WithoutSlashes(ccpSetupDirectory));
        ShowMessage("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", LAYOUT_NL_TEXT_NL);
        const int previous = DeterminePreviousInstall(cmd);
        // A look that failed, or working folders of another's where the
        // upgrade would work, changed nothing: there is nothing to undo.
        const bool unread = GetUnreadable() != nullptr;
        const bool blocked = previous && !bUpgradeImpossible && EarlierFoldersVerdict() != INSTALL_SUCCESS;
        if (unread) {
            result = INSTALL_READ_FAILED;
        } else if (blocked) {
            result = EarlierFoldersVerdict();
        } else if (previous) {
            if (bUpgradeImpossible) {
                result = UPGRADE_INSTALL_NOT_POSSIBLE;
            } else {
                if (!(ccsPreviousVersion.Length() > 0 && ccpOldTargetDir.Length() > 0))
                    SetupAssert("ccsPreviousVersion.Length() > 0 AND ccpOldTargetDir.Length() > 0", "installation",
                                390);
                ControlServer("-stop", ccpOldTargetDir);
                ControlServer("-remove", ccpOldTargetDir);
                bKeepPreviousSettings = KeepPreviousSettings(cmd);
                result = UpgradeInstall(ccdslFilesList, cmd);
            }
        } else {
            // Over a present server the directory and ports are that
            // installation's; nothing is asked.
            result = bServerPresent ? DetermineServerSettings(*this, cmd) : GetSettings(cmd);
            if (result == INSTALL_SUCCESS) result = ShowSummary();
            if (result == INSTALL_SUCCESS) result = NewInstall(ccdslFilesList, cmd);
        }
        if (result == INSTALL_SUCCESS)
            result = FinishInstall();
        else if (!unread && !blocked)
            RollbackInstall(result);
    }
    ResultText(result);
    // Finishing took the temporary package list away; a failed run must not
    // leave it behind either.
    if (result != INSTALL_SUCCESS) DeleteTemporaryList();
    // Only a run that installed its packages (finishing then took the
    // present server on) leaves it to them; every other end starts it again.
    StartPresentServerAgain();
    return result;
}

// ---------------------------------------------------------------------------
// Finishing
//
// Every write of finishing counts: a part that cannot be written is logged
// and makes the run incomplete, the other parts are still written, and
// nothing is undone, so that running the setup again completes it. Copies
// replace their destination in one step, so a file under its final name is
// always whole.

int Installation::CopyIntoPlace(const char* source, const Path& destination) {
    // A file copied onto itself stays as it is.
    if (SamePath(source, destination)) return 1;
    const int copied = CopyFileWhole(source, destination, kCopySuffix, win::TimeoutMs(kReplaceTimeoutMs));
    if (copied == LIB_OK) return 1;
    // Only a source that is not there is nothing to copy.
    if (copied == LIB_ERR_SOURCEOPEN && !Path(source).Exists()) return -1;
    LogPrintf("Unable to write %s;Failure\n", destination.FullPath());
    return 0;
}

int Installation::FinishInstall() {
    bool complete = true;
    // What a killed run left on its way into the directory goes first.
    DeleteSetupLeftovers(ccpTargetDirectory);
    // The packages are installed: a present server that start-up stopped is
    // this installation's now, and finishing starts the server it stopped.
    ccpStoppedPresentServer = "";

    // VERSION: its changes are saved together, in one step, so the file
    // never holds a part of them. A save that failed may leave the changes
    // dropped by the file's cache (it reloads a file that does not exist),
    // so what counts is what the file holds afterwards.
    Path version(ccpTargetDirectory);
    version.Append("VERSION");
    // Its save replaces the file, which a read-only file refuses.
    if (version.Exists() && !PathIsWritable(version)) MakeWritable(version);
    ProfileAutoSync(version, 0);
    if (version.Exists()) {
        ProfileSetString("version", "current", nullptr, version);
        ProfileSetString("version", "major", nullptr, version);
        ProfileSetString("version", "minor", nullptr, version);
    }
    ccsOwnVersion.Printf("%d.%d", kOwnMajor, kOwnMinor);
    ProfileSetString("version", "current", ccsOwnVersion, version);
    ProfileSetInt("version", "major", kOwnMajor, version);
    ProfileSetInt("version", "minor", kOwnMinor, version);
    ProfileAutoSync(version, 1);
    if (!HoldsOwnVersion(version, ccsOwnVersion)) {
        LogPrintf("Unable to write %s;Failure\n", version.FullPath());
        complete = false;
    }

    // Registry entries, uninstall entry, program group.
    if (!RemoveRegistryEntries()) complete = false;
    String command(WithoutSlashes(ccpTargetDirectory));
    command.Append("\\setup.exe -r");
    Path iconSource(ccpSetupDirectory);
    iconSource.Append("tsy_16x16.ico");
    Path icon(ccpTargetDirectory);
    icon.Append("tsy_16x16.ico");
    if (CopyIntoPlace(iconSource, icon) == 0) complete = false;
    DynStringList unwritten;
    WriteUninstallEntry(kProductName, command, icon.FullPath(), &unwritten);
    if (!LogUnwritten(unwritten)) complete = false;
    RemoveOldShortcuts();
    if (!CreateProgramGroup()) complete = false;

    // An earlier installation elsewhere: its VERSION goes, and its directory
    // when nothing else is left in it.
    if (bUpgrade && ccpOldTargetDir.Length() > 0 && !SamePath(ccpOldTargetDir, ccpTargetDirectory)) {
        Path oldVersion(ccpOldTargetDir);
        oldVersion.Append("VERSION");
        if (oldVersion.Exists()) DeleteWritable(oldVersion);
        if (IsNotDriveRoot(ccpOldTargetDir) && ccpOldTargetDir.Exists() && IsDirectoryEmpty(ccpOldTargetDir))
            win::_rmdir(WithoutSlashes(ccpOldTargetDir));
    }

    // The other catalogues of the setup directory; one the media no longer
    // carry goes.
    for (const char* name : kCatalogueNames) {
        if (win::_stricmp(name, ccpCatalogue.Leaf()) == 0) continue;
        Path source(ccpSetupDirectory);
        source.Append(name);
        Path destination(ccpTargetDirectory);
        destination.Append(name);
        const int copied = CopyIntoPlace(source, destination);
        if (copied < 0) ReplaceDestination(destination, source);
        if (copied == 0) complete = false;
    }

    // The log goes on in the install directory; where it cannot be moved it
    // goes on where it was.
    Path logDestination(ccpTargetDirectory);
    logDestination.Append(ccpLogFile.Leaf());
    ReplaceDestination(logDestination, ccpLogFile);
    if (fpLog != nullptr) {
        const bool closed = win::fclose(fpLog) == 0;
        fpLog = nullptr;
        if (closed && !SamePath(ccpLogFile, logDestination) && win::rename(ccpLogFile, logDestination) == 0)
            ccpLogFile = logDestination;
        fpLog = win::fopen(ccpLogFile, "a");
    }

    Path catalogueDestination(ccpTargetDirectory);
    catalogueDestination.Append(ccpCatalogue.Leaf());
    if (CopyIntoPlace(ccpCatalogue, catalogueDestination) == 0) complete = false;

    // The package list: once installed, that copy is the one in use. One
    // that could not be installed stays in use where it is.
    Path listDestination(ccpTargetDirectory);
    listDestination.Append("install.ini");
    const int listCopied = CopyIntoPlace(ccpInstallIni, listDestination);
    if (listCopied == 0) complete = false;
    if (listCopied == 1 && !SamePath(ccpInstallIni, listDestination)) {
        if (SamePath(ccpInstallIni, ccpTemporaryList)) {
            DeleteTemporaryList();
        } else {
            MakeWritable(ccpInstallIni);
            win::remove(ccpInstallIni);
        }
        ccpInstallIni = listDestination;
    }

    Path setupSource(ccpSetupDirectory);
    setupSource.Append("setup.exe");
    Path setupDestination(ccpTargetDirectory);
    setupDestination.Append("setup.exe");
    if (CopyIntoPlace(setupSource, setupDestination) == 0) complete = false;

    // The server this run stopped runs again, also when its package was not
    // installed anew (a repair, or an upgrade of other packages only); the
    // one in the install directory now is of this version.
    if (bServerStopped) {
        ControlServer("-install", ccpTargetDirectory, kOwnMajor);
        ControlServer("-start", ccpTargetDirectory, kOwnMajor);
    }

    // Only when everything was written has the upgrade ended: otherwise the
    // next run goes on with it.
    if (complete && !ClearUpgradeRecord()) complete = false;
    return complete ? INSTALL_SUCCESS : INSTALL_INCOMPLETE;
}

// ---------------------------------------------------------------------------
// Rollback

void Installation::StartPresentServerAgain() {
    if (ccpStoppedPresentServer.Length() == 0) return;
    const Path directory(ccpStoppedPresentServer);
    ccpStoppedPresentServer = "";
    ControlServer("-start", directory);
}

bool Installation::NoteHttpdBefore(const Path& directory) {
    bHttpdNoted = 0;
    bHttpdBefore = 0;
    ccsHttpdBefore.clear();
    const int settled = LookAtSettledDirectory(*this, directory);
    if (settled < 0) return false;
    if (settled > 0) {
        Path httpd(directory);
        httpd.Append("httpd.ini");
        // A file that cannot be looked at or read has bytes that a
        // rollback could not put back; a folder in its place has none.
        bool folder = false;
        const int present = PathPresence(httpd, &folder);
        const bool file = present > 0 && !folder;
        if (present < 0 || (file && !ReadWhole(httpd, ccsHttpdBefore))) {
            ccsHttpdBefore.clear();
            NoteUnreadable(httpd);
            return false;
        }
        bHttpdBefore = file ? 1 : 0;
    }
    ccpHttpdNoted = directory;
    bHttpdNoted = 1;
    return true;
}

bool Installation::HttpdNotedFor(const Path& directory) const {
    return bHttpdNoted && SamePath(ccpHttpdNoted, directory);
}

void Installation::ForgetHttpdBytes(const Path& path) {
    if (!bHttpdNoted) return;
    Path httpd(ccpHttpdNoted);
    httpd.Append("httpd.ini");
    if (!SamePath(httpd, path)) return;
    bHttpdBefore = 0;
    ccsHttpdBefore.clear();
}

bool Installation::NoteItemsBefore() {
    // Noted only once complete: a rollback deletes what was not there.
    bItemsNoted = 0;
    ccdslItemsBefore.Clear();
    if (!HttpdNotedFor(ccpTargetDirectory) && !NoteHttpdBefore(ccpTargetDirectory)) return false;
    const int settled = LookAtSettledDirectory(*this, ccpTargetDirectory);
    const int here = settled > 0 ? PathPresence(ccpTargetDirectory) : settled;
    if (here < 0) {
        if (settled > 0) NoteUnreadable(ccpTargetDirectory);
        return false;
    }
    bItemsNoted = here == 0 ? 1 : 0;
    if (here == 0) return true;
    String list;
    ProfileGetStringObj("tsy", "uninstall_files", "__no_files__", list, GetInstallIniPath());
    DynStringList entries;
    entries.Split(list, ";");
    DynStringList before;
    for (int i = 0; i < entries.Length(); ++i) {
        const String target = UninstallFilePath(entries.Item(i));
        if (target.Length() == 0) continue;
        const int present = PathPresence(target);
        if (present < 0) {
            NoteUnreadable(target);
            return false;
        }
        if (present > 0) before.Add(target);
    }
    ccdslItemsBefore = before;
    bItemsNoted = 1;
    // Once the root is stored, the directory holds what an earlier attempt
    // of this installation left there: whether it held items before is
    // what that attempt recorded.
    String root;
    const bool retry = ZRK::GetRegistryValue("TSYROOT", &root) == ZRK_ERR_OK && SamePath(root, ccpTargetDirectory);
    const int held = retry ? (ItemsBeforeRecorded(ccpTargetDirectory) ? 1 : 0)
                           : HoldsOtherItems(ccpTargetDirectory, ccdslItemsBefore);
    if (held < 0) {
        NoteUnreadable(ccpTargetDirectory);
        return false;
    }
    if (!IsTargetDirFlagged() && held) SetTargetDirFlagged(1);
    if (!IsTargetDirFlagged()) return true;
    // Recorded before the run writes anything there, so that the package
    // list installed by finishing and a run after a failed or killed one
    // keep the flag.
    String directory(ccpTargetDirectory.FullPath());
    const bool recorded =
        FlagSaved(GetInstallIniPath()) &&
        (ItemsBeforeRecorded(ccpTargetDirectory) || ZRK::SetRegistryValue(kItemsBeforeName, &directory) == ZRK_ERR_OK);
    if (!recorded)
        LogPrintf("Unable to record that %s held items before the installation;Failure\n",
                  static_cast<const char*>(directory));
    return recorded;
}

void Installation::RollbackInstall(int result) {
    const bool settled = IsSettledDirectory(ccpTargetDirectory);
    if (!bUpgrade) {
        // The server stopped when it was found is this run's to start again;
        // its directory and files belong to that installation.
        if (bServerPresent) {
            StartPresentServerAgain();
            return;
        }
        if (!settled) return;
        const bool productStays = ProductInstalledIn(*this, ccpTargetDirectory);
        if (bItemsNoted && !productStays) DeleteUninstallFiles();
        RestoreHttpdIni(*this, ccpTargetDirectory, bHttpdBefore, ccsHttpdBefore);
        if (IsDirectoryEmpty(ccpTargetDirectory) && !IsTargetDirFlagged() && IsNotDriveRoot(ccpTargetDirectory) &&
            win::_rmdir(WithoutSlashes(ccpTargetDirectory)) == 0)
            RemoveMadeParents();
        // Last, so that a run killed before it finds its own directory
        // stored and takes the attempt up: with no package of the product
        // left there, no later run may install into that directory.
        if (!productStays) PutRootBack();
        return;
    }

    // An installation that cannot be upgraded was left as it was found.
    if (result == UPGRADE_BACKUP_FAILED) {
        DropFailedBackup();
    } else if (result != UPGRADE_INSTALL_NOT_POSSIBLE) {
        if (ccdslPreZrkVersions.Find(ccsPreviousVersion) >= 0 && iBackupResult != 0 && ccpOldTargetDir.Length() > 0) {
            RestoreOlderInstallation(settled);
        } else if (settled) {
            UndoUpgradeDirectory();
            RestoreHttpdIni(*this, ccpTargetDirectory, bHttpdBefore, ccsHttpdBefore);
        }
    }

    for (int untouched : kServerUntouched)
        if (result == untouched) return;
    ControlServer("-install", ccpOldTargetDir);
    ControlServer("-start", ccpOldTargetDir);
}

void Installation::DropFailedBackup() {
    Path backup(ccpOldTargetDir);
    backup.Append("safety/");
    if (ClearBackupPlace(backup)) ClearUpgradeRecord();
}

void Installation::RestoreOlderInstallation(bool settled) {
    // The backup the upgrade made, where it made it: in the earlier
    // directory. A backup that is gone restores nothing.
    Path backup(ccpOldTargetDir);
    backup.Append("safety/");
    if (!backup.IsDirectory()) {
        LogPrintf("Unable to restore the previous installation from %s;Failure\n", backup.FullPath());
        if (settled) UndoUpgradeDirectory();
        return;
    }
    // The packages go before the files they replaced come back: records over
    // restored files would let the next run skip them and a removal delete
    // them. Packages that cannot go keep their files, the moved ones and the
    // record, so that the next run finishes the upgrade.
    if (!RemoveUpgradePackages()) return;
    // From the first file put back on, the next run puts the whole backup
    // back before it goes on: a file the restore was writing may be cut.
    bRestoreBegun = 1;
    if (WriteUpgradeRecord() != INSTALL_SUCCESS) return;
    // The moved files go back before the backup is copied over them.
    if (settled) UndoUpgradeDirectory();
    if (RestoreFromBackup() != INSTALL_SUCCESS || iBackupResult != INSTALL_SUCCESS) return;
    if (settled && !SamePath(ccpTargetDirectory, ccpOldTargetDir)) {
        Path httpd(ccpTargetDirectory);
        httpd.Append("httpd.ini");
        if (httpd.Exists()) DeleteWritable(httpd);
    }
    // Until the record is gone, the next run goes on with the upgrade from
    // here. The record first says that the backup is no longer kept, so
    // that after a kill while it is deleted the next run knows what is left
    // of it for its own and makes the backup anew; the record goes last.
    if (!PutRootBack()) return;
    bRestoreBegun = 0;
    iBackupResult = INSTALL_MAKE_DIR;
    if (WriteUpgradeRecord() == INSTALL_SUCCESS && ClearBackupPlace(backup)) ClearUpgradeRecord();
}
