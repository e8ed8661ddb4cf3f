/*
 * Tests the list containers. DynArray stores fixed-size elements and follows a growth rule.
 * PtrList is checked together with its iterators, which each need one of a fixed number of slots.
 * SortedList does binary insertion, StringList and DynStringList hold their own string copies and
 * join and split them, and SyncList adds locking. Across them the tests expect 0 for success, 2
 * for a refused argument such as a null element or negative index, and 3 for an index out of
 * range. CountingList stores the pointers themselves and records each copy and release, so tests
 * can check the order of releases. FailAllocation(0) and FailAllocation(-1) bracket an operation
 * whose allocation is made to fail.
 */
#include "common/lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/failalloc.h"

namespace {

// Copies each item into a std::string, so that whole lists compare with EXPECT_EQ.
std::vector<std::string> Texts(const StringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list.Item(i));
    }
    return out;
}

// Records what the list copies and releases; the stored pointer is the
// element itself, so no allocation is involved.
class CountingList : public PtrList {
public:
    // The argument is passed to PtrList as the number of iterator slots; the tests show one slot
    // admits one iterator at a time, and the default 0 admits none.
    explicit CountingList(int slots = 0) : PtrList(slots) {}
    // Clear runs here because, once the base destructor runs, virtual calls no longer reach the
    // DeleteElement override below.
    ~CountingList() override { Clear(); }
    void* CloneElement(void* element) override {
        ++clones;
        // Returning the element itself means that copies compare equal to the originals; failClone
        // yields null to reach the failed-copy path.
        return failClone ? nullptr : element;
    }
    // Records releases in the order they happen.
    void DeleteElement(void* element) override { deleted.push_back(element); }

    int clones = 0;
    bool failClone = false;
    std::vector<void*> deleted;
};

// ----------------------------------------------------------------- DynArray

struct GrowthCase {
    float factor;
    int32_t initial;
    int inserts;
    // The capacity expected after insert i, indexed by i.
    std::vector<int32_t> capacities;  // after each insert
};

// Growth happens only when an insert finds the array full, and always adds at least one slot. With
// factor 2 from 1 the capacity doubles: 1, 2, 4, 8, 16. With factor 1.1 a tenth of any capacity
// below 10 is under one, so growth is by one. An initial capacity of 4 holds four inserts before
// the factor 0.5 rule adds one.
TEST(DynArrayTest, GrowthSequences) {
    const GrowthCase cases[] = {
        // The lists' rule: doubling from 1.
        {2.0f, 1, 9, {1, 2, 4, 4, 8, 8, 8, 8, 16}},
        // The buckets' rule: one at a time up to 10, then by a tenth.
        {1.1f, 1, 14, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        // A factor of 1 grows by one.
        {1.0f, 2, 4, {2, 2, 3, 4}},
        // A factor below 1 still grows by one.
        {0.5f, 4, 6, {4, 4, 4, 4, 5, 6}},
    };
    for (const GrowthCase& c : cases) {
        DynArray array(sizeof(int), c.initial, c.factor);
        for (int i = 0; i < c.inserts; ++i) {
            // Inserting at Count() appends.
            ASSERT_EQ(array.Insert(array.Count(), &i), 0);
            EXPECT_EQ(array.Capacity(), c.capacities[i]) << "factor " << c.factor << " insert " << i;
        }
        for (int i = 0; i < c.inserts; ++i) {
            EXPECT_EQ(*static_cast<int*>(array.Item(i)), i);
        }
    }
}

// The capacities fit truncating capacity times 1.1, with at least one more. For example 19 × 1.1 =
// 20.9 gives 20, then 20 × 1.1 = 22, 22 × 1.1 = 24.2 gives 24, and 24 × 1.1 = 26.4 gives 26.
TEST(DynArrayTest, LargeBucketGrowthByATenth) {
    DynArray array(sizeof(int), 1, 1.1f);
    std::vector<int32_t> seen;
    for (int i = 0; i < 25; ++i) {
        array.Insert(array.Count(), &i);
        if (seen.empty() || seen.back() != array.Capacity()) {
            seen.push_back(array.Capacity());
        }
    }
    // clang-format off
    const std::vector<int32_t> expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 22, 24, 26};
    // clang-format on
    EXPECT_EQ(seen, expected);
}

