/*
 * Keeps package headers as element children of one "ZRKHeaderSet" root and finds them by package
 * name, by file name and by device name through three hash indexes. Each change to the tree only
 * sets a stale flag, and the indexes are rebuilt on the next lookup that needs them. ZRKDatabase
 * reads and writes the whole tree and adds entries from headers, other databases or package files,
 * expanding bundles first. It also merges patches into an installed entry and takes them out
 * again. ZRKInstalledDatabase ties the tree to kxtzrk.db: it loads the file when built, every
 * changing call marks it out of step, and Commit (also run by the destructor) saves it through a
 * temporary file.
 */
#include "federation/zrk/zrklib/zrkdatabase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "federation/zrk/zrklib/bundles.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/win.h"

namespace {

// Starting bucket count and load factor given to each of the three indexes.
constexpr int32_t kIndexBuckets = 97;
constexpr float kIndexLoad = 0.75f;

const char* TextOf(const XmlNode* parent, const char* name) { return ZRKElementText(XmlNode::Find(parent, name)); }

// Sets the text of an element: the value of its first child when that is a
// text node, else all children are replaced by one text node.
void SetElementText(XmlNode* element, const char* text) {
    if (!element) return;
    XmlNode* first = element->FirstChild();
    if (first && first->IsText()) {
        first->SetValue(text ? text : "");
        return;
    }
    if (first) {
        first->Detach();
        delete first;  // the later siblings go with it
    }
    element->AppendNew(XmlNodeKind::Text, text ? text : "");
}

// True for a recorded mode (octal text) of a directory.
bool IsDirectoryModeText(const char* mode) {
    // The octal text is masked with _S_IFMT: "40755" is 0x41ED, masked 0x4000, which is _S_IFDIR,
    // so true; "100644" masks to 0x8000, so false. Text without digits gives 0 and is false.
    return mode && (std::strtoul(mode, nullptr, 8) & win::_S_IFMT) == win::_S_IFDIR;
}

// The node is detached first so that its parent no longer links to it once it is freed; a null
// node is ignored.
void DeleteNode(XmlNode* node) {
    if (!node) return;
    if (node->Parent()) node->Detach();
    delete node;
}

// Collects the whole text and hands it to the descriptor in large writes.
class BufferedFileOutput : public XmlOutput {
public:
    explicit BufferedFileOutput(int32_t descriptor) : descriptor_(descriptor) { buffer_.reserve(kChunk); }

    int32_t Write(const char* text) override { return text ? WriteBytes(text, std::strlen(text)) : 0; }

    int32_t WriteBytes(const char* text, size_t length) override {
        if (!text) return 0;
        buffer_.append(text, length);
        // A flush starts once a quarter mebibyte has built up, so the buffer stays near one chunk
        // plus the last append.
        return buffer_.size() >= kChunk ? Flush() : 0;
    }

    // 0, or 2 when a write fails.
    int32_t Flush() {
        size_t done = 0;
        // The loop goes on after partial writes, and no single _write is handed more than one
        // chunk. The buffer is cleared only after every byte has been written.
        while (done < buffer_.size()) {
            size_t n = buffer_.size() - done;
            if (n > kChunk) n = kChunk;
            int wrote = win::_write(descriptor_, buffer_.data() + done, static_cast<unsigned>(n));
            // A write of 0 bytes also counts as failure; otherwise the loop could repeat forever.
            if (wrote <= 0) return 2;
            done += static_cast<size_t>(wrote);
        }
        buffer_.clear();
        return 0;
    }

private:
    static constexpr size_t kChunk = 256 * 1024;
    int32_t descriptor_;
    std::string buffer_;
};

}  // namespace

// Returns 0 for a null path or a failed stat, so a missing file and an empty file give the same
// size. The size is narrowed to 32 bits.
int32_t StatFileSize(const char* path) {
    struct win::_stat st;
    if (!path || win::_stat(path, &st) != 0) return 0;
    return static_cast<int32_t>(st.st_size);
}

// Returns the first child whose Name text equals name, ignoring case; null for a null element or
// name, or when no child matches.
XmlNode* FindNamedChild(const XmlNode* element, const char* name) {
    if (!element || !name) return nullptr;
    for (XmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        const char* text = TextOf(child, "Name");
        if (text && win::_stricmp(text, name) == 0) return child;
    }
    return nullptr;
}

// Sets *qualifies to 1 when one of the entry's language packs has exactly this langtag and name
// and a version CompareVersions calls equal; "2" and "2.0" count as equal. A null langtag or name
// is compared as "". An error from reading the pack list is returned as it is, with *qualifies
// left at 0.
int32_t ZRKEntryHasLanguagePack(const XmlNode* entry, const char* packName, const char* packVersion,
                                const char* langtag, int* qualifies) {
    *qualifies = 0;
    ZRKHeaderObject header(const_cast<XmlNode*>(entry));
    ZRKLanguageList packs;
    int32_t result = header.GetLanguages(packs);
    if (result != 0) return result;
    for (int i = 0; i < packs.Count(); ++i) {
        const ZRKLanguage* pack = packs.Item(i);
        if (std::strcmp(pack->Langtag, langtag ? langtag : "") == 0 &&
            std::strcmp(pack->Name, packName ? packName : "") == 0 &&
            CompareVersions(pack->Version, packVersion, 0, 0) == 0) {
            *qualifies = 1;
            return 0;
        }
    }
    return 0;
}

