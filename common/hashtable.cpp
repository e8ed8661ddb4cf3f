/*
 * Keeps void* values under byte-string keys in an array of buckets, each a DynArray of entries
 * chosen by ElfHash modulo the bucket count. Insert, Replace and Remove run through Put, Store and
 * Lookup, and every stored or dropped value passes through the CloneElement and DeleteElement
 * hooks, which StringMap and ObjectMap override. A table grows when the share of non-empty buckets
 * reaches maxLoad, and Rehash rebuilds it at a size from NearPrime. Iterators copy the keys first
 * and look each value up again as they go; the Sync classes hold the table's lock for each call. A
 * failure stays in status_, after which Insert, Replace, Remove and Find refuse to work.
 */
#include "common/hashtable.h"

#include <algorithm>
#include <cstring>
#include <new>

// An entry as kept in a bucket; the hash is kept to spare rehashing the key.
struct HashTable::Entry {
    // What CloneElement answered; the table releases it through DeleteElement on removal or
    // clearing.
    void* value;
    HashKey key;
    // The full 32-bit hash; Lookup compares it before any key bytes, and the bucket index is
    // recomputed from it for whatever bucket count is current.
    uint32_t hash;
};

namespace {

// A key of at most 15 bytes plus the NUL written after it lives in the HashKey itself; longer ones
// get a heap copy.
const int32_t kInlineKey = 16;

// Copies the key into a HashKey: inline below 16 bytes, else on the heap.
bool MakeKey(HashKey& out, const void* key, int32_t length) {
    memset(&out, 0, sizeof out);
    out.length = length;
    if (length < kInlineKey) {
        memcpy(out.bytes.inlineBytes, key, length);
        // The extra NUL lets Bytes() be read as C text, as CompareKeyTexts does with strcmp.
        out.bytes.inlineBytes[length] = '\0';
        return true;
    }
    // On failure out keeps its length with a null heap pointer; the caller frees nothing.
    char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (!copy) {
        return false;
    }
    memcpy(copy, key, length);
    copy[length] = '\0';
    out.bytes.heapBytes = copy;
    return true;
}

// Only heap keys hold memory; the pointer is nulled so a second call deletes null and does
// nothing.
void FreeKey(HashKey& key) {
    if (key.length >= kInlineKey) {
        delete[] key.bytes.heapBytes;
        key.bytes.heapBytes = nullptr;
    }
}

// Lengths are compared first, so memcmp never reads past the shorter key.
bool KeyEquals(const HashKey& stored, const void* key, int32_t length) {
    return stored.length == length && memcmp(stored.Bytes(), key, length) == 0;
}

}  // namespace

// Each byte shifts in four bits; a set top nibble is folded into bits 4 to 7 and cleared, so the
// result stays below 2^28. Example: "ab" gives 0x61, then 0x610 + 0x62 = 0x672 (1650); with 7
// buckets it lands in bucket 1650 % 7 = 5.
uint32_t ElfHash(const void* key, int32_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(key);
    uint32_t h = 0;
    for (int32_t i = 0; i < length; ++i) {
        h = (h << 4) + p[i];
        uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
        }
        h &= ~g;
    }
    return h;
}

// Answers the largest prime not above a once that prime is above b; otherwise a grows by a tenth
// (at least 1) and the sieve runs again. Example: Grow with 7 buckets asks NearPrime(14, 7), and
// 13 > 7 gives 13. Answers -1 when the sieve cannot be allocated.
int32_t NearPrime(int32_t a, int32_t b) {
    for (;;) {
        int32_t p = a;
        if (a >= 2) {
            // Sieve of Eratosthenes over 2..a; the largest prime not above a.
            char* composite = new (std::nothrow) char[static_cast<size_t>(a) + 1];
            if (!composite) {
                return -1;
            }
            memset(composite, 0, static_cast<size_t>(a) + 1);
            for (int64_t i = 2; i * i <= a; ++i) {
                if (!composite[i]) {
                    for (int64_t j = i * i; j <= a; j += i) {
                        composite[j] = 1;
                    }
                }
            }
            p = a;
            while (p > 2 && composite[p]) {
                --p;
            }
            delete[] composite;
        }
        // For a below 2, p is a itself, so NearPrime(0, 0) walks up to 1.
        if (p > b) {
            return p;
        }
        int32_t step = a / 10;
        a += step > 0 ? step : 1;
    }
}

