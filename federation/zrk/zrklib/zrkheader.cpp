/*
 * Reads and edits a package header held as an XML element tree. Each header either owns its
 * element or borrows one from a larger tree, and Release, Wrap and Adopt keep the borrowed_ flag
 * in step with that. Getters go through ZRKElementText, so an element whose text is empty reads
 * the same as a missing one. List readers add the well-formed items and answer ZRK_ERR_CORRUPT for
 * the rest. Setters rebuild the children of one element; Load and Save move the tree through a
 * descriptor, and BuildFileList fills Files from a tar payload.
 */
#include "federation/zrk/zrklib/zrkheader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/digest.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/win.h"

// Text of an element whose first child is a text node, or null. An empty text also gives null, so
// callers can test one pointer for both "absent" and "blank".
const char* ZRKElementText(const XmlNode* element) {
    XmlNode* child = XmlNode::FirstChild(element);
    if (!XmlNode::IsText(child)) return nullptr;
    const char* text = child->Value();
    return (text && *text) ? text : nullptr;
}

namespace {

// Text of the first child of parent named name, or null.
const char* TextOf(const XmlNode* parent, const char* name) { return ZRKElementText(XmlNode::Find(parent, name)); }

// Appends an element with a text child (no text child for a null text).
XmlNode* AppendTextElement(XmlNode* parent, const char* name, const char* text) {
    XmlNode* element = parent->AppendNew(XmlNodeKind::Element, name);
    if (!element) return nullptr;
    if (text && !element->AppendNew(XmlNodeKind::Text, text)) return nullptr;
    return element;
}

// Detaches and deletes children from the front until none is left; the loop stops early if a
// detach fails.
void DeleteChildren(XmlNode* element) {
    while (XmlNode* child = element->FirstChild()) {
        XmlNode* detached = child->Detach();
        if (!detached) break;
        delete detached;
    }
}

// A text can be one plain text or one child element per language tag. The tags are tried in list
// order, matching element names exactly (with case). Example: languages {"DE","FR"} and children
// EN, FR give the FR text. If nothing matches, the EN child is used, then the first child. Without
// a list, only EN is tried, with no fallback to the first child. A matching tag whose text is
// empty gives null at once, and later tags are not tried.
const char* ChooseLanguage(const XmlNode* element, const StringList* languages) {
    XmlNode* first = XmlNode::FirstChild(element);
    if (!first) return nullptr;
    if (first->IsText()) return ZRKElementText(element);
    if (!languages) return TextOf(element, "EN");
    for (int i = 0; i < languages->Count(); ++i) {
        const char* tag = languages->Item(i);
        if (!tag) continue;
        for (XmlNode* c = first; c; c = c->NextSibling()) {
            if (c->IsElement() && std::strcmp(c->Value(), tag) == 0) return ZRKElementText(c);
        }
    }
    if (XmlNode* en = XmlNode::Find(element, "EN")) return ZRKElementText(en);
    return ZRKElementText(first);
}

// Reads leading octal digits and stops at the first other character: "0755" gives 493, "644x"
// gives 420, and null or "" gives 0. Very long digit runs wrap modulo 2^32.
int32_t ParseOctalText(const char* text) {
    if (!text) return 0;
    uint32_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '7'; ++p) value = value * 8 + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(value);
}

}  // namespace

// A new header owns an empty ZRKHeader element.
ZRKHeaderObject::ZRKHeaderObject() : node_(new XmlNode(XmlNodeKind::Element, "ZRKHeader")), borrowed_(0) {}

// If the open fails, the status becomes ZRK_ERR_IO and node_ stays null. Otherwise Load sets the
// status.
ZRKHeaderObject::ZRKHeaderObject(const char* path) : node_(nullptr), borrowed_(0) {
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) {
        ZRKStatus::Set(ZRK_ERR_IO);
        return;
    }
    Load(fd);
    win::_close(fd);
}

