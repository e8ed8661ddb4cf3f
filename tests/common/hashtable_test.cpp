/*
 * Tests HashTable and the maps and iterators built on it through their public calls, using two
 * subclasses for element handling: CountingTable keeps the caller's pointers and logs each
 * release, and CopyingTable makes heap copies that a CopyTally checks. A one-byte key hashes to
 * its own byte value, so the growth and rehash tests can work out bucket positions modulo 7, 13 or
 * 43 by hand. FailAllocation(n) makes the n-th allocation from that point fail, counted from zero,
 * and -1 turns it off. The codes checked include 0 for success, 3 for an absent key and 4 for a
 * duplicate. Codes 1 and 2 mark failures whose cause depends on the call.
 */
#include "common/hashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/failalloc.h"

namespace {

// Stores the caller's pointers and records every copy and release.
class CountingTable : public HashTable {
public:
    // The second argument is the largest share of used buckets (not entries) the table allows
    // before it grows.
    CountingTable(int32_t buckets, float maxLoad) : HashTable(buckets, maxLoad) {}
    // Clear runs here so that releases reach this DeleteElement; once the HashTable destructor is
    // running, virtual calls no longer dispatch to this class.
    ~CountingTable() override { Clear(); }
    // An identity copy allocates nothing, so injected failures hit only the table's own storage,
    // and a null element comes back null, which the table takes as a failed copy.
    void* CloneElement(void* element) override {
        ++clones;
        return element;
    }
    // Keeps releases in call order, so a test can check which values went back and how many times.
    void DeleteElement(void* element) override { deleted.push_back(element); }

    // Counts clones, including the one made for an insert the table then refuses.
    int clones = 0;
    std::vector<void*> deleted;
};

// What a CopyingTable did with its copies. Copies are counted and the live
// ones kept by address, so a leaked, doubled or foreign release shows even
// when the allocator hands a freed address out again.
struct CopyTally {
    int made = 0;
    // Counts every release call, foreign ones included, so made == released with foreign == 0
    // means each copy went back exactly once.
    int released = 0;
    int foreign = 0;  // releases of something that is not a live copy
    // Addresses of copies not yet released; a release removes its address, so a second release of
    // the same copy finds nothing and counts as foreign.
    std::set<void*> live;
};

// Stores heap copies of ints and reports them to a tally that outlives it.
class CopyingTable : public HashTable {
public:
    // The tally is held by reference and must outlive the table, because the destructor's Clear
    // still reports to it.
    CopyingTable(int32_t buckets, float maxLoad, CopyTally& tally) : HashTable(buckets, maxLoad), tally_(tally) {}
    ~CopyingTable() override { Clear(); }
    void* CloneElement(void* element) override {
        if (!element) {
            return nullptr;
        }
        int* copy = new int(*static_cast<int*>(element));
        ++tally_.made;
        tally_.live.insert(copy);
        return copy;
    }
    void DeleteElement(void* element) override {
        ++tally_.released;
        // Only an address still in live is freed; anything else is counted instead of deleted, so
        // a double release never frees twice.
        if (tally_.live.erase(element) == 0) {
            ++tally_.foreign;  // not ours to free
            return;
        }
        delete static_cast<int*>(element);
    }

private:
    CopyTally& tally_;
};

// With ElfHash the hash of a single byte is the byte itself, so its bucket is the byte modulo the
// bucket count.
std::string Key1(unsigned char b) { return std::string(1, static_cast<char>(b)); }

// Keys in table order, read through a plain keys iterator.
std::vector<std::string> TableOrder(HashTable& table) {
    std::vector<std::string> out;
    // A plain iterator gives the order the table holds entries in, unsorted, which is what the
    // rehash tests observe.
    HashIterator it(table, HASH_ITER_KEYS);
    while (HashKey* k = static_cast<HashKey*>(it.Next())) {
        // Exactly length bytes are copied, so binary keys and any stored NUL come through
        // unchanged.
        out.emplace_back(k->Bytes(), k->length);
    }
    return out;
}

// ------------------------------------------------------------------ hashing

TEST(HashFunctionsTest, ElfHash) {
    struct Case {
        std::string key;
        uint32_t hash;
    };
    // The first steps follow h = (h << 4) + byte: "ab" gives 97 * 16 + 98 = 1650, and "abc" gives
    // 1650 * 16 + 99 = 26499.
    const Case cases[] = {
        {"a", 97},
        {"ab", 1650},
        {"abc", 26499},
        {"abcdefghijklmnopqrstuvwxyz", 147972106},
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 249350776},
        {std::string("key\0", 4), 466064},
    };
    for (const Case& c : cases) {
        // The length is passed explicitly, so the trailing NUL of the last key is hashed as a
        // byte.
        EXPECT_EQ(ElfHash(c.key.data(), static_cast<int32_t>(c.key.size())), c.hash) << c.key;
    }
}

