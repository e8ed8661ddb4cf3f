#include "federation/zrk/zrklib/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/win.h"

namespace {

// Data moves from the decompressing reader to the file in blocks of this
// size; nothing holds more of a package in memory.
constexpr int32_t kCopyBlock = 64 * 1024;

void AddRecord(ZRKResultList& results, int32_t code, const char* name, const char* version, const char* subject,
               const char* description, int line) {
    results.Add(ZRKResult(code, name, version, subject, description, 0, __FILE__, line));
}

bool IsDriveOnly(const char* root) { return root && root[0] && root[1] == ':' && root[2] == '\0'; }

bool IsDirectoryPath(const char* path) {
    struct win::_stat st;
    return win::_stat(path, &st) == 0 && (st.st_mode & win::_S_IFMT) == win::_S_IFDIR;
}

// The mode _stat reports for a file, from its descriptor's status: _fstat
// cannot know the name, so the execute bits the runtime gives the startable
// name extensions (for owner, group and others) are added here.
unsigned ModeByName(const struct win::_stat& st, const char* path) {
    unsigned mode = st.st_mode;
    const char* dot = std::strrchr(path, '.');
    if ((mode & win::_S_IFMT) != win::_S_IFREG || !dot || std::strchr(dot, '\\')) return mode;
    for (const char* ext : {".exe", ".com", ".bat", ".cmd"})
        if (win::_stricmp(dot, ext) == 0) return mode | 0111;
    return mode;
}

// Records the mode as octal text in the File element's Mode: 0, or 1.
int32_t RecordMode(XmlNode* file, unsigned mode) {
    // "%o" by hand: this runs once per installed file.
    char octal[12];
    char* p = octal + sizeof octal;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + (mode & 7));
        mode >>= 3;
    } while (mode != 0);
    XmlNode* element = file->FindOrCreate("Mode");
    if (!element) return ZRK_ERR_MEMORY;
    XmlNode* text = element->FirstChild();
    if (XmlNode::IsText(text)) {
        text->SetValue(p);
    } else if (!element->AppendNew(XmlNodeKind::Text, p)) {
        return ZRK_ERR_MEMORY;
    }
    return 0;
}

}  // namespace

int32_t MapTransfsCode(int code) {
    switch (code) {
    case TRANSFS_OK: return ZRK_ERR_OK;
    case TRANSFS_EXISTS: return ZRK_ERR_FILECOLLISION;
    case TRANSFS_ACCESS:
    case TRANSFS_PERM:
    case TRANSFS_ROFS: return ZRK_ERR_PERMISSIONS;
    case TRANSFS_NODEV:
    case TRANSFS_BUSY:
    case TRANSFS_MFILE:
    case TRANSFS_IO: return ZRK_ERR_IO;
    case TRANSFS_NOMEM: return ZRK_ERR_MEMORY;
    case TRANSFS_NOSPACE: return ZRK_ERR_NOSPACE;
    default: ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n"); return ZRK_ERR_INTERNAL;
    }
}

ZRKInstallPackage::ZRKInstallPackage(const char* path) : ZRKInstallMap(path) {}

ZRKInstallPackage::~ZRKInstallPackage() = default;

struct ZRKInstallPackage::Label {
    const char* name;
    const char* version;
    const char* description;
};

// Made once the archive is rewound: the share lock may be kept from here on.
struct ZRKInstallPackage::FileRun {
    explicit FileRun(const Label& l) : label(l) {}

    const Label& label;
    TarEntry entry;
    std::unique_ptr<char[]> buffer{new char[kCopyBlock]};
    // File elements whose mode was taken from the descriptor they were
    // written through; the others are looked up by path at the end. Sorted
    // once there: a set would cost an allocation per file.
    std::vector<const XmlNode*> recorded;
    Sha1Digest digest;  // one context for every file
    // The share lock is kept from one new file to the next while the files
    // are small; a large one's data is written without it.
    win::CreateRun share;
};

namespace {

// Copies the entry's data to fd in blocks, each hashed as it is written:
// 0, ZRK_ERR_CORRUPT for a read error, ZRK_ERR_NOSPACE or ZRK_ERR_IO for a
// failed write.
int32_t CopyEntryData(TarEntry& entry, int fd, char* buffer, Sha1Digest& digest) {
    for (;;) {
        int32_t n = entry.ReadData(buffer, kCopyBlock);
        if (n == 0) return 0;
        if (n < 0) return ZRK_ERR_CORRUPT;
        digest.Update(buffer, n);
        int written = win::_write(fd, buffer, static_cast<unsigned>(n));
        if (written != n) return (written < 0 && errno == ENOSPC) ? ZRK_ERR_NOSPACE : ZRK_ERR_IO;
    }
}

}  // namespace

int32_t ZRKInstallPackage::InstallFiles(Transfs& transfs, ZRKResultList& results) {
    const Label label{GetName(), GetVersion(), GetDescription(nullptr)};
    ZRKLog(__FILE__, __LINE__, "Install files for package %s %s\n", label.name ? label.name : "",
           label.version ? label.version : "");

    int32_t rc = MakeInstallRoot(transfs, label, results);
    if (rc != 0) return rc;
    rc = Rewind();
    if (rc != 0) {
        AddRecord(results, ZRK_ERR_CORRUPT, label.name, label.version, nullptr, label.description, __LINE__);
        return rc;
    }
    FileRun run(label);
    rc = ExtractEntries(transfs, run, results);
    if (rc != 0) return rc;
    return RecordOtherModes(run, results);
}

