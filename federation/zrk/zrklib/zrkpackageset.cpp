/*
 * Keeps package header elements in a hash index keyed by their Name text, and a second index with
 * the same keys for the marked ones. Members enter only through Add, which AddAll and AddSet feed
 * from a database iterator or from another set. Remove and Clear update both indices, and SetMark
 * inserts only existing members, so the marks stay a subset of the members. The iterator walks the
 * member index and filters each member through IsMarked on its Name.
 */
#include "federation/zrk/zrklib/zrkpackageset.h"

#include "common/lists.h"
#include "federation/zrk/zrklib/zrkdatabase.h"

namespace {

constexpr int32_t kIndexBuckets = 97;
constexpr float kIndexLoad = 0.75f;

const char* TextOf(const XmlNode* parent, const char* name) { return ZRKElementText(XmlNode::Find(parent, name)); }

// Table result to ZRK code: 0 and 1 pass; others are logged as 31.
int32_t TableResult(int result) {
    // Only OK and out-of-memory pass through unchanged; any other table result, including an
    // exists result Add did not catch first, is logged and becomes ZRK_ERR_INTERNAL.
    if (result == LIB_OK || result == LIB_ERR_MEMORY) return result;
    ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n");
    return ZRK_ERR_INTERNAL;
}

}  // namespace

ZRKPackageSet::ZRKPackageSet() : members_(kIndexBuckets, kIndexLoad), marks_(kIndexBuckets, kIndexLoad) {}

ZRKPackageSet::ZRKPackageSet(ZRKDatabase& database)
    : members_(kIndexBuckets, kIndexLoad), marks_(kIndexBuckets, kIndexLoad) {
    AddAll(database);
}

ZRKPackageSet::~ZRKPackageSet() { Clear(); }

int32_t ZRKPackageSet::Add(ZRKHeaderObject& header) {
    const char* name = header.GetName();
    // A header without Name text has no key, so it is refused before the index is touched.
    if (!name) return ZRK_ERR_CORRUPT;
    int result = members_.Insert(name, header.GetNode());
    // The member already stored under that name stays in place.
    if (result == LIB_ERR_EXISTS) return ZRK_ERR_EXISTS;
    return TableResult(result);
}

int32_t ZRKPackageSet::AddAll(ZRKDatabase& database) {
    int32_t result = 0;
    // One header object, wrapping nothing at first, is rewrapped by the iterator at each step and
    // reused for every entry.
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    ZRKDatabaseIterator entries(database);
    while (entries.Next(header)) {
        int32_t r = Add(header);
        // A failed Add does not stop the loop; the last non-zero code is returned. For a database
        // holding A, B, A, the first A is kept and the result is ZRK_ERR_EXISTS.
        if (r != 0) result = r;
    }
    return result;
}

int32_t ZRKPackageSet::AddSet(ZRKPackageSet& other) {
    int32_t result = 0;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    ZRKPackageSetIterator members(other, ZRK_SET_ALL);
    while (members.Next(header)) {
        int32_t r = Add(header);
        if (r != 0) result = r;
    }
    return result;
}

int32_t ZRKPackageSet::Remove(const char* name) {
    // A null or absent name returns NOTFOUND without touching either index.
    if (!name || !members_.Lookup(name)) return ZRK_ERR_NOTFOUND;
    int32_t result = TableResult(members_.Remove(name));
    if (result != 0) return result;
    // The mark goes with the member, so marks_ never names a non-member.
    if (marks_.Lookup(name)) result = TableResult(marks_.Remove(name));
    return result;
}

int32_t ZRKPackageSet::Clear() {
    // Both indices are cleared even if the first fails; the member error takes priority.
    int32_t result = TableResult(members_.Clear());
    int32_t marks = TableResult(marks_.Clear());
    return result != 0 ? result : marks;
}

int32_t ZRKPackageSet::Find(const char* name, ZRKHeaderObject& header) {
    XmlNode* member = name ? members_.Lookup(name) : nullptr;
    if (!member) return ZRK_ERR_NOTFOUND;
    header.Wrap(member);
    return 0;
}

