/*
 * Tests BaseObject's validity check, the status and error-code types, and the String class with
 * its conversions to and from UTF-16. A String is in one of two empty states: unallocated, with a
 * null pointer and capacity 0 that still reads as an empty text, or allocated and empty. The cases
 * pin down the capacity rule, assign and append from a string's own buffer, out-of-range and null
 * arguments, and the convention of 0 for success and -1 for failure. Most tests are tables in
 * which each row gives an input, the expected code and the resulting text.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "common/baseobject.h"
#include "common/wstring.h"

namespace {

// ---------------------------------------------------------------- BaseObject

TEST(BaseObjectTest, ValidFromConstructionUntilDestruction) {
    // Placement new into raw storage lets the test call IsValid after the destructor has run
    // without touching freed heap memory.
    alignas(BaseObject) unsigned char storage[sizeof(BaseObject)];
    BaseObject* object = new (storage) BaseObject();
    EXPECT_TRUE(object->IsValid());
    EXPECT_TRUE(BaseObject::IsValid(object));
    object->~BaseObject();
    // The static check tells a live object from one that has been destroyed, and treats null as
    // invalid.
    EXPECT_FALSE(BaseObject::IsValid(object));
    EXPECT_FALSE(BaseObject::IsValid(nullptr));
}

TEST(BaseObjectTest, CopyPointsAtItselfNotAtTheOriginal) {
    String a("x");
    // Copy construction and assignment both yield valid objects, so each sets up its own validity
    // instead of taking the original's.
    String b(a);
    String c;
    c = a;
    EXPECT_TRUE(b.IsValid());
    EXPECT_TRUE(c.IsValid());
    // A raw byte copy carries the original's self pointer and is not valid.
    alignas(BaseObject) unsigned char raw[sizeof(BaseObject)];
    BaseObject original;
    std::memcpy(static_cast<void*>(raw), static_cast<const void*>(&original), sizeof raw);
    EXPECT_FALSE(BaseObject::IsValid(reinterpret_cast<BaseObject*>(raw)));
}

TEST(StatusTest, SetGetIsOk) {
    StatusCode code(5);
    EXPECT_EQ(code.Get(), 5);
    EXPECT_FALSE(code.IsOk());
    // Each Set call returns a value equal to the code it stores, 0 here and LIB_ERR_MEMORY (1)
    // below; IsOk holds only for 0.
    EXPECT_EQ(code.Set(0), 0);
    EXPECT_TRUE(code.IsOk());

    Status status;
    EXPECT_TRUE(status.IsOk());
    EXPECT_EQ(status.Set(LIB_ERR_MEMORY), 1);
    EXPECT_EQ(status.Get(), LIB_ERR_MEMORY);
    EXPECT_FALSE(status.IsOk());
}

TEST(LibErrorTest, CodesHaveTheirNumbers) {
    // clang-format off
    const int codes[] = {LIB_OK, LIB_ERR_MEMORY, LIB_ERR_ARGUMENT, LIB_ERR_NOTFOUND, LIB_ERR_EXISTS,
                         LIB_ERR_NOSLOT, LIB_ERR_PARAM, LIB_ERR_SHORTWRITE, LIB_ERR_DESTOPEN,
                         LIB_ERR_SOURCEOPEN};
    // clang-format on
    const int numbers[] = {0, 1, 2, 3, 4, 5, 6, 11, 12, 13};
    // The numbers 7 to 10 are not used: LIB_ERR_SHORTWRITE is 11.
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) EXPECT_EQ(codes[i], numbers[i]) << i;
}

// ---------------------------------------------------------------- empty states and capacity

TEST(StringEmptyTest, UnallocatedAndAllocatedEmptyStates) {
    String unallocated;
    EXPECT_EQ(unallocated.Length(), 0u);
    // A default String holds no buffer: GetPointer is null, yet the const char* conversion and
    // index 0 still give an empty text.
    EXPECT_EQ(unallocated.GetPointer(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(unallocated), "");
    EXPECT_EQ(unallocated.Capacity(), 0u);
    EXPECT_EQ(unallocated[0], '\0');

    // Copying an unallocated string allocates, so the copy has a real empty buffer of capacity 16
    // while the original has none.
    String copy(unallocated);
    EXPECT_EQ(copy.Length(), 0u);
    ASSERT_NE(copy.GetPointer(), nullptr);
    EXPECT_STREQ(copy.GetPointer(), "");
    EXPECT_EQ(copy.Capacity(), 16u);

    String assigned;
    assigned = unallocated;
    EXPECT_NE(assigned.GetPointer(), nullptr);
    EXPECT_EQ(assigned.Capacity(), 16u);

    String fromEmptyText("");
    EXPECT_NE(fromEmptyText.GetPointer(), nullptr);

    // A null source leaves the string unallocated, unlike an empty literal, which allocates.
    String fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetPointer(), nullptr);

    String freed("abc");
    freed.Free();
    EXPECT_EQ(freed.GetPointer(), nullptr);
    EXPECT_EQ(freed.Length(), 0u);
    EXPECT_EQ(freed.Capacity(), 0u);

    String nulled("abc");
    // Assigning null returns the string to the unallocated state.
    nulled = static_cast<const char*>(nullptr);
    EXPECT_EQ(nulled.GetPointer(), nullptr);
}

TEST(StringEmptyTest, UnallocatedStringsShareOneEmptyText) {
    String a;
    String b;
    // Every unallocated string converts to the same empty-text pointer, including one emptied by
    // Free.
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
    String c("x");
    c.Free();
    EXPECT_EQ(static_cast<const char*>(c), static_cast<const char*>(a));
}

TEST(StringCapacityTest, ReserveRule) {
    struct Case {
        uint32_t n;
        uint32_t capacity;
    };
    // Capacity is the smallest power of two from 16 upward that exceeds n+1: n=14 needs 15 and
    // gets 16, n=15 needs 16 and gets 32, n=127 needs 128 and gets 256.
    const Case cases[] = {
        {0, 16}, {14, 16}, {15, 32}, {16, 32}, {30, 32}, {31, 64}, {100, 128}, {127, 256},
    };
    for (const Case& c : cases) {
        String s;
        EXPECT_EQ(s.Reserve(c.n), 0) << c.n;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.n;
        EXPECT_EQ(s.Length(), 0u);
        EXPECT_STREQ(s.GetPointer(), "");
    }
}

TEST(StringCapacityTest, ReserveRefusesImpossibleSizesAndNeverShrinks) {
    String s("abc");
    // Requests from 0x7FFFFFFF upward return -1 and keep both the text and the buffer.
    EXPECT_EQ(s.Reserve(UINT32_MAX), -1);
    EXPECT_EQ(s.Reserve(0x80000000u), -1);
    EXPECT_EQ(s.Reserve(0x7FFFFFFFu), -1);
    EXPECT_STREQ(s.GetPointer(), "abc");
    EXPECT_EQ(s.Reserve(200), 0);
    // 200 needs 201, which rounds up to 256.
    EXPECT_EQ(s.Capacity(), 256u);
    EXPECT_STREQ(s.GetPointer(), "abc");
    // A smaller Reserve or a shorter assignment leaves the capacity at 256.
    EXPECT_EQ(s.Reserve(3), 0);
    EXPECT_EQ(s.Capacity(), 256u);
    s = "x";
    EXPECT_EQ(s.Capacity(), 256u);
}

TEST(StringCapacityTest, AssignAndAppendGrowth) {
    struct Case {
        const char* assigned;
        const char* appended;
        uint32_t capacity;
    };
    // The same rule applies with n as the total length: 15 bytes need 32 and 14 fit in 16, so
    // appending one to 14 gives 15 and therefore 32.
    const Case cases[] = {
        {"123456789012345", nullptr, 32},  // 15 bytes
        {"12345678901234", nullptr, 16},   // 14 bytes
        {"12345678901234", "x", 32},       // 14 + 1: one byte more than needed is reserved
        {"1234567890123", "x", 16},        // 13 + 1
        {"", "", 16},
    };
    for (const Case& c : cases) {
        String s(c.assigned);
        if (c.appended != nullptr) {
            EXPECT_EQ(s.Append(c.appended), 0);
        }
        EXPECT_EQ(s.Capacity(), c.capacity) << c.assigned;
        std::string expected = std::string(c.assigned) + (c.appended ? c.appended : "");
        EXPECT_EQ(std::string(s), expected);
        EXPECT_EQ(s.Length(), expected.size());
    }
}

// ---------------------------------------------------------------- assign, append, access

TEST(StringAssignTest, AssignForms) {
    String s("hello");
    // AssignN copies at most n bytes and stops at a shorter source's nul. A null source with a
    // count keeps the text, while Assign(nullptr) unallocates.
    EXPECT_EQ(s.AssignN("abcdef", 3), 0);
    EXPECT_STREQ(s.GetPointer(), "abc");
    EXPECT_EQ(s.AssignN("ab", 10), 0);
    EXPECT_STREQ(s.GetPointer(), "ab");
    EXPECT_EQ(s.AssignN(nullptr, 2), 0);
    EXPECT_STREQ(s.GetPointer(), "ab");
    EXPECT_EQ(s.Assign(nullptr), 0);
    EXPECT_EQ(s.GetPointer(), nullptr);
}

TEST(StringAssignTest, AssignFromOwnText) {
    String s("abcdef");
    // The source lies inside the string's own buffer, and the result must match the source as it
    // was before the write: "cdef", length 4.
    EXPECT_EQ(s.Assign(s.GetPointer() + 2), 0);
    EXPECT_STREQ(s.GetPointer(), "cdef");
    EXPECT_EQ(s.Length(), 4u);
    EXPECT_EQ(s.Assign(s.GetPointer()), 0);
    EXPECT_STREQ(s.GetPointer(), "cdef");
    s = s;
    EXPECT_STREQ(s.GetPointer(), "cdef");
}

TEST(StringAssignTest, AssignNFromOwnTextThatMustGrow) {
    String s("abcdefgh");
    ASSERT_EQ(s.Capacity(), 16u);
    // The source points into the buffer being grown, so it must be read before the old buffer
    // goes; the copy still stops at the source's nul, giving 6 characters.
    EXPECT_EQ(s.AssignN(s.GetPointer() + 2, 100), 0);
    EXPECT_STREQ(s.GetPointer(), "cdefgh");
}

TEST(StringAppendTest, AppendForms) {
    String s;
    // Appending null to an unallocated string keeps it unallocated.
    EXPECT_EQ(s.Append(nullptr), 0);
    EXPECT_EQ(s.GetPointer(), nullptr);
    EXPECT_EQ(s.Append("ab"), 0);
    EXPECT_EQ(s.AppendN("cdef", 2), 0);
    // AppendN stops at the source's nul, so "g" with count 5 adds one byte.
    EXPECT_EQ(s.AppendN("g", 5), 0);
    EXPECT_EQ(s.AppendN(nullptr, 5), 0);
    EXPECT_STREQ(s.GetPointer(), "abcdg");
    EXPECT_EQ(s.Length(), 5u);
}

// Appending a string's own text, or a piece of it, while the buffer grows.
TEST(StringAppendTest, AppendOwnTextWhileGrowing) {
    String s("0123456789abcd");  // 14 bytes, capacity 16: the append reallocates
    ASSERT_EQ(s.Capacity(), 16u);
    // 14+14 = 28 exceeds capacity 16, so the source pointer into the old buffer must stay readable
    // until it is copied.
    EXPECT_EQ(s.Append(s.GetPointer()), 0);
    EXPECT_STREQ(s.GetPointer(), "0123456789abcd0123456789abcd");

    String t("0123456789abcd");
    EXPECT_EQ(t.Append(t.GetPointer() + 10), 0);
    EXPECT_STREQ(t.GetPointer(), "0123456789abcdabcd");

    String u("0123456789abcd");
    EXPECT_EQ(u.AppendN(u.GetPointer() + 4, 3), 0);
    EXPECT_STREQ(u.GetPointer(), "0123456789abcd456");

    String v("xy");
    // Appending the string to itself doubles it each time: 2·2^6 = 128.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.Append(v), 0);
    EXPECT_EQ(v.Length(), 128u);
}

TEST(StringAccessTest, IndexOperator) {
    String s("abc");
    EXPECT_EQ(s[0u], 'a');
    EXPECT_EQ(s[2u], 'c');
    EXPECT_EQ(s[3u], '\0');
    // Indexes at or past the length read as nul, both at the capacity of 16 and far beyond it.
    EXPECT_EQ(s[16u], '\0');  // at the capacity
    EXPECT_EQ(s[1000u], '\0');
}

TEST(StringAccessTest, SetAt) {
    struct Case {
        const char* start;
        char ch;
        uint32_t index;
        int rc;
        const char* text;
        uint32_t length;
    };
    // clang-format off
    const Case cases[] = {
        {"abcdef", '\0', 3, 0, "abc", 3},
        {"abc", 'x', 3, 0, "abcx", 4},
        {"abc", 'X', 1, 0, "aXc", 3},
        {"abc", '\0', 3, 0, "abc", 3},
        {"abc", 'z', 10, 0, "abc", 3},  // past the length: stored, text unchanged
        {"abc", 'z', UINT32_MAX, -1, "abc", 3},
        {"", 'q', 0, 0, "q", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A nul set inside the text cuts it there, and a character set at the length extends it by
        // one. An index past the length is stored but the text still ends at its nul, and
        // UINT32_MAX is refused with -1.
        String s(c.start);
        EXPECT_EQ(s.SetAt(c.ch, c.index), c.rc) << c.start << " " << c.index;
        EXPECT_STREQ(s.GetPointer(), c.text);
        EXPECT_EQ(s.Length(), c.length);
    }
    // far shows that index 10, within capacity 16, was really written even though the text did not
    // change.
    String far("abc");
    far.SetAt('z', 10);
    EXPECT_EQ(far[10u], 'z');
}

TEST(StringAccessTest, DropFirstAndCopyTo) {
    String s("ab");
    // Each call removes one leading character, and the call on an empty string returns -1.
    EXPECT_EQ(s.DropFirst(), 0);
    EXPECT_STREQ(s.GetPointer(), "b");
    EXPECT_EQ(s.DropFirst(), 0);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.DropFirst(), -1);

    String t("abc");
    char buf[8] = "zzzzzzz";
    // CopyTo needs room for the nul: size 3 for "abc" is refused and leaves buf untouched, while
    // size 4 succeeds.
    EXPECT_EQ(t.CopyTo(buf, 3), -1);
    EXPECT_STREQ(buf, "zzzzzzz");
    EXPECT_EQ(t.CopyTo(buf, 4), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(t.CopyTo(nullptr, 10), -1);
}

TEST(StringWideTest, ConvertsUtf16ToUtf8) {
    const char16_t text[] = {u'a', 0x00E9, 0x20AC, 0};
    // The three units become 1, 2 and 3 bytes, 6 in all; room reserved at 3 bytes per unit is 9,
    // which rounds up to capacity 16.
    String s(text);
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_STREQ(s.GetPointer(), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(s.Capacity(), 16u);  // reserved 3 bytes per unit

    s = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(s.GetPointer(), nullptr);
    s = u"xyz";
    EXPECT_STREQ(s.GetPointer(), "xyz");
    // A character beyond U+FFFF is one four-byte sequence, and reads back.
    s = u"a\U0001F600";
    EXPECT_STREQ(s.GetPointer(), "a\xF0\x9F\x98\x80");
    // Converting back through WString recovers the surrogate pair, so both directions handle
    // characters beyond 16 bits.
    EXPECT_EQ(std::u16string(WString(s).GetPointer()), u"a\U0001F600");
}

TEST(StringWideTest, FromWString) {
    const char16_t text[] = {u'a', 0x00E9, 0x20AC, 0};
    WString wide(text);
    String s(wide);
    EXPECT_STREQ(s.GetPointer(), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(s.Length(), 6u);

    WString unallocated;
    // An unallocated WString gives an unallocated String through both construction and assignment.
    String fromUnallocated(unallocated);
    EXPECT_EQ(fromUnallocated.GetPointer(), nullptr);
    s = unallocated;
    EXPECT_EQ(s.GetPointer(), nullptr);
    s = wide;
    EXPECT_EQ(s.Length(), 6u);
}

// ---------------------------------------------------------------- searching and comparing

TEST(StringSearchTest, FindFamily) {
    String s("abcabc");
    // Find of a nul is -1, but FindLast of a nul finds the terminator at the length, 6.
    EXPECT_EQ(s.Find('b'), 1);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.Find('\0'), -1);
    EXPECT_EQ(s.FindLast('b'), 4);
    EXPECT_EQ(s.FindLast('z'), -1);
    EXPECT_EQ(s.FindLast('\0'), 6);
    EXPECT_EQ(s.FindAnyOf("xc"), 2);
    EXPECT_EQ(s.FindAnyOf("xyz"), -1);
    EXPECT_EQ(s.FindAnyOf(nullptr), -1);
    // FindNotOf with a null set excludes nothing, so it answers 0; on an unallocated string it
    // answers -1.
    EXPECT_EQ(s.FindNotOf("ab"), 2);
    EXPECT_EQ(s.FindNotOf("abc"), -1);
    EXPECT_EQ(s.FindNotOf(nullptr), 0);
    EXPECT_EQ(String().FindNotOf("a"), -1);
    EXPECT_EQ(s.FindString("ca"), 2);
    EXPECT_EQ(s.FindString("cb"), -1);
    // An empty or null needle matches at 0 in a non-empty string, but FindString("") on an empty
    // string is -1.
    EXPECT_EQ(s.FindString(""), 0);
    EXPECT_EQ(s.FindString(nullptr), 0);
    EXPECT_EQ(String("").FindString(""), -1);
    // FromAnyOf returns the tail from the first matching character, or an empty text when nothing
    // matches.
    EXPECT_STREQ(s.FromAnyOf("c"), "cabc");
    EXPECT_STREQ(s.FromAnyOf("z"), "");
    EXPECT_STREQ(s.FromAnyOf(nullptr), "");
}

TEST(StringCompareTest, CompareFamily) {
    String s("Hello");
    EXPECT_EQ(s.Compare("Hello"), 0);
    EXPECT_LT(s.Compare("hello"), 0);
    EXPECT_GT(s.Compare("Hell"), 0);
    // Every compare form returns -1 for a null argument instead of a sign derived from the text.
    EXPECT_EQ(s.Compare(nullptr), -1);
    EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
    EXPECT_LT(s.CompareNoCase("world"), 0);
    EXPECT_EQ(s.CompareNoCase(nullptr), -1);
    // CompareN compares only the first n bytes: "Hel" matches, while "Help" differs at the fourth
    // byte.
    EXPECT_EQ(s.CompareN("Help", 3), 0);
    EXPECT_NE(s.CompareN("Help", 4), 0);
    EXPECT_EQ(s.CompareN(nullptr, 3), -1);
    EXPECT_EQ(s.CompareNNoCase("hELP", 3), 0);
    EXPECT_NE(s.CompareNNoCase("hELP", 4), 0);
    EXPECT_EQ(s.CompareNNoCase(nullptr, 3), -1);
    // Folding compares lower-cased bytes: '_' (0x5F) sorts before 'a' (0x61).
    EXPECT_LT(String("_").CompareNoCase("A"), 0);
    // A null or empty first argument to Collate still compares the texts; a null second argument
    // gives -1.
    EXPECT_EQ(s.Collate(nullptr, "Hello"), 0);
    EXPECT_LT(String("a").Collate("", "b"), 0);
    EXPECT_EQ(s.Collate(nullptr, nullptr), -1);
}

// ---------------------------------------------------------------- pieces and in-place changes

TEST(StringPieceTest, LeftRightMid) {
    // Out-of-range counts are clamped. Left(10) takes the whole text, Right(7) past the length
    // gives an empty text rather than the whole, and Mid starting at or beyond the length is
    // empty.
    String s("abcdef");
    struct Case {
        String piece;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {s.Left(10), "abcdef"},   {s.Left(2), "ab"},   {s.Left(0), ""},
        {s.Right(7), ""},         {s.Right(2), "ef"},  {s.Right(6), "abcdef"},
        {s.Mid(2, 100), "cdef"},  {s.Mid(1, 2), "bc"}, {s.Mid(6, 1), ""},
        {s.Mid(10, 1), ""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_STREQ(static_cast<const char*>(c.piece), c.expected);
    // The pieces are new Strings, and s is unchanged after all ten cuts.
    EXPECT_STREQ(s.GetPointer(), "abcdef");
}

TEST(StringChangeTest, TrimCaseReverseReplace) {
    String s(" \t\r\n x y \v\f\r\n");
    // Trimming removes spaces, tabs, CR, LF, VT and FF from the chosen end only.
    EXPECT_EQ(s.TrimRight(), 0);
    EXPECT_STREQ(s.GetPointer(), " \t\r\n x y");
    EXPECT_EQ(s.TrimLeft(), 0);
    EXPECT_STREQ(s.GetPointer(), "x y");
    EXPECT_EQ(s.Length(), 3u);

    String unallocated;
    EXPECT_EQ(unallocated.TrimRight(), 0);
    // On an unallocated string TrimRight reports 0, while TrimLeft, MakeUpper, MakeLower and
    // Reverse report -1; none of them allocates.
    EXPECT_EQ(unallocated.TrimLeft(), -1);
    EXPECT_EQ(unallocated.MakeUpper(), -1);
    EXPECT_EQ(unallocated.MakeLower(), -1);
    EXPECT_EQ(unallocated.Reverse(), -1);
    EXPECT_EQ(unallocated.GetPointer(), nullptr);

    String c("MiXed\xC3\x89");
    // Case changes touch only ASCII letters, and bytes at 0x80 and above pass through unchanged.
    EXPECT_EQ(c.MakeUpper(), 0);
    EXPECT_STREQ(c.GetPointer(), "MIXED\xC3\x89");
    EXPECT_EQ(c.MakeLower(), 0);
    EXPECT_STREQ(c.GetPointer(), "mixed\xC3\x89");

    String r("abcd");
    EXPECT_EQ(r.Reverse(), 0);
    EXPECT_STREQ(r.GetPointer(), "dcba");
    // With an odd length the middle byte stays in place.
    String r3("abc");
    r3.Reverse();
    EXPECT_STREQ(r3.GetPointer(), "cba");

    String p("a,b;c");
    // Every character found in the set is replaced by the single character given.
    EXPECT_EQ(p.ReplaceChars(",;", ' '), 0);
    EXPECT_STREQ(p.GetPointer(), "a b c");
}

// ---------------------------------------------------------------- conversions

TEST(StringConvertTest, ToNumbers) {
    struct Case {
        const char* text;
        int base;
        int32_t asLong;
        uint32_t asULong;
    };
    const Case cases[] = {
        {"  42", 10, 42, 42u},
        {"-17", 10, -17, 4294967279u},
        {"0x1F", 16, 31, 31u},
        {"0x1F", 0, 31, 31u},
        {"ff", 16, 255, 255u},
        {"abc", 10, 0, 0u},
        {"", 10, 0, 0u},
        {"99999999999", 10, INT32_MAX, UINT32_MAX},
        {"-99999999999", 10, INT32_MIN, UINT32_MAX},
        {"4294967295", 10, INT32_MAX, 4294967295u},
    };
    // Parsing saturates. Overflow gives INT32_MAX or INT32_MIN for ToLong and UINT32_MAX for
    // ToULong even when the text is negative. "-17" as unsigned wraps to 2^32−17 = 4294967279,
    // base 0 recognises the 0x prefix, and text that cannot be parsed gives 0.
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.ToLong(c.base), c.asLong) << c.text;
        EXPECT_EQ(s.ToULong(c.base), c.asULong) << c.text;
    }
    EXPECT_DOUBLE_EQ(String("2.5e3").ToDouble(), 2500.0);
    EXPECT_DOUBLE_EQ(String("x").ToDouble(), 0.0);
}

TEST(StringConvertTest, SetNumber) {
    struct Case {
        int value;
        unsigned base;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {-255, 16, 0, "-FF"},
        {0, 2, 0, "0"},
        {5, 37, -1, nullptr},
        {5, 1, -1, nullptr},
        {35, 36, 0, "Z"},
        {123456, 10, 0, "123456"},
        {INT_MAX, 16, 0, "7FFFFFFF"},
        {INT_MIN, 10, 0, "-2147483648"},
        {INT_MIN, 16, 0, "-80000000"},
        {INT_MIN, 2, 0, "-10000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        String s("keep");
        // Bases outside 2..36 return -1 and keep "keep", and digits above 9 are upper case.
        // INT_MIN is written with its full magnitude, for example -80000000 in base 16.
        EXPECT_EQ(s.SetNumber(c.value, c.base), c.rc) << c.value << " base " << c.base;
        EXPECT_STREQ(s.GetPointer(), c.text ? c.text : "keep");
    }
}

TEST(StringConvertTest, SetFloat) {
    struct Case {
        float value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {100.0f, "100.0"}, {3.0f, "3.0"},   {-2.5f, "-2.5"}, {3.25f, "3.25"},
        {0.0f, "0.0"},     {0.5f, "0.5"},   {-0.125f, "-0.125"}, {1e-7f, "0.0"},
        {1234567.0f, "1234567.0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // In these cases SetFloat keeps at least one digit after the point and drops trailing
        // zeros, and 1e-7f rounds to "0.0".
        String s;
        EXPECT_EQ(s.SetFloat(c.value), 0);
        EXPECT_STREQ(static_cast<const char*>(s), c.text) << c.value;
        EXPECT_EQ(s.Length(), std::strlen(c.text));
    }
}

TEST(StringConvertTest, SetHexAndGetHex) {
    const unsigned char bytes[] = {0x00, 0x0A, 0xFF, 0x7B};
    String s("old");
    // Each byte becomes two upper-case hex digits, so 4 bytes give 8 characters; a null source
    // keeps the old text.
    EXPECT_EQ(s.SetHex(bytes, 4), 0);
    EXPECT_STREQ(s.GetPointer(), "000AFF7B");
    EXPECT_EQ(s.Length(), 8u);

    String t("old");
    EXPECT_EQ(t.SetHex(nullptr, 4), 0);
    EXPECT_STREQ(t.GetPointer(), "old");

    struct Case {
        const char* text;
        uint32_t n;
        int rc;
        unsigned char first;
        unsigned char second;
    };
    // clang-format off
    const Case cases[] = {
        {"0a1B", 2, 0, 0x0A, 0x1B},
        {"0a1Bzz", 2, 0, 0x0A, 0x1B},
        {"0a1", 2, -1, 0, 0},  // ends early
        {"0g1B", 2, -1, 0, 0},
        {"", 1, -1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // GetHex reads n bytes from 2n digits in either case and ignores any text after them. Too
        // few digits, a non-hex digit or an empty text give -1.
        unsigned char out[2] = {0, 0};
        EXPECT_EQ(String(c.text).GetHex(out, c.n), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(out[0], c.first);
            EXPECT_EQ(out[1], c.second);
        }
    }
    EXPECT_EQ(String("00").GetHex(nullptr, 1), -1);
}

// ---------------------------------------------------------------- formatting

TEST(StringFormatTest, CountsConversionsAsPrintfReadsThem) {
    struct Case {
        int count;
        const char* format;
        int rc;
        const char* text;  // null: the string keeps "keep"
    };
    // clang-format off
    const Case cases[] = {
        {1, "%d.%d", -1, nullptr},
        {2, "%d.%d", 0, "7.0"},
        {0, "100%", -1, nullptr},
        {0, "100%%", 0, "100%"},
        {1, "%%%d", 0, "%7"},
        {0, "%%%%", 0, "%%"},
        {1, "%%%", -1, nullptr},
        {0, "plain", 0, "plain"},
        {3, "%d.%d", -1, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The count must equal the conversions printf would see. "%%" is a literal, so "%%%d" has
        // one conversion, and a lone trailing "%" is refused. A mismatch either way returns -1 and
        // keeps the text.
        String s("keep");
        EXPECT_EQ(s.Format(c.count, c.format, 7, 0), c.rc) << c.format << " " << c.count;
        EXPECT_STREQ(s.GetPointer(), c.text ? c.text : "keep") << c.format;
    }
}

TEST(StringFormatTest, PrintfReplacesTheText) {
    String s("old text");
    EXPECT_EQ(s.Printf("%s=%d", "port", 8080), 0);
    EXPECT_STREQ(s.GetPointer(), "port=8080");
    EXPECT_EQ(s.Length(), 9u);
    // Room for 120 characters needs 121 bytes, which rounds up to a capacity of at least 128.
    EXPECT_GE(s.Capacity(), 128u);  // room for 120 characters is reserved
    EXPECT_EQ(s.Printf(nullptr), -1);
    // A "*" width is refused with -1.
    EXPECT_EQ(s.Printf("%*d", 3, 4), -1);
}

TEST(StringFormatTest, PrintfOfOwnText) {
    String s("abcdefghij");
    // Both arguments point into the buffer that Printf rewrites, so they must be read before it is
    // overwritten.
    EXPECT_EQ(s.Printf("%s.bak %s", static_cast<const char*>(s), s.GetPointer() + 5), 0);
    EXPECT_STREQ(s.GetPointer(), "abcdefghij.bak fghij");
}

}  // namespace
