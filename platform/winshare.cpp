// Share modes between opens, in one process or several, and the file
// operations that must respect them (delete, rename, copy).
//
// Every open holds open-file-description locks on marker bytes far beyond
// any data: one range says "open for reading", one "open for writing", one
// "denies reading", one "denies writing". An open takes its own markers
// first and then looks for markers that conflict with it, and gives up its
// open on one: of two conflicting opens, at least one sees the other's
// markers, so they are never both let in (racing, both may be refused). The
// kernel drops the markers when the last descriptor of the open closes, also
// when a process dies, so no stale share state survives.
//
// A guard lock in the root makes the other steps one with their checks: a
// new file's creation with its markers, the choice of a free marker byte
// for a descriptor that cannot read, a delete or rename with its look for
// opens (which also holds a deny-read marker while it runs, for the opens
// that take no guard). An open that only reads takes no guard: it needs
// none of these, and a program refused because another holds a file can
// still read its texts. The guard is never waited for without limit, since
// its holder may be stopped (Ctrl+Z, a debugger) for as long as it likes:
// holds last microseconds (a create run's at most kKeptTime), so a call
// that waits kGuardWaitMs (scaled by WIN_TIMEOUT_SCALE) for it fails as a
// sharing violation, as when another holds the file.
//
// A test seam (testing.h) runs a hook between the steps of each open, delete
// and rename, so that a test can bring in a conflicting call at any of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fastpaths.h"
#include "platform/win.h"
#include "platform/wincrt.h"
#include "platform/winhost.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace win {
namespace host {

namespace {

constexpr off_t kBase = off_t(1) << 60;
constexpr off_t kSlots = 4096;
constexpr off_t kReaders = kBase;
constexpr off_t kWriters = kBase + kSlots;
constexpr off_t kDenyRead = kBase + 2 * kSlots;
constexpr off_t kDenyWrite = kBase + 3 * kSlots;

// A run of creates keeps the lock from one new file to the next for at most
// this many files or this long, so that other processes get their turn.
// WIN_NO_KEPT_SHARE_LOCK (fastpaths.h) drops it after every file.
constexpr int kKeptCreates = 64;
constexpr auto kKeptTime = std::chrono::milliseconds(2);

// The longest wait for the guard (before WIN_TIMEOUT_SCALE): far beyond any
// hold of a running process, even a slow one. A waiter looks again after a
// pause that grows to kGuardPollNs, short beside a create run's hold.
constexpr int kGuardWaitMs = 1000;
constexpr long kGuardPollNs = 100 * 1000;

struct Guard {
    std::recursive_mutex mu;
    int depth = 0;
    int fd = -1;
    bool stale = false;
    // The outermost guard open now may go on: the lock is held, or there is
    // no lock file to take it in.
    bool held = false;
    std::string root;
    // The host lock is held with no guard open: a create run keeps it.
    bool kept = false;
    // The outermost guard open now may keep the lock when it ends.
    bool mayKeep = false;
    int keptCreates = 0;  // new files made since the lock was taken
    std::chrono::steady_clock::time_point lockedAt;
};

// Create runs open on this thread.
thread_local int tCreateRuns = 0;
// Whether a run keeps the lock: read without the guard's mutex by calls that
// may wait, so that they pay nothing when none does.
std::atomic<bool> gKept{false};

void ForkedChild();

Guard& TheGuard() {
    static Guard* g = [] {
        Guard* made = new Guard;
        ::pthread_atfork(nullptr, nullptr, ForkedChild);
        return made;
    }();
    return *g;
}

// The lock of len bytes from start.
struct flock Range(short type, off_t start, off_t len) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fl;
}

std::atomic<void (*)(testing::ShareStep)> gShareStepHook{nullptr};

void Step(testing::ShareStep step) {
    if (auto hook = gShareStepHook.load(std::memory_order_acquire)) hook(step);
}

// A one-byte lock at start: F_OFD_SETLK's answer.
bool SetLock(int fd, short type, off_t start) {
    struct flock fl = Range(type, start, 1);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Takes the guard's lock (the lock file's first byte), waiting at most
// kGuardWaitMs (scaled); false when another process held it all that time.
// A lock the file system cannot give is not waited for: the calls go on
// without it.
bool Lock(int fd) {
    std::chrono::steady_clock::time_point deadline;
    struct timespec pause = {0, 10 * 1000};
    for (bool first = true;; first = false) {
        struct flock fl = Range(F_WRLCK, 0, 1);
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
        if (first) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs(kGuardWaitMs));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::nanosleep(&pause, nullptr);
        pause.tv_nsec = pause.tv_nsec * 2 < kGuardPollNs ? pause.tv_nsec * 2 : kGuardPollNs;
    }
}