int32_t ZRKPackageSet::SetMark(const char* name, int mark) {
    XmlNode* member = name ? members_.Lookup(name) : nullptr;
    if (!member) return ZRK_ERR_NOTFOUND;
    bool marked = marks_.Lookup(name) != nullptr;
    // Only mark 1 marks; any other value unmarks. Repeating a mark or unmarking an unmarked member
    // returns 0 with no change.
    if (mark == 1) return marked ? 0 : TableResult(marks_.Insert(name, member));
    return marked ? TableResult(marks_.Remove(name)) : 0;
}

int ZRKPackageSet::IsMarked(const char* name) const { return name && marks_.Lookup(name) ? 1 : 0; }

void ZRKPackageSet::ClearMarks() { marks_.Clear(); }

int32_t ZRKPackageSet::FindLanguagePackOwner(const char* packName, const char* packVersion, const char* langtag,
                                             ZRKHeaderObject& header) {
    XmlNode* held = nullptr;
    HashIterator members(members_, HASH_ITER_VALUES | HASH_ITER_BORROW);
    while (XmlNode* member = static_cast<XmlNode*>(members.Next())) {
        int qualifies = 0;
        int32_t result = ZRKEntryHasLanguagePack(member, packName, packVersion, langtag, &qualifies);
        // An error from the language pack check ends the whole search with that code.
        if (result != 0) return result;
        if (!qualifies) continue;
        // Only a strictly higher Version replaces the held member, so among equal versions the
        // first one met in hash order wins.
        if (!held || CompareVersions(TextOf(member, "Version"), TextOf(held, "Version"), 0, 0) > 0) held = member;
    }
    if (!held) return ZRK_ERR_NOTFOUND;
    header.Wrap(held);
    return 0;
}

int32_t ZRKPackageSet::CheckDependencies(ZRKHeaderObject& header, ZRKResultList& results, ZRKPackageSet* other) {
    // The predicate is true only when this set does not meet the dependency and, if other is
    // given, other does not meet it either.
    return ZRKCheckHeaderDependencies(header, results, [this, other](const ZRKDependency& dependency) {
        return IsDependencyMet(dependency) == ZRK_ERR_DEPENDENCY &&
               (!other || other->IsDependencyMet(dependency) == ZRK_ERR_DEPENDENCY);
    });
}

int32_t ZRKPackageSet::CheckAllDependencies(ZRKResultList& results) {
    int32_t result = 0;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    ZRKPackageSetIterator members(*this, ZRK_SET_ALL);
    while (members.Next(header)) {
        int32_t r = CheckDependencies(header, results, nullptr);
        if (r != 0) result = r;
    }
    return result;
}

int32_t ZRKPackageSet::IsDependencyMet(const ZRKDependency& dependency) {
    XmlNode* member = members_.Lookup(dependency.Name);
    // Met only when a member has the dependency's name and CompareVersions, given the dependency
    // version first and the flags 0 and 1, returns 0.
    if (member && CompareVersions(dependency.Version, TextOf(member, "Version"), 0, 1) == 0) return 0;
    return ZRK_ERR_DEPENDENCY;
}

// ---------------------------------------------------------------------------

ZRKPackageSetIterator::ZRKPackageSetIterator(ZRKPackageSet& set, int mode)
    : iterator_(set.members_, HASH_ITER_VALUES | HASH_ITER_BORROW),
      set_(&set),
      mode_(mode == ZRK_SET_MARKED || mode == ZRK_SET_UNMARKED ? mode : ZRK_SET_ALL) {}

ZRKPackageSetIterator::~ZRKPackageSetIterator() = default;

int ZRKPackageSetIterator::Next(ZRKHeaderObject& header) {
    while (XmlNode* member = static_cast<XmlNode*>(iterator_.Next())) {
        // A mode other than marked or unmarked was already turned into ZRK_SET_ALL at
        // construction; otherwise members are skipped until one's mark state matches.
        if (mode_ != ZRK_SET_ALL) {
            int marked = set_->IsMarked(TextOf(member, "Name"));
            if ((mode_ == ZRK_SET_MARKED) != (marked != 0)) continue;
        }
        header.Wrap(member);
        return 1;
    }
    return 0;
}