TEST(DynArrayTest, InsertRemoveSwapAndBounds) {
    DynArray array(sizeof(int), 1, 2.0f);
    int v[] = {10, 20, 30};
    EXPECT_EQ(array.Item(0), nullptr);
    EXPECT_EQ(array.Remove(0), 3);
    // A negative index and a null element are both refused with 2.
    EXPECT_EQ(array.Insert(-1, &v[0]), 2);
    EXPECT_EQ(array.Insert(0, nullptr), 2);
    EXPECT_EQ(array.Insert(0, &v[1]), 0);
    EXPECT_EQ(array.Insert(0, &v[0]), 0);
    // An index past the end is clamped to the end rather than refused.
    EXPECT_EQ(array.Insert(100, &v[2]), 0);  // past the end appends
    ASSERT_EQ(array.Count(), 3);
    EXPECT_EQ(*static_cast<int*>(array.Item(0)), 10);
    EXPECT_EQ(*static_cast<int*>(array.Item(2)), 30);
    EXPECT_EQ(array.Item(3), nullptr);
    EXPECT_EQ(array.Item(-1), nullptr);

    // An out-of-range Swap answers 2, whereas an out-of-range Remove answers 3.
    EXPECT_EQ(array.Swap(0, 3), 2);
    EXPECT_EQ(array.Swap(0, 2), 0);
    EXPECT_EQ(*static_cast<int*>(array.Item(0)), 30);
    EXPECT_EQ(*static_cast<int*>(array.Item(2)), 10);

    EXPECT_EQ(array.Remove(1), 0);
    EXPECT_EQ(*static_cast<int*>(array.Item(1)), 10);
    EXPECT_EQ(array.Remove(2), 3);

    DynArray copy(sizeof(int), 8, 3.0f);
    // Assignment replaces the target's contents, even though the target was built with a different
    // initial capacity and factor.
    copy = array;
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(*static_cast<int*>(copy.Item(0)), 30);
    EXPECT_EQ(*static_cast<int*>(copy.Item(1)), 10);

    EXPECT_EQ(array.Zero(), 0);
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.Item(0), nullptr);
}

TEST(DynArrayTest, SwapInAFullArrayGrowsFirst) {
    DynArray array(sizeof(int), 2, 2.0f);
    int a = 1, b = 2;
    array.Insert(0, &a);
    array.Insert(1, &b);
    ASSERT_EQ(array.Capacity(), 2);
    // Swapping in a full array grows it first, from 2 to 4 with factor 2, and the exchange still
    // succeeds.
    EXPECT_EQ(array.Swap(0, 1), 0);
    EXPECT_EQ(array.Capacity(), 4);
    EXPECT_EQ(*static_cast<int*>(array.Item(0)), 2);
    EXPECT_EQ(*static_cast<int*>(array.Item(1)), 1);
}

// ------------------------------------------------------------------ PtrList

TEST(PtrListTest, AppendGrowsThroughPowersOfTwo) {
    // A default PtrList starts at capacity 1 and doubles, giving 1, 2, 4, 4, 8 for five appends.
    PtrList list;
    int v[5];
    std::vector<int32_t> capacities;
    for (int& x : v) {
        ASSERT_EQ(list.Append(&x), 0);
        capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ(list.Length(), 5);
}

TEST(PtrListTest, InsertReplaceRemove) {
    PtrList list;
    int a, b, c, d, e;
    EXPECT_EQ(list.Insert(-1, &a), 2);
    EXPECT_EQ(list.Insert(0, nullptr), 2);
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(list.Insert(100, &d), 0);  // appended as the fourth
    EXPECT_EQ(list.Item(3), &d);
    EXPECT_EQ(list.Prepend(&e), 0);
    EXPECT_EQ(list.Item(0), &e);

    // Replace overwrites in place, so the count stays 5 and the later items keep their positions.
    EXPECT_EQ(list.Replace(1, &d), 0);  // a replaced
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Item(1), &d);
    EXPECT_EQ(list.Item(2), &b);

    // Index 5 with count 5, and index -1, are both out of range.
    EXPECT_EQ(list.Remove(5), 3);
    EXPECT_EQ(list.Remove(-1), 3);
    EXPECT_EQ(list.RemoveFirst(), 0);
    EXPECT_EQ(list.RemoveLast(), 0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0), &d);
    EXPECT_EQ(list.Item(2), &c);
    EXPECT_EQ(list.Item(3), nullptr);
}