int CompareKeyTexts(const HashKey* a, const HashKey* b) {
    if (!a || !b) {
        return 0;
    }
    return strcmp(a->Bytes(), b->Bytes());
}

// --------------------------------------------------------------- HashTable

DynArray* HashTable::NewBuckets(int32_t n) {
    // Raw storage with placement construction, so it must go back through FreeBuckets, which runs
    // each destructor and then operator delete.
    void* raw = ::operator new(sizeof(DynArray) * static_cast<size_t>(n), std::nothrow);
    if (!raw) {
        return nullptr;
    }
    DynArray* buckets = static_cast<DynArray*>(raw);
    for (int32_t i = 0; i < n; ++i) {
        new (&buckets[i]) DynArray(sizeof(Entry), 1, 1.1f);
    }
    return buckets;
}

// Frees the bucket storage only; the entries' keys and values are not touched.
void HashTable::FreeBuckets(DynArray* buckets, int32_t n) {
    if (!buckets) {
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        buckets[i].~DynArray();
    }
    ::operator delete(buckets);
}

HashTable::HashTable(int32_t bucketCount, float maxLoad)
    : load_(0.0f),
      maxLoad_(maxLoad),
      count_(0),
      used_(0),
      bucketCount_(bucketCount > 0 ? bucketCount : 1),
      buckets_(nullptr) {
    // With no buckets, bucketCount_ is 0 so every bucket loop skips, and the status blocks the
    // operations that would divide by it.
    buckets_ = NewBuckets(bucketCount_);
    if (!buckets_) {
        status_.Set(LIB_ERR_MEMORY);
        bucketCount_ = 0;
    }
}

HashTable::~HashTable() {
    // Derived tables have already cleared themselves with their own hooks.
    Clear();
    // DeleteElement calls inside a base destructor reach HashTable's own no-op version, which is
    // why derived tables clear in their own destructors.
    FreeBuckets(buckets_, bucketCount_);
}

// The base table stores the caller's pointer as it is and never frees it.
void* HashTable::CloneElement(void* element) { return element; }

void HashTable::DeleteElement(void*) {}

HashTable::Entry* HashTable::Lookup(const void* key, int32_t length, uint32_t hash, int32_t* bucket,
                                    int32_t* index) const {
    if (!buckets_ || bucketCount_ <= 0) {
        return nullptr;
    }
    // *bucket is set on a miss as well; *index only on a hit.
    int32_t b = static_cast<int32_t>(hash % static_cast<uint32_t>(bucketCount_));
    DynArray& entries = buckets_[b];
    int32_t n = entries.Count();
    for (int32_t i = 0; i < n; ++i) {
        Entry* e = static_cast<Entry*>(entries.Item(i));
        if (e->hash == hash && KeyEquals(e->key, key, length)) {
            if (bucket) {
                *bucket = b;
            }
            if (index) {
                *index = i;
            }
            return e;
        }
    }
    if (bucket) {
        *bucket = b;
    }
    return nullptr;
}

