/*
 * Adds path mapping to a package file. The constructor fills registry values the header's
 * RegistryKeys supply and the registry lacks. Map runs lazily from GetInstallRoot,
 * GetInstalledFiles and NextEntry. It expands and checks the install root, indexes the File
 * elements by archive name, validates every name, records directory entries and rewrites each Name
 * to its installed path. NextEntry then gives each tar entry that path and remembers its File
 * element. Failures are stored in ZRKStatus, which later calls return.
 */
#include "federation/zrk/zrklib/installmap.h"

#include <cstring>
#include <string>

#include "common/pathguard.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/win.h"

namespace {

// The text of the named child element of a File (or RegistryKeys) child.
const char* ChildElementText(const XmlNode* node, const char* name) {
    return ZRKElementText(XmlNode::Find(node, name));
}

}  // namespace

ZRKInstallMap::ZRKInstallMap(const char* path)
    : ZRKPackageFile(path), nameIndex_(97, 0.75f), directories_(17, 0.75f), mapped_(0), current_(nullptr) {
    // Registry values are seeded only for a package that was read successfully.
    if (ZRKStatus::IsOk()) SeedRegistryKeys();
}

ZRKInstallMap::~ZRKInstallMap() = default;

int32_t ZRKInstallMap::SeedRegistryKeys() {
    XmlNode* keys = XmlNode::Find(GetNode(), "RegistryKeys");
    for (XmlNode* c = XmlNode::FirstChild(keys); c; c = c->NextSibling()) {
        if (!c->IsElement()) continue;
        const char* name = ChildElementText(c, "Name");
        const char* value = ChildElementText(c, "Value");
        // A key without a Name or a Value marks the package corrupt and stops the seeding.
        if (!name || !value) return ZRKStatus::Set(ZRK_ERR_CORRUPT);
        String current;
        // An existing registry value wins; only a missing name gets the header's value.
        if (registry_.Get(name, current) == 0) continue;
        int32_t rc = registry_.Set(name, String(value));
        if (rc != 0) return ZRKStatus::Set(rc);
    }
    return 0;
}

bool ZRKInstallMap::IsConfinedRoot(const char* root) { return PathIsConfinedRoot(root); }

int32_t ZRKInstallMap::CanonicalPath(const char* path, std::string& out) {
    if (PathCanonicalForm(path, out)) return 0;
    ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
    return ZRK_ERR_INTERNAL;
}

int32_t ZRKInstallMap::CanonicalPath(const char* path, String& out) {
    std::string result;
    int32_t rc = CanonicalPath(path, result);
    // On failure out keeps its old value.
    if (rc == 0) out = result.c_str();
    return rc;
}

int32_t ZRKInstallMap::JoinInstallPath(const char* root, const char* name, String& out) {
    std::string joined;
    std::string result;
    int32_t rc = JoinInstallPath(root, name, joined, result);
    if (rc == 0) out = result.c_str();
    return rc;
}

int32_t ZRKInstallMap::JoinInstallPath(const char* root, const char* name, std::string& scratch, std::string& out) {
    // A null root or name counts as empty; root "C:\App" and name "bin/x.exe" become
    // "C:\App\bin/x.exe" before canonicalisation.
    scratch.assign(root ? root : "");
    scratch += '\\';
    scratch += name ? name : "";
    return CanonicalPath(scratch.c_str(), out);
}

