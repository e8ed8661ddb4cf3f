/*
 * Exercises WString, the char16_t string, and XmlString, checking them against the narrow String
 * through what callers can see: empty and unallocated states, capacity growth, UTF-8 conversion
 * both ways, assignment from a string's own buffer, searching, comparison, number parsing and
 * in-place edits. Each test builds its own objects, so no state passes between tests. Units copies
 * a WString's code units into a std::u16string, so expectations can compare whole texts, with an
 * unallocated string read as empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"
#include "common/wstring.h"
#include "common/xmlstring.h"

namespace {

// Reads exactly Length() units instead of stopping at a terminator, so the test sees the length
// the object reports. A null pointer, the unallocated state, becomes an empty string and is never
// dereferenced.
std::u16string Units(const WString& s) {
    return s.GetPointer() ? std::u16string(s.GetPointer(), s.Length()) : std::u16string();
}

// A default-constructed WString owns no buffer, yet a copy of it is an allocated empty text of
// capacity 16. Constructing from or assigning a null pointer gives the unallocated state and drops
// any earlier text.
TEST(WStringTest, EmptyStatesAndCopies) {
    WString unallocated;
    EXPECT_EQ(unallocated.Length(), 0u);
    EXPECT_EQ(unallocated.GetPointer(), nullptr);
    EXPECT_EQ(unallocated.Capacity(), 0u);

    WString copy(unallocated);
    EXPECT_EQ(copy.Length(), 0u);
    // ASSERT rather than EXPECT, because the next line reads through the pointer.
    ASSERT_NE(copy.GetPointer(), nullptr);
    EXPECT_EQ(copy.GetPointer()[0], u'\0');
    EXPECT_EQ(copy.Capacity(), 16u);

    WString fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(fromNull.GetPointer(), nullptr);
    WString text(u"abc");
    text = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(text.GetPointer(), nullptr);
    EXPECT_EQ(text.Length(), 0u);
}

// Each row pairs a requested unit count with the capacity it must produce: the smallest power of
// two, at least 16, that is greater than the units plus one. So 14 gives 16, 15 already moves to
// 32, 30 stays at 32 and 31 needs 64.
TEST(WStringTest, ReserveGrowsToPowersOfTwo) {
    struct Case {
        uint32_t units;
        uint32_t capacity;
    } cases[] = {{0, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 64}, {100, 128}};
    for (const Case& c : cases) {
        WString s;
        ASSERT_EQ(s.Reserve(c.units), 0) << c.units;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.units;
    }
    // By the same rule as the {15, 32} row this lands on 32, so the later Reserve(3) asks for less
    // than the string already has.
    WString s(u"0123456789abcde");  // 15 units
    EXPECT_EQ(s.Length(), 15u);
    EXPECT_EQ(s.Capacity(), 32u);
    EXPECT_EQ(s.Reserve(3), 0);
    EXPECT_EQ(s.Capacity(), 32u) << "never shrinks";
    EXPECT_EQ(Units(s), u"0123456789abcde");
    // Requests too large to round up to a power of two within 32 bits fail with -1 and leave the
    // existing text untouched, as the next check shows.
    EXPECT_EQ(s.Reserve(UINT32_MAX), -1);
    EXPECT_EQ(s.Reserve(0x80000000u), -1);
    EXPECT_EQ(Units(s), u"0123456789abcde");
}

// Round-trips three characters that take one, two and three UTF-8 bytes: the wide form has one
// unit each (length 3), and both narrow forms, String and XmlString, hold 6 bytes.
TEST(WStringTest, ConvertsToAndFromUtf8) {
    const char utf8[] = "a\xC3\xA9\xE2\x82\xAC";  // a, U+00E9, U+20AC
    WString wide(utf8);
    EXPECT_EQ(wide.Length(), 3u);
    EXPECT_EQ(Units(wide), u"a\u00E9\u20AC");

    String narrow(wide);
    EXPECT_EQ(narrow.Length(), 6u);
    EXPECT_STREQ(narrow, utf8);

    WString fromString(narrow);
    EXPECT_EQ(Units(fromString), u"a\u00E9\u20AC");
    // Braces instead of parentheses make this an object declaration rather than a function
    // declaration. An unallocated String converts to an unallocated WString, not to an allocated
    // empty one.
    WString fromUnallocated{String()};
    EXPECT_EQ(fromUnallocated.GetPointer(), nullptr);

    XmlString xml(wide);
    EXPECT_EQ(xml.Length(), 6u);
    EXPECT_STREQ(xml, utf8);
    WString back;
    // Assigning a String decodes UTF-8 the same way the constructor does, so 6 bytes give 3 units.
    back = String(utf8);
    EXPECT_EQ(back.Length(), 3u);
}

// The last case shows that a four-byte sequence becomes a surrogate pair of two units, and that
// the pair is kept because it comes before the bad byte.
TEST(WStringTest, BrokenUtf8KeepsOnlyWhatWasDecodedBeforeIt) {
    // Each text replaces a longer old one: nothing of the old text may show
    // behind the part decoded before the broken sequence.
    struct Case {
        const char* why;
        const char* text;
        std::u16string kept;
    } cases[] = {
        {"bad lead byte first", "\xFF", u""},
        {"bad lead byte after two characters", "ab\xFF", u"ab"},
        {"missing continuation byte", "ab\xC3x", u"ab"},
        {"four-byte sequence cut short", "a\xF0\x9F\x98", u"a"},
        {"surrogate pair before the fault", "\xF0\x9F\x98\x80\xFF", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        // The twelve units of old text are longer than any kept part, so a missing terminator or a
        // stale length would show leftover x, y or z units.
        WString s(u"xyzxyzxyzxyz");
        // AssignNarrow still returns 0 on broken input; the failure shows only as a shorter text.
        EXPECT_EQ(s.AssignNarrow(c.text), 0) << c.why;
        EXPECT_EQ(Units(s), c.kept) << c.why;
        // Checks that the terminator sits exactly at Length(). Units alone would not catch this,
        // because it reads only Length() units.
        EXPECT_EQ(s.GetPointer()[s.Length()], u'\0') << c.why;
    }
}

// Assign must handle a source pointer inside its own buffer: the tail "cdef" starts two units in
// and is copied forward over the start without being corrupted. Assigning the buffer's own start,
// and self-assignment, leave the text as it was.
TEST(WStringTest, AssignsATailOfItsOwnText) {
    WString s(u"abcdef");
    EXPECT_EQ(s.Assign(s.GetPointer() + 2), 0);
    EXPECT_EQ(Units(s), u"cdef");
    EXPECT_EQ(s.Assign(s.GetPointer()), 0);
    EXPECT_EQ(Units(s), u"cdef");
    s = s;
    EXPECT_EQ(Units(s), u"cdef");
}

// Find and FindAnyOf return the index of the first match or -1. The terminator cannot be found, an
// empty or null set matches nothing, and Compare returns -1 for a null argument.
TEST(WStringTest, SearchesAndCompares) {
    WString s(u"abcabc");
    EXPECT_EQ(s.Find(u'c'), 2);
    EXPECT_EQ(s.Find(u'x'), -1);
    EXPECT_EQ(s.Find(u'\0'), -1);
    EXPECT_EQ(s.FindAnyOf(u"xc"), 2);
    EXPECT_EQ(s.FindAnyOf(u"xy"), -1);
    EXPECT_EQ(s.FindAnyOf(u""), -1);
    EXPECT_EQ(s.FindAnyOf(nullptr), -1);

    EXPECT_EQ(s.Compare(u"abcabc"), 0);
    EXPECT_LT(s.Compare(u"abd"), 0);
    EXPECT_GT(s.Compare(u"abcab"), 0);
    EXPECT_EQ(s.Compare(nullptr), -1);
    EXPECT_LT(WString(u"z").Compare(u"\u00E9"), 0) << "unit order, not sign of a char";
    // Collate takes a locale name first and the text second. A null text gives -1, while a null
    // locale with a real text still compares, putting apple before banana. XmlString offers the
    // same with narrow arguments.
    EXPECT_EQ(s.Collate(nullptr, nullptr), -1);
    EXPECT_LT(WString(u"apple").Collate(nullptr, u"banana"), 0);
    EXPECT_EQ(WString(u"same").Collate(u"en", u"same"), 0);
    EXPECT_LT(XmlString("apple").Collate(nullptr, "banana"), 0);
    EXPECT_EQ(XmlString("x").Collate("en", nullptr), -1);
}

// The wide number parsers follow their narrow counterparts: leading spaces are skipped, parsing
// stops at the first non-digit, base 0 detects a 0x prefix, and a text starting with a non-ASCII
// character gives 0, as does an unallocated string.
TEST(WStringTest, NumbersFollowTheNarrowRules) {
    EXPECT_EQ(WString(u"  42xyz").ToLong(10), 42);
    EXPECT_EQ(WString(u"-17").ToLong(10), -17);
    EXPECT_EQ(WString(u"ff").ToLong(16), 255);
    EXPECT_EQ(WString(u"0x10").ToULong(0), 16u);
    EXPECT_EQ(WString(u"\u20AC12").ToLong(10), 0);
    EXPECT_EQ(WString().ToLong(10), 0);
    EXPECT_DOUBLE_EQ(WString(u"2.5").ToDouble(), 2.5);
}

// Each row sets one unit at an index and gives the resulting text. A '\0' inside the text
// truncates it to length 3, an index equal to the length appends, writing '\0' at the end changes
// nothing, and index 10 past the end is ignored while still returning 0.
TEST(WStringTest, SetAtTrimAndCopyTo) {
    struct Case {
        const char16_t* text;
        char16_t unit;
        uint32_t index;
        const char16_t* expected;
        // clang-format off
    } cases[] = {
        {u"abcdef", u'\0', 3, u"abc"},
        {u"abc", u'x', 3, u"abcx"},
        {u"abc", u'X', 1, u"aXc"},
        {u"abc", u'\0', 3, u"abc"},
        {u"abc", u'x', 10, u"abc"},
    };
    // clang-format on
    for (const Case& c : cases) {
        WString s(c.text);
        EXPECT_EQ(s.SetAt(c.unit, c.index), 0);
        EXPECT_EQ(Units(s), std::u16string(c.expected));
    }
    WString s(u"abc");
    // Unlike index 10, UINT32_MAX is refused with -1.
    EXPECT_EQ(s.SetAt(u'x', UINT32_MAX), -1);

    // TrimRight strips spaces, tabs, CR and LF from the end only. TrimLeft then strips the leading
    // whitespace and keeps the inner space.
    WString padded(u" \t ab c\r\n ");
    EXPECT_EQ(padded.TrimRight(), 0);
    EXPECT_EQ(Units(padded), u" \t ab c");
    EXPECT_EQ(padded.TrimLeft(), 0);
    EXPECT_EQ(Units(padded), u"ab c");
    WString none;
    EXPECT_EQ(none.TrimRight(), 0);
    // On an unallocated string TrimRight succeeds with nothing to do, but TrimLeft returns -1.
    EXPECT_EQ(none.TrimLeft(), -1);

    // CopyTo needs room for the terminator: 4 units hold "abc" plus '\0', while "abcd" would need
    // 5 and fails. A null destination also fails.
    char16_t out[4];
    EXPECT_EQ(WString(u"abc").CopyTo(out, 4), 0);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(WString(u"abcd").CopyTo(out, 4), -1);
    EXPECT_EQ(WString(u"a").CopyTo(nullptr, 4), -1);
}

// XmlString repeats the WString empty states with narrow chars: an unallocated one still converts
// to "" through a shared empty text, and a copy allocates capacity 16.
TEST(XmlStringTest, EmptyStatesAndSharedEmptyText) {
    XmlString unallocated;
    EXPECT_EQ(unallocated.GetPointer(), nullptr);
    EXPECT_STREQ(unallocated, "");
    XmlString copy(unallocated);
    ASSERT_NE(copy.GetPointer(), nullptr);
    EXPECT_EQ(copy.Capacity(), 16u);
    EXPECT_EQ(copy.Length(), 0u);

    String narrow;
    const char* xmlEmpty = unallocated;
    const char* stringEmpty = narrow;
    // This compares pointers, not contents. The const char* conversions of an unallocated
    // XmlString and an unallocated String give different addresses, while two unallocated
    // XmlStrings give the same address.
    EXPECT_NE(xmlEmpty, stringEmpty) << "the two kinds never share an empty text";
    XmlString other;
    EXPECT_EQ(static_cast<const char*>(other), xmlEmpty);
}

TEST(XmlStringTest, AssignsComparesAndConverts) {
    XmlString s("hello");
    String same("hello");
    // XmlString and String compare equal in either direction when they hold the same bytes.
    EXPECT_EQ(s.Compare(same), 0);
    EXPECT_EQ(same.Compare(s), 0);
    EXPECT_EQ(s.Compare(nullptr), -1);

    struct Case {
        const char* text;
        uint32_t capacity;
    } cases[] = {{"", 16}, {"12345678901234", 16}, {"123456789012345", 32}};
    for (const Case& c : cases) {
        XmlString t(c.text);
        EXPECT_EQ(t.Capacity(), c.capacity) << c.text;
        EXPECT_STREQ(t, c.text);
    }

    XmlString tail("abcdef");
    // As with WString, assigning from inside its own buffer keeps the tail "def" and updates the
    // length to 3.
    EXPECT_EQ(tail.Assign(tail.GetPointer() + 3), 0);
    EXPECT_STREQ(tail, "def");
    EXPECT_EQ(tail.Length(), 3u);

    // An XmlString built from UTF-16 holds UTF-8 bytes. Assigning a null wide pointer returns it
    // to the unallocated state.
    XmlString wide(u"\u00E9t\u00E9");
    EXPECT_STREQ(wide, "\xC3\xA9t\xC3\xA9");
    wide = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(wide.GetPointer(), nullptr);

    EXPECT_EQ(s.Find('l'), 2);
    EXPECT_EQ(s.Find('\0'), -1);
    EXPECT_EQ(s.FindAnyOf("ol"), 2);
    EXPECT_EQ(s.FindAnyOf(""), -1);
    EXPECT_EQ(s.FindAnyOf(nullptr), -1);
    // Spaces before and after the hex digits do not stop parsing, and the 0x prefix is accepted
    // with base 16.
    EXPECT_EQ(XmlString(" 0x1F ").ToLong(16), 31);
    EXPECT_EQ(XmlString("12").ToULong(10), 12u);

    XmlString pad("  a b  ");
    pad.TrimLeft();
    pad.TrimRight();
    EXPECT_STREQ(pad, "a b");
    EXPECT_EQ(pad.Length(), 3u);
    XmlString none;
    // As with WString, TrimLeft on an unallocated XmlString returns -1.
    EXPECT_EQ(none.TrimLeft(), -1);

    XmlString cut("abcdef");
    // SetAt with '\0' shortens the stored length as well as the visible text.
    EXPECT_EQ(cut.SetAt('\0', 3), 0);
    EXPECT_STREQ(cut, "abc");
    EXPECT_EQ(cut.Length(), 3u);
    char out[4];
    EXPECT_EQ(cut.CopyTo(out, 4), 0);
    EXPECT_STREQ(out, "abc");
    // A buffer of 3 cannot hold "abc" and its terminator.
    EXPECT_EQ(cut.CopyTo(out, 3), -1);
}

}  // namespace