int32_t ZRKInstallPackage::MakeInstallRoot(Transfs& transfs, const Label& label, ZRKResultList& results) {
    String root(GetInstallRoot());
    if (ZRKStatus::IsOk() && !IsDriveOnly(root) && !IsDirectoryPath(root)) {
        int rc = transfs.MakeDirectory(root, 0755);
        int32_t code = 0;
        if (rc != TRANSFS_OK) {
            code = MapTransfsCode(rc);
            AddRecord(results, code, nullptr, nullptr, root, nullptr, __LINE__);
        } else if (!IsDirectoryPath(root)) {
            code = ZRK_ERR_IO;
            AddRecord(results, code, nullptr, nullptr, root, nullptr, __LINE__);
        }
        if (code != 0) {
            ZRKLog(__FILE__, __LINE__, "Can't create directory: %s\n", root.GetPointer() ? root.GetPointer() : "");
            return ZRKStatus::Set(code);
        }
    }
    if (!ZRKStatus::IsOk()) {
        if (root.Length() == 0) ZRKLog(__FILE__, __LINE__, "Can't create directory: %s\n", "");
        int32_t code = ZRKStatus::Get();
        AddRecord(results, code, label.name, label.version, nullptr, label.description, __LINE__);
        return code;
    }
    return 0;
}

int32_t ZRKInstallPackage::ExtractEntries(Transfs& transfs, FileRun& run, ZRKResultList& results) {
    const Label& label = run.label;
    for (;;) {
        int32_t rc = NextEntry(run.entry);
        if (rc == ZRK_ERR_EOF) return 0;
        if (rc != 0) {
            AddRecord(results, ZRK_ERR_CORRUPT, label.name, label.version, nullptr, label.description, __LINE__);
            return rc;
        }
        const char* path = run.entry.GetName();
        if (run.entry.IsDirectory()) {
            int t = transfs.MakeDirectory(path, run.entry.GetMode() & 07777);
            if (t != TRANSFS_OK && t != TRANSFS_EXISTS) {
                int32_t code = MapTransfsCode(t);
                AddRecord(results, code, nullptr, nullptr, path, nullptr, __LINE__);
                return code;
            }
        } else if (run.entry.IsFile()) {
            int32_t code = ExtractFile(transfs, run, results);
            if (code != 0) return code;
        } else if (run.entry.IsSymlink()) {
            return ZRK_ERR_UNSUPPORTED;
        } else {
            AddRecord(results, ZRK_ERR_UNSUPPORTED, nullptr, nullptr, path, nullptr, __LINE__);
            return ZRK_ERR_UNSUPPORTED;
        }
    }
}

int32_t ZRKInstallPackage::ExtractFile(Transfs& transfs, FileRun& run, ZRKResultList& results) {
    TarEntry& entry = run.entry;
    const char* path = entry.GetName();
    struct win::_stat status;
    int fd = transfs.CreateFile(path, entry.GetMode() & 07777, &status);
    if (fd < 0) {
        int32_t code = MapTransfsCode(transfs.GetLastError());
        AddRecord(results, code, nullptr, nullptr, path, nullptr, __LINE__);
        return code;
    }
    if (entry.GetSize() > kCopyBlock) run.share.Release();
    // A read error or a digest other than the header's fails the package.
    run.digest.Reset();
    int32_t code = CopyEntryData(entry, fd, run.buffer.get(), run.digest);
    if (win::_close(fd) != 0 && code == 0) code = ZRK_ERR_IO;
    if (code == 0) {
        const char* expected = ZRKElementText(XmlNode::Find(CurrentFile(), "SHASum"));
        String actual;
        run.digest.HexDigest(actual);
        if (expected && actual.Compare(expected) != 0) {
            ZRKLog(__FILE__, __LINE__, "Digest mismatch: %s\n", path);
            code = ZRK_ERR_CORRUPT;
        }
    }
    if (code != 0) {
        AddRecord(results, code, nullptr, nullptr, path, nullptr, __LINE__);
        return code;
    }
    if (status.st_mode != 0) {
        code = RecordMode(CurrentFile(), ModeByName(status, path));
        if (code != 0) return code;
        run.recorded.push_back(CurrentFile());
    }
    return 0;
}

int32_t ZRKInstallPackage::RecordOtherModes(FileRun& run, ZRKResultList& results) {
    XmlNode* files = XmlNode::Find(GetNode(), "Files");
    if (!files) return ZRK_ERR_CORRUPT;
    std::vector<const XmlNode*>& recorded = run.recorded;
    std::sort(recorded.begin(), recorded.end(), std::less<const XmlNode*>());
    for (XmlNode* file = files->FirstChild(); file; file = file->NextSibling()) {
        const char* path = ZRKElementText(XmlNode::Find(file, "Name"));
        if (!path) return ZRK_ERR_CORRUPT;
        if (std::binary_search(recorded.begin(), recorded.end(), file, std::less<const XmlNode*>())) continue;
        struct win::_stat st;
        if (win::_stat(path, &st) != 0) {
            AddRecord(results, ZRK_ERR_IO, run.label.name, run.label.version, path, run.label.description, __LINE__);
            return ZRK_ERR_IO;
        }
        int32_t code = RecordMode(file, static_cast<unsigned>(st.st_mode));
        if (code != 0) return code;
    }
    return 0;
}