// Every dependency for which missing returns true adds one ZRK_ERR_DEPENDENCY result, and the
// check goes on, so all missing ones are reported. If the list cannot be read, one ZRK_ERR_CORRUPT
// result is added and returned.
int32_t ZRKCheckHeaderDependencies(ZRKHeaderObject& header, ZRKResultList& results,
                                   const std::function<bool(const ZRKDependency&)>& missing) {
    ZRKDependencyList dependencies;
    if (header.GetDependencies(dependencies) != 0) {
        results.Add(ZRKResult(ZRK_ERR_CORRUPT, header.GetName(), header.GetVersion(), nullptr,
                              header.GetDescription(nullptr), 0, __FILE__, __LINE__));
        return ZRK_ERR_CORRUPT;
    }
    int32_t result = 0;
    for (int i = 0; i < dependencies.Count(); ++i) {
        const ZRKDependency* dependency = dependencies.Item(i);
        if (!missing(*dependency)) continue;
        results.Add(ZRKResult(ZRK_ERR_DEPENDENCY, dependency->Name, dependency->Version, header.GetName(),
                              header.GetDescription(nullptr), 0, __FILE__, __LINE__));
        result = ZRK_ERR_DEPENDENCY;
    }
    return result;
}

// ---------------------------------------------------------------------------
// ZRKDatabase

ZRKDatabase::ZRKDatabase(int platformCheck)
    : root_(nullptr),
      nameIndex_(kIndexBuckets, kIndexLoad),
      fileIndex_(kIndexBuckets, kIndexLoad),
      deviceIndex_(kIndexBuckets, kIndexLoad),
      nameIndexStale_(0),
      otherIndexesStale_(0),
      platformCheck_(platformCheck),
      last_(nullptr) {
    // The indexes start current, since an empty tree and empty indexes agree.
    NewRoot();
}

ZRKDatabase::~ZRKDatabase() {
    // The indexes hold pointers into the tree, so they are emptied before the tree is freed.
    nameIndex_.Clear();
    fileIndex_.Clear();
    deviceIndex_.Clear();
    delete root_;
}

void ZRKDatabase::NewRoot() {
    // The caller deletes any earlier root first; the append hint is dropped because it pointed
    // into that root.
    root_ = new XmlNode(XmlNodeKind::Element, "ZRKHeaderSet");
    last_ = nullptr;
}

void ZRKDatabase::MarkAllStale() {
    nameIndexStale_ = 1;
    otherIndexesStale_ = 1;
}

void ZRKDatabase::AppendEntry(XmlNode* entry) {
    // Appending through the root would walk every earlier entry.
    if (!last_ || last_->Parent() != root_ || last_->NextSibling()) {
        // The hint is trusted only while it is still the last child of this root. Otherwise one
        // walk from the first child finds the end again.
        last_ = root_->FirstChild();
        while (last_ && last_->NextSibling()) last_ = last_->NextSibling();
    }
    if (last_)
        last_->InsertAfter(entry);
    else
        root_->AppendChild(entry);
    // The next append skips the walk while nothing else has changed the end of the list.
    last_ = entry;
}

void ZRKDatabase::DeleteEntry(XmlNode* entry) {
    // The hint is cleared before the node is freed, so it never points at freed memory.
    if (entry == last_) last_ = nullptr;
    DeleteNode(entry);
}

int32_t ZRKDatabase::Read(int32_t descriptor) {
    XmlNode* root = ZRKPackageFile::ReadHeader(descriptor);
    // On failure the database keeps its earlier tree.
    if (!root) return ZRK_ERR_CORRUPT;
    delete root_;
    root_ = root;
    last_ = nullptr;
    MarkAllStale();
    return 0;
}

int32_t ZRKDatabase::ReadStream(win::gzFile stream) {
    XmlNode* root = ZRKPackageFile::ReadHeaderStream(stream);
    if (!root) return ZRK_ERR_CORRUPT;
    // The end-of-file indicator is only set by a read that meets the end:
    // one more read tells whether anything follows the header set.
    char next;
    // If more data follows the header set, the whole read fails with ZRK_ERR_IO and the earlier
    // tree stays.
    if (!win::gzeof(stream) && (win::gzread(stream, &next, 1) != 0 || !win::gzeof(stream))) {
        delete root;
        return ZRK_ERR_IO;
    }
    delete root_;
    root_ = root;
    last_ = nullptr;
    MarkAllStale();
    return 0;
}