TEST(HashFunctionsTest, NearPrime) {
    struct Case {
        int32_t a, b, expected;
    };
    // clang-format off
    const Case cases[] = {
        // Growth: the largest prime not above twice the bucket count.
        {14, 7, 13}, {26, 13, 23}, {46, 23, 43}, {86, 43, 83}, {166, 83, 163},
        {326, 163, 317}, {634, 317, 631}, {1262, 631, 1259}, {194, 97, 193}, {2, 1, 2},
        // Shrink: stepping up a tenth at a time until a prime lies above b.
        {0, 0, 1}, {5, 5, 7}, {10, 10, 11}, {50, 50, 53},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Growth cases pass twice the old count, e.g. (14, 7) gives 13, the largest prime not
        // above 14; shrink cases pass a equal to b.
        EXPECT_EQ(NearPrime(c.a, c.b), c.expected) << c.a << "," << c.b;
    }
}

// ------------------------------------------------------------------- growth

TEST(HashTableTest, GrowsWhenTheSixthOfSevenBucketsFills) {
    // At 0.75 of 7 buckets, five used (about 0.71) stays below the limit and six used (about 0.86)
    // triggers growth.
    CountingTable table(7, 0.75f);
    struct Step {
        unsigned char key;  // a one-byte key hashes to its own value
        int32_t buckets;
        int32_t used;
    };
    // clang-format off
    const Step steps[] = {
        {1, 7, 1}, {2, 7, 2}, {3, 7, 3}, {4, 7, 4}, {5, 7, 5},
        {8, 7, 5},   // bucket 1 again: no new bucket in use
        {6, 13, 7},  // 6 / 7 >= 0.75: rehashed to 13, where the six keys use 7 buckets
    };
    // clang-format on
    static int value;
    // Trace: keys 1 to 5 take buckets 1 to 5; 8 mod 7 is 1, adding an entry but no bucket; 6 fills
    // a sixth bucket, the table grows to 13, and there all seven keys land in different buckets.
    for (const Step& s : steps) {
        std::string k = Key1(s.key);
        // Every entry stores the same pointer; only the keys differ.
        ASSERT_EQ(table.Insert(&value, k.data(), 1), 0);
        EXPECT_EQ(table.BucketCount(), s.buckets) << int(s.key);
        EXPECT_EQ(table.UsedBuckets(), s.used) << int(s.key);
    }
    // Count is entries; it equals the used buckets here only because nothing collides among 13
    // buckets.
    EXPECT_EQ(table.Count(), 7);
}

TEST(HashTableTest, GrowthSequence) {
    struct Case {
        int32_t initial;
        std::vector<int32_t> sequence;
    };
    const Case cases[] = {
        {7, {7, 13, 23, 43, 83, 163, 317, 631, 1259}},
        {97, {97, 193, 383}},
    };
    for (const Case& c : cases) {
        // The keys are not hand-picked, so the loop inserts until as many bucket counts as
        // expected have been seen.
        StringMap map(c.initial, 0.75f);
        std::vector<int32_t> seen{map.BucketCount()};
        for (int i = 0; seen.size() < c.sequence.size(); ++i) {
            // Stops a table that never grows from looping forever.
            ASSERT_LT(i, 100000);
            std::string key = "key" + std::to_string(i);
            ASSERT_EQ(map.Insert(key.c_str(), "v"), 0);
            // A change in bucket count after one insert marks one growth step.
            if (map.BucketCount() != seen.back()) {
                seen.push_back(map.BucketCount());
                // Growth happens exactly when the share of used buckets reaches the maximum.
                EXPECT_LT(map.UsedBuckets(), map.BucketCount());
            }
        }
        // Each step is NearPrime of twice the count: 7 to 13 to 23, and 97 to 193 to 383.
        EXPECT_EQ(seen, c.sequence);
    }
}

