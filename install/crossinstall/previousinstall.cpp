// Detection of an earlier installation and the conflict analysis after a
// failed package operation.
//
// The conflict analysis reads only the records of the attempt that just
// failed: every caller hands it a list that holds that attempt alone, so
// packages removed for an earlier conflict are never asked for again.
// Removing the dependents may itself meet dependents; the analysis then
// recurses with the names already on their way out, and stops with a
// failure when a level names nothing new (a dependency cycle would
// otherwise recurse for ever).
#include <cstring>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kRootName[] = "TSYROOT";
const char kMarkerPackage[] = "tsyplugin";
const char kNoValue[] = "__no_value__";
// Version subkeys of a package-manager installation and of older ones (the
// latter without 5.4, unlike the member list of pre-package-manager versions).
const char kZrkVersions[] = "6.0;6.1;6.2";
const char kOlderVersions[] = "2.0;3.0;4.0;4.1;5.0;5.1;5.5;5.6";

const char kUnresolved[] = "Unable to resolve conflicts during upgrade.  Install aborting\n";

// The code of the first record that reports a failure; 0 when none does.
int32_t FirstFailure(const ZRKResultList& results) {
    for (int i = 0; i < results.Length(); ++i) {
        const ZRKResult* r = results.Item(i);
        if (r != nullptr && r->code != ZRK_ERR_OK) return r->code;
    }
    return ZRK_ERR_OK;
}

// One level of the analysis. `leaving` holds the names that enclosing levels
// are removing.
int Resolve(Installation& inst, ZRKResultList& results, CommandLine* cmd, int32_t failedCode,
            const DynStringList& leaving) {
    DynStringList names;
    inst.DependentNames(results, names);

    if (names.Length() == 0) {
        // No dependent stands in the way: removing nothing cannot help, and
        // there is nobody to ask about.
        int32_t code = failedCode != ZRK_ERR_OK ? failedCode : FirstFailure(results);
        inst.ZrkErrorText(code != ZRK_ERR_OK ? code : ZRK_ERR_INTERNAL);
        inst.LogText(kUnresolved);
        return INSTALL_ERR_ZRK;
    }
    if (!inst.ConfirmPackageRemoval(names, cmd)) {
        inst.ShowMessage("SID_NOT_CONTINUE", LAYOUT_NL_TEXT_NL);
        return INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL;
    }
    bool anyNew = false;
    for (int i = 0; i < names.Length(); ++i)
        if (leaving.Find(names.Item(i)) < 0) anyNew = true;

    int result = INSTALL_SUCCESS;
    ZRKResultList removal;
    int32_t code = ZRK::Remove(&names, &removal, nullptr);
    inst.LogText("Removing necessary files.\n");
    if (code == ZRK_ERR_DEPENDENCY && anyNew) {
        DynStringList deeper;
        deeper = leaving;
        for (int i = 0; i < names.Length(); ++i) deeper.Add(names.Item(i));
        result = Resolve(inst, removal, cmd, code, deeper);
    } else if (code != ZRK_ERR_OK) {
        inst.ZrkErrorText(code);
        inst.LogText(kUnresolved);
        result = INSTALL_ERR_ZRK_CONFLICT;
    }
    inst.LogText(result == INSTALL_SUCCESS ? "Files successfully removed.\n" : "Unable to remove files.\n");
    return result;
}

}  // namespace

int Installation::NoteUnreadable(const char* what) {
    LogPrintf("Unable to read %s;Failure\n", what != nullptr ? what : "");
    if (ccsUnreadable.Length() == 0) ccsUnreadable = what != nullptr ? what : "";
    return INSTALL_READ_FAILED;
}

int Installation::NoteUnwritten(const char* what) {
    LogPrintf("Unable to write %s;Failure\n", what != nullptr ? what : "");
    if (ccsUnwritten.Length() == 0) ccsUnwritten = what != nullptr ? what : "";
    return INSTALL_WRITE_FAILED;
}

int Installation::NoteUnreadableZrk(int32_t code, const char* file) {
    ZrkErrorText(code);
    // The lock answers 16 (held by another) or 4 (its file cannot be
    // opened); an entry point that holds it, 31 for its own file.
    String path;
    GetZRKFilePath(code == ZRK_ERR_BUSY || code == ZRK_ERR_IO ? ZRK_LOCK_FILE : file, path);
    return NoteUnreadable(path);
}

int Installation::LookAtFileIn(const char* directory, const char* name) {
    if (directory == nullptr || directory[0] == '\0') return 0;
    Path file(directory);
    file.Append(name);
    const int presence = PathPresence(file);
    if (presence < 0) NoteUnreadable(file);
    return presence;
}

int Installation::LookAtServer(const char* directory) { return LookAtFileIn(directory, "kxtessald.exe"); }

