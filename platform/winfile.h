// Windows file-system API: find, attributes, move/copy/delete, directories,
// module name and the system's directories.
#pragma once

#include "platform/wintypes.h"

namespace win {

// Of these attribute bits, the functions here produce only READONLY, DIRECTORY and ARCHIVE.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
// Has every bit set, so it cannot be mistaken for a combination of the bits above.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// MoveFileExA acts on REPLACE_EXISTING, COPY_ALLOWED and DELAY_UNTIL_REBOOT; WRITE_THROUGH is
// accepted but has no effect.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// cFileName holds at most MAX_PATH−1 characters plus the NUL; longer names are left out of a
// listing. cAlternateFileName is always empty, and the reserved fields are zero.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAA*;

// Matches are listed sorted case-insensitively; "." and ".." are listed
// except at a drive root.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// Keeps returning FALSE with NO_MORE_FILES once the entries run out.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Every handle from a successful FindFirstFileA must be closed exactly once; a second close fails
// with INVALID_HANDLE.
BOOL FindClose(HANDLE hFindFile);

// Returns INVALID_FILE_ATTRIBUTES when the path cannot be resolved or does not exist.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Every other attribute bit is dropped.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
BOOL DeleteFileA(LPCSTR lpFileName);
// The security attributes are ignored.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
// Does not replace an existing target.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
// MOVEFILE_DELAY_UNTIL_REBOOT records the operation in the registry value
// PendingFileRenameOperations (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager).
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// lpFilePart is null when the full path ends in a backslash.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
// Like the functions below it, returns the needed size including the NUL when the buffer is too
// small, and the length without it when the copy succeeds.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
// The executable's Windows path (under Z: when no other drive holds it).
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Comes from the machine's "paths" settings, falling back to C:\WINDOWS.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// Ends with a backslash.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// The drives the machine maps: bit 0 is A:, bit 25 Z:.
DWORD GetLogicalDrives();

// The unsuffixed names forward to the A functions. FindClose has no A form and needs no wrapper.
inline HANDLE FindFirstFile(LPCSTR a, LPWIN32_FIND_DATAA b) { return FindFirstFileA(a, b); }
inline BOOL FindNextFile(HANDLE a, LPWIN32_FIND_DATAA b) { return FindNextFileA(a, b); }
inline DWORD GetFileAttributes(LPCSTR a) { return GetFileAttributesA(a); }
inline BOOL SetFileAttributes(LPCSTR a, DWORD b) { return SetFileAttributesA(a, b); }
inline BOOL DeleteFile(LPCSTR a) { return DeleteFileA(a); }
inline BOOL CreateDirectory(LPCSTR a, LPSECURITY_ATTRIBUTES b) { return CreateDirectoryA(a, b); }
inline BOOL RemoveDirectory(LPCSTR a) { return RemoveDirectoryA(a); }
inline BOOL MoveFile(LPCSTR a, LPCSTR b) { return MoveFileA(a, b); }
inline BOOL MoveFileEx(LPCSTR a, LPCSTR b, DWORD c) { return MoveFileExA(a, b, c); }
inline BOOL CopyFile(LPCSTR a, LPCSTR b, BOOL c) { return CopyFileA(a, b, c); }
inline DWORD GetFullPathName(LPCSTR a, DWORD b, LPSTR c, LPSTR* d) { return GetFullPathNameA(a, b, c, d); }
inline DWORD GetCurrentDirectory(DWORD a, LPSTR b) { return GetCurrentDirectoryA(a, b); }
inline BOOL SetCurrentDirectory(LPCSTR a) { return SetCurrentDirectoryA(a); }
inline DWORD GetModuleFileName(HMODULE a, LPSTR b, DWORD c) { return GetModuleFileNameA(a, b, c); }
inline UINT GetWindowsDirectory(LPSTR a, UINT b) { return GetWindowsDirectoryA(a, b); }
inline UINT GetSystemDirectory(LPSTR a, UINT b) { return GetSystemDirectoryA(a, b); }
inline DWORD GetTempPath(DWORD a, LPSTR b) { return GetTempPathA(a, b); }

}  // namespace win
