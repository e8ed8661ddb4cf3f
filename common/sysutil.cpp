/*
 * Wraps Windows runtime and Win32 calls for paths, files, processes, pipes, logon, time and error
 * texts. Most functions check for null or empty arguments first and answer false, 0, -1 or null
 * instead of calling through. Path texts are handled with backslashes and bounded by kPathSize;
 * joins and normalizations are built in std::string and copied out only when they fit whole, so an
 * over-long result is refused rather than cut. The pipe calls, and the runtime time calls that
 * return shared static storage, are each serialized by a mutex that lives for the whole process.
 */
#include "common/sysutil.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/strings.h"
#include "platform/win.h"
#include "platform/winstring.h"

namespace {

// This is the size of the local path buffers here; path texts that don't fit in it are refused
// rather than cut.
const uint32_t kPathSize = 260;

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// Copies text into out when it fits with its NUL; false otherwise.
bool CopyIfFits(char* out, uint32_t size, const std::string& text) {
    // The NUL needs room too, so a 9-character text needs a size of 10 or more.
    if (text.size() >= size) return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths and file attributes

bool PathExists(const char* path) {
    if (path == nullptr) return false;
    // Only null is refused here; an empty text goes to Path as it is, unlike in PathIsWritable.
    return Path(path).Exists();
}

bool PathIsWritable(const char* path) {
    if (Empty(path)) return false;
    return Path(path).IsWritable();
}

bool MakeWritable(const char* path) {
    if (!PathExists(path)) return false;
    // 0600 carries the owner write bit, and the answer is whether _chmod succeeded.
    return win::_chmod(path, 0600) == 0;
}

int TruncateFile(const char* path, int32_t length) {
    if (Empty(path) || length < 0) return 0;
    // Keep the first length bytes (padding with zeros when the file is
    // shorter) and write them back.
    FILE* in = win::fopen(path, "rb");
    if (in == nullptr) return 0;
    // The vector starts zeroed, so a shorter file is padded. A 10-byte file truncated to 16 ends
    // with six zero bytes; truncated to 4, it keeps its first four.
    std::vector<char> data(static_cast<size_t>(length), '\0');
    size_t got = win::fread(data.data(), 1, data.size(), in);
    // A short read is an error only when ferror says so; reaching end of file is the padding case.
    bool readFailed = got < data.size() && win::ferror(in);
    win::fclose(in);
    if (readFailed) return 0;
    // Reopening with "wb" empties the file before the kept bytes are written back.
    FILE* out = win::fopen(path, "wb");
    if (out == nullptr) return 0;
    bool ok = win::fwrite(data.data(), 1, data.size(), out) == data.size();
    // A failing fclose can mean buffered bytes never reached the file, so it counts as failure
    // too.
    if (win::fclose(out) != 0) ok = false;
    return ok ? 1 : 0;
}

int MakeParentDirectories(const char* path) {
    if (Empty(path)) return 6;
    size_t n = strlen(path);
    if (n >= kPathSize) return 6;  // never create directories of a cut path
    char buf[kPathSize];
    memcpy(buf, path, n + 1);
    // Starting at 1 skips a leading backslash, which would otherwise give an empty directory name.
    // Prefixes are created in order, so "C:\a\b\f.txt" tries "C:", "C:\a" and "C:\a\b", never the
    // last piece. Failures of _mkdir, such as an existing directory, are ignored, and only
    // backslashes split the path.
    for (size_t i = 1; i < n; ++i) {
        if (buf[i] != '\\') continue;
        buf[i] = '\0';
        win::_mkdir(buf);
        buf[i] = '\\';
    }
    return 0;
}

FILE* OpenCreate(const char* path, const char* mode) {
    if (Empty(path) || Empty(mode)) return nullptr;
    FILE* f = win::fopen(path, mode);
    // Only writing and appending modes can create a file, so only they retry, once, after making
    // the parent directories.
    if (f == nullptr && (mode[0] == 'w' || mode[0] == 'a')) {
        MakeParentDirectories(path);
        f = win::fopen(path, mode);
    }
    return f;
}

uint32_t GetTempDirectory(char* buffer, uint32_t size) {
    if (buffer == nullptr) return 0;
    // The buffer starts as an empty text before GetTempPathA fills it, and GetTempPathA's answer
    // is passed back as is.
    if (size > 0) buffer[0] = '\0';
    return win::GetTempPathA(size, buffer);
}

char* MakeTempName(char* buffer, const char* dir, const char* subdir, uint32_t size) {
    if (buffer == nullptr || size == 0) return nullptr;
    std::string where;
    bool inDir = dir != nullptr && subdir != nullptr;
    // dir and subdir are joined directly with no separator added. When either is null, _tempnam
    // gets no directory at all.
    if (inDir) where = std::string(dir) + subdir;
    char* name = win::_tempnam(inDir ? where.c_str() : nullptr, "T");
    if (name == nullptr) return nullptr;
    bool fits = CopyIfFits(buffer, size, name);
    // The name from _tempnam is heap memory owned by the caller, so it is freed whether or not it
    // fit.
    free(name);
    return fits ? buffer : nullptr;
}

// ---------------------------------------------------------------------------
// Path texts

char* ToSlashesBuf(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    return text;
}

char* ToBackslashesBuf(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    return text;
}

String& ToSlashes(String& s) {
    // An unallocated String shares the static empty text, which must not be written.
    if (s.GetPointer() != nullptr) ToSlashesBuf(s.GetPointer());
    return s;
}

String& ToBackslashes(String& s) {
    if (s.GetPointer() != nullptr) ToBackslashesBuf(s.GetPointer());
    return s;
}

int CollapseBackslashes(char* out, const char* src, uint32_t size) {
    if (out == nullptr || Empty(src) || size == 0) return 0;
    std::string r;
    for (const char* p = src; *p; ++p) {
        // A backslash that follows another is dropped, so a run of three between two names becomes
        // one. An empty source answers 0.
        if (*p == '\\' && p != src && p[-1] == '\\') continue;
        r += *p;
    }
    return CopyIfFits(out, size, r) ? 1 : 0;
}

char* JoinPathBuf(char* buffer, const char* name, uint32_t size) {
    if (buffer == nullptr || name == nullptr) return nullptr;
    std::string j;
    // A non-empty buffer gets a separator before name, and any doubled separator is collapsed
    // below. For example, "C:\dir\" joined with "/sub/f" ends as "C:\dir\sub\f".
    if (*buffer) {
        j = buffer;
        j += '\\';
    }
    j += name;
    for (char& c : j) {
        if (c == '/') c = '\\';
    }
    char collapsed[kPathSize];
    // A join longer than a path can be is refused, never cut to another path.
    if (!CollapseBackslashes(collapsed, j.c_str(), sizeof collapsed)) return nullptr;
    if (strlen(collapsed) >= size) return nullptr;
    strcpy(buffer, collapsed);
    return buffer;
}

String& JoinPath(String& s, const char* name) {
    char buf[kPathSize];
    // JoinPathBuf rewrites its buffer in place, so the text is copied out first; on any failure s
    // keeps its old text.
    const char* text = s;
    if (strlen(text) >= sizeof buf) return s;
    strcpy(buf, text);
    if (JoinPathBuf(buf, name, sizeof buf) != nullptr) s = buf;
    return s;
}

int NormalizeRootedPath(char* out, const char* path, uint32_t size) {
    // Only texts starting with a backslash are taken; NormalizePath strips the prefix before it.
    if (out == nullptr || Empty(path) || path[0] != '\\') return 0;
    if (strlen(path) >= kPathSize) return 0;
    std::vector<std::string> pieces;
    std::string cur;
    for (const char* p = path;; ++p) {
        if (*p == '\\' || *p == '\0') {
            // Empty pieces left by doubled or trailing backslashes are dropped here.
            if (!cur.empty()) pieces.push_back(cur);
            cur.clear();
            if (*p == '\0') break;
        } else {
            cur += *p;
        }
    }
    std::vector<const std::string*> kept;
    int skip = 0;
    // Walking from the last piece lets each ".." count one earlier piece to skip. For example,
    // "\a\b\..\.\c" keeps c, ignores ".", counts one skip for "..", drops b and keeps a, giving
    // "\a\c". A ".." with no piece left above it simply vanishes.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (*it == ".") continue;
        if (*it == "..") {
            ++skip;
            continue;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        kept.push_back(&*it);
    }
    std::string r;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        r += '\\';
        r += **it;
    }
    // If every piece was removed, the root itself remains.
    if (r.empty()) r = "\\";
    return CopyIfFits(out, size, r) ? 1 : 0;
}

int NormalizePath(char* out, const char* path, uint32_t size) {
    if (out == nullptr || Empty(path) || size <= 2) return 0;
    // The text needs two characters before a backslash at index 2, such as "C:". Those two are
    // kept verbatim and the rest is normalized, so "C:\x\..\y" becomes "C:\y".
    if (strlen(path) < 3 || path[2] != '\\') return 0;
    char rest[kPathSize];
    if (!NormalizeRootedPath(rest, path + 2, sizeof rest)) return 0;
    std::string r(path, 2);
    r += rest;
    return CopyIfFits(out, size, r) ? 1 : 0;
}

void SplitPathParts(const char* path, PathParts* parts) {
    if (parts == nullptr) return;
    // The parts are zeroed first, so a null or too-long path leaves every part empty.
    memset(parts, 0, sizeof *parts);
    if (path == nullptr || strlen(path) >= kPathSize) return;
    win::_splitpath(path, parts->drive, parts->dir, parts->fname, parts->ext);
}

void MakePathParts(char* out, const PathParts* parts) {
    if (out == nullptr) return;
    out[0] = '\0';
    if (parts == nullptr) return;
    win::_makepath(out, parts->drive, parts->dir, parts->fname, parts->ext);
}

win::HANDLE FileFindFirst(const char* pattern, win::WIN32_FIND_DATAA* data) {
    if (Empty(pattern) || data == nullptr) return win::INVALID_HANDLE_VALUE;
    return win::FindFirstFileA(pattern, data);
}

bool FileFindNext(win::HANDLE handle, win::WIN32_FIND_DATAA* data) {
    if (data == nullptr) return false;
    return win::FindNextFileA(handle, data) != 0;
}

bool FileFindClose(win::HANDLE handle) { return win::FindClose(handle) != 0; }

const char* FileFindName(const win::WIN32_FIND_DATAA* data) { return data != nullptr ? data->cFileName : nullptr; }

// ---------------------------------------------------------------------------
// Processes

namespace {

const char kHiddenVariable[] = "AP_PARENT_PID";

// The environment block of this process without the hidden variable: a
// sequence of NUL-terminated "NAME=value" texts ended by an empty text.
bool ChildEnvironment(std::vector<char>* out) {
    std::vector<char>& block = *out;
    char* env = win::GetEnvironmentStringsA();
    if (env == nullptr) return false;
    {
        const size_t nameLen = sizeof kHiddenVariable - 1;
        for (const char* p = env; *p; p += strlen(p) + 1) {
            // Names match without regard to case and must be followed by '=', so a longer name
            // that merely starts the same way is kept.
            if (win::_strnicmp(p, kHiddenVariable, nameLen) == 0 && p[nameLen] == '=') continue;
            block.insert(block.end(), p, p + strlen(p) + 1);
        }
        win::FreeEnvironmentStringsA(env);
    }
    // A Win32 environment block ends with an extra NUL, and an empty block still needs two, hence
    // the first push.
    if (block.empty()) block.push_back('\0');
    block.push_back('\0');
    return true;
}

}  // namespace

int LaunchProcess(const char* commandLine, int wait) {
    if (Empty(commandLine)) return -1;
    // CreateProcessA takes a writable command line, so a private copy is passed.
    std::vector<char> cmd(commandLine, commandLine + strlen(commandLine) + 1);
    std::vector<char> env;
    if (!ChildEnvironment(&env)) return -1;
    win::STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // STARTF_USESHOWWINDOW makes CreateProcessA honour wShowWindow, so the child's window starts
    // hidden.
    si.dwFlags = win::STARTF_USESHOWWINDOW;
    si.wShowWindow = win::SW_HIDE;
    win::PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    // No handles are inherited, and the filtered block replaces this process's environment in the
    // child.
    if (!win::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, false, 0, env.data(), nullptr, &si, &pi)) {
        return -1;
    }
    int result = 0;
    // Without wait, the answer is 0 as soon as the process has started. With wait, it is the
    // child's exit code, or -1 when waiting or reading the code fails.
    if (wait) {
        win::DWORD code = 0;
        if (win::WaitForSingleObject(pi.hProcess, win::INFINITE) == win::WAIT_FAILED ||
            !win::GetExitCodeProcess(pi.hProcess, &code)) {
            result = -1;
        } else {
            result = static_cast<int>(code);
        }
    }
    // Both handles from CreateProcessA are closed once the process has started, whether or not the
    // wait succeeded.
    win::CloseHandle(pi.hProcess);
    win::CloseHandle(pi.hThread);
    return result;
}

