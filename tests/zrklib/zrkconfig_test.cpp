// Version comparison, platform identity, file locations, the log and the
// global lock.
#include "federation/zrk/zrklib/zrkconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"

namespace {

// Sets key=value in [section] of the machine's machine.ini and makes the
// platform read it again.
void SetMachineValue(const TestRoot& root, const std::string& section, const std::string& key,
                     const std::string& value) {
    win::WinRoot();  // the root exists with its defaults
    // machine.ini lives in the test root's host directory; the whole file is read, edited as text
    // and written back in one piece.
    std::string path = root.HostDir() + "/machine.ini";
    std::string text = ReadHostFile(path);
    std::string header = "[" + section + "]\n";
    // A section is found only by its exact "[name]" line followed by a newline.
    size_t sec = text.find(header);
    if (sec == std::string::npos) {
        // A missing section is appended at the end with just this key; the leading newline keeps
        // it off a last line that has no line end.
        text += "\n" + header + key + "=" + value + "\n";
    } else {
        // The section runs up to the next line that starts with "[", or to the end of the text.
        size_t end = text.find("\n[", sec + header.size());
        if (end == std::string::npos) end = text.size();
        // The search starts at the header's own line end, so a key on the section's first line is
        // still found as "\nkey=": for "[version]\nMinorVersion=1\n" the header is 10 characters
        // long and the search begins at index 9.
        size_t k = text.find("\n" + key + "=", sec + header.size() - 1);
        // A match past the section's end belongs to a later section and is ignored.
        if (k != std::string::npos && k < end) {
            size_t eol = text.find('\n', k + 1);
            // Only the text between the newline and the line end is replaced. When the key's line
            // is the last one and has no line end, eol is npos and replace clamps the count, so
            // the rest of the text is replaced.
            text.replace(k + 1, eol - (k + 1), key + "=" + value);
        } else {
            // A key not yet in the section becomes its first line, right after the header.
            text.insert(sec + header.size(), key + "=" + value + "\n");
        }
    }
    WriteHostFile(path, text);
    // Every edit ends with this reset, so a ZRKPlatform or path lookup made afterwards sees the
    // new value.
    win::testing::ResetMachine();
}

// The log's Windows path mapped into the test root, the same location that GetZRKFilePath reports
// below.
std::string LogPath(const TestRoot& root) { return root.HostPath("C:\\WINDOWS\\kxtzrk.log"); }

std::string ReadLog(const TestRoot& root) {
    std::string p = LogPath(root);
    // A log that was never written reads as empty, so tests can search it without first checking
    // that the file exists.
    std::string text = HostFileExists(p) ? ReadHostFile(p) : std::string();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // text-mode line ends
    return text;
}

// ---------------------------------------------------------------------------

TEST(CompareVersions, Table) {
    // Each row passes its two flags straight to CompareVersions and expects the sign: 1 when a is
    // newer, -1 when it is older, 0 when they are equal. Per the rows, missing components count as
    // equal unless longerIsNewer is set. limitToThree ignores everything past the third component.
    // A trailing + makes a version equal to any later one that shares the components before the
    // marked one: 4.0+ equals 4.1 but is below 5.0.
    const struct {
        const char* a;
        const char* b;
        int limitToThree;
        int longerIsNewer;
        int expected;
        // clang-format off
    } rows[] = {
        {"2.10", "2.9", 0, 0, 1},
        {"5.0", "5.00", 0, 0, 0},
        {"2.0", "2.0.1", 0, 0, 0},
        {"2.0.1", "2.0", 0, 0, 0},
        {"2.0.1", "2.0", 0, 1, 1},
        {"2.0", "2.0.1", 0, 1, 0},
        {"2.0.1", "2.0+", 0, 1, 0},
        {"4+", "5.1", 0, 0, 0},
        {"4.0+", "4.1", 0, 0, 0},
        {"4.0+", "5.0", 0, 0, -1},
        {"6", "5+", 0, 0, 0},
        {"5+", "6", 0, 0, 0},
        {"1.2.3.4", "1.2.3.5", 1, 0, 0},
        {"1.2.3.4", "1.2.3.5", 0, 0, -1},
        {"1.2.3.4.9", "1.2.3", 1, 1, 1},
        {"1.3", "1.2", 0, 0, 1},
        {"1.2", "1.3", 0, 0, -1},
        {"1..3", "1.0.3", 0, 0, 0},      // empty components count as 0
        {"1.2beta", "1.2", 0, 0, 0},     // only the leading number counts
        {"1.x", "1.1", 0, 0, -1},
        {"", "", 0, 0, 0},
        {"10", "9", 0, 0, 1},            // numbers, never text order
        {"3.0.0", "3", 0, 1, 1},
    };
    // clang-format on
    for (const auto& r : rows) {
        // The message prints all four inputs, since several rows compare the same pair of
        // versions.
        EXPECT_EQ(r.expected, CompareVersions(r.a, r.b, r.limitToThree, r.longerIsNewer))
            << r.a << " vs " << r.b << " limit " << r.limitToThree << " longer " << r.longerIsNewer;
    }
}

// ---------------------------------------------------------------------------

class ZRKConfigTest : public ::testing::Test {
protected:
    ZRKConfigTest() { win::WinRoot(); }  // the machine and its directories exist
    // A fresh test root for each test; its HostPath and HostDir let the helpers reach the
    // machine's files.
    TestRoot root_;
};

TEST_F(ZRKConfigTest, PlatformTextFollowsTheMachine) {
    // Per the rows, PlatformId 2 gives the nt family with major.minor as the version. PlatformId 1
    // gives 9x, with 95 for minor 0 and 98 for minors 10 and 90.
    const struct {
        const char* platformId;
        const char* major;
        const char* minor;
        const char* expected;
        // clang-format off
    } rows[] = {
        {"2", "5", "1", "win-nt-5.1-i386"},
        {"2", "5", "0", "win-nt-5.0-i386"},
        {"2", "4", "0", "win-nt-4.0-i386"},
        {"1", "4", "0", "win-9x-95-i386"},
        {"1", "4", "10", "win-9x-98-i386"},
        {"1", "4", "90", "win-9x-98-i386"},
    };
    // clang-format on
    for (const auto& r : rows) {
        // The ZRKPlatform is built after all three writes, so each row's object reads only that
        // row's values.
        SetMachineValue(root_, "version", "PlatformId", r.platformId);
        SetMachineValue(root_, "version", "MajorVersion", r.major);
        SetMachineValue(root_, "version", "MinorVersion", r.minor);
        ZRKPlatform p;
        // ASSERT stops at the first failing row, and the message names that row's expected text.
        ASSERT_TRUE(p.status.IsOk()) << r.expected;
        ASSERT_NE(nullptr, p.GetPlatform());
        EXPECT_STREQ(r.expected, p.GetPlatform());
    }
}

// With no values written, the default machine.ini reads as NT 5.1.
TEST_F(ZRKConfigTest, DefaultMachineIsXP) {
    ZRKPlatform p;
    ASSERT_TRUE(p.status.IsOk());
    EXPECT_STREQ("win-nt-5.1-i386", p.GetPlatform());
}

TEST_F(ZRKConfigTest, UnknownPlatformFamilyFailsAndMatchesNothing) {
    // PlatformId 0 is neither family in the table above. The object therefore reports
    // ZRK_ERR_INTERNAL, has no platform text, matches not even the all-wildcard pattern, and logs
    // the error name with a line end.
    SetMachineValue(root_, "version", "PlatformId", "0");
    ZRKPlatform p;
    EXPECT_EQ(ZRK_ERR_INTERNAL, p.status.Get());
    EXPECT_EQ(nullptr, p.GetPlatform());
    EXPECT_EQ(0, p.Match("*-*-*-*"));
    EXPECT_NE(std::string::npos, ReadLog(root_).find("ZRK_ERR_INTERNAL\n"));
}

TEST_F(ZRKConfigTest, PatternsOnWindows2000) {
    // Minor 0 on the default NT 5 machine gives the 5.0 platform text, which is checked at once.
    SetMachineValue(root_, "version", "MinorVersion", "0");
    ZRKPlatform p;
    ASSERT_STREQ("win-nt-5.0-i386", p.GetPlatform());
    // A pattern has four dash-separated fields, compared one by one. A * fits any field, "5" fits
    // version 5.0, and "4+" fits 5.0 while "4.0+" does not, as in CompareVersions. A wrong field
    // count, a different case, a different architecture or an empty pattern fails.
    const struct {
        const char* pattern;
        int expected;
        // clang-format off
    } rows[] = {
        {"win-nt-5.0-i386", 1}, {"*-*-*-*", 1},          {"win-nt-5-i386", 1},
        {"win-nt-4+-i386", 1},  {"win-nt-*-i386", 1},    {"win-*-5.0-*", 1},
        {"win-nt-5.1-i386", 0}, {"win-nt-4.0+-i386", 0}, {"win-9x-*-i386", 0},
        {"win-nt-5.0", 0},      {"win-nt-5.0-i386-x", 0}, {"WIN-nt-5.0-i386", 0},
        {"win-nt-5.0-x86", 0},  {"", 0},
    };
    // clang-format on
    for (const auto& r : rows) EXPECT_EQ(r.expected, p.Match(r.pattern)) << r.pattern;
    // A null pattern is refused with 0 rather than matched.
    EXPECT_EQ(0, p.Match(nullptr));
}

TEST_F(ZRKConfigTest, PatternsOnWindows95) {
    // PlatformId 1 with minor 0 is the 95 variant of the 9x family, so only that exact text
    // matches and an nt pattern fails.
    SetMachineValue(root_, "version", "PlatformId", "1");
    SetMachineValue(root_, "version", "MinorVersion", "0");
    ZRKPlatform p;
    EXPECT_EQ(1, p.Match("win-9x-95-i386"));
    EXPECT_EQ(0, p.Match("win-9x-98-i386"));
    EXPECT_EQ(0, p.Match("win-nt-*-i386"));
}

TEST_F(ZRKConfigTest, FilePathsLieInTheWindowsDirectory) {
    // Paired by position with expected: each package-manager file lies directly in the default
    // Windows directory.
    const char* names[] = {ZRK_LOCK_FILE, ZRK_LOG_FILE, ZRK_DB_FILE, ZRK_REGISTRY_FILE};
    const char* expected[] = {"C:\\WINDOWS\\kxtzrk.lck", "C:\\WINDOWS\\kxtzrk.log", "C:\\WINDOWS\\kxtzrk.db",
                              "C:\\WINDOWS\\kxtzrkreg.ini"};
    for (int i = 0; i < 4; ++i) {
        String out;
        // GetZRKFilePath returns 0 on success and fills out.
        EXPECT_EQ(0, GetZRKFilePath(names[i], out));
        EXPECT_STREQ(expected[i], out);
    }
    // A WindowsDir written with forward slashes and a trailing slash still gives backslashes and a
    // single separator: "D:/WinNT/" yields "D:\WinNT\kxtzrk.db".
    SetMachineValue(root_, "paths", "WindowsDir", "D:/WinNT/");
    String out;
    EXPECT_EQ(0, GetZRKFilePath(ZRK_DB_FILE, out));
    EXPECT_STREQ("D:\\WinNT\\kxtzrk.db", out);
}

TEST_F(ZRKConfigTest, PathThatDoesNotFitIsRefused) {
    // "C:\" + 241 letters + "\kxtzrk.log" is exactly 255 characters; the
    // registry's longer name does not fit in 259.
    std::string dir = "C:\\" + std::string(241, 'w');
    SetMachineValue(root_, "paths", "WindowsDir", dir);
    String out;
    // At 255 characters the log path fits and is returned in full.
    EXPECT_EQ(0, GetZRKFilePath(ZRK_LOG_FILE, out));
    EXPECT_EQ(dir + "\\kxtzrk.log", std::string(out));

    std::string longer = "C:\\" + std::string(247, 'w');  // + "\kxtzrkreg.ini" = 264
    SetMachineValue(root_, "paths", "WindowsDir", longer);
    String reg("unchanged");
    // The refusal returns ZRK_ERR_INTERNAL and leaves the output holding its earlier text.
    EXPECT_EQ(ZRK_ERR_INTERNAL, GetZRKFilePath(ZRK_REGISTRY_FILE, reg));
    EXPECT_STREQ("unchanged", reg);
}

TEST_F(ZRKConfigTest, FailureToFindTheLogIsReportedWithoutRecursing) {
    // No package-manager file fits beside a Windows directory of 255
    // characters, the log included: reporting the failure must not go
    // looking for the log's path again.
    SetMachineValue(root_, "paths", "WindowsDir", "C:\\" + std::string(252, 'v'));
    // "C:\" plus 252 letters is 255 characters, and even "\kxtzrk.log" brings it to 266, past the
    // limit.
    String out;
    EXPECT_EQ(ZRK_ERR_INTERNAL, GetZRKFilePath(ZRK_DB_FILE, out));
    EXPECT_EQ(ZRK_ERR_INTERNAL, GetZRKFilePath(ZRK_LOG_FILE, out));
    // Locking and unlocking also need the lock file's path, so they fail the same way before
    // touching any file.
    EXPECT_EQ(ZRK_ERR_INTERNAL, ZRKLock());
    EXPECT_EQ(ZRK_ERR_INTERNAL, ZRKUnlock());
    // This call finds no log path to write to; it only has to return.
    ZRKLog(__FILE__, __LINE__, "dropped\n");
    ZRKPlatform p;  // logs nothing on success either
    EXPECT_TRUE(p.status.IsOk());
}

// ---------------------------------------------------------------------------
// Log

// The 19-character stamp for a moment: weekday, month, day, time.
std::string Stamp(time_t t) {
    // asctime's fixed layout puts weekday, month, day and time in its first 19 characters, so the
    // year and the line end are cut off.
    const char* text = win::asctime(win::localtime(&t));
    return std::string(text, 19);
}

TEST_F(ZRKConfigTest, LogLineFormat) {
    time_t before = time(nullptr);
    // The entry keeps only the base name of the file argument. A %d%s inside an argument is copied
    // as plain text and not formatted again.
    ZRKLog("/src/federation/zrk/zrklib/example.cpp", 42, "value %d of %s\n", 7, "C:\\a%d%s.txt");
    time_t after = time(nullptr);
    std::string log = ReadLog(root_);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(log, m, std::regex("(.{19}) \\(example\\.cpp:42\\) value 7 of C:\\\\a%d%s\\.txt\r?\n")))
        << log;
    std::string stamp = m[1];
    // The call may straddle a second boundary, so either stamp is accepted.
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << stamp;
}