// Appends an entry whose value and key are made (duplicate check, append,
// growth check). *kept tells whether the entry went into the table; when it
// did not, the caller still owns the value and the key.
int HashTable::Store(void* stored, HashKey& key, uint32_t hash, bool checkDuplicate, bool* kept) {
    *kept = false;
    int32_t b = static_cast<int32_t>(hash % static_cast<uint32_t>(bucketCount_));
    DynArray& entries = buckets_[b];
    if (checkDuplicate && Lookup(key.Bytes(), key.length, hash, nullptr, nullptr)) {
        return LIB_ERR_EXISTS;
    }
    Entry entry;
    entry.value = stored;
    // A shallow copy: once the insert succeeds, the heap bytes of the key belong to the entry.
    entry.key = key;
    entry.hash = hash;
    // used_ counts non-empty buckets, not entries; only a bucket's first entry raises it.
    bool wasEmpty = entries.Count() == 0;
    if (entries.Insert(entries.Count(), &entry) != 0) {
        return LIB_ERR_MEMORY;
    }
    *kept = true;
    if (wasEmpty) {
        ++used_;
    }
    ++count_;
    // The entry is already kept here, so an error from growth leaves it in the table and the
    // caller must not free it.
    return Grow();
}

int HashTable::Grow() {
    // Load is non-empty buckets over buckets. Example: 7 buckets with maxLoad 0.8 do not grow at 5
    // used (0.714) but grow at 6 used (0.857), to NearPrime(14, 7) = 13 buckets.
    load_ = static_cast<float>(used_) / static_cast<float>(bucketCount_);
    if (load_ < maxLoad_) {
        return 0;
    }
    // NearPrime fails only when it runs out of memory, which is reported here as LIB_ERR_ARGUMENT.
    int32_t n = NearPrime(2 * bucketCount_, bucketCount_);
    if (n <= 0) {
        return status_.Set(LIB_ERR_ARGUMENT);
    }
    return Rehash(n);
}

// Stores a clone of value under a copy of the key. Both are made before an
// earlier entry of the key is removed (replace), so that running out of
// memory leaves the table as it was.
int HashTable::Put(void* value, const void* key, int32_t length, bool replace) {
    void* stored = CloneElement(value);
    if (!stored) {
        return status_.Set(LIB_ERR_MEMORY);
    }
    HashKey copy;
    if (!MakeKey(copy, key, length)) {
        DeleteElement(stored);
        return status_.Set(LIB_ERR_MEMORY);
    }
    int result = 0;
    // The old entry goes first, so the new one needs no duplicate check; a missing old entry is
    // not an error.
    if (replace) {
        int removed = Remove(key, length);
        if (removed != 0 && removed != LIB_ERR_NOTFOUND) {
            result = status_.Set(removed);
        }
    }
    bool kept = false;
    if (result == 0) {
        result = Store(stored, copy, ElfHash(key, length), !replace, &kept);
    }
    // Whether the error came from Remove, a duplicate or a failed append, the clone and the key
    // copy are released here.
    if (!kept) {
        DeleteElement(stored);
        FreeKey(copy);
    }
    return result;
}

int HashTable::Insert(void* value, const void* key, int32_t length) {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    // A key of length 0 is refused; a duplicate answers LIB_ERR_EXISTS without touching status_.
    if (!key || length <= 0) {
        return LIB_ERR_ARGUMENT;
    }
    return Put(value, key, length, false);
}

int HashTable::InsertStr(void* value, const char* text) {
    if (!text) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    // The length excludes the NUL, unlike StringMap, so "ab" stored here and "ab" stored by
    // StringMap are different keys.
    return Insert(value, text, static_cast<int32_t>(strlen(text)));
}

int HashTable::Replace(void* value, const void* key, int32_t length) {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    // Unlike Insert, a null value is refused.
    if (!value || !key || length <= 0) {
        return LIB_ERR_ARGUMENT;
    }
    return Put(value, key, length, true);
}

int HashTable::ReplaceStr(void* value, const char* text) {
    if (!text) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    return Replace(value, text, static_cast<int32_t>(strlen(text)));
}

void* HashTable::Find(const void* key, int32_t length) const {
    if (!status_.IsOk() || !key || length <= 0) {
        return nullptr;
    }
    Entry* e = Lookup(key, length, ElfHash(key, length), nullptr, nullptr);
    // Null means a miss, a refused key or an error status alike.
    return e ? e->value : nullptr;
}

void* HashTable::FindStr(const char* text) const {
    if (!text) {
        return nullptr;
    }
    return Find(text, static_cast<int32_t>(strlen(text)));
}

