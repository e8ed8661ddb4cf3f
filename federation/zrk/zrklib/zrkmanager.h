// The per-call package manager: the install, remove and unpatch
// transactions, the queries, verification, package scripts, file removal and
// the file-collision check. One object lives for one entry-point call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/baseobject.h"
#include "common/hashtable.h"
#include "common/lists.h"
#include "common/progress.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/transfs.h"
#include "federation/zrk/zrklib/zrkdatabase.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "federation/zrk/zrklib/zrkpackageset.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "federation/zrk/zrklib/zrkresult.h"

class ZRKInstallMap;
class ZRKInstallPackage;

// Progress wrappers: each does nothing (and answers true) for a null
// progress object.
void ProgressSetStages(ProgressInterface* progress, int count, const int* weights);
bool ProgressSetStageLength(ProgressInterface* progress, int units);
bool ProgressAdvance(ProgressInterface* progress);
bool ProgressNextStage(ProgressInterface* progress);
// As above; a false answer adds the record {25} and answers false.
bool ProgressAdvanceOrCancel(ProgressInterface* progress, ZRKResultList& results);
bool ProgressNextStageOrCancel(ProgressInterface* progress, ZRKResultList& results);
void ProgressFinish(ProgressInterface* progress);

// Paths claimed in one collision check, compared without letter case, each
// with its owner and whether its first claim was a directory. The folded
// keys lie back to back in one buffer and the table is open-addressed, so a
// claim allocates nothing once the table has grown: the check claims every
// file of every installed package on each install. With the fast path
// switched off (win::FastPath::PathClaims) the claims go to an ordered map
// of folded keys instead, and every name is canonicalised afresh.
class ZRKPathClaims {
public:
    ZRKPathClaims();

    // Claims the path (length bytes, no NUL needed) for owner, a text the
    // caller keeps alive as long as this object: 0; LIB_ERR_EXISTS when it
    // is claimed already (nothing changes; *directoryBefore, when given,
    // tells whether that claim was a directory); LIB_ERR_ARGUMENT for a null
    // path or owner; LIB_ERR_MEMORY when no room can be made.
    int Claim(const char* path, size_t length, const char* owner, bool directory, bool* directoryBefore);
    // The owner of a claimed path; null for a path not claimed or null, or
    // when no memory is left to fold it.
    const char* Owner(const char* path) const;
    // Room for count claims in all without growing: 0, or LIB_ERR_MEMORY.
    int Reserve(size_t count);
    size_t Count() const { return count_; }
    // False with the fast path switched off.
    bool Fast() const { return fast_; }

private:
    struct Slot {
        uint64_t hash;
        uint32_t offset;  // of the folded key in keys_
        uint32_t length;
        const char* owner;  // null: the slot is free
        bool directory;
    };
    // Writes the path folded to lower case (as _strlwr folds it) to folded
    // (length bytes) and answers the folded key's hash.
    static uint64_t FoldHash(const char* path, size_t length, char* folded);
    // The slot holding the folded key among the keys before keysEnd, else
    // the free slot where it belongs.
    size_t Probe(const char* folded, size_t length, uint64_t hash, size_t keysEnd) const;
    bool Grow(size_t slots);

    struct PlainClaim {
        const char* owner;
        bool directory;
    };
    // The folded key of a path in the plain map.
    static std::string PlainKey(const char* path, size_t length);

    std::vector<Slot> slots_;  // a power of two in size, at most 3/4 used
    std::vector<char> keys_;
    size_t count_;
    bool fast_;
    std::map<std::string, PlainClaim> plain_;
};

// Claims the files of one package (an installed one, or one being installed)
// by path as the machine resolves it (ZRKInstallMap::CanonicalPath); the
// owner is the installed package's Name (empty for a package being
// installed). Directories are shared containers, so a directory entry never
// collides with a path first claimed as a directory (the path keeps its first
// owner). `package` is the package being installed, null for an installed
// header (whose directories are the entries with a directory mode, or with
// no recorded mode, none digest and a directory on the machine). 0, or the
// last failure; a File without a Name adds a record {5} first, then each
// collision adds a record {8} naming the path.
int32_t AddPackageFileNames(ZRKPathClaims& claims, ZRKHeaderObject& header, ZRKResultList& results,
                            ZRKInstallMap* package);

class ZRKManager : public BaseObject {
public:
    // Loads the installed database; LoadFailure tells whether it could.
    ZRKManager();
    ~ZRKManager() override;
    ZRKManager(const ZRKManager&) = delete;
    ZRKManager& operator=(const ZRKManager&) = delete;

    // Non-zero when kxtzrk.db could not be loaded: every operation then
    // answers 31 without changing anything.
    int32_t LoadFailure() const;

    // Install transaction.
    int32_t Install(DynStringList& files, StringList* names, ZRKResultList& results, ProgressInterface* progress,
                    const char* bundleTag);
    int32_t Install(const char* file, StringList* names, ZRKResultList& results);

    // Removal.
    int32_t Remove(DynStringList& names, ZRKResultList& results, ProgressInterface* progress);
    int32_t Remove(const char* name, ZRKResultList& results);
    int32_t RemoveBundle(const char* tag, ZRKResultList& results, ProgressInterface* progress);
    int32_t SmartRemove(const char* name, ZRKResultList& results, ProgressInterface* progress, int forced);
    int32_t RemovePackages(DynStringList& names, ZRKResultList& results, ProgressInterface* progress);
    int32_t MarkSmartRemoval(ZRKPackageSet& set, int mark, ZRKResultList& results, ProgressInterface* progress,
                             const char* name, int forced);
    int32_t Unpatch(DynStringList& names, ZRKResultList& results, ProgressInterface* progress);
    int32_t Unpatch(const char* name, ZRKResultList& results);

