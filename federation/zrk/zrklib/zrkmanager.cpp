#include "federation/zrk/zrklib/zrkmanager.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/bundles.h"
#include "federation/zrk/zrklib/installer.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkselect.h"

#define ZRK_RECORD(results, code, name, version, subject, description) \
    (results).Add(ZRKResult((code), (name), (version), (subject), (description), 0, __FILE__, __LINE__))

namespace {

const int kInstallWeights[] = {2, 50, 5, 10, 10, 50, 5, 5};

void AddCancel(ZRKResultList& results) {
    results.Add(ZRKResult(ZRK_ERR_ABORTED, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__));
}

// The package versions whose install scripts an install of this process has
// started (or found none of), by Name and Version as committed: a patch's
// version is the one it gives the entry. A setup run is one process that
// calls ZRK::Install once per package of its media, each call offering the
// packages before it again: pending scripts that the run started already,
// and that failed, wait for the next process instead of running twice in
// one run. The wizard calls from worker threads, hence the mutex.
std::mutex g_startedMutex;
std::set<std::string> g_started;

std::string StartedKey(const ZRKHeaderObject& header) {
    const char* name = header.GetName();
    const char* version = header.GetVersion();
    std::string key(name ? name : "");
    key += '\0';
    key += version ? version : "";
    return key;
}

bool ScriptsStarted(const ZRKHeaderObject& header) {
    const std::string key = StartedKey(header);
    std::lock_guard<std::mutex> guard(g_startedMutex);
    return g_started.count(key) != 0;
}

void NoteScriptsStarted(const ZRKHeaderObject& header) {
    std::string key = StartedKey(header);
    std::lock_guard<std::mutex> guard(g_startedMutex);
    g_started.insert(std::move(key));
}

}  // namespace

namespace ZRK {
namespace testing {

void ForgetStartedScripts() {
    std::lock_guard<std::mutex> guard(g_startedMutex);
    g_started.clear();
}

}  // namespace testing
}  // namespace ZRK

// --- progress ---------------------------------------------------------------

void ProgressSetStages(ProgressInterface* progress, int count, const int* weights) {
    if (progress) progress->SetStages(weights, count);
}

bool ProgressSetStageLength(ProgressInterface* progress, int units) {
    return progress ? progress->SetStageLength(units) : true;
}

bool ProgressAdvance(ProgressInterface* progress) { return progress ? progress->Advance(1) : true; }

bool ProgressNextStage(ProgressInterface* progress) { return progress ? progress->NextStage() : true; }

bool ProgressAdvanceOrCancel(ProgressInterface* progress, ZRKResultList& results) {
    if (ProgressAdvance(progress)) return true;
    AddCancel(results);
    return false;
}

bool ProgressNextStageOrCancel(ProgressInterface* progress, ZRKResultList& results) {
    if (ProgressNextStage(progress)) return true;
    AddCancel(results);
    return false;
}

void ProgressFinish(ProgressInterface*) {}

// --- manager ----------------------------------------------------------------

ZRKManager::ZRKManager() {}

ZRKManager::~ZRKManager() {}

int32_t ZRKManager::LoadFailure() const { return installed_.LoadFailure() != 0 ? ZRK_ERR_INTERNAL : 0; }

int32_t ZRKManager::CommitAll(Transfs& transfs) {
    ZRKLog(__FILE__, __LINE__, "Committing files and database\n");
    // The database goes first: until it is saved the replaced files are
    // still there to roll back to.
    int32_t rc = installed_.Commit();
    if (rc != 0) {
        ZRKLog(__FILE__, __LINE__, "Database commit failed: %d\n", rc);
        RollbackAll(transfs);
        return ZRK_ERR_COMMITFAIL;
    }
    // What is left in the journal is deleting the set-aside copies; the
    // transaction stands even when one of them stays behind.
    rc = transfs.Commit();
    if (rc != TRANSFS_OK) ZRKLog(__FILE__, __LINE__, "Transfs commit failed: %d\n", rc);
    return 0;
}