int HashTable::Remove(const void* key, int32_t length) {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    if (!key || length <= 0) {
        return LIB_ERR_ARGUMENT;
    }
    int32_t b;
    int32_t i;
    Entry* e = Lookup(key, length, ElfHash(key, length), &b, &i);
    if (!e) {
        return LIB_ERR_NOTFOUND;
    }
    // Copied out first because e points into the bucket storage that Remove changes.
    Entry entry = *e;
    buckets_[b].Remove(i);
    if (buckets_[b].Count() == 0) {
        --used_;
    }
    FreeKey(entry.key);
    DeleteElement(entry.value);
    --count_;
    return LIB_OK;
}

int HashTable::RemoveStr(const char* text) {
    if (!text) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    return Remove(text, static_cast<int32_t>(strlen(text)));
}

int HashTable::Clear() {
    for (int32_t b = 0; b < bucketCount_ && buckets_; ++b) {
        DynArray& entries = buckets_[b];
        // Walking from the last item means each Remove takes the bucket's current last entry.
        for (int32_t i = entries.Count() - 1; i >= 0; --i) {
            Entry entry = *static_cast<Entry*>(entries.Item(i));
            entries.Remove(i);
            FreeKey(entry.key);
            DeleteElement(entry.value);
        }
        // Clear ignores status_; the bucket count stays, only the entries and counters go.
        entries.Free();
    }
    count_ = 0;
    used_ = 0;
    return LIB_OK;
}

int HashTable::KeysSnapshot(HashKey* keys, int32_t n, bool borrow) {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    // The array must have exactly one slot for each entry.
    if (!keys || n <= 0 || n != count_) {
        return LIB_ERR_ARGUMENT;
    }
    int32_t k = 0;
    for (int32_t b = 0; b < bucketCount_; ++b) {
        DynArray& entries = buckets_[b];
        for (int32_t i = 0; i < entries.Count(); ++i) {
            const Entry* e = static_cast<const Entry*>(entries.Item(i));
            // Inline keys are copied whole by assignment; borrowed heap keys share the table's
            // bytes and stay valid only while their entries do.
            if (borrow || e->key.length < kInlineKey) {
                keys[k] = e->key;
            } else if (!MakeKey(keys[k], e->key.Bytes(), e->key.length)) {
                // Frees the heap copies made so far; inline ones hold nothing.
                for (int32_t j = 0; j < k; ++j) {
                    FreeKey(keys[j]);
                }
                return status_.Set(LIB_ERR_MEMORY);
            }
            ++k;
        }
    }
    return LIB_OK;
}

// Moves every entry into n new buckets. The walk goes bucket by bucket and,
// within a bucket, from the last entry to the first; it always stores into
// the table's current buckets, so a growth during the walk carries on in the
// grown table. When the walk fails, the old buckets with every entry are
// put back.
int HashTable::Rehash(int32_t n) {
    if (n <= 0) {
        return status_.Set(LIB_ERR_ARGUMENT);
    }
    DynArray* fresh = NewBuckets(n);
    if (!fresh) {
        return status_.Set(LIB_ERR_MEMORY);
    }
    DynArray* old = buckets_;
    int32_t oldBuckets = bucketCount_;
    int32_t oldCount = count_;
    int32_t oldUsed = used_;
    float oldLoad = load_;

    // Store works on the table's current fields, so these are switched before the walk.
    buckets_ = fresh;
    bucketCount_ = n;
    count_ = 0;
    used_ = 0;

    int result = 0;
    for (int32_t b = 0; b < oldBuckets && result == 0; ++b) {
        DynArray& entries = old[b];
        for (int32_t i = entries.Count() - 1; i >= 0; --i) {
            // The entry is only copied, not removed, so the old bucket still holds it if the walk
            // fails.
            Entry entry = *static_cast<Entry*>(entries.Item(i));
            bool kept;
            result = Store(entry.value, entry.key, entry.hash, false, &kept);
            if (result != 0) {
                break;
            }
        }
    }
    if (result != 0) {
        // Entries placed so far are still held by the old buckets.
        FreeBuckets(buckets_, bucketCount_);
        buckets_ = old;
        bucketCount_ = oldBuckets;
        count_ = oldCount;
        used_ = oldUsed;
        load_ = oldLoad;
        return status_.Set(result);
    }
    // Only the old bucket storage goes; the keys and values now belong to the new buckets.
    FreeBuckets(old, oldBuckets);
    return LIB_OK;
}

