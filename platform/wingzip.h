// Reading gzip streams from the runtime's descriptors: zlib's gzip reading
// functions, over the platform's own descriptors. The data is read with
// _read and the descriptor closed with _close, so the descriptor table stays
// true and every read meets the fault seam (a read counts once per refill of
// the stream's input buffer). Data that does not begin with the gzip magic
// is read as it stands; after a gzip member, another member follows or the
// data ends (any other bytes after it are ignored). Read-only.
#pragma once

#include <cstdint>

namespace win {

struct GzipStream;
using gzFile = GzipStream*;

// A stream over fd from its current offset, which owns fd from then on
// (gzclose closes it). mode must be "r" or "rb". Null for another mode, a
// negative fd or lack of memory; fd then stays the caller's.
gzFile gzdopen(int fd, const char* mode);
// gzdopen of the file at a Windows path, opened for binary reading; null when
// it cannot be opened.
gzFile gzopen(const char* path, const char* mode);
// Sets the size of the input buffer (at least 2 bytes; 8 KiB when not set)
// before the first read: 0, or -1 after a read or for a size below 2.
int gzbuffer(gzFile stream, unsigned size);
// Reads up to len bytes of the data: the count read (len unless the data
// ends), 0 at the end of the data, -1 when the descriptor cannot be read,
// the data is corrupt or it ends inside a gzip member. After a short count
// the next call tells the end or the failure.
int gzread(gzFile stream, void* buffer, unsigned len);
// Reads up to len - 1 bytes, up to and with the first '\n', and ends them
// with a NUL: buffer, or null when nothing could be read (the end, a failure,
// len below 2).
char* gzgets(gzFile stream, char* buffer, int len);
// The offset in the data of the next byte read.
int64_t gztell(gzFile stream);
// Moves to an offset in the data (SEEK_SET or SEEK_CUR; backwards by
// reading again from the start): the new offset, or -1 when the data ends
// before it or cannot be read (the position is then undefined).
int64_t gzseek(gzFile stream, int64_t offset, int whence);
// Back to the start of the data: 0, or -1 when the descriptor cannot be set
// back or the stream has failed.
int gzrewind(gzFile stream);
// Non-zero once a read has asked for data past the end.
int gzeof(gzFile stream);
// Closes the stream and its descriptor: 0, or -1 when the close failed (the
// stream is gone all the same).
int gzclose(gzFile stream);

}  // namespace win