int32_t ZRKManager::RollbackAll(Transfs& transfs) {
    ZRKLog(__FILE__, __LINE__, "Rolling back files and database\n");
    int32_t result = 0;
    int rc = transfs.Rollback();
    if (rc != TRANSFS_OK) {
        ZRKLog(__FILE__, __LINE__, "Transfs rollback failed: %d\n", rc);
        result = ZRK_ERR_ROLLBACKFAIL;
    }
    rc = installed_.Rollback();
    if (rc != 0) {
        ZRKLog(__FILE__, __LINE__, "Database rollback failed: %d\n", rc);
        result = ZRK_ERR_ROLLBACKFAIL;
    }
    return result;
}

int32_t ZRKManager::Install(const char* file, StringList* names, ZRKResultList& results) {
    DynStringList files;
    if (file) files.Add(file);
    return Install(files, names, results, nullptr, nullptr);
}

namespace {

// Removes every success record from the list.
void DropSuccessRecords(ZRKResultList& results) {
    for (int i = results.Count() - 1; i >= 0; --i) {
        ZRKResult* r = results.Item(i);
        if (r && r->code == 0) results.Remove(i);
    }
}

bool IsReplaced(int32_t code) { return code == ZRK_ERR_UPGRADE || code == ZRK_ERR_OBSOLETE; }

bool IsLoaded(int32_t code) { return code == 0 || code == ZRK_ERR_UPGRADE || code == ZRK_ERR_PATCH; }

}  // namespace

// One install transaction: what it installs, the new packages it owns, the
// journal of its file changes and its status so far (a failure or cancel
// stops every later step but the commit or rollback and the stage reports).
struct ZRKManager::InstallRun {
    InstallRun(ZRKResultList& results, ProgressInterface* progress, const char* bundleTag)
        : results(results), progress(progress), bundleTag(bundleTag) {}

    // One step of the stage: false (status 25) when the user cancels.
    bool Advance() {
        if (ProgressAdvanceOrCancel(progress, results)) return true;
        status = ZRK_ERR_ABORTED;
        return false;
    }
    // The next stage, of units steps; a cancel there sets status 25.
    void NextStage(int units) {
        if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
        ProgressSetStageLength(progress, units);
    }
    int PackageCount() const { return static_cast<int>(packages.size()); }

    ZRKResultList& results;
    ProgressInterface* progress;
    const char* bundleTag;
    // Declared first, so that its expanded files outlive the packages read
    // from them.
    ZRKBundleManager bundles;
    DynStringList expanded;
    ZRKResultList actions{1};
    // Installed packages offered again whose scripts an earlier run left
    // pending and that no action touches.
    DynStringList pending;
    // Packages patched by this run whose scripts were pending: the patch
    // runs its own only, so their marks stay.
    DynStringList patchedPending;
    Transfs transfs;
    // One slot for each package the actions load, in their order; a slot
    // stays empty where the package could not be read.
    std::vector<std::unique_ptr<ZRKInstallPackage>> packages;
    int32_t status = 0;
};

int32_t ZRKManager::FindReplaced(const ZRKResult& action, ZRKHeaderObject& old, ZRKResultList& results) {
    int32_t rc = installed_.Find(action.name, old);
    if (rc != 0) ZRK_RECORD(results, rc, action.name, action.version, action.subject, action.description);
    return rc;
}

