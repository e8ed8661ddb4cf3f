// The runtime header goes first: it declares members named like host macros.
#include "platform/wincrt.h"

#include "common/textutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/wstring.h"
#include "common/xmlstring.h"

namespace {

// Copies text with its NUL into a writable buffer so literals are never modified, runs the
// in-place transform, and checks that it returns the start of that buffer. The result is read up
// to the first NUL, so a transform that shortens the text only has to move the terminator.
std::string Apply(char* (*fn)(char*), const char* text) {
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    char* r = fn(buf.data());
    EXPECT_EQ(r, buf.data());
    return std::string(buf.data());
}

// ---------------------------------------------------------------- numbers and hex

TEST(ParseIntTest, Forms) {
    struct Case {
        const char* text;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        {"0x1F", 31},    {"0X1f", 31},      {"-12", -12},          {"+7", 7},
        {" 5", 0},       {"abc", 0},        {"", 0},               {"42abc", 42},
        {"0xFFFFFFFF", -1}, {"0x", 0},      {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},          {"0017", 17},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both parsers share one table. A leading blank or a non-digit gives 0, digits stop at the
        // first non-digit ("42abc" gives 42), a leading zero is still decimal, and a 0x or 0X
        // prefix reads hex. "0xFFFFFFFF" wraps to -1 and does not saturate, which is why ParseLong
        // is compared with an int result.
        EXPECT_EQ(ParseInt(c.text), c.value) << c.text;
        EXPECT_EQ(ParseLong(c.text), c.value) << c.text;
    }
    // A null text gives 0, the same as an empty or unparsable one.
    EXPECT_EQ(ParseInt(nullptr), 0);
}

TEST(HexTest, DigitsEncodeDecode) {
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    // Lower-case and upper-case letters both map to 10..15.
    for (size_t i = 0; i < std::strlen(digits); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
    // An invalid digit also gives 0, so this value alone cannot tell 'g' from '0'.
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_EQ(HexDigitChar(9), '9');
    // HexDigitChar writes upper case, which is why the encoded text below reads "0A1BFF00".
    EXPECT_EQ(HexDigitChar(10), 'A');
    EXPECT_EQ(HexDigitChar(15), 'F');

    const unsigned char bytes[] = {0x0A, 0x1B, 0xFF, 0x00};
    // Two characters per byte for four bytes, plus the NUL that EXPECT_STREQ relies on.
    char text[9];
    HexEncode(text, bytes, 4);
    EXPECT_STREQ(text, "0A1BFF00");

    // digits counts source characters, not bytes. An odd count or a non-hex character fails, zero
    // digits succeed without writing anything, and "ffEE" with 2 reads only "ff".
    struct Case {
        const char* text;
        size_t digits;
        bool ok;
        std::vector<unsigned char> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"0a1B", 4, true, {0x0A, 0x1B}},
        {"0a1", 3, false, {}},
        {"0aXB", 4, false, {}},
        {"", 0, true, {}},
        {"ffEE", 2, true, {0xFF}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Zeroed so that bytes a case does not expect are never read as garbage.
        unsigned char out[4] = {};
        unsigned char* r = HexDecode(out, c.text, c.digits);
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r, out);
            for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " " << i;
        }
    }
    EXPECT_EQ(HexDecode(nullptr, "00", 2), nullptr);

    unsigned char b = 0;
    // HexPairToByte returns 1 and stores the byte only when two hex characters are present. A
    // short, empty or null text returns 0.
    EXPECT_EQ(HexPairToByte("7f", &b), 1);
    EXPECT_EQ(b, 0x7F);
    EXPECT_EQ(HexPairToByte("7", &b), 0);
    EXPECT_EQ(HexPairToByte("", &b), 0);
    EXPECT_EQ(HexPairToByte(nullptr, &b), 0);

    const unsigned char zeros[3] = {0, 0, 0};
    const unsigned char notZeros[3] = {0, 0, 1};
    EXPECT_EQ(IsAllZero(zeros, 3), 1);
    EXPECT_EQ(IsAllZero(notZeros, 3), 0);
    // Only the first n bytes are looked at, so the trailing 1 is outside the range here.
    EXPECT_EQ(IsAllZero(notZeros, 2), 1);
    // An empty range and a null pointer both count as not all zero.
    EXPECT_EQ(IsAllZero(zeros, 0), 0);
    EXPECT_EQ(IsAllZero(nullptr, 3), 0);
}