int HashTable::Shrink() {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    load_ = static_cast<float>(used_) / static_cast<float>(bucketCount_);
    if (load_ > maxLoad_) {
        return LIB_OK;
    }
    // The target is the first prime NearPrime finds above half the entries. Example: 40 entries in
    // 53 buckets give NearPrime(20, 20): 19 fails, 22 still yields 19, 24 yields 23, so 23
    // buckets.
    int32_t m = NearPrime(count_ / 2, count_ / 2);
    if (m <= 0) {
        return status_.Set(LIB_ERR_ARGUMENT);
    }
    if (m >= bucketCount_) {
        return LIB_OK;
    }
    float keep = maxLoad_;
    // Load cannot exceed 1, so with 5.0 the Stores inside Rehash never trigger growth back.
    maxLoad_ = 5.0f;
    int result = Rehash(m);
    maxLoad_ = keep;
    return result;
}

HashTable& HashTable::operator=(const HashTable& other) { return Copy(other); }

HashTable& HashTable::Copy(const HashTable& other) {
    if (this == &other) {
        return *this;
    }
    // When either table is in error, this one takes the other's status code and nothing is copied.
    if (!status_.IsOk() || !other.status_.IsOk()) {
        status_.Set(other.status_.Get());
        return *this;
    }
    Clear();
    DynArray* fresh = NewBuckets(other.bucketCount_);
    if (!fresh) {
        status_.Set(LIB_ERR_MEMORY);
        return *this;
    }
    // The old buckets go only once the new ones exist, so a failed allocation leaves the cleared
    // table usable.
    FreeBuckets(buckets_, bucketCount_);
    buckets_ = fresh;
    bucketCount_ = other.bucketCount_;
    maxLoad_ = other.maxLoad_;
    for (int32_t b = 0; b < other.bucketCount_; ++b) {
        DynArray& entries = other.buckets_[b];
        for (int32_t i = 0; i < entries.Count(); ++i) {
            const Entry* e = static_cast<const Entry*>(entries.Item(i));
            // Going through Insert means each value passes through this table's cloning hook; only
            // a memory error stops the copy.
            if (Insert(e->value, e->key.Bytes(), e->key.length) == LIB_ERR_MEMORY) {
                status_.Set(LIB_ERR_MEMORY);
                break;
            }
        }
    }
    return *this;
}

// ------------------------------------------------------------ HashIterator

HashIterator::HashIterator(HashTable& table, int32_t mode)
    : table_(&table), snapshot_(nullptr), snapshotCount_(-1), mode_(mode), position_(-1), current_(nullptr) {
    // An empty table or a failed snapshot leaves position_ at -1, so Next answers null.
    TakeSnapshot();
}

HashIterator::HashIterator(HashTable& table, int32_t mode, Deferred)
    : table_(&table), snapshot_(nullptr), snapshotCount_(-1), mode_(mode), position_(-1), current_(nullptr) {}

void HashIterator::TakeSnapshot() {
    if (table_->GetStatus() != 0) {
        status_.Set(table_->GetStatus());
        return;
    }
    int32_t n = table_->Count();
    if (n <= 0) {
        return;
    }
    HashKey* keys = new (std::nothrow) HashKey[n];
    if (!keys) {
        status_.Set(LIB_ERR_MEMORY);
        return;
    }
    // Any failure here, including a count mismatch, is reported as LIB_ERR_MEMORY.
    if (table_->KeysSnapshot(keys, n, (mode_ & HASH_ITER_BORROW) != 0) != 0) {
        delete[] keys;
        status_.Set(LIB_ERR_MEMORY);
        return;
    }
    snapshot_ = keys;
    snapshotCount_ = n;
    position_ = 0;
}

