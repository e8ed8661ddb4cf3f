// Gzip streams over runtime descriptors: what they read from gzip members,
// plain bytes, several members, damaged and cut data; lines, offsets and
// seeking; and that their reads and their close go through the platform.
#include "platform/wingzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

// The gzip form of text (one member), made by zlib.
std::string Gzip(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
    std::string out(size, '\0');
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Everything a stream gives, read in pieces of `piece` bytes; "<-1>" marks
// a failed read, which ends the reading.
std::string ReadAll(win::gzFile s, unsigned piece) {
    std::string text;
    std::string buf(piece, '\0');
    for (;;) {
        int n = win::gzread(s, &buf[0], piece);
        if (n < 0) return text + "<-1>";
        if (n == 0) return text;
        text.append(buf.data(), static_cast<size_t>(n));
    }
}

class GzipTest : public ::testing::Test {
protected:
    void TearDown() override { win::testing::ClearFaults(); }

    void Write(const std::string& data) { WriteHostFile(root_.HostPath("C:\\d.gz"), data); }

    TestRoot root_;
};

TEST_F(GzipTest, ReadsMembersPlainBytesAndRefusesDamage) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    const std::string member = Gzip("hello world\n");
    std::string damaged = Gzip(big);
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* why;
        std::string data;
        std::string read;
    } cases[] = {
        {"one member", member, "hello world\n"},
        {"a member larger than every buffer", Gzip(big), big},
        {"bytes without the gzip magic, as they stand", "plain text, not compressed", "plain text, not compressed"},
        {"a single byte", "x", "x"},
        {"nothing", "", ""},
        {"two members one after the other", member + Gzip("again\n"), "hello world\nagain\n"},
        {"bytes after a member that are no member are ignored", member + "trailing junk", "hello world\n"},
        {"a member cut short", member.substr(0, member.size() - 6), "<-1>"},
        {"a damaged member", damaged, "<-1>"},
    };
    for (const Case& c : cases) {
        for (unsigned piece : {1u, 7u, 65536u}) {
            SCOPED_TRACE(std::string(c.why) + ", pieces of " + std::to_string(piece));
            Write(c.data);
            win::gzFile s = win::gzopen("C:\\d.gz", "rb");
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(win::gzbuffer(s, 64), 0);
            std::string got = ReadAll(s, piece);
            if (c.read == "<-1>") {
                EXPECT_EQ(got.substr(got.size() - 4), "<-1>");
                EXPECT_EQ(win::gzeof(s), 0);
                EXPECT_EQ(win::gzrewind(s), -1);  // a failed stream stays failed
            } else {
                EXPECT_EQ(got, c.read);
                EXPECT_EQ(win::gzeof(s), 1);
                EXPECT_EQ(win::gztell(s), static_cast<int64_t>(c.read.size()));
            }
            EXPECT_EQ(win::gzclose(s), 0);
        }
    }
}