namespace {

std::mutex& PipeMutex() {
    // Lives until exit, past the destruction of other statics.
    static std::mutex* m = new std::mutex;
    return *m;
}

}  // namespace

FILE* PipeOpen(const char* command, const char* mode) {
    if (Empty(command) || Empty(mode)) return nullptr;
    // _popen and _pclose run one at a time across threads through this lock.
    std::lock_guard<std::mutex> guard(PipeMutex());
    return win::_popen(command, mode);
}

int PipeClose(FILE* stream) {
    if (stream == nullptr) return -1;
    std::lock_guard<std::mutex> guard(PipeMutex());
    return win::_pclose(stream);
}

namespace {

// A writable copy of a text; null when no memory could be had.
std::unique_ptr<char[]> CopyOf(const char* text) {
    const size_t size = strlen(text) + 1;
    // nothrow new gives null instead of throwing, and LogonAndImpersonate checks for that.
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (copy) memcpy(copy.get(), text, size);
    return copy;
}

}  // namespace

bool LogonAndImpersonate(const char* user, const char* password, const char* domain) {
    if (Empty(user) || password == nullptr || domain == nullptr) return false;
    std::unique_ptr<char[]> ownUser = CopyOf(user);
    std::unique_ptr<char[]> ownPassword = CopyOf(password);
    std::unique_ptr<char[]> ownDomain = CopyOf(domain);
    if (!ownUser || !ownPassword || !ownDomain) return false;
    win::HANDLE token = nullptr;
    if (!win::LogonUserA(ownUser.get(), ownDomain.get(), ownPassword.get(), win::LOGON32_LOGON_INTERACTIVE,
                         win::LOGON32_PROVIDER_DEFAULT, &token)) {
        // A missing privilege ends the attempt, while any other failure retries once with an empty
        // domain.
        if (win::GetLastError() == win::ERROR_PRIVILEGE_NOT_HELD) return false;
        char noDomain[] = "";
        if (!win::LogonUserA(ownUser.get(), noDomain, ownPassword.get(), win::LOGON32_LOGON_INTERACTIVE,
                             win::LOGON32_PROVIDER_DEFAULT, &token))
            return false;
    }
    // The impersonation keeps its own copy of the token.
    const bool impersonating = win::ImpersonateLoggedOnUser(token) != win::FALSE;
    // The token handle is closed whether or not impersonation worked.
    win::CloseHandle(token);
    return impersonating;
}