void HashIterator::SortSnapshot(HashKeyCompare compare) {
    if (!snapshot_) {
        return;
    }
    if (!compare) {
        compare = CompareKeyTexts;
    }
    // Stable, so keys that compare equal keep their snapshot order; CompareKeyTexts gives strcmp
    // order.
    std::stable_sort(snapshot_, snapshot_ + snapshotCount_,
                     [compare](const HashKey& a, const HashKey& b) { return compare(&a, &b) < 0; });
}

HashIterator::~HashIterator() {
    bool borrow = (mode_ & HASH_ITER_BORROW) != 0;
    if (snapshot_) {
        if (!borrow) {
            for (int32_t i = 0; i < snapshotCount_; ++i) {
                FreeKey(snapshot_[i]);
            }
        }
        delete[] snapshot_;
    }
    // In value mode without borrowing the last clone handed out is the iterator's, freed here; the
    // table must still exist.
    if (current_ && !borrow) {
        table_->DeleteElement(current_);
    }
}

void* HashIterator::Next() {
    if (!status_.IsOk() || !snapshot_ || position_ < 0 || position_ >= snapshotCount_) {
        return nullptr;
    }
    // Key mode wins when both flags are set; the answer points into the snapshot, which the
    // iterator owns.
    if (mode_ & HASH_ITER_KEYS) {
        return &snapshot_[position_++];
    }
    if (!(mode_ & HASH_ITER_VALUES)) {
        return nullptr;
    }
    bool borrow = (mode_ & HASH_ITER_BORROW) != 0;
    // The previous clone is deleted at each call, so a value stays valid only until the next Next
    // or the iterator's end.
    if (current_ && !borrow) {
        table_->DeleteElement(current_);
    }
    current_ = nullptr;
    while (position_ < snapshotCount_) {
        const HashKey& key = snapshot_[position_++];
        // The qualified call skips any override, so the stored key bytes and length are used as
        // they stand, and keys removed since the snapshot are skipped.
        void* value = table_->HashTable::Find(key.Bytes(), key.length);
        if (value) {
            current_ = borrow ? value : table_->CloneElement(value);
            return current_;
        }
    }
    return nullptr;
}

const char* HashIterator::NextKey(int32_t* length) {
    if (!(mode_ & HASH_ITER_KEYS)) {
        return nullptr;
    }
    HashKey* key = static_cast<HashKey*>(Next());
    if (!key) {
        return nullptr;
    }
    if (length) {
        *length = key->length;
    }
    return key->Bytes();
}

// Rewinds over the same snapshot; changes made to the table since then do not show in the keys.
void HashIterator::Reset() { position_ = 0; }

SortedHashIterator::SortedHashIterator(HashTable& table, int32_t mode, HashKeyCompare compare)
    : HashIterator(table, mode) {
    SortSnapshot(compare);
}

SortedHashIterator::SortedHashIterator(HashTable& table, int32_t mode, Deferred)
    : HashIterator(table, mode, Deferred()) {}

// --------------------------------------------------------------- StringMap

StringMap::StringMap(int32_t bucketCount, float maxLoad) : HashTable(bucketCount, maxLoad) {}

StringMap::~StringMap() { Clear(); }

void* StringMap::CloneElement(void* element) { return CloneTextElement(element); }

void StringMap::DeleteElement(void* element) { DeleteTextElement(element); }

int StringMap::Insert(const char* key, const char* value) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    // Keys include their NUL, so even "" has length 1 and is accepted.
    return HashTable::Insert(const_cast<char*>(value), key, static_cast<int32_t>(strlen(key) + 1));
}

int StringMap::Replace(const char* key, const char* value) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    return HashTable::Replace(const_cast<char*>(value), key, static_cast<int32_t>(strlen(key) + 1));
}

