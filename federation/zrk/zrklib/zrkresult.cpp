// Result records, the owning typed lists and the functions on results.
#include "federation/zrk/zrklib/zrkresult.h"

#include <new>

// ---------------------------------------------------------------------------
// ZRKResult

ZRKResult::ZRKResult() : code(0), size(0) {}

// Only this constructor logs; the lists copy records through the copy constructor, so each record
// reaches the log once, at the place named by sourceFile and sourceLine.
ZRKResult::ZRKResult(int32_t code_, const char* name_, const char* version_, const char* subject_,
                     const char* description_, int32_t size_, const char* sourceFile, int sourceLine)
    : code(code_), name(name_), version(version_), subject(subject_), description(description_), size(size_) {
    ZRKLog(sourceFile, sourceLine, "ZRKResult: %d,%s,%s,%s,%s,%d\n", static_cast<int>(code),
           static_cast<const char*>(name), static_cast<const char*>(version), static_cast<const char*>(subject),
           static_cast<const char*>(description), static_cast<int>(size));
}

// Copies all six fields and writes nothing to the log.
ZRKResult::ZRKResult(const ZRKResult& other)
    : code(other.code),
      name(other.name),
      version(other.version),
      subject(other.subject),
      description(other.description),
      size(other.size) {}

ZRKResult& ZRKResult::operator=(const ZRKResult& other) {
    if (this != &other) {
        code = other.code;
        name = other.name;
        version = other.version;
        subject = other.subject;
        description = other.description;
        size = other.size;
    }
    return *this;
}

ZRKResult::~ZRKResult() = default;

// ---------------------------------------------------------------------------
// ZRKResultList and its iterator

ZRKResultList::ZRKResultList(int slots) : PtrList(slots) {}

// Clear is called here because during PtrList's own destructor virtual calls no longer reach this
// class's DeleteElement, and the records' Strings would not be destroyed.
ZRKResultList::~ZRKResultList() { Clear(); }

// A null record is refused with LIB_ERR_ARGUMENT before Append; const is dropped only to fit
// Append's parameter, and the caller keeps its own record.
int ZRKResultList::Add(const ZRKResult* result) {
    if (result == nullptr) return LIB_ERR_ARGUMENT;
    return Append(const_cast<ZRKResult*>(result));
}

ZRKResult* ZRKResultList::Item(int index) const { return static_cast<ZRKResult*>(PtrList::Item(index)); }

// With nothrow a failed copy yields null rather than throwing.
void* ZRKResultList::CloneElement(void* element) {
    if (element == nullptr) return nullptr;
    return new (std::nothrow) ZRKResult(*static_cast<const ZRKResult*>(element));
}

// The cast back to ZRKResult is what runs its destructor and frees its Strings; a delete through
// void* would not.
void ZRKResultList::DeleteElement(void* element) { delete static_cast<ZRKResult*>(element); }

ZRKResultIterator::ZRKResultIterator(ZRKResultList& list) : PtrListIterator(list) {}

ZRKResultIterator::~ZRKResultIterator() = default;

ZRKResult* ZRKResultIterator::Next() { return static_cast<ZRKResult*>(PtrListIterator::Next()); }

// ---------------------------------------------------------------------------
// Header records

ZRKDependency::ZRKDependency() : Slave(0) {}
// BaseObject is default-constructed, not copied; only the data fields carry over, as in the other
// two record types below.
ZRKDependency::ZRKDependency(const ZRKDependency& other)
    : BaseObject(), Name(other.Name), Version(other.Version), Slave(other.Slave) {}
ZRKDependency& ZRKDependency::operator=(const ZRKDependency& other) {
    if (this != &other) {
        Name = other.Name;
        Version = other.Version;
        Slave = other.Slave;
    }
    return *this;
}
ZRKDependency::~ZRKDependency() = default;

ZRKLanguage::ZRKLanguage() = default;
ZRKLanguage::ZRKLanguage(const ZRKLanguage& other)
    : BaseObject(), Langtag(other.Langtag), Name(other.Name), Version(other.Version) {}
ZRKLanguage& ZRKLanguage::operator=(const ZRKLanguage& other) {
    if (this != &other) {
        Langtag = other.Langtag;
        Name = other.Name;
        Version = other.Version;
    }
    return *this;
}
ZRKLanguage::~ZRKLanguage() = default;

ZRKFileEntry::ZRKFileEntry() : Mode(0) {}
ZRKFileEntry::ZRKFileEntry(const ZRKFileEntry& other)
    : BaseObject(), Name(other.Name), Mode(other.Mode), SHASum(other.SHASum) {}
ZRKFileEntry& ZRKFileEntry::operator=(const ZRKFileEntry& other) {
    if (this != &other) {
        Name = other.Name;
        Mode = other.Mode;
        SHASum = other.SHASum;
    }
    return *this;
}
ZRKFileEntry::~ZRKFileEntry() = default;

// ---------------------------------------------------------------------------
// Typed lists of header records

namespace {

// Clone and delete shared by the three header-record lists: null stays null, a failed allocation
// gives null, and delete goes through the concrete type so its String members are destroyed.
template <typename T>
void* CloneRecord(void* element) {
    if (element == nullptr) return nullptr;
    return new (std::nothrow) T(*static_cast<const T*>(element));
}

template <typename T>
void DeleteRecord(void* element) {
    delete static_cast<T*>(element);
}

}  // namespace