ZRKHeaderObject::ZRKHeaderObject(int32_t descriptor) : node_(nullptr), borrowed_(0) { Load(descriptor); }

// The header borrows element: it is never deleted through this header.
ZRKHeaderObject::ZRKHeaderObject(XmlNode* element) : node_(element), borrowed_(1) {}

// A deep clone that the copy owns; the new object's status starts fresh.
ZRKHeaderObject::ZRKHeaderObject(const ZRKHeaderObject& other)
    : BaseObject(), ZRKStatus(), node_(other.node_ ? other.node_->Clone() : nullptr), borrowed_(0) {}

// Two headers on the same element are left as they are, borrowed flag included. The clone is taken
// before Release, because Release may free an element the source still points into.
ZRKHeaderObject& ZRKHeaderObject::operator=(const ZRKHeaderObject& other) {
    if (this == &other || node_ == other.node_) return *this;
    XmlNode* copy = other.node_ ? other.node_->Clone() : nullptr;
    Release();
    node_ = copy;
    borrowed_ = 0;
    ZRKStatus::Set(0);
    return *this;
}

ZRKHeaderObject::~ZRKHeaderObject() { Release(); }

// Only an owned element is freed. A borrowed one stays with its tree, and only the pointer is
// dropped.
void ZRKHeaderObject::Release() {
    if (node_ && !borrowed_) {
        // An owned element may still hang in a tree it was appended to.
        if (node_->Parent()) node_->Detach();
        delete node_;
    }
    node_ = nullptr;
    borrowed_ = 0;
}

// Wrapping the current element only flips it to borrowed. Releasing it first would delete the very
// element being wrapped, and its owner then keeps it.
void ZRKHeaderObject::Wrap(XmlNode* element) {
    if (element == node_) {
        borrowed_ = 1;
    } else {
        Release();
        node_ = element;
        borrowed_ = 1;
    }
    ZRKStatus::Set(0);
}

// Adopting the current element only flips it to owned, so it is not freed and then reused.
void ZRKHeaderObject::Adopt(XmlNode* element) {
    if (element != node_) Release();
    node_ = element;
    borrowed_ = 0;
    ZRKStatus::Set(0);
}

// Answers ZRK_ERR_IO when the file cannot be opened, and leaves the status as it was in that case.
int32_t ZRKHeaderObject::Load(const char* path) {
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) return ZRK_ERR_IO;
    int32_t result = Load(fd);
    win::_close(fd);
    return result;
}

// On a failed read, node_ becomes an empty ZRKHeader so that getters still have an element. The
// result is ZRK_ERR_CORRUPT, stored in the status too.
int32_t ZRKHeaderObject::Load(int32_t descriptor) {
    Release();
    XmlNode* root = ZRKPackageFile::ReadHeader(descriptor);
    if (!root) {
        node_ = new XmlNode(XmlNodeKind::Element, "ZRKHeader");
        return ZRKStatus::Set(ZRK_ERR_CORRUPT);
    }
    node_ = root;
    ZRKStatus::Set(0);
    return 0;
}

// Creates or truncates the file. A close failure turns into ZRK_ERR_IO only if the write itself
// succeeded, so the first error is the one reported.
int32_t ZRKHeaderObject::Save(const char* path) {
    int fd = win::_open(path, win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                        win::_S_IREAD | win::_S_IWRITE);
    if (fd < 0) return ZRK_ERR_IO;
    int32_t result = Save(fd);
    if (win::_close(fd) != 0 && result == 0) result = ZRK_ERR_IO;
    return result;
}

// Any non-zero writer result becomes ZRK_ERR_IO.
int32_t ZRKHeaderObject::Save(int32_t descriptor) {
    XmlFileOutput output(descriptor);
    return XmlNode::Write(node_, output, 0) != 0 ? ZRK_ERR_IO : 0;
}

