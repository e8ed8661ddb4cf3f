/*
 * Tests the printf-style formatter of common/formatter.h: FormatInto, which writes into a String
 * up to a maximum length and returns the length or -1; ConversionBufferSize, which estimates
 * scratch space for one directive and reports its precision and width; and the bounded C-string
 * helpers BoundedLength, SafeSnprintf, SafeStrncpy, SafeStrcat and SafeStrncat. Most tests are
 * tables of a format with its expected text, each checked for both the text and the returned
 * count.
 */
#include "common/formatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/strings.h"

namespace {

// FormatInto takes a va_list, so this variadic wrapper packs the test arguments into one.
int Format(String& out, int maximum, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatInto(out, maximum, format, args);
    va_end(args);
    return n;
}

TEST(FormatIntoTest, WidthsPrecisionsAndConversions) {
    struct Case {
        const char* format;
        const char* expected;
    };
    String s;
    // clang-format off
    const Case intCases[] = {
        {"%d", "-42"},   {"%5d", "  -42"}, {"%-5d|", "-42  |"}, {"%05d", "-0042"},
        {"%+d", "-42"},  {"%x", "ffffffd6"}, {"%X", "FFFFFFD6"}, {"%u", "4294967254"},
        {"%o", "37777777726"}, {"%ld", "-42"}, {"%i", "-42"}, {"%.4d", "-0042"},
        {"%hd", "-42"}, {"[%8.3d]", "[    -042]"},
    };
    // clang-format on
    for (const Case& c : intCases) {
        // Every case formats -42; %x, %X, %u and %o see it as a 32-bit unsigned value, so %x gives
        // ffffffd6, and with %05d and %.4d the zeros go after the sign.
        int n = Format(s, INT_MAX, c.format, -42);
        EXPECT_STREQ(static_cast<const char*>(s), c.expected) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
    // clang-format off
    const Case floatCases[] = {
        {"%f", "3.141593"}, {"%.2f", "3.14"}, {"%8.3f", "   3.142"}, {"%-8.1f|", "3.1     |"},
        {"%e", "3.141593e+00"}, {"%.0f", "3"}, {"%g", "3.14159"}, {"%#.0f", "3."},
    };
    // clang-format on
    for (const Case& c : floatCases) {
        // %g keeps six significant digits, giving 3.14159, and %#.0f keeps the decimal point even
        // with no decimals.
        int n = Format(s, INT_MAX, c.format, 3.14159265);
        EXPECT_STREQ(static_cast<const char*>(s), c.expected) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
    // clang-format off
    const Case textCases[] = {
        {"%s", "printer"}, {"%10s", "   printer"}, {"%-10s|", "printer   |"}, {"%.3s", "pri"},
        {"%5.2s", "   pr"}, {"<%s>", "<printer>"},
    };
    // clang-format on
    for (const Case& c : textCases) {
        // In %5.2s the precision cuts "printer" to "pr" first, then the width pads it to 5.
        int n = Format(s, INT_MAX, c.format, "printer");
        EXPECT_STREQ(static_cast<const char*>(s), c.expected) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.format;
    }
    EXPECT_EQ(Format(s, INT_MAX, "%c%c", 'o', 'k'), 2);
    EXPECT_STREQ(static_cast<const char*>(s), "ok");
}

TEST(FormatIntoTest, MaximumLength) {
    String s;
    // When the text would exceed the maximum, the String keeps the first maximum characters and
    // the call returns -1.
    EXPECT_EQ(Format(s, 5, "%d", 123456), -1);
    EXPECT_STREQ(static_cast<const char*>(s), "12345");
    EXPECT_EQ(Format(s, 7, "%d", 123456), 6);
    EXPECT_STREQ(static_cast<const char*>(s), "123456");
    EXPECT_EQ(Format(s, 6, "%d", 123456), -1);  // reaching the maximum fails
    EXPECT_STREQ(static_cast<const char*>(s), "123456");
    // Literal text is cut the same way as conversions.
    EXPECT_EQ(Format(s, 4, "abcdefgh"), -1);
    EXPECT_STREQ(static_cast<const char*>(s), "abcd");
    // A maximum of 0 leaves the String empty.
    EXPECT_EQ(Format(s, 0, "x"), -1);
    EXPECT_EQ(s.Length(), 0u);
}

TEST(FormatIntoTest, PercentHandling) {
    struct Case {
        const char* format;
        int count;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"100%", 4, "100%"},    // no conversion character follows the '%'
        {"100%%", 4, "100%"},
        {"%5%", 2, "5%"},       // the tail after the first '%', counted by its length
        {"a%-12%b", 6, "a-12%b"},
        {"%", 1, "%"},
    };
    // clang-format on
    for (const Case& c : cases) {
        String s;
        // In "a%-12%b" everything after the first '%' up to the second is copied as text: "a" +
        // "-12%" + "b" is 6 characters.
        EXPECT_EQ(Format(s, INT_MAX, c.format), c.count) << c.format;
        EXPECT_STREQ(static_cast<const char*>(s), c.expected) << c.format;
        EXPECT_EQ(s.Length(), std::strlen(c.expected));
    }
}

TEST(FormatIntoTest, FailingDirectives) {
    String s;
    // Widths and precisions taken from the arguments with '*' are not supported and fail the whole
    // call.
    EXPECT_EQ(Format(s, INT_MAX, "%*d", 5, 1), -1);
    EXPECT_EQ(Format(s, INT_MAX, "%.*s", 2, "abc"), -1);
    // A directive of 132 characters is too long for the parser and fails.
    std::string longSpec = "%" + std::string(130, '1') + "d";
    EXPECT_EQ(Format(s, INT_MAX, longSpec.c_str(), 1), -1);
    EXPECT_EQ(Format(s, INT_MAX, nullptr), -1);
}

TEST(FormatIntoTest, ArgumentWidths) {
    String s;
    // %L reads a 64-bit argument; the following %d still prints 7, so exactly 8 bytes were taken
    // for it: 11 hex digits + '|' + '7' = 13.
    EXPECT_EQ(Format(s, INT_MAX, "%Lx|%d", static_cast<int64_t>(0x123456789ABLL), 7), 13);
    EXPECT_STREQ(static_cast<const char*>(s), "123456789ab|7");
    // %l reads a 32-bit value here: -1 prints as eight f's, and 8 + 1 + 1 = 10.
    EXPECT_EQ(Format(s, INT_MAX, "%lx|%d", static_cast<int32_t>(-1), 7), 10);
    EXPECT_STREQ(static_cast<const char*>(s), "ffffffff|7");
    EXPECT_EQ(Format(s, INT_MAX, "%Ld", static_cast<int64_t>(-5000000000LL)), 11);
    EXPECT_STREQ(static_cast<const char*>(s), "-5000000000");
}

TEST(FormatIntoTest, CountConversionStoresCurrentLength) {
    String s;
    int at = -1;
    // %n writes nothing, stores the 3 characters produced so far and does not count itself:
    // "abc-9" is 5.
    EXPECT_EQ(Format(s, INT_MAX, "abc%n-%d", &at, 9), 5);
    EXPECT_EQ(at, 3);
    EXPECT_STREQ(static_cast<const char*>(s), "abc-9");
    // A null pointer for %n is skipped and formatting continues.
    EXPECT_EQ(Format(s, INT_MAX, "x%ny", static_cast<int*>(nullptr)), 2);
}

// A conversion larger than its estimate is rendered in full, never past the
// scratch buffer.
TEST(FormatIntoTest, ConversionLargerThanItsEstimate) {
    String s;
    // 1e300 has 301 integer digits, so %.4000f gives 301 + 1 + 4000 = 4302 characters, with the
    // '.' at index 301, well past any fixed estimate.
    int n = Format(s, INT_MAX, "%.4000f", 1e300);
    ASSERT_GT(n, 4300);
    EXPECT_EQ(static_cast<uint32_t>(n), s.Length());
    EXPECT_EQ(std::string(s).substr(0, 4), "1000");
    EXPECT_EQ(std::string(s).find('.'), 301u);

    // The sign, 301 digits, '.' and six decimals: 1 + 301 + 1 + 6 = 309.
    n = Format(s, INT_MAX, "%f", -1e300);
    EXPECT_EQ(n, 1 + 301 + 7);
    std::string big(5000, 'q');
    // 5000 characters and the two brackets.
    n = Format(s, INT_MAX, "[%s]", big.c_str());
    EXPECT_EQ(n, 5002);
}

TEST(ConversionBufferSizeTest, Estimates) {
    struct Case {
        const char* spec;
        int base;
        int size;
        int precision;
        int width;
    };
    // clang-format off
    const Case cases[] = {
        {"%5.2f", 128, 137, 2, 5},
        {"%ld", 128, 130, -1, -1},
        {"%-20s", 0, 22, -1, 20},
        {"%#x", 128, 258, -1, -1},
        {"%.3s", 0, 5, 3, -1},
        {"%*d", 128, -1, -1, -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        int precision = 99;
        int width = 99;
        // The table matches the base plus width plus precision plus 2, such as 128 + 5 + 2 + 2 =
        // 137 for "%5.2f" and 0 + 20 + 2 = 22 for "%-20s", with "%#x" raising 128 to 258; an
        // absent precision or width is stored as -1, and '*' gives -1.
        EXPECT_EQ(ConversionBufferSize(c.spec, c.base, &precision, &width), c.size) << c.spec;
        EXPECT_EQ(precision, c.precision) << c.spec;
        EXPECT_EQ(width, c.width) << c.spec;
    }
    // 127 characters are already too long, and the out-pointers may be null.
    std::string longSpec = "%" + std::string(126, '1') + "d";
    EXPECT_EQ(ConversionBufferSize(longSpec.c_str(), 0, nullptr, nullptr), -1);
}

TEST(BoundedLengthTest, Bounds) {
    // Counts characters up to the bound, so no terminator is needed once the bound is reached.
    EXPECT_EQ(BoundedLength("abcdef", 3), 3);
    EXPECT_EQ(BoundedLength("ab", 3), 2);
    EXPECT_EQ(BoundedLength(nullptr, 3), 0);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(BoundedLength(unterminated, 4), 4);
}

TEST(SafeSnprintfTest, FitsOrLeavesTheBufferUntouched) {
    char buf[4];
    std::memcpy(buf, "zzz", 4);
    // "abcd" needs 5 bytes with its NUL but the buffer has 4, so the call fails and "zzz" is left
    // as it was.
    EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "%s", "abcd"), -1);
    EXPECT_STREQ(buf, "zzz");
    EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(SafeSnprintf(nullptr, 4, "x"), -1);
    EXPECT_EQ(SafeSnprintf(buf, 4, nullptr), -1);
    EXPECT_EQ(SafeSnprintf(buf, 0, "x"), -1);
}

// A "%...%" tail longer than one character must be counted by its length,
// or the copy into the caller's buffer runs past it.
TEST(SafeSnprintfTest, PercentTailNeverWritesPastTheBuffer) {
    struct Guarded {
        char buf[4];
        char guard[8];
    } g;
    std::memcpy(g.buf, "zzz", 4);
    std::memset(g.guard, 'G', sizeof g.guard);
    // The tail "123456%" is 7 characters and does not fit in 4 bytes, so nothing is written and
    // the guard bytes after buf stay 'G'.
    EXPECT_EQ(SafeSnprintf(g.buf, sizeof g.buf, "%123456%"), -1);
    EXPECT_STREQ(g.buf, "zzz");
    EXPECT_EQ(std::string(g.guard, sizeof g.guard), std::string(8, 'G'));
    EXPECT_EQ(SafeSnprintf(g.buf, sizeof g.buf, "%1%"), 2);
    EXPECT_STREQ(g.buf, "1%");
}

TEST(BoundedCopyTest, SafeStrncpy) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The third argument is the count and the fourth the buffer size: a size of 4 keeps 3
    // characters and the NUL, and buf[4] is untouched.
    EXPECT_EQ(SafeStrncpy(buf, "abcdefgh", 10, 4), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(SafeStrncpy(buf, "abcdefgh", 2, 8), buf);
    EXPECT_STREQ(buf, "ab");
    // A source shorter than the count of 5 is padded with NULs up to that count.
    EXPECT_EQ(SafeStrncpy(buf, "a", 5, 8), buf);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(buf[4], '\0');  // padded up to the count
    EXPECT_EQ(SafeStrncpy(nullptr, "a", 1, 8), nullptr);
    EXPECT_EQ(SafeStrncpy(buf, nullptr, 1, 8), nullptr);
    // A null destination, a null source or a buffer size of 0 all return null.
    EXPECT_EQ(SafeStrncpy(buf, "a", 1, 0), nullptr);
}

TEST(BoundedCopyTest, SafeStrcatAndStrncat) {
    struct Case {
        const char* start;
        const char* text;
        size_t n;  // SIZE_MAX: SafeStrcat
        size_t size;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"ab", "cdef", SIZE_MAX, 8, "abcdef"},
        {"ab", "cdefgh", SIZE_MAX, 6, "abcde"},
        {"abcde", "x", SIZE_MAX, 6, "abcde"},   // already full
        {"ab", "cdef", 2, 8, "abcd"},
        {"ab", "cdef", 10, 5, "abcd"},
        {"ab", "c", 10, 8, "abc"},
        {"abcde", "x", 1, 6, "abcde"},
    };
    // clang-format on
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.start);
        // The size covers the whole buffer including the existing text and the NUL: "ab" +
        // "cdefgh" in 6 bytes keeps "abcde", and a buffer already holding 5 characters in 6 bytes
        // stays as it is.
        char* r = c.n == SIZE_MAX ? SafeStrcat(buf, c.text, c.size) : SafeStrncat(buf, c.text, c.n, c.size);
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(buf, c.expected) << c.start << "+" << c.text;
    }
    char buf[4] = "abc";
    EXPECT_EQ(SafeStrcat(nullptr, "x", 4), nullptr);
    EXPECT_EQ(SafeStrcat(buf, nullptr, 4), nullptr);
    EXPECT_EQ(SafeStrncat(buf, "x", 1, 0), nullptr);
}

}  // namespace