TEST_F(ZRKConfigTest, LogEntriesAppendAndContinueWithoutLineEnd) {
    // An entry without a line end does not get one, so the next entry's stamp follows on the same
    // line.
    ZRKLog("a.cpp", 1, "ZRK_ERR_BUSY");
    ZRKLog("b.cpp", 2, "next\n");
    // A null format writes no entry at all, not even a stamp.
    ZRKLog("c.cpp", 3, nullptr);  // nothing
    std::string log = ReadLog(root_);
    EXPECT_TRUE(std::regex_match(log, std::regex(".{19} \\(a\\.cpp:1\\) ZRK_ERR_BUSY.{19} \\(b\\.cpp:2\\) next\r?\n")))
        << log;
}

TEST_F(ZRKConfigTest, LongMessageIsCutAtTheLimit) {
    std::string message(70000, 'm');
    ZRKLog("x.cpp", 5, "%s", message.c_str());
    std::string log = ReadLog(root_);
    std::string prefix = " (x.cpp:5) ";
    // The log is 19 stamp characters, the prefix and exactly 65536 message characters. The other
    // 4464 characters are dropped, and no line end is added.
    ASSERT_EQ(19 + prefix.size() + 65536, log.size());
    EXPECT_EQ(prefix, log.substr(19, prefix.size()));
    EXPECT_EQ(std::string(65536, 'm'), log.substr(19 + prefix.size()));
}

