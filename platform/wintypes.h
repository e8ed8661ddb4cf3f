// Basic Windows types, constants, error codes and the thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using DWORD = uint32_t;
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using WCHAR = char16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using PLONG = LONG*;

// HKEY__ is declared but never defined, so HKEY points to an incomplete type and stays distinct
// from HANDLE and the other void* handles: one cannot be passed where the other is expected
// without a cast.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// BOOL is an int, so TRUE and FALSE are the plain ints 1 and 0; SetThreadPriority returns exactly
// these.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;
// INFINITE is the largest DWORD, with all 32 bits set.
constexpr DWORD INFINITE = 0xFFFFFFFF;

// INVALID_HANDLE_VALUE is -1 turned into a pointer, so it differs from the null handle that
// OpenThread returns on failure; a caller must test against whichever one the function it called
// uses. A reinterpret_cast cannot appear in a constant expression, hence const rather than
// constexpr, and inline keeps one object across translation units.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

// FILETIME holds one 64-bit value as two 32-bit halves: the whole is dwHighDateTime shifted left
// by 32 plus dwLowDateTime, so high 1 and low 2 give 4294967298.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

// The bInheritHandle field matches the BOOL parameter that OpenThread takes and does not use.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Windows system error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
// NO_ERROR and ERROR_SUCCESS are both 0, so either one tests for success.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_ENVIRONMENT = 10;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_CURRENT_DIRECTORY = 16;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD WAIT_TIMEOUT_ERROR = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
// ERROR_TIMEOUT (1460) and WAIT_TIMEOUT_ERROR (258) are separate codes, so a check for one does
// not match the other.
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// The Windows runtime's errno numbers that differ from the host's. The ones
// not listed (EPERM 1, ENOENT 2, EIO 5, EBADF 9, ENOMEM 12, EACCES 13,
// EEXIST 17, EXDEV 18, ENOTDIR 20, EISDIR 21, EINVAL 22, EMFILE 24,
// ENOSPC 28, ESPIPE 29, EROFS 30, EPIPE 32, ERANGE 34 ...) are equal.
constexpr int W_EDEADLOCK = 36;
// W_EDEADLK and W_EDEADLOCK are two names for the same number, 36.
constexpr int W_EDEADLK = 36;
constexpr int W_ENAMETOOLONG = 38;
constexpr int W_ENOLCK = 39;
constexpr int W_ENOSYS = 40;
constexpr int W_ENOTEMPTY = 41;
constexpr int W_EILSEQ = 42;

// Thread-local last error, as kept by the Windows API.
DWORD GetLastError();
// SetThreadPriority calls this with ERROR_SUCCESS when it succeeds, so GetLastError after a TRUE
// result reads 0 rather than an earlier failure's code.
void SetLastError(DWORD code);

}  // namespace win
