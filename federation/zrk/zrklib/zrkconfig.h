// Package-manager basics: result codes, the status member, the location of
// the package manager's files, the global lock, the log, version comparison
// and the identity of the running platform.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/strings.h"

// Result codes of every package-manager operation. 14, 32, 34, 35 and 36 are
// also action codes of the install transaction.
enum ZRKError {
    ZRK_ERR_OK = 0,
    ZRK_ERR_MEMORY = 1,
    ZRK_ERR_ARGUMENT = 2,
    ZRK_ERR_EOF = 3,
    ZRK_ERR_IO = 4,
    ZRK_ERR_CORRUPT = 5,
    ZRK_ERR_UNSUPPORTED = 6,
    ZRK_ERR_NOTFOUND = 7,
    ZRK_ERR_FILECOLLISION = 8,
    ZRK_ERR_PERMISSIONS = 9,
    ZRK_ERR_NOUSER = 10,
    ZRK_ERR_NOGROUP = 11,
    ZRK_ERR_DEPENDENCY = 12,
    ZRK_ERR_ALREADYINSTALLED = 13,
    ZRK_ERR_UPGRADE = 14,
    ZRK_ERR_DOWNGRADE = 15,
    ZRK_ERR_BUSY = 16,
    ZRK_ERR_SCRIPTFAILED = 17,
    ZRK_ERR_NODEVICE = 18,
    ZRK_ERR_NOLANGUAGE = 19,
    ZRK_ERR_NOSPACE = 20,
    ZRK_ERR_COMMITFAIL = 21,
    ZRK_ERR_ROLLBACKFAIL = 22,
    ZRK_ERR_EXISTS = 23,
    ZRK_ERR_PLATFORM = 24,
    ZRK_ERR_ABORTED = 25,
    ZRK_ERR_BADSIG = 26,
    ZRK_ERR_WRONGTYPE = 27,
    ZRK_ERR_WRONGATTRIBUTES = 28,
    ZRK_ERR_WRONGLINK = 29,
    ZRK_ERR_DOWNLOAD = 30,
    ZRK_ERR_INTERNAL = 31,
    ZRK_ERR_OBSOLETE = 32,
    ZRK_ERR_CONFLICT = 33,
    ZRK_ERR_REINSTALL = 34,
    ZRK_ERR_PATCH = 35,
    ZRK_ERR_BUNDLE = 36,
};

// The status member of package-manager objects that can fail while being
// built; callers test IsOk after construction.
class ZRKStatus {
public:
    ZRKStatus() : code_(0) {}
    int32_t Set(int32_t code) {
        code_ = code;
        return code;
    }
    int32_t Get() const { return code_; }
    bool IsOk() const { return code_ == 0; }

private:
    int32_t code_;
};

// {size (set by the caller, not examined), major, minor, build, level}.
struct ZRKVersionInfo {
    int32_t size;
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t level;
};

// File names of the package manager; all lie in the Windows directory.
#define ZRK_LOCK_FILE "kxtzrk.lck"
#define ZRK_LOG_FILE "kxtzrk.log"
#define ZRK_DB_FILE "kxtzrk.db"
#define ZRK_REGISTRY_FILE "kxtzrkreg.ini"

// The log is set aside as "<name>.old" once it is larger than this.
constexpr uint32_t ZRK_LOG_LIMIT = 1000000;
// Longest message of one log entry.
constexpr uint32_t ZRK_LOG_MESSAGE_MAX = 0x10000;
// Time-out of the global lock in ms (before win::TimeoutMs scaling).
constexpr uint32_t ZRK_LOCK_TIMEOUT_MS = 30000;

// Full Windows path of a package-manager file: 0, or 31 when the Windows
// directory cannot be read or the joined path does not fit in 259 characters.
int32_t GetZRKFilePath(const char* name, String& out);

// Appends one line to kxtzrk.log: the local time (19 characters of the
// runtime's asctime text), " (<file>:<line>) ", then the message made from
// the format and arguments (cut at 65536 characters). The finished line is
// written as text. Only the base name of sourceFile is written, so callers
// may pass __FILE__. A failed write is dropped silently.
void ZRKLog(const char* sourceFile, int line, const char* format, ...);

// Global lock over all package operations (file kxtzrk.lck, held open with no
// sharing). ZRKLock: 0; 16 when another holder keeps it through 30 s; 4 when
// the lock file cannot be opened for any other reason (a failed open, a
// directory in its place), logged "ZRK_ERR_IO"; 31 when its path cannot be
// built. ZRKUnlock: 0, or 31 when this process does not hold it. Not
// re-entrant.
int32_t ZRKLock();
int32_t ZRKUnlock();

// Compares two dotted version texts numerically: 1 when a is newer, -1 when
// older, 0 when they count as equal ("+" marks a component as this-or-later;
// a shorter text equals a longer one with the same leading components unless
// longerIsNewer applies). Null texts count as empty.
int CompareVersions(const char* a, const char* b, int limitToThree, int longerIsNewer);

// Identity of the running system, "win-<nt|9x>-<version>-i386".
class ZRKPlatform : public BaseObject {
public:
    ZRKPlatform();
    ~ZRKPlatform() override;

    // The platform text, or null when the status is not 0.
    const char* GetPlatform() const;
    // 1 when a header's platform pattern ("win-nt-4+-i386", "*-*-*-*" ...)
    // matches the running platform, else 0.
    int Match(const char* pattern) const;

    ZRKStatus status;

private:
    int32_t BuildPlatformString(String& out);

    DynStringList components_;
    String text_;
};

// The process-wide platform instance, built before main.
ZRKPlatform* GetZRKPlatform();