// Gives back the guard's lock.
void Unlock(int fd) {
    int saved = errno;
    SetLock(fd, F_UNLCK, 0);
    errno = saved;
}

// A forked child shares the lock file's open description, and with it a lock
// its parent holds: it opens its own before it takes the lock.
void ForkedChild() {
    Guard& g = TheGuard();
    g.kept = false;
    gKept = false;
    g.stale = true;
}

// Releases a kept lock (caller holds mu, no guard open).
void DropKept(Guard& g) {
    if (!g.kept) return;
    g.kept = false;
    gKept = false;
    if (g.fd >= 0) Unlock(g.fd);
}

void ResetGuard() {
    Guard& g = TheGuard();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    if (g.depth == 0 && g.fd >= 0) {
        g.kept = false;
        gKept = false;
        ::close(g.fd);
        g.fd = -1;
        g.root.clear();
    } else {
        g.stale = true;  // held now: reopened by the next outermost guard
    }
}

bool AnyLock(int fd, off_t start, off_t len) {
    struct flock fl = Range(F_WRLCK, start, len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Takes one marker of a range: a shared lock on its first byte when the
// descriptor can read, else an exclusive lock on a free byte of the range
// (on a file no one else has opened yet, the first one).
bool TakeMarker(int fd, int access, off_t range, bool fresh) {
    if (access & kRead) return SetLock(fd, F_RDLCK, range);
    if (fresh) return SetLock(fd, F_WRLCK, range + 1);
    for (off_t i = 1; i < kSlots; ++i)
        if (!AnyLock(fd, range + i, 1)) return SetLock(fd, F_WRLCK, range + i);
    errno = EMFILE;
    return false;
}

// Takes the markers of an open; false with errno set.
bool TakeMarkers(int fd, int access, int deny, bool fresh) {
    bool ok = TakeMarker(fd, access, access & kRead ? kReaders : kWriters, fresh);
    if (ok && (access & kRead) && (access & kWrite)) ok = TakeMarker(fd, access, kWriters, fresh);
    if (ok && (deny & 1)) ok = TakeMarker(fd, access, kDenyRead, fresh);
    if (ok && (deny & 2)) ok = TakeMarker(fd, access, kDenyWrite, fresh);
    return ok;
}

bool Conflicts(int fd, int access, int deny) {
    if ((access & kRead) && AnyLock(fd, kDenyRead, kSlots)) return true;
    if ((access & kWrite) && AnyLock(fd, kDenyWrite, kSlots)) return true;
    if ((deny & 1) && AnyLock(fd, kReaders, kSlots)) return true;
    if ((deny & 2) && AnyLock(fd, kWriters, kSlots)) return true;
    return false;
}

// Sets the errors of a failed open(2) of the path; answers -1.
int OpenFailed(const PathInfo& p, int e) {
    if (e == ENOENT)
        SetNotFound(p);
    else
        SetErrFromHost(e);
    return -1;
}

// Sets the errors of a sharing violation; answers -1.
int SharingViolation() {
    SetErr(ERROR_SHARING_VIOLATION, EACCES);
    return -1;
}

// Takes an open's markers and then looks for markers that conflict with it
// (see the top of the file); on either failure closes fd, sets the errors
// and answers false.
bool MarkAndCheck(int fd, int access, int deny, bool fresh) {
    Step(testing::ShareStep::Opened);
    if (!TakeMarkers(fd, access, deny, fresh)) {
        int e = errno;
        ::close(fd);
        SetErrFromHost(e);
        return false;
    }
    Step(testing::ShareStep::Marked);
    if (Conflicts(fd, access, deny)) {
        ::close(fd);
        SharingViolation();
        return false;
    }
    return true;
}

// A delete's or rename's hold on a file, taken under the guard: a deny-read
// marker, taken before it looks for opens and kept until the call is done,
// so that an open without the guard either is seen or sees the marker.
class DeleteHold {
public:
    DeleteHold() = default;
    ~DeleteHold() { Drop(); }
    DeleteHold(const DeleteHold&) = delete;
    DeleteHold& operator=(const DeleteHold&) = delete;

    void Take(const std::string& hostPath) {
        Drop();
        int access = kRead;
        fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            access = kWrite;
            fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        marked_ = fd_ >= 0 && TakeMarker(fd_, access, kDenyRead, false);
        Step(testing::ShareStep::HoldMarked);
    }
    void Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Whether any open of the file exists (a file that cannot be opened has
    // none); one whose marker could not be taken counts as held.
    bool HeldOpen() const { return fd_ >= 0 && (!marked_ || AnyLock(fd_, kReaders, 2 * kSlots)); }

private:
    int fd_ = -1;
    bool marked_ = false;
};

}  // namespace

ShareGuard::ShareGuard() {
    Guard& g = TheGuard();
    g.mu.lock();
    if (g.depth++ > 0) {
        held_ = g.held;
        return;
    }
    g.mayKeep = false;
    if (g.kept && !g.stale) {
        g.kept = false;  // still held
        gKept = false;
        g.held = true;
        return;
    }
    g.kept = false;
    gKept = false;
    // The lock file stays open until a machine reset (a new root) closes it.
    if (g.fd < 0 || g.stale) {
        std::string root = Root();
        if (g.fd >= 0) ::close(g.fd);
        g.fd = ::open((root + "/.share.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        g.root = root;
        g.stale = false;
        OnReset(ResetGuard);
    }
    g.held = g.fd < 0 || Lock(g.fd);
    held_ = g.held;
    if (g.fd < 0 || !g.held) return;
    g.lockedAt = std::chrono::steady_clock::now();
    g.keptCreates = 0;
}

ShareGuard::~ShareGuard() {
    Guard& g = TheGuard();
    if (--g.depth == 0 && g.fd >= 0 && g.held) {
        // The clock is looked at every few files: reading it costs more
        // than a create's own work here.
        if (g.mayKeep && tCreateRuns > 0 && !g.stale && ++g.keptCreates < kKeptCreates &&
            ((g.keptCreates & 7) != 0 || std::chrono::steady_clock::now() - g.lockedAt < kKeptTime)) {
            g.kept = true;
            gKept = true;
        } else {
            Unlock(g.fd);
        }
        g.mayKeep = false;
    }
    g.mu.unlock();
}

void DropKeptShareLock() {
    if (!gKept.load(std::memory_order_relaxed)) return;
    Guard& g = TheGuard();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    if (g.depth == 0) DropKept(g);
}

namespace {

// Lets the outermost guard open now keep the lock when it ends, on a thread
// in a create run.
void KeepAfterCreate() {
    Guard& g = TheGuard();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    if (g.depth == 1 && FastPathOn(FastPath::KeptShareLock)) g.mayKeep = true;
}

}  // namespace

}  // namespace host

CreateRun::CreateRun() { ++host::tCreateRuns; }

CreateRun::~CreateRun() {
    --host::tCreateRuns;
    Release();
}

void CreateRun::Release() { host::DropKeptShareLock(); }

namespace host {

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

mode_t CreateMode(bool writable) { return writable ? 0777 : 0555; }

int OpenShared(const PathInfo& p, int hostFlags, int deny, bool truncate, mode_t mode) {
    if (int e = Fault(testing::Op::Open)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return -1;
    }
    int acc = hostFlags & O_ACCMODE;
    int access = acc == O_RDONLY ? kRead : acc == O_WRONLY ? kWrite : (kRead | kWrite);
    if ((hostFlags & O_CREAT) && !p.exists) {
        // A new file is made under the guard: no other guarded call can take
        // markers on it or delete it before its creator's markers are taken,
        // so it needs no look at what the name leads to. An open without the
        // guard may have found it first: MarkAndCheck sees that one.
        ShareGuard guard;
        if (!guard.Held()) return SharingViolation();
        int fd = ::open(p.host.c_str(), hostFlags | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            if (!MarkAndCheck(fd, access, deny, true)) return -1;
            KeepAfterCreate();
            return fd;
        }
        // Made meanwhile by another: opened below as an existing file.
        if (errno != EEXIST || (hostFlags & O_EXCL)) return OpenFailed(p, errno);
    }
    // An open that only reads takes no guard (see the top of the file).
    const bool guarded = access != kRead || (hostFlags & O_CREAT);
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool created = false;
        int fd = ::open(p.host.c_str(), (hostFlags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENOENT && (hostFlags & O_CREAT)) {
            fd = ::open(p.host.c_str(), hostFlags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
            if (fd >= 0) {
                created = true;
            } else if (errno == EEXIST && !(hostFlags & O_EXCL)) {
                continue;
            }
        } else if (fd >= 0 && (hostFlags & O_EXCL) && (hostFlags & O_CREAT)) {
            ::close(fd);
            SetErr(ERROR_FILE_EXISTS, EEXIST);
            return -1;
        }
        if (fd < 0) return OpenFailed(p, errno);
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            SetErr(ERROR_ACCESS_DENIED, EACCES);
            return -1;
        }
        if (!created && (access & kWrite) && IsReadOnly(st)) {
            ::close(fd);
            SetErr(ERROR_ACCESS_DENIED, EACCES);
            return -1;
        }
        std::optional<ShareGuard> guard;
        if (guarded) guard.emplace();
        if (guard && !guard->Held()) {
            ::close(fd);
            return SharingViolation();
        }
        if (!MarkAndCheck(fd, access, deny, false)) return -1;
        // The name must still lead to this file: a holder may have closed
        // and deleted it since we opened, and another opener made it anew.
        struct stat now;
        if (::stat(p.host.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            ::close(fd);
            continue;
        }
        if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
            int e = errno;
            ::close(fd);
            SetErrFromHost(e);
            return -1;
        }
        return fd;
    }
    return SharingViolation();
}

bool UnlinkFile(const PathInfo& p) {
    if (int e = Fault(testing::Op::Unlink)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return false;
    }
    if (!p.exists) {
        struct stat lst;
        if (!p.host.empty() && ::lstat(p.host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // A dangling link is still a name that can go.
            if (::unlink(p.host.c_str()) == 0) return true;
            SetErrFromHost(errno);
            return false;
        }
        SetNotFound(p);
        return false;
    }
    if (S_ISDIR(p.st.st_mode) || p.isRoot) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return false;
    }
    if (IsReadOnly(p.st)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return false;
    }
    ShareGuard guard;
    if (!guard.Held()) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return false;
    }
    DeleteHold hold;
    hold.Take(p.host);
    if (hold.HeldOpen()) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return false;
    }
    if (::unlink(p.host.c_str()) != 0) {
        int e = errno;
        if (e == ENOENT)
            SetNotFound(p);
        else
            SetErrFromHost(e);
        return false;
    }
    return true;
}

namespace {

std::string LeafOf(const std::string& win) {
    std::string w = win;
    while (w.size() > 3 && w.back() == '\\') w.pop_back();
    size_t bs = w.rfind('\\');
    return bs == std::string::npos ? w : w.substr(bs + 1);
}

std::string HostDirOf(const std::string& hostPath) {
    size_t s = hostPath.rfind('/');
    if (s == std::string::npos || s == 0) return "/";
    return hostPath.substr(0, s);
}

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        if (int e = Fault(testing::Op::Write)) {
            errno = e;
            return false;
        }
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            errno = CrtErrnoOf(errno);
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies the file at `from` (open with deny-write) to `to` (made or replaced
// under deny-all); the copy keeps the read-only attribute and write time.
bool CopyContents(const PathInfo& from, const PathInfo& to, bool failIfExists) {
    int in = OpenShared(from, O_RDONLY, 2, false, 0);
    if (in < 0) return false;
    struct stat st;
    ::fstat(in, &st);
    if (to.exists) {
        if (failIfExists) {
            ::close(in);
            SetErr(ERROR_FILE_EXISTS, EEXIST);
            return false;
        }
        if (S_ISDIR(to.st.st_mode) || IsReadOnly(to.st)) {
            ::close(in);
            SetErr(ERROR_ACCESS_DENIED, EACCES);
            return false;
        }
    } else if (!to.parentExists) {
        ::close(in);
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return false;
    }
    int out = OpenShared(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0), 3, true, CreateMode(true));
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    int err = 0;
    for (;;) {
        if (int e = Fault(testing::Op::Read)) {
            ok = false;
            err = e;
            break;
        }
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            err = CrtErrnoOf(errno);
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, buf, static_cast<size_t>(n))) {
            ok = false;
            err = errno;
            break;
        }
    }
    if (ok) {
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, ts);
        if (IsReadOnly(st)) {
            mode_t readable = st.st_mode & 0444;
            ::fchmod(out, readable | (readable >> 2));  // startable wherever readable
        }
    }
    ::close(out);
    ::close(in);
    if (!ok) {
        ::unlink(to.host.c_str());
        SetErr(err == ENOSPC ? ERROR_DISK_FULL : err == EIO ? ERROR_GEN_FAILURE : ERROR_ACCESS_DENIED, err);
        return false;
    }
    return true;
}

}  // namespace