TEST_F(ZRKConfigTest, LogRotatesPastOneMillionBytes) {
    // The limit is inclusive: a log of exactly 1,000,000 bytes gets the entry appended, while one
    // byte more makes the log go aside first.
    const struct {
        size_t size;
        bool rotates;
    } rows[] = {{1000000, false}, {1000001, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        std::string old(r.size, 'o');
        WriteHostFile(LogPath(root_), old);
        // A known .old shows whether the rotation replaced it.
        WriteHostFile(LogPath(root_) + ".old", "previous generation");
        ZRKLog("r.cpp", 9, "entry\n");
        std::string log = ReadLog(root_);
        if (r.rotates) {
            EXPECT_TRUE(std::regex_match(log, std::regex(".{19} \\(r\\.cpp:9\\) entry\r?\n"))) << log.size();
            // The whole old log became .old, replacing the previous generation, and the new log
            // holds only this entry.
            EXPECT_EQ(old, ReadHostFile(LogPath(root_) + ".old"));
        } else {
            // Not rotated: the old bytes stay first with the entry after them, and .old keeps its
            // text.
            EXPECT_EQ(old, log.substr(0, old.size()));
            EXPECT_GT(log.size(), old.size());
            EXPECT_EQ("previous generation", ReadHostFile(LogPath(root_) + ".old"));
        }
    }
}

// A line that finds the log past its limit, whatever call fails on the way,
// loses no text of the old log: the log goes aside whole as kxtzrk.log.old
// (the line then starts a new log, or is lost with a failed open or write),
// or the line is appended to it, or both files stay exactly as they were.
TEST_F(ZRKConfigTest, LogRotationSetsTheWholeLogAsideOrNothing) {
    // The log is one byte past the limit, so every run meets a rotation.
    const std::string old = std::string(1000001, 'o');
    const std::string oldPath = LogPath(root_) + ".old";
    const std::regex line(".{19} \\(r\\.cpp:9\\) entry\r?\n");
    faults::Plan<std::pair<std::string, std::string>> plan;
    // Each run starts from the over-limit log and a known previous .old.
    plan.restore = [&] {
        WriteHostFile(LogPath(root_), old);
        WriteHostFile(oldPath, "previous generation");
    };
    // The compared state is the pair of texts, the log first, then .old.
    plan.state = [&] { return std::make_pair(ReadLog(root_), ReadHostFile(oldPath)); };
    // Success: the log went aside, or the line reached it.
    plan.run = [&] {
        ZRKLog("r.cpp", 9, "entry\n");
        bool setAside = HostFileExists(oldPath) && ReadHostFile(oldPath) == old;
        // The size check keeps a log holding only a stamp from counting. The search finds the line
        // anywhere, including after the old text.
        bool logged = ReadLog(root_).size() > 19 && std::regex_search(ReadLog(root_), line);
        // Returns 0 when either outcome holds and 1 otherwise.
        return setAside || logged ? 0 : 1;
    };
    plan.succeeded = [&] {
        std::string log = ReadLog(root_);
        // Set aside: the new log is empty when its open or write failed, and otherwise exactly the
        // line.
        if (ReadHostFile(oldPath) == old) {
            EXPECT_TRUE(log.empty() || std::regex_match(log, line)) << log.size();
        } else {
            // Not set aside: .old is untouched and the log is the old text with the line after it.
            EXPECT_EQ("previous generation", ReadHostFile(oldPath));
            EXPECT_EQ(old, log.substr(0, old.size()));
            EXPECT_TRUE(std::regex_match(log.substr(old.size()), line)) << log.size();
        }
    };
    faults::Tally tally = faults::FailEveryCall(plan);
    // At least one injected failure hit a rename, so the step that sets the log aside was reached
    // and made to fail.
    EXPECT_GT(tally.failedByKind[win::testing::Op::Rename], 0);
}

// ---------------------------------------------------------------------------
// Global lock

class ZRKLockTest : public ZRKConfigTest {
protected:
    void SetUp() override {
        // The previous scale is kept for TearDown; the new value applies to every lock wait in the
        // test.
        const char* old = getenv("WIN_TIMEOUT_SCALE");
        if (old != nullptr) oldScale_ = old;
        setenv("WIN_TIMEOUT_SCALE", "0.02", 1);  // 30 s become 600 ms
    }
    void TearDown() override {
        // An empty saved value means there was none, so the variable is removed again.
        if (oldScale_.empty()) {
            unsetenv("WIN_TIMEOUT_SCALE");
        } else {
            setenv("WIN_TIMEOUT_SCALE", oldScale_.c_str(), 1);
        }
    }
    // The lock file's host path; whether the file exists shows whether a lock is held.
    std::string LockPath() { return root_.HostPath("C:\\WINDOWS\\kxtzrk.lck"); }
    std::string oldScale_;
};

// Milliseconds of steady_clock time since start, which wall-clock changes cannot skew.
long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ZRKLockTest, TakeAndRelease) {
    ASSERT_EQ(0, ZRKLock());
    // Taking the lock creates the file, and releasing it removes the file.
    EXPECT_TRUE(HostFileExists(LockPath()));
    EXPECT_EQ(0, ZRKUnlock());
    EXPECT_FALSE(HostFileExists(LockPath()));
    // Releasing a lock this process does not hold.
    EXPECT_EQ(ZRK_ERR_INTERNAL, ZRKUnlock());
    // The failed release is logged with the error name and a line end.
    EXPECT_NE(std::string::npos, ReadLog(root_).find("ZRK_ERR_INTERNAL\n"));
    // Taken again at once.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, ZRKLock());
    // With the lock free there is no wait; 500 ms is well under the scaled timeout.
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(0, ZRKUnlock());
}

