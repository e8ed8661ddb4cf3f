// Package files built by tests/fixtures/makepkg.sh (tar, gzip, sha1sum):
// header reading, payload offset, entries and verification against the
// header's digests, and headers that must be refused.
#include "federation/zrk/zrklib/zrkpackagefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// Runs the command; its standard output.
std::string Shell(const std::string& cmd) {
    // Output is gathered in 4096-byte chunks until fread returns 0, so any output size works; if
    // popen cannot start the command the result is empty, and the std::stol in Make then throws
    // instead of returning a size.
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose answers the command's exit status; a nonzero status fails the current test, but
    // whatever output was read is still returned.
    EXPECT_EQ(::pclose(p), 0) << cmd;
    return out;
}

// Each test gets its own fixture object and so its own TestRoot; SetUp lays out the source tree
// that makepkg.sh packs into every package built here.
class PackageFileTest : public ::testing::Test {
protected:
    TestRoot root;
    fs::path src;

    void SetUp() override {
        src = root.HostPath("C:\\src\\app");
        fs::create_directories(src / "bin");
        fs::create_directories(root.HostPath("C:\\pkg"));
        // The bin directory gives the archive a directory entry, bin/, ahead of bin/run.cmd.
        WriteHostFile((src / "bin" / "run.cmd").string(), "@echo off\r\n");
        WriteHostFile((src / "readme.txt").string(), ReadHostFile(TEST_FIXTURES_DIR "/packages/hello/readme.txt"));
        WriteHostFile((src / "empty").string(), "");
        // 513 bytes spill one byte past a 512-byte tar block, and b513 sorts first, so it is the
        // entry read right after a rewind.
        WriteHostFile((src / "b513").string(), std::string(513, 'q'));
    }

    // Builds C:\pkg\<file> from the source directory; answers the header size
    // the script printed.
    long Make(const std::string& file, const std::string& options = "") {
        // Options go before the two quoted paths; std::stol reads the leading number of the
        // script's output and ignores the trailing newline.
        std::string out = Shell(std::string(TEST_FIXTURES_DIR) + "/makepkg.sh " + options + " '" + src.string() +
                                "' '" + root.HostPath("C:\\pkg\\" + file) + "'");
        return std::stol(out);
    }

    // Writes C:\pkg\<file> from a header text and a payload.
    void Assemble(const std::string& file, const std::string& header, const std::string& payload) {
        // Header text and payload are simply concatenated, so a header edited as text can be
        // paired with an unchanged payload.
        WriteHostFile(root.HostPath("C:\\pkg\\" + file), header + payload);
    }
    std::string PayloadOf(const std::string& file, long headerSize) {
        // Everything from headerSize on is the payload; HeaderText below takes the first
        // headerSize bytes, so the two split the file exactly.
        return ReadHostFile(root.HostPath("C:\\pkg\\" + file)).substr(static_cast<size_t>(headerSize));
    }
    std::string HeaderText(const std::string& file, long headerSize) {
        return ReadHostFile(root.HostPath("C:\\pkg\\" + file)).substr(0, static_cast<size_t>(headerSize));
    }
};

// Calls NextEntry until it answers nonzero and stores that status in *end, so the caller can tell
// a walk that reached ZRK_ERR_EOF from one that stopped on an error.
std::vector<std::string> EntryNames(ZRKPackageFile& file, int32_t* end) {
    std::vector<std::string> names;
    TarEntry entry;
    int32_t r;
    while ((r = file.NextEntry(entry)) == 0) names.push_back(entry.GetName());
    *end = r;
    return names;
}

TEST_F(PackageFileTest, HeaderSignatureLinesAndPayloadOffset) {
    // Three packages from the same tree; the signed header must be larger than the plain one,
    // which shows the signature lines took up header bytes.
    long plain = Make("plain.zrk");
    long signed_ = Make("signed.zrk", "-s");
    long raw = Make("raw.zrk", "-u");
    ASSERT_GT(signed_, plain);
    const std::vector<std::string> expected = {"b513", "bin/", "bin/run.cmd", "empty", "readme.txt"};
    struct Case {
        const char* file;
        long offset;
    } cases[] = {{"C:\\pkg\\plain.zrk", plain}, {"C:\\pkg\\signed.zrk", signed_}, {"C:\\pkg\\raw.zrk", raw}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZRKPackageFile file(c.file);
        ASSERT_EQ(file.Get(), 0);
        // For every variant the payload starts exactly at the header size the script printed.
        EXPECT_EQ(file.GetPayloadOffset(), c.offset);
        EXPECT_STREQ(file.GetName(), "app");
        EXPECT_STREQ(file.GetInstallRoot(), "C:\\Program Files\\app");
        EXPECT_TRUE(file.IsValidHeader());
        // Signature lines leave no trace in the tree.
        for (XmlNode* n = file.GetNode()->FirstChild(); n; n = n->NextSibling()) EXPECT_TRUE(n->IsElement());
        int32_t end = 0;
        EXPECT_EQ(EntryNames(file, &end), expected);
        EXPECT_EQ(end, ZRK_ERR_EOF);
        // Verify is called after the walk has already reached the end and still succeeds.
        EXPECT_EQ(file.Verify(), 0);
        // Rewind starts the payload over.
        ASSERT_EQ(file.Rewind(), 0);
        TarEntry entry;
        // After Rewind the first entry is b513 again, with its full size of 513.
        ASSERT_EQ(file.NextEntry(entry), 0);
        EXPECT_EQ(entry.GetSize(), 513);
    }
}