TEST(PtrListTest, ClearReleasesFromLastToFirst) {
    CountingList list;
    int a, b, c;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(list.Clear(), 0);
    // Clear releases from the last element to the first.
    EXPECT_EQ(list.deleted, (std::vector<void*>{&c, &b, &a}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(PtrListTest, NullCloneSpoilsTheList) {
    CountingList list;
    int a, b;
    list.Append(&a);
    list.failClone = true;
    // A null copy sets the list's status to 1. From then on, appends fail even with copying
    // restored, Item gives null and Remove reports out of range.
    EXPECT_EQ(list.Append(&b), 1);
    EXPECT_EQ(list.GetStatus(), 1);
    list.failClone = false;
    EXPECT_EQ(list.Append(&b), 1);
    EXPECT_EQ(list.Item(0), nullptr);
    EXPECT_EQ(list.Remove(0), 3);
    // Still cleared and released.
    list.Clear();
    // Clear still releases the element stored before the failure; nothing is recorded for the null
    // copy.
    EXPECT_EQ(list.deleted, (std::vector<void*>{&a}));
}

TEST(PtrListTest, CloneThatCannotBeStoredIsReleased) {
    CountingList list;
    int a, b;
    ASSERT_EQ(list.Append(&a), 0);  // capacity 1, full
    FailAllocation(0);              // the growth to 2 fails
    // The element is copied before the list grows. When growth fails, the copy is released, shown
    // by &b in deleted, and the count stays 1.
    EXPECT_EQ(list.Append(&b), 1);
    FailAllocation(-1);
    // Unlike a null copy, a failed growth leaves the status at 0, so the next Append works.
    EXPECT_EQ(list.GetStatus(), 0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.deleted, (std::vector<void*>{&b}));
    EXPECT_EQ(list.Append(&b), 0);
}

TEST(PtrListTest, IteratorTableAllocationFailure) {
    FailAllocation(0);
    // With slots requested, construction allocates an iterator table; failing that allocation
    // leaves status 1. The list then refuses appends, and iterators on it report 1 and yield null.
    PtrList list(2);
    FailAllocation(-1);
    int a;
    EXPECT_EQ(list.GetStatus(), 1);
    EXPECT_EQ(list.Append(&a), 1);
    EXPECT_EQ(list.Count(), 0);
    PtrListIterator it(list);
    EXPECT_EQ(it.GetStatus(), 1);
    EXPECT_EQ(it.Next(), nullptr);
}

TEST(PtrListTest, CopyTakesSlotsAndElements) {
    PtrList source(3);
    int a, b;
    source.Append(&a);
    source.Append(&b);
    PtrList target;
    int c;
    target.Append(&c);
    // Assignment drops the target's own element and takes both the source's elements and its slot
    // count of 3, so the fourth iterator finds no slot.
    target = source;
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Item(0), &a);
    EXPECT_EQ(target.Item(1), &b);
    PtrListIterator i1(target), i2(target), i3(target), i4(target);
    EXPECT_EQ(i3.GetStatus(), 0);
    EXPECT_EQ(i4.GetStatus(), LIB_ERR_NOSLOT);
}

// ---------------------------------------------------------------- iterators

TEST(PtrListIteratorTest, SlotsAreLimited) {
    PtrList list(1);
    int a;
    list.Append(&a);
    auto first = std::make_unique<PtrListIterator>(list);
    PtrListIterator second(list);
    // An iterator that found no slot yields null and does not disturb the one that holds the slot.
    EXPECT_EQ(second.GetStatus(), LIB_ERR_NOSLOT);
    EXPECT_EQ(second.Next(), nullptr);
    EXPECT_EQ(first->Next(), &a);
    // Destroying the first iterator frees its slot for the third.
    first.reset();
    PtrListIterator third(list);
    EXPECT_EQ(third.GetStatus(), 0);
    EXPECT_EQ(third.Next(), &a);
    EXPECT_EQ(third.Next(), nullptr);
}

TEST(PtrListIteratorTest, NoSlotsMeansNoIterator) {
    StringList list;
    list.Add("x");
    // A default-constructed StringList has no iterator slots.
    PtrListIterator it(list);
    EXPECT_EQ(it.GetStatus(), LIB_ERR_NOSLOT);
    EXPECT_EQ(it.Next(), nullptr);
}

struct RemovalCase {
    const char* name;
    // Counts deliveries from 0, so 1 means just after the second element, Q, was delivered.
    int removeWhenDelivered;  // index of the element delivered when removing
    int removeIndex;          // index removed at that moment
    std::vector<std::string> delivered;
};

TEST(PtrListIteratorTest, BehaviourUnderRemoval) {
    const RemovalCase cases[] = {
        // Removing the element just delivered: the next step gives its successor.
        {"current", 1, 1, {"P", "Q", "R"}},
        // Removing an element ahead of the iterator: it is simply not seen.
        {"ahead", 0, 1, {"P", "R"}},
        // Removing one behind the iterator: the iterator skips one element.
        {"behind", 1, 0, {"P", "Q"}},
    };
    for (const RemovalCase& c : cases) {
        // Static so that the same writable strings are used in every case.
        static char p[] = "P", q[] = "Q", r[] = "R";
        // One slot is enough, since only one iterator is made per case.
        PtrList list(1);
        list.Append(p);
        list.Append(q);
        list.Append(r);
        PtrListIterator it(list);
        std::vector<std::string> seen;
        int delivered = 0;
        while (char* s = static_cast<char*>(it.Next())) {
            seen.push_back(s);
            if (delivered++ == c.removeWhenDelivered) {
                list.Remove(c.removeIndex);
            }
        }
        EXPECT_EQ(seen, c.delivered) << c.name;
    }
}

// A default-constructed iterator is detached and yields null. Assigning a live iterator copies its
// position, so other continues at b using the list's second slot. Reset starts again from the
// first element, and assigning a detached iterator leaves status LIB_ERR_ARGUMENT.
TEST(PtrListIteratorTest, ResetAssignAndDetached) {
    PtrList list(2);
    int a, b;
    list.Append(&a);
    list.Append(&b);
    PtrListIterator it(list);
    EXPECT_EQ(it.Next(), &a);
    PtrListIterator other;
    EXPECT_EQ(other.Next(), nullptr);  // detached
    other = it;
    EXPECT_EQ(other.GetStatus(), 0);
    EXPECT_EQ(other.Next(), &b);
    it.Reset();
    EXPECT_EQ(it.Next(), &a);

    PtrListIterator detached;
    PtrListIterator target;
    target = detached;
    EXPECT_EQ(target.GetStatus(), LIB_ERR_ARGUMENT);
}

// The iterator holds a copy of the element it last delivered. Stepping on releases the previous
// copy, and destruction releases the last one, so &a and then &b appear before the list itself
// releases anything.
TEST(PtrListIteratorTest, CopiesAreReleasedByTheList) {
    CountingList list(1);
    int a, b;
    list.Append(&a);
    list.Append(&b);
    {
        PtrListIterator it(list);
        EXPECT_EQ(it.Next(), &a);
        EXPECT_EQ(it.Next(), &b);  // releases the copy of a
        EXPECT_EQ(list.deleted, (std::vector<void*>{&a}));
    }
    EXPECT_EQ(list.deleted, (std::vector<void*>{&a, &b}));
}

// --------------------------------------------------------------- SortedList

int CompareInts(const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); }

// Append does not sort, so each initial vector must already be ascending. The value goes before
// the first element that is not less than it: 5 goes at index 2 in {1, 3, 7}, and an equal 3 goes
// before the existing 3 at index 1.
TEST(SortedListTest, BinaryInsert) {
    struct Case {
        std::vector<int> initial;
        int value;
        int expectedIndex;
    };
    // clang-format off
    const Case cases[] = {
        {{1, 3, 7}, 5, 2},
        {{1, 3, 7}, 3, 1},
        {{1, 3, 7}, 0, 0},
        {{1, 3, 7}, 9, 3},
        {{}, 4, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SortedList list(CompareInts, 0);
        std::vector<int> storage = c.initial;
        for (int& v : storage) {
            list.Append(&v);
        }
        int value = c.value;
        EXPECT_EQ(list.InsertSorted(&value), 0);
        EXPECT_EQ(list.Item(c.expectedIndex), &value) << c.value;
        EXPECT_EQ(list.Count(), static_cast<int>(c.initial.size()) + 1);
    }
    SortedList list(CompareInts, 0);
    // Both insertion paths refuse a null element with 2.
    EXPECT_EQ(list.InsertSorted(nullptr), 2);
    EXPECT_EQ(list.BinaryInsert(nullptr), 2);
}

// --------------------------------------------------------------- StringList

TEST(StringListTest, KeepsOrderFindsAndRemovesDuplicates) {
    StringList list;
    // Add refuses null with 2; duplicates are kept in insertion order.
    EXPECT_EQ(list.Add(nullptr), 2);
    list.Add("q");
    list.AddNonNull("p");
    list.Add("q");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"q", "p", "q"}));
    // Find is case-sensitive and gives the first match; empty or null text gives -1, as with
    // FindNoCase.
    EXPECT_EQ(list.Find("q"), 0);
    EXPECT_EQ(list.Find("p"), 1);
    EXPECT_EQ(list.Find("Q"), -1);
    EXPECT_EQ(list.Find(""), -1);
    EXPECT_EQ(list.Find(nullptr), -1);
    EXPECT_EQ(list.FindNoCase("P"), 1);
    EXPECT_EQ(list.FindNoCase(""), -1);
    // RemoveDuplicates keeps the first of each text, leaving q and p.
    EXPECT_EQ(list.RemoveDuplicates(), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"q", "p"}));
    EXPECT_EQ(list.Item(2), nullptr);
}