// A borrowed element is left untouched in its tree; the header then owns a fresh empty one.
void ZRKHeaderObject::Clear() {
    Release();
    node_ = new XmlNode(XmlNodeKind::Element, "ZRKHeader");
    ZRKStatus::Set(0);
}

const char* ZRKHeaderObject::ChildText(const char* name) const { return TextOf(node_, name); }

// Creates the element when it is missing. A null text is stored as "", which ZRKElementText then
// reads back as null.
int32_t ZRKHeaderObject::SetChildText(const char* name, const char* text) {
    if (!node_) return ZRK_ERR_MEMORY;
    XmlNode* element = node_->FindOrCreate(name);
    if (!element) return ZRK_ERR_MEMORY;
    XmlNode* child = element->FirstChild();
    if (XmlNode::IsText(child)) {
        child->SetValue(text ? text : "");
        return 0;
    }
    // Per-language children give way to the one text (renaming the first
    // child element would break the tree's XML).
    if (child) DeleteChildren(element);
    return element->AppendNew(XmlNodeKind::Text, text ? text : "") ? 0 : ZRK_ERR_MEMORY;
}

const char* ZRKHeaderObject::GetName() const { return ChildText("Name"); }
const char* ZRKHeaderObject::GetVersion() const { return ChildText("Version"); }
const char* ZRKHeaderObject::GetFilename() const { return ChildText("Filename"); }
const char* ZRKHeaderObject::GetBundleTag() const { return ChildText("BundleTag"); }
const char* ZRKHeaderObject::GetInstallRoot() const { return ChildText("InstallRoot"); }

const char* ZRKHeaderObject::GetDescription(const StringList* languages) const {
    return ChooseLanguage(XmlNode::Find(node_, "Description"), languages);
}

const char* ZRKHeaderObject::GetPatch(const StringList* languages) const {
    if (!IsPatch()) return nullptr;
    return ChooseLanguage(XmlNode::Find(node_, "Patch"), languages);
}

int32_t ZRKHeaderObject::SetName(const char* text) { return SetChildText("Name", text); }
int32_t ZRKHeaderObject::SetVersion(const char* text) { return SetChildText("Version", text); }
int32_t ZRKHeaderObject::SetDescription(const char* text) { return SetChildText("Description", text); }
int32_t ZRKHeaderObject::SetFilename(const char* text) { return SetChildText("Filename", text); }
int32_t ZRKHeaderObject::SetBundleTag(const char* text) { return SetChildText("BundleTag", text); }
int32_t ZRKHeaderObject::SetPreStart(const char* text) { return SetChildText("PreStart", text); }
int32_t ZRKHeaderObject::SetPostInstall(const char* text) { return SetChildText("PostInstall", text); }
int32_t ZRKHeaderObject::SetPreRemove(const char* text) { return SetChildText("PreRemove", text); }
int32_t ZRKHeaderObject::SetPostRemove(const char* text) { return SetChildText("PostRemove", text); }
int32_t ZRKHeaderObject::SetPostVerify(const char* text) { return SetChildText("PostVerify", text); }

// Scripts are one text or one child element per step. Empty steps are skipped. The list is cleared
// only once the element is found, so ZRK_ERR_NOTFOUND leaves it unchanged.
int32_t ZRKHeaderObject::GetScript(const char* name, StringList& list) const {
    XmlNode* element = XmlNode::Find(node_, name);
    if (!element) return ZRK_ERR_NOTFOUND;
    list.Clear();
    XmlNode* first = element->FirstChild();
    if (XmlNode::IsText(first)) {
        if (const char* text = ZRKElementText(element)) list.Add(text);
        return 0;
    }
    for (XmlNode* c = first; c; c = c->NextSibling()) {
        if (const char* text = ZRKElementText(c)) list.Add(text);
    }
    return 0;
}

