// Package files: header text (";DSASIG:" lines skipped) up to the line that
// begins with the root end tag, then a gzip-compressed TAR payload.
#pragma once

#include <cstdint>

#include "common/hashtable.h"
#include "common/strings.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkheader.h"

class ZRKPackageFile : public ZRKHeaderObject, public TarReader {
public:
    // Reads the header of the file (a Windows path): status 4 when it cannot
    // be opened, 5 when it holds no header or a File Name that could leave
    // the install root. The payload is opened on first use.
    explicit ZRKPackageFile(const char* path);
    ~ZRKPackageFile() override;
    ZRKPackageFile(const ZRKPackageFile&) = delete;
    ZRKPackageFile& operator=(const ZRKPackageFile&) = delete;

    // The header element read from the descriptor, owned by the caller; null
    // when the text does not parse or the descriptor cannot be set after it.
    // The descriptor stays open, standing at the first byte after the header.
    static XmlNode* ReadHeader(int32_t descriptor);
    // The same from a gzip stream, left at the first byte after the header.
    static XmlNode* ReadHeaderStream(win::gzFile stream);

    // 0, else 4 (status 4).
    int32_t OpenPayload();
    int32_t Rewind();
    int32_t NextEntry(TarEntry& entry);
    // Checks the payload against the header's Files digests: 0; 5 for an
    // unlisted, differing or missing file; 6 for an unsupported entry type;
    // else the reading failure. Non-zero results go into the status.
    int32_t Verify();

    const char* GetPath() const { return path_; }
    int64_t GetPayloadOffset() const { return payloadOffset_; }

    // Name -> SHASum for every File child with both texts.
    static int32_t FillDigestMap(const XmlNode* header, StringMap& map);
    // SHA-1 of the rest of the entry's data as 40 hex digits: 0, or 4.
    static int32_t HashEntry(TarEntry& entry, String& digest);

private:
    String path_;
    int64_t payloadOffset_;
    int32_t payloadOpen_;
};
