/*
 * Checks the SHA-1 and MD5 digests against known test vectors, fed both whole and in uneven
 * chunks, and pins down their edge behaviour. Null data or a negative length adds nothing, a
 * finished digest gives an empty second result, and Reset discards whatever came before. It also
 * checks that DigestLibraryVersion fills a version record but leaves the size word as the caller
 * gave it.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"
#include "common/strings.h"
#include "common/threads.h"

namespace {

struct Vector {
    std::string data;
    const char* sha1;
    const char* md5;
};

// clang-format off
const Vector kVectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "7707d6ae4e027c70eea2a935c2296f21"},
};
// clang-format on

// Feeds the data in chunks of uneven, growing sizes.
template <typename Digest>
std::string DigestInChunks(const std::string& data) {
    Digest digest;
    size_t pos = 0;
    // Step runs 1, 4, 13, 40 and so on, giving chunks of 2, 5, 14 and 41 bytes; the modulo keeps
    // every chunk between 1 and 8191 bytes, and min stops at the end of the data. For empty data
    // the loop never runs.
    for (size_t step = 1; pos < data.size(); step = step * 3 + 1) {
        size_t n = std::min(step % 8191 + 1, data.size() - pos);
        digest.Update(data.data() + pos, static_cast<int32_t>(n));
        pos += n;
    }
    String out;
    String& answered = digest.HexDigest(out);
    // HexDigest returns the very String it was given, which lets the tests pass its result
    // straight to EXPECT_STREQ.
    EXPECT_EQ(&answered, &out);
    return static_cast<const char*>(out);
}

TEST(DigestTest, PublishedVectorsInUnevenChunks) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(DigestInChunks<Sha1Digest>(v.data), v.sha1) << v.data.size();
        EXPECT_EQ(DigestInChunks<Md5Digest>(v.data), v.md5) << v.data.size();
    }
}

TEST(DigestTest, WholeBufferAtOnce) {
    const std::string& million = kVectors[3].data;
    Sha1Digest sha1;
    sha1.Update(million.data(), static_cast<int32_t>(million.size()));
    String out;
    EXPECT_STREQ(sha1.HexDigest(out), kVectors[3].sha1);
}

TEST(DigestTest, NullDataAndNegativeLengthAddNothing) {
    Sha1Digest sha1;
    sha1.Update(nullptr, 5);
    // Both bad calls are ignored, so SHA-1 ends with only "abc" added and MD5 with nothing at all.
    sha1.Update("abc", -1);
    sha1.Update("abc", 3);
    Md5Digest md5;
    md5.Update(nullptr, 1);
    md5.Update("x", -7);
    String s, m;
    EXPECT_STREQ(sha1.HexDigest(s), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_STREQ(md5.HexDigest(m), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestTest, AFinishedDigestGivesNoSecondResult) {
    Sha1Digest sha1;
    sha1.Update("abc", 3);
    String first, second("stale");
    EXPECT_EQ(sha1.HexDigest(first).Length(), 40u);
    sha1.Update("more", 4);
    // After the first result, the digest ignores further Updates, and the second HexDigest empties
    // its output: "stale" becomes length 0.
    EXPECT_EQ(sha1.HexDigest(second).Length(), 0u);
}

// Reset starts over whatever came before: a finished digest, data half
// added, or nothing.
TEST(DigestTest, ResetStartsANewDigest) {
    Sha1Digest sha1;
    String out;
    sha1.Update("abc", 3);
    sha1.HexDigest(out);
    sha1.Reset();
    sha1.Update("ab", 2);
    sha1.Update("c", 1);
    EXPECT_STREQ(sha1.HexDigest(out), "a9993e364706816aba3e25717850c26c9cd0d89d") << "after a finished digest";
    sha1.Reset();
    sha1.Update("junk", 4);
    sha1.Reset();
    EXPECT_STREQ(sha1.HexDigest(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709") << "data added before the reset";
}

TEST(DigestTest, VersionRecordIgnoresTheSizeWord) {
    // The fields run size, major, minor, build, fifth; the call returns 0 and fills the last four
    // while the size of 7 stays.
    VersionRecord record = {7, 0, 0, 0, 0};
    EXPECT_EQ(DigestLibraryVersion(record), 0);
    EXPECT_EQ(record.size, 7u);
    EXPECT_EQ(record.major, 2u);
    EXPECT_EQ(record.minor, 0u);
    EXPECT_EQ(record.build, 2157u);
    EXPECT_EQ(record.fifth, 2u);
}

}  // namespace
