// File object, raw-byte archive, shared opens with retry, lock files and
// whole-file copies.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/baseobject.h"

// Copy result beside LIB_ERR_SHORTWRITE, LIB_ERR_DESTOPEN and
// LIB_ERR_SOURCEOPEN: reading the source failed.
const int LIB_ERR_SOURCEREAD = 14;

// Copy modes.
enum {
    COPY_BINARY = 601,  // "rb" / "wb"
    COPY_TEXT = 602,    // "r" / "w" with line-end translation
};

// A stream of the runtime library; null when closed.
class File {
public:
    File();
    ~File();  // closes a held stream
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const char* path, const char* mode);
    bool OpenShared(const char* path, const char* mode, int share, uint32_t timeoutMs);
    bool Rename(const char* oldPath, const char* newPath);
    bool Remove(const char* path);
    bool Rewind();
    bool Seek(int32_t offset, int origin);
    int32_t Read(void* buffer, uint32_t count);
    int32_t Write(const void* buffer, uint32_t count);
    bool Flush();
    bool Close();

    FILE* Stream() const { return stream_; }

private:
    FILE* stream_;
};

// Reads (direction 1) or writes (any other direction) raw values in the
// machine's byte order over a File it does not own.
class Archive {
public:
    Archive(File* file, int32_t direction) : file_(file), direction_(direction) {}

    bool IsReading() const { return direction_ == 1; }
    int32_t Read(void* buffer, uint32_t count);
    int32_t Write(const void* buffer, uint32_t count);

    int Transfer(int8_t& v);
    int Transfer(uint8_t& v);
    int Transfer(char& v);
    int Transfer(int16_t& v);
    int Transfer(uint16_t& v);
    int Transfer(char16_t& v);
    int Transfer(int32_t& v);
    int Transfer(uint32_t& v);
    int Transfer(float& v);
    int Transfer(int64_t& v);
    int Transfer(uint64_t& v);
    int Transfer(double& v);

private:
    int TransferBytes(void* p, uint32_t width);
    File* file_;
    int32_t direction_;
};

// Whether anything is at the path, a look that fails told apart from
// absence: 1 when a file or directory is there (*isDirectory, when given,
// says which); 0 when nothing is (no such file or directory, or a name no
// file can have); -1 when the look itself failed (an I/O error, a refusal),
// so that nobody can tell.
int PathPresence(const char* path, bool* isDirectory = nullptr);

// Shared opens. SharedOpenOnce sets *outCode to 0 (opened), 4 (sharing
// violation) or 1 (any other failure).
FILE* SharedOpenOnce(const char* path, const char* mode, int share, int* outCode);
FILE* SharedOpen(const char* path, const char* mode, int share, uint32_t timeoutMs);
// The same, with the last try's out-code in *outCode: 0 opened, 4 another
// opener held the file through the whole time-out, 1 any other failure.
FILE* SharedOpen(const char* path, const char* mode, int share, uint32_t timeoutMs, int* outCode);
FILE* SharedOpenCreate(const char* path, const char* mode, int share, uint32_t timeoutMs);
// Moves `from` onto `to` in one step, replacing a file there; while another
// holds `to` open the move is tried again up to timeoutMs. 1 when moved, 0
// when not (both files then stay as they were).
int ReplaceFileShared(const char* from, const char* to, uint32_t timeoutMs);

// Lock files: "<path without extension>.lck", held open with no sharing.
// LockFileName: 1 with the name in out; 0 for an empty path, no buffer or a
// name that does not fit.
int LockFileName(const char* path, char* out, uint32_t size);
// 1 when the lock is held; 0 for an empty path or when the lock file could
// not be opened within the time-out.
int LockFileAcquire(const char* path, uint32_t timeoutMs);
// The same, telling why it was not taken in *outCode: 4 when another holder
// kept the lock file open through the whole time-out, 1 for any other
// failure (no name, a file that cannot be opened at all); 0 when taken.
int LockFileAcquire(const char* path, uint32_t timeoutMs, int* outCode);
// 1 when this process held the lock of the path (in any letter case) and has
// released it and deleted its file; 0 when it held no such lock (or for an
// empty path); -1 when the lock is released but its file could not be
// deleted: the file stays on disk, closed, and the next caller takes the lock
// with it (a caller that opened it first already holds it).
int LockFileRelease(const char* path);

// Copies; maxBytes with all bits set means no limit.
int CopyFileData(FILE* src, FILE* dst, int mode, uint32_t maxBytes);
int CopyStream(FILE* src, FILE* dst, int mode);
int CopyStreamToPathN(FILE* src, const char* dstPath, int mode, uint32_t maxBytes);
int CopyStreamToPath(FILE* src, const char* dstPath, int mode);
int CopyPathToStreamN(const char* srcPath, FILE* dst, int mode, uint32_t maxBytes);
int CopyPathToStream(const char* srcPath, FILE* dst, int mode);
int CopyFileByPathN(const char* srcPath, const char* dstPath, int mode, uint32_t maxBytes);
int CopyFileByPath(const char* srcPath, const char* dstPath, int mode);
// Copies srcPath byte for byte over dstPath so that dstPath never holds a
// part of the copy: the copy is made under dstPath followed by suffix,
// flushed to the disk and moved over dstPath (made writable first) in one
// step, waiting up to timeoutMs while another holds dstPath open. LIB_OK
// when dstPath holds the copy; LIB_ERR_SOURCEOPEN or LIB_ERR_SOURCEREAD when
// the source cannot be read, LIB_ERR_DESTOPEN when the copy cannot be made
// or moved, LIB_ERR_SHORTWRITE when its writing or flush failed, 6 for an
// empty argument: dstPath then as it was and the copy under the temporary
// name deleted.
int CopyFileWhole(const char* srcPath, const char* dstPath, const char* suffix, uint32_t timeoutMs);

int SameContents(FILE* a, FILE* b);
int SameFiles(const char* pathA, const char* pathB);

// fopen(path, mode) after moving a file larger than limitBytes to
// path + ".old" (replacing the earlier one in one step: a failed move leaves
// both as they were); null when that move or the open fails.
FILE* OpenRotating(const char* path, const char* mode, uint32_t limitBytes);