TEST(HashTableTest, RehashReversesEntriesSharingABucket) {
    CountingTable table(7, 0.75f);
    static int value;
    // 1 and 92 share bucket 1 of 7 and of 13.
    for (unsigned char b : {1, 92, 2, 3, 4}) {
        std::string k = Key1(b);
        table.Insert(&value, k.data(), 1);
    }
    // Before growth, 1 and 92 sit together in bucket 1 in insertion order.
    EXPECT_EQ(TableOrder(table), (std::vector<std::string>{Key1(1), Key1(92), Key1(2), Key1(3), Key1(4)}));
    std::string k = Key1(5);
    table.Insert(&value, k.data(), 1);
    k = Key1(6);
    table.Insert(&value, k.data(), 1);
    // Key 6 filled the sixth of 7 buckets, so the table grew to 13.
    ASSERT_EQ(table.BucketCount(), 13);
    // 91 is 7 * 13, so 92 stays with 1 in bucket 1 of 13, and the rehash has reversed the two.
    EXPECT_EQ(TableOrder(table),
              (std::vector<std::string>{Key1(92), Key1(1), Key1(2), Key1(3), Key1(4), Key1(5), Key1(6)}));
}

TEST(HashTableTest, RehashWithNestedGrowth) {
    CountingTable table(64, 0.75f);
    static int values[26];
    for (int i = 0; i < 26; ++i) {
        std::string k = Key1(static_cast<unsigned char>('a' + i));
        ASSERT_EQ(table.Insert(&values[i], k.data(), 1), 0);
    }
    // Re-inserting into 3 buckets grows on the way: 3, 5, 7, 13, 23, 43.
    EXPECT_EQ(table.Rehash(3), 0);
    // 'a' to 'z' are 97 to 122, which modulo 43 are 11 to 36, all distinct, hence 26 used buckets.
    EXPECT_EQ(table.BucketCount(), 43);
    EXPECT_EQ(table.Count(), 26);
    EXPECT_EQ(table.UsedBuckets(), 26);
    for (int i = 0; i < 26; ++i) {
        std::string k = Key1(static_cast<unsigned char>('a' + i));
        EXPECT_EQ(table.Find(k.data(), 1), &values[i]);
    }
    // The 26 clones all come from the inserts above.
    EXPECT_EQ(table.clones, 26);  // a rehash copies nothing
}

TEST(HashTableTest, FailedRehashKeepsEveryEntry) {
    static int values[26];
    // Each failure point must leave the old 64-bucket layout whole.
    for (int failAt : {0, 1, 5, 20}) {
        std::vector<void*> released;
        {
            CountingTable table(64, 0.75f);
            for (int i = 0; i < 26; ++i) {
                std::string k = Key1(static_cast<unsigned char>('a' + i));
                ASSERT_EQ(table.Insert(&values[i], k.data(), 1), 0);
            }
            FailAllocation(failAt);  // 0: the bucket array, then bucket storage
            EXPECT_EQ(table.Rehash(101), 1) << failAt;
            FailAllocation(-1);
            // The failure stays as table status 1 after injection is turned off.
            EXPECT_EQ(table.GetStatus(), 1);
            EXPECT_EQ(table.BucketCount(), 64);
            EXPECT_EQ(table.Count(), 26);
            EXPECT_EQ(table.UsedBuckets(), 26);
            // Clear works on the spoiled table too.
            table.Clear();
            released = table.deleted;
        }
        std::sort(released.begin(), released.end());
        std::vector<void*> expected;
        for (int& v : values) {
            expected.push_back(&v);
        }
        std::sort(expected.begin(), expected.end());
        // Both lists are sorted, so the check ignores table order but fails on a missed or doubled
        // release.
        EXPECT_EQ(released, expected) << failAt;
    }
}

