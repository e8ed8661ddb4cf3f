// Windows processes and environment.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace win {

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;
constexpr WORD SW_SHOW = 5;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using STARTUPINFO = STARTUPINFOA;
using LPSTARTUPINFOA = STARTUPINFOA*;
using LPSTARTUPINFO = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Runs a program without a shell. The command line is split by the Windows
// runtime's argument rules; a bare program name is searched in the calling
// program's directory, the current, system and Windows directories, with
// ".exe" appended when it has no extension. lpEnvironment null gives the
// child this process's Windows environment, else the block "A=B\0...\0\0".
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
inline BOOL CreateProcess(LPCSTR a, LPSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e, DWORD f,
                          LPVOID g, LPCSTR h, LPSTARTUPINFOA i, LPPROCESS_INFORMATION j) {
    return CreateProcessA(a, b, c, d, e, f, g, h, i, j);
}
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
BOOL CloseHandle(HANDLE hObject);
DWORD GetCurrentProcessId();
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// A copy of the environment block "A=B\0...\0\0"; release with FreeEnvironmentStrings.
LPSTR GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsA(LPSTR block);
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
inline DWORD GetEnvironmentVariable(LPCSTR a, LPSTR b, DWORD c) { return GetEnvironmentVariableA(a, b, c); }
inline BOOL SetEnvironmentVariable(LPCSTR a, LPCSTR b) { return SetEnvironmentVariableA(a, b); }
inline LPSTR GetEnvironmentStrings() { return GetEnvironmentStringsA(); }
inline BOOL FreeEnvironmentStrings(LPSTR a) { return FreeEnvironmentStringsA(a); }
inline DWORD ExpandEnvironmentStrings(LPCSTR a, LPSTR b, DWORD c) { return ExpandEnvironmentStringsA(a, b, c); }

// The Windows runtime's splitting of a command line into arguments
// (quotes, and backslash runs before a quote).
std::vector<std::string> CommandLineToArgv(const char* commandLine);
// The reverse: one argument quoted so that CommandLineToArgv gives it back,
// and a whole command line made of such arguments.
std::string QuoteArgument(const std::string& arg);
std::string ArgvToCommandLine(const std::vector<std::string>& argv);

}  // namespace win
