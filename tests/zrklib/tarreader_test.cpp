// TAR reader: archives written by GNU tar and gzip, and crafted archives for
// every kind of damage (checksums, truncation, unsafe names, bad sizes, long
// names).
#include "federation/zrk/zrklib/tarreader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// Writes GNU tar header blocks and data by hand, so damaged archives can be
// made that no tar program writes.
struct TarWriter {
    // Whole 512-byte header blocks and padded data, appended in order; Archive compresses it as it
    // stands.
    std::string data;

    // Copies at most width bytes and adds no terminator; the block starts zeroed, so shorter text
    // is followed by NULs.
    static void Put(char* block, int offset, int width, const std::string& text) {
        std::memcpy(block + offset, text.data(), std::min<size_t>(width, text.size()));
    }

    // size: the size field's text (default: the content's size in octal);
    // badSum: store a checksum one too high.
    void Entry(const std::string& name, char type, const std::string& content, const char* size = nullptr,
               bool badSum = false, const std::string& link = "") {
        // Field offsets follow the tar header layout: name at 0, mode 100, uid 108, gid 116, size
        // 124, mtime 136, checksum 148, type 156, link name 157, magic 257.
        char block[512] = {};
        Put(block, 0, 100, name);
        Put(block, 100, 8, "0000644");
        Put(block, 108, 8, "0000000");
        Put(block, 116, 8, "0000000");
        char sizeText[16];
        // Eleven octal digits fit the 12-byte size field with a NUL left over; for instance 3
        // bytes of content give 00000000003.
        std::snprintf(sizeText, sizeof sizeText, "%011o", static_cast<unsigned>(content.size()));
        Put(block, 124, 12, size ? size : sizeText);
        Put(block, 136, 12, "13600000000");
        block[156] = type;
        Put(block, 157, 100, link);
        // The explicit length keeps the magic's final NUL, which a plain string literal would
        // drop.
        Put(block, 257, 8, std::string("ustar  \0", 8));
        // The checksum is summed with its own field set to eight spaces, as tar requires, and only
        // then written.
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : std::string(block, 512)) sum += c;
        if (badSum) ++sum;
        char sumText[8];
        // Six octal digits and a NUL go into the first 7 bytes, and the eighth stays a space; a
        // sum of 4000 is written as 007640.
        std::snprintf(sumText, sizeof sumText, "%06o", sum);
        std::memcpy(block + 148, sumText, 7);
        data.append(block, 512);
        data += content;
        // Pads the data to a whole block: 1500 bytes get 36 NULs, while empty content and exact
        // multiples of 512 get none.
        data.append((512 - content.size() % 512) % 512, '\0');
    }
    void File(const std::string& name, const std::string& content) { Entry(name, '0', content); }
    // A GNU long-name entry: its data is the name plus a terminating NUL, and it applies to the
    // entry that follows.
    void LongName(const std::string& name) { Entry("././@LongLink", 'L', name + std::string(1, '\0')); }
    // Two zero blocks mark the archive's end.
    void End() { data.append(1024, '\0'); }
};