TEST(HashTableTest, FailedGrowthKeepsTheEntry) {
    static int value;
    // With one bucket, the first insert uses all of it (1/1 >= 0.75), so growth starts at once.
    CountingTable table(1, 0.75f);
    // Allocations: the bucket's storage, then the prime sieve of the growth.
    FailAllocation(1);
    // The entry is already stored when growth fails, so Insert answers 2 while Count is 1.
    EXPECT_EQ(table.Insert(&value, "k", 1), 2);
    FailAllocation(-1);
    EXPECT_EQ(table.GetStatus(), 2);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.BucketCount(), 1);
    EXPECT_EQ(table.Find("k", 1), nullptr);  // refused while spoiled
    table.Clear();
    // Clear releases the stored value despite the spoiled status.
    EXPECT_EQ(table.deleted, (std::vector<void*>{&value}));
}

TEST(HashTableTest, ClearResetsUsedBuckets) {
    CountingTable table(7, 0.75f);
    static int value;
    for (unsigned char b : {1, 2, 3, 4, 5}) {
        std::string k = Key1(b);
        table.Insert(&value, k.data(), 1);
    }
    // Clear must zero the used-bucket count as well as the entries.
    EXPECT_EQ(table.Clear(), 0);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.UsedBuckets(), 0);
    for (unsigned char b : {1, 2, 3, 4, 5}) {
        std::string k = Key1(b);
        table.Insert(&value, k.data(), 1);
    }
    // A stale used count would have grown the table during these five inserts; only the sixth key
    // should.
    EXPECT_EQ(table.BucketCount(), 7);
    std::string k = Key1(6);
    table.Insert(&value, k.data(), 1);
    EXPECT_EQ(table.BucketCount(), 13);
}

// --------------------------------------------------------------------- keys

TEST(HashTableTest, ShortLongAndBinaryKeys) {
    static int values[8];
    // clang-format off
    const std::string keys[] = {
        std::string(15, 'k'),              // inline
        std::string(16, 'k'),              // heap
        std::string(300, 'L'),             // heap, long
        std::string("a\0b", 3),            // binary, inline
        std::string("a\0c", 3),            // differs after the NUL
        std::string("\0", 1),              // a lone NUL byte
        std::string("\xff\x00\xfe", 3),    // high bytes
        std::string(17, '\0'),             // binary, heap
    };
    // clang-format on
    CountingTable table(7, 0.75f);
    for (int i = 0; i < 8; ++i) {
        // Lengths are explicit, so keys with NUL bytes are stored whole.
        ASSERT_EQ(table.Insert(&values[i], keys[i].data(), static_cast<int32_t>(keys[i].size())), 0) << i;
    }
    EXPECT_EQ(table.Count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table.Find(keys[i].data(), static_cast<int32_t>(keys[i].size())), &values[i]) << i;
    }
    // A prefix or an extension is a different key.
    EXPECT_EQ(table.Find(keys[1].data(), 15), &values[0]);
    EXPECT_EQ(table.Find(std::string(14, 'k').data(), 14), nullptr);
    EXPECT_EQ(table.Find("a", 1), nullptr);

    std::vector<HashKey> snapshot(8);
    ASSERT_EQ(table.KeysSnapshot(snapshot.data(), 8, false), 0);
    std::set<std::string> got;
    for (HashKey& k : snapshot) {
        // A snapshot key has a NUL after its length, binary keys included.
        EXPECT_EQ(k.Bytes()[k.length], '\0');
        got.emplace(k.Bytes(), k.length);
        // Keys of 16 bytes or more carry heap bytes that the caller must free; shorter ones are
        // inline.
        if (k.length >= 16) {
            delete[] k.bytes.heapBytes;
        }
    }
    EXPECT_EQ(got, std::set<std::string>(std::begin(keys), std::end(keys)));
    // A buffer too small for all 8 keys, or a null buffer, is refused with 2.
    EXPECT_EQ(table.KeysSnapshot(snapshot.data(), 7, false), 2);
    EXPECT_EQ(table.KeysSnapshot(nullptr, 8, false), 2);
}

