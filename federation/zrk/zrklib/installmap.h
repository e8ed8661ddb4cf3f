// A package file whose archive names map to install paths under the
// package's install root.
#pragma once

#include <cstdint>
#include <string>

#include "common/hashtable.h"
#include "common/strings.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "federation/zrk/zrklib/zrkregistry.h"

class ZRKInstallMap : public ZRKPackageFile {
public:
    // Reads the header (the status tells whether it can be used) and seeds
    // the registry with the header's RegistryKeys names that are not set.
    explicit ZRKInstallMap(const char* path);
    ~ZRKInstallMap() override;

    // Maps first, then the file list with install paths.
    virtual int32_t GetInstalledFiles(ZRKFileList& list, int withBackups);

    // The mapped install root (maps first); empty when the mapping failed.
    const char* GetInstallRoot();
    // The next archive entry with its name replaced by its install path:
    // 0; 3 at the end; a mapping, reading or look-up failure.
    int32_t NextEntry(TarEntry& entry);
    // The File element of the entry NextEntry gave last; null before.
    XmlNode* CurrentFile() const { return current_; }

    // Maps once: 0, or the status.
    int32_t Map();
    // True when the install path (as mapped) is one of the package's
    // directory entries: a name ending in a separator, or the root itself
    // ("./"). False before mapping.
    bool IsDirectoryEntry(const char* path);

    // The path as the emulated machine resolves it, so that one file has one
    // spelling (letter case aside: compare without case): "/" as "\", empty
    // and "." components dropped, ".." takes back the component before it
    // (never the drive), trailing dots and blanks of each component dropped
    // and a component left empty with them, no trailing "\". 0, or 31 when
    // the result would not fit 259 characters (out unchanged).
    static int32_t CanonicalPath(const char* path, String& out);
    // The same into a caller's buffer, reused across calls: 0, or 31 (out
    // then holds the over-long result).
    static int32_t CanonicalPath(const char* path, std::string& out);
    // CanonicalPath of root + "\" + name: 0, or 31.
    static int32_t JoinInstallPath(const char* root, const char* name, String& out);
    // The same with the caller's buffers, reused across calls: scratch holds
    // the joined text, out the result (0), or the over-long result (31).
    static int32_t JoinInstallPath(const char* root, const char* name, std::string& scratch, std::string& out);
    // True for an install root that is a drive-rooted path ("C:\..." or
    // "C:") with no "." or ".." component.
    static bool IsConfinedRoot(const char* root);

protected:
    ZRKRegistry& Registry() { return registry_; }

private:
    int32_t SeedRegistryKeys();

    String installRoot_;
    XmlNodeIndex nameIndex_;
    NoCaseStringMap directories_;
    ZRKRegistry registry_;
    int32_t mapped_;
    XmlNode* current_;
};