// Builds the whole text in memory and flushes it only if serialising succeeded. A write result of
// 2 becomes ZRK_ERR_IO and 3 becomes ZRK_ERR_MEMORY; any other failure is logged and becomes
// ZRK_ERR_INTERNAL. The descriptor is neither synced nor closed here.
int32_t ZRKDatabase::Write(int32_t descriptor) {
    BufferedFileOutput output(descriptor);
    int32_t result = root_->Write(output, 0);
    if (result == 0) result = output.Flush();
    switch (result) {
    case 0: return 0;
    case 2: return ZRK_ERR_IO;
    case 3: return ZRK_ERR_MEMORY;
    default: ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n"); return ZRK_ERR_INTERNAL;
    }
}

// Stores a clone, so the header keeps its own node unchanged. The platform test runs only when the
// database was built with platformCheck set.
int32_t ZRKDatabase::Add(ZRKHeaderObject& header) {
    if (platformCheck_ && !header.SupportsPlatform()) return ZRK_ERR_PLATFORM;
    XmlNode* element = header.GetNode();
    if (!element) return ZRK_ERR_ARGUMENT;
    XmlNode* copy = element->Clone();
    if (!copy) return ZRK_ERR_MEMORY;
    Enter(copy);
    return 0;
}

int32_t ZRKDatabase::AddInPlace(ZRKHeaderObject& header) {
    // Only a header that owns its node can give it up; any other header goes through Add and is
    // copied.
    if (!header.OwnsNode()) return Add(header);
    if (platformCheck_ && !header.SupportsPlatform()) return ZRK_ERR_PLATFORM;
    XmlNode* element = header.GetNode();
    if (element->Parent()) element->Detach();
    Enter(element);
    // After the move the header is re-pointed at the entry with Wrap, the call lookups use to hand
    // out entries.
    header.Wrap(element);
    return 0;
}

// Keeps a current name index current without a rebuild. A new name is inserted; a known name is
// replaced only when the new version is greater with longerIsNewer set. For example, held "1.2"
// and new "1.2.1" gives 1, so the new entry replaces it, while an equal "1.2" keeps the earlier
// entry. A failed insert, or an entry without a Name, marks the index stale instead. The file and
// device indexes always become stale.
void ZRKDatabase::Enter(XmlNode* entry) {
    AppendEntry(entry);
    // A current name index takes the new last entry as its rebuild would.
    const char* name = TextOf(entry, "Name");
    if (!nameIndexStale_ && name) {
        XmlNode* held = nameIndex_.Lookup(name);
        int inserted = 0;
        if (!held)
            inserted = nameIndex_.Insert(name, entry);
        else if (CompareVersions(TextOf(entry, "Version"), TextOf(held, "Version"), 0, 1) > 0)
            inserted = nameIndex_.Replace(name, entry);
        if (inserted != 0) nameIndexStale_ = 1;
    } else {
        nameIndexStale_ = 1;
    }
    otherIndexesStale_ = 1;
}

// Each entry of other is cloned through Add, so other is left unchanged. A failure does not stop
// the loop, and the last non-zero code is returned.
int32_t ZRKDatabase::AddAll(ZRKDatabase& other) {
    int32_t result = 0;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    for (XmlNode* entry = other.root_->FirstChild(); entry; entry = entry->NextSibling()) {
        header.Wrap(entry);
        int32_t r = Add(header);
        if (r != 0) result = r;
    }
    return result;
}

// Only the roots change places; both databases drop their hints and will rebuild all indexes, and
// each keeps its own platformCheck setting.
void ZRKDatabase::Exchange(ZRKDatabase& other) {
    XmlNode* root = root_;
    root_ = other.root_;
    other.root_ = root;
    last_ = other.last_ = nullptr;
    MarkAllStale();
    other.MarkAllStale();
}

int32_t ZRKDatabase::AddPackageFile(const char* path) { return AddPackageFile(path, nullptr); }

int32_t ZRKDatabase::AddPackageFile(const char* path, XmlNode** entry) {
    // *entry stays null on every failure.
    if (entry) *entry = nullptr;
    if (!path) return ZRK_ERR_ARGUMENT;
    // The header is read once and becomes the entry as read; only a bundle
    // takes the way through its expanded package files.
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) return ZRK_ERR_IO;
    XmlNode* root = ZRKPackageFile::ReadHeader(fd);
    // The descriptor is closed before the header is looked at, so every return below leaves no
    // file open.
    win::_close(fd);
    if (!root) return ZRK_ERR_CORRUPT;
    // A bundle's root is thrown away, and its package files are read again through AddExpanded.
    if (std::strcmp(root->Value(), "ZRKBundle") == 0) {
        delete root;
        return AddExpanded(path);
    }
    ZRKHeaderObject header(root);  // borrows: the root stays this function's
    int32_t result = 0;
    int32_t r = header.SetFilename(path);
    // A failure to record the file name or size is kept in result, but the entry is still added
    // and the code returned afterwards.
    if (r != 0) result = r;
    r = header.SetFileSize(StatFileSize(path));
    if (r != 0) result = r;
    if (platformCheck_ && !header.SupportsPlatform()) {
        // The root was never entered, so it is freed here.
        delete root;
        return ZRK_ERR_PLATFORM;
    }
    // The root itself becomes the entry, with no copy made.
    Enter(root);
    if (entry) *entry = root;
    return result;
}