int32_t ZRKHeaderObject::GetPreStart(StringList& list) const { return GetScript("PreStart", list); }
int32_t ZRKHeaderObject::GetPostInstall(StringList& list) const { return GetScript("PostInstall", list); }
int32_t ZRKHeaderObject::GetPreRemove(StringList& list) const { return GetScript("PreRemove", list); }
int32_t ZRKHeaderObject::GetPostRemove(StringList& list) const { return GetScript("PostRemove", list); }
int32_t ZRKHeaderObject::GetPostVerify(StringList& list) const { return GetScript("PostVerify", list); }

// Appends to list without clearing it. An entry without Name makes the result ZRK_ERR_CORRUPT, but
// the entries after it are still read. A missing Version becomes "", and Slave is set when a Slave
// child is present.
int32_t ZRKHeaderObject::GetDependencies(ZRKDependencyList& list) const {
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Dependencies")); c; c = c->NextSibling()) {
        const char* name = TextOf(c, "Name");
        if (!name) {
            result = ZRK_ERR_CORRUPT;
            continue;
        }
        ZRKDependency dependency;
        dependency.Name = name;
        const char* version = TextOf(c, "Version");
        dependency.Version = version ? version : "";
        dependency.Slave = c->Find("Slave") ? 1 : 0;
        list.Add(dependency);
    }
    return result;
}

// The old children are deleted first. An error part way through leaves the dependencies written up
// to that point.
int32_t ZRKHeaderObject::SetDependencies(const ZRKDependencyList& list) {
    if (!node_) return ZRK_ERR_MEMORY;
    XmlNode* parent = node_->FindOrCreate("Dependencies");
    if (!parent) return ZRK_ERR_MEMORY;
    DeleteChildren(parent);
    for (int i = 0; i < list.Count(); ++i) {
        const ZRKDependency* d = list.Item(i);
        if (!d || d->Name.Length() == 0) return ZRK_ERR_CORRUPT;
        XmlNode* element = parent->AppendNew(XmlNodeKind::Element, "Dependency");
        if (!element || !AppendTextElement(element, "Name", d->Name) ||
            !AppendTextElement(element, "Version", d->Version)) {
            return ZRK_ERR_MEMORY;
        }
        if (d->Slave && !element->AppendNew(XmlNodeKind::Element, "Slave")) return ZRK_ERR_MEMORY;
    }
    return 0;
}

// Appends to list. Langtag and Name are required, and an entry lacking either is skipped and
// reported as ZRK_ERR_CORRUPT.
int32_t ZRKHeaderObject::GetLanguages(ZRKLanguageList& list) const {
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Languages")); c; c = c->NextSibling()) {
        const char* tag = TextOf(c, "Langtag");
        const char* name = TextOf(c, "Name");
        if (!tag || !name) {
            result = ZRK_ERR_CORRUPT;
            continue;
        }
        ZRKLanguage language;
        language.Langtag = tag;
        language.Name = name;
        const char* version = TextOf(c, "Version");
        language.Version = version ? version : "";
        list.Add(language);
    }
    return result;
}

namespace {

// Null if any part fails to append; the partly built Language element stays in parent.
XmlNode* AppendLanguage(XmlNode* parent, const ZRKLanguage& l) {
    XmlNode* element = parent->AppendNew(XmlNodeKind::Element, "Language");
    if (!element || !AppendTextElement(element, "Langtag", l.Langtag) || !AppendTextElement(element, "Name", l.Name) ||
        !AppendTextElement(element, "Version", l.Version)) {
        return nullptr;
    }
    return element;
}

}  // namespace

// The old languages are removed first. An entry with an empty Name or Langtag stops the loop with
// ZRK_ERR_CORRUPT.
int32_t ZRKHeaderObject::SetLanguages(const ZRKLanguageList& list) {
    if (!node_) return ZRK_ERR_MEMORY;
    XmlNode* parent = node_->FindOrCreate("Languages");
    if (!parent) return ZRK_ERR_MEMORY;
    DeleteChildren(parent);
    for (int i = 0; i < list.Count(); ++i) {
        const ZRKLanguage* l = list.Item(i);
        if (!l || l->Name.Length() == 0 || l->Langtag.Length() == 0) return ZRK_ERR_CORRUPT;
        if (!AppendLanguage(parent, *l)) return ZRK_ERR_MEMORY;
    }
    return 0;
}

