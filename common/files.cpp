/*
 * Wraps the platform's C runtime file calls, reached through win::, into three parts: a
 * stream-owning File, an Archive that moves raw bytes through a File, and free functions for
 * shared opens, lock files and copies. An open that meets a sharing violation retries in 100 ms
 * slices until its timeout runs out. Every copy goes through CopyFileData in 4096-byte blocks.
 * Lock files are .lck siblings held open with no sharing, recorded in a mutex-guarded list so
 * LockFileRelease can find their stream. CopyFileWhole writes a temporary file, commits it to disk
 * and moves it over the destination.
 */
#include "common/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/path.h"
#include "common/sysutil.h"
#include "platform/win.h"
#include "platform/winstring.h"

namespace {

const uint32_t kPathSize = 260;
const uint32_t kBlock = 4096;
// Longest single wait between retries of a shared open or a replace.
const uint32_t kSlice = 100;
// As a byte limit, means copy until the end of the source.
const uint32_t kNoLimit = 0xFFFFFFFFu;
const uint32_t kCopyTimeoutMs = 5000;

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

}  // namespace

// ---------------------------------------------------------------------------
// File

File::File() : stream_(nullptr) {}

File::~File() { Close(); }

bool File::Open(const char* path, const char* mode) {
    // An open File refuses a second open; it must be closed first.
    if (stream_ != nullptr || Empty(path) || Empty(mode)) return false;
    stream_ = win::fopen(path, mode);
    return stream_ != nullptr;
}

bool File::OpenShared(const char* path, const char* mode, int share, uint32_t timeoutMs) {
    if (stream_ != nullptr || Empty(path) || Empty(mode)) return false;
    stream_ = SharedOpen(path, mode, share, timeoutMs);
    return stream_ != nullptr;
}

bool File::Rename(const char* oldPath, const char* newPath) {
    if (Empty(oldPath) || Empty(newPath)) return false;
    return win::rename(oldPath, newPath) == 0;
}

bool File::Remove(const char* path) {
    if (Empty(path)) return false;
    return win::remove(path) == 0;
}

bool File::Rewind() { return stream_ != nullptr && win::fseek(stream_, 0, SEEK_SET) == 0; }

bool File::Seek(int32_t offset, int origin) { return stream_ != nullptr && win::fseek(stream_, offset, origin) == 0; }

// Answers the bytes read, which is short at end of file, and -1 only when the stream reports an
// error. A null buffer or a zero count answers 0.
int32_t File::Read(void* buffer, uint32_t count) {
    if (stream_ == nullptr || buffer == nullptr || count == 0) return 0;
    size_t n = win::fread(buffer, 1, count, stream_);
    if (n < count && win::ferror(stream_)) return -1;
    return static_cast<int32_t>(n);
}

int32_t File::Write(const void* buffer, uint32_t count) {
    if (stream_ == nullptr || buffer == nullptr || count == 0) return 0;
    size_t n = win::fwrite(buffer, 1, count, stream_);
    if (n < count && win::ferror(stream_)) return -1;
    return static_cast<int32_t>(n);
}

bool File::Flush() { return stream_ != nullptr && win::fflush(stream_) == 0; }

bool File::Close() {
    if (stream_ == nullptr) return true;
    // fclose releases the stream whether or not it succeeds: never keep it.
    FILE* s = stream_;
    stream_ = nullptr;
    return win::fclose(s) == 0;
}

// ---------------------------------------------------------------------------
// Archive

int32_t Archive::Read(void* buffer, uint32_t count) { return file_ != nullptr ? file_->Read(buffer, count) : 0; }

int32_t Archive::Write(const void* buffer, uint32_t count) {
    return file_ != nullptr ? file_->Write(buffer, count) : 0;
}

// Reads when IsReading answers true, else writes. Values move as raw memory in host byte order,
// and the result is 1 only when the full width moved.
int Archive::TransferBytes(void* p, uint32_t width) {
    int32_t n = IsReading() ? Read(p, width) : Write(p, width);
    return n == static_cast<int32_t>(width) ? 1 : 0;
}

