// A set of package headers keyed by their exact Name text, at most one per
// name, with a marked subset. The set borrows the header elements.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/hashtable.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "federation/zrk/zrklib/zrkresult.h"

class ZRKDatabase;

class ZRKPackageSet : public BaseObject {
public:
    ZRKPackageSet();
    // Every entry of the database (of entries sharing a name, the first).
    explicit ZRKPackageSet(ZRKDatabase& database);
    ~ZRKPackageSet() override;
    ZRKPackageSet(const ZRKPackageSet&) = delete;
    ZRKPackageSet& operator=(const ZRKPackageSet&) = delete;

    // 0; 5 without a Name text; 23 when the name is a member already.
    int32_t Add(ZRKHeaderObject& header);
    int32_t AddAll(ZRKDatabase& database);
    int32_t AddSet(ZRKPackageSet& other);
    int32_t Remove(const char* name);
    int32_t Clear();
    int32_t Find(const char* name, ZRKHeaderObject& header);
    int32_t SetMark(const char* name, int mark);
    int IsMarked(const char* name) const;
    void ClearMarks();
    int32_t FindLanguagePackOwner(const char* packName, const char* packVersion, const char* langtag,
                                  ZRKHeaderObject& header);
    int32_t CheckDependencies(ZRKHeaderObject& header, ZRKResultList& results, ZRKPackageSet* other);
    int32_t CheckAllDependencies(ZRKResultList& results);
    int32_t IsDependencyMet(const ZRKDependency& dependency);

    int Count() const { return members_.Count(); }

private:
    friend class ZRKPackageSetIterator;

    XmlNodeIndex members_;
    XmlNodeIndex marks_;
};

enum ZRKPackageSetMode { ZRK_SET_ALL = 0, ZRK_SET_MARKED = 1, ZRK_SET_UNMARKED = 2 };

class ZRKPackageSetIterator : public BaseObject {
public:
    ZRKPackageSetIterator(ZRKPackageSet& set, int mode);
    ~ZRKPackageSetIterator() override;
    ZRKPackageSetIterator(const ZRKPackageSetIterator&) = delete;
    ZRKPackageSetIterator& operator=(const ZRKPackageSetIterator&) = delete;

    // Lets the header borrow the next member the mode admits: 1, or 0.
    int Next(ZRKHeaderObject& header);

private:
    HashIterator iterator_;
    ZRKPackageSet* set_;
    int mode_;
};