TEST_F(PackageFileTest, ReadHeaderLeavesTheDescriptorAfterTheHeader) {
    long size = Make("a.zrk", "-s");
    // The raw descriptor path: ReadHeader must consume the header and nothing more.
    int fd = win::_open("C:\\pkg\\a.zrk", win::_O_RDONLY | win::_O_BINARY);
    ASSERT_GE(fd, 0);
    XmlNode* top = ZRKPackageFile::ReadHeader(fd);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->Value(), "ZRKHeader");
    // The descriptor stands exactly at the header size, with no read-ahead into the payload.
    EXPECT_EQ(win::_lseeki64(fd, 0, SEEK_CUR), size);
    unsigned char magic[2];
    // The next two bytes are the gzip signature, so the payload begins right where ReadHeader
    // stopped.
    ASSERT_EQ(win::_read(fd, magic, 2), 2);
    EXPECT_EQ(magic[0], 0x1f);
    EXPECT_EQ(magic[1], 0x8b);
    delete top;
    EXPECT_EQ(win::_close(fd), 0);

    // The same through a gzip stream over a header-only file.
    std::string header = HeaderText("a.zrk", size);
    WriteHostFile(root.HostPath("C:\\pkg\\h.gz"), "");
    gzFile gz = gzopen(root.HostPath("C:\\pkg\\h.gz").c_str(), "wb");
    gzwrite(gz, header.data(), static_cast<unsigned>(header.size()));
    gzwrite(gz, "rest", 4);
    gzclose(gz);
    int fd2 = win::_open("C:\\pkg\\h.gz", win::_O_RDONLY | win::_O_BINARY);
    win::gzFile in = win::gzdopen(fd2, "rb");
    XmlNode* streamed = ZRKPackageFile::ReadHeaderStream(in);
    ASSERT_NE(streamed, nullptr);
    // The Name element's first child is its text node, app.
    EXPECT_STREQ(XmlNode::Value(XmlNode::FirstChild(streamed->Find("Name"))), "app");
    char rest[8] = {};
    // Exactly the four trailing bytes are left; rest starts zeroed, so STREQ sees a terminated
    // string.
    EXPECT_EQ(win::gzread(in, rest, sizeof rest), 4);
    EXPECT_STREQ(rest, "rest");
    EXPECT_EQ(win::gzclose(in), 0);
    delete streamed;
}