// ---------------------------------------------------------------- character sets

TEST(Utf8ToUtf16Test, Decoding) {
    // capacity counts char16_t units including the NUL. A byteCount of -1 reads up to the NUL. A
    // four-byte sequence becomes two units, so it needs 3 units with the NUL. Overlong four-byte
    // forms and values above U+10FFFF are refused, while a three-byte surrogate passes as one
    // unit.
    struct Case {
        const char* text;
        int byteCount;
        int capacity;
        int rc;
        std::u16string units;
    };
    // clang-format off
    const Case cases[] = {
        {"abc", -1, 8, 0, u"abc"},
        {"a\xC3\xA9\xE2\x82\xAC", -1, 8, 0, u"a\u00E9\u20AC"},
        {"abc", 2, 8, 0, u"ab"},
        {"abc", -1, 4, 0, u"abc"},            // three units and the NUL fit exactly
        {"abc", -1, 3, -1, u""},              // the NUL does not fit
        {"\xF0\x9F\x98\x80", -1, 8, 0, u"\U0001F600"},  // 4 bytes: a surrogate pair
        {"\xF4\x8F\xBF\xBF", -1, 8, 0, u"\U0010FFFF"},
        {"\xF0\x9F\x98\x80", -1, 3, 0, u"\U0001F600"},  // the pair and the NUL fit exactly
        {"\xF0\x9F\x98\x80", -1, 2, -1, u""},            // the low surrogate does not fit
        {"\xF0\x8F\xBF\xBF", -1, 8, -1, u""},            // below U+10000 in four bytes
        {"\xF4\x90\x80\x80", -1, 8, -1, u""},            // above U+10FFFF
        {"\xF5\x80\x80\x80", -1, 8, -1, u""},            // no such lead byte
        {"\xF0\x9F\x98", -1, 8, -1, u""},                 // cut short
        {"\xF0\x9F\x98\x80", 3, 8, -1, u""},             // byte count cuts the sequence
        {"\xED\xA0\xBD", -1, 8, 0, u"\xD83D"},           // a surrogate unit in three bytes
        {"\x80", -1, 8, -1, u""},             // stray continuation byte
        {"\xC3", -1, 8, -1, u""},             // missing continuation byte
        {"\xC3(", -1, 8, -1, u""},            // wrong continuation byte
        {"\xE2\x82", -1, 8, -1, u""},
        {"\xC3\xA9", 1, 8, -1, u""},          // byte count cuts the sequence
        {"", -1, 1, 0, u""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char16_t out[8];
        // Prefilled with 0xEEEE so that a missing terminator shows up as extra units in the
        // comparison instead of reading as a lucky zero.
        std::fill(out, out + 8, char16_t(0xEEEE));
        EXPECT_EQ(Utf8ToUtf16(out, c.text, c.capacity, c.byteCount), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(std::u16string(out), c.units) << c.text;
        }
    }
    char16_t out[2];
    // A null output or null input returns 0, not the -1 that malformed input gets.
    EXPECT_EQ(Utf8ToUtf16(nullptr, "a", 2, -1), 0);
    EXPECT_EQ(Utf8ToUtf16(out, nullptr, 2, -1), 0);
}

TEST(Utf16ToUtf8Test, Encoding) {
    struct Case {
        std::u16string units;
        int unitCount;
        int capacity;
        int rc;
        const char* bytes;
    };
    // clang-format off
    const Case cases[] = {
        {u"abc", -1, 8, 0, "abc"},
        {u"a\u00E9\u20AC", -1, 7, 0, "a\xC3\xA9\xE2\x82\xAC"},
        {u"a\u00E9\u20AC", -1, 6, -1, nullptr},
        {u"abc", 2, 8, 0, "ab"},
        {u"\U0001F600", -1, 8, 0, "\xF0\x9F\x98\x80"},  // a pair is one character
        {u"\U0001F600", -1, 5, 0, "\xF0\x9F\x98\x80"},  // four bytes and the NUL fit
        {u"\U0001F600", -1, 4, -1, nullptr},
        {u"a\U0010FFFFb", -1, 8, 0, "a\xF4\x8F\xBF\xBF" "b"},
        {u"\U0001F600", 1, 8, 0, "\xED\xA0\xBD"},        // the count cuts the pair
        {u"\xD83Dx", -1, 8, 0, "\xED\xA0\xBDx"},         // lone surrogates as they stand
        {u"x\xDE00", -1, 8, 0, "x\xED\xB8\x80"},
        {u"\xDE00\xD83D", -1, 8, 0, "\xED\xB8\x80\xED\xA0\xBD"},  // low before high
        {u"", -1, 1, 0, ""},
        {u"", -1, 0, -1, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Larger than every capacity in the table, so only the capacity argument decides whether a
        // case fails.
        char out[16];
        EXPECT_EQ(Utf16ToUtf8(out, c.units.c_str(), c.capacity, c.unitCount), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.bytes);
        }
    }
    // Surrogates written one by one (as texts stored earlier may hold them)
    // still decode to the same units.
    char16_t back[4];
    // The two separate three-byte surrogates plus the NUL need 3 of the 4 units, which lets
    // lone-surrogate output from Utf16ToUtf8 round-trip.
    EXPECT_EQ(Utf8ToUtf16(back, "\xED\xA0\xBD\xED\xB8\x80", 4, -1), 0);
    EXPECT_EQ(std::u16string(back), std::u16string(u"\U0001F600"));
}

TEST(AnsiTest, AnsiIsValidatedUtf8) {
    char out[32];
    // Here the ANSI side is UTF-8 that gets validated: valid text is copied unchanged, and invalid
    // bytes give -1 while the copy still lands in out.
    EXPECT_EQ(Utf8ToAnsi(out, "caf\xC3\xA9", sizeof out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi(out, "bad\xFF", sizeof out), -1);
    EXPECT_STREQ(out, "bad\xFF");  // the unchanged copy stays
    // Four bytes cannot hold "abcdef" and its NUL.
    EXPECT_EQ(Utf8ToAnsi(out, "abcdef", 4), -1);

    EXPECT_EQ(AnsiToUtf8(out, "caf\xC3\xA9", sizeof out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // The rule is 3 × length + 3, so 10 characters need 33 bytes. A capacity of 32 is refused even
    // though the text itself would fit.
    EXPECT_EQ(AnsiToUtf8(out, "abcdefghij", 32), -1);  // below 3 x length + 3
    EXPECT_STREQ(out, "abcdefghij");
    EXPECT_EQ(AnsiToUtf8(out, "x\x80", sizeof out), -1);
    EXPECT_STREQ(out, "x\x80");

    char16_t wide[8];
    // Five UTF-8 bytes decode to three units. A null source gives 0 and writes an empty string.
    EXPECT_EQ(AnsiToWide(wide, "\xC3\xA9t\xC3\xA9", 8), 0);
    EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
    EXPECT_EQ(AnsiToWide(wide, nullptr, 8), 0);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(WideToAnsi(out, u"\u00E9t\u00E9", sizeof out), 0);
    EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(WideToAnsi(out, u"", sizeof out), 0);
    EXPECT_STREQ(out, "");
    // Two two-byte characters plus the NUL need 5 bytes, which is more than 4.
    EXPECT_EQ(WideToAnsi(out, u"\u00E9\u00E9", 4), -1);
}

// ---------------------------------------------------------------- trimming and lines

TEST(LineTest, TrimmingAndLineBreaks) {
    // Only leading spaces and tabs are skipped. A trailing blank stays.
    EXPECT_STREQ(SkipBlanks(" \t x "), "x ");
    EXPECT_EQ(SkipBlanks(static_cast<const char*>(nullptr)), nullptr);
    // TrimLineEnd cuts at the first CR or LF and also drops the blanks before it, while
    // CutAtLineEnd keeps them. EncodeLineBreaks and DecodeLineBreaks swap CRLF with a two-byte
    // marker both ways. BlankUnsafeChars turns '<', '>', the tab, DEL and each byte of a
    // multi-byte character into one space each, which gives the five spaces between 'a' and 'z'.
    struct Case {
        char* (*fn)(char*);
        const char* text;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {TrimLineEnd, "value \t\r\nnext", "value"},
        {TrimLineEnd, "  a b  ", "  a b"},
        {CutAtLineEnd, "value \r\nnext", "value "},
        {CutAtLineEnd, "no break", "no break"},
        {EncodeLineBreaks, "a\r\nb", "a\xC0\xC1" "b"},
        {DecodeLineBreaks, "a\xC0\xC1" "b", "a\r\nb"},
        {BlankUnsafeChars, "<a>\t\x7F\xC3\xA9z", " a     z"},
        {UnescapeInPlace, "a\\\\b\\nc\\td\\xe", "a\\b\r\nc\td\\xe"},
        {UnescapeInPlace, "end\\", "end\\"},
        {UnescapeInPlace, "x\\n\ry\\n", "x\r\n\ry\\n"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(Apply(c.fn, c.text), c.expected) << c.text;

    char buf[] = "a.b.c";
    // ReplaceChar returns its own buffer. A null buffer returns null.
    EXPECT_STREQ(ReplaceChar(buf, '.', '/'), "a/b/c");
    EXPECT_EQ(ReplaceChar(nullptr, 'a', 'b'), nullptr);

    char printable[] = "abc";
    // The text is kept only when it has exactly n printable characters: one too short or one
    // holding a control character is emptied.
    EXPECT_STREQ(KeepIfPrintable(printable, 3), "abc");
    char shortText[] = "ab";
    EXPECT_STREQ(KeepIfPrintable(shortText, 3), "");
    char control[] = "a\tb";
    EXPECT_STREQ(KeepIfPrintable(control, 3), "");
}

// ---------------------------------------------------------------- file names, searching, environment

TEST(FileNameTest, Characters) {
    // Returns 1 only when every character is a letter, a digit or allowed punctuation. An empty
    // text, a null, a blank, the listed punctuation, DEL or any non-ASCII byte gives 0.
    EXPECT_EQ(IsFileName("report_1-a.txt"), 1);
    // clang-format off
    const char* bad[] = {"a b", "a:b", "", "a*", "a\"b", "a+b", "a,b", "a/b", "a;b", "a<b", "a=b",
                         "a>b", "a?b", "a[b", "a\\b", "a]b", "a|b", "a~b", "\x7F", "\xC3\xA9"};
    // clang-format on
    for (const char* t : bad) EXPECT_EQ(IsFileName(t), 0) << t;
    EXPECT_EQ(IsFileName(nullptr), 0);
    const char good[] = "!#$%&'()-.09@AZ^_`az{}";
    // Each allowed punctuation mark, plus the ends of the digit and letter ranges, is checked one
    // by one.
    for (const char* p = good; *p; ++p) EXPECT_EQ(IsFileNameChar(*p), 1) << *p;
}

TEST(SearchTest, FindNoCaseAndFindLast) {
    const char* text = "Hello World hello";
    // The result points into text at the first match ignoring case. An empty needle gives nullptr,
    // not text.
    EXPECT_EQ(FindNoCase(text, "WORLD"), text + 6);
    EXPECT_EQ(FindNoCase(text, "xyz"), nullptr);
    EXPECT_EQ(FindNoCase(text, ""), nullptr);
    EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);
    // The last start is returned: "llo" in the trailing "hello" sits at 14. Overlapping matches
    // count, so in "aaaa" the last "aa" starts at 2.
    EXPECT_EQ(FindLast(text, "llo"), text + 14);
    const char* aaaa = "aaaa";
    EXPECT_EQ(FindLast(aaaa, "aa"), aaaa + 2);  // overlapping occurrences
    EXPECT_EQ(FindLast(text, "Q"), nullptr);
    EXPECT_EQ(FindLast(text, ""), nullptr);

    char buf[16];
    // Takes the end of the free space and copies the text with its NUL right before it. "tail"
    // takes 5 bytes, so the result is end - 5. The caller must make sure that room exists.
    char* start = PushStringBefore(buf + sizeof buf, "tail");
    EXPECT_EQ(start, buf + sizeof buf - 5);
    EXPECT_STREQ(start, "tail");
    EXPECT_EQ(PushStringBefore(nullptr, "x"), nullptr);
}

TEST(EnvironmentTest, ListsAndProcessEnvironment) {
    // A null-terminated list of NAME=value entries. A lookup matches the whole name only ("PAT"
    // does not find PATH), the first duplicate wins, and the Last variants return the later one.
    const char* list[] = {"PATH=C:\\bin", "PATHEXT=.EXE", "TEMP=C:\\t1", "TEMP=C:\\t2", nullptr};
    EXPECT_STREQ(EnvListLookup("PATH", list), "C:\\bin");
    EXPECT_STREQ(EnvListLookup("TEMP", list), "C:\\t1");
    EXPECT_STREQ(EnvListLookupLast("TEMP", list), "C:\\t2");
    EXPECT_EQ(EnvListLookup("PAT", list), nullptr);
    EXPECT_EQ(EnvListLookup("", list), nullptr);
    // The default pointer is returned as it is when the name is missing, even when it is null.
    EXPECT_STREQ(EnvListLookupOr("NONE", "dflt", list), "dflt");
    EXPECT_EQ(EnvListLookupOr("NONE", nullptr, list), nullptr);

    char buf[6];
    // The value, or the default when the name is missing, is copied truncated to size - 1
    // characters, and the number of characters written is returned. "C:\\bin" into 4 bytes gives 3
    // characters. A size of 0 returns 0.
    EXPECT_EQ(EnvListGet("TEMP", "d", buf, sizeof buf, list), 5);
    EXPECT_STREQ(buf, "C:\\t1");
    EXPECT_EQ(EnvListGetLast("TEMP", "d", buf, sizeof buf, list), 5);
    EXPECT_STREQ(buf, "C:\\t2");
    EXPECT_EQ(EnvListGet("PATH", "d", buf, 4, list), 3);
    EXPECT_STREQ(buf, "C:\\");
    EXPECT_EQ(EnvListGet("NONE", "dflt", buf, sizeof buf, list), 4);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(EnvListGet("TEMP", "d", buf, 0, list), 0);

    // This sets the real process environment, and the variable stays set for the rest of the test
    // run. GetEnvironmentOr then truncates in the same way: "value1" into 6 bytes gives "value"
    // and 5.
    ASSERT_EQ(win::_putenv("TEXTUTIL_TEST_VAR=value1"), 0);
    EXPECT_EQ(GetEnvironmentOr("TEXTUTIL_TEST_VAR", "dflt", buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "value");
    EXPECT_EQ(GetEnvironmentOr("TEXTUTIL_TEST_MISSING", "dflt", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(GetEnvironmentOr(nullptr, "dflt", buf, sizeof buf), 0);
}

// ---------------------------------------------------------------- escaping and URLs

TEST(EscapeTest, UrlEncodeAndControlChars) {
    char out[64];
    // Letters, digits, '-', '_' and '.' stay as they are. Every other byte, including '/', '~' and
    // each byte of a multi-byte character, becomes %XX in upper-case hex.
    EXPECT_EQ(UrlEncode(out, "a b&c/d\xC3\xA9~", sizeof out), out);
    EXPECT_STREQ(out, "a%20b%26c%2Fd%C3%A9%7E");
    EXPECT_EQ(UrlEncode(out, "plain-text_1.2", sizeof out), out);
    EXPECT_STREQ(out, "plain-text_1.2");
    // When the result does not fit, nullptr is returned and out keeps the whole escapes that fit:
    // 6 bytes hold "a%20b" and the NUL.
    EXPECT_EQ(UrlEncode(out, "a b c", 6), nullptr);
    EXPECT_STREQ(out, "a%20b");
    EXPECT_EQ(UrlEncode(out, "abcdef", 3), nullptr);  // size below the length
    EXPECT_EQ(UrlEncode(nullptr, "a", 3), nullptr);

    // Exactly n source bytes are read. '%', control characters and DEL become %XX.
    EXPECT_EQ(EscapeControlChars(out, sizeof out, "50%\tx\x7F", 10), out);
    EXPECT_STREQ(out, "50%25%09x%7F");
    EXPECT_EQ(EscapeControlChars(out, sizeof out, "abcdef", 3), out);
    EXPECT_STREQ(out, "abc");
    // Four bytes hold one escape plus the NUL. The second escape does not fit, so nullptr comes
    // back with the first escape kept.
    EXPECT_EQ(EscapeControlChars(out, 4, "\t\t", 2), nullptr);
    EXPECT_STREQ(out, "%09");
    EXPECT_EQ(EscapeControlChars(nullptr, 4, "x", 1), nullptr);
}

TEST(EscapeTest, Decoding) {
    struct Case {
        char* (*fn)(char*);
        const char* text;
        const char* expected;
    };
    // UrlDecode turns '+' into a space and decodes %XX in either case. An escape that is cut short
    // or not hex stays as written. PercentDecode leaves '+' alone.
    const Case cases[] = {
        {UrlDecode, "a+b%20c%2fd", "a b c/d"},
        {UrlDecode, "100%", "100%"},
        {UrlDecode, "%4", "%4"},
        {UrlDecode, "%zz", "%zz"},
        {PercentDecode, "a+b%20c", "a+b c"},
        {PercentDecode, "%41%", "A%"},
    };
    for (const Case& c : cases) EXPECT_EQ(Apply(c.fn, c.text), c.expected) << c.text;

    String s("a%41+b");
    EXPECT_STREQ(PercentDecodeString(s), "aA+b");
}

TEST(EscapeTest, UrlDecodeString) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"a+b%20c", "a b c"},
        {"%41%4", "A\x04"},   // fewer than two characters after the last '%'
        {"x%", "x"},          // '%' at the end gives 0 and ends the text
        {"x%4g", "x\x04g"},   // reading stops at the first non-hex character
        {"x%zzy", "x"},
        {"%00abc", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Unlike UrlDecode, this form consumes a malformed escape: it reads up to two hex digits
        // after '%' and stops at the first non-hex character. A decoded 0 byte ends the C string,
        // so everything after it reads as gone.
        String s(c.text);
        EXPECT_EQ(UrlDecodeString(s), 1);
        EXPECT_STREQ(static_cast<const char*>(s), c.expected) << c.text;
    }
}

TEST(EscapeTest, Html) {
    String s("<a href=\"x\">&</a>");
    // '<', '>', '"' and '&' become entities, and HtmlUnescape reverses exactly these. Both return
    // 1.
    EXPECT_EQ(HtmlEscape(s), 1);
    EXPECT_STREQ(static_cast<const char*>(s), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
    EXPECT_EQ(HtmlUnescape(s), 1);
    EXPECT_STREQ(static_cast<const char*>(s), "<a href=\"x\">&</a>");

    struct Case {
        const char* text;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"x&nbsp;y&lt;z", "xy<z"},
        {"&LT;", ""},            // entities are case-sensitive; unknown ones are dropped
        {"a&amp", "a&amp"},      // no ';' after the '&': the rest stays
        {"a&", "a&"},
        {"&amp;&amp;;", "&&;"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // An entity is the text from '&' to the next ';'. Known entities are replaced and unknown
        // ones dropped: "&nbsp;" disappears instead of becoming a space. A ';' that does not close
        // an entity stays.
        String t(c.text);
        EXPECT_EQ(HtmlUnescape(t), 1);
        EXPECT_STREQ(static_cast<const char*>(t), c.expected) << c.text;
    }
}

TEST(BuildUrlTest, Forms) {
    struct Case {
        const char* text;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"\\\\server\\share", 64, "file:////server/share"},
        {"printer42", 64, "http://printer42"},
        {"  admin@example.com", 64, "mailto:admin@example.com"},
        {"https://host:8443/x\\y \r\n", 64, "https://host:8443/x/y"},
        {"   ", 64, ""},
        {"printer42", 10, ""},  // does not fit
    };
    for (const Case& c : cases) {
        // Prefilled so that an empty expected result proves BuildUrl wrote its own terminator.
        char out[64] = "garbage";
        EXPECT_EQ(BuildUrl(out, c.text, c.size), out);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
    char out[8];
    // Only a null source or null output returns nullptr.
    EXPECT_EQ(BuildUrl(out, nullptr, 8), nullptr);
    EXPECT_EQ(BuildUrl(nullptr, "x", 8), nullptr);
}

// ---------------------------------------------------------------- collation

// What the installed collators were last asked.
std::string g_collatedTag;
// Holds what the last installed collator was called with, so tests can check that the tag and both
// texts pass through unchanged.
std::string g_collatedPair;

int ReverseCollate(const char* tag, const char* a, const char* b) {
    g_collatedTag = tag ? tag : "(null)";
    g_collatedPair = std::string(a) + "|" + b;
    // Comparing b with a reverses byte order.
    return std::strcmp(b, a);
}

int ReverseCollateWide(const char16_t* tag, const char16_t* a, const char16_t* b) {
    g_collatedTag = tag ? std::string(String(tag)) : "(null)";
    g_collatedPair = std::string(String(a)) + "|" + std::string(String(b));
    // Each text is converted to a narrow String only for recording. The order is the negated plain
    // WString comparison.
    return -WString(a).Compare(b);
}

// The three string kinds' Collate against a text, as -1, 0 or 1.
struct CollateCase {
    const char* why;
    const char* a;
    const char* b;
    int order;
};

// Collators may return any magnitude, so only the sign is compared.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// All five entry points, including both string classes' Collate members, must agree on the order,
// which shows they share the same installed collator.
void ExpectOrder(const CollateCase& c, int order) {
    EXPECT_EQ(Sign(CollateText("de", c.a, c.b)), order) << c.why;
    EXPECT_EQ(Sign(String(c.a).Collate("de", c.b)), order) << c.why;
    EXPECT_EQ(Sign(XmlString(c.a).Collate("de", c.b)), order) << c.why;
    WString a(c.a), b(c.b);
    EXPECT_EQ(Sign(CollateWide(u"de", a.GetPointer(), b.GetPointer())), order) << c.why;
    EXPECT_EQ(Sign(a.Collate(u"de", b.GetPointer())), order) << c.why;
}

TEST(CollationTest, ByteOrderUntilTheLocaleLayerInstallsItsCollators) {
    const CollateCase cases[] = {
        {"upper case sorts before lower case", "B", "a", -1},
        {"a multi-byte character sorts after ASCII", "\xC3\xA4pfel", "birne", 1},
        {"equal texts", "same", "same", 0},
        {"a prefix sorts first", "ab", "abc", -1},
    };
    for (const CollateCase& c : cases) {
        ExpectOrder(c, c.order);
    }
    // Without installed collators the order is by byte: 'B' (0x42) comes before 'a' (0x61), and
    // bytes of 0x80 and up come after ASCII. A null text gives -1 whichever side it is on.
    EXPECT_EQ(CollateText(nullptr, nullptr, "a"), -1);
    EXPECT_EQ(CollateText(nullptr, "a", nullptr), -1);
    EXPECT_EQ(CollateWide(nullptr, u"a", nullptr), -1);

    // One call installs the collators for every string kind, so every case flips.
    SetCollators(ReverseCollate, ReverseCollateWide);
    for (const CollateCase& c : cases) {
        ExpectOrder(c, -c.order);
    }
    EXPECT_GT(CollateText("fr", "x", "y"), 0);
    EXPECT_EQ(g_collatedTag, "fr");
    EXPECT_EQ(g_collatedPair, "x|y");
    EXPECT_LT(CollateWide(u"sv", u"\u00E4", u"b"), 0);
    EXPECT_EQ(g_collatedTag, "sv");
    EXPECT_EQ(g_collatedPair, "\xC3\xA4|b");
    g_collatedTag.clear();
    // The -1 for a null text comes before the collator is called, so the tag that was cleared
    // above stays empty.
    EXPECT_EQ(String("x").Collate("x", nullptr), -1);
    EXPECT_EQ(g_collatedTag, "") << "a null text never reaches the collator";

    // Restores byte order. Installed collators otherwise stay in place for later tests in the
    // process.
    SetCollators(nullptr, nullptr);
    for (const CollateCase& c : cases) {
        ExpectOrder(c, c.order);
    }
}

// ---------------------------------------------------------------- wildcards

TEST(WildcardTest, MatchPattern) {
    struct Case {
        const char* pattern;
        const char* text;
        int flag;
        int match;
    };
    // '*' matches any run, including an empty one, '?' matches exactly one character, and the
    // whole text must match. With flag 0 the text's letters are compared upper-cased, so a
    // lower-case pattern letter never matches. An empty pattern matches only empty text.
    const Case cases[] = {
        {"*.TXT", "README.TXT", 1, 1},
        {"*.TXT", "README.TXTX", 1, 0},
        {"A?B", "AXB", 1, 1},
        {"A?B", "AB", 1, 0},
        {"A?B", "AXXB", 1, 0},
        {"*", "", 1, 1},
        {"*", "anything", 1, 1},
        {"a*b*c", "a-b-b-c", 1, 1},
        {"a*b*c", "a-c-b", 1, 0},
        {"a**c", "abc", 1, 1},
        {"*a*", "xyz", 1, 0},
        {"ab", "ab", 1, 1},
        {"ab", "abc", 1, 0},
        {"abc", "ab", 1, 0},
        {"AB*", "ab", 0, 1},
        {"ab*", "ab", 0, 0},  // without the flag the pattern is expected upper-cased
        {"?", "", 1, 0},
        {"", "", 1, 1},
        {"", "x", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchPattern(c.pattern, c.text, c.flag), c.match) << c.pattern << " ~ " << c.text;
}

TEST(WildcardTest, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        int flag;
        int match;
    };
    // clang-format off
    const Case cases[] = {
        {"'*.txt'", "a.TXT", 0, 1},
        {"'*.txt'", "a.TXT", 1, 0},
        {"*.txt", "a.txt", 1, 1},
        {"\"a b\"*", "A B C", 0, 1},
        {"'unterminated", "unterminated", 0, 0},
        {"", "anything", 0, 1},   // an empty pattern matches every text
        {"", "", 1, 1},
        {"''", "", 1, 1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.flag), c.match) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(WildcardMatch(nullptr, "x", 0), 0);
    EXPECT_EQ(WildcardMatch("x", nullptr, 0), 0);
    std::string tooLong(81, 'a');
    // 81 characters is more than the 80 that StripQuotes accepts, so this gives 0 even though the
    // texts are equal.
    EXPECT_EQ(WildcardMatch(tooLong.c_str(), tooLong.c_str(), 1), 0);
}

TEST(WildcardTest, Helpers) {
    // The index of the first '*', or -1 when there is none. An empty or null text gives 0, the
    // same value as a leading star.
    EXPECT_EQ(StarIndex("ab*c*"), 2);
    EXPECT_EQ(StarIndex("abc"), -1);
    EXPECT_EQ(StarIndex(""), 0);
    EXPECT_EQ(StarIndex(nullptr), 0);
    // Counts the characters that are not '*'. Empty and null give 0.
    EXPECT_EQ(CountNonStar("a*b**c"), 3);
    EXPECT_EQ(CountNonStar(""), 0);
    EXPECT_EQ(CountNonStar(nullptr), 0);
    // The first n pattern characters are compared with the start of the text, '?' matching any
    // character, so extra text is fine and a shorter text fails. Flag 0 expects an upper-case
    // pattern. An empty or null pattern gives 0.
    EXPECT_EQ(MatchSegment("a?c", "abcd", 3, 1), 1);
    EXPECT_EQ(MatchSegment("a?c", "a", 3, 1), 0);
    EXPECT_EQ(MatchSegment("A?C", "abc", 3, 0), 1);
    EXPECT_EQ(MatchSegment("", "abc", 1, 1), 0);
    EXPECT_EQ(MatchSegment(nullptr, "abc", 1, 1), 0);
}

TEST(WildcardTest, StripQuotes) {
    struct Case {
        const char* text;
        int rc;
        const char* out;
    };
    std::string eighty(80, 'x');
    std::string eightyOne(81, 'x');
    std::string quotedLong = "'" + std::string(81, 'q') + "'";
    // Single and double quotes switch quoting and are removed, and a quote of the other kind
    // inside is kept as text. An unclosed quote, or a result longer than 80 characters (quoted or
    // not), gives -1. out[81] holds 80 characters and the NUL.
    const Case cases[] = {
        {"'a\"b'c\"d'e\"", 0, "a\"bcd'e"},
        {"plain", 0, "plain"},
        {"'open", -1, nullptr},
        {eighty.c_str(), 0, eighty.c_str()},
        {eightyOne.c_str(), -1, nullptr},
        {quotedLong.c_str(), -1, nullptr},
    };
    for (const Case& c : cases) {
        char out[81];
        EXPECT_EQ(StripQuotes(out, c.text), c.rc) << c.text;
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char untouched[81] = "keep";
    // An empty or null source returns 0 and leaves out untouched.
    EXPECT_EQ(StripQuotes(untouched, ""), 0);
    EXPECT_EQ(StripQuotes(untouched, nullptr), 0);
    EXPECT_STREQ(untouched, "keep");
}

}  // namespace