TEST(StringListTest, StoresOwnCopies) {
    char text[] = "abc";
    StringList list;
    list.Add(text);
    text[0] = 'x';
    // Add stores its own copy, so changing the caller's buffer afterwards does not change the
    // item.
    EXPECT_STREQ(list.Item(0), "abc");
    EXPECT_NE(list.Item(0), text);

    StringList copy;
    copy.Add("old");
    copy = list;
    EXPECT_EQ(Texts(copy), (std::vector<std::string>{"abc"}));
    // Assignment copies the strings too, rather than sharing the source's pointers.
    EXPECT_NE(copy.Item(0), list.Item(0));
}

TEST(StringListTest, InsertSortedUsesByteOrder) {
    StringList list;
    for (const char* s : {"b", "a", "c", "B"}) {
        list.InsertSorted(const_cast<char*>(s));
    }
    // Byte order puts the uppercase 'B' (0x42) before every lowercase letter.
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"B", "a", "b", "c"}));
}

// ------------------------------------------------------------ DynStringList

TEST(DynStringListTest, Join) {
    DynStringList list;
    // An empty list joins to an empty string, but an empty or null separator gives nullptr.
    EXPECT_STREQ(list.Join(";"), "");
    list.Add("x");
    list.Add("y");
    list.Add("z");
    EXPECT_STREQ(list.Join(";"), "x;y;z");
    EXPECT_STREQ(list.Join(", "), "x, y, z");
    EXPECT_EQ(list.Join(""), nullptr);
    EXPECT_EQ(list.Join(nullptr), nullptr);
}

