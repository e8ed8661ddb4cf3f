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
constexpr const char* SE_TCB_NAME = "SeTcbPrivilege";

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

// ---------------------------------------------------------------- logon and impersonation
//
// The machine's accounts are the lines of the section [accounts] of
// machine.ini, one an account:
//
//     name=domain;administrator;salt;digest
//
// name and domain compare without regard to case; administrator is 1 or 0;
// digest is the SHA-256 of the salt text followed by the password, in 64
// hexadecimal digits. The password itself is kept nowhere. A line that
// does not have this form logs no one on.
//
// A token that LogonUserA hands out holds the privileges of its account (an
// administrator's or a standard user's, as the process token does for
// [user]). A thread that impersonates it acts as that account until
// RevertToSelf: registry writes under HKEY_LOCAL_MACHINE, ExitWindowsEx and
// LogonUserA see the account's rights on that thread, and every other
// thread keeps its own. A machine reset ends every impersonation.

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// An interactive logon (the only type and provider offered; any other is
// ERROR_INVALID_PARAMETER) of one of the machine's accounts: TRUE with its
// token in *phToken (close it with CloseHandle). An empty or null domain
// takes the first account of that name in any domain. The calling thread's
// token (its impersonation token, else the process token) must hold
// SeTcbPrivilege, which every administrator's does and no standard user's:
// else FALSE with ERROR_PRIVILEGE_NOT_HELD, before any account is looked at.
// FALSE with ERROR_LOGON_FAILURE when no account has that name and domain or
// the password is not its; ERROR_INVALID_PARAMETER for a null name, password
// or phToken. The texts are writable, as in the Windows 2000 interface.
BOOL LogonUserA(LPSTR lpszUsername, LPSTR lpszDomain, LPSTR lpszPassword, DWORD dwLogonType, DWORD dwLogonProvider,
                PHANDLE phToken);
inline BOOL LogonUser(LPSTR a, LPSTR b, LPSTR c, DWORD d, DWORD e, PHANDLE f) { return LogonUserA(a, b, c, d, e, f); }

// The calling thread acts as the token's account (a copy of the token as it
// is now) until RevertToSelf; the handle may be closed at once. A token of
// OpenProcessToken makes it act as the process. FALSE with
// ERROR_INVALID_HANDLE for a handle that is no token.
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
// The calling thread acts as the process again; TRUE, also when it
// impersonated no one.
BOOL RevertToSelf();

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
// enabled in the calling thread's token (its impersonation token, else the
// process token), else FALSE with ERROR_PRIVILEGE_NOT_HELD and
// nothing recorded; a log-off needs nothing. FALSE with
// ERROR_INVALID_PARAMETER for unknown flags or more than one action, with
// ERROR_ACCESS_DENIED from the [fail] ExitWindowsEx=1 switch, or with the
// error of a failed write of restart.log. The restart itself is performed by
// the winrestart program (platform/tools/winrestart.cpp).
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

}  // namespace win