// The list starts with the bundle's path, Expand works on that list, and each path in it
// afterwards is read as a header. Every such entry records the bundle's path and size, not those
// of its own file. A failed header is skipped, and the last failure code is returned.
int32_t ZRKDatabase::AddExpanded(const char* path) {
    StringList paths;
    if (paths.Add(path) != 0) return ZRK_ERR_MEMORY;
    ZRKBundleManager bundles;
    int32_t result = bundles.Expand(paths);
    if (result != 0) return result;
    for (int i = 0; i < paths.Count(); ++i) {
        ZRKHeaderObject header(paths.Item(i));
        if (header.Get() != 0) {
            result = header.Get();
            continue;
        }
        int32_t r = header.SetFilename(path);
        if (r != 0) result = r;
        r = header.SetFileSize(StatFileSize(path));
        if (r != 0) result = r;
        r = Add(header);
        if (r != 0) result = r;
    }
    return result;
}

// Removes only the entry the name index holds, the greatest version of that name; other entries
// with the same name stay.
int32_t ZRKDatabase::Remove(const char* name) {
    int32_t result = RebuildNameIndex();
    if (result != 0) return result;
    XmlNode* entry = name ? nameIndex_.Lookup(name) : nullptr;
    if (!entry) return ZRK_ERR_NOTFOUND;
    DeleteEntry(entry);
    MarkAllStale();
    return 0;
}

int32_t ZRKDatabase::RemoveHeader(ZRKHeaderObject& header) {
    XmlNode* entry = header.GetNode();
    // Only an entry directly under this database's root is removed; a header viewing any other
    // node gives ZRK_ERR_NOTFOUND.
    if (!entry || entry->Parent() != root_) return ZRK_ERR_NOTFOUND;
    header.Wrap(entry);
    header.Clear();
    DeleteEntry(entry);
    MarkAllStale();
    return 0;
}

int32_t ZRKDatabase::Take(const char* name, ZRKHeaderObject& header) {
    int32_t result = RebuildNameIndex();
    if (result != 0) return result;
    XmlNode* entry = name ? nameIndex_.Lookup(name) : nullptr;
    if (!entry) return ZRK_ERR_NOTFOUND;
    // The entry leaves the tree, so the append hint must not keep it.
    if (entry == last_) last_ = nullptr;
    entry->Detach();
    // The entry is detached rather than freed; Adopt passes it to the header.
    header.Adopt(entry);
    MarkAllStale();
    return 0;
}

int32_t ZRKDatabase::Clear() {
    delete root_;
    NewRoot();
    MarkAllStale();
    return 0;
}

