// The uninstall run: package removal (standard or complete), the product's
// extra files, the marks for deletion at the next restart and the restart.
//
// Every removal attempt gets a result list of its own, so the conflict
// analysis after a refused removal sees only that attempt's records. The
// extra files of install.ini name places by a prefix and a relative path;
// UninstallFilePath takes an entry only when the guard of install.ini's
// entries (IsEntryInside) places it strictly inside the prefix's directory
// and it is none of the Windows, temporary and install directories, so no
// entry can delete a tree elsewhere or one of those.
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kRootName[] = "TSYROOT";
const char kNoPackages[] = "__no_packages__";
const char kNoFiles[] = "__no_files__";
const char kNoName[] = "__no__name__";

String WindowsDirectory() {
    char buffer[win::MAX_PATH + 1];
    std::memset(buffer, 0, sizeof buffer);
    win::GetWindowsDirectoryA(buffer, win::MAX_PATH);
    return String(buffer);
}

String TempDirectory() {
    char buffer[win::MAX_PATH + 1];
    std::memset(buffer, 0, sizeof buffer);
    win::GetTempPathA(win::MAX_PATH, buffer);
    return String(buffer);
}

// Deletes a file, first making it writable when it cannot be opened for
// appending.
void DeleteFileWritable(const char* path) {
    if (!PathIsWritable(path)) MakeWritable(path);
    win::remove(path);
}

// Marks a file or directory for deletion at the next restart, unless one
// of the marks that were pending before (`pending`, which it takes up) is
// its: a removal run again after one that could not make every mark makes
// only the rest. One that does not exist is not made just to be marked.
// A mark made is added to `made` when given. False, logged, when the mark
// could not be written.
bool MarkForDeletion(Installation& inst, const char* path, DynStringList& pending, DynStringList* made = nullptr) {
    for (int i = 0; i < pending.Length(); ++i) {
        if (!Installation::SamePath(pending.Item(i), path)) continue;
        pending.Remove(i);
        return true;
    }
    if (win::MoveFileExA(path, nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT)) {
        if (made) made->Add(path);
        return true;
    }
    const win::DWORD error = win::GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND) return true;
    inst.LogPrintf("Unable to mark %s for deletion at the restart;Failure\n", path);
    return false;
}

// Takes back pending deletions (WithdrawPendingDeletions); each one that
// stays is logged. True when they are taken back.
bool TakeBackMarks(Installation& inst, const DynStringList& paths) {
    if (Installation::WithdrawPendingDeletions(paths)) return true;
    for (int i = 0; i < paths.Length(); ++i)
        inst.LogPrintf("Unable to take back the mark of %s for deletion at the restart;Failure\n", paths.Item(i));
    return false;
}

