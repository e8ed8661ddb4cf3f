#include "federation/zrk/zrklib/tarreader.h"

#include <cstring>
#include <string>

#include "common/pathguard.h"
#include "platform/win.h"

namespace {

constexpr int kBlock = 512;

// Octal digits, blanks skipped, a NUL ends the field: the value, or -1 for
// any other character.
int64_t ParseOctal(const unsigned char* field, int width) {
    int64_t value = 0;
    for (int i = 0; i < width; ++i) {
        unsigned char c = field[i];
        if (c == 0) break;
        if (c == ' ') continue;
        if (c < '0' || c > '7') return -1;
        value = value * 8 + (c - '0');
    }
    return value;
}

}  // namespace

bool IsSafeEntryName(const char* name) { return PathStaysInside(name); }

TarEntry::TarEntry() : stream_(nullptr), remaining_(0), mode_(0), size_(0), type_(0) {}

TarEntry::~TarEntry() = default;

void TarEntry::Reset() {
    stream_ = nullptr;
    remaining_ = 0;
    name_ = "";
    linkName_ = "";
    size_ = 0;
    type_ = 0;
}

int32_t TarEntry::Parse(const unsigned char* block, win::gzFile stream) {
    // The checksum counts its own field as blanks: every byte summed, then
    // the field's taken out again (a loop the compiler can widen).
    uint32_t sum = 8 * ' ';
    for (int i = 0; i < kBlock; ++i) sum += block[i];
    for (int i = 148; i < 156; ++i) sum -= block[i];
    int64_t checksum = ParseOctal(block + 148, 8);
    int64_t mode = ParseOctal(block + 100, 8);
    int64_t size = ParseOctal(block + 124, 12);
    if (checksum < 0 || static_cast<uint64_t>(checksum) != sum || block[0] == 0 || mode < 0 || size < 0) {
        Reset();
        return ZRK_ERR_CORRUPT;
    }
    stream_ = stream;
    // Both fields end at their first NUL or their width.
    name_.AssignN(reinterpret_cast<const char*>(block), 100);
    linkName_.AssignN(reinterpret_cast<const char*>(block + 157), 100);
    mode_ = static_cast<int32_t>(mode);
    size_ = size;
    remaining_ = size;
    type_ = static_cast<char>(block[156]);
    return 0;
}

int32_t TarEntry::ReadData(void* buffer, int32_t n) {
    if (n <= 0 || remaining_ <= 0) return 0;
    if (!stream_ || !buffer) return -1;
    unsigned want = static_cast<unsigned>(remaining_ < n ? remaining_ : n);
    int got = win::gzread(stream_, buffer, want);
    // The data ending before its size is a failure, not the entry's end.
    if (got <= 0) return -1;
    remaining_ -= got;
    return got;
}

TarReader::TarReader() : stream_(nullptr), next_(0) {}

TarReader::TarReader(const char* path) : stream_(nullptr), next_(0) {
    win::gzFile stream = win::gzopen(path, "rb");
    if (!stream) {
        ZRKStatus::Set(ZRK_ERR_IO);
        return;
    }
    Attach(stream);
}

TarReader::TarReader(int32_t descriptor) : stream_(nullptr), next_(0) {
    win::gzFile stream = descriptor >= 0 ? win::gzdopen(descriptor, "rb") : nullptr;
    if (!stream) {
        if (descriptor >= 0) win::_close(descriptor);
        ZRKStatus::Set(ZRK_ERR_IO);
        return;
    }
    Attach(stream);
}

TarReader::~TarReader() { Close(); }

void TarReader::Attach(win::gzFile stream) {
    Close();
    stream_ = stream;
    next_ = 0;
    win::gzbuffer(stream_, 128 * 1024);
}

void TarReader::Close() {
    if (stream_) win::gzclose(stream_);
    stream_ = nullptr;
}

int32_t TarReader::Rewind() {
    if (!ZRKStatus::IsOk()) return ZRKStatus::Get();
    if (!stream_ || win::gzrewind(stream_) != 0) return ZRKStatus::Set(ZRK_ERR_IO);
    next_ = 0;
    return 0;
}

int32_t TarReader::Next(TarEntry& entry) {
    if (!ZRKStatus::IsOk()) return ZRKStatus::Get();
    if (!stream_) return ZRKStatus::Set(ZRK_ERR_IO);
    std::string longName;
    bool haveLongName = false;
    // Long-name entries are taken in a loop: each one consumes at least one
    // block of the archive, so a chain of them ends with the input.
    for (;;) {
        unsigned char block[kBlock];
        if (win::gzseek(stream_, next_, SEEK_SET) != next_ || win::gzread(stream_, block, kBlock) != kBlock) {
            entry.Reset();
            return ZRKStatus::Set(ZRK_ERR_IO);
        }
        if (block[0] == 0) {
            entry.Reset();
            // A long name must name a following entry.
            return haveLongName ? ZRKStatus::Set(ZRK_ERR_CORRUPT) : ZRK_ERR_EOF;
        }
        if (entry.Parse(block, stream_) != 0) return ZRKStatus::Set(ZRK_ERR_CORRUPT);
        const int64_t size = entry.GetSize();
        next_ += kBlock + ((size + kBlock - 1) / kBlock) * kBlock;
        if (!entry.IsLongName()) break;
        if (size > TAR_LONGNAME_MAX) {
            entry.Reset();
            return ZRKStatus::Set(ZRK_ERR_CORRUPT);
        }
        std::string text;
        bool ended = false;
        char piece[32];
        for (;;) {
            int32_t got = entry.ReadData(piece, sizeof piece);
            if (got == 0) break;
            if (got < 0) {
                entry.Reset();
                return ZRKStatus::Set(ZRK_ERR_IO);
            }
            if (!ended) {
                const void* nul = std::memchr(piece, 0, static_cast<size_t>(got));
                size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - piece) : static_cast<size_t>(got);
                text.append(piece, n);
                ended = nul != nullptr;
            }
        }
        // Of a chain of long names the first one counts.
        if (!haveLongName) {
            longName = text;
            haveLongName = true;
        }
    }
    if (haveLongName) entry.SetName(longName.c_str());
    if (!IsSafeEntryName(entry.GetName())) {
        entry.Reset();
        return ZRKStatus::Set(ZRK_ERR_CORRUPT);
    }
    return 0;
}