// Merges a patch into the installed entry of the same name, the one the name index holds, by
// changing that entry in place. The entry gets the patch's description, version, files,
// dependencies and four of its scripts. Only the file and device indexes are marked stale at the
// end.
int32_t ZRKDatabase::MergePatch(ZRKHeaderObject& patch) {
    const char* patchName = patch.GetName();
    if (!patchName) return ZRK_ERR_CORRUPT;
    ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
    if (Find(patchName, installed) != 0) return ZRK_ERR_NOTFOUND;
    if (platformCheck_ && !patch.SupportsPlatform()) return ZRK_ERR_PLATFORM;
    XmlNode* entry = installed.GetNode();
    XmlNode* patchNode = patch.GetNode();
    if (!entry || !patchNode) return ZRK_ERR_ARGUMENT;

    // Patch text.
    const char* description = patch.GetDescription(nullptr);
    XmlNode* patchElement = entry->Find("Patch");
    if (patchElement) {
        // An existing Patch element keeps its text when the patch has no description; a new one is
        // left empty then.
        if (description) SetElementText(patchElement, description);
    } else {
        patchElement = entry->AppendNew(XmlNodeKind::Element, "Patch");
        if (!patchElement) return ZRK_ERR_MEMORY;
        if (description) patchElement->AppendNew(XmlNodeKind::Text, description);
    }

    // Version.
    XmlNode* version = entry->FindOrCreate("Version");
    if (!version) return ZRK_ERR_MEMORY;
    // The installed version is replaced by the patch's version.
    SetElementText(version, patch.GetVersion());

    // Files: every file of the patch goes last; a replaced one keeps its
    // earlier name (set aside as .bak), digest and mode in Backup. A
    // directory both list is shared, not replaced: it stays as it is.
    XmlNode* patchFiles = patchNode->Find("Files");
    XmlNode* files = entry->Find("Files");
    for (XmlNode* file = XmlNode::FirstChild(patchFiles); file; file = file->NextSibling()) {
        XmlNode* found = FindNamedChild(files, TextOf(file, "Name"));
        // A directory listed by both the patch and the entry is kept as it is, with no Backup
        // added.
        if (found && IsDirectoryModeText(TextOf(file, "Mode")) && IsDirectoryModeText(TextOf(found, "Mode"))) continue;
        // Every added file gets a Backup element. It stays empty for a file the entry did not
        // have, and Unpatch later uses that empty Backup to delete the file.
        XmlNode* backup = new XmlNode(XmlNodeKind::Element, "Backup");
        if (found) {
            XmlNode* foundName = found->Find("Name");
            // The replaced file is renamed before its parts are cloned, so for "C:\app\x.dll" the
            // Backup records "C:\app\x.dll.bak".
            std::string bak = std::string(TextOf(found, "Name")) + ".bak";
            SetElementText(foundName, bak.c_str());
            for (const char* part : {"Name", "SHASum", "Mode"}) {
                XmlNode* element = found->Find(part);
                if (element) backup->AppendChild(element->Clone());
            }
        }
        XmlNode* copy = file->Clone();
        if (!copy) {
            delete backup;
            return ZRK_ERR_MEMORY;
        }
        copy->AppendChild(backup);
        // The Files list is created only when the patch has a file to add.
        if (!files) files = entry->AppendNew(XmlNodeKind::Element, "Files");
        if (!files) {
            delete copy;
            return ZRK_ERR_MEMORY;
        }
        files->AppendChild(copy);
        // The replaced entry goes once its copy is in; for a new file found is null and nothing is
        // deleted.
        DeleteNode(found);
    }

    // Dependencies on other packages replace those of the same name.
    XmlNode* patchDependencies = patchNode->Find("Dependencies");
    if (XmlNode::FirstChild(patchDependencies)) {
        XmlNode* dependencies = entry->FindOrCreate("Dependencies");
        if (!dependencies) return ZRK_ERR_MEMORY;
        for (XmlNode* dependency = patchDependencies->FirstChild(); dependency;
             dependency = dependency->NextSibling()) {
            const char* name = TextOf(dependency, "Name");
            // A dependency on the patched package itself, matched ignoring case, is not copied.
            if (name && win::_stricmp(name, patchName) == 0) continue;
            // An existing dependency with that name is deleted, and then the patch's version is
            // appended.
            DeleteNode(FindNamedChild(dependencies, name));
            dependencies->AppendChild(dependency->Clone());
        }
    }

    // Scripts (PostRemove stays the installed package's own).
    for (const char* script : {"PreStart", "PostInstall", "PreRemove", "PostVerify"}) {
        XmlNode* element = patchNode->Find(script);
        if (!element) continue;
        // A script the patch brings replaces the installed one completely.
        DeleteNode(entry->Find(script));
        entry->AppendChild(element->Clone());
    }

    otherIndexesStale_ = 1;
    return 0;
}

// Undoes MergePatch on the entry the name index holds. An entry for which IsPatch is false is left
// unchanged, and 0 is returned.
int32_t ZRKDatabase::Unpatch(const char* name) {
    ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
    if (Find(name, installed) != 0) return ZRK_ERR_NOTFOUND;
    XmlNode* entry = installed.GetNode();
    if (!entry) return ZRK_ERR_ARGUMENT;
    if (!installed.IsPatch()) return 0;
    DeleteNode(entry->Find("Patch"));

    XmlNode* files = entry->Find("Files");
    XmlNode* next = nullptr;
    for (XmlNode* file = XmlNode::FirstChild(files); file; file = next) {
        // The next sibling is saved first because this file may be deleted.
        next = file->NextSibling();
        XmlNode* backup = file->Find("Backup");
        // Files the patch did not touch have no Backup and are kept.
        if (!backup) continue;
        if (!backup->FirstChild()) {
            DeleteNode(file);  // added by the patch
            continue;
        }
        // Only SHASum and Mode are restored from the Backup, and only where the file's element
        // already holds text; Name is not, so the entry keeps its current name.
        for (const char* part : {"SHASum", "Mode"}) {
            XmlNode* text = XmlNode::FirstChild(file->Find(part));
            if (text && text->IsText()) {
                const char* earlier = TextOf(backup, part);
                text->SetValue(earlier ? earlier : "");
            }
        }
        const char* mode = TextOf(backup, "Mode");
        const char* path = TextOf(file, "Name");
        // The file on disk gets the recorded octal mode, or 0 when none was recorded.
        if (path) win::_chmod(path, mode ? static_cast<int>(std::strtoul(mode, nullptr, 8)) : 0);
        DeleteNode(backup);
    }

    XmlNode* version = XmlNode::FirstChild(entry->Find("Version"));
    if (version && version->IsText()) {
        std::string text = version->Value() ? version->Value() : "";
        size_t dot = text.rfind('.');
        // The version loses its last dotted part: "2.1.3" becomes "2.1". A version without a dot
        // stays as it is.
        if (dot != std::string::npos) version->SetValue(text.substr(0, dot).c_str());
    }
    otherIndexesStale_ = 1;
    return 0;
}