TEST_F(GzipTest, LinesOffsetsSeeksAndRewinds) {
    Write(Gzip(std::string("first\nsecond\0hidden\nthird", 25)));
    win::gzFile s = win::gzopen("C:\\d.gz", "rb");
    ASSERT_NE(s, nullptr);
    char line[64];
    ASSERT_NE(win::gzgets(s, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(win::gztell(s), 6);
    ASSERT_NE(win::gzgets(s, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second");  // a NUL inside ends the text, not the read
    EXPECT_EQ(win::gztell(s), 20);
    ASSERT_NE(win::gzgets(s, line, 4), nullptr);  // 3 bytes and the NUL
    EXPECT_STREQ(line, "thi");
    ASSERT_NE(win::gzgets(s, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "rd");  // the last line has no '\n'
    EXPECT_EQ(win::gzeof(s), 1);
    EXPECT_EQ(win::gzgets(s, line, sizeof line), nullptr);
    EXPECT_EQ(win::gzgets(s, line, 1), nullptr);
    EXPECT_EQ(win::gzbuffer(s, 1024), -1);  // only before the first read

    EXPECT_EQ(win::gzseek(s, 2, SEEK_SET), 2);  // backwards: read again from the start
    EXPECT_EQ(win::gzeof(s), 0);
    char piece[5] = {};
    EXPECT_EQ(win::gzread(s, piece, 4), 4);
    EXPECT_STREQ(piece, "rst\n");
    EXPECT_EQ(win::gzseek(s, 7, SEEK_CUR), 13);
    EXPECT_EQ(win::gzread(s, piece, 4), 4);
    EXPECT_STREQ(piece, "hidd");
    EXPECT_EQ(win::gzseek(s, 100, SEEK_SET), -1);  // past the end
    EXPECT_EQ(win::gzseek(s, -1, SEEK_SET), -1);
    EXPECT_EQ(win::gzseek(s, 0, SEEK_END), -1);
    EXPECT_EQ(win::gzrewind(s), 0);
    EXPECT_EQ(win::gztell(s), 0);
    EXPECT_EQ(win::gzread(s, piece, 4), 4);
    EXPECT_STREQ(piece, "firs");
    EXPECT_EQ(win::gzclose(s), 0);
}

// A stream starts where its descriptor stands, and a rewind goes back there.
TEST_F(GzipTest, StartsAtTheDescriptorsOffset) {
    Write("header text\n" + Gzip("payload"));
    int fd = win::_open("C:\\d.gz", win::_O_RDONLY | win::_O_BINARY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(win::_lseeki64(fd, 12, SEEK_SET), 12);
    win::gzFile s = win::gzdopen(fd, "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s, 3), "payload");
    EXPECT_EQ(win::gzrewind(s), 0);
    EXPECT_EQ(ReadAll(s, 100), "payload");
    EXPECT_EQ(win::gzclose(s), 0);
}

TEST_F(GzipTest, OnlyReadingModesAndRealDescriptors) {
    Write(Gzip("x"));
    EXPECT_EQ(win::gzopen("C:\\d.gz", "wb"), nullptr);
    EXPECT_EQ(win::gzopen("C:\\d.gz", "r+"), nullptr);
    EXPECT_EQ(win::gzopen("C:\\missing.gz", "rb"), nullptr);
    EXPECT_EQ(win::gzdopen(-1, "rb"), nullptr);
    int fd = win::_open("C:\\d.gz", win::_O_RDONLY | win::_O_BINARY);
    EXPECT_EQ(win::gzdopen(fd, "a"), nullptr);
    EXPECT_EQ(win::_close(fd), 0);  // still the caller's
    win::gzFile s = win::gzopen("C:\\d.gz", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(win::gzbuffer(s, 1), -1);
    EXPECT_EQ(win::gzclose(s), 0);
}

// What one reading of C:\d.gz meets: the bytes, each short or failed read,
// and the platform calls made, by kind.
struct Reading {
    std::string text;
    int reads = 0;
    int closes = 0;
    bool operator==(const Reading& o) const { return text == o.text && reads == o.reads && closes == o.closes; }
};

// Reads the file in small pieces, skipping forward now and then, as the
// package reader does (a stream read so gets a worker); small input blocks
// make many output blocks.
Reading ReadPieces(bool worker) {
    using win::testing::Op;
    bool was = win::testing::UseGzipWorker(worker);
    win::testing::ResetCounts();
    Reading r;
    win::gzFile s = win::gzopen("C:\\d.gz", "rb");
    win::testing::UseGzipWorker(was);
    if (!s) return r;
    win::gzbuffer(s, 4096);
    std::string buf(100, '\0');
    for (int i = 0;; ++i) {
        if (i % 5 == 4 && win::gzseek(s, 30, SEEK_CUR) < 0) {
            r.text += "<seek>";
            break;
        }
        int n = win::gzread(s, &buf[0], static_cast<unsigned>(buf.size()));
        if (n < 0) {
            r.text += "<-1>";
            break;
        }
        r.text.append(buf.data(), static_cast<size_t>(n));
        if (n < static_cast<int>(buf.size())) {
            r.text += "<" + std::to_string(n) + ">";
            break;
        }
    }
    if (win::gzrewind(s) == 0) r.text += "<rewound>" + ReadAll(s, 4096);
    win::gzclose(s);
    r.reads = win::testing::CallCount(Op::Read);
    r.closes = win::testing::CallCount(Op::Close);
    return r;
}

// A long stream inflates on a second thread: what it gives, the reads it
// makes and where a failing read or damaged data ends it are those of the
// reader's thread alone, for every read failing in turn.
TEST_F(GzipTest, TheWorkerChangesNothingAStreamShows) {
    using win::testing::Op;
    std::string big;
    for (int i = 0; i < 40000; ++i) big += "entry " + std::to_string(i * 7919 % 100003) + "\n";
    std::string two = Gzip(big) + Gzip("second member\n");
    std::string damaged = two;
    damaged[damaged.size() / 3] ^= 0x55;
    struct Row {
        const char* why;
        const std::string* data;
    };
    const Row rows[] = {{"two members", &two}, {"damaged a third of the way in", &damaged}};
    for (const Row& row : rows) {
        Write(*row.data);
        Reading alone = ReadPieces(false);
        Reading worker = ReadPieces(true);
        EXPECT_TRUE(worker == alone) << row.why << ": " << worker.reads << " reads against " << alone.reads;
        ASSERT_GT(alone.reads, 10) << row.why;
        for (int n = 1; n <= alone.reads; ++n) {
            win::testing::FailNth(Op::Read, n, EIO);
            Reading a = ReadPieces(false);
            win::testing::ClearFaults();
            win::testing::FailNth(Op::Read, n, EIO);
            Reading w = ReadPieces(true);
            win::testing::ClearFaults();
            EXPECT_TRUE(w == a) << row.why << ", read " << n << " failing: " << w.text.size() << " bytes and "
                                << w.reads << " reads against " << a.text.size() << " and " << a.reads;
        }
    }
    Write(two);
    EXPECT_EQ(ReadPieces(true).text.substr(0, 100), big.substr(0, 100));
}

// The stream's reads and its close are the platform's: they meet the fault
// seam, and the close releases the descriptor with its share mode.
TEST_F(GzipTest, ReadsAndTheCloseGoThroughThePlatform) {
    Write(Gzip("some data"));
    using win::testing::Op;
    win::testing::ResetCounts();
    win::gzFile s = win::gzopen("C:\\d.gz", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s, 100), "some data");
    EXPECT_GT(win::testing::CallCount(Op::Read), 0);
    EXPECT_EQ(win::gzclose(s), 0);
    EXPECT_EQ(win::testing::CallCount(Op::Close), 1);

    s = win::gzopen("C:\\d.gz", "rb");
    win::testing::FailNth(Op::Read, 1, EIO);
    char c;
    EXPECT_EQ(win::gzread(s, &c, 1), -1);
    win::testing::FailNth(Op::Close, 1, EIO);
    EXPECT_EQ(win::gzclose(s), -1);

    int fd = win::_sopen("C:\\d.gz", win::_O_RDONLY | win::_O_BINARY, win::_SH_DENYRW);
    ASSERT_GE(fd, 0);
    s = win::gzdopen(fd, "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(win::_sopen("C:\\d.gz", win::_O_RDONLY, win::_SH_DENYNO), -1);  // held with deny-all
    EXPECT_EQ(win::gzclose(s), 0);
    int again = win::_sopen("C:\\d.gz", win::_O_RDONLY, win::_SH_DENYRW);
    EXPECT_GE(again, 0);
    win::_close(again);
}

}  // namespace