// Answers 0 whether or not a Languages element existed.
int32_t ZRKHeaderObject::RemoveLanguages() {
    if (XmlNode* element = XmlNode::Find(node_, "Languages")) {
        if (XmlNode* detached = element->Detach()) delete detached;
    }
    return 0;
}

int32_t ZRKHeaderObject::AddLanguage(const ZRKLanguage& language) {
    XmlNode* parent = node_ ? node_->FindOrCreate("Languages") : nullptr;
    if (!parent) return ZRK_ERR_INTERNAL;
    return AppendLanguage(parent, language) ? 0 : ZRK_ERR_MEMORY;
}

// Each language becomes a slave dependency with its name and version. If any language entry is
// corrupt, nothing is appended and that code is returned.
int32_t ZRKHeaderObject::GetLanguageDependencies(ZRKDependencyList& list) const {
    ZRKLanguageList languages;
    int32_t result = GetLanguages(languages);
    if (result != 0) return result;
    for (int i = 0; i < languages.Count(); ++i) {
        ZRKDependency dependency;
        dependency.Name = languages.Item(i)->Name;
        dependency.Version = languages.Item(i)->Version;
        dependency.Slave = 1;
        list.Add(dependency);
    }
    return 0;
}

// Clears list first. Empty Device entries give ZRK_ERR_CORRUPT while the others are still listed.
int32_t ZRKHeaderObject::GetDevices(StringList& list) const {
    list.Clear();
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Devices")); c; c = c->NextSibling()) {
        if (const char* text = ZRKElementText(c))
            list.Add(text);
        else
            result = ZRK_ERR_CORRUPT;
    }
    return result;
}

// Appends each predecessor's Name without clearing list.
int32_t ZRKHeaderObject::GetPredecessors(StringList& list) const {
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Predecessors")); c; c = c->NextSibling()) {
        if (const char* text = TextOf(c, "Name"))
            list.Add(text);
        else
            result = ZRK_ERR_CORRUPT;
    }
    return result;
}

int32_t ZRKHeaderObject::GetPlatforms(StringList& list) const {
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Platforms")); c; c = c->NextSibling()) {
        if (const char* text = ZRKElementText(c))
            list.Add(text);
        else
            result = ZRK_ERR_CORRUPT;
    }
    return result;
}

// A null item is written as an empty Platform. GetPlatforms then reports that item as corrupt.
int32_t ZRKHeaderObject::SetPlatforms(const StringList& list) {
    XmlNode* parent = node_ ? node_->FindOrCreate("Platforms") : nullptr;
    if (!parent) return ZRK_ERR_MEMORY;
    DeleteChildren(parent);
    for (int i = 0; i < list.Count(); ++i) {
        if (!AppendTextElement(parent, "Platform", list.Item(i) ? list.Item(i) : "")) return ZRK_ERR_MEMORY;
    }
    return 0;
}

// Mode is read as octal. With withBackups, a Backup Name is added right after its file, with an
// empty SHASum and mode 0.
int32_t ZRKHeaderObject::GetFiles(ZRKFileList& list, int withBackups) const {
    int32_t result = 0;
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Files")); c; c = c->NextSibling()) {
        const char* name = TextOf(c, "Name");
        if (!name) {
            result = ZRK_ERR_CORRUPT;
            continue;
        }
        ZRKFileEntry entry;
        entry.Name = name;
        const char* sha = TextOf(c, "SHASum");
        entry.SHASum = sha ? sha : "";
        entry.Mode = ParseOctalText(TextOf(c, "Mode"));
        list.Add(entry);
        if (withBackups) {
            if (const char* backup = TextOf(c->Find("Backup"), "Name")) {
                ZRKFileEntry copy;
                copy.Name = backup;
                copy.SHASum = "";
                copy.Mode = 0;
                list.Add(copy);
            }
        }
    }
    return result;
}

