/*
 * Expands bundles, package files whose node value is "ZRKBundle", into ordinary package files.
 * Expand runs ExpandOne over a path list. ExpandOne copies each payload entry into a temporary
 * file: MakeTempFile creates it in the manager's Transfs, and WriteEntryTo reopens it by path and
 * fills it. The temporaries stay until the destructor rolls the Transfs back.
 */
#include "federation/zrk/zrklib/bundles.h"

#include <cstring>

#include "common/sysutil.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/win.h"

ZRKBundleManager::ZRKBundleManager() { ZRKLog(__FILE__, __LINE__, "ZRKBundleManager: Create %p\n", this); }

ZRKBundleManager::~ZRKBundleManager() {
    ZRKLog(__FILE__, __LINE__, "ZRKBundleManager: Delete %p\n", this);
    transfs_.Rollback();
}

int ZRKBundleManager::IsBundleFile(ZRKPackageFile& file) {
    // A file that failed to open or has no node is treated as a plain package and passes through
    // unchanged.
    if (!file.IsOk() || !file.GetNode()) return 0;
    return std::strcmp(file.GetNode()->Value(), "ZRKBundle") == 0 ? 1 : 0;
}

int32_t ZRKBundleManager::Expand(StringList& paths) {
    StringList out;
    int32_t result = 0;
    // One failing path does not stop the rest: for [plain a, broken bundle b] the list becomes [a]
    // and b's code is returned.
    for (int i = 0; i < paths.Count(); ++i) {
        int32_t r = ExpandOne(paths.Item(i), out);
        if (r != 0) result = r;
    }
    paths = out;
    return result;
}

// The temporary package files live in the Transfs's set-aside directory:
// a killed expansion's are removed with it under the next global lock.
int32_t ZRKBundleManager::MakeTempFile(String& path) {
    String name;
    int fd = -1;
    // A failed TemporaryName leaves fd at -1, so its error also comes from GetLastError below.
    if (transfs_.TemporaryName(name) == TRANSFS_OK) fd = transfs_.CreateFile(name, 0600);
    if (fd < 0) {
        int code = transfs_.GetLastError();
        if (code == TRANSFS_NOSPACE) return ZRK_ERR_NOSPACE;
        ZRKLog(__FILE__, __LINE__, "Error creating %s: %d\n", static_cast<const char*>(name), code);
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    // Only the name is kept; WriteEntryTo reopens the file by path.
    win::_close(fd);
    path = name;
    return 0;
}

int32_t ZRKBundleManager::WriteEntryTo(TarEntry& entry, const char* path) {
    // No create flag: the file must already exist, made by MakeTempFile.
    int fd = win::_open(path, win::_O_WRONLY | win::_O_TRUNC | win::_O_BINARY);
    if (fd < 0) return errno == ENOSPC ? ZRK_ERR_NOSPACE : ZRK_ERR_IO;
    char buffer[1024];
    int32_t result = 0;
    for (;;) {
        int32_t got = entry.ReadData(buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // The archive ends inside the entry: the copy would be short.
            result = ZRK_ERR_IO;
            break;
        }
        // A short write counts as a failure.
        if (win::_write(fd, buffer, static_cast<unsigned>(got)) != got) {
            result = errno == ENOSPC ? ZRK_ERR_NOSPACE : ZRK_ERR_IO;
            break;
        }
    }
    // A failed close is reported only when nothing failed earlier, so the first error is the one
    // returned.
    if (win::_close(fd) != 0 && result == 0) result = errno == ENOSPC ? ZRK_ERR_NOSPACE : ZRK_ERR_IO;
    return result;
}

int32_t ZRKBundleManager::ExpandOne(const char* path, StringList& out) {
    ZRKPackageFile file(path);
    if (!IsBundleFile(file)) {
        out.Add(path);
        return 0;
    }
    // The bundle's package files join the list only when the whole payload
    // was read and copied, so a broken bundle installs nothing of itself.
    StringList expanded;
    int32_t result = 0;
    TarEntry entry;
    for (;;) {
        int32_t r = file.NextEntry(entry);
        if (r == ZRK_ERR_EOF) break;
        if (r != 0) {
            result = r;
            break;
        }
        String temp;
        r = MakeTempFile(temp);
        if (r != 0) {
            result = r;
            break;
        }
        r = WriteEntryTo(entry, temp);
        if (r != 0) {
            result = r;
            // After a failed copy the remaining entries are still read, but result stays nonzero,
            // so none of this bundle's files is appended.
            continue;
        }
        expanded.Add(temp);
        ZRKLog(__FILE__, __LINE__, "Bundle Expand(%p): %s -> %s\n", this, entry.GetName(),
               static_cast<const char*>(temp));
    }
    if (result != 0) return result;
    for (int i = 0; i < expanded.Count(); ++i) out.Add(expanded.Item(i));
    return 0;
}