void WriteGz(const std::string& hostPath, const std::string& data) {
    gzFile gz = gzopen(hostPath.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    // Empty data still becomes a valid gzip file that decompresses to nothing.
    if (!data.empty()) {
        ASSERT_EQ(gzwrite(gz, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    }
    gzclose(gz);
}

// The entry's data; last gets the read that ended it (0 at the entry's end,
// -1 when the data broke off).
std::string ReadAll(TarEntry& entry, int32_t* last = nullptr) {
    std::string out;
    char buf[100];
    int32_t n;
    while ((n = entry.ReadData(buf, sizeof buf)) > 0) out.append(buf, n);
    // Without last, anything but a clean end fails the test.
    if (last)
        *last = n;
    else
        EXPECT_EQ(n, 0);
    return out;
}

struct Item {
    std::string name;
    char type;
    std::string data;
    std::string link;
};

// Reads every entry; the result of the call that ended the walk.
int32_t Walk(TarReader& reader, std::vector<Item>& items) {
    TarEntry entry;
    for (;;) {
        // The walk stops at the first nonzero status and returns it, ZRK_ERR_EOF for an intact
        // archive.
        int32_t r = reader.Next(entry);
        if (r != 0) return r;
        int32_t last = 0;
        // The data is read at once, so the next Next starts after this entry's data and padding.
        items.push_back({entry.GetName(), entry.GetType(), ReadAll(entry, &last), entry.GetLinkName()});
        // Data shorter than its size never reads as a complete entry.
        if (last != 0) {
            // When the data broke off, fewer bytes were read than the header's size.
            EXPECT_LT(static_cast<int64_t>(items.back().data.size()), entry.GetSize());
        }
    }
}

class TarReaderTest : public ::testing::Test {
protected:
    TestRoot root;
    std::string Host(const std::string& win) { return root.HostPath(win); }
    // Writes the archive gzip-compressed to C:\t.tgz and answers that path.
    const char* Archive(const TarWriter& w) {
        // Every call overwrites the same C:\t.tgz, so each reader sees only the latest archive.
        WriteGz(Host("C:\\t.tgz"), w.data);
        return "C:\\t.tgz";
    }
};

TEST_F(TarReaderTest, ReadsWhatGnuTarWrote) {
    fs::path src = Host("C:\\src");
    fs::create_directories(src / "dir" / "sub");
    std::string big(513, '\0');
    // Multiples of 7 cut to a byte, so the content includes NULs and every byte value in its first
    // 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteHostFile((src / "big.bin").string(), big);
    WriteHostFile((src / "empty").string(), "");
    // 8 + 120 + 4 = 132 characters, more than the 100-byte name field, so GNU tar writes a
    // long-name entry for it.
    std::string longName = "dir/sub/" + std::string(120, 'n') + ".txt";
    WriteHostFile((src / longName).string(), "long");
    fs::create_symlink("big.bin", src / "link");
    // --no-recursion keeps the listed order and gzip -n leaves no name or time in the stream.
    std::string cmd = "cd '" + src.string() + "' && tar --format=gnu --no-recursion -cf - big.bin dir dir/sub '" +
                      longName + "' empty link | gzip -n > '" + Host("C:\\t.tgz") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        if (!compressed) {
            // The second pass reads the same archive decompressed, so the reader must accept plain
            // tar as well as gzip.
            ASSERT_EQ(std::system(("gunzip -c '" + Host("C:\\t.tgz") + "' > '" + Host("C:\\t.tar") + "'").c_str()), 0);
        }
        TarReader reader(compressed ? "C:\\t.tgz" : "C:\\t.tar");
        ASSERT_TRUE(reader.IsOk());
        std::vector<Item> items;
        ASSERT_EQ(Walk(reader, items), ZRK_ERR_EOF);
        // Six entries: the long-name entry is not reported by itself but becomes the next entry's
        // name.
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[0].name, "big.bin");
        EXPECT_EQ(items[0].type, '0');
        EXPECT_EQ(items[0].data, big);
        EXPECT_EQ(items[1].name, "dir/");
        EXPECT_EQ(items[1].type, '5');
        EXPECT_EQ(items[2].name, "dir/sub/");
        EXPECT_EQ(items[3].name, longName);
        EXPECT_EQ(items[3].data, "long");
        EXPECT_EQ(items[4].name, "empty");
        EXPECT_EQ(items[4].data, "");
        EXPECT_EQ(items[5].name, "link");
        EXPECT_EQ(items[5].type, '2');
        EXPECT_EQ(items[5].link, "big.bin");
        // The end stays the end; a rewind starts over.
        TarEntry entry;
        // Next keeps answering ZRK_ERR_EOF at the end, and Rewind brings back the first entry with
        // its size and mode.
        EXPECT_EQ(reader.Next(entry), ZRK_ERR_EOF);
        EXPECT_EQ(reader.Rewind(), 0);
        ASSERT_EQ(reader.Next(entry), 0);
        EXPECT_STREQ(entry.GetName(), "big.bin");
        EXPECT_EQ(entry.GetSize(), 513);
        EXPECT_EQ(entry.GetMode(), 0644);
        EXPECT_TRUE(reader.IsOk());
    }
}

TEST_F(TarReaderTest, PartlyReadEntriesAndLongNamesUpToTheirNul) {
    TarWriter w;
    w.File("a", std::string(1500, 'a'));
    // The long name's data holds a NUL and junk after it; the name is taken only up to the NUL,
    // giving 130 x characters.
    w.Entry("././@LongLink", 'L', std::string(130, 'x') + std::string("\0junk", 5));
    w.File("short", "b");
    w.End();
    TarReader reader(Archive(w));
    TarEntry entry;
    ASSERT_EQ(reader.Next(entry), 0);
    char buf[10];
    // Only 10 of the 1500 bytes are read, and a zero-length read answers 0; the following Next
    // must still skip the rest of the data and its padding to reach the long name.
    EXPECT_EQ(entry.ReadData(buf, 10), 10);
    EXPECT_EQ(entry.ReadData(buf, 0), 0);
    ASSERT_EQ(reader.Next(entry), 0);
    EXPECT_EQ(std::string(entry.GetName()), std::string(130, 'x'));
    EXPECT_EQ(ReadAll(entry), "b");
    EXPECT_EQ(reader.Next(entry), ZRK_ERR_EOF);
}

TEST_F(TarReaderTest, DamagedArchives) {
    struct Case {
        const char* what;
        void (*build)(TarWriter&);
        size_t goodEntries;  // entries read before the failure
        int32_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"bad checksum", [](TarWriter& w) { w.File("a", "1"); w.Entry("b", '0', "2", nullptr, true); w.End(); }, 1, 5},
        {"no end block", [](TarWriter& w) { w.File("a", "1"); }, 1, 4},
        {"cut inside a header", [](TarWriter& w) { w.File("a", "1"); w.data.append(100, 'x'); }, 1, 4},
        {"empty file", [](TarWriter&) {}, 0, 4},
        {"parent as directory", [](TarWriter& w) { w.Entry("ok/../../", '5', ""); w.End(); }, 0, 5},
        {"long name climbing", [](TarWriter& w) { w.LongName(std::string(120, 'a') + "/../../x"); w.File("x", "1"); w.End(); }, 0, 5},
        {"negative size", [](TarWriter& w) { w.Entry("a", '0', "", "-0000000001"); w.End(); }, 0, 5},
        {"size not octal", [](TarWriter& w) { w.Entry("a", '0', "", "0000000009x"); w.End(); }, 0, 5},
        {"huge size", [](TarWriter& w) { w.Entry("a", '0', "abc", "77777777777"); w.End(); }, 1, 4},
        {"long name then end", [](TarWriter& w) { w.File("a", "1"); w.LongName("b"); w.End(); }, 1, 5},
        {"long name then nothing", [](TarWriter& w) { w.LongName("b"); }, 0, 4},
        {"long name too long", [](TarWriter& w) { w.LongName(std::string(5000, 'n')); w.File("x", "1"); w.End(); }, 0, 5},
        {"empty long name", [](TarWriter& w) { w.LongName(""); w.File("x", "1"); w.End(); }, 0, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TarWriter w;
        c.build(w);
        TarReader reader(Archive(w));
        ASSERT_TRUE(reader.IsOk());
        std::vector<Item> items;
        EXPECT_EQ(Walk(reader, items), c.result);
        EXPECT_EQ(items.size(), c.goodEntries);
        // The failure sticks: later calls and a rewind answer it too.
        TarEntry entry;
        // The failure sticks: a later Next, a Rewind and Get all answer the same status.
        EXPECT_EQ(reader.Next(entry), c.result);
        EXPECT_EQ(reader.Rewind(), c.result);
        EXPECT_EQ(reader.Get(), c.result);
    }
}

// The one guard on archive names: a name may spell its path in any way the
// machine resolves (the install map canonicalises it), but never leave the
// install root.
TEST_F(TarReaderTest, NamesThatStayInsideTheRoot) {
    struct Case {
        const char* name;
        bool safe;
        const char* why;
    };
    const Case cases[] = {
        {"a", true, "plain"},
        {"a/", true, "directory"},
        {"dir/sub/", true, "nested directory"},
        {".hidden", true, "leading dot"},
        {"..a", true, "two dots begin a name"},
        {"a..", true, "two dots end a name"},
        {"a/..b/c", true, "two dots inside a component"},
        {"./a", true, "what tar -C dir -cf p.tar . writes"},
        {"./", true, "the directory itself, the same way"},
        {"a/./b", true, "a \".\" component"},
        {"Readme.txt.", true, "trailing dot, dropped by the machine"},
        {"a/.../b", true, "dots only: dropped by the machine"},
        {"a/.. /b", true, "\".. \" is no parent reference on the machine"},
        {"a//b", true, "doubled separator"},
        {"..", false, "parent"},
        {"../x", false, "parent at the start"},
        {"a/..", false, "parent at the end"},
        {"a/../../b", false, "climbing"},
        {"a\\..\\..\\b", false, "climbing with backslashes"},
        {"/etc/x", false, "absolute"},
        {"\\x", false, "absolute with a backslash"},
        {"C:\\x", false, "drive"},
        {"D:x", false, "drive-relative"},
        {"a:b", false, "colon (stream or drive)"},
        {"", false, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        // The same names are checked directly and through a reader reading an archive that holds
        // them.
        EXPECT_EQ(IsSafeEntryName(c.name), c.safe);
        // The empty name is only checked directly.
        if (!*c.name) continue;
        TarWriter w;
        w.File(c.name, "1");
        w.End();
        TarReader reader(Archive(w));
        TarEntry entry;
        if (c.safe) {
            ASSERT_EQ(reader.Next(entry), 0);
            EXPECT_STREQ(entry.GetName(), c.name);
        } else {
            // Refused for good: later calls and a rewind answer it too.
            EXPECT_EQ(reader.Next(entry), ZRK_ERR_CORRUPT);
            EXPECT_EQ(reader.Next(entry), ZRK_ERR_CORRUPT);
            EXPECT_EQ(reader.Rewind(), ZRK_ERR_CORRUPT);
        }
    }
    // A null name is refused like the empty one.
    EXPECT_FALSE(IsSafeEntryName(nullptr));
}

TEST_F(TarReaderTest, HugeSizesAreSixtyFourBit) {
    // 4 GiB + 1 does not fit 32 bits; the entry reports it whole and reading
    // past the archive's real end fails instead of ending quietly.
    TarWriter w;
    // The size field 40000000001 in octal is 2^32 + 1, while the archive holds only 3 data bytes.
    w.Entry("big", '0', "abc", "40000000001");
    w.End();
    TarReader reader(Archive(w));
    TarEntry entry;
    ASSERT_EQ(reader.Next(entry), 0);
    EXPECT_EQ(entry.GetSize(), (int64_t(1) << 32) + 1);
    std::vector<char> buf(1 << 16);
    int32_t n;
    int64_t total = 0;
    while ((n = entry.ReadData(buf.data(), static_cast<int32_t>(buf.size()))) > 0) total += n;
    EXPECT_EQ(n, -1);
    // The archive is only a few blocks long, so fewer than 4096 bytes arrive before the read
    // answers -1.
    EXPECT_LT(total, 4096);
    // After data that broke off, the next Next answers ZRK_ERR_IO.
    EXPECT_EQ(reader.Next(entry), ZRK_ERR_IO);
}

TEST_F(TarReaderTest, LongChainOfLongNamesIsReadWithoutRecursion) {
    // Enough chained long-name entries to overflow the stack of a reader
    // that recursed once per entry; the first long name counts.
    TarWriter w;
    w.LongName("first");
    // 20001 long-name entries in a row before the real file; only the first name is used.
    for (int i = 0; i < 20000; ++i) w.LongName("later");
    w.File("x", "data");
    w.End();
    TarReader reader(Archive(w));
    TarEntry entry;
    ASSERT_EQ(reader.Next(entry), 0);
    EXPECT_STREQ(entry.GetName(), "first");
    EXPECT_EQ(ReadAll(entry), "data");
    EXPECT_EQ(reader.Next(entry), ZRK_ERR_EOF);
}

TEST_F(TarReaderTest, OpenFailuresAndEntryReset) {
    // A file that does not exist gives ZRK_ERR_IO, both from Get and from Next.
    TarReader missing("C:\\nothing.tgz");
    EXPECT_EQ(missing.Get(), ZRK_ERR_IO);
    TarEntry entry;
    EXPECT_EQ(missing.Next(entry), ZRK_ERR_IO);
    // A reader constructed without an archive answers ZRK_ERR_IO to Next as well.
    TarReader none;
    EXPECT_EQ(none.Next(entry), ZRK_ERR_IO);

    TarWriter w;
    w.File("a", "xyz");
    w.End();
    TarReader reader(Archive(w));
    ASSERT_EQ(reader.Next(entry), 0);
    // Reset clears the entry: its data reads 0 bytes, its name is empty and its type is 0.
    entry.Reset();
    char buf[4];
    EXPECT_EQ(entry.ReadData(buf, 4), 0);
    EXPECT_STREQ(entry.GetName(), "");
    EXPECT_EQ(entry.GetType(), 0);
}

}  // namespace
