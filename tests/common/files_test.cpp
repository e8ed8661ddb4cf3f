/*
 * Tests the file layer of common/files.h on Windows-style paths under a TestRoot: the File stream
 * wrapper and Archive serializer, shared-mode opens with retries, lock files named after a path,
 * stream and path copies, content comparison and log rotation. Every test runs in FilesTest, which
 * checks that the time-out scale was set, creates C:\t and clears injected faults afterwards.
 * Single failures are injected with win::testing::FailNth, and faults::FailEveryCall fails each
 * call of a whole copy in turn. The cross-process lock test starts files_helper as a child and
 * waits for its ".ready" marker before it times anything.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

// Fixed time-outs of the code (5000 ms copies, 30000 ms locks) shrink to a
// fiftieth under test.
const bool kScaled = setenv("WIN_TIMEOUT_SCALE", "0.02", 1) == 0;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of wall-clock time cannot shift the measured time-outs.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls every 10 ms, up to 1000 times (about ten seconds), for the marker that files_helper writes
// once it holds the lock or file; false means the child never got there.
bool WaitReady(const std::string& path) {
    std::string ready = path + ".ready";
    for (int i = 0; i < 1000; ++i) {
        if (PathExists(ready.c_str())) return true;
        win::Sleep(10);
    }
    return false;
}

// Each test gets its own TestRoot, so files made by one test do not reach the next.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // kScaled is set during static initialisation; if setenv failed, every time-out
        // expectation below would be fifty times too long, so all tests stop here.
        ASSERT_TRUE(kScaled);
        // All paths below live in C:\t.
        win::_mkdir("C:\\t");
    }
    // A FailNth fault that a test armed but never triggered would otherwise fail a call in the
    // next test.
    void TearDown() override { win::testing::ClearFaults(); }
    // HostDir is passed to the helper child so it works under the same root, and HostPath maps a
    // Windows path to the host file for direct listing.
    TestRoot root_;
};

// --- File and Archive -----------------------------------------------------

TEST_F(FilesTest, FileReadsWritesSeeksAndReportsErrors) {
    // A default File holds no stream: rewinding and reading fail, yet closing succeeds because
    // there is nothing to release.
    File f;
    EXPECT_FALSE(f.Rewind());
    EXPECT_EQ(f.Read(nullptr, 1), 0);
    EXPECT_TRUE(f.Close());  // nothing held
    // An empty path and a path whose directory does not exist both fail to open.
    EXPECT_FALSE(f.Open("", "wb"));
    EXPECT_FALSE(f.Open("C:\\t\\missing\\x", "rb"));

    ASSERT_TRUE(f.Open("C:\\t\\a.bin", "wb"));
    // A second Open while a stream is held is refused and leaves the first stream in use.
    EXPECT_FALSE(f.Open("C:\\t\\b.bin", "wb"));  // one stream at a time
    EXPECT_EQ(f.Write("hello world", 11), 11);
    char buf[16] = {};
    // Read returns -1 on a stream error so callers can tell it from a short read at the end of the
    // file.
    EXPECT_EQ(f.Read(buf, 4), -1);  // write-only stream: error, not a short count
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.Close());

    ASSERT_TRUE(f.Open("C:\\t\\a.bin", "rb"));
    EXPECT_TRUE(f.Seek(6, SEEK_SET));
    // After seeking to offset 6 of 11 bytes, 11 - 6 = 5 bytes remain, so asking for 16 gives 5 and
    // not -1.
    EXPECT_EQ(f.Read(buf, 16), 5);  // end of file alone: the short count
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_TRUE(f.Rewind());
    EXPECT_EQ(f.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Writing to a stream opened "rb" is an error and returns -1.
    EXPECT_EQ(f.Write("x", 1), -1);
    EXPECT_TRUE(f.Close());

    EXPECT_TRUE(f.Rename("C:\\t\\a.bin", "C:\\t\\c.bin"));
    // a.bin was renamed away above, so both this rename and the second Remove find no source and
    // return false.
    EXPECT_FALSE(f.Rename("C:\\t\\a.bin", "C:\\t\\d.bin"));
    EXPECT_TRUE(f.Remove("C:\\t\\c.bin"));
    EXPECT_FALSE(f.Remove("C:\\t\\c.bin"));
}

TEST_F(FilesTest, FailedCloseReleasesTheStreamOnce) {
    File f;
    ASSERT_TRUE(f.Open("C:\\t\\full.bin", "wb"));
    ASSERT_EQ(f.Write("data", 4), 4);  // buffered until the close
    // The four bytes are still buffered, so the first underlying write, made to fail here with
    // error code 28, happens inside Close.
    win::testing::FailNth(win::testing::Op::Write, 1, 28);
    EXPECT_FALSE(f.Close());
    // The stream is gone: a second close neither fails nor frees it again.
    EXPECT_TRUE(f.Close());
    // Rewind fails because the failed Close already released the stream.
    EXPECT_FALSE(f.Rewind());
}

TEST_F(FilesTest, ArchiveTransfersValuesLittleEndian) {
    File out;
    ASSERT_TRUE(out.Open("C:\\t\\arc.bin", "wb"));
    Archive w(&out, 0);
    EXPECT_FALSE(w.IsReading());
    int8_t i8 = -2;
    int16_t i16 = 0x1234;
    int32_t i32 = -5;
    uint32_t u32 = 0xA1B2C3D4u;
    int64_t i64 = 0x0102030405060708LL;
    float fl = 1.5f;
    double db = -2.25;
    char16_t ch = u'\u00e4';
    // Writer mode is 0 and reader mode is 1; the eight transfers together must report 8, one for
    // each value.
    EXPECT_EQ(w.Transfer(i8) + w.Transfer(i16) + w.Transfer(i32) + w.Transfer(u32) + w.Transfer(i64) + w.Transfer(fl) +
                  w.Transfer(db) + w.Transfer(ch),
              8);
    ASSERT_TRUE(out.Close());

    std::string bytes = ReadWin("C:\\t\\arc.bin");
    // 1 + 2 + 4 + 4 + 8 + 4 + 8 + 2 = 33 bytes: each value is written at its own size, with no
    // padding, tags or length prefixes.
    ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 4 + 8 + 4 + 8 + 2);
    // -2 as int8_t is the byte FE; 0x1234 follows with its low byte 34 first.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFE\x34\x12", 3));
    // Offset 7 = 1 + 2 + 4 skips i8, i16 and i32; the bytes of 0xA1B2C3D4 appear in reverse order.
    EXPECT_EQ(bytes.substr(7, 4), std::string("\xD4\xC3\xB2\xA1", 4));

    File in;
    ASSERT_TRUE(in.Open("C:\\t\\arc.bin", "rb"));
    Archive r(&in, 1);
    EXPECT_TRUE(r.IsReading());
    int8_t ri8 = 0;
    int16_t ri16 = 0;
    int32_t ri32 = 0;
    uint32_t ru32 = 0;
    int64_t ri64 = 0;
    float rfl = 0;
    double rdb = 0;
    char16_t rch = 0;
    EXPECT_EQ(r.Transfer(ri8) + r.Transfer(ri16) + r.Transfer(ri32) + r.Transfer(ru32) + r.Transfer(ri64) +
                  r.Transfer(rfl) + r.Transfer(rdb) + r.Transfer(rch),
              8);
    EXPECT_EQ(ri8, i8);
    EXPECT_EQ(ri16, i16);
    EXPECT_EQ(ri32, i32);
    EXPECT_EQ(ru32, u32);
    EXPECT_EQ(ri64, i64);
    EXPECT_EQ(rfl, fl);
    EXPECT_EQ(rdb, db);
    EXPECT_EQ(rch, ch);
    int32_t past = 0;
    // All 33 bytes were consumed, so one more transfer reports 0.
    EXPECT_EQ(r.Transfer(past), 0);  // nothing left
}

// --- Shared opens -----------------------------------------------------------

TEST_F(FilesTest, SharedOpenOnceClassifiesFailures) {
    WriteWin("C:\\t\\s.txt", "x");
    int code = 77;
    // A null path or an empty mode fails before any open, leaving the code untouched at 77.
    EXPECT_EQ(SharedOpenOnce(nullptr, "r", win::_SH_DENYWR, &code), nullptr);
    EXPECT_EQ(SharedOpenOnce("C:\\t\\s.txt", "", win::_SH_DENYWR, &code), nullptr);
    EXPECT_EQ(code, 77);

    // The code is set to 0 on success; this handle is opened without sharing so the next open
    // conflicts with it.
    FILE* f = SharedOpenOnce("C:\\t\\s.txt", "r", win::_SH_DENYRW, &code);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(code, 0);
    // Code 4 is what the sharing conflict with the handle above produces.
    EXPECT_EQ(SharedOpenOnce("C:\\t\\s.txt", "r", win::_SH_DENYWR, &code), nullptr);
    EXPECT_EQ(code, 4);
    win::fclose(f);
    // Code 1 is what a missing file produces.
    EXPECT_EQ(SharedOpenOnce("C:\\t\\none.txt", "r", win::_SH_DENYWR, &code), nullptr);
    EXPECT_EQ(code, 1);
}

TEST_F(FilesTest, SharedOpenRetriesInSlicesOfAtMost100Ms) {
    WriteWin("C:\\t\\held.txt", "x");
    FILE* holder = win::_fsopen("C:\\t\\held.txt", "r", win::_SH_DENYRW);
    ASSERT_NE(holder, nullptr);
    struct Case {
        uint32_t timeout;
        int tries;
        long long sleptMs;
    };
    // Each try is followed by a sleep of at most 100 ms until the time-out is spent, with no try
    // after the last sleep; 250 gives try, 100, try, 100, try, 50: 3 tries and 250 ms, while 0, 50
    // and 100 each give a single try.
    const Case cases[] = {{0, 1, 0}, {50, 1, 50}, {100, 1, 100}, {201, 3, 201}, {250, 3, 250}};
    for (const Case& c : cases) {
        // Clears the call counters so CallCount sees only the opens of this case.
        win::testing::ResetCounts();
        auto start = Clock::now();
        EXPECT_EQ(SharedOpen("C:\\t\\held.txt", "r", win::_SH_DENYWR, c.timeout), nullptr);
        long long elapsed = MsSince(start);
        EXPECT_EQ(win::testing::CallCount(win::testing::Op::Open), c.tries) << c.timeout;
        EXPECT_GE(elapsed, c.sleptMs) << c.timeout;
        // 250 ms of slack allows for scheduling delays on top of the planned sleeps.
        EXPECT_LT(elapsed, c.sleptMs + 250) << c.timeout;
    }
    // Another failure than sharing gives up at once.
    auto start = Clock::now();
    EXPECT_EQ(SharedOpen("C:\\t\\absent.txt", "r", win::_SH_DENYWR, 5000), nullptr);
    EXPECT_LT(MsSince(start), 250);
    win::fclose(holder);
    // Once the holder is closed, a time-out of 0 still succeeds because the first try is made
    // before any sleep.
    FILE* f = SharedOpen("C:\\t\\held.txt", "r", win::_SH_DENYWR, 0);
    ASSERT_NE(f, nullptr);
    win::fclose(f);
}

TEST_F(FilesTest, SharedOpenCreateMakesMissingDirectories) {
    // Forward slashes are accepted; the missing directories new and deep are created before the
    // open.
    FILE* f = SharedOpenCreate("C:/t/new/deep/f.txt", "w", win::_SH_DENYRW, 0);
    ASSERT_NE(f, nullptr);
    win::fclose(f);
    EXPECT_TRUE(PathExists("C:\\t\\new\\deep\\f.txt"));
    // A read-mode open creates no directories, since there is no file for them to hold.
    EXPECT_EQ(SharedOpenCreate("C:\\t\\other\\f.txt", "r", win::_SH_DENYWR, 0), nullptr);
    EXPECT_FALSE(PathExists("C:\\t\\other"));
    EXPECT_EQ(SharedOpenCreate("", "w", win::_SH_DENYRW, 0), nullptr);
}

// --- Lock files -------------------------------------------------------------

TEST_F(FilesTest, LockFileNameReplacesTheExtension) {
    struct Case {
        const char* path;
        uint32_t size;
        int ok;
        const char* name;
    };
    // 3 + 254 + 2 = 259 characters; replacing ".b" with ".lck" gives 261, and a buffer of 260
    // holds at most 259 characters and the NUL.
    const std::string longPath = "C:\\" + std::string(254, 'a') + ".b";
    // clang-format off
    const Case cases[] = {
        {"C:\\WINDOWS\\kxtzrk.db", 260, 1, "C:\\WINDOWS\\kxtzrk.lck"},
        {"C:\\WINDOWS\\kxtzrk", 260, 1, "C:\\WINDOWS\\kxtzrk.lck"},
        {"C:\\a.b\\c", 260, 1, "C:\\a.b\\c.lck"},
        {"x.tar.gz", 260, 1, "x.tar.lck"},
        {"C:\\WINDOWS\\kxtzrk.db", 21, 0, ""},   // 21 characters and the NUL do not fit
        {"C:\\WINDOWS\\kxtzrk.db", 22, 1, "C:\\WINDOWS\\kxtzrk.lck"},
        {longPath.c_str(), 260, 0, ""},           // 261 characters would be needed
        {"", 260, 0, ""},
        {"a.b", 0, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        char out[300] = {};
        // The size counts the terminating NUL; only the last extension is replaced, and a dot in a
        // directory name is not treated as one.
        EXPECT_EQ(LockFileName(c.path, out, c.size), c.ok) << c.path;
        if (c.ok) {
            EXPECT_STREQ(out, c.name) << c.path;
        }
    }
}

TEST_F(FilesTest, LockFileIsHeldUntilReleasedWithAnyLetterCase) {
    ASSERT_EQ(LockFileAcquire("C:\\t\\Pkg.db", 0), 1);
    // The lock is a real file beside the path, with the same name and the extension ".lck".
    EXPECT_TRUE(PathExists("C:\\t\\Pkg.lck"));
    // Same lock file from another spelling: refused while held.
    EXPECT_EQ(LockFileAcquire("C:\\t\\pkg.xml", 0), 0);
    // Releasing a lock that this process never took, or an empty path, returns 0 and deletes
    // nothing.
    EXPECT_EQ(LockFileRelease("C:\\t\\never.db"), 0);
    EXPECT_EQ(LockFileRelease(""), 0);
    // Paths are matched without regard to letter case, so this spelling releases the lock taken as
    // Pkg.db and deletes Pkg.lck.
    EXPECT_EQ(LockFileRelease("c:\\T\\PKG.DB"), 1);
    EXPECT_FALSE(PathExists("C:\\t\\Pkg.lck"));
    EXPECT_EQ(LockFileRelease("C:\\t\\Pkg.db"), 0);
    // pkg.xml maps to the same lock file, which is now free.
    EXPECT_EQ(LockFileAcquire("C:\\t\\pkg.xml", 0), 1);
    EXPECT_EQ(LockFileRelease("C:\\t\\pkg.xml"), 1);
    EXPECT_EQ(LockFileAcquire("", 0), 0);
}

TEST_F(FilesTest, FailedDeleteOnReleaseIsReportedAndFreesTheLock) {
    struct Case {
        const char* why;
        int errnum;
    } cases[] = {
        {"an I/O error", 5},
        {"access denied", 13},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(LockFileAcquire("C:\\t\\Pkg.db", 0), 1) << c.why;
        // Makes the first delete of the lock file fail with the given error code.
        win::testing::FailNth(win::testing::Op::Unlink, 1, c.errnum);
        // A failed delete is reported as -1, yet the lock counts as released, as the next lines
        // show.
        EXPECT_EQ(LockFileRelease("C:\\t\\Pkg.db"), -1) << c.why;
        EXPECT_TRUE(PathExists("C:\\t\\Pkg.lck")) << c.why;
        EXPECT_EQ(LockFileRelease("C:\\t\\Pkg.db"), 0) << c.why << ": no longer held";
        // The file left behind does not keep the next caller out.
        EXPECT_EQ(LockFileAcquire("C:\\t\\pkg.xml", 0), 1) << c.why;
        EXPECT_EQ(LockFileAcquire("C:\\t\\Pkg.db", 0), 0) << c.why << ": held again";
        EXPECT_EQ(LockFileRelease("C:\\t\\pkg.xml"), 1) << c.why;
        EXPECT_FALSE(PathExists("C:\\t\\Pkg.lck")) << c.why;
    }
}

TEST_F(FilesTest, LockHeldByAnotherProcessTimesOutThenSucceedsAfterRelease) {
    const char* path = "C:\\t\\kxtzrk.db";
    // The child holds the lock for 1500 ms under the same root; files_helper exits with 3 if its
    // own release fails.
    WinChild holder(InstallHelper(root_, "files_helper"), "lock " + root_.HostDir() + " " + path + " 1500");
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(WaitReady(path));
    const int timeout = win::TimeoutMs(30000);  // 600 ms under test
    auto start = Clock::now();
    EXPECT_EQ(LockFileAcquire(path, timeout), 0);
    long long elapsed = MsSince(start);
    // The acquire waits out the whole scaled time-out and may overrun it by less than a second.
    EXPECT_GE(elapsed, timeout);
    EXPECT_LT(elapsed, timeout + 1000);
    // Waiting longer than the holder keeps it: the lock passes to us.
    EXPECT_EQ(LockFileAcquire(path, 10000), 1);
    // Exit code 0 means the child acquired and released the lock without error.
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(LockFileRelease(path), 1);
}

// --- Copies -------------------------------------------------------------------

TEST_F(FilesTest, CopyFileDataHonoursTheLimitAndReportsFailures) {
    std::string data;
    // 10000 bytes of a repeating alphabet, so a copy cut at the wrong offset shows up as different
    // contents.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
    WriteWin("C:\\t\\src.bin", data);
    struct Case {
        uint32_t max;
        size_t copied;
    };
    // The limit caps the copy and the end of the source ends it: 0 copies nothing, 20000 and
    // 0xFFFFFFFF stop at the 10000 bytes there are.
    const Case cases[] = {{0, 0}, {5000, 5000}, {4096, 4096}, {20000, 10000}, {0xFFFFFFFFu, 10000}};
    for (const Case& c : cases) {
        FILE* src = win::fopen("C:\\t\\src.bin", "rb");
        FILE* dst = win::fopen("C:\\t\\dst.bin", "wb");
        ASSERT_TRUE(src && dst);
        EXPECT_EQ(CopyFileData(src, dst, COPY_BINARY, c.max), 0) << c.max;
        win::fclose(src);
        win::fclose(dst);
        EXPECT_EQ(ReadWin("C:\\t\\dst.bin"), data.substr(0, c.copied)) << c.max;
    }
    FILE* src = win::fopen("C:\\t\\src.bin", "rb");
    // A null destination or a null source is rejected with 6 before any data moves.
    EXPECT_EQ(CopyFileData(src, nullptr, COPY_BINARY, 10), 6);
    EXPECT_EQ(CopyFileData(nullptr, src, COPY_BINARY, 10), 6);
    // A destination that refuses writing: short write.
    FILE* readOnly = win::fopen("C:\\t\\dst.bin", "rb");
    // The destination is opened "rb", so the copy cannot write to it.
    EXPECT_EQ(CopyStream(src, readOnly, COPY_BINARY), LIB_ERR_SHORTWRITE);
    win::fclose(readOnly);
    win::fclose(src);
    // A source that cannot be read: a read error, not an empty success.
    FILE* writeOnly = win::fopen("C:\\t\\wo.bin", "wb");
    FILE* dst = win::fopen("C:\\t\\dst.bin", "wb");
    // The source is opened "wb", so reading it fails.
    EXPECT_EQ(CopyStream(writeOnly, dst, COPY_BINARY), LIB_ERR_SOURCEREAD);
    win::fclose(writeOnly);
    win::fclose(dst);
}

TEST_F(FilesTest, CopyByPathResults) {
    WriteWin("C:\\t\\src.txt", "one\ntwo\r\nthree");
    // The mode value 603 is rejected with 6, the same result as an empty source path.
    EXPECT_EQ(CopyFileByPath("C:\\t\\src.txt", "C:\\t\\d.txt", 603), 6);
    EXPECT_EQ(CopyFileByPath("", "C:\\t\\d.txt", COPY_BINARY), 6);
    // A missing source gives 13 and leaves no destination file behind, as the next line checks.
    EXPECT_EQ(CopyFileByPath("C:\\t\\absent.txt", "C:\\t\\d.txt", COPY_BINARY), 13);
    EXPECT_FALSE(PathExists("C:\\t\\d.txt"));

    // Missing destination directories sub and dir are created, and a binary copy keeps LF and CR
    // LF as they are.
    EXPECT_EQ(CopyFileByPath("C:\\t\\src.txt", "C:\\t\\sub\\dir\\d.bin", COPY_BINARY), 0);
    EXPECT_EQ(ReadWin("C:\\t\\sub\\dir\\d.bin"), "one\ntwo\r\nthree");
    // Text copies read CR LF as LF and write LF as CR LF.
    EXPECT_EQ(CopyFileByPath("C:\\t\\src.txt", "C:\\t\\d.txt", COPY_TEXT), 0);
    EXPECT_EQ(ReadWin("C:\\t\\d.txt"), "one\r\ntwo\r\nthree");
    // A binary copy limited to 5 bytes stops at "one\nt", the LF counting as a single byte.
    EXPECT_EQ(CopyFileByPathN("C:\\t\\src.txt", "C:\\t\\n.bin", COPY_BINARY, 5), 0);
    EXPECT_EQ(ReadWin("C:\\t\\n.bin"), "one\nt");

    // Onto itself: the destination never opens and the file stays as it was.
    EXPECT_EQ(CopyFileByPath("C:\\t\\src.txt", "c:\\T\\SRC.txt", COPY_BINARY), 12);
    // Paths are compared after case folding and after resolving "." and "..", so both pairs name
    // src.txt and are refused with 12 before the destination could truncate it.
    EXPECT_EQ(CopyFileByPath("C:\\t\\sub\\..\\src.txt", "C:\\t\\.\\src.txt", COPY_BINARY), 12);
    EXPECT_EQ(ReadWin("C:\\t\\src.txt"), "one\ntwo\r\nthree");

    FILE* src = win::fopen("C:\\t\\src.txt", "rb");
    EXPECT_EQ(CopyStreamToPath(src, "C:\\t\\s2p.bin", COPY_BINARY), 0);
    // The bad mode 0 and, below, a null stream are rejected with 6 and leave the s2p.bin written
    // by the first copy unchanged.
    EXPECT_EQ(CopyStreamToPath(src, "C:\\t\\s2p.bin", 0), 6);
    EXPECT_EQ(CopyStreamToPath(nullptr, "C:\\t\\s2p.bin", COPY_BINARY), 6);
    win::fclose(src);
    EXPECT_EQ(ReadWin("C:\\t\\s2p.bin"), "one\ntwo\r\nthree");

    FILE* dst = win::fopen("C:\\t\\p2s.bin", "wb");
    EXPECT_EQ(CopyPathToStreamN("C:\\t\\src.txt", dst, COPY_BINARY, 3), 0);
    // A missing source gives 13 and adds nothing to dst, which keeps the three bytes from the line
    // above.
    EXPECT_EQ(CopyPathToStream("C:\\t\\absent.txt", dst, COPY_BINARY), 13);
    win::fclose(dst);
    EXPECT_EQ(ReadWin("C:\\t\\p2s.bin"), "one");
}

TEST_F(FilesTest, CopyCountsAFailedCloseOfTheDestinationAsShortWrite) {
    WriteWin("C:\\t\\src.bin", "payload");
    // The data reaches the disk only when the destination is closed.
    win::testing::FailNth(win::testing::Op::Write, 1, 28);
    // The copy's only write fails, and the whole copy reports a short write instead of success.
    EXPECT_EQ(CopyFileByPath("C:\\t\\src.bin", "C:\\t\\dst.bin", COPY_BINARY), LIB_ERR_SHORTWRITE);
}

// A whole copy fails at any call with the destination exactly as it was and
// no temporary copy beside it, or succeeds with the destination holding the
// source's bytes; a read-only destination is replaced too.
TEST_F(FilesTest, AWholeCopyReplacesTheDestinationOrLeavesItAsItWas) {
    // 3 × 4096 + 17 = 12305 bytes, a size that is not a multiple of 4096.
    const std::string payload(3 * 4096 + 17, 'p');
    faults::Plan<std::map<std::string, std::string>> plan;
    plan.kinds = faults::KindsOf({faults::Op::Open, faults::Op::Write, faults::Op::Read, faults::Op::Close,
                                  faults::Op::Flush, faults::Op::Rename, faults::Op::Chmod});
    // Runs before each attempt: it rebuilds C:\t with the source and a read-only old destination.
    plan.restore = [&] {
        std::filesystem::remove_all(root_.HostPath("C:\\t"));
        win::_mkdir("C:\\t");
        WriteWin("C:\\t\\src.bin", payload);
        WriteWin("C:\\t\\dst.bin", "the old destination");
        win::_chmod("C:\\t\\dst.bin", win::_S_IREAD);
    };
    // Maps every file name in C:\t to its contents, so a leftover dst.bin.tmp or a changed dst.bin
    // shows up in the snapshot.
    plan.state = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(root_.HostPath("C:\\t")))
            files[e.path().filename().string()] = ReadHostFile(e.path().string());
        return files;
    };
    plan.run = [] { return CopyFileWhole("C:\\t\\src.bin", "C:\\t\\dst.bin", ".tmp", 100); };
    plan.cleanResult = LIB_OK;
    plan.succeeded = [&] {
        EXPECT_EQ(ReadWin("C:\\t\\dst.bin"), payload);
        EXPECT_FALSE(PathExists("C:\\t\\dst.bin.tmp"));
    };
    // Checks that the sweep really failed calls of each listed kind, so the test cannot pass
    // without exercising them.
    faults::Tally tally = faults::FailEveryCall(plan);
    for (faults::Op op : {faults::Op::Open, faults::Op::Write, faults::Op::Flush, faults::Op::Rename})
        EXPECT_GT(tally.failedByKind[op], 0) << win::testing::NameOf(op);

    EXPECT_EQ(CopyFileWhole("C:\\t\\absent.bin", "C:\\t\\dst.bin", ".tmp", 100), LIB_ERR_SOURCEOPEN);
    // An empty destination path is rejected with 6.
    EXPECT_EQ(CopyFileWhole("C:\\t\\src.bin", "", ".tmp", 100), 6);
}

// SameFiles returns 1 for equal contents and 0 otherwise: a shorter file is never equal to a
// longer one in either order, two empty files are equal, a 9001-byte file differs from a 9000-byte
// one only in its last byte, and a missing file on either side gives 0.
TEST_F(FilesTest, SameFilesComparesContents) {
    WriteWin("C:\\t\\a", "abc");
    WriteWin("C:\\t\\b", "abc");
    WriteWin("C:\\t\\c", "abd");
    WriteWin("C:\\t\\d", "abcd");
    WriteWin("C:\\t\\e", "");
    WriteWin("C:\\t\\f", "");
    std::string big(9000, 'z');
    WriteWin("C:\\t\\g", big);
    WriteWin("C:\\t\\h", big + "z");
    struct Case {
        const char* a;
        const char* b;
        int same;
    };
    // clang-format off
    const Case cases[] = {{"C:\\t\\a", "C:\\t\\b", 1}, {"C:\\t\\a", "C:\\t\\c", 0},
                          {"C:\\t\\a", "C:\\t\\d", 0}, {"C:\\t\\d", "C:\\t\\a", 0},
                          {"C:\\t\\e", "C:\\t\\f", 1}, {"C:\\t\\g", "C:\\t\\g", 1},
                          {"C:\\t\\g", "C:\\t\\h", 0}, {"C:\\t\\a", "C:\\t\\none", 0},
                          {"C:\\t\\none", "C:\\t\\a", 0}};
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(SameFiles(c.a, c.b), c.same) << c.a << " " << c.b;
    // Two null streams are not reported as equal.
    EXPECT_EQ(SameContents(nullptr, nullptr), 0);
}

// A log of exactly 1000000 bytes is at the limit, not above it, so it is reopened for appending as
// it is and no ".old" file appears.
TEST_F(FilesTest, OpenRotatingSetsAsideOnlyFilesAboveTheLimit) {
    const char* log = "C:\\t\\kxtzrk.log";
    WriteWin(log, std::string(1000000, 'x'));
    FILE* f = OpenRotating(log, "a", 1000000);
    ASSERT_NE(f, nullptr);
    win::fclose(f);
    EXPECT_FALSE(PathExists("C:\\t\\kxtzrk.log.old"));
    EXPECT_EQ(ReadWin(log).size(), 1000000u);

    WriteWin("C:\\t\\kxtzrk.log.old", "older");
    WriteWin(log, std::string(1000001, 'y'));
    f = OpenRotating(log, "a", 1000000);
    ASSERT_NE(f, nullptr);
    win::fputs("new\n", f);
    win::fclose(f);
    // A log above the limit is moved to ".old", replacing the earlier ".old", and a fresh log is
    // opened.
    EXPECT_EQ(ReadWin("C:\\t\\kxtzrk.log.old"), std::string(1000001, 'y'));
    // The LF written becomes CR LF, so the log is opened in text mode.
    EXPECT_EQ(ReadWin(log), "new\r\n");

    // The old log cannot be set aside: nothing is opened.
    WriteWin(log, std::string(20, 'z'));
    ASSERT_EQ(win::_unlink("C:\\t\\kxtzrk.log.old"), 0);
    ASSERT_EQ(win::_mkdir("C:\\t\\kxtzrk.log.old"), 0);
    // A directory now stands where ".old" would go, so the rename fails, nothing is opened and the
    // log keeps its 20 bytes.
    EXPECT_EQ(OpenRotating(log, "a", 10), nullptr);
    EXPECT_EQ(ReadWin(log), std::string(20, 'z'));
}

}  // namespace
