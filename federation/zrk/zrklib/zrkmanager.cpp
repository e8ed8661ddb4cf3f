#include "federation/zrk/zrklib/zrkmanager.h"

#include <cstring>
#include <memory>
#include <new>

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

}  // namespace

// --- progress ---------------------------------------------------------------

void ProgressSetStages(ProgressInterface* progress, int count, const int* weights) {
    if (progress) progress->SetStages(weights, count);
}

bool ProgressSetStageLength(ProgressInterface* progress, int units) {
    return progress ? progress->SetStageLength(units) : true;
}

bool ProgressAdvance(ProgressInterface* progress) {
    return progress ? progress->Advance(1) : true;
}

bool ProgressNextStage(ProgressInterface* progress) {
    return progress ? progress->NextStage() : true;
}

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

int32_t ZRKManager::LoadFailure() const {
    return installed_.LoadFailure() != 0 ? ZRK_ERR_INTERNAL : 0;
}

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

int32_t ZRKManager::Install(DynStringList& files, StringList* names, ZRKResultList& results,
                            ProgressInterface* progress, const char* bundleTag) {
    ZRKBundleManager bundles;
    ZRKResultList actions(1);
    if (files.Count() == 0) return ZRK_ERR_ARGUMENT;
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;

    ProgressSetStages(progress, 8, kInstallWeights);
    ProgressSetStageLength(progress, 1);

    DynStringList expanded;
    for (int i = 0; i < files.Count(); ++i) expanded.Add(files.Item(i));
    int32_t rc = bundles.Expand(expanded);
    if (rc != 0) return rc;
    if (!ProgressAdvanceOrCancel(progress, results) || !ProgressNextStageOrCancel(progress, results)) {
        return ZRK_ERR_ABORTED;
    }

    // Check and select.
    ProgressSetStageLength(progress, expanded.Count());
    {
        // The selection works on the entries loaded above: under the lock
        // the file holds the same, so it is not read a second time.
        ZRKSelection selection(installed_, [](const char* name) { return ZRKVerifyInstalledPackage(name); });
        rc = selection.CheckInstall(expanded, names, results, progress);
        if (rc != 0) return rc;
        rc = selection.BuildActionList(actions, 0, 0, nullptr);
        if (rc != 0) return rc;
    }
    if (!ProgressAdvanceOrCancel(progress, results)) return ZRK_ERR_ABORTED;
    int n = actions.Count();
    Transfs transfs;
    int32_t status = 0;

    // PreRemove of the packages being replaced.
    if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, n);
    for (int a = 0; status == 0 && a < n; ++a) {
        ZRKResult* action = actions.Item(a);
        if (!IsReplaced(action->code)) continue;
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        ZRKHeaderObject old;
        rc = installed_.Find(action->name, old);
        if (rc != 0) {
            status = rc;
            ZRK_RECORD(results, rc, action->name, action->version, action->subject, action->description);
            continue;
        }
        if (!old.IsRestartable()) {
            status = ZRK_ERR_REINSTALL;
            ZRK_RECORD(results, status, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
            break;
        }
        rc = RunScript(old, "PreRemove", results);
        if (rc != 0) {
            ZRKLog(__FILE__, __LINE__, "preremove step failed for %s\n", old.GetName());
            if (rc != ZRK_ERR_SCRIPTFAILED) {
                ZRK_RECORD(results, rc, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
                status = rc;
            }
        }
    }

    // Files and database entries of the replaced packages.
    if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, n);
    for (int a = 0; status == 0 && a < n; ++a) {
        ZRKResult* action = actions.Item(a);
        if (!IsReplaced(action->code)) continue;
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        ZRKHeaderObject old;
        rc = installed_.Find(action->name, old);
        if (rc != 0) {
            status = rc;
            ZRK_RECORD(results, rc, action->name, action->version, action->subject, action->description);
            continue;
        }
        rc = RemovePackageFiles(old, transfs, results);
        if (rc != 0) {
            status = rc;
            break;
        }
        rc = installed_.Remove(action->name);
        if (rc != 0) {
            status = rc;
            ZRK_RECORD(results, rc, action->name, action->version, action->subject, action->description);
        }
    }

    // The new packages.
    int slots = expanded.Count();
    std::unique_ptr<ZRKInstallPackage*[]> packages(new (std::nothrow) ZRKInstallPackage*[slots]());
    struct Owner {
        ZRKInstallPackage** p;
        int n;
        ~Owner() {
            if (p)
                for (int k = 0; k < n; ++k) delete p[k];
        }
    } owner{packages.get(), slots};
    if (!packages) {
        RollbackAll(transfs);
        return ZRK_ERR_MEMORY;
    }
    int count = 0;
    if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, slots);
    for (int a = 0; status == 0 && a < n && count < slots; ++a) {
        ZRKResult* action = actions.Item(a);
        if (!IsLoaded(action->code)) continue;
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        ZRKInstallPackage* package = new (std::nothrow) ZRKInstallPackage(action->subject);
        if (!package) {
            status = ZRK_ERR_MEMORY;
        } else if (!package->ZRKStatus::IsOk()) {
            status = package->ZRKStatus::Get();
            ZRK_RECORD(results, status, nullptr, nullptr, action->subject, nullptr);
            delete package;
        } else {
            packages[count] = package;
        }
        ++count;
    }

    if (status == 0) {
        rc = CheckFileCollisions(installed_, packages.get(), count, transfs, results);
        if (rc != 0) status = rc;
    }

    // Extraction, then the database entries.
    if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, count);
    for (int k = 0; status == 0 && k < count; ++k) {
        if (!ProgressAdvanceOrCancel(progress, results)) {
            status = ZRK_ERR_ABORTED;
            break;
        }
        ZRKInstallPackage* package = packages[k];
        rc = package->InstallFiles(transfs, results);
        if (rc != 0) {
            status = rc;
            break;
        }
        package->TarReader::Close();
        ZRK_RECORD(results, 0, package->GetName(), package->GetVersion(), package->GetPath(),
                   package->GetDescription(nullptr));
    }
    for (int k = 0; status == 0 && k < count; ++k) {
        ZRKInstallPackage* package = packages[k];
        if (package->IsPatch()) {
            rc = installed_.MergePatch(*package);
        } else {
            if (bundleTag) package->SetBundleTag(bundleTag);
            // The package's tree goes into the database as it is: the
            // package is not read again once a rollback replaces the tree.
            rc = installed_.AddInPlace(*package);
        }
        if (rc != 0) {
            status = rc;
            ZRK_RECORD(results, rc, package->GetName(), package->GetVersion(), package->GetPath(),
                       package->GetDescription(nullptr));
        }
    }

    // Commit or roll back.
    bool stageOk = ProgressNextStageOrCancel(progress, results);
    if (!stageOk) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, 2);
    if (status == 0) {
        status = CommitAll(transfs);
        ProgressAdvance(progress);
        ProgressAdvance(progress);
    } else {
        rc = RollbackAll(transfs);
        if (rc != 0) status = rc;
        ProgressAdvance(progress);
        ProgressAdvance(progress);
        DropSuccessRecords(results);
        for (int a = 0; a < n; ++a) {
            ZRKResult* action = actions.Item(a);
            if (!IsReplaced(action->code)) continue;
            ZRKHeaderObject old;
            rc = installed_.Find(action->name, old);
            if (rc != 0) {
                status = rc;
                ZRK_RECORD(results, rc, action->name, action->version, action->subject, action->description);
                continue;
            }
            rc = RunScript(old, "PostInstall", results);
            if (rc != 0 && rc != ZRK_ERR_SCRIPTFAILED) {
                ZRK_RECORD(results, rc, old.GetName(), old.GetVersion(), nullptr, old.GetDescription(nullptr));
                status = rc;
            }
        }
    }

    // Scripts of the new packages; a cancel here keeps the installation.
    if (!ProgressNextStageOrCancel(progress, results)) status = ZRK_ERR_ABORTED;
    ProgressSetStageLength(progress, 2 * count);
    static const char* const kScripts[] = {"PreStart", "PostInstall"};
    for (const char* script : kScripts) {
        for (int k = 0; status == 0 && k < count; ++k) {
            ZRKInstallPackage* package = packages[k];
            if (!package) continue;
            ProgressAdvance(progress);
            rc = RunScript(*package, script, results);
            if (rc != 0) {
                ZRKLog(__FILE__, __LINE__, std::strcmp(script, "PreStart") == 0 ? "prestart step failed for %s\n"
                                                           : "postinstall step failed for %s\n",
                       package->GetName());
                if (rc != ZRK_ERR_SCRIPTFAILED) {
                    ZRK_RECORD(results, rc, package->GetName(), package->GetVersion(), nullptr,
                               package->GetDescription(nullptr));
                    status = rc;
                }
            }
        }
    }
    ProgressFinish(progress);
    return status;
}

int32_t ZRKVerifyInstalledPackage(const char* name) {
    ZRKManager manager;
    ZRKResultList scratch;
    return manager.Verify(name, scratch, nullptr, 0);
}