// For duplicate names the index holds the greatest version, compared with longerIsNewer set; on a
// tie the earlier entry stays. For entries "1.0", "1.0.1", "1.0" it holds the second. Entries
// without a Name are skipped, and the rebuild goes on.
int32_t ZRKDatabase::RebuildNameIndex() {
    if (!nameIndexStale_) return 0;
    nameIndex_.Clear();
    int32_t result = 0;
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        const char* name = TextOf(entry, "Name");
        if (!name) {
            result = ZRK_ERR_CORRUPT;
            continue;
        }
        XmlNode* held = nameIndex_.Lookup(name);
        int r = 0;
        if (!held)
            r = nameIndex_.Insert(name, entry);
        else if (CompareVersions(TextOf(entry, "Version"), TextOf(held, "Version"), 0, 1) > 0)
            r = nameIndex_.Replace(name, entry);
        if (r != 0) result = ZRK_ERR_MEMORY;
    }
    // The flag is cleared even after errors, so a later call returns 0 and uses the index as
    // built.
    nameIndexStale_ = 0;
    return result;
}

// The name index is rebuilt first because only the entry it holds for each name gets its files and
// devices indexed. An older entry with the same name stays out of both indexes.
int32_t ZRKDatabase::RebuildFileIndexes() {
    if (!otherIndexesStale_) return 0;
    int32_t result = RebuildNameIndex();
    fileIndex_.Clear();
    deviceIndex_.Clear();
    auto enter = [&result](XmlNode* list, XmlNodeIndex& index, const char* keyPath, XmlNode* entry) {
        int r = list->IndexChildren(index, keyPath, entry);
        if (r == 0) return;
        // An IndexChildren result of 3 becomes ZRK_ERR_MEMORY; any other failure is logged and
        // becomes ZRK_ERR_INTERNAL.
        if (r == 3) {
            result = ZRK_ERR_MEMORY;
        } else {
            ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n");
            result = ZRK_ERR_INTERNAL;
        }
    };
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        const char* name = TextOf(entry, "Name");
        if (!name || nameIndex_.Lookup(name) != entry) continue;
        XmlNode* files = entry->Find("Files");
        if (files)
            enter(files, fileIndex_, "Name/*", entry);
        else
            result = ZRK_ERR_CORRUPT;
        XmlNode* devices = entry->Find("Devices");
        if (devices) enter(devices, deviceIndex_, "*", entry);
    }
    otherIndexesStale_ = 0;
    return result;
}

// The header only wraps the tree's node, so it stays usable only while the entry remains in the
// tree.
int32_t ZRKDatabase::Find(const char* name, ZRKHeaderObject& header) {
    int32_t result = RebuildNameIndex();
    if (result != 0) return result;
    XmlNode* entry = name ? nameIndex_.Lookup(name) : nullptr;
    if (!entry) return ZRK_ERR_NOTFOUND;
    header.Wrap(entry);
    return 0;
}

// Tries the entry the name index holds first; with a null version that entry is the answer.
// Otherwise every entry with exactly this name is scanned, and the greatest fitting version wins,
// with ties keeping the earliest.
int32_t ZRKDatabase::FindVersion(const char* name, const char* version, ZRKHeaderObject& header, int patchMode) {
    int32_t result = Find(name, header);
    if (result != 0) return result;
    if (!version) return 0;
    auto fits = [version, patchMode](const XmlNode* entry) {
        const char* entryVersion = TextOf(entry, "Version");
        // Outside patch mode "1.2" fits an entry "1.2.5", because only the shorter count of
        // components is compared.
        if (!patchMode) return CompareVersions(version, entryVersion, 0, 0) == 0;
        ZRKHeaderObject candidate(const_cast<XmlNode*>(entry));
        return !candidate.IsPatch() || CompareVersions(version, entryVersion, 1, 0) == 0;
    };
    if (fits(header.GetNode())) return 0;
    XmlNode* held = nullptr;
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        const char* entryName = TextOf(entry, "Name");
        // Find has already returned ZRK_ERR_NOTFOUND for a null name, so strcmp never sees one
        // here.
        if (!entryName || std::strcmp(entryName, name) != 0 || !fits(entry)) continue;
        if (!held || CompareVersions(TextOf(entry, "Version"), TextOf(held, "Version"), 0, 0) > 0) held = entry;
    }
    if (!held) return ZRK_ERR_NOTFOUND;
    header.Wrap(held);
    return 0;
}

int32_t ZRKDatabase::FindByFile(const char* path, ZRKHeaderObject& header) {
    int32_t result = RebuildFileIndexes();
    if (result != 0) return result;
    // A file name is found only when its entry is the one the name index holds for its package.
    XmlNode* entry = path ? fileIndex_.Lookup(path) : nullptr;
    if (!entry) return ZRK_ERR_NOTFOUND;
    header.Wrap(entry);
    return 0;
}