int32_t ZRKManager::SelectForInstall(DynStringList& files, StringList* names, InstallRun& run) {
    for (int i = 0; i < files.Count(); ++i) run.expanded.Add(files.Item(i));
    int32_t rc = run.bundles.Expand(run.expanded);
    if (rc != 0) return rc;
    if (!ProgressAdvanceOrCancel(run.progress, run.results) || !ProgressNextStageOrCancel(run.progress, run.results)) {
        return ZRK_ERR_ABORTED;
    }
    ProgressSetStageLength(run.progress, run.expanded.Count());
    {
        // The selection works on the entries loaded above: under the lock
        // the file holds the same, so it is not read a second time.
        ZRKSelection selection(installed_, [](const char* name) { return ZRKVerifyInstalledPackage(name); });
        rc = selection.CheckInstall(run.expanded, names, run.results, run.progress);
        if (rc != 0) return rc;
        rc = selection.BuildActionList(run.actions, 0, 0, nullptr);
        if (rc != 0) return rc;
        const StringList& pending = selection.Context().pending;
        for (int i = 0; i < pending.Count(); ++i) {
            const char* name = pending.Item(i);
            bool acted = false;
            for (int a = 0; a < run.actions.Count() && !acted; ++a) {
                const char* actedOn = run.actions.Item(a)->name.GetPointer();
                acted = actedOn && std::strcmp(actedOn, name) == 0;
            }
            if (!acted && run.pending.Add(name) != LIB_OK) return ZRK_ERR_MEMORY;
        }
    }
    if (!ProgressAdvanceOrCancel(run.progress, run.results)) return ZRK_ERR_ABORTED;
    return 0;
}

template <class Step>
void ZRKManager::ForEachReplaced(InstallRun& run, Step step) {
    const int n = run.actions.Count();
    run.NextStage(n);
    for (int a = 0; run.status == 0 && a < n; ++a) {
        ZRKResult* action = run.actions.Item(a);
        if (!IsReplaced(action->code)) continue;
        if (!run.Advance()) break;
        ZRKHeaderObject old;
        int32_t rc = FindReplaced(*action, old, run.results);
        if (rc != 0) {
            run.status = rc;
            break;
        }
        step(*action, old);
    }
}

