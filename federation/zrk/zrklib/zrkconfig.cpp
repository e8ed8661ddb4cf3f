// Package-manager file locations, global lock, log, version comparison and
// platform identity.
#include "federation/zrk/zrklib/zrkconfig.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/files.h"
#include "common/formatter.h"
#include "common/sysutil.h"
#include "platform/win.h"

namespace {

const uint32_t kPathSize = 260;

// The path of a package-manager file without any logging, so the log itself
// can find its file: a failure here must not write a log entry, which would
// look for the log's path again.
int32_t BuildZRKFilePath(const char* name, String& out) {
    if (name == nullptr || *name == '\0') return ZRK_ERR_INTERNAL;
    char buffer[kPathSize];
    buffer[0] = '\0';
    win::UINT n = win::GetWindowsDirectory(buffer, kPathSize);
    buffer[kPathSize - 1] = '\0';
    if (n == 0 || n >= kPathSize || n != strlen(buffer)) return ZRK_ERR_INTERNAL;
    if (JoinPathBuf(buffer, name, kPathSize) == nullptr) return ZRK_ERR_INTERNAL;
    // The join must hold the whole name: a result cut at the path limit
    // names another file.
    size_t joined = strlen(buffer);
    size_t nameLength = strlen(name);
    if (joined < nameLength) return ZRK_ERR_INTERNAL;
    for (size_t i = 0; i < nameLength; ++i) {
        char want = name[i] == '/' ? '\\' : name[i];
        if (buffer[joined - nameLength + i] != want) return ZRK_ERR_INTERNAL;
    }
    ToBackslashesBuf(buffer);
    if (out.Assign(buffer) != 0) return ZRK_ERR_MEMORY;
    return ZRK_ERR_OK;
}

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// The leading decimal number of a version component, as the runtime's
// 32-bit strtol reads it (no digits give 0; out-of-range values clamp).
int32_t ComponentNumber(const char* text) {
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t GetZRKFilePath(const char* name, String& out) {
    int32_t rc = BuildZRKFilePath(name, out);
    if (rc != ZRK_ERR_OK) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    return ZRK_ERR_OK;
}

void ZRKLog(const char* sourceFile, int line, const char* format, ...) {
    if (format == nullptr) return;

    char stamp[32] = "";
    {
        // The runtime's time texts live in shared buffers; workers log too.
        static std::mutex timeMutex;
        std::lock_guard<std::mutex> guard(timeMutex);
        win::time_t now = win::time(nullptr);
        struct tm* local = win::localtime(&now);
        const char* text = local != nullptr ? win::asctime(local) : nullptr;
        if (text != nullptr) {
            strncpy(stamp, text, 19);
            stamp[19] = '\0';
        }
    }

    String message;
    va_list args;
    va_start(args, format);
    FormatInto(message, static_cast<int>(ZRK_LOG_MESSAGE_MAX), format, args);
    va_end(args);

    String entry;
    if (entry.Printf("%s (%s:%d) ", stamp, BaseName(sourceFile != nullptr ? sourceFile : ""), line) != 0) {
        return;
    }
    if (entry.Append(message) != 0) return;

    String path;
    if (BuildZRKFilePath(ZRK_LOG_FILE, path) != ZRK_ERR_OK) return;
    FILE* stream = OpenRotating(path, "a", ZRK_LOG_LIMIT);
    if (stream == nullptr) return;
    win::fwrite(static_cast<const char*>(entry), 1, entry.Length(), stream);
    win::fclose(stream);
}

int32_t ZRKLock() {
    String path;
    if (GetZRKFilePath(ZRK_LOCK_FILE, path) != ZRK_ERR_OK) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    int why = 0;
    if (!LockFileAcquire(path, static_cast<uint32_t>(win::TimeoutMs(ZRK_LOCK_TIMEOUT_MS)), &why)) {
        // Only another holder makes the package manager busy.
        if (why != 4) {
            ZRKLog(__FILE__, __LINE__, "ZRK_ERR_IO\n");
            return ZRK_ERR_IO;
        }
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_BUSY");
        return ZRK_ERR_BUSY;
    }
    return ZRK_ERR_OK;
}

int32_t ZRKUnlock() {
    String path;
    if (GetZRKFilePath(ZRK_LOCK_FILE, path) != ZRK_ERR_OK) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    // -1 (lock file left behind) is still a released lock.
    if (LockFileRelease(path) == 0) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    return ZRK_ERR_OK;
}

int CompareVersions(const char* a, const char* b, int limitToThree, int longerIsNewer) {
    DynStringList pa;
    DynStringList pb;
    pa.Split(a != nullptr ? a : "", ".");
    pb.Split(b != nullptr ? b : "", ".");
    int na = pa.Length();
    int nb = pb.Length();
    int n = na < nb ? na : nb;
    if (limitToThree && n > 3) n = 3;

    for (int i = 0; i < n; ++i) {
        const char* ca = pa.Item(i);
        const char* cb = pb.Item(i);
        if (ca == nullptr) ca = "";
        if (cb == nullptr) cb = "";
        int32_t va = ComponentNumber(ca);
        int32_t vb = ComponentNumber(cb);
        if (va > vb) return strchr(cb, '+') != nullptr ? 0 : 1;
        if (va < vb) return strchr(ca, '+') != nullptr ? 0 : -1;
    }

    if (longerIsNewer && na > nb) {
        const char* last = nb > 0 ? pb.Item(nb - 1) : nullptr;
        if (last == nullptr || strchr(last, '+') == nullptr) return 1;
    }
    return 0;
}

ZRKPlatform::ZRKPlatform() {
    int32_t rc = BuildPlatformString(text_);
    if (rc == ZRK_ERR_OK) {
        if (components_.Split(text_, "-") != 0 || components_.Length() != 4) rc = ZRK_ERR_INTERNAL;
    }
    if (rc != ZRK_ERR_OK) {
        ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
        status.Set(ZRK_ERR_INTERNAL);
    }
}

ZRKPlatform::~ZRKPlatform() = default;

int32_t ZRKPlatform::BuildPlatformString(String& out) {
    out = "win-";
    win::OSVERSIONINFO info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!win::GetVersionEx(&info)) return ZRK_ERR_UNSUPPORTED;
    String version;
    if (info.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS) {
        out.Append("9x-");
        version = info.dwMinorVersion == 0 ? "95" : "98";
    } else if (info.dwPlatformId == win::VER_PLATFORM_WIN32_NT) {
        out.Append("nt-");
        if (version.Printf("%d.%d", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion)) !=
            0) {
            return ZRK_ERR_INTERNAL;
        }
    } else {
        return ZRK_ERR_UNSUPPORTED;
    }
    if (out.Append(version) != 0 || out.Append("-i386") != 0) return ZRK_ERR_MEMORY;
    return ZRK_ERR_OK;
}

const char* ZRKPlatform::GetPlatform() const {
    if (!status.IsOk()) return nullptr;
    return text_;
}

int ZRKPlatform::Match(const char* pattern) const {
    if (!status.IsOk() || pattern == nullptr) return 0;
    DynStringList parts;
    if (parts.Split(pattern, "-") != 0 || parts.Length() != 4) return 0;
    for (int i = 0; i < 4; ++i) {
        const char* want = parts.Item(i);
        const char* have = components_.Item(i);
        if (want == nullptr || have == nullptr) return 0;
        if (strcmp(want, "*") == 0 || strcmp(have, "*") == 0) continue;
        if (i == 2) {
            if (CompareVersions(want, have, 0, 0) != 0) return 0;
        } else if (strcmp(want, have) != 0) {
            return 0;
        }
    }
    return 1;
}

ZRKPlatform* GetZRKPlatform() {
    // Built on first use: before main the platform layer's own statics may
    // not exist yet. The machine's version does not change during a run.
    static ZRKPlatform platform;
    return &platform;
}
