// The remove transaction and its ways in, and undoing patches.
#include <memory>
#include <new>
#include <vector>

#include "common/strings.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "platform/win.h"

// Builds a ZRKResult with size 0 and the calling file and line, so each record is logged where it
// was made; Add stores a copy, so the temporary ends with the statement.
#define ZRK_RECORD(results, code, name, version, subject, description) \
    (results).Add(ZRKResult((code), (name), (version), (subject), (description), 0, __FILE__, __LINE__))

namespace {

// One weight per progress stage, as many as the stage count given to ProgressSetStages;
// RemovePackages walks the last four stages, which is why 10, 5, 50, 5 also close the bundle and
// smart-remove tables.
const int kRemoveWeights[] = {10, 5, 50, 5};
const int kRemoveBundleWeights[] = {20, 10, 5, 50, 5};
const int kSmartRemoveWeights[] = {2, 20, 20, 2, 10, 5, 50, 5};
const int kUnpatchWeights[] = {100};

// False when either text is null, so a null bundle tag never matches a null tag.
bool SameNoCase(const char* a, const char* b) { return a && b && win::_stricmp(a, b) == 0; }

}  // namespace

// Removes the named packages as one unit: every header is taken, dependencies are checked,
// PreRemove scripts run, every file removal goes into one Transfs, and that Transfs is committed
// or rolled back as a whole; the caller sets up the four stages walked here.
int32_t ZRKManager::RemovePackages(DynStringList& names, ZRKResultList& results, ProgressInterface* progress) {
    int count = names.Count();
    if (count == 0) return ZRK_ERR_ARGUMENT;
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ProgressSetStageLength(progress, 3);

    int32_t status = 0;
    // A failed nothrow allocation leaves a null entry and sets ZRK_ERR_MEMORY; every later loop
    // that reads headers runs only while status is 0, so a null entry is never used.
    std::vector<std::unique_ptr<ZRKHeaderObject>> headers;
    headers.reserve(count);
    for (int i = 0; i < count; ++i) {
        headers.emplace_back(new (std::nothrow) ZRKHeaderObject());
        if (!headers.back()) status = ZRK_ERR_MEMORY;
    }
    ProgressAdvance(progress);

    if (status == 0) {
        for (int i = 0; i < count; ++i) {
            // A failing name gets its own record and the loop goes on, so every unknown name is
            // reported, not just the first.
            int32_t rc = installed_.Take(names.Item(i), *headers[i]);
            if (rc != 0) {
                status = rc;
                ZRK_RECORD(results, rc, names.Item(i), nullptr, nullptr, nullptr);
            }
        }
    }
    ProgressAdvance(progress);

    if (status == 0) {
        int32_t rc = installed_.CheckAllDependencies(results);
        if (rc != 0) status = rc;
    }
    ProgressAdvance(progress);

    ProgressNextStage(progress);
    ProgressSetStageLength(progress, count);
    for (int i = 0; status == 0 && i < count; ++i) {
        ProgressAdvance(progress);
        ZRKHeaderObject& header = *headers[i];
        int32_t rc = RunScript(header, "PreRemove", results);
        // ZRK_ERR_SCRIPTFAILED was already recorded by RunScript and does not stop the removal;
        // any other code is recorded here and ends the loop through its status test.
        if (rc != 0 && rc != ZRK_ERR_SCRIPTFAILED) {
            ZRK_RECORD(results, rc, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
            status = rc;
        }
    }

    // Holds every file removal of every package, so the one RollbackAll or CommitAll below covers
    // them all.
    Transfs transfs;
    ProgressNextStage(progress);
    ProgressSetStageLength(progress, count);
    if (status == 0) {
        for (int i = 0; i < count; ++i) {
            // Neither RemovePackageFiles nor this loop stops at a failing file, so all failures
            // are recorded before the rollback; status keeps the last nonzero code.
            int32_t rc = RemovePackageFiles(*headers[i], transfs, results);
            if (rc != 0) status = rc;
            ProgressAdvance(progress);
        }
    }

    ProgressNextStage(progress);
    ProgressSetStageLength(progress, 3);
    // Both branches take two steps for the rollback or commit and one more after the branch; a
    // rollback error replaces the earlier status only when it is nonzero.
    if (status != 0) {
        int32_t rc = RollbackAll(transfs);
        if (rc != 0) status = rc;
        ProgressAdvance(progress);
        ProgressAdvance(progress);
    } else {
        // PostRemove scripts run only after a successful commit, when the files are already gone;
        // the same error rules as for PreRemove apply, and no rollback follows in this branch.
        status = CommitAll(transfs);
        ProgressAdvance(progress);
        ProgressAdvance(progress);
        for (int i = 0; status == 0 && i < count; ++i) {
            ProgressAdvance(progress);
            ZRKHeaderObject& header = *headers[i];
            int32_t rc = RunScript(header, "PostRemove", results);
            if (rc != 0 && rc != ZRK_ERR_SCRIPTFAILED) {
                ZRK_RECORD(results, rc, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
                status = rc;
            }
        }
    }
    ProgressAdvance(progress);
    if (status == 0) {
        for (int i = 0; i < count; ++i) {
            ZRKHeaderObject& header = *headers[i];
            ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
        }
    }
    return status;
}

// Sets the four stages RemovePackages advances through and finishes the progress whatever the
// outcome.
int32_t ZRKManager::Remove(DynStringList& names, ZRKResultList& results, ProgressInterface* progress) {
    ProgressSetStages(progress, 4, kRemoveWeights);
    int32_t rc = RemovePackages(names, results, progress);
    ProgressFinish(progress);
    return rc;
}

int32_t ZRKManager::Remove(const char* name, ZRKResultList& results) {
    DynStringList names;
    if (name) names.Add(name);
    return Remove(names, results, nullptr);
}

// Removes every installed package whose bundle tag equals tag, ignoring letter case; when none
// matches, a null tag included, the result is ZRK_ERR_NOTFOUND with no records. The scan is the
// first of the five stages, and the braces end the set and its iterator before RemovePackages
// works on installed_.
int32_t ZRKManager::RemoveBundle(const char* tag, ZRKResultList& results, ProgressInterface* progress) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ProgressSetStages(progress, 5, kRemoveBundleWeights);
    DynStringList names;
    {
        ZRKPackageSet set(installed_);
        ZRKPackageSetIterator it(set, ZRK_SET_ALL);
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        while (it.Next(header)) {
            if (SameNoCase(header.GetBundleTag(), tag)) names.Add(header.GetName());
        }
    }
    ProgressNextStage(progress);
    int32_t rc = names.Count() == 0 ? ZRK_ERR_NOTFOUND : RemovePackages(names, results, progress);
    ProgressFinish(progress);
    return rc;
}

// The named package is marked 1, MarkSmartRemoval spreads mark 1 to what goes with it, a second
// pass with mark 0 takes back what kept packages still need, and every package still marked is
// removed as one unit. Stages 1 to 4 are spent here, 5 to 8 in RemovePackages.
int32_t ZRKManager::SmartRemove(const char* name, ZRKResultList& results, ProgressInterface* progress, int forced) {
    if (!name) return ZRK_ERR_ARGUMENT;
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ProgressSetStages(progress, 8, kSmartRemoveWeights);
    ProgressSetStageLength(progress, 1);

    DynStringList names;
    {
        ZRKPackageSet set(installed_);
        set.ClearMarks();
        int32_t rc = set.SetMark(name, 1);
        if (rc != 0) {
            ZRK_RECORD(results, rc, name, nullptr, nullptr, nullptr);
            return rc;
        }
        ProgressAdvance(progress);
        ProgressNextStage(progress);
        rc = MarkSmartRemoval(set, 1, results, progress, name, forced);
        if (rc != 0) return rc;
        ProgressNextStage(progress);
        rc = MarkSmartRemoval(set, 0, results, progress, name, 0);
        if (rc != 0) return rc;
        ProgressNextStage(progress);
        ProgressSetStageLength(progress, 1);
        ZRKPackageSetIterator it(set, ZRK_SET_MARKED);
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        while (it.Next(header)) names.Add(header.GetName());
        ProgressAdvance(progress);
        ProgressNextStage(progress);
    }
    int32_t rc = names.Count() == 0 ? ZRK_ERR_DEPENDENCY : RemovePackages(names, results, progress);
    ProgressFinish(progress);
    return rc;
}

// Repeats whole passes until one changes nothing. A Slave dependency, or with forced a dependency
// on the named or an already taken package, makes q follow d's mark; any other dependency makes d
// follow q's. The named package is never re-marked; needing to is ZRK_ERR_DEPENDENCY. Example: A
// named, A and D need C, B needs A: mark 1 marks C; mark 0 unmarks C for D, then fails on B
// needing A. With forced, pass 1 marks B too, so A and B go and C stays.
int32_t ZRKManager::MarkSmartRemoval(ZRKPackageSet& set, int mark, ZRKResultList& results, ProgressInterface* progress,
                                     const char* name, int forced) {
    ProgressSetStageLength(progress, 5);
    DynStringList taken;  // the named package and what depends on it (forced)
    if (forced) taken.Add(name);
    int m = mark ? 1 : 0;
    for (;;) {
        ProgressAdvance(progress);
        int changes = 0;
        ZRKPackageSetIterator it(set, ZRK_SET_ALL);
        ZRKHeaderObject q(static_cast<XmlNode*>(nullptr));
        while (it.Next(q)) {
            const char* qName = q.GetName();
            ZRKDependencyList deps;
            int32_t rc = q.GetDependencies(deps);
            if (rc == 0) rc = q.GetLanguageDependencies(deps);
            if (rc != 0) {
                ZRK_RECORD(results, rc, qName, q.GetVersion(), nullptr, q.GetDescription(nullptr));
                return rc;
            }
            for (int i = 0; i < deps.Count(); ++i) {
                ZRKDependency* d = deps.Item(i);
                const char* dName = d->Name;
                bool follows = d->Slave != 0 || (forced && taken.Find(dName) >= 0);
                if (follows) {
                    if (set.IsMarked(dName) == m && set.IsMarked(qName) != m && !SameNoCase(qName, name)) {
                        rc = set.SetMark(qName, m);
                        if (rc != 0) return rc;
                        ++changes;
                        if (forced) taken.Add(qName);
                    }
                } else if (set.IsMarked(qName) == m && set.IsMarked(dName) != m) {
                    if (SameNoCase(dName, name)) {
                        ZRK_RECORD(results, ZRK_ERR_DEPENDENCY, dName, d->Version, qName, q.GetDescription(nullptr));
                        return ZRK_ERR_DEPENDENCY;
                    }
                    rc = set.SetMark(dName, m);
                    if (rc != 0) return rc;
                    ++changes;
                }
            }
        }
        if (changes == 0) break;
    }
    return 0;
}

// A null name gives an empty list, which the list form treats as nothing to undo.
int32_t ZRKManager::Unpatch(const char* name, ZRKResultList& results) {
    DynStringList names;
    if (name) names.Add(name);
    return Unpatch(names, results, nullptr);
}

// Undoes patches name by name into one Transfs, committed or rolled back together at the end; each
// name takes three progress steps, any of which may cancel with ZRK_ERR_ABORTED. The first failing
// name ends the loop, so later names are not touched.
int32_t ZRKManager::Unpatch(DynStringList& names, ZRKResultList& results, ProgressInterface* progress) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ProgressSetStages(progress, 1, kUnpatchWeights);
    ProgressSetStageLength(progress, 3 * names.Count());
    Transfs transfs;
    int32_t status = 0;
    for (int i = 0; i < names.Count(); ++i) {
        const char* name = names.Item(i);
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        int32_t rc = installed_.Find(name, header);
        // A name that is not found is recorded, skips the file steps and ends the loop after the
        // first progress step.
        if (rc != 0) {
            status = rc;
            ZRK_RECORD(results, rc, name, nullptr, nullptr, nullptr);
        }
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        if (status == 0) {
            // Last entry first, as on removal: what the patch added inside a
            // directory it added goes before that directory.
            std::vector<XmlNode*> entries;
            XmlNode* files = XmlNode::Find(header.GetNode(), "Files");
            for (XmlNode* file = XmlNode::FirstChild(files); file; file = file->NextSibling()) entries.push_back(file);
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                XmlNode* file = *it;
                XmlNode* backup = file->Find("Backup");
                // Entries without a Backup element or a Name stay as they are; a backup Name moves
                // the saved file back over the path, a Backup without a Name removes the path.
                if (!backup) continue;
                const char* path = ZRKElementText(file->Find("Name"));
                const char* saved = ZRKElementText(backup->Find("Name"));
                if (!path) continue;
                if (saved) {
                    rc = transfs.ForceMove(saved, path, 1) == TRANSFS_OK ? 0 : ZRK_ERR_IO;
                } else {
                    rc = RemovePath(path, transfs);
                }
                if (rc != 0) {
                    ZRK_RECORD(results, rc, header.GetName(), header.GetVersion(), saved ? saved : path,
                               header.GetDescription(nullptr));
                    status = rc;
                    break;
                }
            }
        }
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        // installed_.Unpatch runs only when every entry of this package was restored.
        if (status == 0) installed_.Unpatch(name);
        if (status != 0) break;
        ZRKHeaderObject after(static_cast<XmlNode*>(nullptr));
        // The header is looked up again after Unpatch, so the record shows the name and version
        // installed_ holds now; no record when that lookup fails.
        if (installed_.Find(name, after) == 0) {
            ZRK_RECORD(results, 0, after.GetName(), after.GetVersion(), nullptr, after.GetDescription(nullptr));
        }
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
    }
    if (status != 0) {
        int32_t rc = RollbackAll(transfs);
        if (rc != 0) status = rc;
    } else {
        status = CommitAll(transfs);
    }
    ProgressFinish(progress);
    return status;
}
