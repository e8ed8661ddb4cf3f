// The threads of the calling process: their ids and priorities.
#pragma once

#include "platform/wintypes.h"

namespace win {

constexpr DWORD THREAD_SET_INFORMATION = 0x0020;
constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;

constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;

// The calling thread's id: the host's id of the thread, which no other
// running thread on the host has.
DWORD GetCurrentThreadId();

// A handle of a running thread of this process; close it with CloseHandle.
// Null with ERROR_INVALID_PARAMETER when no thread of this process has the
// id. The handle names the thread by its id: once the thread has ended, a
// later thread may take the id, so the caller keeps the thread running
// while it uses the handle.
HANDLE OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);

// Sets the thread's priority within the process as the thread's nice value
// on the host: one above the process's (its first thread's) below normal,
// the process's own at normal, one below it above normal, within the host's
// range. FALSE with ERROR_INVALID_PARAMETER for any other priority,
// ERROR_INVALID_HANDLE for a handle that is no thread's or whose thread has
// ended, ERROR_ACCESS_DENIED for a handle opened without
// THREAD_SET_INFORMATION or when the host refuses the change (a thread's
// nice value goes down only with the host's right to raise priorities:
// CAP_SYS_NICE, or RLIMIT_NICE allowing it).
BOOL SetThreadPriority(HANDLE hThread, int nPriority);

}  // namespace win