// ---------------------------------------------------------------------------
// Time, date and error texts

namespace {

char* CopyText(const char* text, char* buffer, uint32_t size) {
    // The buffer becomes an empty text first. Because strncpy leaves a cut copy unterminated, the
    // NUL at size - 1 is written here.
    buffer[0] = '\0';
    if (text == nullptr) return buffer;
    strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return buffer;
}

std::mutex& TimeMutex() {
    // Lives until exit, past the destruction of other statics.
    static std::mutex* m = new std::mutex;
    return *m;
}

}  // namespace

char* AscTimeCopy(const struct tm* t, char* buffer, uint32_t size) {
    // asctime's text takes 26 bytes (24 characters, a newline and the NUL), hence the size must be
    // above 25.
    if (t == nullptr || buffer == nullptr || size <= 25) return nullptr;
    // asctime, localtime and gmtime return shared static storage. Holding this lock from the call
    // until the copy is made keeps another wrapper from overwriting that storage meanwhile.
    std::lock_guard<std::mutex> guard(TimeMutex());
    return CopyText(win::asctime(t), buffer, size);
}

char* CTimeCopy(time_t t, char* buffer, uint32_t size) {
    if (buffer == nullptr || size <= 25) return nullptr;
    std::lock_guard<std::mutex> guard(TimeMutex());
    struct tm* local = win::localtime(&t);
    return CopyText(local != nullptr ? win::asctime(local) : nullptr, buffer, size);
}