TEST(HashTableTest, ArgumentsDuplicatesAndRemoval) {
    static int a, b;
    CountingTable table(7, 0.75f);
    // A null key or a zero length is refused with 2 before anything is stored.
    EXPECT_EQ(table.Insert(&a, nullptr, 1), 2);
    EXPECT_EQ(table.Insert(&a, "k", 0), 2);
    EXPECT_EQ(table.InsertStr(&a, "key"), 0);
    // A duplicate answers 4 and keeps the first value.
    EXPECT_EQ(table.InsertStr(&b, "key"), 4);
    // A refused duplicate does not spoil the table.
    EXPECT_EQ(table.GetStatus(), 0);
    EXPECT_EQ(table.FindStr("key"), &a);
    // The duplicate's value was cloned before the refusal, and that copy was released.
    EXPECT_EQ(table.deleted, (std::vector<void*>{&b}));  // the refused copy

    EXPECT_EQ(table.Find(nullptr, 3), nullptr);
    EXPECT_EQ(table.Remove(nullptr, 1), 2);
    EXPECT_EQ(table.RemoveStr("nope"), 3);
    EXPECT_EQ(table.RemoveStr("key"), 0);
    // Remove released the stored value after the earlier refused copy.
    EXPECT_EQ(table.deleted, (std::vector<void*>{&b, &a}));
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.UsedBuckets(), 0);
    EXPECT_EQ(table.FindStr("key"), nullptr);

    // A null value with the identity copy is a failed copy.
    EXPECT_EQ(table.InsertStr(nullptr, "x"), 1);
    EXPECT_EQ(table.GetStatus(), 1);
    // With status 1 set, later Insert and Remove calls answer 1, even for keys they would
    // otherwise store or report absent.
    EXPECT_EQ(table.InsertStr(&a, "y"), 1);
    EXPECT_EQ(table.RemoveStr("y"), 1);
}

TEST(HashTableTest, FailedKeyCopyReleasesTheValue) {
    static int a;
    CountingTable table(7, 0.75f);
    std::string longKey(20, 'x');
    FailAllocation(0);
    // A 20-byte key needs heap bytes and allocation 0 is that copy; the value already cloned is
    // released so nothing leaks.
    EXPECT_EQ(table.Insert(&a, longKey.data(), 20), 1);
    FailAllocation(-1);
    EXPECT_EQ(table.GetStatus(), 1);
    EXPECT_EQ(table.deleted, (std::vector<void*>{&a}));
}

TEST(HashTableTest, ReplaceReleasesExactlyOnce) {
    CopyTally tally;
    {
        CopyingTable table(7, 0.75f, tally);
        int one = 1, two = 2, three = 3;
        ASSERT_EQ(table.InsertStr(&one, "k"), 0);
        // Replace copies the new value and releases the old copy: made 2, released 1.
        ASSERT_EQ(table.ReplaceStr(&two, "k"), 0);
        EXPECT_EQ(tally.made, 2);
        ASSERT_EQ(tally.released, 1);
        EXPECT_EQ(*static_cast<int*>(table.FindStr("k")), 2);
        EXPECT_EQ(table.Count(), 1);
        // Replace of an absent key inserts.
        ASSERT_EQ(table.ReplaceStr(&three, "new"), 0);
        EXPECT_EQ(table.Count(), 2);
        // Null arguments are refused with 2 before any copy, which is why made ends at 3.
        EXPECT_EQ(table.ReplaceStr(nullptr, "k"), 2);
        EXPECT_EQ(table.ReplaceStr(&three, nullptr), 2);
        table.Clear();
        // Clear released the two remaining copies.
        EXPECT_EQ(tally.released, 3);
    }
    // The destructor releases nothing twice.
    EXPECT_EQ(tally.made, 3);
    EXPECT_EQ(tally.released, 3);
    EXPECT_EQ(tally.foreign, 0);
    EXPECT_TRUE(tally.live.empty());
}