TEST_F(ZRKLockTest, NotReentrant) {
    ASSERT_EQ(0, ZRKLock());
    auto start = std::chrono::steady_clock::now();
    // The process already holds the lock, so the second call waits out the whole scaled timeout
    // (600 ms, hence at least 500) and then reports busy.
    EXPECT_EQ(ZRK_ERR_BUSY, ZRKLock());
    EXPECT_GE(MsSince(start), 500);
    EXPECT_EQ(0, ZRKUnlock());
    // The busy attempt did not disturb the held lock: one release removes the file.
    EXPECT_FALSE(HostFileExists(LockPath()));
}

TEST_F(ZRKLockTest, HeldByAnotherProcess) {
    // The helper takes the lock, says so, holds it for 3 s and releases it.
    std::string command = std::string(TEST_BIN_DIR) + "/zrklock_helper 3000";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, child);
    char line[64] = "";
    // Reading "locked" first ensures the child holds the lock before the wait is measured.
    ASSERT_NE(nullptr, fgets(line, sizeof line, child));
    ASSERT_STREQ("locked\n", line);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZRK_ERR_BUSY, ZRKLock());
    long long waited = MsSince(start);
    EXPECT_GE(waited, 500);
    // The wait is at least the 600 ms timeout but under the child's 3000 ms hold, so it ended by
    // timing out and not through the child's release.
    EXPECT_LT(waited, 2900);
    EXPECT_TRUE(HostFileExists(LockPath()));  // the holder's file stays
    ZRKLog("t.cpp", 1, "after\n");
    // The busy result was logged without a line end, so the next entry's stamp follows it
    // directly.
    EXPECT_TRUE(std::regex_search(ReadLog(root_), std::regex("ZRK_ERR_BUSY.{19} \\(t\\.cpp:1\\) after")));

    ASSERT_NE(nullptr, fgets(line, sizeof line, child));
    // The child reports the result of its release, 0; pclose returns the child's exit status.
    EXPECT_STREQ("released 0\n", line);
    EXPECT_EQ(0, pclose(child));

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ZRKLock());
    // Once the child has released the lock, it is taken without a wait.
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(0, ZRKUnlock());
}

