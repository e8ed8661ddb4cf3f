/*
 * Exposes the package manager's operations as ZRK entry points. Most entry points check their
 * pointers, log an opening line and pass a lambda to RunLocked, which takes the global lock,
 * clears set-aside copies left by killed transactions, runs the lambda and releases the lock. The
 * lambda builds its ZRKManager, ZRKRegistry or ZRKInstalledDatabase on its own stack, so those
 * objects are destroyed before the unlock. The closing log line depends on the locked flag, so a
 * lock failure returns its code without one. QueryFile, QueryDevices, CompareVersions, GetVersion
 * and EnsureDirectory bypass the lock entirely.
 */
#include "federation/zrk/zrklib/zrkapi.h"

#include "federation/zrk/zrklib/transfs.h"
#include "federation/zrk/zrklib/zrkdatabase.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "platform/win.h"

namespace {

// Lets a possibly null C string go straight into a %s log format without passing null to it.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// Tells a missing String (shown as "(null)") from one whose buffer is null (shown as ""), so
// neither reaches the format as a null pointer.
const char* Shown(const String* text) {
    if (text == nullptr || text->GetPointer() == nullptr) return text == nullptr ? "(null)" : "";
    return text->GetPointer();
}

// Runs op under the global lock. locked tells whether the lock was taken;
// when it was not, the lock's code is returned and op did not run. The lock
// is released whatever op gave; objects op builds are gone by then.
template <class Op>
int32_t RunLocked(bool& locked, Op op) {
    // Cleared first so that the caller's closing-log test is correct on every path, including an
    // early return from a failed lock.
    locked = false;
    int32_t rc = ZRKLock();
    if (rc != ZRK_ERR_OK) return rc;
    locked = true;
    // Holding the lock, no other transaction runs: set-aside copies that a
    // killed one left behind can go.
    Transfs::RemoveLeftovers();
    // The count from RemoveLeftovers is discarded: cleanup never stops the operation, and op's
    // result replaces the lock's 0 as the return value.
    rc = op();
    // Locals of the lambda have already been destroyed when op() returns, so their destructors run
    // while the lock is still held.
    ZRKUnlock();
    return rc;
}

}  // namespace

namespace ZRK {

// The opening log runs before the argument check, and Shown keeps a null file printable there; the
// closing log can use file directly because it is known to be non-null by then.
int32_t Install(const char* file, StringList* names, ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::Install(%s)...\n", Shown(file));
    if (file == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Install(file, names, *results);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Install(%s) Done %d\n", file, rc);
    return rc;
}

int32_t Install(DynStringList* files, StringList* names, ZRKResultList* results, ProgressInterface* progress,
                const char* bundleTag) {
    // An empty or null list returns before results is checked, so a null result list with no files
    // gives 0, not ZRK_ERR_ARGUMENT.
    if (files == nullptr || files->Length() == 0) return ZRK_ERR_OK;
    for (int i = 0; i < files->Length(); ++i)
        ZRKLog(__FILE__, __LINE__, "ZRK::Install(%s) (%d)...\n", Shown(files->Item(i)), i + 1);
    // Results is checked only after one opening line per file has been logged, so a call rejected
    // for a null result list still shows its files in the log.
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Install(*files, names, *results, progress, bundleTag);
    });
    // The closing line names the whole call as "list" rather than repeating each file.
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Install(%s) Done %d\n", "list", rc);
    return rc;
}

