// Reader of the TAR payload of package files (GNU format: files, directories,
// symbolic links and 'L' long names) through the platform's gzip streams,
// which read an uncompressed archive unchanged as well.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/wingzip.h"

// Longest name a long-name entry may carry.
constexpr int64_t TAR_LONGNAME_MAX = 4096;

// One entry of an archive; its data is read from the reader's stream.
class TarEntry : public BaseObject {
public:
    TarEntry();
    ~TarEntry() override;
    TarEntry(const TarEntry&) = delete;
    TarEntry& operator=(const TarEntry&) = delete;

    // Takes a 512-byte header block: 0, or 5 (entry reset) when the checksum
    // is wrong, the name is empty or a numeric field is not octal.
    int32_t Parse(const unsigned char* block, win::gzFile stream);

    const char* GetName() const { return name_; }
    const char* GetLinkName() const { return linkName_; }
    int32_t GetMode() const { return mode_; }
    int64_t GetSize() const { return size_; }
    char GetType() const { return type_; }
    void SetName(const char* name) { name_ = name; }
    bool IsFile() const { return type_ == '0'; }
    bool IsDirectory() const { return type_ == '5'; }
    bool IsSymlink() const { return type_ == '2'; }
    bool IsLongName() const { return type_ == 'L'; }

    // Reads up to n bytes of the entry's data: the count read, 0 when nothing
    // is left (or n is 0), -1 when the read fails or the data ends early.
    int32_t ReadData(void* buffer, int32_t n);
    void Reset();

private:
    win::gzFile stream_;
    int64_t remaining_;
    String name_;
    String linkName_;
    int32_t mode_;
    int64_t size_;
    char type_;
};

class TarReader : public virtual BaseObject, public virtual ZRKStatus {
public:
    TarReader();
    // A gzip stream of a Windows path; status 4 when it cannot be opened.
    explicit TarReader(const char* path);
    // A gzip stream of a descriptor (taken over: closed with the stream, or
    // at once when no stream can be made); status 4 when it fails.
    explicit TarReader(int32_t descriptor);
    ~TarReader() override;
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // A non-zero status is answered at once; 0, or 4 (status 4).
    int32_t Rewind();
    // The next entry: 0; 3 at the end of the archive; 4 when the archive
    // cannot be read (it ends without a zero block, for one); 5 for a
    // corrupt entry (bad checksum, empty, absolute or climbing name, bad
    // number, long name too long or followed by the end). 4 and 5 stay in
    // the status.
    int32_t Next(TarEntry& entry);
    void Close();

protected:
    // Takes over an open stream (closing any earlier one); offset 0.
    void Attach(win::gzFile stream);
    win::gzFile stream_;
    int64_t next_;
};

// True for a relative path that cannot leave its root (PathStaysInside): not
// empty, no leading slash or backslash, no ':' anywhere, no ".." component.
bool IsSafeEntryName(const char* name);
