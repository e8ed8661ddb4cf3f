// Test seams of the emulated machine.
#pragma once

namespace win {
namespace testing {

enum class Op { Open, Write, Rename, Unlink, Mkdir, Rmdir, Chmod };

// Makes the n-th call (counted from 1, from now) of the kind fail once with
// the Windows runtime's errno errnum (ENOSPC 28, EIO 5, EACCES 13 ...).
// Also set from the environment: WIN_FAULT="open:3:28,write:1:5".
void FailNth(Op op, int n, int errnum);
void ClearFaults();
// Calls of the kind made since the last ResetCounts (or program start).
int CallCount(Op op);
void ResetCounts();
// Drops all cached state (root, current directory, environment, registry),
// so the next call reads WINROOT afresh.
void ResetMachine();

}  // namespace testing
}  // namespace win
