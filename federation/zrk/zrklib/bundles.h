// Bundles: package files whose payload holds complete package files. The
// manager expands them into temporary package files that live until it goes.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"
#include "federation/zrk/zrklib/transfs.h"

class TarEntry;
class ZRKPackageFile;

class ZRKBundleManager : public BaseObject {
public:
    ZRKBundleManager();
    // Rolls the Transfs back, deleting every temporary package file.
    ~ZRKBundleManager() override;
    ZRKBundleManager(const ZRKBundleManager&) = delete;
    ZRKBundleManager& operator=(const ZRKBundleManager&) = delete;

    // Replaces each bundle path of the list by the paths of its temporary
    // package files, in order: 0, or the last non-zero result of ExpandOne.
    int32_t Expand(StringList& paths);
    // Appends the path itself (not a bundle) or its package files: 0; 20 disk
    // full; 31 no temporary file; 4 or 5 when the payload cannot be read to
    // its end or an entry cannot be copied (none of its files then appended).
    int32_t ExpandOne(const char* path, StringList& out);
    static int IsBundleFile(ZRKPackageFile& file);

private:
    int32_t MakeTempFile(String& path);
    int32_t WriteEntryTo(TarEntry& entry, const char* path);

    Transfs transfs_;
};