// A lock file that cannot be opened for another reason than a holder (a
// directory in its place, a failing open) is an error of its own, at once:
// no wait, no busy package manager.
TEST_F(ZRKLockTest, ALockFileThatCannotBeOpenedIsNoBusyLock) {
    struct Case {
        const char* why;
        bool directory;
    } cases[] = {{"a directory in its place", true}, {"an open that fails", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removing the log leaves only this case's entries to search.
        std::filesystem::remove(root_.HostPath("C:\\WINDOWS\\kxtzrk.log"));
        // A directory at the lock's path makes its open fail for a reason other than a holder.
        if (c.directory) std::filesystem::create_directories(LockPath());
        // Only the first open fails, with EIO; later calls run normally.
        if (!c.directory) win::testing::FailNth(win::testing::Op::Open, 1, EIO);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZRK_ERR_IO, ZRKLock());
        // The error comes at once, well inside the 600 ms a busy lock would wait.
        EXPECT_LT(MsSince(start), 500);
        // Faults are cleared before the log is read, so the read itself cannot fail.
        win::testing::ClearFaults();
        const std::string log = ReadLog(root_);
        EXPECT_NE(std::string::npos, log.find("ZRK_ERR_IO\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("ZRK_ERR_BUSY")) << log;
        // With the obstacle gone the lock works again, so the error left nothing behind.
        std::filesystem::remove_all(LockPath());
        ASSERT_EQ(0, ZRKLock());
        EXPECT_EQ(0, ZRKUnlock());
    }
}

TEST_F(ZRKLockTest, WaitsForAHolderThatReleasesInTime) {
    setenv("WIN_TIMEOUT_SCALE", "0.1", 1);  // 3 s
    // The helper holds the lock for 800 ms, well inside the 3 s timeout.
    std::string command = std::string(TEST_BIN_DIR) + "/zrklock_helper 800";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, child);
    char line[64] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof line, child));
    ASSERT_STREQ("locked\n", line);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ZRKLock());
    // The call waited for the release and took the lock before the timeout.
    EXPECT_LT(MsSince(start), 2900);
    EXPECT_EQ(0, ZRKUnlock());
    // Reading to the end of the child's output lets it finish before pclose collects its exit
    // status.
    while (fgets(line, sizeof line, child) != nullptr) {}
    EXPECT_EQ(0, pclose(child));
}

}  // namespace