struct tm* GmTimeCopy(time_t t, struct tm* out) {
    if (out == nullptr) return nullptr;
    // The output is zeroed even when the conversion fails and null comes back.
    memset(out, 0, sizeof *out);
    std::lock_guard<std::mutex> guard(TimeMutex());
    struct tm* r = win::gmtime(&t);
    if (r == nullptr) return nullptr;
    *out = *r;
    return out;
}

struct tm* LocalTimeCopy(time_t t, struct tm* out) {
    if (out == nullptr) return nullptr;
    memset(out, 0, sizeof *out);
    std::lock_guard<std::mutex> guard(TimeMutex());
    struct tm* r = win::localtime(&t);
    if (r == nullptr) return nullptr;
    *out = *r;
    return out;
}

char* NowText(char* buffer, uint32_t size) {
    if (buffer == nullptr || size <= 25) return nullptr;
    struct tm now;
    // Each helper takes the time lock on its own and the lock is not held here, so the calls don't
    // nest.
    if (LocalTimeCopy(win::time(nullptr), &now) == nullptr || AscTimeCopy(&now, buffer, size) == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    // Index 19 ends the text after the seconds, dropping the year and the newline and leaving "Www
    // Mmm dd hh:mm:ss".
    buffer[19] = '\0';
    return buffer;
}

String& NowString(String& s) {
    // kPathSize bytes are well above the 26 that NowText needs.
    char buf[kPathSize];
    s = NowText(buf, sizeof buf);
    return s;
}

char* ErrorText(int errnum, char* buffer, uint32_t size) {
    if (buffer == nullptr || size < 80) return nullptr;
    // The Windows runtime's texts, by its errno numbers.
    // clang-format off
    static const char* const kTexts[] = {
        "No error", "Operation not permitted", "No such file or directory", "No such process",
        "Interrupted function call", "Input/output error", "No such device or address",
        "Arg list too long", "Exec format error", "Bad file descriptor", "No child processes",
        "Resource temporarily unavailable", "Not enough space", "Permission denied", "Bad address",
        "Unknown error", "Resource device", "File exists", "Improper link", "No such device",
        "Not a directory", "Is a directory", "Invalid argument", "Too many open files in system",
        "Too many open files", "Inappropriate I/O control operation", "Unknown error",
        "File too large", "No space left on device", "Invalid seek", "Read-only file system",
        "Too many links", "Broken pipe", "Domain error", "Result too large", "Unknown error",
        "Resource deadlock avoided", "Unknown error", "Filename too long", "No locks available",
        "Function not implemented", "Directory not empty", "Illegal byte sequence",
    };
    // clang-format on
    const int count = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    // Numbers outside the table, including negative ones, get "Unknown error".
    return CopyText(errnum >= 0 && errnum < count ? kTexts[errnum] : "Unknown error", buffer, size);
}

char* StrTok(char* text, const char* delimiters, char** context) {
    if (delimiters == nullptr || context == nullptr) return nullptr;
    // strtok_r keeps its position in *context, so separate callers each walk their own text.
    return strtok_r(text, delimiters, context);
}