// Each delimiter match ends a piece, so n matches give n + 1 pieces, including empty ones at
// either end and between adjacent delimiters. Empty text gives one empty piece. Matching runs left
// to right without overlap, so in "a:::b" the first two colons match "::" and ":b" is left over.
TEST(DynStringListTest, SplitRules) {
    struct Case {
        const char* text;
        const char* delimiter;
        std::vector<std::string> pieces;
    };
    // clang-format off
    const Case cases[] = {
        {"x;y;z", ";", {"x", "y", "z"}},
        {"x;y;", ";", {"x", "y", ""}},
        {"x;;y", ";", {"x", "", "y"}},
        {"x;", ";", {"x", ""}},
        {";x", ";", {"", "x"}},
        {"", ";", {""}},
        {"abc", ";", {"abc"}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a:::b", "::", {"a", ":b"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        DynStringList list;
        EXPECT_EQ(list.Split(c.text, c.delimiter), 0);
        EXPECT_EQ(Texts(list), c.pieces) << "'" << c.text << "' at '" << c.delimiter << "'";
    }
}

TEST(DynStringListTest, SplitAppendsAndRefusesNulls) {
    DynStringList list;
    list.Add("first");
    // Split appends after the existing items instead of replacing them.
    EXPECT_EQ(list.Split("a;b", ";"), 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_EQ(list.Split(nullptr, ";"), 2);
    EXPECT_EQ(list.Split("a", nullptr), 2);
    StringList delimiters;
    EXPECT_EQ(list.SplitAny(nullptr, delimiters), 2);
    // The count of 3 shows that the refused calls added nothing.
    EXPECT_EQ(list.Count(), 3);
}

TEST(DynStringListTest, EmptyDelimiterIsRefused) {
    DynStringList list;
    EXPECT_EQ(list.Split("a;b", ""), 2);
    StringList delimiters;
    delimiters.Add(";");
    delimiters.Add("");
    // A single empty entry in the delimiter list refuses the whole SplitAny call, and nothing is
    // added.
    EXPECT_EQ(list.SplitAny("a;b", delimiters), 2);
    EXPECT_EQ(list.Count(), 0);
}

TEST(DynStringListTest, SplitAnyPasses) {
    struct Case {
        const char* text;
        std::vector<const char*> delimiters;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a;b,c", {";", ","}, {"a", "b", "c"}},
        // After ';' matches, the same pass tries ',' at the new position.
        {"a;,b", {";", ","}, {"a", "", "b"}},
        // ',' before ';' in one pass: the pass restarts with ';' afterwards.
        {"a,;b", {";", ","}, {"a", "", "b"}},
        {"a\r\nb\nc", {"\r\n", "\n"}, {"a", "b", "c"}},
        {"abc", {}, {"abc"}},
    };
    for (const Case& c : cases) {
        StringList delimiters;
        for (const char* d : c.delimiters) {
            delimiters.Add(d);
        }
        DynStringList list;
        EXPECT_EQ(list.SplitAny(c.text, delimiters), 0);
        EXPECT_EQ(Texts(list), c.pieces) << c.text;
    }
}

// A multi-string is a run of NUL-terminated texts that stops at an empty one. The first text is
// added even when it is empty, as in "\0\0" and "\0a\0\0", and anything after the ending empty
// text, such as "b" in "a\0\0b\0\0", is ignored.
TEST(DynStringListTest, AddMultiStringAndRemoveEmpty) {
    struct Case {
        const char* data;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"a\0bc\0\0", {"a", "bc"}},
        {"\0\0", {""}},
        {"a\0\0b\0\0", {"a"}},
        {"\0a\0\0", {"", "a"}},
    };
    for (const Case& c : cases) {
        DynStringList list;
        EXPECT_EQ(list.AddMultiString(c.data), 0);
        EXPECT_EQ(Texts(list), c.texts);
    }
    DynStringList list;
    EXPECT_EQ(list.AddMultiString(nullptr), 2);
    list.Split(";a;;b;", ";");
    // ";a;;b;" splits into "", "a", "", "b", "", and RemoveEmpty leaves only a and b.
    EXPECT_EQ(list.RemoveEmpty(), 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b"}));
}

TEST(DynStringListTest, InsertReplaceAndAssign) {
    DynStringList list;
    list.Add("a");
    list.Add("c");
    EXPECT_EQ(list.Insert(1, "b"), 0);
    EXPECT_EQ(list.Replace(0, "A"), 0);
    // A null text is refused and leaves the list as it was.
    EXPECT_EQ(list.Insert(0, nullptr), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"A", "b", "c"}));
    list.Join("+");

    DynStringList copy;
    // The copy is made after a Join on the source, and its own Join gives "A-b-c".
    copy = list;
    EXPECT_EQ(Texts(copy), Texts(list));
    EXPECT_STREQ(copy.Join("-"), "A-b-c");
}