int32_t Remove(const char* name, ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::Remove(%s)...\n", Shown(name));
    if (name == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Remove(name, *results);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Remove(%s) Done %d\n", name, rc);
    return rc;
}

// Follows the same order as the list form of Install: an empty list gives 0 before results is
// checked, and the per-name log lines come before the results check.
int32_t Remove(DynStringList* names, ZRKResultList* results, ProgressInterface* progress) {
    if (names == nullptr || names->Length() == 0) return ZRK_ERR_OK;
    for (int i = 0; i < names->Length(); ++i)
        ZRKLog(__FILE__, __LINE__, "ZRK::Remove(%s) (%d)...\n", Shown(names->Item(i)), i + 1);
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Remove(*names, *results, progress);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Remove(%s) Done %d\n", "list", rc);
    return rc;
}

int32_t Unpatch(const char* name, ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::Unpatch(%s)...\n", Shown(name));
    if (name == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Unpatch(name, *results);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Unpatch(%s) Done %d\n", name, rc);
    return rc;
}

// Unlike the list forms of Install and Remove, a null list gives ZRK_ERR_ARGUMENT, an empty one
// still takes the lock, and no opening line is logged.
int32_t Unpatch(DynStringList* names, ZRKResultList* results, ProgressInterface* progress) {
    if (names == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Unpatch(*names, *results, progress);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Unpatch done %d\n", rc);
    return rc;
}

int32_t RemoveBundle(const char* tag, ZRKResultList* results, ProgressInterface* progress) {
    ZRKLog(__FILE__, __LINE__, "ZRK::RemoveBundle(%s),,,\n", Shown(tag));
    if (tag == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.RemoveBundle(tag, *results, progress);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::RemoveBundle(%s) done %d\n", tag, rc);
    return rc;
}

int32_t SmartRemove(const char* name, ZRKResultList* results, ProgressInterface* progress) {
    ZRKLog(__FILE__, __LINE__, "ZRK::SmartRemove(%s)...\n", Shown(name));
    if (name == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        // The trailing 0 selects the unforced removal; ForcedSmartRemove passes 1 to the same
        // manager call.
        return manager.SmartRemove(name, *results, progress, 0);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::SmartRemove(%s) Done %d\n", name, rc);
    return rc;
}

int32_t ForcedSmartRemove(const char* name, ZRKResultList* results, ProgressInterface* progress) {
    ZRKLog(__FILE__, __LINE__, "ZRK::ForcedSmartRemove(%s)...\n", Shown(name));
    if (name == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.SmartRemove(name, *results, progress, 1);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::ForcedSmartRemove(%s) Done %d\n", name, rc);
    return rc;
}

// Name may be null to query every package, so only results is required, and Shown protects both
// log lines.
int32_t Query(const char* name, ZRKResultList* results, StringList* languages) {
    ZRKLog(__FILE__, __LINE__, "ZRK::Query(%s)...\n", Shown(name));
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Query(name, *results, languages);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Query(%s) Done %d\n", Shown(name), rc);
    return rc;
}

int32_t QueryFile(const char* path, ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::QueryFile(%s)...\n", Shown(path));
    if (path == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    // A static manager call made without the lock, so it neither waits for other transactions nor
    // triggers leftover cleanup.
    int32_t rc = ZRKManager::QueryFile(path, *results);
    ZRKLog(__FILE__, __LINE__, "ZRK::QueryFile(%s) Done %d\n", path, rc);
    return rc;
}

int32_t QueryLanguages(const char* name, String* out) {
    ZRKLog(__FILE__, __LINE__, "ZRK::QueryLanguages(%s)...\n", Shown(name));
    if (name == nullptr || out == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.QueryLanguages(name, *out);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::QueryLanguages(%s) Done %d\n", name, rc);
    return rc;
}

// Runs without the lock and ignores how the database load went: any non-null list gives 0, even if
// it comes back empty.
int32_t QueryDevices(StringList* list) {
    if (list == nullptr) return ZRK_ERR_ARGUMENT;
    ZRKInstalledDatabase installed;
    installed.ListDevices(*list);
    return ZRK_ERR_OK;
}

int32_t QuerySelectables(ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::QuerySelectables()...\n");
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.QuerySelectables(*results);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::QuerySelectables() Done %d\n", rc);
    return rc;
}

int32_t QueryApplications(ZRKResultList* results) {
    ZRKLog(__FILE__, __LINE__, "ZRK::QueryApplications()...\n");
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.QueryApplications(*results);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::QueryApplications() Done %d\n", rc);
    return rc;
}

int32_t Verify(const char* name, ZRKResultList* results, ProgressInterface* progress) {
    ZRKLog(__FILE__, __LINE__, "ZRK::Verify(%s)...\n", Shown(name));
    if (results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.Verify(name, *results, progress, 1);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::Verify(%s) Done %d\n", Shown(name), rc);
    return rc;
}

int32_t FileID(const char* path, ZRKResultList* results, ProgressInterface* progress) {
    ZRKLog(__FILE__, __LINE__, "ZRK::FileID(%s)...\n", Shown(path));
    if (path == nullptr || results == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKManager manager;
        return manager.FileID(path, *results, progress);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::FileID(%s) Done %d\n", path, rc);
    return rc;
}

int32_t GetRegistryValue(const char* name, String* out) {
    ZRKLog(__FILE__, __LINE__, "ZRK::GetRegistryValue(%s)...\n", Shown(name));
    if (name == nullptr || out == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        ZRKRegistry registry;
        return registry.Get(name, *out);
    });
    // Logs the text left in out, which is the registry's missing-value text when the lookup
    // failed.
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::GetRegistryValue(%s) Done(%s) %d\n", name, Shown(out), rc);
    return rc;
}

int32_t SetRegistryValue(const char* name, String* value) {
    ZRKLog(__FILE__, __LINE__, "ZRK::SetRegistryValue(%s,%s)...\n", Shown(name), Shown(value));
    if (name == nullptr || value == nullptr) return ZRK_ERR_ARGUMENT;
    bool locked;
    int32_t rc = RunLocked(locked, [&] {
        // The database is loaded and checked before the registry is touched, so a refused write
        // leaves kxtzrkreg.ini unchanged.
        ZRKInstalledDatabase installed;
        // An unreadable database cannot tell whether an installed package
        // refers to the value: refuse rather than move its root.
        if (installed.LoadFailure() != 0) {
            ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
            return static_cast<int32_t>(ZRK_ERR_INTERNAL);
        }
        // Returns ZRK_ERR_ALREADYINSTALLED, for example when a package root is "%NAME%" and name
        // is "NAME", so changing the value cannot relocate files of an installed package.
        if (installed.IsRootReferenced(name)) return static_cast<int32_t>(ZRK_ERR_ALREADYINSTALLED);
        ZRKRegistry registry;
        return registry.Set(name, *value);
    });
    if (locked) ZRKLog(__FILE__, __LINE__, "ZRK::SetRegistryValue(%s,%s) Done %d\n", name, Shown(value), rc);
    return rc;
}

int32_t CompareVersions(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return ZRK_ERR_ARGUMENT;
    // Both comparison flags are passed as 0; the result is the comparison itself, not a ZRK error
    // code.
    return ::CompareVersions(a, b, 0, 0);
}

int32_t GetVersion(ZRKVersionInfo* info) {
    if (info == nullptr) return ZRK_ERR_ARGUMENT;
    // Fixed constants; only these four fields are written.
    info->major = 4;
    info->minor = 0;
    info->build = 2157;
    info->level = 2;
    return ZRK_ERR_OK;
}

int32_t EnsureDirectory(const char* path) {
    if (path == nullptr) return ZRK_ERR_ARGUMENT;
    struct win::_stat st;
    // Returns at once when the path already is a directory, avoiding the mkdir call.
    if (win::_stat(path, &st) == 0 && (st.st_mode & win::_S_IFMT) == win::_S_IFDIR) return ZRK_ERR_OK;
    // The mkdir result is ignored: the second stat decides, so a directory created meanwhile by
    // another process also counts as success.
    win::_mkdir(path);
    // A path that exists as a regular file, or whose parent is missing (only one level is made),
    // fails this test and gives ZRK_ERR_PERMISSIONS.
    if (win::_stat(path, &st) == 0 && (st.st_mode & win::_S_IFMT) == win::_S_IFDIR) return ZRK_ERR_OK;
    return ZRK_ERR_PERMISSIONS;
}

}  // namespace ZRK
