#include "federation/zrk/zrklib/zrkpackagefile.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/digest.h"
#include "platform/win.h"

namespace {

constexpr size_t kLineBuffer = 1024;  // at most 1023 characters per piece

bool IsSignatureLine(const char* piece, size_t n) {
    return n >= 8 && piece[0] == ';' && std::memcmp(piece, ";DSASIG:", 8) == 0;
}

bool StartsWith(const char* piece, size_t n, const char* prefix) {
    size_t m = std::strlen(prefix);
    return n >= m && std::memcmp(piece, prefix, m) == 0;
}

bool IsRootEndLine(const char* piece, size_t n) {
    // Most lines are indented: the first bytes settle them.
    if (n < 2 || piece[0] != '<' || piece[1] != '/') return false;
    return StartsWith(piece, n, "</ZRKHeader>") || StartsWith(piece, n, "</ZRKHeaderSet>") ||
           StartsWith(piece, n, "</ZRKBundle>");
}

// Adds one line piece to the text; true when the header text ends with it.
bool TakePiece(std::string& text, const char* piece, size_t n) {
    if (IsSignatureLine(piece, n)) return false;
    text.append(piece, n);
    return IsRootEndLine(piece, n);
}

// From pos on, the whole lines (each at most kLineBuffer - 1 bytes with its
// newline, all before have) that start with neither ';' nor '<': no such line
// is a signature or ends the header, so reading them changes nothing but the
// position. Answers the position after them and adds their bytes to
// consumed. Newlines are found sixteen bytes at a time.
size_t SkipOrdinaryLines(const char* data, size_t pos, size_t have, int64_t& consumed) {
    typedef unsigned char Bytes __attribute__((vector_size(16)));
    typedef uint64_t Words __attribute__((vector_size(16)));
    size_t line = pos;
    if (line >= have || data[line] == ';' || data[line] == '<') return line;
    for (size_t i = line; have - i >= 16; i += 16) {
        Bytes v;
        std::memcpy(&v, data + i, sizeof v);
        const auto newlines = v == '\n';
        Words words;
        std::memcpy(&words, &newlines, sizeof words);
        for (int half = 0; half < 2; ++half) {
            uint64_t mask = words[half];
            while (mask) {
                // The first newline byte in memory order, then cleared.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                const size_t byte = static_cast<size_t>(__builtin_ctzll(mask)) / 8;
                mask &= ~(uint64_t(0xFF) << (8 * byte));
#else
                const size_t byte = static_cast<size_t>(__builtin_clzll(mask)) / 8;
                mask &= ~(uint64_t(0xFF) << (56 - 8 * byte));
#endif
                const size_t at = i + 8 * static_cast<size_t>(half) + byte;
                if (at - line + 1 > kLineBuffer - 1) return line;
                consumed += static_cast<int64_t>(at - line + 1);
                line = at + 1;
                if (line >= have || data[line] == ';' || data[line] == '<') return line;
            }
        }
        if (i + 16 - line > kLineBuffer - 1) return line;
    }
    return line;
}

// The top element of the text; null when it does not parse cleanly.
XmlNode* ParseHeaderText(const std::string& text) {
    XmlParser parser;
    if (parser.Parse(text.c_str(), static_cast<int32_t>(text.size())) != 0) return nullptr;
    return parser.TakeRoot();
}

}  // namespace

XmlNode* ZRKPackageFile::ReadHeader(int32_t descriptor) {
    const int64_t start = win::_lseeki64(descriptor, 0, SEEK_CUR);
    if (start < 0) return nullptr;
    // The rest of the file bounds the text. A header is small and comes
    // before a payload: room for 1 MiB first; a longer text (the database)
    // gets room for the whole rest (up to 256 MiB) at once instead of
    // growing by copies.
    const int64_t end = win::_lseeki64(descriptor, 0, SEEK_END);
    if (end < 0 || win::_lseeki64(descriptor, start, SEEK_SET) != start) return nullptr;
    constexpr int64_t kMostRoom = int64_t(256) << 20;
    const size_t rest = static_cast<size_t>(end - start > kMostRoom ? kMostRoom : end > start ? end - start : 0);
    constexpr size_t kFirstRoom = 1 << 20;
    // Lines are cut as a 1024-byte line buffer would cut them; the bytes
    // taken are counted so the descriptor can be set after the last line.
    std::vector<char> chunk(64 * 1024);
    size_t have = 0;
    size_t pos = 0;
    int64_t consumed = 0;
    bool eof = false;
    std::string text;
    text.reserve(rest < kFirstRoom ? rest : kFirstRoom);
    // Pieces taken from the chunk are appended a run at a time: from
    // runStart up to pos.
    size_t runStart = 0;
    auto takeRun = [&]() {
        const size_t n = pos - runStart;
        if (text.size() + n > text.capacity() && rest > text.capacity()) text.reserve(rest);
        text.append(chunk.data() + runStart, n);
        runStart = pos;
    };
    for (;;) {
        pos = SkipOrdinaryLines(chunk.data(), pos, have, consumed);
        const char* piece = chunk.data() + pos;
        size_t avail = have - pos;
        size_t limit = avail < kLineBuffer - 1 ? avail : kLineBuffer - 1;
        const void* nl = std::memchr(piece, '\n', limit);
        size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - piece) + 1 : limit;
        if (!nl && limit < kLineBuffer - 1 && !eof) {
            // Not a whole piece yet: keep the rest at the front and read on.
            takeRun();
            std::memmove(chunk.data(), piece, avail);
            have = avail;
            pos = 0;
            runStart = 0;
            int got = win::_read(descriptor, chunk.data() + have, static_cast<unsigned>(chunk.size() - have));
            if (got < 0) return nullptr;
            if (got == 0) eof = true;
            have += static_cast<size_t>(got);
            continue;
        }
        if (n == 0) break;  // end of the file
        consumed += static_cast<int64_t>(n);
        if (IsSignatureLine(piece, n)) {
            takeRun();
            pos += n;
            runStart = pos;
            continue;
        }
        pos += n;
        if (IsRootEndLine(piece, n)) break;
    }
    takeRun();
    XmlNode* root = ParseHeaderText(text);
    if (!root) return nullptr;
    if (win::_lseeki64(descriptor, start + consumed, SEEK_SET) != start + consumed) {
        delete root;
        return nullptr;
    }
    return root;
}