// True when the place is on the list of what the install directory held
// before the installation (a rollback leaves those).
bool HeldBefore(const DynStringList& before, const char* target) {
    for (int i = 0; i < before.Length(); ++i)
        if (Installation::SamePath(before.Item(i), target)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The run

int Installation::StopsForUnfinishedUpgrade() {
    const int checked = CheckUpgradeRecord();
    if (checked != INSTALL_SUCCESS) return checked;
    String upgrading;
    if (!HoldsUpgradeRecord(&upgrading)) return 0;
    ccpTargetDirectory = upgrading;
    LogPrintf("The upgrade in %s did not finish;Uninstall stopped\n", static_cast<const char*>(upgrading));
    return UNINSTALL_UPGRADE_UNFINISHED;
}

int Installation::Uninstall(CommandLine* cmd) {
    if (const int stopped = StopsForUnfinishedUpgrade()) {
        ResultText(stopped);
        return stopped;
    }
    int result = UNINSTALL_SUCCESS;
    String packages;
    LogText("Acquiring target directory from zrk registry;");
    String root;
    const int32_t got = ZRK::GetRegistryValue(kRootName, &root);
    // An empty value names no directory: removing relative to the current
    // one would be wrong.
    if (got != ZRK_ERR_OK && got != ZRK_ERR_NOTFOUND) {
        LogText("\n");
        result = NoteUnreadableZrk(got, ZRK_REGISTRY_FILE);
    } else if (got != ZRK_ERR_OK || root.Length() == 0) {
        LogText("KX Tessaly not detected;Uninstall stopped\n");
        result = UNINSTALL_FAILURE;
    } else {
        ccpTargetDirectory = root;
        LogPrintf("%s\n", static_cast<const char*>(root));
        // Refused as the install runs refuse such a user, before the server
        // or anything else is touched: without the rights the registry
        // entries and the restart marks could not go.
        const int rights = CheckPermissions();
        if (rights == INSTALL_SUCCESS)
            LogText("Success\n");
        else
            result = rights == INSTALL_FAIL_PERMISSIONS ? UNINSTALL_FAIL_PERMISSIONS : rights;
    }
    if (result == UNINSTALL_SUCCESS) {
        // A failed installation never wrote its package list there, and an
        // install.ini of another program names none of the product's
        // packages: the running setup's own names them then.
        Path installed(ccpTargetDirectory);
        installed.Append("install.ini");
        const int listed = ProfileReadChecked("tsy", "uninstall_packages", packages, installed);
        if (listed < 0) {
            NoteUnreadable(installed);
        } else if (listed > 0 && packages.Length() > 0) {
            ccpInstallIni = installed;
        } else if (ProfileReadChecked("tsy", "uninstall_packages", packages, GetInstallIniPath()) < 0) {
            NoteUnreadable(GetInstallIniPath());
        } else if (packages.Length() == 0) {
            packages = kNoPackages;
        }
        ReadVersionFile(ccpTargetDirectory);
        // The version decides how the server is called.
        if (GetUnreadable() != nullptr) {
            result = INSTALL_READ_FAILED;
        } else {
            ControlServer("-stop", ccpTargetDirectory);
            ControlServer("-remove", ccpTargetDirectory);
        }
    }

    if (result == UNINSTALL_SUCCESS) {
        bStandardUninstall = ChooseUninstallType(cmd);
        result = bStandardUninstall ? StandardUninstall(packages, cmd) : CompleteUninstall(root, packages, cmd);
    }
    if (result == UNINSTALL_SUCCESS) {
        result = CleanUpRemoval();
        if (result == UNINSTALL_SUCCESS) {
            OfferReboot(cmd);
            LogText("Uninstall Successful\n");
        }
    } else if (result != UNINSTALL_FAILURE && result != UNINSTALL_USER_CANCEL && result != UNINSTALL_FAIL_PERMISSIONS &&
               result != INSTALL_READ_FAILED && result != INSTALL_WRITE_FAILED && result != UNINSTALL_INCOMPLETE) {
        // The registry keys stay (a package remains, or the directory held
        // items before): so does the program that their uninstall entry
        // names, with what it runs with, after a restart too. An incomplete
        // removal keeps them all the same, unmarked.
        ScheduleLogsAtReboot();
    }
    ResultText(result);
    return result;
}

int Installation::LookAtVersionFile(const char* directory) { return LookAtFileIn(directory, "VERSION"); }

int Installation::CleanUpRemoval() {
    // The shortcuts' names in every language come from the catalogues, so
    // the group goes first; a group that stays keeps the catalogues, both
    // registry keys (its location among them) and the setup's own files
    // for the removal that finishes it.
    if (RemoveOldShortcuts() < 0) return UNINSTALL_INCOMPLETE;
    // A catalogue that stays would keep the directory at the restart: the
    // keys stay with it for the removal that finishes it.
    if (!DeleteOtherCatalogues()) return UNINSTALL_INCOMPLETE;
    // While a key stays, the setup.exe that its uninstall command runs
    // stays too: nothing is marked for the restart.
    if (!RemoveRegistryEntries()) return UNINSTALL_INCOMPLETE;
    if (!ScheduleDeleteAtReboot()) return UNINSTALL_INCOMPLETE;
    // Marked while it still existed, so that an install run before the
    // restart finds the removal pending.
    DeleteVersionFile();
    return UNINSTALL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Package removal

int Installation::StandardUninstall(const char* packages, CommandLine* cmd) {
    if (packages == nullptr || win::_stricmp(packages, kNoPackages) == 0) return UNINSTALL_SUCCESS;
    DynStringList names;
    names.Split(packages, ";");
    for (int i = 0; i < names.Length(); ++i) ccdslUninstallPackages.Add(names.Item(i));

    int result = UNINSTALL_SUCCESS;
    ZRKResultList query;
    for (int i = 0; i < names.Length(); ++i) {
        const char* name = names.Item(i);
        // An empty piece (";;", a trailing ";") names no package; the package
        // manager would take it for all of them.
        if (name == nullptr || name[0] == '\0') continue;
        query.Clear();
        if (ZRK::Query(name, &query, nullptr) == ZRK_ERR_NOTFOUND) continue;
        String displayName;
        if (const ZRKResult* first = query.Item(0)) displayName = first->description;

        for (;;) {
            ZRKResultList results;
            int32_t code;
            if (!bStandardUninstall)
                code = ForcedSmartRemovePackage(name, results, pProgress, displayName);
            else
                code = SmartRemovePackage(name, results, pProgress,
                                          bUninstallRequested ? static_cast<const char*>(displayName) : kNoName);
            if (code == ZRK_ERR_OK) {
                LogText(";Success\n");
                std::fputs("\n", stdout);
                std::fflush(stdout);
                result = UNINSTALL_SUCCESS;
                break;
            }
            if (code == ZRK_ERR_DEPENDENCY && ResolveConflicts(results, cmd, code) == INSTALL_SUCCESS) {
                result = UNINSTALL_SUCCESS;
                ShowMessage("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", LAYOUT_NL2_TEXT_NL2);
                continue;
            }
            LogText(";Failure\n");
            return UNINSTALL_FAILURE;
        }
    }
    return result;
}

int Installation::CompleteUninstall(const char* root, const char* packages, CommandLine* cmd) {
    int result = UNINSTALL_SUCCESS;
    DynStringList own;
    own.Split(packages ? packages : "", ";");
    DynStringList others;
    if (FindOtherApplications(own, &others)) {
        ShowMessage("SID_GENERATE_UNINSTALL_LIST", LAYOUT_NL_TEXT_NL);
        result = ConfirmRemoveApplications(others);
    }
    const int confirmed = result;

    if (result == UNINSTALL_SUCCESS) {
        for (int i = 0; i < ccrlApplications.Length(); ++i)
            if (const ZRKResult* app = ccrlApplications.Item(i)) own.Add(app->name);
        result = StandardUninstall(own.Join(";"), cmd);
    }
    if (result == UNINSTALL_SUCCESS) {
        // Unless no package is left, what goes after them stays: for the
        // same removal run again when the query failed.
        result = PackagesLeft();
        if (result == UNINSTALL_SUCCESS) {
            result = DeleteUninstallFiles();
            if (result == UNINSTALL_SUCCESS && IsTargetDirFlagged()) {
                LogText("The installation directory contained items before\n");
                LogText("KX Tessaly was installed.  Removing the directory\n");
                LogText("will result in the removal of everything within it.\n");
                result = ConfirmRemoveTargetDir();
            }
            if (result == UNINSTALL_SUCCESS) {
                String text(root ? root : "");
                Path::StripSlashes(text);
                Path directory(text);
                // Only an empty directory goes: whatever the lines above say,
                // nothing inside it is deleted here.
                if (IsNotDriveRoot(directory) && IsDirectoryEmpty(directory)) {
                    if (!PathIsWritable(directory)) MakeWritable(directory);
                    win::_rmdir(directory);
                }
            }
        }
    }
    if (confirmed == UNINSTALL_USER_CANCEL) {
        Path directory(root ? root : "");
        ControlServer("-install", directory);
        ControlServer("-start", directory);
    }
    return result;
}

bool Installation::FindOtherApplications(const DynStringList& own, DynStringList* others) {
    const int before = ccrlApplications.Length();
    ZRK::QueryApplications(&ccrlApplications);
    bool found = false;
    for (int i = before; i < ccrlApplications.Length(); ++i) {
        const ZRKResult* app = ccrlApplications.Item(i);
        if (app == nullptr || own.Find(app->name) >= 0) continue;
        LogPrintf("%s\n", static_cast<const char*>(app->description));
        if (others) others->Split(app->name, ";");
        found = true;
    }
    return found;
}

bool Installation::IsZrkDatabaseEmpty() {
    ZRKResultList installed;
    return ZRK::Query(nullptr, &installed, nullptr) == ZRK_ERR_OK && installed.Length() == 0;
}

int Installation::PackagesLeft() {
    ZRKResultList installed;
    const int32_t code = ZRK::Query(nullptr, &installed, nullptr);
    if (code == ZRK_ERR_OK) return installed.Length() == 0 ? UNINSTALL_SUCCESS : COMPLETE_UNINSTALL_FAILED;
    LogText("Unable to list the installed packages;Failure\n");
    ZrkErrorText(code);
    return UNINSTALL_INCOMPLETE;
}

int32_t Installation::SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                         const char*) {
    return ZRK::SmartRemove(name, &results, progress);
}

int32_t Installation::ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                               const char*) {
    return ZRK::ForcedSmartRemove(name, &results, progress);
}

// ---------------------------------------------------------------------------
// Files

String Installation::UninstallFilePath(const char* entry) const {
    if (entry == nullptr) return String();
    const size_t length = std::strlen(entry);
    String base;
    const char* rest = nullptr;
    if (length >= 7 && win::_strnicmp(entry, "system/", 7) == 0) {
        base = WindowsDirectory();
        rest = entry + 7;
    } else if (length >= 4 && win::_strnicmp(entry, "tmp/", 4) == 0) {
        base = TempDirectory();
        rest = entry + 4;
    } else if (length >= 4) {
        base = ccpTargetDirectory.FullPath();
        rest = entry + 4;
    } else {
        return String();
    }
    if (base.Length() == 0 || !IsEntryInside(Path(base), rest)) return String();
    Path joined(base);
    joined.Append(rest);
    String target(joined.FullPath());
    Path::StripSlashes(target);
    // "system/TEMP" is strictly inside the Windows directory, yet the
    // temporary directory itself.
    if (SamePath(target, WindowsDirectory()) || SamePath(target, TempDirectory()) ||
        SamePath(target, ccpTargetDirectory))
        return String();
    return target;
}

int Installation::DeleteUninstallFiles() {
    String list;
    ProfileGetStringObj("tsy", "uninstall_files", kNoFiles, list, GetInstallIniPath());
    if (win::_stricmp(list, kNoFiles) == 0) return UNINSTALL_SUCCESS;
    DynStringList entries;
    entries.Split(list, ";");
    const DynStringList keepNothing;
    int result = UNINSTALL_SUCCESS;
    for (int i = 0; i < entries.Length(); ++i) {
        const char* entry = entries.Item(i);
        if (entry == nullptr || entry[0] == '\0') continue;
        const String target = UninstallFilePath(entry);
        if (target.Length() == 0) {
            LogPrintf("The uninstall file entry \"%s\" does not name a place inside its directory.  Skipping ...\n",
                      entry);
            continue;
        }
        Path path(target);
        // A working folder goes only when it is the setup's.
        const bool workFolder = IsWorkFolderOf(ccpTargetDirectory, target);
        if (workFolder) {
            const int state = LookAtWorkFolder(path);
            if (state == kWorkFolderUnreadable) {
                LogPrintf("Unable to read %s;Failure\n", static_cast<const char*>(target));
                result = UNINSTALL_INCOMPLETE;
                continue;
            }
            if (state == kWorkFolderOthers) {
                LogPrintf("%s was not made by the setup.  Skipping ...\n", static_cast<const char*>(target));
                continue;
            }
        }
        // A look that fails is no absence.
        bool directory = false;
        if (PathPresence(path, &directory) == 0 || HeldBefore(ccdslItemsBefore, target)) continue;
        if (!PathIsWritable(path)) MakeWritable(path);
        if (workFolder && directory) {
            DeleteWorkFolder(target);
        } else if (directory || path.IsDirectory()) {
            DeleteTree(path, keepNothing);
            win::_rmdir(path);
        } else {
            win::remove(path);
        }
        if (PathPresence(path) == 0) continue;
        LogPrintf("Unable to delete %s;Failure\n", static_cast<const char*>(target));
        result = UNINSTALL_INCOMPLETE;
    }
    return result;
}

bool Installation::IsNotDriveRoot(const Path& path) {
    String full(path.FullPath());
    Path::StripSlashes(full);
    return full.Length() > 0 && win::_stricmp(full, path.Drive()) != 0;
}

void Installation::DeleteVersionFile() {
    if (ccpTargetDirectory.Length() == 0) return;
    Path version(ccpTargetDirectory);
    version.Append("VERSION");
    if (!version.Exists()) return;
    MakeWritable(version);
    win::remove(version);
}

bool Installation::DeleteOtherCatalogues() {
    if (ccpTargetDirectory.Length() == 0) return true;
    bool deleted = true;
    for (const char* name : kCatalogueNames) {
        if (win::_stricmp(name, ccpCatalogue.Leaf()) == 0) continue;
        Path catalogue(ccpTargetDirectory);
        catalogue.Append(name);
        // A look that fails is no absence.
        if (PathPresence(catalogue) == 0) continue;
        DeleteFileWritable(catalogue);
        if (PathPresence(catalogue) == 0) continue;
        LogPrintf("Unable to delete %s;Failure\n", catalogue.FullPath());
        deleted = false;
    }
    return deleted;
}

int Installation::ScheduleDeleteAtReboot() {
    // The marks stop at the first that cannot be written, so the marks made
    // are always the first ones in order and the next call adds the rest
    // behind them, the directory still last.
    DynStringList pending;
    if (!MarkLogsForDeletion(pending)) return 0;
    // Without an install directory the names below would be relative ones.
    if (ccpTargetDirectory.Length() == 0) return 1;
    // What the removal run again needs (its program, package list,
    // catalogues and VERSION, by which it finds the installation), then the
    // directory, last: Windows removes it at the restart only when it is
    // empty by then. All of them are marked, or none that this call made
    // stays marked, so a removal that stops here can be run again from the
    // directory after a restart.
    DynStringList needed;
    NeededForRemoval(needed);
    DynStringList made;
    bool marked = true;
    for (int i = 0; i < needed.Length() && marked; ++i)
        marked = MarkForDeletion(*this, needed.Item(i), pending, i + 1 < needed.Length() ? &made : nullptr);
    if (marked) return 1;
    TakeBackMarks(*this, made);
    return 0;
}

int Installation::ScheduleLogsAtReboot() {
    if (RegistryKeysStay() == 0) return ScheduleDeleteAtReboot();
    DynStringList pending;
    if (!MarkLogsForDeletion(pending)) return 0;
    if (ccpTargetDirectory.Length() == 0) return 1;
    // Every pending mark of what the entry's program needs goes, one for
    // each time its path is pending: also those that an earlier removal,
    // killed before it could take them back, left.
    DynStringList needed;
    NeededForRemoval(needed);
    DynStringList marks;
    for (int i = 0; i < pending.Length(); ++i)
        for (int j = 0; j < needed.Length(); ++j)
            if (SamePath(pending.Item(i), needed.Item(j))) {
                marks.Add(pending.Item(i));
                break;
            }
    return TakeBackMarks(*this, marks) ? 1 : 0;
}

bool Installation::MarkLogsForDeletion(DynStringList& pending) {
    PendingDeletions(pending);
    if (ccpLogFile.Leaf()[0] != '\0') {
        Path tempLog(TempDirectory());
        tempLog.Append(ccpLogFile.Leaf());
        if (!MarkForDeletion(*this, tempLog, pending)) return false;
    }
    if (ccpTargetDirectory.Length() == 0) return true;
    DeleteSetupLeftovers(ccpTargetDirectory);
    // The library's start wrote its trace settings (and a trace may have
    // written its log) beside the program, which for the installed setup.exe
    // is the install directory.
    for (const char* name : {ccpLogFile.Leaf(), "kxtrace.ini", "kxtrace.log"}) {
        if (name == nullptr || name[0] == '\0') continue;
        Path file(ccpTargetDirectory);
        file.Append(name);
        if (!MarkForDeletion(*this, file, pending)) return false;
    }
    return true;
}

void Installation::NeededForRemoval(DynStringList& paths) const {
    for (const char* name : {"setup_en.loc", ccpCatalogue.Leaf(), ccpInstallIni.Leaf(), "setup.exe", "VERSION"}) {
        if (name == nullptr || name[0] == '\0') continue;
        Path file(ccpTargetDirectory);
        file.Append(name);
        paths.Add(file.FullPath());
    }
    String directory(ccpTargetDirectory.FullPath());
    Path::StripSlashes(directory);
    paths.Add(directory);
}

// ---------------------------------------------------------------------------
// Restart

void Installation::OfferReboot(CommandLine* cmd) {
    if (FindInCmdLine(cmd, "f") >= 0) {
        LogText("Rebooting system to complete uninstall.\n");
        if (!RebootSystem()) LogText("Uninstall failed to reboot system.\n");
    } else {
        LogText("To remove remaining files a reboot is required.\n");
    }
}

int Installation::RebootSystem() {
    // Whatever the privilege calls give, the restart is asked for: Windows
    // answers for itself when the privilege is missing.
    win::HANDLE token = nullptr;
    if (win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token)) {
        win::TOKEN_PRIVILEGES privileges;
        std::memset(&privileges, 0, sizeof privileges);
        win::LookupPrivilegeValueA(nullptr, win::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
        win::AdjustTokenPrivileges(token, win::FALSE, &privileges, 0, nullptr, nullptr);
        win::CloseHandle(token);
    }
    return win::ExitWindowsEx(win::EWX_REBOOT, 0) ? 1 : 0;
}