int StringMap::Remove(const char* key) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    return HashTable::Remove(key, static_cast<int32_t>(strlen(key) + 1));
}

const char* StringMap::Find(const char* key) const {
    if (!key) {
        return nullptr;
    }
    return static_cast<const char*>(HashTable::Find(key, static_cast<int32_t>(strlen(key) + 1)));
}

// --------------------------------------------------------- NoCaseStringMap

NoCaseStringMap::NoCaseStringMap(int32_t bucketCount, float maxLoad) : StringMap(bucketCount, maxLoad) {}

NoCaseStringMap::~NoCaseStringMap() { Clear(); }

// scratch_ is one buffer shared by every call, which is why Find cannot be const.
bool NoCaseStringMap::Fold(const char* key) {
    if (!key || scratch_.Assign(key) != 0) {
        return false;
    }
    scratch_.MakeLower();
    return true;
}

int NoCaseStringMap::Insert(const char* key, const char* value) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    if (!Fold(key)) {
        return LIB_ERR_MEMORY;
    }
    // The length here excludes the NUL, so an empty key reaches HashTable with length 0 and is
    // refused.
    return HashTable::Insert(const_cast<char*>(value), scratch_.GetPointer(), static_cast<int32_t>(scratch_.Length()));
}

int NoCaseStringMap::Replace(const char* key, const char* value) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    if (!Fold(key)) {
        return LIB_ERR_MEMORY;
    }
    return HashTable::Replace(const_cast<char*>(value), scratch_.GetPointer(), static_cast<int32_t>(scratch_.Length()));
}

int NoCaseStringMap::Remove(const char* key) {
    if (!key) {
        return status_.IsOk() ? LIB_ERR_ARGUMENT : status_.Get();
    }
    if (!Fold(key)) {
        return LIB_ERR_MEMORY;
    }
    return HashTable::Remove(scratch_.GetPointer(), static_cast<int32_t>(scratch_.Length()));
}

const char* NoCaseStringMap::Find(const char* key) {
    if (!key || !Fold(key)) {
        return nullptr;
    }
    return static_cast<const char*>(HashTable::Find(scratch_.GetPointer(), static_cast<int32_t>(scratch_.Length())));
}

StringMapIterator::StringMapIterator(StringMap& map, int32_t mode) : SortedHashIterator(map, mode, CompareKeyTexts) {}

// ----------------------------------------------------------- SyncHashTable

SyncHashTable::SyncHashTable(int32_t bucketCount, float maxLoad) : HashTable(bucketCount, maxLoad) {}

SyncHashTable::~SyncHashTable() {}

SyncHashTable& SyncHashTable::Copy(const HashTable& other) {
    // Each Sync method holds the lock for that one call only.
    LockHeld held(*this);
    HashTable::Copy(other);
    return *this;
}

int SyncHashTable::Insert(void* value, const void* key, int32_t length) {
    LockHeld held(*this);
    return HashTable::Insert(value, key, length);
}

int SyncHashTable::InsertStr(void* value, const char* text) {
    LockHeld held(*this);
    return HashTable::InsertStr(value, text);
}

int SyncHashTable::Replace(void* value, const void* key, int32_t length) {
    LockHeld held(*this);
    return HashTable::Replace(value, key, length);
}

int SyncHashTable::ReplaceStr(void* value, const char* text) {
    LockHeld held(*this);
    return HashTable::ReplaceStr(value, text);
}

int SyncHashTable::Remove(const void* key, int32_t length) {
    LockHeld held(*this);
    return HashTable::Remove(key, length);
}

int SyncHashTable::RemoveStr(const char* text) {
    LockHeld held(*this);
    return HashTable::RemoveStr(text);
}

int SyncHashTable::Clear() {
    LockHeld held(*this);
    return HashTable::Clear();
}

void* SyncHashTable::Find(const void* key, int32_t length) {
    LockHeld held(*this);
    return HashTable::Find(key, length);
}