int Archive::Transfer(int8_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(uint8_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(char& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(int16_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(uint16_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(char16_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(int32_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(uint32_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(float& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(int64_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(uint64_t& v) { return TransferBytes(&v, sizeof v); }
int Archive::Transfer(double& v) { return TransferBytes(&v, sizeof v); }

// ---------------------------------------------------------------------------
// Shared opens

FILE* SharedOpenOnce(const char* path, const char* mode, int share, int* outCode) {
    // The result code is 4 for a sharing violation, which SharedOpen retries, and 1 for any other
    // failure.
    if (Empty(path) || Empty(mode) || outCode == nullptr) return nullptr;
    FILE* f = win::_fsopen(path, mode, share);
    if (f != nullptr) {
        *outCode = 0;
    } else {
        *outCode = win::GetLastError() == win::ERROR_SHARING_VIOLATION ? 4 : 1;
    }
    return f;
}

// Answers 1 when stat succeeds, 0 for a missing or malformed path, and -1 for any other stat
// error. isDirectory stays false unless the path is found.
int PathPresence(const char* path, bool* isDirectory) {
    if (isDirectory != nullptr) *isDirectory = false;
    if (Empty(path)) return 0;
    struct win::_stat st;
    if (win::_stat(path, &st) == 0) {
        if (isDirectory != nullptr) *isDirectory = (st.st_mode & 0x4000) != 0;
        return 1;
    }
    const int error = errno;
    return error == ENOENT || error == ENOTDIR || error == EINVAL || error == ENAMETOOLONG ? 0 : -1;
}

FILE* SharedOpen(const char* path, const char* mode, int share, uint32_t timeoutMs) {
    int code = 0;
    return SharedOpen(path, mode, share, timeoutMs, &code);
}

FILE* SharedOpen(const char* path, const char* mode, int share, uint32_t timeoutMs, int* outCode) {
    int scratch = 0;
    int& code = outCode != nullptr ? *outCode : scratch;
    // Starts at 1, so an early return from SharedOpenOnce on empty arguments reports a plain
    // failure.
    code = 1;
    FILE* f = SharedOpenOnce(path, mode, share, &code);
    uint32_t left = timeoutMs;
    // Only sharing violations are retried, each after a wait of at most 100 ms. A timeout of 0
    // makes exactly one attempt.
    while (f == nullptr && code == 4) {
        uint32_t slice = left < kSlice ? left : kSlice;
        if (slice == 0) break;
        win::Sleep(slice);
        if (slice == left) break;
        left -= slice;
        f = SharedOpenOnce(path, mode, share, &code);
    }
    return f;
}

int ReplaceFileShared(const char* from, const char* to, uint32_t timeoutMs) {
    if (Empty(from) || Empty(to)) return 0;
    const win::DWORD flags = win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH;
    uint32_t left = timeoutMs;
    for (;;) {
        // With write-through, the move returns only once it has been flushed to disk. A timeout of
        // 250 ms tries at about 0, 100, 200 and 250 ms, then the slice is 0 and the function
        // answers 0.
        if (win::MoveFileEx(from, to, flags)) return 1;
        if (win::GetLastError() != win::ERROR_SHARING_VIOLATION) return 0;
        uint32_t slice = left < kSlice ? left : kSlice;
        if (slice == 0) return 0;
        win::Sleep(slice);
        left -= slice;
    }
}

FILE* SharedOpenCreate(const char* path, const char* mode, int share, uint32_t timeoutMs) {
    if (Empty(path) || Empty(mode)) return nullptr;
    Path normalized(path);
    FILE* f = SharedOpen(normalized.FullPath(), mode, share, timeoutMs);
    // Only write and append modes can create a file, so only they create missing parent
    // directories. The second attempt waits the full timeout again.
    if (f == nullptr && (mode[0] == 'w' || mode[0] == 'a')) {
        MakeParentDirectories(normalized.FullPath());
        f = SharedOpen(normalized.FullPath(), mode, share, timeoutMs);
    }
    return f;
}

// ---------------------------------------------------------------------------
// Lock files

namespace {

struct LockFileEntry {
    char path[kPathSize];
    FILE* stream;
    LockFileEntry* next;
};

std::mutex& LockListMutex() {
    // Lives until exit, past the destruction of other statics.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Newest first. Holds every lock this process has acquired and not yet released.
LockFileEntry* g_lockList = nullptr;

}  // namespace

int LockFileName(const char* path, char* out, uint32_t size) {
    if (Empty(path) || out == nullptr || size == 0) return 0;
    if (strlen(path) >= kPathSize) return 0;
    PathParts parts;
    SplitPathParts(path, &parts);
    // Replaces the extension: data\a.txt gives data\a.lck.
    strcpy(parts.ext, ".lck");
    char joined[sizeof parts + 8];
    MakePathParts(joined, &parts);
    size_t n = strlen(joined);
    // The name must fit both the caller's buffer and kPathSize, including its NUL.
    if (n >= size || n >= kPathSize) return 0;
    memcpy(out, joined, n + 1);
    return 1;
}

int LockFileAcquire(const char* path, uint32_t timeoutMs) {
    int code = 0;
    return LockFileAcquire(path, timeoutMs, &code);
}

int LockFileAcquire(const char* path, uint32_t timeoutMs, int* outCode) {
    int scratch = 0;
    int& code = outCode != nullptr ? *outCode : scratch;
    code = 1;
    if (Empty(path)) return 0;
    char name[kPathSize];
    if (!LockFileName(path, name, sizeof name)) return 0;
    // Write mode with read-write denial: while this stream is open, no other open of the lock file
    // succeeds. A lock still held when the timeout ends leaves code 4.
    FILE* f = SharedOpen(name, "w", win::_SH_DENYRW, timeoutMs, &code);
    if (f == nullptr) return 0;
    LockFileEntry* e = static_cast<LockFileEntry*>(malloc(sizeof(LockFileEntry)));
    if (e == nullptr) {
        win::fclose(f);
        code = 1;
        return 0;
    }
    // The entry records the caller's path, not the lock name, so release looks it up by that same
    // path, ignoring case.
    strncpy(e->path, path, kPathSize - 1);
    e->path[kPathSize - 1] = '\0';
    e->stream = f;
    std::lock_guard<std::mutex> guard(LockListMutex());
    e->next = g_lockList;
    g_lockList = e;
    return 1;
}

int LockFileRelease(const char* path) {
    if (Empty(path)) return 0;
    LockFileEntry* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(LockListMutex());
        for (LockFileEntry** link = &g_lockList; *link != nullptr; link = &(*link)->next) {
            if (win::_stricmp((*link)->path, path) == 0) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    // 0 when this process holds no lock for the path.
    if (found == nullptr) return 0;
    char name[kPathSize];
    int named = LockFileName(path, name, sizeof name);
    // Closing frees the lock: whoever opens the file next holds it, whether
    // or not the delete below succeeds.
    win::fclose(found->stream);
    free(found);
    // -1 means the lock was released but the lock file could not be deleted.
    if (named && win::_unlink(name) != 0) return -1;
    return 1;
}

// ---------------------------------------------------------------------------
// Copies

int CopyFileData(FILE* src, FILE* dst, int mode, uint32_t maxBytes) {
    (void)mode;
    // 6 is the library's missing-parameter code.
    if (src == nullptr || dst == nullptr) return 6;
    static_assert(kBlock <= 0xFFFFFFFFu, "block");
    char buffer[kBlock];
    uint64_t copied = 0;
    for (;;) {
        uint32_t block = kBlock;
        // With a 10000-byte limit, the blocks are 4096, 4096 and 1808, after which copied reaches
        // the limit and the function answers 0.
        if (maxBytes != kNoLimit) {
            uint64_t left = maxBytes - copied;
            if (left < block) block = static_cast<uint32_t>(left);
            if (block == 0) return 0;
        }
        size_t got = win::fread(buffer, 1, block, src);
        if (got > 0 && win::fwrite(buffer, 1, got, dst) != got) return LIB_ERR_SHORTWRITE;
        // A short read ends the copy: at end of file it answers success, and on a read error it
        // answers a failure code.
        if (got < block) return win::ferror(src) ? LIB_ERR_SOURCEREAD : 0;
        copied += block;
        if (maxBytes != kNoLimit && copied >= maxBytes) return 0;
    }
}

int CopyStream(FILE* src, FILE* dst, int mode) { return CopyFileData(src, dst, mode, kNoLimit); }

namespace {

// Any other mode fails, and callers then answer 6.
bool ModeStrings(int mode, const char** readMode, const char** writeMode) {
    if (mode == COPY_BINARY) {
        *readMode = "rb";
        *writeMode = "wb";
        return true;
    }
    if (mode == COPY_TEXT) {
        *readMode = "r";
        *writeMode = "w";
        return true;
    }
    return false;
}

// Copies into a destination opened here; a failed close of the destination
// loses data like a short write.
int CopyIntoPath(FILE* src, const char* dstPath, const char* writeMode, int mode, uint32_t maxBytes) {
    // The destination is opened with no sharing, and its missing parent directories are created.
    FILE* dst = SharedOpenCreate(dstPath, writeMode, win::_SH_DENYRW, win::TimeoutMs(kCopyTimeoutMs));
    if (dst == nullptr) return LIB_ERR_DESTOPEN;
    int rc = CopyFileData(src, dst, mode, maxBytes);
    // A failed close can discard buffered data, so it is treated as a short write.
    if (win::fclose(dst) != 0 && rc == 0) rc = LIB_ERR_SHORTWRITE;
    return rc;
}

// Denying writes keeps the source from changing while it is copied. Read modes never create
// directories.
FILE* OpenSource(const char* srcPath, const char* readMode) {
    return SharedOpenCreate(srcPath, readMode, win::_SH_DENYWR, win::TimeoutMs(kCopyTimeoutMs));
}

}  // namespace

int CopyStreamToPathN(FILE* src, const char* dstPath, int mode, uint32_t maxBytes) {
    const char* rm;
    const char* wm;
    if (src == nullptr || Empty(dstPath) || !ModeStrings(mode, &rm, &wm)) return 6;
    return CopyIntoPath(src, dstPath, wm, mode, maxBytes);
}

int CopyStreamToPath(FILE* src, const char* dstPath, int mode) {
    return CopyStreamToPathN(src, dstPath, mode, kNoLimit);
}

// The caller's stream is written to and left open.
int CopyPathToStreamN(const char* srcPath, FILE* dst, int mode, uint32_t maxBytes) {
    const char* rm;
    const char* wm;
    if (Empty(srcPath) || dst == nullptr || !ModeStrings(mode, &rm, &wm)) return 6;
    FILE* src = OpenSource(srcPath, rm);
    if (src == nullptr) return LIB_ERR_SOURCEOPEN;
    int rc = CopyFileData(src, dst, mode, maxBytes);
    win::fclose(src);
    return rc;
}

int CopyPathToStream(const char* srcPath, FILE* dst, int mode) {
    return CopyPathToStreamN(srcPath, dst, mode, kNoLimit);
}

int CopyFileByPathN(const char* srcPath, const char* dstPath, int mode, uint32_t maxBytes) {
    const char* rm;
    const char* wm;
    if (Empty(srcPath) || Empty(dstPath) || !ModeStrings(mode, &rm, &wm)) return 6;
    // A file copied onto itself would only wait for its own deny-write open
    // to time out; the answer is the same without the wait.
    char srcFull[win::MAX_PATH];
    char dstFull[win::MAX_PATH];
    if (win::_fullpath(srcFull, srcPath, sizeof srcFull) != nullptr &&
        win::_fullpath(dstFull, dstPath, sizeof dstFull) != nullptr && win::_stricmp(srcFull, dstFull) == 0)
        return LIB_ERR_DESTOPEN;
    FILE* src = OpenSource(srcPath, rm);
    if (src == nullptr) return LIB_ERR_SOURCEOPEN;
    int rc = CopyIntoPath(src, dstPath, wm, mode, maxBytes);
    win::fclose(src);
    return rc;
}

int CopyFileByPath(const char* srcPath, const char* dstPath, int mode) {
    return CopyFileByPathN(srcPath, dstPath, mode, kNoLimit);
}

// Whole binary copy through a temporary named destination plus suffix: out.dat with .tmp gives
// out.dat.tmp.
int CopyFileWhole(const char* srcPath, const char* dstPath, const char* suffix, uint32_t timeoutMs) {
    if (Empty(srcPath) || Empty(dstPath) || Empty(suffix)) return 6;
    std::string temporary(dstPath);
    temporary += suffix;
    FILE* src = OpenSource(srcPath, "rb");
    if (src == nullptr) return LIB_ERR_SOURCEOPEN;
    FILE* dst = SharedOpenCreate(temporary.c_str(), "wb", win::_SH_DENYRW, win::TimeoutMs(kCopyTimeoutMs));
    if (dst == nullptr) {
        win::fclose(src);
        return LIB_ERR_DESTOPEN;
    }
    int rc = CopyFileData(src, dst, COPY_BINARY, kNoLimit);
    win::fclose(src);
    // On the disk before it takes the name: after a power loss the name
    // holds the old file or the whole copy.
    if (rc == 0 && (win::fflush(dst) != 0 || win::_commit(win::_fileno(dst)) != 0)) rc = LIB_ERR_SHORTWRITE;
    if (win::fclose(dst) != 0 && rc == 0) rc = LIB_ERR_SHORTWRITE;
    if (rc == 0) {
        // A read-only destination is made writable first, so the replacing move can overwrite it.
        if (Path(dstPath).Exists() && !PathIsWritable(dstPath)) MakeWritable(dstPath);
        if (ReplaceFileShared(temporary.c_str(), dstPath, timeoutMs) != 1) rc = LIB_ERR_DESTOPEN;
    }
    // Any failure after the temporary was created deletes it.
    if (rc != 0) win::_unlink(temporary.c_str());
    return rc;
}

// Compares both streams from their current positions. The answer is 1 only when they end on the
// same short read with no error.
int SameContents(FILE* a, FILE* b) {
    if (a == nullptr || b == nullptr) return 0;
    char ba[kBlock];
    char bb[kBlock];
    for (;;) {
        size_t na = win::fread(ba, 1, sizeof ba, a);
        size_t nb = win::fread(bb, 1, sizeof bb, b);
        // Two 4096-byte files match on the first block, then read 0 and 0, and answer 1.
        if (na != nb || memcmp(ba, bb, na) != 0) return 0;
        if (na < sizeof ba) {
            if (win::ferror(a) || win::ferror(b)) return 0;
            return 1;
        }
    }
}

// Answers 0 when either file cannot be opened, so 0 does not always mean the contents differ.
int SameFiles(const char* pathA, const char* pathB) {
    if (Empty(pathA) || Empty(pathB)) return 0;
    FILE* a = win::fopen(pathA, "rb");
    if (a == nullptr) return 0;
    FILE* b = win::fopen(pathB, "rb");
    if (b == nullptr) {
        win::fclose(a);
        return 0;
    }
    int same = SameContents(a, b);
    win::fclose(a);
    win::fclose(b);
    return same;
}

// A file larger than limitBytes is moved to path plus .old, replacing any earlier .old file, and
// path is then opened with the given mode. A limit of 0 rotates any non-empty file.
FILE* OpenRotating(const char* path, const char* mode, uint32_t limitBytes) {
    if (Empty(path) || Empty(mode)) return nullptr;
    struct win::_stat st;
    if (win::_stat(path, &st) == 0 && static_cast<uint64_t>(st.st_size) > limitBytes) {
        char old[kPathSize];
        size_t n = strlen(path);
        // The .old name must fit in kPathSize with its NUL, so a path of 256 characters or more is
        // refused.
        if (n + 4 >= sizeof old) return nullptr;
        memcpy(old, path, n);
        memcpy(old + n, ".old", 5);
        // A failed move answers null instead of opening the oversized file.
        if (!win::MoveFileEx(path, old, win::MOVEFILE_REPLACE_EXISTING)) return nullptr;
    }
    return win::fopen(path, mode);
}