TEST(HashTableTest, CopyKeepsLayoutAndClones) {
    StringMap source(7, 0.75f);
    for (const char* k : {"alpha", "beta", "gamma", "delta", "a-rather-long-key-name"}) {
        source.Insert(k, k);
    }
    // The target differs in bucket count, maximum load and contents, so the assignment must
    // overwrite each.
    StringMap target(3, 0.5f);
    target.Insert("old", "x");
    target = source;
    EXPECT_EQ(target.BucketCount(), source.BucketCount());
    EXPECT_EQ(target.MaxLoad(), source.MaxLoad());
    EXPECT_EQ(TableOrder(target), TableOrder(source));
    EXPECT_EQ(target.Find("old"), nullptr);
    ASSERT_NE(target.Find("gamma"), nullptr);
    EXPECT_STREQ(target.Find("gamma"), "gamma");
    // Different addresses show the value was cloned, not shared.
    EXPECT_NE(target.Find("gamma"), source.Find("gamma"));
}

// -------------------------------------------------------------- string maps

TEST(StringMapTest, KeysIncludeTheirNul) {
    StringMap map(7, 0.75f);
    static char other[] = "other";
    // Insert on a StringMap keys "ab" with its NUL (3 bytes); InsertStr below uses the same text
    // without it, so both keys coexist.
    EXPECT_EQ(map.Insert("ab", "with nul"), 0);
    EXPECT_EQ(map.InsertStr(other, "ab"), 0);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_STREQ(map.Find("ab"), "with nul");
    EXPECT_STREQ(static_cast<char*>(map.FindStr("ab")), "other");
    // The duplicate is refused with 4 and the first value stays.
    EXPECT_EQ(map.Insert("ab", "again"), 4);
    EXPECT_STREQ(map.Find("ab"), "with nul");
    EXPECT_EQ(map.Replace("ab", "new"), 0);
    EXPECT_STREQ(map.Find("ab"), "new");
    EXPECT_EQ(map.Insert(nullptr, "x"), 2);
    EXPECT_EQ(map.Replace("ab", nullptr), 2);
    EXPECT_EQ(map.Insert("", "empty key"), 0);  // the key is the NUL alone
    EXPECT_STREQ(map.Find(""), "empty key");
    EXPECT_EQ(map.Remove("ab"), 0);
    // A second removal finds nothing and answers 3.
    EXPECT_EQ(map.Remove("ab"), 3);
    EXPECT_EQ(map.Find("ab"), nullptr);
}

TEST(StringMapTest, NoCaseKeys) {
    NoCaseStringMap map(7, 0.75f);
    EXPECT_EQ(map.Insert("Key", "v1"), 0);
    EXPECT_STREQ(map.Find("KEY"), "v1");
    EXPECT_STREQ(map.Find("key"), "v1");
    EXPECT_EQ(map.Insert("kEy", "v2"), 4);
    EXPECT_EQ(map.Replace("KEY", "v3"), 0);
    EXPECT_STREQ(map.Find("Key"), "v3");
    EXPECT_STREQ(static_cast<char*>(map.FindStr("key")), "v3");  // stored lower-cased, no NUL
    // An empty key is refused with 2 here, unlike StringMap, where the NUL alone forms a key.
    EXPECT_EQ(map.Insert("", "v"), 2);
    EXPECT_EQ(map.Remove("KeY"), 0);
    EXPECT_EQ(map.Count(), 0);
}

