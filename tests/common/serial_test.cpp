/*
 * Tests round trips of length-prefixed strings through an Archive over a File at one fixed path.
 * The fixture's Write and Read open the file and wrap it in an Archive whose second argument is 0
 * to write and 1 to read. Both return what Serialize reports, which is 1 on success and 0 on
 * failure in these cases. Bytes and SetBytes read or plant the raw file through the host path, so
 * tests can check the exact layout or feed crafted input. The layout checked is a 4-byte count
 * followed by that many bytes, the terminating nul included.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/files.h"
#include "common/serial.h"
#include "support/testroot.h"

namespace {

// The path as the code under test sees it; root_.HostPath maps it to the file that Bytes and
// SetBytes touch.
const char kPath[] = "C:\\serial.bin";

class SerialTest : public ::testing::Test {
protected:
    std::string Bytes() const { return ReadHostFile(root_.HostPath(kPath)); }
    void SetBytes(const std::string& bytes) { WriteHostFile(root_.HostPath(kPath), bytes); }

    // Copies the int's in-memory bytes into the prefix, so Count(4) is the prefix for three
    // characters plus their nul.
    static std::string Count(int32_t count) { return std::string(reinterpret_cast<const char*>(&count), 4); }

    template <typename Text>
    int Write(Text& text) {
        File file;
        // Write checks Close separately from Serialize, and closes before returning so Bytes sees
        // the written bytes.
        EXPECT_TRUE(file.Open(kPath, "wb"));
        Archive archive(&file, 0);
        int result = text.Serialize(archive);
        EXPECT_TRUE(file.Close());
        return result;
    }

    template <typename Text>
    int Read(Text& text) {
        File file;
        EXPECT_TRUE(file.Open(kPath, "rb"));
        // Unlike Write, no Close result is checked here; only Serialize's result matters to the
        // callers.
        Archive archive(&file, 1);
        return text.Serialize(archive);
    }

    TestRoot root_;
};

TEST_F(SerialTest, NarrowStringsWriteCountTextAndNul) {
    SerialString text("xyz");
    ASSERT_EQ(Write(text), 1);
    // The count includes the trailing nul: "xyz" gives 4.
    EXPECT_EQ(Bytes(), Count(4) + std::string("xyz\0", 4));

    SerialString back;
    ASSERT_EQ(Read(back), 1);
    EXPECT_STREQ(back, "xyz");
    EXPECT_EQ(back.Length(), 3u);

    SerialXmlString xml("a<b");
    ASSERT_EQ(Write(xml), 1);
    EXPECT_EQ(Bytes(), Count(4) + std::string("a<b\0", 4));
    // Starting from "old" shows that reading replaces existing text.
    SerialXmlString xmlBack("old");
    ASSERT_EQ(Read(xmlBack), 1);
    EXPECT_STREQ(xmlBack, "a<b");

    SerialString empty;
    ASSERT_EQ(Write(empty), 1);
    // An empty string still writes a count of 1 and a lone nul.
    EXPECT_EQ(Bytes(), Count(1) + std::string("\0", 1));
}

TEST_F(SerialTest, WideStringsWriteLittleEndianUnits) {
    SerialWString text(u"ab");
    ASSERT_EQ(Write(text), 1);
    // For wide text the count is in bytes, not units: two units plus a nul unit make 6 bytes, each
    // unit low byte first.
    EXPECT_EQ(Bytes(), Count(6) + std::string("a\0b\0\0\0", 6));

    SerialWString back;
    ASSERT_EQ(Read(back), 1);
    EXPECT_EQ(back.Length(), 2u);
    EXPECT_EQ(back.Compare(u"ab"), 0);

    SerialWString euro(u"\u20AC");
    ASSERT_EQ(Write(euro), 1);
    // A unit above 0xFF shows the byte order: U+20AC is written as 0xAC and then 0x20.
    EXPECT_EQ(Bytes(), Count(4) + std::string("\xAC\x20\0\0", 4));
}

TEST_F(SerialTest, ReadingStopsAtTheFirstNulOrTheLastByte) {
    // Count 6 covers "ab", a nul and "cde"; the text ends at the embedded nul and Length agrees at
    // 2.
    SetBytes(Count(6) + std::string("ab\0cde", 6));
    SerialString cut;
    ASSERT_EQ(Read(cut), 1);
    EXPECT_STREQ(cut, "ab");
    EXPECT_EQ(cut.Length(), 2u);

    // No nul falls within the 3 counted bytes, so all three are kept.
    SetBytes(Count(3) + "abc");
    SerialXmlString unterminated;
    ASSERT_EQ(Read(unterminated), 1);
    EXPECT_STREQ(unterminated, "abc");
    EXPECT_EQ(unterminated.Length(), 3u);
}

TEST_F(SerialTest, CountOfZeroOrLessKeepsTheText) {
    // A zero, negative or most negative count succeeds and leaves the existing text as it was.
    for (int32_t count : {0, -1, INT32_MIN}) {
        SetBytes(Count(count) + "zzzz");
        SerialString text("keep");
        EXPECT_EQ(Read(text), 1) << count;
        EXPECT_STREQ(text, "keep");
        SerialWString wide(u"keep");
        EXPECT_EQ(Read(wide), 1) << count;
        EXPECT_EQ(wide.Compare(u"keep"), 0);
    }
}

TEST_F(SerialTest, ShortInputFails) {
    // Two bytes are too few for the 4-byte count, so the read fails and the text is untouched.
    SetBytes(std::string("\x04\x00", 2));
    SerialString noCount("keep");
    EXPECT_EQ(Read(noCount), 0);
    EXPECT_STREQ(noCount, "keep");

    // The count promises 10 bytes but only 3 follow; the read fails yet keeps the 3 that arrived.
    SetBytes(Count(10) + "abc");
    SerialString truncated;
    EXPECT_EQ(Read(truncated), 0);
    EXPECT_STREQ(truncated, "abc") << "what arrived stays, length matching";
    EXPECT_EQ(truncated.Length(), 3u);
}

TEST_F(SerialTest, AbsurdCountIsRefusedWithoutAllocatingIt) {
    // A count near 2 GiB in front of a few bytes: the read fails and no buffer
    // of the promised size is ever made.
    for (int32_t count : {0x7FFFFF00, INT32_MAX, 0x40000001}) {
        SetBytes(Count(count) + "tiny");
        SerialString narrow;
        EXPECT_EQ(Read(narrow), 0) << count;
        // A capacity under 1 MiB shows the buffer was not sized from the count.
        EXPECT_LT(narrow.Capacity(), 1u << 20) << count;
        SerialXmlString xml;
        EXPECT_EQ(Read(xml), 0) << count;
        EXPECT_LT(xml.Capacity(), 1u << 20) << count;
        SerialWString wide;
        EXPECT_EQ(Read(wide), 0) << count;
        EXPECT_LT(wide.Capacity(), 1u << 20) << count;
    }
}

TEST_F(SerialTest, WritingToAReadOnlyStreamFails) {
    SetBytes("");
    File file;
    ASSERT_TRUE(file.Open(kPath, "rb"));
    // Mode 0 (write) over a file opened "rb" makes Serialize report 0.
    Archive archive(&file, 0);
    SerialString text("xyz");
    EXPECT_EQ(text.Serialize(archive), 0);
}

}  // namespace
