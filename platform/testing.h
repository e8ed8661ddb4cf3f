// Test seams of the emulated machine.
#pragma once

namespace win {
namespace testing {

// The kinds of call the seam counts and can fail:
// Open: opening a file (runtime descriptors and streams, the registry save);
// Write: each write of data to a file; Rename, Unlink, Mkdir, Rmdir, Chmod;
// Read: each read of data from a file (_read, a stream refilling its buffer,
// a file copy, the gzip stream's input); Close: _close and closing a stream
// (the descriptor is closed all the same, as a host close that reports a
// deferred write error does); Stat: _stat and _fstat.
enum class Op { Open, Write, Rename, Unlink, Mkdir, Rmdir, Chmod, Read, Close, Stat };
constexpr int kOpCount = 10;

// Makes the n-th call (counted from 1, from now) of the kind fail once with
// the Windows runtime's errno errnum (ENOSPC 28, EIO 5, EACCES 13 ...).
// Also set from the environment: WIN_FAULT="open:3:28,write:1:5" (the
// kinds' names in lower case).
void FailNth(Op op, int n, int errnum);
void ClearFaults();
// Calls of the kind made since the last ResetCounts (or program start).
int CallCount(Op op);
void ResetCounts();
// Drops all cached state (root, current directory, environment, registry),
// so the next call reads WINROOT afresh.
void ResetMachine();
// Whether gzip streams opened from now on inflate on a second thread once
// they go on past their first blocks (the default) or all on the reader's
// thread; answers the earlier setting.
bool UseGzipWorker(bool on);

}  // namespace testing
}  // namespace win