int32_t ZRKDatabase::FindByDevice(const char* device, ZRKHeaderObject& header) {
    int32_t result = RebuildFileIndexes();
    if (result != 0) return result;
    XmlNode* entry = device ? deviceIndex_.Lookup(device) : nullptr;
    if (!entry) return ZRK_ERR_NOTFOUND;
    header.Wrap(entry);
    return 0;
}

// Scans every entry rather than an index. The first error from reading a language list stops the
// scan and is returned. Among the entries that qualify, the greatest version is chosen.
int32_t ZRKDatabase::FindLanguagePackOwner(const char* packName, const char* packVersion, const char* langtag,
                                           ZRKHeaderObject& header) {
    XmlNode* held = nullptr;
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        int qualifies = 0;
        int32_t result = ZRKEntryHasLanguagePack(entry, packName, packVersion, langtag, &qualifies);
        if (result != 0) return result;
        if (!qualifies) continue;
        if (!held || CompareVersions(TextOf(entry, "Version"), TextOf(held, "Version"), 0, 0) > 0) held = entry;
    }
    if (!held) return ZRK_ERR_NOTFOUND;
    header.Wrap(held);
    return 0;
}

int32_t ZRKDatabase::ListDevices(StringList& list) {
    list.Clear();
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        ZRKHeaderObject header(entry);
        StringList devices;
        header.GetDevices(devices);
        for (int i = 0; i < devices.Count(); ++i) {
            std::string shown = devices.Item(i);
            // Underscores are shown as spaces, so "Serial_Port" is listed as "Serial Port".
            for (char& c : shown)
                if (c == '_') c = ' ';
            list.InsertSorted(const_cast<char*>(shown.c_str()));
        }
    }
    return 0;
}

int32_t ZRKDatabase::CheckDependencies(ZRKHeaderObject& header, ZRKResultList& results, ZRKDatabase* second) {
    // A dependency counts as missing only when it is unmet here and also, when second is given,
    // unmet there.
    return ZRKCheckHeaderDependencies(header, results, [this, second](const ZRKDependency& dependency) {
        return IsDependencyMet(dependency) == ZRK_ERR_DEPENDENCY &&
               (!second || second->IsDependencyMet(dependency) == ZRK_ERR_DEPENDENCY);
    });
}

// Checks every entry, older duplicates included, and adds all results to one list. The last
// non-zero code is returned.
int32_t ZRKDatabase::CheckAllDependencies(ZRKResultList& results) {
    int32_t result = 0;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        header.Wrap(entry);
        int32_t r = CheckDependencies(header, results, nullptr);
        if (r != 0) result = r;
    }
    return result;
}

int32_t ZRKDatabase::IsDependencyMet(const ZRKDependency& dependency) {
    ZRKHeaderObject found(static_cast<XmlNode*>(nullptr));
    // With longerIsNewer set, dependency "1.2" is met by installed "1.2.3" and "1.2+" is met by
    // "1.3". Dependency "1.2.3" is unmet by "1.2", and "1.2" is unmet by "1.3".
    if (Find(dependency.Name, found) == 0 && CompareVersions(dependency.Version, found.GetVersion(), 0, 1) == 0)
        return 0;
    return ZRK_ERR_DEPENDENCY;
}