XmlNode* ZRKPackageFile::ReadHeaderStream(win::gzFile stream) {
    if (!stream) return nullptr;
    std::string text;
    char line[kLineBuffer];
    for (;;) {
        int64_t before = win::gztell(stream);
        if (!win::gzgets(stream, line, sizeof line)) break;
        // A NUL byte inside the line ends its text: the bytes read count,
        // not strlen.
        int64_t after = win::gztell(stream);
        size_t n = std::strlen(line);
        if (before >= 0 && after >= before && static_cast<size_t>(after - before) > n) {
            text.append(line, n);
            continue;
        }
        if (TakePiece(text, line, n)) break;
    }
    return ParseHeaderText(text);
}

ZRKPackageFile::ZRKPackageFile(const char* path) : payloadOffset_(0), payloadOpen_(0) {
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) {
        ZRKStatus::Set(ZRK_ERR_IO);
        return;
    }
    if (Load(fd) == 0) {
        path_ = path;
        int64_t offset = win::_lseeki64(fd, 0, SEEK_CUR);
        if (offset < 0) {
            ZRKStatus::Set(ZRK_ERR_IO);
        } else {
            payloadOffset_ = offset;
            // A listed name that could leave the install root makes the
            // whole package unusable before anything is written.
            for (XmlNode* f = XmlNode::FirstChild(XmlNode::Find(node_, "Files")); f; f = f->NextSibling()) {
                const char* name = ZRKElementText(XmlNode::Find(f, "Name"));
                if (name && !IsSafeEntryName(name)) {
                    ZRKStatus::Set(ZRK_ERR_CORRUPT);
                    break;
                }
            }
        }
    }
    win::_close(fd);
}

ZRKPackageFile::~ZRKPackageFile() = default;

int32_t ZRKPackageFile::OpenPayload() {
    // A file without a usable header has no payload to open.
    if (!ZRKStatus::IsOk()) return ZRKStatus::Get();
    int fd = win::_open(path_, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) return ZRKStatus::Set(ZRK_ERR_IO);
    win::gzFile stream = nullptr;
    if (win::_lseeki64(fd, payloadOffset_, SEEK_SET) == payloadOffset_) stream = win::gzdopen(fd, "rb");
    if (!stream) {
        win::_close(fd);
        return ZRKStatus::Set(ZRK_ERR_IO);
    }
    Attach(stream);
    payloadOpen_ = 1;
    return 0;
}

int32_t ZRKPackageFile::Rewind() {
    if (!payloadOpen_) {
        int32_t result = OpenPayload();
        if (result != 0) return result;
    }
    return TarReader::Rewind();
}

int32_t ZRKPackageFile::NextEntry(TarEntry& entry) {
    if (!payloadOpen_) {
        int32_t result = OpenPayload();
        if (result != 0) return result;
    }
    return TarReader::Next(entry);
}

int32_t ZRKPackageFile::FillDigestMap(const XmlNode* header, StringMap& map) {
    for (XmlNode* f = XmlNode::FirstChild(XmlNode::Find(header, "Files")); f; f = f->NextSibling()) {
        const char* name = ZRKElementText(XmlNode::Find(f, "Name"));
        const char* sha = ZRKElementText(XmlNode::Find(f, "SHASum"));
        if (!name || !sha) continue;
        int rc = map.Replace(name, sha);
        if (rc != 0) return ZRK_ERR_MEMORY;
    }
    return 0;
}

int32_t ZRKPackageFile::HashEntry(TarEntry& entry, String& digest) {
    Sha1Digest sha;
    unsigned char buffer[16 * 1024];
    for (;;) {
        int32_t got = entry.ReadData(buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) return ZRK_ERR_IO;
        sha.Update(buffer, got);
    }
    sha.HexDigest(digest);
    return 0;
}

int32_t ZRKPackageFile::Verify() {
    if (!ZRKStatus::IsOk()) return ZRKStatus::Get();
    StringMap digests(97, 0.75f);
    int32_t result = FillDigestMap(node_, digests);
    if (result == 0) result = Rewind();
    TarEntry entry;
    while (result == 0) {
        result = NextEntry(entry);
        if (result == ZRK_ERR_EOF) {
            result = digests.Count() == 0 ? 0 : ZRK_ERR_CORRUPT;
            break;
        }
        if (result != 0) break;
        if (entry.IsDirectory() || entry.IsSymlink()) continue;
        if (!entry.IsFile()) {
            result = ZRK_ERR_UNSUPPORTED;
            break;
        }
        const char* expected = digests.Find(entry.GetName());
        if (!expected) {
            result = ZRK_ERR_CORRUPT;
            break;
        }
        String actual;
        result = HashEntry(entry, actual);
        if (result != 0) break;
        if (std::strcmp(actual, expected) != 0) {
            result = ZRK_ERR_CORRUPT;
            break;
        }
        digests.Remove(entry.GetName());
    }
    if (result != 0) ZRKStatus::Set(result);
    return result;
}
