/*
 * Tests the sysutil path-text helpers, file and directory wrappers, process launching and pipes,
 * and time and error texts. The path helpers write into caller buffers with a size and count the
 * nul in it. When a result will not fit, they refuse by returning 0 or null instead of cutting it
 * short, and the refusals checked here leave the buffer as it was. The fixture installs a helper
 * executable and quotes its path. Process tests then run it with commands such as "exit 7" or "env
 * NAME" and read the result from its exit code.
 */
#include "common/sysutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

class SysutilTest : public ::testing::Test {
protected:
    // Quoting keeps the helper's path as one argument on the command line that Helper builds.
    void SetUp() override { exe_ = win::QuoteArgument(InstallHelper(root_, "files_helper")); }
    std::string Helper(const std::string& args) const { return exe_ + " " + args; }
    TestRoot root_;
    std::string exe_;
};

// --- Path texts -----------------------------------------------------------------

TEST(PathText, JoinPathBufJoinsAndCollapses) {
    struct Case {
        const char* dir;
        const char* name;
        uint32_t size;
        const char* result;  // null: refused, buffer unchanged
    };
    // 247 'd's after "C:\" make a 250-character directory; a backslash and 8 characters bring it
    // to 259, which fits 260 with the nul.
    const std::string dir250 = "C:\\" + std::string(247, 'd');
    const std::string name20(20, 'n');
    const std::string name8(8, 'n');
    const std::string full259 = dir250 + "\\" + std::string(8, 'n');
    // clang-format off
    const Case cases[] = {
        {"C:\\a/", "b/c", 260, "C:\\a\\b\\c"},
        {"", "kxpts.ini", 260, "kxpts.ini"},
        {"C:\\dir\\", "x", 260, "C:\\dir\\x"},
        {"C:\\dir", "\\x", 260, "C:\\dir\\x"},
        {"C:\\dir", "", 260, "C:\\dir\\"},
        {"\\\\a\\\\\\b", "c", 260, "\\a\\b\\c"},
        {"C:\\dir", "x", 9, "C:\\dir\\x"},
        {"C:\\dir", "x", 8, nullptr},
        {dir250.c_str(), name8.c_str(), 260, full259.c_str()},
        {dir250.c_str(), name20.c_str(), 260, nullptr},   // 271 characters: never cut
        {"", "", 260, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        char buf[300];
        strcpy(buf, c.dir);
        // Slashes become backslashes and runs of backslashes collapse to one, even at the start.
        // "C:\dir\x" is 8 characters and needs a size of 9, and an empty directory with an empty
        // name is refused.
        char* r = JoinPathBuf(buf, c.name, c.size);
        if (c.result == nullptr) {
            EXPECT_EQ(r, nullptr) << c.dir << " + " << c.name;
            EXPECT_STREQ(buf, c.dir);
        } else {
            EXPECT_EQ(r, buf) << c.dir << " + " << c.name;
            EXPECT_STREQ(buf, c.result);
        }
    }
    char buf[8] = "x";
    EXPECT_EQ(JoinPathBuf(nullptr, "a", 8), nullptr);
    EXPECT_EQ(JoinPathBuf(buf, nullptr, 8), nullptr);

    String s("C:\\base");
    // JoinPath works on a String and converts slashes in the same way.
    EXPECT_STREQ(JoinPath(s, "sub/f.txt"), "C:\\base\\sub\\f.txt");
}

TEST(PathText, CollapseBackslashesAndSlashConversion) {
    struct Case {
        const char* src;
        uint32_t size;
        int ok;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"\\\\\\a\\\\b\\", 260, 1, "\\a\\b\\"}, {"a//b", 260, 1, "a//b"}, {"a\\\\b", 4, 1, "a\\b"},
        {"a\\\\b", 3, 0, ""},                      {"", 260, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char out[300] = "";
        // CollapseBackslashes leaves forward slashes alone; "a\b" needs size 4 for its nul, and an
        // empty source returns 0.
        EXPECT_EQ(CollapseBackslashes(out, c.src, c.size), c.ok) << c.src;
        if (c.ok) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char t[] = "a/b\\c";
    // Both functions convert in place and return the buffer, so t holds backslashes after the
    // first call and slashes after the second.
    EXPECT_STREQ(ToBackslashesBuf(t), "a\\b\\c");
    EXPECT_STREQ(ToSlashesBuf(t), "a/b/c");
    EXPECT_EQ(ToSlashesBuf(nullptr), nullptr);
    String s("C:/x\\y");
    EXPECT_STREQ(ToBackslashes(s), "C:\\x\\y");
    EXPECT_STREQ(ToSlashes(s), "C:/x/y");
}

TEST(PathText, NormalizeResolvesDotsWithoutClimbingAboveTheRoot) {
    struct Case {
        const char* path;
        uint32_t size;
        int ok;
        const char* out;
    };
    // This 263-character path is refused even with a 400-byte output, so the limit is not only the
    // buffer size.
    const std::string deep = "C:\\" + std::string(260, 'x');
    // clang-format off
    const Case cases[] = {
        {"C:\\x\\..\\..\\y", 260, 1, "C:\\y"},
        {"C:\\a\\b\\..\\c\\.\\d", 260, 1, "C:\\a\\c\\d"},
        {"C:\\..\\a", 260, 1, "C:\\a"},
        {"C:\\a\\..", 260, 1, "C:\\"},
        {"C:\\\\a\\\\b\\", 260, 1, "C:\\a\\b"},
        {"C:\\abc\\def", 11, 1, "C:\\abc\\def"},
        {"C:\\abc\\def", 10, 0, ""},   // refused, never cut to C:\abc\de
        {"C:", 260, 0, ""},
        {"C:x\\y", 260, 0, ""},
        {"C:\\a", 2, 0, ""},
        {deep.c_str(), 400, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char out[400] = "";
        // ".." at the root stays at the root, and "." and doubled backslashes vanish. A trailing
        // backslash is dropped except on the root itself, and paths not starting with a drive and
        // a backslash are refused. A result that does not fit with its nul returns 0.
        EXPECT_EQ(NormalizePath(out, c.path, c.size), c.ok) << c.path;
        if (c.ok) {
            EXPECT_STREQ(out, c.out) << c.path;
        }
    }
    struct Rooted {
        const char* path;
        const char* out;
    };
    // clang-format off
    const Rooted rooted[] = {{"\\a\\b\\..\\c\\.\\d", "\\a\\c\\d"}, {"\\..\\a", "\\a"}, {"\\a\\..", "\\"},
                             {"\\", "\\"}, {"\\.\\..\\..", "\\"}};
    // clang-format on
    for (const Rooted& r : rooted) {
        char out[260] = "";
        // The rooted form applies the same rules to paths that begin with a backslash, treating
        // that backslash as the root.
        EXPECT_EQ(NormalizeRootedPath(out, r.path, sizeof out), 1) << r.path;
        EXPECT_STREQ(out, r.out) << r.path;
    }
    char out[260];
    EXPECT_EQ(NormalizeRootedPath(out, "a\\b", sizeof out), 0);
    EXPECT_EQ(NormalizeRootedPath(out, "", sizeof out), 0);
    // "\abc" needs 5 bytes with its nul, so size 4 is refused.
    EXPECT_EQ(NormalizeRootedPath(out, "\\abc", 4), 0);
}

TEST(PathText, SplitAndMakePathParts) {
    PathParts p;
    // Only the last dot starts the extension, and dir keeps its leading and trailing backslashes.
    SplitPathParts("C:\\dir\\sub\\file.tar.gz", &p);
    EXPECT_STREQ(p.drive, "C:");
    EXPECT_STREQ(p.dir, "\\dir\\sub\\");
    EXPECT_STREQ(p.fname, "file.tar");
    EXPECT_STREQ(p.ext, ".gz");
    char out[800];
    // MakePathParts joins the four parts back into the original path.
    MakePathParts(out, &p);
    EXPECT_STREQ(out, "C:\\dir\\sub\\file.tar.gz");
}

// --- Files and directories ----------------------------------------------------------

TEST_F(SysutilTest, DirectoriesAttributesAndTruncation) {
    // An empty or null path returns 6; otherwise only the parent directories are made, never the
    // leaf.
    EXPECT_EQ(MakeParentDirectories(""), 6);
    EXPECT_EQ(MakeParentDirectories(nullptr), 6);
    EXPECT_EQ(MakeParentDirectories("C:\\p\\q\\r\\leaf"), 0);
    EXPECT_TRUE(PathExists("C:\\p\\q\\r"));
    EXPECT_FALSE(PathExists("C:\\p\\q\\r\\leaf"));

    // A write mode makes the missing directories, while "r" neither opens the file nor creates its
    // directories.
    FILE* f = OpenCreate("C:\\new\\dir\\f.txt", "w");
    ASSERT_NE(f, nullptr);
    win::fclose(f);
    EXPECT_EQ(OpenCreate("C:\\none\\f.txt", "r"), nullptr);
    EXPECT_FALSE(PathExists("C:\\none"));

    EXPECT_TRUE(PathIsWritable("C:\\new\\dir\\f.txt"));
    // Mode 0444 makes the file read-only; MakeWritable undoes that and fails on a file that does
    // not exist.
    ASSERT_EQ(win::_chmod("C:\\new\\dir\\f.txt", 0444), 0);
    EXPECT_FALSE(PathIsWritable("C:\\new\\dir\\f.txt"));
    EXPECT_TRUE(MakeWritable("C:\\new\\dir\\f.txt"));
    EXPECT_TRUE(PathIsWritable("C:\\new\\dir\\f.txt"));
    EXPECT_FALSE(MakeWritable("C:\\new\\dir\\absent.txt"));

    WriteWin("C:\\tr.bin", "0123456789");
    // TruncateFile sets the size in either direction: 10 bytes shrink to 4, and growing to 6 pads
    // with nul bytes. A nonzero return means success, and a missing file gives 0.
    EXPECT_NE(TruncateFile("C:\\tr.bin", 4), 0);
    EXPECT_EQ(ReadWin("C:\\tr.bin"), "0123");
    EXPECT_NE(TruncateFile("C:\\tr.bin", 6), 0);
    EXPECT_EQ(ReadWin("C:\\tr.bin"), std::string("0123\0\0", 6));
    EXPECT_EQ(TruncateFile("C:\\absent.bin", 1), 0);
}

TEST_F(SysutilTest, TempNamesAndDirectoryListing) {
    char tmp[260];
    uint32_t n = GetTempDirectory(tmp, sizeof tmp);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(strlen(tmp), n);
    // The returned count is the text's length, and the text ends in a backslash.
    EXPECT_EQ(tmp[n - 1], '\\');
    EXPECT_EQ(GetTempDirectory(nullptr, 10), 0u);

    char name[260];
    ASSERT_EQ(MakeTempName(name, nullptr, nullptr, sizeof name), name);
    std::string s(name);
    // The name starts with the temp directory, compared without case, followed by 'T', and two
    // calls give different names.
    EXPECT_EQ(win::_strnicmp(s.c_str(), tmp, strlen(tmp)), 0) << s;
    EXPECT_EQ(s[strlen(tmp)], 'T') << s;
    char other[260];
    ASSERT_EQ(MakeTempName(other, nullptr, nullptr, sizeof other), other);
    EXPECT_STRNE(name, other);
    // Too small for the name: refused, not cut to another name.
    char small[8] = "keep";
    EXPECT_EQ(MakeTempName(small, nullptr, nullptr, sizeof small), nullptr);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(MakeTempName(nullptr, nullptr, nullptr, 260), nullptr);

    win::_mkdir("C:\\list");
    WriteWin("C:\\list\\b.txt", "");
    WriteWin("C:\\list\\A.txt", "");
    win::WIN32_FIND_DATAA data;
    // The test expects "A.txt" before "b.txt", and a pattern with no match returns
    // INVALID_HANDLE_VALUE.
    win::HANDLE h = FileFindFirst("C:\\list\\*.txt", &data);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    std::vector<std::string> names{FileFindName(&data)};
    while (FileFindNext(h, &data)) names.push_back(FileFindName(&data));
    EXPECT_TRUE(FileFindClose(h));
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(FileFindFirst("C:\\list\\*.none", &data), win::INVALID_HANDLE_VALUE);
}

// --- Processes ------------------------------------------------------------------------

TEST_F(SysutilTest, LaunchProcessAnswersTheExitCode) {
    // With a second argument of 0 the call returns 0 even though the child exits 7. A missing
    // program, an empty command or a null command gives -1.
    EXPECT_EQ(LaunchProcess(Helper("exit 7").c_str(), 1), 7);
    EXPECT_EQ(LaunchProcess(Helper("exit 0").c_str(), 1), 0);
    EXPECT_EQ(LaunchProcess(Helper("exit 7").c_str(), 0), 0);
    EXPECT_EQ(LaunchProcess("C:\\nowhere\\none.exe", 1), -1);
    EXPECT_EQ(LaunchProcess("", 1), -1);
    EXPECT_EQ(LaunchProcess(nullptr, 1), -1);
}

TEST_F(SysutilTest, LaunchProcessHidesParentPidFromTheChildOnly) {
    ASSERT_EQ(win::_putenv("AP_PARENT_PID=4711"), 0);
    ASSERT_EQ(win::_putenv("OTHER_VAR=1"), 0);
    // The helper's exit code shows whether it sees the variable. AP_PARENT_PID is hidden in any
    // letter case and OTHER_VAR passes through, while the parent still holds 4711 afterwards.
    EXPECT_EQ(LaunchProcess(Helper("env AP_PARENT_PID").c_str(), 1), 0);
    EXPECT_EQ(LaunchProcess(Helper("env ap_parent_pid").c_str(), 1), 0);
    EXPECT_EQ(LaunchProcess(Helper("env OTHER_VAR").c_str(), 1), 1);
    ASSERT_NE(win::getenv("AP_PARENT_PID"), nullptr);
    EXPECT_STREQ(win::getenv("AP_PARENT_PID"), "4711");

    // Two threads launching at once: neither child sees the variable and the
    // parent keeps it.
    std::vector<int> results(8, -2);
    // Each thread fills its own four slots; the initial -2 would show any launch that never ran.
    auto launch = [&](int first) {
        for (int i = first; i < first + 4; ++i) {
            results[i] = LaunchProcess(Helper("env AP_PARENT_PID").c_str(), 1);
        }
    };
    std::thread a(launch, 0);
    std::thread b(launch, 4);
    a.join();
    b.join();
    EXPECT_EQ(results, std::vector<int>(8, 0));
    ASSERT_NE(win::getenv("AP_PARENT_PID"), nullptr);
    EXPECT_STREQ(win::getenv("AP_PARENT_PID"), "4711");
    // Assigning empty values removes both variables so later tests do not see them.
    win::_putenv("AP_PARENT_PID=");
    win::_putenv("OTHER_VAR=");
}

TEST_F(SysutilTest, PipeReadsAChildsExitStatus) {
    FILE* p = PipeOpen(Helper("exit 3").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[16];
    // The helper writes nothing, so the read gets 0 bytes; PipeClose answers something other than
    // -1 for a started child and -1 for null.
    EXPECT_EQ(win::fread(buf, 1, sizeof buf, p), 0u);
    EXPECT_NE(PipeClose(p), -1);
    EXPECT_EQ(PipeOpen("", "r"), nullptr);
    EXPECT_EQ(PipeClose(nullptr), -1);
}

// --- Time and error texts ---------------------------------------------------------------

TEST(TimeText, RuntimeTextsAreCopiedIntoTheBuffer) {
    struct tm t = {};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 2;
    t.tm_min = 3;
    t.tm_sec = 55;
    t.tm_wday = 3;
    char buf[64];
    EXPECT_STREQ(AscTimeCopy(&t, buf, sizeof buf), "Wed Jan 02 02:03:55 1980\n");
    // The text is 24 characters plus a newline and a nul, 26 bytes, so size 25 is refused with
    // null while 26 fits.
    EXPECT_EQ(AscTimeCopy(&t, buf, 25), nullptr);
    EXPECT_STREQ(AscTimeCopy(&t, buf, 26), "Wed Jan 02 02:03:55 1980\n");

    struct tm g;
    // 86400·365 seconds lands on day 0 of year 71, counting years from 1900.
    ASSERT_EQ(GmTimeCopy(86400 * 365, &g), &g);
    EXPECT_EQ(g.tm_year, 71);
    EXPECT_EQ(g.tm_yday, 0);
    struct tm l;
    EXPECT_EQ(LocalTimeCopy(0, &l), &l);

    char ct[32];
    ASSERT_NE(CTimeCopy(0, ct, sizeof ct), nullptr);
    EXPECT_EQ(strlen(ct), 25u);
    // The ctime text is 25 characters including its newline, so 25 bytes leave no room for the
    // nul.
    EXPECT_EQ(CTimeCopy(0, ct, 25), nullptr);

    char now[32];
    ASSERT_EQ(NowText(now, sizeof now), now);
    // The pattern is weekday, month, day and time, 19 characters with no year or newline;
    // NowString gives the same length.
    EXPECT_TRUE(std::regex_match(now, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << now;
    String s;
    EXPECT_EQ(NowString(s).Length(), 19u);
}

TEST(TimeText, ErrorTextsAreTheWindowsRuntimeNumbers) {
    char buf[80];
    // These numbers are the C runtime's errno values, and ENOTEMPTY's number comes from
    // win::W_ENOTEMPTY.
    EXPECT_STREQ(ErrorText(2, buf, sizeof buf), "No such file or directory");
    EXPECT_STREQ(ErrorText(13, buf, sizeof buf), "Permission denied");
    EXPECT_STREQ(ErrorText(win::W_ENOTEMPTY, buf, sizeof buf), "Directory not empty");
    // Size 79 is refused although the text is much shorter, so a minimum buffer size is enforced.
    EXPECT_EQ(ErrorText(2, buf, 79), nullptr);
    EXPECT_EQ(ErrorText(2, nullptr, 80), nullptr);

    char text[] = "a,b,,c";
    char* ctx = nullptr;
    std::vector<std::string> tokens;
    // ctx carries the position between calls, and the empty token between adjacent commas is
    // skipped. A null separator set or a null context returns null.
    for (char* t = StrTok(text, ",", &ctx); t != nullptr; t = StrTok(nullptr, ",", &ctx)) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(StrTok(text, nullptr, &ctx), nullptr);
    EXPECT_EQ(StrTok(text, ",", nullptr), nullptr);
}

}  // namespace