void ZRKManager::PreRemoveReplaced(InstallRun& run) {
    ForEachReplaced(run, [&](ZRKResult&, ZRKHeaderObject& old) {
        if (!old.IsRestartable()) {
            run.status = ZRK_ERR_REINSTALL;
            ZRK_RECORD(run.results, run.status, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
            return;
        }
        int32_t rc = RunScript(old, "PreRemove", run.results);
        if (rc != 0) {
            ZRKLog(__FILE__, __LINE__, "preremove step failed for %s\n", old.GetName());
            if (rc != ZRK_ERR_SCRIPTFAILED) {
                ZRK_RECORD(run.results, rc, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
                run.status = rc;
            }
        }
    });
}

void ZRKManager::RemoveReplaced(InstallRun& run) {
    ForEachReplaced(run, [&](ZRKResult& action, ZRKHeaderObject& old) {
        int32_t rc = RemovePackageFiles(old, run.transfs, run.results);
        if (rc != 0) {
            run.status = rc;
            return;
        }
        rc = installed_.Remove(action.name);
        if (rc != 0) {
            run.status = rc;
            ZRK_RECORD(run.results, rc, action.name, action.version, action.subject, action.description);
        }
    });
}

int32_t ZRKManager::LoadNewPackages(InstallRun& run) {
    const int slots = run.expanded.Count();
    try {
        run.packages.reserve(static_cast<size_t>(slots));
    } catch (const std::bad_alloc&) {
        return ZRK_ERR_MEMORY;
    }
    run.NextStage(slots);
    const int n = run.actions.Count();
    for (int a = 0; run.status == 0 && a < n && run.PackageCount() < slots; ++a) {
        ZRKResult* action = run.actions.Item(a);
        if (!IsLoaded(action->code)) continue;
        if (!run.Advance()) break;
        std::unique_ptr<ZRKInstallPackage> package(new (std::nothrow) ZRKInstallPackage(action->subject));
        if (!package) {
            run.status = ZRK_ERR_MEMORY;
        } else if (!package->ZRKStatus::IsOk()) {
            run.status = package->ZRKStatus::Get();
            ZRK_RECORD(run.results, run.status, nullptr, nullptr, action->subject, nullptr);
            package.reset();
        }
        run.packages.push_back(std::move(package));  // within the reserved room
    }
    if (run.status == 0) {
        std::vector<ZRKInstallPackage*> loaded;
        try {
            loaded.reserve(run.packages.size());
        } catch (const std::bad_alloc&) {
            run.status = ZRK_ERR_MEMORY;
            return 0;
        }
        for (const auto& package : run.packages) loaded.push_back(package.get());
        // The check refuses a null list, and an empty vector's data() may be
        // null: a run with no new package still passes a list, of none.
        ZRKInstallPackage* none = nullptr;
        ZRKInstallPackage** list = loaded.empty() ? &none : loaded.data();
        int32_t rc = CheckFileCollisions(installed_, list, run.PackageCount(), run.transfs, run.results);
        if (rc != 0) run.status = rc;
    }
    return 0;
}

void ZRKManager::InstallNewPackages(InstallRun& run) {
    const int count = run.PackageCount();
    run.NextStage(count);
    for (int k = 0; run.status == 0 && k < count; ++k) {
        if (!run.Advance()) break;
        ZRKInstallPackage* package = run.packages[k].get();
        int32_t rc = package->InstallFiles(run.transfs, run.results);
        if (rc != 0) {
            run.status = rc;
            break;
        }
        package->TarReader::Close();
        ZRK_RECORD(run.results, 0, package->GetName(), package->GetVersion(), package->GetPath(),
                   package->GetDescription(nullptr));
    }
    for (int k = 0; run.status == 0 && k < count; ++k) {
        ZRKInstallPackage* package = run.packages[k].get();
        // The entry is committed with its install scripts marked pending, so
        // that a run ended before they all ran leaves them to the next run.
        const int scripts = package->HasInstallScripts() ? 1 : 0;
        int32_t rc;
        if (package->IsPatch()) {
            // A patch runs its own install scripts only: the entry's that
            // were pending keep their mark.
            ZRKHeaderObject entry(static_cast<XmlNode*>(nullptr));
            rc = 0;
            if (installed_.Find(package->GetName(), entry) == 0 && entry.AreScriptsPending() &&
                run.patchedPending.Add(package->GetName()) != LIB_OK)
                rc = ZRK_ERR_MEMORY;
            if (rc == 0) rc = installed_.MergePatch(*package);
            if (rc == 0 && scripts) rc = installed_.SetScriptsPending(package->GetName(), 1);
        } else {
            if (run.bundleTag) package->SetBundleTag(run.bundleTag);
            // A package file's own mark means nothing.
            rc = package->SetScriptsPending(scripts);
            // The package's tree goes into the database as it is: the
            // package is not read again once a rollback replaces the tree.
            if (rc == 0) rc = installed_.AddInPlace(*package);
        }
        if (rc != 0) {
            run.status = rc;
            ZRK_RECORD(run.results, rc, package->GetName(), package->GetVersion(), package->GetPath(),
                       package->GetDescription(nullptr));
        }
    }
}

void ZRKManager::CommitOrRollBack(InstallRun& run) {
    run.NextStage(2);
    if (run.status == 0) {
        run.status = CommitAll(run.transfs);
        ProgressAdvance(run.progress);
        ProgressAdvance(run.progress);
        return;
    }
    int32_t rc = RollbackAll(run.transfs);
    if (rc != 0) run.status = rc;
    ProgressAdvance(run.progress);
    ProgressAdvance(run.progress);
    DropSuccessRecords(run.results);
    // The replaced packages are back: their PostInstall runs again.
    for (int a = 0; a < run.actions.Count(); ++a) {
        ZRKResult* action = run.actions.Item(a);
        if (!IsReplaced(action->code)) continue;
        ZRKHeaderObject old;
        rc = FindReplaced(*action, old, run.results);
        if (rc != 0) {
            run.status = rc;
            continue;
        }
        rc = RunScript(old, "PostInstall", run.results);
        if (rc != 0 && rc != ZRK_ERR_SCRIPTFAILED) {
            ZRK_RECORD(run.results, rc, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
            run.status = rc;
        }
    }
}

void ZRKManager::RunInstallScripts(InstallRun& run) {
    // The pending packages were committed by an earlier run: theirs go
    // first. Each header borrows its database entry (a new patch: its file).
    std::vector<std::unique_ptr<ZRKHeaderObject>> entries;
    std::vector<ZRKHeaderObject*> headers;
    for (int i = 0; i < run.pending.Count(); ++i) {
        entries.push_back(std::make_unique<ZRKHeaderObject>(static_cast<XmlNode*>(nullptr)));
        ZRKHeaderObject& entry = *entries.back();
        if (installed_.Find(run.pending.Item(i), entry) == 0 && !ScriptsStarted(entry)) headers.push_back(&entry);
    }
    for (const auto& package : run.packages)
        if (package) headers.push_back(package.get());
    const int count = static_cast<int>(headers.size());
    std::vector<char> ran(headers.size(), 1);

    run.NextStage(2 * count);
    static const char* const kScripts[] = {"PreStart", "PostInstall"};
    for (const char* script : kScripts) {
        const bool last = std::strcmp(script, "PostInstall") == 0;
        for (int k = 0; run.status == 0 && k < count; ++k) {
            ZRKHeaderObject& header = *headers[static_cast<size_t>(k)];
            ProgressAdvance(run.progress);
            if (!last) NoteScriptsStarted(header);
            int32_t rc = RunScript(header, script, run.results);
            if (rc != 0) {
                ran[static_cast<size_t>(k)] = 0;
                ZRKLog(__FILE__, __LINE__, last ? "postinstall step failed for %s\n" : "prestart step failed for %s\n",
                       header.GetName());
                if (rc != ZRK_ERR_SCRIPTFAILED) {
                    ZRK_RECORD(run.results, rc, header.GetName(), header.GetVersion(), nullptr,
                               header.GetDescription(nullptr));
                    run.status = rc;
                }
            }
            // Only scripts that all succeeded clear the mark: a failed one
            // runs again with the next install of the package.
            if (last && ran[static_cast<size_t>(k)] && run.patchedPending.Find(header.GetName()) < 0)
                ClearScriptsPending(header.GetName());
        }
    }
}

void ZRKManager::ClearScriptsPending(const char* name) {
    installed_.SetScriptsPending(name, 0);
    int32_t rc = installed_.Commit();
    if (rc != 0) ZRKLog(__FILE__, __LINE__, "Database commit failed: %d\n", rc);
}

int32_t ZRKManager::Install(DynStringList& files, StringList* names, ZRKResultList& results,
                            ProgressInterface* progress, const char* bundleTag) {
    InstallRun run(results, progress, bundleTag);
    if (files.Count() == 0) return ZRK_ERR_ARGUMENT;
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;

    ProgressSetStages(progress, 8, kInstallWeights);
    ProgressSetStageLength(progress, 1);
    int32_t rc = SelectForInstall(files, names, run);
    if (rc != 0) return rc;

    PreRemoveReplaced(run);
    RemoveReplaced(run);
    if (LoadNewPackages(run) != 0) {
        RollbackAll(run.transfs);
        return ZRK_ERR_MEMORY;
    }
    InstallNewPackages(run);
    CommitOrRollBack(run);
    // A cancel from here on keeps the installation; scripts it skips stay
    // pending.
    RunInstallScripts(run);
    ProgressFinish(progress);
    return run.status;
}

int32_t ZRKVerifyInstalledPackage(const char* name) {
    ZRKManager manager;
    ZRKResultList scratch;
    return manager.Verify(name, scratch, nullptr, 0);
}
