// The package manager's programming interface. Each locked entry point takes
// the global lock (kxtzrk.lck), builds a ZRKManager (which loads kxtzrk.db),
// runs one manager operation, releases the lock whatever the operation gave,
// and returns a ZRK result code; records are appended to the caller's list.
// Entry points that log write an opening line before they check their
// arguments and a closing line after the lock has been released. A lock that
// cannot be taken gives its code at once, without the closing line: 16 while
// another holder keeps it, 4 when its file cannot be opened at all, 31 when
// its path cannot be built. The lock is not re-entrant: never call a locked
// entry point while this process holds it.
#pragma once

#include <cstdint>

#include "common/lists.h"
#include "common/progress.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkresult.h"

namespace ZRK {

// Installs one package or bundle file (no progress, no bundle tag).
// Locked. 2 for a null path or result list.
int32_t Install(const char* file, StringList* names, ZRKResultList* results);
// Installs a list of package and bundle files as one transaction. Locked.
// An empty list gives 0 at once (no lock, no log line). A package offered at
// the version installed stays as it is; when an earlier install committed it
// without completing its install scripts (PreStart, PostInstall), they run
// here with those of the new packages, once the transaction has committed,
// unless an earlier call of this process already ran that package version's
// scripts: they run at most once per process (a setup run offers its
// packages again with each call), and a failure keeps them pending for the
// next process. As for new packages, a script that fails (17) is recorded
// and the result stays 0. A patch runs only its own install scripts; over a
// package whose scripts are pending it leaves them pending, to run as the
// patched package's with the next install that offers it.
int32_t Install(DynStringList* files, StringList* names, ZRKResultList* results, ProgressInterface* progress,
                const char* bundleTag);

// Removes installed packages by name. Locked. An empty list gives 0 at once.
int32_t Remove(const char* name, ZRKResultList* results);
int32_t Remove(DynStringList* names, ZRKResultList* results, ProgressInterface* progress);

// Undoes the patches of installed packages. Locked.
int32_t Unpatch(const char* name, ZRKResultList* results);
int32_t Unpatch(DynStringList* names, ZRKResultList* results, ProgressInterface* progress);

// Removes every installed package carrying the bundle tag. Locked.
int32_t RemoveBundle(const char* tag, ZRKResultList* results, ProgressInterface* progress);

// Removes a package with what it alone needs and its language packs; 12 when
// a staying package depends on it. The forced form also removes the
// packages that depend on it. Locked.
int32_t SmartRemove(const char* name, ZRKResultList* results, ProgressInterface* progress);
int32_t ForcedSmartRemove(const char* name, ZRKResultList* results, ProgressInterface* progress);

// One record per installed package (null or empty name), or of the named
// one (7 when not installed). Locked.
int32_t Query(const char* name, ZRKResultList* results, StringList* languages);
// Records of the packages in a package or bundle file. Not locked.
int32_t QueryFile(const char* path, ZRKResultList* results);
// Language tags of the installed language packs of a package, joined by ";".
// Locked.
int32_t QueryLanguages(const char* name, String* out);
// Device names of all installed packages ("_" shown as a blank), sorted.
// Not locked, not logged; 0.
int32_t QueryDevices(StringList* list);
int32_t QuerySelectables(ZRKResultList* results);
int32_t QueryApplications(ZRKResultList* results);

// Checks installed files against their recorded modes and digests (null
// name: every package); a missing named package is reported. Locked.
int32_t Verify(const char* name, ZRKResultList* results, ProgressInterface* progress);
// Records of the installed packages that list the file. Locked.
int32_t FileID(const char* path, ZRKResultList* results, ProgressInterface* progress);

// A named value of kxtzrkreg.ini: 0; 7 when not set; 31 when the file cannot
// be read (for both, out then holds the registry's missing-value text).
// Locked.
int32_t GetRegistryValue(const char* name, String* out);
// Writes a named value: 0; 13 while an installed package's install root
// refers to it as "%" + name + "%"; 31 when the write fails. Locked.
int32_t SetRegistryValue(const char* name, String* value);

// Version comparison with both flags off (1, 0, -1); 2 when either is null.
int32_t CompareVersions(const char* a, const char* b);
// Fills major 4, minor 0, build 2157, level 2 (the size is left alone).
int32_t GetVersion(ZRKVersionInfo* info);
// 0 when the path is, or has become (one level made), a directory; else 9.
int32_t EnsureDirectory(const char* path);

}  // namespace ZRK