// ----------------------------------------------------------------- SyncList

TEST(SyncListTest, WrappedOperations) {
    SyncList list(2);
    int a, b, c;
    EXPECT_EQ(list.Append(&b), 0);
    EXPECT_EQ(list.Prepend(&a), 0);
    // With 2 elements, index 2 is the end, so Insert appends there.
    EXPECT_EQ(list.Insert(2, &c), 0);
    EXPECT_EQ(list.Item(0), &a);
    EXPECT_EQ(list.Item(2), &c);
    EXPECT_EQ(list.RemoveFirst(), 0);
    EXPECT_EQ(list.RemoveLast(), 0);
    EXPECT_EQ(list.Remove(5), 3);
    EXPECT_EQ(list.Count(), 1);

    SyncList copy(1);
    // Copy gives the target the source's single remaining element, b.
    copy.Copy(list);
    EXPECT_EQ(copy.Item(0), &b);
    EXPECT_EQ(list.Clear(), 0);
    EXPECT_EQ(list.Count(), 0);

    SyncListIterator it(copy);
    EXPECT_EQ(it.Next(), &b);
    EXPECT_EQ(it.Next(), nullptr);
    // Reset starts the iterator again from the first element.
    it.Reset();
    EXPECT_EQ(it.Next(), &b);
}