TEST(StringMapTest, IteratorDeliversSortedKeysAndValues) {
    StringMap map(7, 0.75f);
    map.Insert("y", "Y");
    map.Insert("x", "X");
    map.Insert("z", "Z");
    {
        StringMapIterator keys(map, HASH_ITER_KEYS);
        std::vector<std::string> got;
        int32_t length = 0;
        while (const char* k = keys.NextKey(&length)) {
            got.push_back(k);
            // A length of 2 counts the NUL after the single letter.
            EXPECT_EQ(length, 2);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"x", "y", "z"}));
        // Reset starts again from the first key in sorted order.
        keys.Reset();
        EXPECT_STREQ(keys.NextKey(nullptr), "x");
    }
    {
        StringMapIterator values(map, HASH_ITER_VALUES);
        EXPECT_EQ(values.NextKey(nullptr), nullptr);  // not in keys mode
        // "y" is removed after the iterator was built and is not delivered.
        map.Remove("y");
        std::vector<std::string> got;
        while (const char* v = static_cast<const char*>(values.Next())) {
            got.push_back(v);
            // Without HASH_ITER_BORROW each value delivered is a copy, so its address differs from
            // what Find returns.
            EXPECT_NE(v, map.Find(v[0] == 'X' ? "x" : "z"));  // a copy
        }
        EXPECT_EQ(got, (std::vector<std::string>{"X", "Z"}));
    }
    {
        StringMapIterator borrowed(map, HASH_ITER_VALUES | HASH_ITER_BORROW);
        // With HASH_ITER_BORROW the stored pointers come back as they are.
        EXPECT_EQ(borrowed.Next(), map.Find("x"));
        EXPECT_EQ(borrowed.Next(), map.Find("z"));
        EXPECT_EQ(borrowed.Next(), nullptr);
    }
    {
        // With neither keys nor values requested, nothing is delivered.
        HashIterator neither(map, 0);
        EXPECT_EQ(neither.Next(), nullptr);
    }
}

