// Windows errors: the thread's last error, and the mapping between host
// errno values, the Windows runtime's errno values and Windows error codes.
#include <cerrno>

#include "platform/winhost.h"

namespace win {

namespace {
// Each thread keeps its own last error, starting at ERROR_SUCCESS, so one thread's failure never
// overwrites what another thread reads.
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

namespace host {

// Sets both error channels together, so a caller that reads GetLastError and a caller that reads
// errno see the same failure.
void SetErr(DWORD winError, int crtErrno) {
    tLastError = winError;
    errno = crtErrno;
}

// Host errno values the Windows runtime lacks fold into its nearest ones: EISDIR, EPERM, EROFS,
// EBUSY and ETXTBSY become EACCES, and ENOTDIR, ELOOP and ENAMETOOLONG become ENOENT. Values it
// numbers differently take their W_ names. Any value not listed passes through unchanged.
int CrtErrnoOf(int e) {
    switch (e) {
    case ENOTEMPTY: return W_ENOTEMPTY;
    case ENAMETOOLONG: return ENOENT;
    case EDEADLK: return W_EDEADLOCK;
    case ENOLCK: return W_ENOLCK;
    case ENOSYS: return W_ENOSYS;
    case EILSEQ: return W_EILSEQ;
    case EISDIR: return EACCES;
    case ENOTDIR: return ENOENT;
    case ELOOP: return ENOENT;
    case EPERM: return EACCES;
    case EROFS: return EACCES;
    case EBUSY: return EACCES;
    case ETXTBSY: return EACCES;
    case EDQUOT: return ENOSPC;
    default: return e;
    }
}

// Host errno to Windows error code. Anything not listed, EIO included, becomes ERROR_GEN_FAILURE;
// for example, both ENOSPC and EDQUOT give ERROR_DISK_FULL.
DWORD WinErrorOf(int e) {
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: return ERROR_BUSY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

// Windows error back to the runtime's errno, with EINVAL for any code not listed. For the host
// values listed in both functions, this agrees with CrtErrnoOf: ENAMETOOLONG gives
// ERROR_FILENAME_EXCED_RANGE, which comes back as ENOENT.
int CrtErrnoOfWinError(DWORD w) {
    switch (w) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_NO_MORE_FILES:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
    case ERROR_BUSY: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return W_ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    case ERROR_GEN_FAILURE:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT: return EIO;
    default: return EINVAL;
    }
}

// Both results come from the one host value e. For example, ENOTDIR gives ERROR_PATH_NOT_FOUND as
// the last error and ENOENT as errno.
void SetErrFromHost(int e) { SetErr(WinErrorOf(e), CrtErrnoOf(e)); }

}  // namespace host
}  // namespace win