int ZRKDatabase::IsRootReferenced(const char* name) {
    // Looks for "%name%" inside any entry's InstallRoot, with case counting: name "SD" is looked
    // for as "%SD%". A null name looks for "%%".
    std::string reference = std::string("%") + (name ? name : "") + "%";
    for (XmlNode* entry = root_->FirstChild(); entry; entry = entry->NextSibling()) {
        const char* root = TextOf(entry, "InstallRoot");
        if (root && std::strstr(root, reference.c_str())) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// ZRKDatabaseIterator

ZRKDatabaseIterator::ZRKDatabaseIterator(ZRKDatabase& database) : next_(database.root_->FirstChild()) {}

ZRKDatabaseIterator::~ZRKDatabaseIterator() = default;

int ZRKDatabaseIterator::Next(ZRKHeaderObject& header) {
    // Entries come back in tree order. next_ has already moved past the returned entry, so that
    // entry may be removed; removing the next one would leave next_ pointing at freed memory.
    if (!next_) return 0;
    header.Wrap(next_);
    next_ = next_->NextSibling();
    return 1;
}

// Walks the rest of the list on every call.
int ZRKDatabaseIterator::Remaining() const {
    int count = 0;
    for (XmlNode* entry = next_; entry; entry = entry->NextSibling()) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// ZRKInstalledDatabase

ZRKInstalledDatabase::ZRKInstalledDatabase() : ZRKDatabase(0), inSync_(1), loadFailure_(0) {
    // Loads kxtzrk.db. The database starts in step with the file whatever Load returned.
    Rollback();
    inSync_ = 1;
}

// Saves any pending changes; the result of the save is not reported.
ZRKInstalledDatabase::~ZRKInstalledDatabase() { Commit(); }

int32_t ZRKInstalledDatabase::Commit() {
    if (!inSync_) {
        // On failure the flag stays 0, so a later Commit tries the save again.
        int32_t result = Save();
        if (result != 0) return result;
    }
    inSync_ = 1;
    return 0;
}

int32_t ZRKInstalledDatabase::Rollback() {
    // Rereads the file and drops changes that were never saved; a failed read leaves the tree as
    // it was.
    int32_t result = Load();
    if (result != 0) return result;
    inSync_ = 1;
    return 0;
}

int32_t ZRKInstalledDatabase::Load() {
    String path;
    int32_t result = GetZRKFilePath(ZRK_DB_FILE, path);
    if (result != 0) {
        loadFailure_ = result;
        return result;
    }
    struct win::_stat st;
    // A missing file means an empty database, not an error. Any other stat failure goes on to the
    // open below.
    if (win::_stat(path, &st) != 0 && errno == ENOENT) {
        // The base Clear is called so that loading does not mark the database as changed.
        ZRKDatabase::Clear();
        return 0;
    }
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) {
        // The records are there but cannot be read: never write over them.
        loadFailure_ = ZRK_ERR_IO;
        ZRKStatus::Set(ZRK_ERR_IO);
        return ZRK_ERR_IO;
    }
    result = Read(fd);
    win::_close(fd);
    if (result != 0) {
        ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n");
        // Nothing in this file resets loadFailure_, so from here on every Save returns this code.
        loadFailure_ = ZRK_ERR_INTERNAL;
        ZRKStatus::Set(ZRK_ERR_INTERNAL);
        return ZRK_ERR_INTERNAL;
    }
    return 0;
}

int32_t ZRKInstalledDatabase::Save() {
    // After a failed load the tree is not what the file holds.
    if (loadFailure_) return loadFailure_;
    String path;
    int32_t result = GetZRKFilePath(ZRK_DB_FILE, path);
    if (result != 0) return result;
    String temporary;
    // The temporary file is "kxtzrk.db.tmp" in the same directory, so the rename below stays on
    // one volume.
    result = GetZRKFilePath(ZRK_DB_FILE ".tmp", temporary);
    if (result != 0) return result;

    // The new content goes to a file beside the old one, reaches the disk,
    // and then replaces the old file in one step.
    int fd = win::_open(temporary, win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                        win::_S_IREAD | win::_S_IWRITE);
    if (fd < 0) return ZRKStatus::Set(ZRK_ERR_IO);
    result = Write(fd);
    // _commit pushes the written data to the disk before the old file is replaced.
    if (result == 0 && win::_commit(fd) != 0) result = ZRK_ERR_IO;
    if (win::_close(fd) != 0 && result == 0) result = ZRK_ERR_IO;
    if (result == 0 && !win::MoveFileEx(temporary, path, win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH))
        result = ZRK_ERR_IO;
    if (result != 0) {
        // On any failure the temporary file is removed, and the old kxtzrk.db is left as it was.
        win::_unlink(temporary);
        return ZRKStatus::Set(result);
    }
    return 0;
}

int32_t ZRKInstalledDatabase::Add(ZRKHeaderObject& header) {
    // This and each override below marks the database changed before delegating, even when the
    // call then fails, so the next Commit saves.
    inSync_ = 0;
    return ZRKDatabase::Add(header);
}

int32_t ZRKInstalledDatabase::AddInPlace(ZRKHeaderObject& header) {
    inSync_ = 0;
    return ZRKDatabase::AddInPlace(header);
}

int32_t ZRKInstalledDatabase::AddAll(ZRKDatabase& other) {
    inSync_ = 0;
    return ZRKDatabase::AddAll(other);
}

int32_t ZRKInstalledDatabase::AddPackageFile(const char* path) {
    inSync_ = 0;
    return ZRKDatabase::AddPackageFile(path);
}

int32_t ZRKInstalledDatabase::Remove(const char* name) {
    inSync_ = 0;
    return ZRKDatabase::Remove(name);
}

int32_t ZRKInstalledDatabase::Take(const char* name, ZRKHeaderObject& header) {
    inSync_ = 0;
    return ZRKDatabase::Take(name, header);
}

int32_t ZRKInstalledDatabase::Clear() {
    inSync_ = 0;
    return ZRKDatabase::Clear();
}

int32_t ZRKInstalledDatabase::MergePatch(ZRKHeaderObject& patch) {
    inSync_ = 0;
    return ZRKDatabase::MergePatch(patch);
}

int32_t ZRKInstalledDatabase::Unpatch(const char* name) {
    inSync_ = 0;
    return ZRKDatabase::Unpatch(name);
}

int32_t ZRKInstalledDatabase::SetScriptsPending(const char* name, int on) {
    ZRKHeaderObject entry(static_cast<XmlNode*>(nullptr));
    int32_t rc = Find(name, entry);
    if (rc != 0) return rc;
    // A request that matches the current state changes nothing and does not mark the database for
    // saving; any non-zero on counts as on.
    if (entry.AreScriptsPending() == (on != 0)) return 0;
    inSync_ = 0;
    return entry.SetScriptsPending(on);
}