bool CopyFileContents(const PathInfo& from, const std::string& toWin, bool failIfExists) {
    if (!from.exists) {
        SetNotFound(from);
        return false;
    }
    if (S_ISDIR(from.st.st_mode)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return false;
    }
    PathInfo to;
    if (!Resolve(toWin.c_str(), to)) return false;
    if (to.exists && to.st.st_ino == from.st.st_ino && to.st.st_dev == from.st.st_dev) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return false;
    }
    return CopyContents(from, to, failIfExists);
}

bool RenamePath(const PathInfo& from, const PathInfo& to, bool replace, bool copyAllowed) {
    if (int e = Fault(testing::Op::Rename)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return false;
    }
    if (!from.exists) {
        SetNotFound(from);
        return false;
    }
    if (from.isRoot || to.isRoot) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return false;
    }
    bool isDir = S_ISDIR(from.st.st_mode);
    if (!isDir && IsReadOnly(from.st)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return false;
    }
    std::string target = to.host;
    bool sameFile = to.exists && to.st.st_ino == from.st.st_ino && to.st.st_dev == from.st.st_dev;
    if (sameFile) {
        // Only the spelling changes: give the entry the caller's name.
        target = HostDirOf(to.host) + "/" + LeafOf(to.win);
        if (target == from.host) return true;
    } else if (to.exists) {
        if (!replace) {
            SetErr(ERROR_ALREADY_EXISTS, EACCES);
            return false;
        }
        if (S_ISDIR(to.st.st_mode) || isDir || IsReadOnly(to.st)) {
            SetErr(ERROR_ACCESS_DENIED, EACCES);
            return false;
        }
    } else if (!to.parentExists) {
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return false;
    }
    ShareGuard guard;
    if (!guard.Held()) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return false;
    }
    DeleteHold fromHold, toHold;
    if (!isDir) fromHold.Take(from.host);
    if (to.exists && !sameFile) toHold.Take(to.host);
    if (fromHold.HeldOpen() || toHold.HeldOpen()) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return false;
    }
    int rc;
    if (to.exists) {
        rc = ::rename(from.host.c_str(), target.c_str());
    } else {
        rc = ::renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            struct stat st;
            if (::lstat(target.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(from.host.c_str(), target.c_str());
            }
        }
    }
    if (rc == 0) return true;
    int e = errno;
    if (e == EEXIST || e == ENOTEMPTY) {
        SetErr(ERROR_ALREADY_EXISTS, EACCES);
        return false;
    }
    if (e == EXDEV) {
        if (!copyAllowed || isDir) {
            SetErr(ERROR_NOT_SAME_DEVICE, EXDEV);
            return false;
        }
        PathInfo dest = to;
        // The copy opens the file itself; the hold comes back for the delete.
        fromHold.Drop();
        if (!CopyContents(from, dest, false)) return false;
        fromHold.Take(from.host);
        if (fromHold.HeldOpen()) {
            SetErr(ERROR_SHARING_VIOLATION, EACCES);
            return false;
        }
        if (::unlink(from.host.c_str()) != 0) {
            SetErrFromHost(errno);
            return false;
        }
        return true;
    }
    SetErrFromHost(e);
    return false;
}

}  // namespace host

namespace testing {

void SetShareStepHook(void (*hook)(ShareStep step)) { host::gShareStepHook.store(hook, std::memory_order_release); }

}  // namespace testing
}  // namespace win