void* SyncHashTable::FindStr(const char* text) {
    LockHeld held(*this);
    return HashTable::FindStr(text);
}

int SyncHashTable::KeysSnapshot(HashKey* keys, int32_t n) {
    LockHeld held(*this);
    // Keys are always copied, never borrowed, since the caller reads them after the lock is
    // released.
    return HashTable::KeysSnapshot(keys, n, false);
}

int SyncHashTable::Shrink() {
    LockHeld held(*this);
    return HashTable::Shrink();
}

// The snapshot is taken under the table's lock, so a change on another
// thread cannot tear it.
SyncHashIterator::SyncHashIterator(SyncHashTable& table, int32_t mode)
    : HashIterator(table, mode, Deferred()), sync_(&table) {
    // The lock is held only while the keys are copied; each Next takes it again for its own
    // lookup.
    LockHeld held(table);
    TakeSnapshot();
}

void* SyncHashIterator::Next() {
    if (!table_) {
        return nullptr;
    }
    LockHeld held(*sync_);
    return HashIterator::Next();
}

const char* SyncHashIterator::NextKey(int32_t* length) {
    if (!table_) {
        return nullptr;
    }
    LockHeld held(*sync_);
    return HashIterator::NextKey(length);
}

SyncSortedHashIterator::SyncSortedHashIterator(SyncHashTable& table, int32_t mode, HashKeyCompare compare)
    : SortedHashIterator(table, mode, Deferred()), sync_(&table) {
    LockHeld held(table);
    TakeSnapshot();
    SortSnapshot(compare);
}

void* SyncSortedHashIterator::Next() {
    if (!table_) {
        return nullptr;
    }
    LockHeld held(*sync_);
    return HashIterator::Next();
}

const char* SyncSortedHashIterator::NextKey(int32_t* length) {
    if (!table_) {
        return nullptr;
    }
    LockHeld held(*sync_);
    return HashIterator::NextKey(length);
}

// --------------------------------------------------------------- ObjectMap

ObjectMap::ObjectMap(int32_t bucketCount, float maxLoad) : SyncHashTable(bucketCount, maxLoad) {}

// Clearing here runs while ObjectMap's DeleteElement is still in force, so the Strings are
// deleted.
ObjectMap::~ObjectMap() { SyncHashTable::Clear(); }

void ObjectMap::DeleteElement(void* element) {
    LockHeld held(*this);
    // The map owns each String; the base CloneElement stores the new String itself.
    delete static_cast<String*>(element);
}

int ObjectMap::Insert(const char* key, const char* text) {
    LockHeld held(*this);
    if (!status_.IsOk()) {
        return status_.Get();
    }
    if (!key) {
        return LIB_ERR_ARGUMENT;
    }
    // A value that is not stored is released by the insert itself.
    String* value = new (std::nothrow) String(text);
    if (!value) {
        return status_.Set(LIB_ERR_MEMORY);
    }
    // The key length includes the NUL, as in StringMap.
    return SyncHashTable::Insert(value, key, static_cast<int32_t>(strlen(key) + 1));
}

int ObjectMap::Replace(const char* key, const char* text) {
    LockHeld held(*this);
    if (!status_.IsOk()) {
        return status_.Get();
    }
    if (!key) {
        return LIB_ERR_ARGUMENT;
    }
    String* value = new (std::nothrow) String(text);
    if (!value) {
        return status_.Set(LIB_ERR_MEMORY);
    }
    return SyncHashTable::Replace(value, key, static_cast<int32_t>(strlen(key) + 1));
}

int ObjectMap::Remove(const char* key) {
    if (!key) {
        return LIB_ERR_ARGUMENT;
    }
    return SyncHashTable::Remove(key, static_cast<int32_t>(strlen(key) + 1));
}

String* ObjectMap::Find(const char* key) {
    if (!key) {
        return nullptr;
    }
    // The answer is the map's own String, valid until its key is removed or replaced.
    return static_cast<String*>(SyncHashTable::Find(key, static_cast<int32_t>(strlen(key) + 1)));
}