    // Queries.
    int32_t Query(const char* name, ZRKResultList& results, StringList* languages);
    static int32_t QueryFile(const char* path, ZRKResultList& results);
    int32_t QueryLanguages(const char* name, String& out);
    int32_t QuerySelectables(ZRKResultList& results);
    int32_t QueryApplications(ZRKResultList& results);

    // Verification.
    int32_t Verify(const char* name, ZRKResultList& results, ProgressInterface* progress, int reportMissing);
    int32_t VerifyPackage(ZRKHeaderObject& header, ZRKResultList& results);
    // A record {0, Name, Version, path} for each installed package that lists
    // the file the path resolves to (any spelling, any letter case).
    int32_t FileID(const char* path, ZRKResultList& results, ProgressInterface* progress);
    static int32_t HashFile(const char* path, String& out);

    // Scripts, file removal, collision check.
    int32_t RunScript(ZRKHeaderObject& header, const char* script, ZRKResultList& results);
    static String SplitCommand(const char* command);
    int32_t RemovePackageFiles(ZRKHeaderObject& header, Transfs& transfs, ZRKResultList& results);
    // Removes a file, or a directory that is empty (a non-empty one is kept):
    // 0, also when nothing is there; 4 when the path cannot be examined, or
    // removed for a device reason; 1 out of memory; 9 when removal is refused.
    static int32_t RemovePath(const char* path, Transfs& transfs);
    int32_t CheckFileCollisions(ZRKDatabase& installed, ZRKInstallPackage** packages, int count, Transfs& transfs,
                                ZRKResultList& results);

    ZRKInstalledDatabase& GetInstalled() { return installed_; }
    ZRKRegistry& GetRegistry() { return registry_; }

private:
    // Saves the database, then commits the journal; a failed save rolls the
    // files back. 0, or 21.
    int32_t CommitAll(Transfs& transfs);
    // 0, or 22.
    int32_t RollbackAll(Transfs& transfs);

    // The install transaction, one step each, in this order. Once the run's
    // status is a failure or a cancel, the steps up to the commit only report
    // their stages, and the commit rolls back.
    struct InstallRun;
    // Expands bundles, checks and selects, building the run's actions: 0,
    // or the failure (nothing has changed then).
    int32_t SelectForInstall(DynStringList& files, StringList* names, InstallRun& run);
    // PreRemove of each installed package an action replaces.
    void PreRemoveReplaced(InstallRun& run);
    // Files and database entries of the replaced packages, in the journal.
    void RemoveReplaced(InstallRun& run);
    // Reads the new packages and checks their files for collisions: 0, or
    // 1 when no room for them can be had (the run is then abandoned).
    int32_t LoadNewPackages(InstallRun& run);
    // Extracts the new packages, then enters them in the database.
    void InstallNewPackages(InstallRun& run);
    // Commits a run without failure; rolls back any other, and runs the
    // PostInstall of the replaced packages again.
    void CommitOrRollBack(InstallRun& run);
    // PreStart of every package whose scripts were pending and of every new
    // one, then PostInstall of each in the same order. A package whose
    // scripts all succeed (exit code 0) loses its mark, saved at once; one
    // whose script failed, even one that is only logged (17), or did not
    // run, keeps it, so that the next install of the package runs its
    // scripts again. They run at most once per process: pending scripts of
    // a Name and Version whose turn came already in this process (as a new
    // package's, a patch's or pending ones; whatever they gave, also none)
    // do not run, and keep their mark for the next process. A turn that a
    // cancel or an earlier failure skips does not count. A patch runs its
    // own scripts only; when the package it patched had its scripts
    // pending, the mark stays whatever the patch's give, so that the next
    // install that offers the package runs the patched entry's (the patch's
    // where it brought them, the package's own otherwise).
    void RunInstallScripts(InstallRun& run);
    // Clears the package's mark and saves the database. A failed save is
    // logged and changes no result: the installation stands, the next save
    // (of this call, or the manager's last) tries again, and a mark that
    // stays on disk only runs the scripts again.
    void ClearScriptsPending(const char* name);
    // The installed package the action replaces: 0, or the look-up's
    // failure, recorded against the action.
    int32_t FindReplaced(const ZRKResult& action, ZRKHeaderObject& old, ZRKResultList& results);
    // One progress stage over the actions that replace an installed package:
    // step(action, old) with each replaced package found, while the run has
    // not failed.
    template <class Step>
    void ForEachReplaced(InstallRun& run, Step step);

    ZRKInstalledDatabase installed_;
    ZRKRegistry registry_;
};

namespace ZRK {
namespace testing {

// Forgets which install scripts this process has started, as a new process
// would start.
void ForgetStartedScripts();

}  // namespace testing
}  // namespace ZRK

// Verifies one installed package with a manager of its own, as the
// selection does before it re-selects a package of the installed version:
// 0 when the files are intact (and PostVerify succeeded), else the failure.
// Missing packages are not reported.
int32_t ZRKVerifyInstalledPackage(const char* name);