// 0 slots, as ZRKResultList's default: these lists are read by index through Count and Item, as
// MarkSmartRemoval reads its dependencies.
ZRKDependencyList::ZRKDependencyList() : PtrList(0) {}
ZRKDependencyList::~ZRKDependencyList() { Clear(); }
int ZRKDependencyList::Add(const ZRKDependency* record) {
    if (record == nullptr) return LIB_ERR_ARGUMENT;
    return Append(const_cast<ZRKDependency*>(record));
}
ZRKDependency* ZRKDependencyList::Item(int index) const { return static_cast<ZRKDependency*>(PtrList::Item(index)); }
void* ZRKDependencyList::CloneElement(void* element) { return CloneRecord<ZRKDependency>(element); }
void ZRKDependencyList::DeleteElement(void* element) { DeleteRecord<ZRKDependency>(element); }

ZRKLanguageList::ZRKLanguageList() : PtrList(0) {}
ZRKLanguageList::~ZRKLanguageList() { Clear(); }
int ZRKLanguageList::Add(const ZRKLanguage* record) {
    if (record == nullptr) return LIB_ERR_ARGUMENT;
    return Append(const_cast<ZRKLanguage*>(record));
}
ZRKLanguage* ZRKLanguageList::Item(int index) const { return static_cast<ZRKLanguage*>(PtrList::Item(index)); }
void* ZRKLanguageList::CloneElement(void* element) { return CloneRecord<ZRKLanguage>(element); }
void ZRKLanguageList::DeleteElement(void* element) { DeleteRecord<ZRKLanguage>(element); }

ZRKFileList::ZRKFileList() : PtrList(0) {}
ZRKFileList::~ZRKFileList() { Clear(); }
int ZRKFileList::Add(const ZRKFileEntry* record) {
    if (record == nullptr) return LIB_ERR_ARGUMENT;
    return Append(const_cast<ZRKFileEntry*>(record));
}
ZRKFileEntry* ZRKFileList::Item(int index) const { return static_cast<ZRKFileEntry*>(PtrList::Item(index)); }
void* ZRKFileList::CloneElement(void* element) { return CloneRecord<ZRKFileEntry>(element); }
void ZRKFileList::DeleteElement(void* element) { DeleteRecord<ZRKFileEntry>(element); }

// ---------------------------------------------------------------------------
// Functions on results

int32_t ZRKResultFromStatus(int32_t status) {
    // Example: 1, the common library's code for a failed copy, passes unchanged and reads as
    // ZRK_ERR_MEMORY in the ZRK codes; 5, an iterator without a free slot, is logged and becomes
    // ZRK_ERR_INTERNAL.
    if (status == 0 || status == 1) return status;
    ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
    return ZRK_ERR_INTERNAL;
}

namespace {

// Prefixes of the dump, by code; a few are written as the program always
// wrote them.
const char* const kDumpPrefix[] = {
    "ZRK_ERR_OK: ",
    "ZRK_ERR_MEMORY: ",
    "ZRK_ERR_ARGUMENT: ",
    "ZRK_ERR_EOF: ",
    "ZRK_ERR_IO: ",
    "ZRK_ERR_CORRUPT: ",
    "ZRK_ERR_UNSUPPORTED :",
    "ZRK_ERR_NOTFOUND :",
    "ZRK_ERR_FILECOLLISION: ",
    "ZRK_ERR_PERMISSIONS: ",
    "ZRK_ERR_NOUSER: ",
    "ZRK_ERR_NOGROUP: ",
    "ZRK_ERR_DEPENDENCY: ",
    "ZRK_ERR_ALREADYINSTALLED: ",
    "ZRK_ERR_UPGRADE: ",
    "ZRK_ERR_DOWNGRADE: ",
    "ZRK_ERR_BUSY: ",
    "ZRK_ERR_SCRIPTFAILED: ",
    "ZRK_ERR_NODEVICEL :",
    "ZRK_ERR_NOLANGUAGE :",
    "ZRK_ERR_NOSPACE :",
    "ZRK_ERR_COMMITFAIL: ",
    "ZRK_ERR_ROLLBACKFAIL: ",
    "ZRK_ERR_EXISTSL ",
    "ZRK_ERR_PLATFORM: ",
    "ZRK_ERR_ABORTED: ",
    "ZRK_ERR_BADSIG: ",
    "ZRK_ERR_WRONGTYPE: ",
    "ZRK_ERR_WRONGATTRIBUTES: ",
    "ZRK_ERR_WRONGLINK: ",
    "ZRK_ERR_DOWNLOAD: ",
    "ZRK_ERR_INTERNAL: ",
    "ZRK_ERR_OBSOLETE: ",
    "ZRK_ERR_CONFLICT: ",
    "ZRK_ERR_REINSTALL: ",
    "ZRK_ERR_PATCH: ",
    "ZRK_ERR_BUNDLE: ",
};

}  // namespace

// A null stream or list prints nothing and null records are skipped. kDumpPrefix is indexed by
// code, so its entries must stay in code order from 0 to ZRK_ERR_BUNDLE.
void ZRKDumpResults(FILE* stream, ZRKResultList* list) {
    if (stream == nullptr || list == nullptr) return;
    for (int i = 0; i < list->Length(); ++i) {
        const ZRKResult* r = list->Item(i);
        if (r == nullptr) continue;
        // A code outside the table still prints its line, just without a prefix.
        if (r->code >= 0 && r->code <= ZRK_ERR_BUNDLE) fputs(kDumpPrefix[r->code], stream);
        fprintf(stream, "%s %s, %s, %s, %d\n", static_cast<const char*>(r->name), static_cast<const char*>(r->version),
                static_cast<const char*>(r->subject), static_cast<const char*>(r->description),
                static_cast<int>(r->size));
    }
}
