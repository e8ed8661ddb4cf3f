// The package database: a ZRKHeaderSet tree of package headers with lazy
// look-up indexes, and the database of installed packages kept in kxtzrk.db.
#pragma once

#include <cstdint>
#include <functional>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "platform/wingzip.h"

// Size in bytes of the file at a Windows path; 0 when it cannot be examined.
int32_t StatFileSize(const char* path);

// First child of the element whose Name text equals name without regard to
// case; null when none.
XmlNode* FindNamedChild(const XmlNode* element, const char* name);

// qualifies 1 when one of the entry's language packs has exactly the tag and
// name and a version equal to packVersion; the failure of reading its packs.
int32_t ZRKEntryHasLanguagePack(const XmlNode* entry, const char* packName, const char* packVersion,
                                const char* langtag, int* qualifies);

// Appends {5, header ...} and answers 5 when a dependency has no name; else
// one {12, dependency name, its version, header name, description} per
// dependency for which missing answers true, and 12 when there was one.
int32_t ZRKCheckHeaderDependencies(ZRKHeaderObject& header, ZRKResultList& results,
                                   const std::function<bool(const ZRKDependency&)>& missing);

// Results are ZRK codes. A header handed an entry borrows it (Wrap), so
// changes through the header change the database.
class ZRKDatabase : public virtual BaseObject, public virtual ZRKStatus {
public:
    explicit ZRKDatabase(int platformCheck);
    ~ZRKDatabase() override;
    ZRKDatabase(const ZRKDatabase&) = delete;
    ZRKDatabase& operator=(const ZRKDatabase&) = delete;

    // Reads a header-set text: 0; 5 when none can be read (unchanged).
    int32_t Read(int32_t descriptor);
    // The same from a gzip stream; 4 when anything follows the header set.
    int32_t ReadStream(win::gzFile stream);
    // Writes the tree: 0; 4 on a write error; 1; 31 for other writer results.
    int32_t Write(int32_t descriptor);

    int32_t Add(ZRKHeaderObject& header);
    // As Add, but an element the header owns is entered itself instead of a
    // copy, and the header then borrows it from the tree: the header must not
    // be read once the tree is replaced (Read, Rollback, Clear) or the entry
    // removed. An element the header borrows is copied as by Add.
    int32_t AddInPlace(ZRKHeaderObject& header);
    int32_t AddAll(ZRKDatabase& other);
    // Exchanges the two databases' entries (their trees) without copying;
    // both rebuild their look-up indexes on next use.
    void Exchange(ZRKDatabase& other);
    int32_t AddPackageFile(const char* path);
    // The same; entry (when given) receives the entry added for a package
    // file that is no bundle, null when none was added.
    int32_t AddPackageFile(const char* path, XmlNode** entry);
    int32_t Remove(const char* name);
    int32_t RemoveHeader(ZRKHeaderObject& header);
    int32_t Take(const char* name, ZRKHeaderObject& header);
    int32_t Clear();
    int32_t MergePatch(ZRKHeaderObject& patch);
    int32_t Unpatch(const char* name);

    int32_t Find(const char* name, ZRKHeaderObject& header);
    int32_t FindVersion(const char* name, const char* version, ZRKHeaderObject& header, int patchMode);
    int32_t FindByFile(const char* path, ZRKHeaderObject& header);
    int32_t FindByDevice(const char* device, ZRKHeaderObject& header);
    int32_t FindLanguagePackOwner(const char* packName, const char* packVersion, const char* langtag,
                                  ZRKHeaderObject& header);
    int32_t ListDevices(StringList& list);

    int32_t CheckDependencies(ZRKHeaderObject& header, ZRKResultList& results, ZRKDatabase* second);
    int32_t CheckAllDependencies(ZRKResultList& results);
    int32_t IsDependencyMet(const ZRKDependency& dependency);
    // 1 when some entry's InstallRoot contains "%" + name + "%" (with case).
    int IsRootReferenced(const char* name);

    XmlNode* GetRoot() const { return root_; }

protected:
    friend class ZRKDatabaseIterator;

    void NewRoot();
    void MarkAllStale();
    int32_t RebuildNameIndex();
    int32_t RebuildFileIndexes();
    // Appends an entry (a node of no tree) as the last child of the root.
    void AppendEntry(XmlNode* entry);
    // AppendEntry, keeping a current name index current.
    void Enter(XmlNode* entry);
    // AddPackageFile of each package file a bundle expands to.
    int32_t AddExpanded(const char* path);
    // Detaches and deletes an entry of the root.
    void DeleteEntry(XmlNode* entry);

    XmlNode* root_;
    XmlNodeIndex nameIndex_;
    XmlNodeIndex fileIndex_;
    XmlNodeIndex deviceIndex_;
    int32_t nameIndexStale_;
    int32_t otherIndexesStale_;
    int32_t platformCheck_;

private:
    XmlNode* last_;  // last child of the root, or null when not known
};

// Walks the entries in tree order, entries sharing a name included. The
// entry it gives next must not be removed while it is in use.
class ZRKDatabaseIterator : public virtual BaseObject {
public:
    explicit ZRKDatabaseIterator(ZRKDatabase& database);
    ~ZRKDatabaseIterator() override;

    // Lets the header borrow the next entry: 1, or 0 at the end.
    int Next(ZRKHeaderObject& header);
    int Remaining() const;

private:
    XmlNode* next_;
};

// The installed packages, kept in kxtzrk.db in the Windows directory. The
// file is replaced as a whole on save (temporary file, flushed, renamed over
// the old one). Once a load has failed the object never writes the file.
class ZRKInstalledDatabase : public ZRKDatabase {
public:
    ZRKInstalledDatabase();
    // Commits (saves when out of sync).
    ~ZRKInstalledDatabase() override;

    int32_t Commit();
    int32_t Rollback();
    // 0 (a missing file is an empty database); 4 when the file cannot be
    // opened; 31 when it does not read as a header set.
    int32_t Load();
    // 0; 4 when the file cannot be written or replaced; the code of a failed
    // load when one happened.
    int32_t Save();

    int32_t Add(ZRKHeaderObject& header);
    int32_t AddInPlace(ZRKHeaderObject& header);
    int32_t AddAll(ZRKDatabase& other);
    int32_t AddPackageFile(const char* path);
    int32_t Remove(const char* name);
    int32_t Take(const char* name, ZRKHeaderObject& header);
    int32_t Clear();
    int32_t MergePatch(ZRKHeaderObject& patch);
    int32_t Unpatch(const char* name);
    // Sets or clears the scripts-pending mark of the installed package of
    // the name (ZRKHeaderObject::SetScriptsPending): 0, also when the mark is
    // as asked already (the database then stays in sync); 7 when the
    // package is not installed; 1 when the mark cannot be made.
    int32_t SetScriptsPending(const char* name, int on);

    bool IsInSync() const { return inSync_ != 0; }
    // Non-zero (the load's failure code) once a load has failed.
    int32_t LoadFailure() const { return loadFailure_; }

private:
    int32_t inSync_;
    int32_t loadFailure_;
};
