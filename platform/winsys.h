// Windows version query, the process token's privileges and the system
// restart request.
#pragma once

#include "platform/wintypes.h"

namespace win {

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFO = OSVERSIONINFOA*;

// Answers from the machine's [version] settings. dwOSVersionInfoSize must be
// sizeof(OSVERSIONINFOA) (148), else ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
inline BOOL GetVersionEx(LPOSVERSIONINFOA v) { return GetVersionExA(v); }

// ---------------------------------------------------------------- privileges
//
// The process has one token, kept in memory for the life of the process (a
// machine reset gives a fresh one). It holds the privileges of a Windows XP
// account: with [user] administrator=1 those of an administrator, else those
// of a standard user (SeChangeNotifyPrivilege, SeShutdownPrivilege,
// SeUndockPrivilege); SeChangeNotifyPrivilege (and, for an administrator,
// SeImpersonatePrivilege and SeCreateGlobalPrivilege) are enabled at start.

using PHANDLE = HANDLE*;

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

constexpr DWORD ANYSIZE_ARRAY = 1;
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";

// The pseudo-handle of the calling process. Here only OpenProcessToken takes it.
inline HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }

// Opens the token of the current process (ProcessHandle must be
// GetCurrentProcess(), else ERROR_INVALID_HANDLE) with the access asked for;
// close it with CloseHandle. FALSE with ERROR_INVALID_PARAMETER for a null
// TokenHandle.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// The LUID of a privilege name ("SeShutdownPrivilege", compared without regard
// to case) on the local system (lpSystemName null or empty). FALSE with
// ERROR_NO_SUCH_PRIVILEGE for an unknown name, RPC_S_SERVER_UNAVAILABLE for
// another system, ERROR_INVALID_PARAMETER for null arguments.
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
inline BOOL LookupPrivilegeValue(LPCSTR a, LPCSTR b, PLUID c) { return LookupPrivilegeValueA(a, b, c); }

// Enables or disables privileges of the token (DisableAllPrivileges disables
// every one and ignores NewState; SE_PRIVILEGE_REMOVED takes one out of the
// token for good). TRUE when the token could be changed, with GetLastError
// ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when the token lacks one of the
// privileges named (the others are still changed). PreviousState (when not
// null) receives the earlier state of the privileges that changed; when
// BufferLength is too small the call fails with ERROR_INSUFFICIENT_BUFFER,
// *ReturnLength the size needed, and nothing changes. FALSE with
// ERROR_INVALID_HANDLE (not a token handle), ERROR_ACCESS_DENIED (handle
// opened without TOKEN_ADJUST_PRIVILEGES, or the [fail]
// AdjustTokenPrivileges=1 switch), ERROR_INVALID_PARAMETER (null NewState
// without DisableAllPrivileges).
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

// ---------------------------------------------------------------- restart

constexpr UINT EWX_LOGOFF = 0x00000000;
constexpr UINT EWX_SHUTDOWN = 0x00000001;
constexpr UINT EWX_REBOOT = 0x00000002;
constexpr UINT EWX_FORCE = 0x00000004;
constexpr UINT EWX_POWEROFF = 0x00000008;
constexpr UINT EWX_FORCEIFHUNG = 0x00000010;

// Never acts on the host: records the request as one line in restart.log in
// the machine's root, "ExitWindowsEx flags=0x00000002 EWX_REBOOT
// reason=0x00000000" (the names of the flags joined with "|"), and answers
// TRUE. Shutting down, restarting or powering off needs SeShutdownPrivilege
// enabled in the process token, else FALSE with ERROR_PRIVILEGE_NOT_HELD and
// nothing recorded; a log-off needs nothing. FALSE with
// ERROR_INVALID_PARAMETER for unknown flags or more than one action, with
// ERROR_ACCESS_DENIED from the [fail] ExitWindowsEx=1 switch, or with the
// error of a failed write of restart.log. The restart itself is performed by
// the winrestart program (platform/tools/winrestart.cpp).
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

}  // namespace win
