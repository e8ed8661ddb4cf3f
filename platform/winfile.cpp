// Windows file-system API over the emulated machine.
#include "platform/winfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/wincrt.h"
#include "platform/winhost.h"

namespace win {

using namespace host;

namespace {

// Counts 100-nanosecond ticks from the FILETIME epoch: seconds are shifted by the fixed epoch
// offset and scaled by 10^7, and nanoseconds are truncated to whole ticks. For example, tv_sec 0
// and tv_nsec 250 give 11644473600×10^7 + 2. The 64-bit count is then split into the two 32-bit
// halves.
FILETIME ToFileTime(const struct timespec& ts) {
    uint64_t v =
        (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

// Every non-directory, including sockets or devices, reports ARCHIVE. READONLY is the only bit
// added on top, so HIDDEN, SYSTEM and NORMAL never appear here.
DWORD AttributesOf(const struct stat& st) {
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnly(st)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

// Holds a snapshot taken once by FindFirstFileA, which later directory changes do not refresh.
// next indexes the entry FindNextFileA hands out next.
struct FindHandle {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Allocated once and never deleted, so a find call made while statics are being torn down still
// finds a live mutex.
std::mutex& FindMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Lists the live handles under FindMutex. FindNextFileA and FindClose look a handle up here before
// using it, so a closed or foreign pointer is rejected rather than dereferenced.
std::set<FindHandle*>& FindHandles() {
    static std::set<FindHandle*>* s = new std::set<FindHandle*>;
    return *s;
}

// The order of NT directories: names compared in upper case.
int UpperCompare(const std::string& a, const std::string& b) {
    // Letters are folded before comparing, so '_' sorts after 'Z': "AZ" comes before "a_b". When
    // one name is a prefix of the other, the shorter sorts first.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Uses greedy matching with one backtrack point: star remembers the last '*' and resume the text
// position it started at. On a mismatch the '*' absorbs one more character and matching retries.
// "*.txt" against "a.b.txt" fails at ".b" and retries until the star covers "a.b".
bool WildMatch(const char* p, const char* s) {
    // '*' any run, '?' one character; without regard to ASCII case.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        char pc = *p, sc = *s;
        if (pc >= 'A' && pc <= 'Z') pc = static_cast<char>(pc - 'A' + 'a');
        if (sc >= 'A' && sc <= 'Z') sc = static_cast<char>(sc - 'A' + 'a');
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && pc == sc)) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

bool NameMatches(const std::string& pattern, const std::string& name) {
    // These two patterns match every name, including one without a dot, which WildMatch alone
    // would reject for "*.*".
    if (pattern == "*" || pattern == "*.*") return true;
    if (WildMatch(pattern.c_str(), name.c_str())) return true;
    // "name.*" also matches a name without extension.
    if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
        return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    return false;
}

bool FillFind(const std::string& hostPath, const std::string& name, WIN32_FIND_DATAA& d) {
    if (name.size() >= MAX_PATH) return false;
    struct stat st;
    // stat follows symbolic links. The lstat fallback keeps a link whose target is gone in the
    // listing, with the link's own attributes.
    if (::stat(hostPath.c_str(), &st) != 0 && ::lstat(hostPath.c_str(), &st) != 0) return false;
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = AttributesOf(st);
    d.ftCreationTime = ToFileTime(st.st_ctim);
    d.ftLastAccessTime = ToFileTime(st.st_atim);
    d.ftLastWriteTime = ToFileTime(st.st_mtim);
    // Directories always report size 0. The memset leaves cAlternateFileName empty.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::memcpy(d.cFileName, name.c_str(), name.size() + 1);
    return true;
}

// Uses the Win32 buffer convention. A missing or too small buffer returns the size needed
// including the NUL; otherwise the value is copied and its length without the NUL is returned. For
// "C:\WINDOWS" (10 characters), size 10 returns 11 and size 11 copies it and returns 10.
UINT CopyOut(const std::string& value, LPSTR buffer, UINT size) {
    if (!buffer || size <= value.size()) return static_cast<UINT>(value.size() + 1);
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<UINT>(value.size());
}

// A setting that FullWinPath cannot turn into a full path falls back to def as given. Trailing
// backslashes are cut except on a bare root, so "D:\Win\" becomes "D:\Win" and "C:\" stays.
std::string ConfiguredDir(const char* key, const char* def) {
    std::string v = MachineSetting("paths", key, def);
    DWORD err = 0;
    std::string full = FullWinPath(v, &err);
    if (full.empty()) full = def;
    while (full.size() > 3 && full.back() == '\\') full.pop_back();
    return full;
}

}  // namespace

// The pattern is split at its last backslash, after slashes become backslashes. "C:\dir\*.txt"
// gives dir "C:\dir\" and name "*.txt". "C:foo" gives "C:" and "foo", and "foo" alone searches
// ".". A pattern ending in a backslash has an empty name and fails with FILE_NOT_FOUND.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    std::string pat(lpFileName);
    for (char& c : pat)
        if (c == '/') c = '\\';
    size_t bs = pat.rfind('\\');
    std::string dir, name;
    if (bs != std::string::npos) {
        dir = pat.substr(0, bs + 1);
        name = pat.substr(bs + 1);
    } else if (pat.size() >= 2 && pat[1] == ':') {
        dir = pat.substr(0, 2);
        name = pat.substr(2);
    } else {
        dir = ".";
        name = pat;
    }
    if (name.empty()) {
        SetErr(ERROR_FILE_NOT_FOUND, ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    PathInfo d;
    // A failed Resolve returns at once; no error is set here.
    if (!Resolve(dir.c_str(), d)) return INVALID_HANDLE_VALUE;
    if (!d.exists || !S_ISDIR(d.st.st_mode)) {
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    // A host root becomes empty, so the joins below give "/name" rather than "//name".
    std::string hostDir = d.host == "/" ? "" : d.host;
    auto* h = new FindHandle;
    bool wild = name.find_first_of("*?") != std::string::npos;
    // Without wildcards the name is looked up directly and yields at most one entry.
    if (!wild) {
        PathInfo f;
        std::string full = d.win;
        if (full.back() != '\\') full += '\\';
        full += name;
        // "." and ".." are stat'ed in the directory itself. At a drive root they yield nothing, so
        // the call fails with FILE_NOT_FOUND.
        if (name == "." || name == "..") {
            if (!d.isRoot) {
                WIN32_FIND_DATAA e;
                if (FillFind(hostDir + "/" + name, name, e)) h->entries.push_back(e);
            }
        } else if (Resolve(full.c_str(), f) && f.exists) {
            // The entry is reported under the last component of the resolved host path, not under
            // the spelling the caller passed.
            std::string leaf = f.host.substr(f.host.rfind('/') + 1);
            WIN32_FIND_DATAA e;
            if (FillFind(f.host, leaf, e)) h->entries.push_back(e);
        }
    } else {
        std::vector<std::string> names;
        // A directory that cannot be opened gives an empty list and so FILE_NOT_FOUND. readdir's
        // own dot entries are skipped here and added back below only below a root.
        if (DIR* dp = ::opendir(d.host.c_str())) {
            while (struct dirent* e = ::readdir(dp)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                if (NameMatches(name, n)) names.push_back(n);
            }
            ::closedir(dp);
        }
        // Names that differ only in case tie in UpperCompare and are then ordered bytewise, which
        // keeps the order fixed.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            int c = UpperCompare(a, b);
            return c != 0 ? c < 0 : a < b;
        });
        if (!d.isRoot) {
            // ".." is inserted first and "." then goes before it, so a listing starts ".", "..".
            for (const char* dot : {"..", "."})
                if (NameMatches(name, dot)) names.insert(names.begin(), dot);
        }
        for (auto& n : names) {
            WIN32_FIND_DATAA e;
            // An entry whose stat fails between readdir and here is dropped silently.
            if (FillFind(hostDir + "/" + n, n, e)) h->entries.push_back(e);
        }
    }
    if (h->entries.empty()) {
        delete h;
        SetErr(ERROR_FILE_NOT_FOUND, ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = h->entries[0];
    h->next = 1;
    std::lock_guard<std::mutex> lock(FindMutex());
    FindHandles().insert(h);
    return h;
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    // The lock is held for the whole call, so a FindClose on another thread cannot free the handle
    // mid-copy. A null output buffer is reported as an invalid handle.
    std::lock_guard<std::mutex> lock(FindMutex());
    auto* h = static_cast<FindHandle*>(hFindFile);
    if (!FindHandles().count(h) || !lpFindFileData) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    // An exhausted handle stays valid and keeps returning NO_MORE_FILES until FindClose.
    if (h->next >= h->entries.size()) {
        SetErr(ERROR_NO_MORE_FILES, ENOENT);
        return FALSE;
    }
    *lpFindFileData = h->entries[h->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    std::lock_guard<std::mutex> lock(FindMutex());
    auto* h = static_cast<FindHandle*>(hFindFile);
    // erase returns 0 for a handle never issued or already closed, so a second close fails instead
    // of freeing twice.
    if (!FindHandles().erase(h)) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    delete h;
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    PathInfo p;
    if (!Resolve(lpFileName, p)) return INVALID_FILE_ATTRIBUTES;
    if (!p.exists) {
        // SetNotFound chooses the error code from what Resolve recorded in p.
        SetNotFound(p);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(p.st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    // Only the read-only attribute is kept (as the owner's write permission).
    return win::_chmod(lpFileName, (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? _S_IREAD : (_S_IREAD | _S_IWRITE)) ==
                   0
               ? TRUE
               : FALSE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    PathInfo p;
    if (!Resolve(lpFileName, p)) return FALSE;
    return UnlinkFile(p) ? TRUE : FALSE;
}

// The security attributes are ignored.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) { return win::_mkdir(lpPathName) == 0 ? TRUE : FALSE; }

BOOL RemoveDirectoryA(LPCSTR lpPathName) { return win::_rmdir(lpPathName) == 0 ? TRUE : FALSE; }

// Passes no REPLACE_EXISTING, so an existing target makes the move fail, as RenamePath handles it.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    PathInfo from;
    if (!lpExistingFileName) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    if (!Resolve(lpExistingFileName, from)) return FALSE;
    // A delayed move only records a request and touches no file now. The source must exist at call
    // time, and combining it with COPY_ALLOWED is rejected.
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (dwFlags & MOVEFILE_COPY_ALLOWED) {
            SetErr(ERROR_INVALID_PARAMETER, EINVAL);
            return FALSE;
        }
        if (!from.exists) {
            SetNotFound(from);
            return FALSE;
        }
        std::string to;
        if (lpNewFileName) {
            DWORD err = 0;
            std::string full = FullWinPath(lpNewFileName, &err);
            if (full.empty()) {
                SetErr(err, CrtErrnoOfWinError(err));
                return FALSE;
            }
            to = std::string((dwFlags & MOVEFILE_REPLACE_EXISTING) ? "!" : "") + "\\??\\" + full;
        }
        DWORD rc = AppendPendingRename("\\??\\" + from.win, to);
        if (rc != ERROR_SUCCESS) {
            SetErr(rc, CrtErrnoOfWinError(rc));
            return FALSE;
        }
        return TRUE;
    }
    // An immediate move, unlike a delayed one, needs a destination.
    if (!lpNewFileName) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    PathInfo to;
    if (!Resolve(lpNewFileName, to)) return FALSE;
    return RenamePath(from, to, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0, (dwFlags & MOVEFILE_COPY_ALLOWED) != 0)
               ? TRUE
               : FALSE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    PathInfo from;
    if (!Resolve(lpExistingFileName, from)) return FALSE;
    // The destination is handed on as the caller's string; only the source is resolved here.
    return CopyFileContents(from, lpNewFileName, bFailIfExists != FALSE) ? TRUE : FALSE;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (!lpFileName) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return 0;
    }
    DWORD err = 0;
    std::string full = FullWinPath(lpFileName, &err);
    if (full.empty()) {
        SetErr(err, CrtErrnoOfWinError(err));
        return 0;
    }
    // Same convention as CopyOut. When the buffer is too small, lpFilePart is left untouched.
    if (!lpBuffer || nBufferLength <= full.size()) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    if (lpFilePart) {
        // lpFilePart points into the caller's buffer after the last backslash: "C:\dir\f.txt"
        // points at "f.txt", and "C:\" gives null.
        size_t bs = full.rfind('\\');
        *lpFilePart = (bs == std::string::npos || bs + 1 == full.size()) ? nullptr : lpBuffer + bs + 1;
    }
    return static_cast<DWORD>(full.size());
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return CopyOut(CurrentDirectory(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    PathInfo p;
    if (!Resolve(lpPathName, p)) return FALSE;
    if (!p.exists) {
        SetNotFound(p);
        return FALSE;
    }
    if (!S_ISDIR(p.st.st_mode)) {
        SetErr(ERROR_DIRECTORY, ENOENT);
        return FALSE;
    }
    // Stores the resolved Windows form, not the caller's spelling.
    SetCurrentDirectoryPath(p.win);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    // Only the null module, the executable itself, is answered.
    if (hModule) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return 0;
    }
    std::string w = WinPathOfHost(ExeHostPath());
    if (w.empty()) {
        SetErr(ERROR_FILE_NOT_FOUND, ENOENT);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetErr(ERROR_INSUFFICIENT_BUFFER, ERANGE);
        return 0;
    }
    // When the path does not fit, nSize−1 characters are kept and nSize is returned with
    // INSUFFICIENT_BUFFER. "C:\app.exe" with nSize 5 yields "C:\a".
    if (nSize <= w.size()) {
        // Cut, and still ended by a NUL.
        std::memcpy(lpFilename, w.c_str(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetErr(ERROR_INSUFFICIENT_BUFFER, ERANGE);
        return nSize;
    }
    std::memcpy(lpFilename, w.c_str(), w.size() + 1);
    // A success clears the last error explicitly.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(w.size());
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(ConfiguredDir("WindowsDir", "C:\\WINDOWS"), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(ConfiguredDir("SystemDir", "C:\\WINDOWS\\system32"), lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string path;
    auto env = EnvironmentEntries();
    // Variables are tried in this order, with names compared case-insensitively and empty values
    // skipped. A value that FullWinPath rejects leaves path empty, so the next name is tried.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        for (auto& kv : env)
            if (IEquals(kv.first, name) && !kv.second.empty()) {
                DWORD err = 0;
                path = FullWinPath(kv.second, &err);
                break;
            }
        if (!path.empty()) break;
    }
    if (path.empty()) path = ConfiguredDir("WindowsDir", "C:\\WINDOWS");
    // The added backslash is counted in the size CopyOut reports.
    if (path.back() != '\\') path += '\\';
    return CopyOut(path, lpBuffer, nBufferLength);
}

}  // namespace win