// Each case's extra text is handed to makepkg.sh with -x, and the Note case shows it ends up
// inside the header.
TEST_F(PackageFileTest, WhereTheHeaderTextEnds) {
    const char* extraName = "C:\\pkg\\extra.xml";
    struct Case {
        const char* what;
        const char* extra;
        int32_t status;
        const char* note;  // expected Note text, if any
    } cases[] = {
        // An indented root end tag is part of the text, not its end.
        {"indented end tag", "\t<ZRKBundle>\n\t</ZRKBundle>\n", 0, nullptr},
        // An end tag at the line start ends the text early: it no longer
        // parses, and a half-read tree is no header.
        {"end tag at line start", "<ZRKBundle>\n</ZRKBundle>\n", 5, nullptr},
        {"signature after blanks stays", "\t<Note>\n\t ;DSASIG:kept\n\t</Note>\n", 0, ";DSASIG:kept"},
        {"broken XML", "\t<Note>\n\t</Nate>\n", 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(root.HostPath(extraName), c.extra);
        Make("x.zrk", "-x '" + root.HostPath(extraName) + "'");
        ZRKPackageFile file("C:\\pkg\\x.zrk");
        // Status 5 is expected where a line-start end tag cuts the text short or the XML is
        // malformed.
        EXPECT_EQ(file.Get(), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(file.GetName(), "app");
            EXPECT_EQ(file.Verify(), 0);
        } else {
            // On failure the node is still a ZRKHeader element, yet the file counts as empty and
            // NextEntry answers the same status, so no payload can be read after a failed Get.
            EXPECT_STREQ(file.GetNode()->Value(), "ZRKHeader");
            EXPECT_TRUE(file.IsEmpty());
            TarEntry entry;
            EXPECT_EQ(file.NextEntry(entry), c.status);
        }
        if (c.note) {
            // The signature marker after leading blanks is ordinary text and stays as the Note's
            // content.
            EXPECT_STREQ(ZRKElementText(file.GetNode()->Find("Note")), c.note);
        }
    }
}

// The header text is read in pieces as a 1024-byte line buffer cuts them: a
// piece that starts a signature is dropped, a piece that starts the root's end
// tag ends the text, also where a long line is cut; the descriptor is left
// after the last piece read.
TEST_F(PackageFileTest, HeaderPiecesAsALineBufferCutsThem) {
    const std::string open = "<ZRKHeader>\n\t<Name>\n\t\tapp\n\t</Name>\n";
    const std::string close = "</ZRKHeader>\n";
    const std::string noteStart = "\t<Note>";
    // noteStart is 7 bytes, so the fill is 1016 and the two together make 1023 bytes, the most one
    // 1024-byte buffer read holds beside its terminator; whatever follows starts a new piece.
    const std::string fill(1023 - noteStart.size(), 'x');  // with noteStart, a first piece of 1023 bytes
    // Seven bytes shorter than fill, so noteStart + shortFill + "</Note>" is again 1023 bytes and
    // the root's end tag begins a new piece in the middle of a line.
    const std::string shortFill = fill.substr(std::string("</Note>").size());
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        std::string note;
    } cases[] = {
        {"a signature line is dropped", open + ";DSASIG:abc\n" + close, true, ""},
        {"a signature piece cut from a long line is dropped",
         open + noteStart + fill + ";DSASIG:zz\n\t</Note>\n" + close, true, fill},
        {"the rest of a long line is kept", open + noteStart + fill + "yy</Note>\n" + close, true, fill + "yy"},
        {"a line of exactly one piece", open + noteStart + fill.substr(1) + "\n\t</Note>\n" + close, true,
         fill.substr(1)},
        {"an end tag cut from a long line ends the text", open + noteStart + shortFill + "</Note>" + close, true,
         shortFill},
        {"an unclosed element before such a cut", open + noteStart + fill + close, false, ""},
        {"many short lines", open + std::string(3000, '\n') + close, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // PAYLOAD after the header lets each parsed case check that the next 7 bytes read are
        // exactly it, so the descriptor stands right after the last piece.
        WriteHostFile(root.HostPath("C:\\pkg\\h.txt"), c.text + "PAYLOAD");
        int fd = win::_open("C:\\pkg\\h.txt", win::_O_RDONLY | win::_O_BINARY);
        ASSERT_GE(fd, 0);
        XmlNode* top = ZRKPackageFile::ReadHeader(fd);
        EXPECT_EQ(top != nullptr, c.parses);
        if (top) {
            EXPECT_STREQ(ZRKElementText(top->Find("Name")), "app");
            const char* note = ZRKElementText(top->Find("Note"));
            // A missing Note gives null, compared as the empty string.
            EXPECT_EQ(note ? note : "", c.note);
            char rest[16] = {};
            EXPECT_EQ(win::_read(fd, rest, sizeof rest), 7);
            EXPECT_STREQ(rest, "PAYLOAD");
        }
        delete top;
        EXPECT_EQ(win::_close(fd), 0);
    }
}

TEST_F(PackageFileTest, VerifyAgainstTheHeaderDigests) {
    long size = Make("v.zrk");
    const std::string header = HeaderText("v.zrk", size);
    const std::string payload = PayloadOf("v.zrk", size);
    // Removes one File element: back from its Name to the opening tag, forward to "</File>\n",
    // with 8 being that closing text's length.
    auto without = [&](const std::string& name) {
        std::string h = header;
        size_t at = h.find("<Name>" + name + "</Name>");
        size_t start = h.rfind("\t\t<File>", at);
        size_t end = h.find("</File>\n", at) + 8;
        return h.erase(start, end - start);
    };
    // Inserts a File element just before the closing Files tag, so it becomes the list's last
    // file.
    auto with = [&](const std::string& file) {
        std::string h = header;
        return h.insert(h.find("\t</Files>"), file);
    };
    std::string wrongDigest = header;
    // Starts 8 bytes past "<SHASum>", at readme.txt's first digest character; it is flipped to 1
    // if it was 0, otherwise to 0, so the digest still looks like hex but no longer matches.
    size_t at = wrongDigest.find("<SHASum>", wrongDigest.find("<Name>readme.txt</Name>")) + 8;
    wrongDigest[at] = wrongDigest[at] == '0' ? '1' : '0';
    std::string upperDigest = header;
    at = upperDigest.find("<SHASum>", upperDigest.find("<Name>readme.txt</Name>")) + 8;
    // All 40 characters of readme.txt's digest are upper-cased; that case fails, so digests are
    // compared as exact text, not as case-insensitive hex.
    for (int i = 0; i < 40; ++i) upperDigest[at + i] = static_cast<char>(std::toupper(upperDigest[at + i]));
    struct Case {
        const char* what;
        std::string header;
        int32_t result;
        // clang-format off
    } cases[] = {
        {"all match", header, 0},
        {"unlisted directory passes", without("bin/"), 0},
        {"unlisted file", without("readme.txt"), 5},
        {"listed file missing from the payload",
         with("\t\t<File>\n\t\t\t<Name>ghost</Name>\n\t\t\t<SHASum>da39a3ee5e6b4b0d3255bfef95601890afd80709</SHASum>\n\t\t</File>\n"), 5},
        {"listed without digest is not required", with("\t\t<File>\n\t\t\t<Name>ghost/</Name>\n\t\t</File>\n"), 0},
        {"digest differs", wrongDigest, 5},
        {"digest compared as text", upperDigest, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assemble("v.zrk", c.header, payload);
        ZRKPackageFile file("C:\\pkg\\v.zrk");
        ASSERT_EQ(file.Get(), 0);
        EXPECT_EQ(file.Verify(), c.result);
        // Get after Verify answers the Verify result, so a failed verification stays the object's
        // status.
        EXPECT_EQ(file.Get(), c.result);
    }
}

TEST_F(PackageFileTest, VerifyRefusesOtherEntryTypes) {
    // A named pipe in the source tree becomes a FIFO entry in the archive, which Verify refuses.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);
    Make("f.zrk");
    ZRKPackageFile file("C:\\pkg\\f.zrk");
    ASSERT_EQ(file.Get(), 0);
    EXPECT_EQ(file.Verify(), ZRK_ERR_UNSUPPORTED);
}

TEST_F(PackageFileTest, UnsafeFileNamesInTheHeaderRefuseThePackage) {
    long size = Make("u.zrk");
    const std::string header = HeaderText("u.zrk", size);
    const std::string payload = PayloadOf("u.zrk", size);
    // Each name climbs out, is absolute or names a drive; only the header is changed, and the
    // payload stays the valid one.
    for (const char* name : {"../evil", "bin/../../evil", "..\\evil", "/evil", "\\evil", "C:\\evil", "c:evil"}) {
        SCOPED_TRACE(name);
        std::string h = header;
        h.insert(h.find("\t</Files>"), std::string("\t\t<File>\n\t\t\t<Name>") + name + "</Name>\n\t\t</File>\n");
        Assemble("u.zrk", h, payload);
        ZRKPackageFile file("C:\\pkg\\u.zrk");
        // The header's file names are checked in Get, and NextEntry then answers the same refusal,
        // so no payload is read.
        EXPECT_EQ(file.Get(), ZRK_ERR_CORRUPT);
        TarEntry entry;
        EXPECT_EQ(file.NextEntry(entry), ZRK_ERR_CORRUPT);
    }
}

TEST_F(PackageFileTest, FilesThatAreNoPackages) {
    ZRKPackageFile missing("C:\\pkg\\missing.zrk");
    // A missing file gives ZRK_ERR_IO and leaves the object empty, while an existing empty file
    // counts as corrupt.
    EXPECT_EQ(missing.Get(), ZRK_ERR_IO);
    EXPECT_TRUE(missing.IsEmpty());
    WriteHostFile(root.HostPath("C:\\pkg\\empty.zrk"), "");
    ZRKPackageFile empty("C:\\pkg\\empty.zrk");
    EXPECT_EQ(empty.Get(), ZRK_ERR_CORRUPT);
    // A header without payload reads; its payload is an empty stream.
    WriteHostFile(root.HostPath("C:\\pkg\\bare.zrk"), "<ZRKHeader>\n<Name>bare</Name>\n</ZRKHeader>\n");
    ZRKPackageFile bare("C:\\pkg\\bare.zrk");
    ASSERT_EQ(bare.Get(), 0);
    TarEntry entry;
    // The header parses, but reading an entry from the empty payload answers ZRK_ERR_IO rather
    // than end of archive.
    EXPECT_EQ(bare.NextEntry(entry), ZRK_ERR_IO);
}

}  // namespace
