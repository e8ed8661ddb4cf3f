/*
 * Reads and writes strings through an Archive as a 32-bit byte count followed by that many bytes.
 * Narrow strings include their terminating NUL; wide strings store two bytes per UTF-16 unit plus
 * two for the terminator. The count goes through Transfer whichever way the archive runs, and
 * IsReading picks the branch. On reading, the bytes come through ReadCounted, so a short archive
 * yields the text that arrived and a result of 0; 1 means the whole string was moved.
 */
#include "common/serial.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/files.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "serialized UTF-16 units are written in the machine's order, which must be little-endian"
#endif

namespace {

// Reads count bytes in slices, so a count that promises more than the archive
// holds costs no more memory than what actually arrived. Answers true when
// all count bytes came; data holds what came, followed by a NUL.
bool ReadCounted(Archive& archive, int32_t count, std::vector<char>& data) {
    const size_t kSlice = 64 * 1024;
    size_t total = static_cast<size_t>(count);
    size_t got = 0;
    bool complete = true;
    while (got < total) {
        size_t want = std::min(kSlice, total - got);
        data.resize(got + want);
        int32_t n = archive.Read(data.data() + got, static_cast<uint32_t>(want));
        if (n > 0) got += static_cast<size_t>(n);
        // A short or failed read ends the loop; a result of zero or below adds nothing to got.
        if (n != static_cast<int32_t>(want)) {
            complete = false;
            break;
        }
    }
    data.resize(got);
    // Two NULs go on, so a narrow text and a UTF-16 text read from the buffer both end there.
    data.push_back('\0');
    data.push_back('\0');
    return complete;
}

template <typename Text>
int ReadNarrow(Text& text, Archive& archive) {
    int32_t count = 0;
    if (!archive.Transfer(count)) return 0;
    // A zero or negative count leaves text as it was and counts as success.
    if (count <= 0) return 1;
    std::vector<char> data;
    bool complete = ReadCounted(archive, count, data);
    if (text.Assign(data.data()) != 0) return 0;
    return complete ? 1 : 0;
}

template <typename Text>
int WriteNarrow(const Text& text, Archive& archive) {
    // The count includes the terminator, so "abc" goes out as 4 followed by four bytes.
    int32_t count = static_cast<int32_t>(text.Length() + 1);
    if (!archive.Transfer(count)) return 0;
    const char* bytes = text;
    return archive.Write(bytes, static_cast<uint32_t>(count)) == count ? 1 : 0;
}

template <typename Text>
int SerializeNarrow(Text& text, Archive& archive) {
    return archive.IsReading() ? ReadNarrow(text, archive) : WriteNarrow(text, archive);
}

}  // namespace

SerialString::~SerialString() = default;

int SerialString::Serialize(Archive& archive) { return SerializeNarrow(*this, archive); }

SerialXmlString::~SerialXmlString() = default;

int SerialXmlString::Serialize(Archive& archive) { return SerializeNarrow(*this, archive); }

SerialWString::~SerialWString() = default;

int SerialWString::Serialize(Archive& archive) {
    if (!archive.IsReading()) {
        // Worked in 64 bits so a huge length cannot wrap: a length of 3 gives 8 bytes, and more
        // than INT32_MAX is refused.
        uint64_t bytes = 2 * uint64_t(length_) + 2;
        if (bytes > INT32_MAX) return 0;
        int32_t count = static_cast<int32_t>(bytes);
        if (!archive.Transfer(count)) return 0;
        return archive.Write(buffer_, static_cast<uint32_t>(count)) == count ? 1 : 0;
    }
    int32_t count = 0;
    if (!archive.Transfer(count)) return 0;
    if (count <= 0) return 1;
    std::vector<char> data;
    bool complete = ReadCounted(archive, count, data);
    // Whole units only; the two NULs appended end the text in any case.
    size_t units = (data.size() - 2) / 2;
    // A count of 7 leaves 9 bytes with the NULs, so units is 3 and the odd byte is dropped; the
    // extra zero unit ends the copy.
    std::vector<char16_t> text(units + 1, 0);
    std::memcpy(text.data(), data.data(), units * 2);
    if (Assign(text.data()) != 0) return 0;
    return complete ? 1 : 0;
}
