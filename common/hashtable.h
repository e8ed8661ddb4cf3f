// Hash tables under byte-string keys (ELF hash, prime bucket counts, growth
// by the share of non-empty buckets), snapshot iterators, the string maps and
// the self-locking tables.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/threads.h"

// A key as stored: keys below 16 bytes live inline (bytes and a NUL), longer
// ones on the heap (bytes and a NUL), pointed to from the first bytes.
struct HashKey {
    union {
        char inlineBytes[16];
        char* heapBytes;
    } bytes;
    int32_t length;

    const char* Bytes() const { return length < 16 ? bytes.inlineBytes : bytes.heapBytes; }
};

// Compare function of two keys for sorted iterators.
typedef int (*HashKeyCompare)(const HashKey* a, const HashKey* b);

// strcmp of the two keys' bytes read as texts; 0 when either is null.
int CompareKeyTexts(const HashKey* a, const HashKey* b);

uint32_t ElfHash(const void* key, int32_t length);

// Largest prime not above a that is greater than b, stepping a up by a tenth
// until one is found; -1 when the sieve cannot be allocated.
int32_t NearPrime(int32_t a, int32_t b);

class HashTable : public BaseObject {
public:
    HashTable(int32_t bucketCount, float maxLoad);
    ~HashTable() override;
    HashTable(const HashTable&) = delete;

    virtual void* CloneElement(void* element);
    virtual void DeleteElement(void* element);

    int Insert(void* value, const void* key, int32_t length);
    int InsertStr(void* value, const char* text);
    int Replace(void* value, const void* key, int32_t length);
    int ReplaceStr(void* value, const char* text);
    void* Find(const void* key, int32_t length) const;
    void* FindStr(const char* text) const;
    int Remove(const void* key, int32_t length);
    int RemoveStr(const char* text);
    int Clear();
    int Count() const { return count_; }
    int KeysSnapshot(HashKey* keys, int32_t n, bool borrow);
    int Rehash(int32_t bucketCount);
    int Shrink();
    HashTable& operator=(const HashTable& other);
    HashTable& Copy(const HashTable& other);

    int GetStatus() const { return status_.Get(); }
    int32_t BucketCount() const { return bucketCount_; }
    int32_t UsedBuckets() const { return used_; }
    float MaxLoad() const { return maxLoad_; }

protected:
    Status status_;

private:
    struct Entry;
    // Insert (replace false) and Replace (true), their arguments checked.
    int Put(void* value, const void* key, int32_t length, bool replace);
    // Stores an entry whose value and key are already made: duplicate
    // check, append, growth.
    int Store(void* stored, HashKey& key, uint32_t hash, bool checkDuplicate, bool* kept);
    Entry* Lookup(const void* key, int32_t length, uint32_t hash, int32_t* bucket, int32_t* index) const;
    int Grow();
    static DynArray* NewBuckets(int32_t n);
    static void FreeBuckets(DynArray* buckets, int32_t n);

    float load_;
    float maxLoad_;
    int32_t count_;
    int32_t used_;
    int32_t bucketCount_;
    DynArray* buckets_;
};

// Iterator modes.
enum HashIteratorMode { HASH_ITER_KEYS = 1, HASH_ITER_VALUES = 2, HASH_ITER_BORROW = 4 };

// Walks a snapshot of the table's keys taken at construction.
class HashIterator : public BaseObject {
public:
    HashIterator(HashTable& table, int32_t mode);
    ~HashIterator() override;
    HashIterator(const HashIterator&) = delete;
    HashIterator& operator=(const HashIterator&) = delete;

    // Keys mode: the next HashKey; values mode: the next value still present.
    void* Next();
    const char* NextKey(int32_t* length);
    void Reset();

    int GetStatus() const { return status_.Get(); }

protected:
    struct Deferred {};
    HashIterator(HashTable& table, int32_t mode, Deferred);
    void TakeSnapshot();
    void SortSnapshot(HashKeyCompare compare);

    Status status_;
    HashTable* table_;

private:
    HashKey* snapshot_;
    int32_t snapshotCount_;
    int32_t mode_;
    int32_t position_;
    void* current_;
};

class SortedHashIterator : public HashIterator {
public:
    // A null compare function means CompareKeyTexts.
    SortedHashIterator(HashTable& table, int32_t mode, HashKeyCompare compare);

protected:
    SortedHashIterator(HashTable& table, int32_t mode, Deferred);
};

// Text keys including their NUL; values are owned copies of texts.
class StringMap : public HashTable {
public:
    StringMap(int32_t bucketCount, float maxLoad);
    ~StringMap() override;

    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;

    int Insert(const char* key, const char* value);
    int Replace(const char* key, const char* value);
    int Remove(const char* key);
    const char* Find(const char* key) const;
};

// Keys lower-cased and stored without their NUL.
class NoCaseStringMap : public StringMap {
public:
    NoCaseStringMap(int32_t bucketCount, float maxLoad);
    ~NoCaseStringMap() override;

    int Insert(const char* key, const char* value);
    int Replace(const char* key, const char* value);
    int Remove(const char* key);
    const char* Find(const char* key);

private:
    bool Fold(const char* key);

    String scratch_;
};

class StringMapIterator : public SortedHashIterator {
public:
    StringMapIterator(StringMap& map, int32_t mode);
};

// HashTable that locks itself around every operation.
class SyncHashTable : public HashTable, public Lockable {
public:
    SyncHashTable(int32_t bucketCount, float maxLoad);
    ~SyncHashTable() override;

    SyncHashTable& Copy(const HashTable& other);
    int Insert(void* value, const void* key, int32_t length);
    int InsertStr(void* value, const char* text);
    int Replace(void* value, const void* key, int32_t length);
    int ReplaceStr(void* value, const char* text);
    int Remove(const void* key, int32_t length);
    int RemoveStr(const char* text);
    int Clear();
    void* Find(const void* key, int32_t length);
    void* FindStr(const char* text);
    int KeysSnapshot(HashKey* keys, int32_t n);
    int Shrink();
};

class SyncHashIterator : public HashIterator {
public:
    SyncHashIterator(SyncHashTable& table, int32_t mode);

    void* Next();
    const char* NextKey(int32_t* length);

private:
    SyncHashTable* sync_;
};

class SyncSortedHashIterator : public SortedHashIterator {
public:
    SyncSortedHashIterator(SyncHashTable& table, int32_t mode, HashKeyCompare compare);

    void* Next();
    const char* NextKey(int32_t* length);

private:
    SyncHashTable* sync_;
};

// Text keys including their NUL; values are owned String objects.
class ObjectMap : public SyncHashTable {
public:
    ObjectMap(int32_t bucketCount, float maxLoad);
    ~ObjectMap() override;

    void DeleteElement(void* element) override;

    int Insert(const char* key, const char* text);
    int Replace(const char* key, const char* text);
    int Remove(const char* key);
    String* Find(const char* key);
};
