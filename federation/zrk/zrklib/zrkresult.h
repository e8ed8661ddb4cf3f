// Result records of package operations, the lists that own them, the record
// types a package header lists (dependencies, language packs, files) and two
// functions on results.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/zrkconfig.h"

// One result of a package operation. Plain record: no base class.
class ZRKResult {
public:
    // Empty record, only used as the target of a copy.
    ZRKResult();
    // Stores the values (null texts give empty strings) and writes
    // "ZRKResult: code,name,version,subject,description,size" to kxtzrk.log
    // with the caller's source file and line.
    ZRKResult(int32_t code, const char* name, const char* version, const char* subject, const char* description,
              int32_t size, const char* sourceFile, int sourceLine);
    ZRKResult(const ZRKResult& other);
    ZRKResult& operator=(const ZRKResult& other);
    ~ZRKResult();

    int32_t code;
    String name;
    String version;
    String subject;  // file path, dependent package, patch text, or empty
    String description;
    int32_t size;
};

// Owning list of ZRKResult copies. slots: live-iterator slots (1 for lists
// walked with a ZRKResultIterator, else 0).
class ZRKResultList : public PtrList {
public:
    explicit ZRKResultList(int slots = 0);
    ~ZRKResultList() override;

    // Appends a copy: 0, 2 for null, 1 when the copy cannot be made.
    int Add(const ZRKResult* result);
    int Add(const ZRKResult& result) { return Add(&result); }
    // The record at the index, owned by the list; null when out of range.
    ZRKResult* Item(int index) const;

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

// Walks a ZRKResultList through one of its iterator slots; status 5 and no
// records when no slot is free.
class ZRKResultIterator : public PtrListIterator {
public:
    explicit ZRKResultIterator(ZRKResultList& list);
    ~ZRKResultIterator() override;

    // A copy of the next record, owned by the iterator until the next call;
    // null after the last record or without a slot.
    ZRKResult* Next();
};

// A dependency of a package (Slave 1 when marked Slave).
class ZRKDependency : public BaseObject {
public:
    ZRKDependency();
    ZRKDependency(const ZRKDependency& other);
    ZRKDependency& operator=(const ZRKDependency& other);
    ~ZRKDependency() override;

    String Name;
    String Version;
    int32_t Slave;
};

// A language pack of a package.
class ZRKLanguage : public BaseObject {
public:
    ZRKLanguage();
    ZRKLanguage(const ZRKLanguage& other);
    ZRKLanguage& operator=(const ZRKLanguage& other);
    ~ZRKLanguage() override;

    String Langtag;
    String Name;
    String Version;
};

// A file of a package: name, mode bits (0 when none), SHA-1 digest text.
class ZRKFileEntry : public BaseObject {
public:
    ZRKFileEntry();
    ZRKFileEntry(const ZRKFileEntry& other);
    ZRKFileEntry& operator=(const ZRKFileEntry& other);
    ~ZRKFileEntry() override;

    String Name;
    int32_t Mode;
    String SHASum;
};

class ZRKDependencyList : public PtrList {
public:
    ZRKDependencyList();
    ~ZRKDependencyList() override;
    int Add(const ZRKDependency* record);
    int Add(const ZRKDependency& record) { return Add(&record); }
    ZRKDependency* Item(int index) const;

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

class ZRKLanguageList : public PtrList {
public:
    ZRKLanguageList();
    ~ZRKLanguageList() override;
    int Add(const ZRKLanguage* record);
    int Add(const ZRKLanguage& record) { return Add(&record); }
    ZRKLanguage* Item(int index) const;

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

class ZRKFileList : public PtrList {
public:
    ZRKFileList();
    ~ZRKFileList() override;
    int Add(const ZRKFileEntry* record);
    int Add(const ZRKFileEntry& record) { return Add(&record); }
    ZRKFileEntry* Item(int index) const;

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

// Common-library status to ZRK code: 0 and 1 pass, anything else logs
// "ZRK_ERR_INTERNAL" and gives 31.
int32_t ZRKResultFromStatus(int32_t status);

// Prints every record of the list to the stream as
// "<code name>: name version, subject, description, size".
void ZRKDumpResults(FILE* stream, ZRKResultList* list);
