/*
 * Checks the Windows C runtime string functions of the win layer: ASCII-only case folding in
 * comparisons and in changing case, splitting and joining drive, directory, name and extension,
 * and _snprintf's truncation and return rules with 32-bit long and %I64 sizes. Most tests run a
 * table of cases through the function and name the failing input.
 */
#include "platform/winstring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Reduces any comparison result to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(WinStringCompareTest, StricmpFoldsAsciiToLowerCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // clang-format off
    const Case cases[] = {
        {"Hello", "hELLO", 0},
        {"abc", "ABD", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"_", "A", -1},                 // '_' (0x5F) sorts before 'a' (0x61)
        {"[", "a", -1},
        {"\xC3\x89", "\xC3\xA9", -1},   // bytes above 0x7F are not folded
        {"Z", "a", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(win::_stricmp(c.a, c.b)), c.sign) << c.a << " / " << c.b;
        // Swapping the arguments must give the opposite sign.
        EXPECT_EQ(Sign(win::_stricmp(c.b, c.a)), -c.sign) << c.b << " / " << c.a;
    }
    EXPECT_EQ(win::_strnicmp("ABCx", "abcy", 3), 0);
    EXPECT_LT(win::_strnicmp("ABCx", "abcy", 4), 0);
    EXPECT_EQ(win::_strnicmp("ab", "AB", 10), 0);
    // With n = 0 nothing is compared and the strings are equal.
    EXPECT_EQ(win::_strnicmp("x", "y", 0), 0);
}

TEST(WinStringCaseTest, LowerAndUpperAsciiOnly) {
    char text[] = "MiXeD 123 \xC3\x89\xC3\xA9";
    // Works in place and returns its argument; bytes above 0x7F stay as they are.
    EXPECT_EQ(win::_strlwr(text), text);
    EXPECT_STREQ(text, "mixed 123 \xC3\x89\xC3\xA9");
    EXPECT_EQ(win::_strupr(text), text);
    EXPECT_STREQ(text, "MIXED 123 \xC3\x89\xC3\xA9");
}

TEST(WinStringPathTest, SplitPath) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
    };
    const Case cases[] = {
        {"C:\\Program Files\\App\\setup.exe", "C:", "\\Program Files\\App\\", "setup", ".exe"},
        {"C:setup.exe", "C:", "", "setup", ".exe"},
        {"\\dir.d\\file", "", "\\dir.d\\", "file", ""},
        {"a/b/archive.tar.gz", "", "a/b/", "archive.tar", ".gz"},
        {"C:\\dir\\", "C:", "\\dir\\", "", ""},
        {".profile", "", "", "", ".profile"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        char drive[win::_MAX_DRIVE];
        char dir[win::_MAX_DIR];
        char fname[win::_MAX_FNAME];
        char ext[win::_MAX_EXT];
        win::_splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    char fname[win::_MAX_FNAME];
    // Null output pointers are skipped.
    win::_splitpath("C:\\x\\name.txt", nullptr, nullptr, fname, nullptr);
    EXPECT_STREQ(fname, "name");
}

TEST(WinStringPathTest, SplitPathCutsOverlongParts) {
    std::string longName(300, 'n');
    std::string path = "C:\\d\\" + longName + ".txt";
    char drive[win::_MAX_DRIVE];
    char dir[win::_MAX_DIR];
    char fname[win::_MAX_FNAME];
    char ext[win::_MAX_EXT];
    win::_splitpath(path.c_str(), drive, dir, fname, ext);
    // The 300-character name is cut to _MAX_FNAME - 1 characters plus a NUL, while the extension
    // beyond it is still found.
    EXPECT_EQ(std::strlen(fname), static_cast<size_t>(win::_MAX_FNAME - 1));
    EXPECT_STREQ(ext, ".txt");
}

TEST(WinStringPathTest, MakePath) {
    struct Case {
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
        const char* path;
    };
    // A bare drive letter gains a colon, a directory lacking a final separator gains a backslash,
    // an extension lacking a dot gains one, and null parts are left out.
    const Case cases[] = {
        {"C:", "\\Program Files\\App\\", "setup", ".exe", "C:\\Program Files\\App\\setup.exe"},
        {"C", "\\dir", "f", "txt", "C:\\dir\\f.txt"},
        {nullptr, "a/", "f", nullptr, "a/f"},
        {"", "", "f", "", "f"},
        {"D:", nullptr, nullptr, ".ini", "D:.ini"},
    };
    for (const Case& c : cases) {
        char path[260];
        win::_makepath(path, c.drive, c.dir, c.fname, c.ext);
        EXPECT_STREQ(path, c.path);
    }
}

TEST(WinStringPrintTest, SnprintfFitsOrAnswersMinusOneWithoutNul) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(win::_snprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");

    std::memset(buf, 'x', sizeof buf);
    // Too long: returns -1 after writing only the 4 allowed bytes and no NUL, so buf[4] keeps its
    // 'x'.
    EXPECT_EQ(win::_snprintf(buf, 4, "%s", "abcdef"), -1);
    EXPECT_EQ(std::string(buf, 5), "abcdx");  // no NUL written

    std::memset(buf, 'x', sizeof buf);
    // An exact fit returns 3 and writes no NUL either.
    EXPECT_EQ(win::_snprintf(buf, 3, "%s", "abc"), 3);  // exactly fits: no NUL
    EXPECT_EQ(std::string(buf, 4), "abcx");

    // With a null buffer and size 0 the result is the length needed, 5.
    EXPECT_EQ(win::_snprintf(nullptr, 0, "%d", 12345), 5);
}

TEST(WinStringPrintTest, LongIs32BitsAndI64Is64Bits) {
    char buf[64];
    // %ld and %lu take 32-bit values, and -1 as %lx prints eight f's, so the length is 2 + 1 + 10
    // + 1 + 8 = 22.
    EXPECT_EQ(win::_snprintf(buf, sizeof buf, "%ld|%lu|%lx", static_cast<int32_t>(-5),
                             static_cast<uint32_t>(4000000000u), static_cast<int32_t>(-1)),
              22);
    EXPECT_STREQ(buf, "-5|4000000000|ffffffff");
    win::_snprintf(buf, sizeof buf, "%I64d|%lld|%d", static_cast<int64_t>(-5000000000LL),
                   static_cast<int64_t>(6000000000LL), 7);
    EXPECT_STREQ(buf, "-5000000000|6000000000|7");
    // 2.25 at width 5 with one decimal prints as "  2.2", and %-3c pads z on the right to three
    // columns.
    win::_snprintf(buf, sizeof buf, "%5.1Lf|%%|%-3c|", 2.25, 'z');
    EXPECT_STREQ(buf, "  2.2|%|z  |");
}

}  // namespace
