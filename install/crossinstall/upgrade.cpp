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
#include <cstring>

#include "common/ini.h"
#include "common/path.h"
#include "common/progress.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kRootName[] = "TSYROOT";
const char kProductName[] = "KX Tessaly";
const int kDefaultWebPort = 8000;
const int kDefaultSslPort = 8443;
const char kUnresolved[] = "Unable to resolve conflicts during upgrade.  Install aborting\n";

// The names of the installed packages into `names`; none when the query
// fails.
void InstalledNames(DynStringList& names) {
    ZRKResultList installed;
    if (ZRK::Query(nullptr, &installed, nullptr) == ZRK_ERR_OK)
        for (int i = 0; i < installed.Length(); ++i)
            if (const ZRKResult* r = installed.Item(i)) names.Add(r->name);
}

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

int32_t StoreRoot(const char* directory) {
    String root(directory);
    return ZRK::SetRegistryValue(kRootName, &root);
}

}  // namespace

// ---------------------------------------------------------------------------
// The install root

int32_t Installation::StoreInstallRoot() {
    String current;
    const bool stored = ZRK::GetRegistryValue(kRootName, &current) == ZRK_ERR_OK && current.Length() > 0;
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
        if (!bZRKUpgrade) BackupPreviousInstall();
        SetMachineName("");
        SetTargetDirectory(ccpOldTargetDir);
        SetProgramGroup(kProductName);
        iWebPort = ReadPreviousWebPort() == INSTALL_SUCCESS ? iPreviousWebPort : kDefaultWebPort;
        // The current version keeps its SSL port in httpd.ini as well.
        iSslPort = ReadPreviousSslPort() == INSTALL_SUCCESS ? iPreviousSslPort : kDefaultSslPort;
        if (!bZRKUpgrade) result = GetSettings(cmd);
        if (result == INSTALL_SUCCESS) result = ShowSummary();
        if (result == INSTALL_SUCCESS) {
            if (ccpTargetDirectory.Length() == 0) {
                LogText("No target directory;Failure\n");
                return INSTALL_FAIL_TARGETDIR;
            }
            ShowMessage("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", LAYOUT_NL_TEXT_NL);
            WriteHttpdIni();
            int32_t code = ZRK_ERR_OK;
            if (ccdslPreZrkVersions.Find(ccsPreviousVersion) >= 0 && !bServerPresent) code = StoreInstallRoot();
            if (code != ZRK_ERR_OK) {
                ZrkErrorText(code);
                result = INSTALL_ERR_ZRK_SETREG;
            } else {
                WriteUpgradeIni();
                ApplyMoveRules(ccpOldTargetDir);
                ApplyRemoveRules(ccpOldTargetDir);
            }
        }
    } else {
        ShowMessage("SID_SETTINGS_WARNING", LAYOUT_NL_TEXT);
        result = AskContinueOrCancel(INSTALL_SUCCESS);
        if (result != INSTALL_SUCCESS) return result;
        BackupPreviousInstall();
        ShowMessage("SID_REMOVING_PREVIOUS_INSTALL", LAYOUT_NL_TEXT_NL2);
        ControlServer("-stop", ccpOldTargetDir);
        ControlServer("-remove", ccpOldTargetDir);
        if (bZRKUpgrade) {
            bStandardUninstall = 1;
            String packages;
            ProfileGetStringObj("tsy", "uninstall_packages", "__no_packages__", packages, GetInstallIniPath());
            StandardUninstall(packages, cmd);
        }
        iWebPort = ReadPreviousWebPort() == INSTALL_SUCCESS ? iPreviousWebPort : kDefaultWebPort;
        ApplySettingsRules(ccpOldTargetDir);
        ApplyRemoveRules(ccpOldTargetDir);
        result = GetSettings(cmd);
        if (result == INSTALL_SUCCESS) result = ShowSummary();
        if (result == INSTALL_SUCCESS) {
            if (ccpTargetDirectory.Length() == 0) {
                LogText("No target directory;Failure\n");
                return INSTALL_FAIL_TARGETDIR;
            }
            WriteHttpdIni();
            int32_t code = StoreRoot(GetTargetDirectory());
            if (code != ZRK_ERR_OK) {
                ZrkErrorText(code);
                result = INSTALL_FAIL_TARGETDIR;
            }
        }
    }
    if (result == INSTALL_SUCCESS) result = UpgradePackages(cmd, files);
    return result;
}

int Installation::BackupPreviousInstall() {
    if (ConfirmBackup() == 0) return INSTALL_SUCCESS;
    // Without an earlier directory "safety/" would be one relative to the
    // current directory.
    if (ccpOldTargetDir.Length() == 0) {
        LogText("Unable to create destination directory.\n");
        return INSTALL_MAKE_DIR;
    }
    Path destination(ccpOldTargetDir);
    destination.Append("safety/");
    if (destination.Exists()) {
        DeleteTree(destination, DynStringList());
        String directory(destination.FullPath());
        Path::StripSlashes(directory);
        win::_rmdir(directory);
    }
    if (destination.Exists()) SetupAssert("!ccpDest.Exists()", "installation", 1487);
    if (pProgress) pProgress->Reset();
    int result = CopyTree(ccpOldTargetDir, destination, pProgress);
    iBackupResult = result;
    if (result != INSTALL_SUCCESS) {
        ShowMessage("SID_OBRACKET", LAYOUT_TEXT);
        ShowMessage("SID_FAIL", LAYOUT_TEXT);
        ShowMessage("SID_CBRACKET", LAYOUT_TEXT_NL2);
    }
    return result;
}

int Installation::WriteUpgradeIni() {
    ccpUpgradeDirectory = ccpTargetDirectory;
    ccpUpgradeDirectory.Append("upgrade\\");
    ccpUpgradeDirectory.CreateDirectories();
    ccpUpgradeIni = ccpUpgradeDirectory;
    ccpUpgradeIni.Append("upgrade.ini");
    ProfileSetString("upgrade", "version", ccsPreviousVersion, ccpUpgradeIni);
    if (iPreviousMajor != -1) ProfileSetInt("upgrade", "major", iPreviousMajor, ccpUpgradeIni);
    if (iPreviousMinor != -1) ProfileSetInt("upgrade", "minor", iPreviousMinor, ccpUpgradeIni);
    if (iPreviousBuild != -1) ProfileSetInt("upgrade", "build", iPreviousBuild, ccpUpgradeIni);
    return INSTALL_SUCCESS;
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
    NoteItemsBefore();
    WriteHttpdIni();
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