int Installation::CheckZrkInstall() {
    String root;
    const int32_t got = ZRK::GetRegistryValue(kRootName, &root);
    if (got != ZRK_ERR_OK) {
        if (got != ZRK_ERR_NOTFOUND) NoteUnreadableZrk(got, ZRK_REGISTRY_FILE);
        return 0;
    }
    if (root.Length() == 0) return 0;
    ccpOldTargetDir = root;
    ZRKResultList scratch;
    const int32_t queried = ZRK::Query(kMarkerPackage, &scratch, nullptr);
    if (queried == ZRK_ERR_OK) return 1;
    if (queried != ZRK_ERR_NOTFOUND) {
        NoteUnreadableZrk(queried, ZRK_DB_FILE);
        return 0;
    }
    if (LookAtServer(ccpOldTargetDir) > 0) bServerPresent = 1;
    return 0;
}

int Installation::DeterminePreviousInstall(CommandLine*) {
    int previous = 0;
    // The directory of a present server, which the version key may replace
    // as the earlier directory.
    Path presentServer;
    // An upgrade of an older installation that an earlier run recorded goes
    // on as that upgrade, whatever packages the earlier run installed and
    // whichever server program its directory holds now.
    if (FindUnfinishedUpgrade()) {
        bZRKUpgrade = 0;
        LogPrintf("DeterminePreviousInstall: bZRKUpgrade = %d\n", bZRKUpgrade);
        LogPrintf("The upgrade of %s in %s did not finish;Resuming\n", static_cast<const char*>(ccsPreviousVersion),
                  ccpOldTargetDir.FullPath());
        bUpgrade = 1;
        LogPrintf("Previous installation found;%s;Upgrade install\n", static_cast<const char*>(ccsPreviousVersion));
        previous = 1;
    } else if (GetUnreadable() == nullptr) {
        bZRKUpgrade = CheckZrkInstall();
        if (GetUnreadable() != nullptr) return 0;
        if (bServerPresent) presentServer = ccpOldTargetDir;
        LogPrintf("DeterminePreviousInstall: bZRKUpgrade = %d\n", bZRKUpgrade);

        DynStringList versions;
        versions.Split(bZRKUpgrade ? kZrkVersions : kOlderVersions, ";");
        int found = FindPreviousVersionKey(versions);
        const int executable = found && LookAtServer(ccpOldTargetDir) > 0 ? 1 : 0;
        if (GetUnreadable() != nullptr) return 0;
        if (found && ccsPreviousVersion.Length() > 0 && iPreviousMajor == 2 && iPreviousMinor == 0)
            bUpgradeImpossible = 1;
        if (bZRKUpgrade && !found) found = ReadVersionFile(ccpOldTargetDir);
        if (GetUnreadable() != nullptr) return 0;

        if (found && (executable || bZRKUpgrade)) {
            bUpgrade = 1;
            LogPrintf("Previous installation found;%s;Upgrade install\n",
                      static_cast<const char*>(ccsPreviousVersion));
            previous = 1;
        } else if (!found) {
            LogText("No previous installation found;New install.\n");
        } else {
            LogText(
                "Previous version information exists, but the previous executable could not be found.\n"
                "Performing a new install.");
        }
    }
    // The rest of what the run keeps is read before anything is changed.
    if (GetUnreadable() == nullptr && (previous || bServerPresent) && !bUpgradeImpossible) {
        LookAtPreviousPorts();
        if (previous && GetUnreadable() == nullptr) LookAtUpgradeDirectory(ccpOldTargetDir);
        if (previous && GetUnreadable() == nullptr) LookAtEarlierDirectory();
        if (previous && GetUnreadable() == nullptr) NoteHttpdBefore(ccpOldTargetDir);
        if (previous && GetUnreadable() == nullptr) LookAtEarlierWorkFolders();
    }
    // Nothing is decided on what could not be read.
    if (GetUnreadable() != nullptr) {
        bUpgrade = 0;
        return 0;
    }
    if (presentServer.Length() > 0) {
        ControlServer("-stop", presentServer);
        ccpStoppedPresentServer = presentServer;
    }
    return previous;
}

int Installation::ReadVersionFile(const char* directory) {
    // An empty directory would read a VERSION relative to the current one.
    if (directory == nullptr || directory[0] == '\0') return 0;
    Path file(directory);
    file.Append("VERSION");
    String version;
    const int read = ProfileReadChecked("version", "current", version, file);
    if (read < 0) {
        NoteUnreadable(file);
        return 0;
    }
    if (read == 0 || version.Length() == 0 || win::_stricmp(version, kNoValue) == 0) return 0;
    ccsPreviousVersion = version;
    ParsePreviousVersion();
    return 1;
}

void Installation::DependentNames(const ZRKResultList& results, DynStringList& names) {
    for (int i = 0; i < results.Length(); ++i) {
        const ZRKResult* r = results.Item(i);
        if (r == nullptr || r->code != ZRK_ERR_DEPENDENCY) continue;
        names.Split(r->subject, ";");
        LogPrintf("%s must be removed before the install can continue.\n", static_cast<const char*>(r->subject));
    }
    names.RemoveEmpty();
    names.RemoveDuplicates();
}

int Installation::ResolveConflicts(ZRKResultList& results, CommandLine* cmd, int32_t failedCode) {
    return Resolve(*this, results, cmd, failedCode, DynStringList());
}