TEST(SyncListTest, IteratorsStepWhileAnotherThreadRemoves) {
    SyncList list(1);
    std::vector<int> values(2000);
    for (int& v : values) {
        list.Append(&v);
    }
    // Removes from the end until RemoveLast fails, that is, until the list is empty.
    std::thread remover([&] {
        while (list.RemoveLast() == 0) {}
    });
    // Removal from the end: the iterator sees a prefix of the list, in order.
    SyncListIterator it(list);
    int steps = 0;
    while (int* v = static_cast<int*>(it.Next())) {
        // Because removal only ever takes the last element, each delivered pointer must be the
        // next one in the original order, and the iteration ends early when removal reaches it.
        EXPECT_EQ(v, &values[steps]);
        ++steps;
    }
    remover.join();
    EXPECT_LE(steps, 2000);
    EXPECT_EQ(list.Count(), 0);
}

TEST(SyncListTest, IteratorDestructionWaitsForTheLock) {
    SyncList list(1);
    int a;
    list.Append(&a);
    auto it = std::make_unique<SyncListIterator>(list);
    ASSERT_EQ(it->Next(), &a);
    std::atomic<bool> destroyed{false};
    // The main thread holds the list lock, so the iterator's destruction in the other thread must
    // wait for it.
    list.Lock();
    std::thread t([&] {
        it.reset();
        destroyed = true;
    });
    // The 150 ms pause only gives the thread time to reach the destructor; the check can catch a
    // destruction that finished in that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(destroyed.load());
    list.Unlock();
    t.join();
    EXPECT_TRUE(destroyed.load());
    // The slot is free again.
    SyncListIterator again(list);
    // Status 0 shows that the destroyed iterator gave its only slot back.
    EXPECT_EQ(again.GetStatus(), 0);
}

}  // namespace