TEST(StringMapTest, SortedIteratorWithOwnCompare) {
    StringMap map(7, 0.75f);
    for (const char* k : {"b", "c", "a"}) {
        map.Insert(k, k);
    }
    // Negating CompareKeyTexts reverses the order.
    auto reverse = [](const HashKey* a, const HashKey* b) { return -CompareKeyTexts(a, b); };
    SortedHashIterator it(map, HASH_ITER_KEYS, reverse);
    std::vector<std::string> got;
    while (const char* k = it.NextKey(nullptr)) {
        got.push_back(k);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(StringMapTest, IteratorsWithNothingToDeliver) {
    StringMap empty(7, 0.75f);
    StringMapIterator a(empty, HASH_ITER_KEYS);
    EXPECT_EQ(a.Next(), nullptr);
    a.Reset();
    EXPECT_EQ(a.Next(), nullptr);

    StringMap map(7, 0.75f);
    map.Insert("k", "v");
    FailAllocation(0);  // the snapshot
    StringMapIterator b(map, HASH_ITER_VALUES);
    FailAllocation(-1);
    // The failed snapshot stays as iterator status 1, and Next answers null.
    EXPECT_EQ(b.GetStatus(), 1);
    EXPECT_EQ(b.Next(), nullptr);
}

// ------------------------------------------------------ synchronized tables

TEST(SyncHashTableTest, WrappedOperationsAndShrink) {
    SyncHashTable table(97, 0.75f);
    static int values[10];
    for (int i = 0; i < 10; ++i) {
        std::string k = "k" + std::to_string(i);
        ASSERT_EQ(table.InsertStr(&values[i], k.c_str()), 0);
    }
    EXPECT_EQ(table.FindStr("k3"), &values[3]);
    EXPECT_EQ(table.Find("k4", 2), &values[4]);
    // Key k9 now points at values[0], so the check below stops before k9.
    EXPECT_EQ(table.ReplaceStr(&values[0], "k9"), 0);
    EXPECT_EQ(table.FindStr("k9"), &values[0]);
    // 10 entries: shrink to the first prime above 5 found by tenths, 7.
    EXPECT_EQ(table.Shrink(), 0);
    EXPECT_EQ(table.BucketCount(), 7);
    EXPECT_EQ(table.MaxLoad(), 0.75f);
    EXPECT_EQ(table.Count(), 10);
    for (int i = 0; i < 9; ++i) {
        std::string k = "k" + std::to_string(i);
        EXPECT_EQ(table.FindStr(k.c_str()), &values[i]);
    }
    // Already small enough: nothing changes.
    EXPECT_EQ(table.Shrink(), 0);
    EXPECT_EQ(table.BucketCount(), 7);

    std::vector<HashKey> keys(10);
    EXPECT_EQ(table.KeysSnapshot(keys.data(), 10), 0);
    EXPECT_EQ(table.RemoveStr("k1"), 0);
    EXPECT_EQ(table.Remove("k2", 2), 0);
    EXPECT_EQ(table.Count(), 8);
    EXPECT_EQ(table.Clear(), 0);
    EXPECT_EQ(table.Count(), 0);
}

TEST(SyncHashTableTest, ShrinkToThePrimeAboveHalfTheCount) {
    SyncHashTable table(7, 0.75f);
    static int value;
    for (unsigned char b : {1, 2, 3, 4, 5}) {
        std::string k = Key1(b);
        table.Insert(&value, k.data(), 1);
    }
    // 5 / 7 is not above the maximum: the table shrinks to the first prime
    // above half its count.
    EXPECT_EQ(table.Shrink(), 0);
    // Half of 5 entries is 2.5, and the first prime above it is 3.
    EXPECT_EQ(table.BucketCount(), 3);
    EXPECT_EQ(table.Count(), 5);
}

TEST(SyncHashTableTest, SyncIterators) {
    SyncHashTable table(7, 0.75f);
    static int values[3];
    table.InsertStr(&values[0], "b");
    table.InsertStr(&values[1], "a");
    table.InsertStr(&values[2], "c");
    // A null compare gives the default sorted order a, b, c.
    SyncSortedHashIterator sorted(table, HASH_ITER_KEYS, nullptr);
    std::vector<std::string> got;
    while (const char* k = sorted.NextKey(nullptr)) {
        got.emplace_back(k);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));

    SyncHashIterator plain(table, HASH_ITER_VALUES);
    std::set<void*> seen;
    // Plain iteration order is not checked, only the set of values.
    while (void* v = plain.Next()) {
        seen.insert(v);
    }
    EXPECT_EQ(seen, (std::set<void*>{&values[0], &values[1], &values[2]}));
}

TEST(SyncHashTableTest, SnapshotWaitsForTheLock) {
    SyncHashTable table(7, 0.75f);
    static int value;
    table.InsertStr(&value, "k");
    for (int sorted = 0; sorted < 2; ++sorted) {
        std::atomic<bool> built{false};
        std::unique_ptr<HashIterator> it;
        // The main thread holds the table lock while the worker builds an iterator, which must
        // block until Unlock.
        table.Lock();
        std::thread t([&] {
            if (sorted) {
                it.reset(new SyncSortedHashIterator(table, HASH_ITER_KEYS, nullptr));
            } else {
                it.reset(new SyncHashIterator(table, HASH_ITER_KEYS));
            }
            built = true;
        });
        // 150 ms is time enough for an unblocked worker to finish; built must still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(built.load()) << sorted;
        table.Unlock();
        t.join();
        EXPECT_TRUE(built.load());
        // The iterator built after the unlock sees the key.
        EXPECT_STREQ(it->NextKey(nullptr), "k");
    }
}

TEST(ObjectMapTest, OwnsStringValues) {
    // Find returns a pointer to the stored string, hence the dereference below.
    ObjectMap map(7, 0.75f);
    EXPECT_EQ(map.Insert("name", "first"), 0);
    // A duplicate is refused with 4 and the first string stays.
    EXPECT_EQ(map.Insert("name", "again"), 4);
    ASSERT_NE(map.Find("name"), nullptr);
    EXPECT_STREQ(*map.Find("name"), "first");
    EXPECT_EQ(map.Replace("name", "second"), 0);
    EXPECT_STREQ(*map.Find("name"), "second");
    // A null key is refused with 2.
    EXPECT_EQ(map.Insert(nullptr, "x"), 2);
    EXPECT_EQ(map.Insert("other", "o"), 0);
    EXPECT_EQ(map.Remove("name"), 0);
    EXPECT_EQ(map.Remove("name"), 3);
    EXPECT_EQ(map.Find("name"), nullptr);
    // Only "other" remains.
    EXPECT_EQ(map.Count(), 1);
    // "other" is released by the destructor (the leak checker watches).
}

}  // namespace