int32_t ZRKInstallMap::Map() {
    // Once mapped, later calls only report the stored status.
    if (mapped_) return ZRKStatus::Get();
    // A failed earlier step, including a failed Map (which leaves mapped_ 0), is returned as
    // stored.
    if (!ZRKStatus::IsOk()) return ZRKStatus::Get();

    // Install root.
    const char* rootText = ZRKHeaderObject::GetInstallRoot();
    if (!rootText || !*rootText) return ZRKStatus::Set(ZRK_ERR_CORRUPT);
    String root(rootText);
    int32_t rc = registry_.Expand(root);
    if (rc != 0) return ZRKStatus::Set(rc);
    if (!IsConfinedRoot(root)) {
        ZRKLog(__FILE__, __LINE__, "Install root not confined: %s\n", root.GetPointer() ? root.GetPointer() : "");
        return ZRKStatus::Set(ZRK_ERR_CORRUPT);
    }
    String normal;
    // Joining an empty name gives the canonical root, the prefix of every installed path and the
    // value compared against below.
    rc = JoinInstallPath(root, "", normal);
    if (rc != 0) return ZRKStatus::Set(rc);

    // Archive names.
    XmlNode* files = XmlNode::Find(GetNode(), "Files");
    if (!files) return ZRKStatus::Set(ZRK_ERR_NOTFOUND);
    nameIndex_.Clear();
    // Sized for all the names at once rather than grown step by step.
    int32_t count = 0;
    for (XmlNode* c = files->FirstChild(); c; c = c->NextSibling()) ++count;
    // For 300 names least is 401, and 300 / 401 stays under 0.75. With 97 buckets, 72 names give
    // least 97 and no rehash, while 73 give 98. The 1 << 28 cap keeps 2 * least within int32_t.
    const int32_t least = count + count / 3 + 1;  // above count / 0.75, the index's bound
    if (least > nameIndex_.BucketCount() && count < (1 << 28)) {
        const int32_t buckets = NearPrime(2 * least, least);
        if (buckets <= 0 || nameIndex_.Rehash(buckets) != 0) return ZRKStatus::Set(ZRK_ERR_MEMORY);
    }
    rc = files->IndexChildren(nameIndex_, "Name/*", nullptr);
    // An IndexChildren result of 3 is reported as memory; any other failure counts as corrupt.
    if (rc != 0) return ZRKStatus::Set(rc == 3 ? ZRK_ERR_MEMORY : ZRK_ERR_CORRUPT);

    // Every name must stay under the root, and every joined path must fit.
    // The two buffers serve every file: this runs once per file.
    std::string scratch;
    std::string path;
    // Every name is checked before any Name is rewritten, so a rejected package keeps its header
    // unchanged.
    for (XmlNode* c = files->FirstChild(); c; c = c->NextSibling()) {
        const char* name = ChildElementText(c, "Name");
        if (!name) return ZRKStatus::Set(ZRK_ERR_NOTFOUND);
        if (!IsSafeEntryName(name)) return ZRKStatus::Set(ZRK_ERR_CORRUPT);
        if (JoinInstallPath(normal, name, scratch, path) != 0) return ZRKStatus::Set(ZRK_ERR_INTERNAL);
    }
    directories_.Clear();
    for (XmlNode* c = files->FirstChild(); c; c = c->NextSibling()) {
        // The loop above proved that each File has a Name text that joins successfully, so neither
        // the pointer nor the join result is checked here.
        XmlNode* text = XmlNode::FirstChild(XmlNode::Find(c, "Name"));
        const char* name = text->Value();
        JoinInstallPath(normal, name, scratch, path);
        const size_t n = std::strlen(name);
        const char last = n == 0 ? '\0' : name[n - 1];
        // A trailing separator, or a name that resolves to the root itself, marks a directory
        // entry; "docs/" is one.
        if (last == '/' || last == '\\' || win::_stricmp(path.c_str(), normal) == 0) {
            if (directories_.Replace(path.c_str(), "") != 0) return ZRKStatus::Set(ZRK_ERR_MEMORY);
        }
        // From here on, Name holds the installed path that NextEntry and the installer read.
        text->SetValue(path.c_str());
    }
    installRoot_ = normal;
    mapped_ = 1;
    return 0;
}

// False before a successful Map.
bool ZRKInstallMap::IsDirectoryEntry(const char* path) { return mapped_ && path && directories_.Find(path) != nullptr; }

const char* ZRKInstallMap::GetInstallRoot() {
    Map();
    return installRoot_;
}

int32_t ZRKInstallMap::GetInstalledFiles(ZRKFileList& list, int withBackups) {
    int32_t rc = Map();
    if (rc != 0) return rc;
    return GetFiles(list, withBackups);
}

int32_t ZRKInstallMap::NextEntry(TarEntry& entry) {
    // Cleared first so that a failing call leaves no stale File element.
    current_ = nullptr;
    int32_t rc = Map();
    if (rc != 0) return rc;
    rc = ZRKPackageFile::NextEntry(entry);
    if (rc != 0) return rc;
    // The entry still carries its archive name here; it becomes the installed path only at SetName
    // below.
    XmlNode* file = nameIndex_.Lookup(entry.GetName());
    const char* path = ChildElementText(file, "Name");
    if (!path) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRKStatus::Set(ZRK_ERR_INTERNAL);
    }
    current_ = file;
    entry.SetName(path);
    return 0;
}