// The text is parsed as decimal. A missing or non-numeric FileSize gives 0.
int32_t ZRKHeaderObject::GetFileSize() const {
    const char* text = ChildText("FileSize");
    if (!text) return 0;
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

int32_t ZRKHeaderObject::SetFileSize(int32_t size) {
    char text[16];
    // Sixteen bytes hold any int32_t with its sign, e.g. "-2147483648".
    std::snprintf(text, sizeof text, "%d", size);
    return SetChildText("FileSize", text);
}

bool ZRKHeaderObject::HasChild(const char* name) const { return XmlNode::Find(node_, name) != nullptr; }

// Flags are bare child elements. Setting one reuses an existing element; clearing one removes only
// the first match. The result is always 0, also without a node or when creation fails.
int32_t ZRKHeaderObject::SetFlag(const char* name, int on) {
    if (!node_) return 0;
    if (on) {
        node_->FindOrCreate(name);
    } else if (XmlNode* element = node_->Find(name)) {
        if (XmlNode* detached = element->Detach()) delete detached;
    }
    return 0;
}

bool ZRKHeaderObject::IsPatch() const { return HasChild("Patch"); }
bool ZRKHeaderObject::IsSelectable() const { return HasChild("Selectable"); }
bool ZRKHeaderObject::IsApplication() const { return HasChild("Application"); }
bool ZRKHeaderObject::IsLocalizable() const { return HasChild("Localizable"); }
// Restartable unless an UnRestartable marker is present.
bool ZRKHeaderObject::IsRestartable() const { return !HasChild("UnRestartable"); }
// The root element itself may be named ZRKBundle, or it may carry a ZRKBundle flag child, as
// SetBundle writes.
bool ZRKHeaderObject::IsBundle() const {
    if (!node_) return false;
    return std::strcmp(node_->Value(), "ZRKBundle") == 0 || HasChild("ZRKBundle");
}
bool ZRKHeaderObject::IsEmpty() const { return !node_ || !node_->FirstChild(); }

bool ZRKHeaderObject::HasSlaveDependency() const {
    for (XmlNode* c = XmlNode::FirstChild(XmlNode::Find(node_, "Dependencies")); c; c = c->NextSibling()) {
        if (c->Find("Slave")) return true;
    }
    return false;
}

// A header without Platforms fits every platform. An empty Platforms element, a missing platform
// object or no matching pattern gives false.
bool ZRKHeaderObject::SupportsPlatform() const {
    XmlNode* platforms = XmlNode::Find(node_, "Platforms");
    if (!platforms) return true;
    ZRKPlatform* platform = GetZRKPlatform();
    for (XmlNode* c = platforms->FirstChild(); c; c = c->NextSibling()) {
        const char* pattern = ZRKElementText(c);
        if (!pattern) continue;
        if (platform && platform->Match(pattern)) return true;
    }
    return false;
}

// Only presence is checked, not content. Bundles need just Name and Platforms.
bool ZRKHeaderObject::IsValidHeader() const {
    if (!HasChild("Name") || !HasChild("Platforms")) return false;
    if (IsBundle()) return true;
    return HasChild("Description") && HasChild("Version") && HasChild("InstallRoot");
}

int32_t ZRKHeaderObject::SetPatch(int on) { return SetFlag("Patch", on); }
int32_t ZRKHeaderObject::SetSelectable(int on) { return SetFlag("Selectable", on); }
int32_t ZRKHeaderObject::SetLocalizable(int on) { return SetFlag("Localizable", on); }
int32_t ZRKHeaderObject::SetBundle(int on) { return SetFlag("ZRKBundle", on); }

bool ZRKHeaderObject::HasInstallScripts() const { return HasChild("PreStart") || HasChild("PostInstall"); }

bool ZRKHeaderObject::AreScriptsPending() const { return HasChild("ScriptsPending"); }

int32_t ZRKHeaderObject::SetScriptsPending(int on) {
    // Without a node, clearing succeeds trivially and setting fails.
    if (!node_) return on ? ZRK_ERR_MEMORY : 0;
    if (on) return node_->FindOrCreate("ScriptsPending") ? 0 : ZRK_ERR_MEMORY;
    // A mark written twice (by hand) must not outlive its clearing.
    while (XmlNode* element = node_->Find("ScriptsPending")) {
        XmlNode* detached = element->Detach();
        if (!detached) break;
        delete detached;
    }
    return 0;
}

// Rewrites every value in the subtree, element names included since Value is an element's name.
// Each match becomes to, and the scan resumes after the replaced text, so to is never re-matched.
// Example: "ab" becomes "x" in "abcab", giving "xcx"; "a" becomes "aa" in "a", giving "aa" once.
void ZRKHeaderObject::ReplaceText(const char* from, const char* to) {
    if (!node_ || !from || !*from) return;
    if (!to) to = "";
    const size_t fromLength = std::strlen(from);
    // Depth first without recursion: each node, then its children in order.
    XmlNode* n = node_;
    while (n) {
        const char* value = n->Value();
        if (value && std::strstr(value, from)) {
            std::string out;
            const char* p = value;
            while (const char* hit = std::strstr(p, from)) {
                out.append(p, static_cast<size_t>(hit - p));
                out.append(to);
                p = hit + fromLength;
            }
            out.append(p);
            n->SetValue(out.c_str());
        }
        if (n->FirstChild()) {
            n = n->FirstChild();
            continue;
        }
        while (n && n != node_ && !n->NextSibling()) n = n->Parent();
        if (!n || n == node_) break;
        n = n->NextSibling();
    }
}

// Existing File entries are kept and new ones appended. The reader is rewound first so the whole
// payload is listed. At EOF the answer is 0 without resetting the status. An unsupported entry
// type stops the walk with the files added so far left in place.
int32_t ZRKHeaderObject::BuildFileList(TarReader& reader) {
    if (!node_) return ZRKStatus::Set(ZRK_ERR_MEMORY);
    XmlNode* files = node_->FindOrCreate("Files");
    if (!files) return ZRKStatus::Set(ZRK_ERR_MEMORY);
    int32_t result = reader.Rewind();
    if (result != 0) return ZRKStatus::Set(result);
    // Appending walks the child list; keep the last File at hand instead so
    // large payloads do not cost quadratic time.
    XmlNode* last = files->FirstChild();
    while (last && last->NextSibling()) last = last->NextSibling();
    TarEntry entry;
    for (;;) {
        result = reader.Next(entry);
        if (result == ZRK_ERR_EOF) return 0;
        if (result != 0) return ZRKStatus::Set(result);
        if (!entry.IsFile() && !entry.IsDirectory() && !entry.IsSymlink()) {
            return ZRKStatus::Set(ZRK_ERR_UNSUPPORTED);
        }
        XmlNode* file =
            last ? last->InsertNewAfter(XmlNodeKind::Element, "File") : files->AppendNew(XmlNodeKind::Element, "File");
        // last advances before the null check, so a failed insert never replaces the last good
        // File.
        if (file) last = file;
        if (!file || !AppendTextElement(file, "Name", entry.GetName())) return ZRKStatus::Set(ZRK_ERR_MEMORY);
        // Only regular files get a digest; directories and symlinks carry just a Name.
        if (entry.IsFile()) {
            String digest;
            result = ZRKPackageFile::HashEntry(entry, digest);
            if (result != 0) return ZRKStatus::Set(result);
            if (!AppendTextElement(file, "SHASum", digest)) return ZRKStatus::Set(ZRK_ERR_MEMORY);
        }
    }
}
