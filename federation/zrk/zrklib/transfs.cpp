// Transactional file system: journaled file changes with commit and rollback.
#include "federation/zrk/zrklib/transfs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkconfig.h"

namespace {

// Mode given to _chmod to make a read-only file or directory writable again before it is renamed,
// deleted or removed.
const int kWritable = 0200;  // _S_IWRITE
// Size of the stack buffer FS_copyFile reads and writes through; a file of 2500 bytes takes three
// reads of 1024, 1024 and 452 bytes.
const unsigned kBlock = 1024;
// Size of every path buffer here; a set-aside directory name must leave room for kAsideTail more
// characters below it.
const uint32_t kPathSize = 260;

// Set-aside copies of a transaction lie in "<temp>\zrkaside-<process id>-<n>",
// in subdirectories of at most kAsideBucket copies each: every new name is
// looked up among its neighbours, so no directory may grow large.
const char kAsidePrefix[] = "zrkaside-";
// Up to 64 copies share one bucket, named 0 to 3f, so a copy's name within its bucket never takes
// more than two hexadecimal digits.
const uint32_t kAsideBucket = 64;
// Room that a copy's name takes after the directory: "\<bucket>\<copy>".
const uint32_t kAsideTail = sizeof "\\ffffffff\\ff" - 1;

// Numbers of this process's set-aside directories that a live Transfs holds.
std::mutex g_asideMutex;
// Guarded by g_asideMutex; RemoveLeftovers skips this process's directories whose number is in the
// set.
std::set<uint32_t> g_liveAside;
// Only grows, under g_asideMutex, so two Transfs objects of one process never pick the same
// number.
uint32_t g_lastAsideId = 0;

// Null and "" are treated alike: each primitive and operation answers them with TRANSFS_INVALID.
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// Compares only the file-type bits, so permission bits in st_mode do not matter.
bool IsDirectory(const struct win::_stat& st) { return (st.st_mode & win::_S_IFMT) == win::_S_IFDIR; }

// True only when both paths begin with the same drive letter (case ignored) and a colon; relative
// or other paths count as different drives, which sends callers to copy-and-delete instead of
// rename.
bool SameDrive(const char* a, const char* b) {
    return a[0] != '\0' && a[1] == ':' && b[0] != '\0' && b[1] == ':' &&
           std::toupper(static_cast<unsigned char>(a[0])) == std::toupper(static_cast<unsigned char>(b[0]));
}

// The default temporary directory, where MakeTempName puts its names.
bool TempDirectory(std::string& out) {
    // The directory is taken from a generated temporary name rather than looked up, so it matches
    // where MakeTempName would place files.
    char temp[kPathSize];
    // Fails when MakeTempName gives no name or one without a backslash, and the caller then has no
    // temporary directory.
    if (MakeTempName(temp, "  ", nullptr, sizeof temp) == nullptr) return false;
    char* slash = strrchr(temp, '\\');
    if (slash == nullptr) return false;
    *slash = '\0';
    out = temp;
    return true;
}

// Deletes a directory with everything in it; false when anything stays.
bool RemoveTree(const std::string& dir) {
    // Collects failures of the whole walk; the directory itself is removed last, which only
    // succeeds once it is empty.
    bool ok = true;
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst((dir + "\\*").c_str(), &data);
    if (find != win::INVALID_HANDLE_VALUE) {
        do {
            const char* name = FileFindName(&data);
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            std::string path = dir + "\\" + name;
            if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
                // The recursive call comes first so a subtree is still tried after an earlier
                // failure; written "ok && RemoveTree" the walk would stop recursing.
                ok = RemoveTree(path) && ok;
            } else {
                // Read-only files refuse _unlink, so the write bit is set first; a failing chmod
                // shows up as a failing unlink.
                if (data.dwFileAttributes & win::FILE_ATTRIBUTE_READONLY) win::_chmod(path.c_str(), kWritable);
                if (win::_unlink(path.c_str()) != 0) ok = false;
            }
        } while (FileFindNext(find, &data));
        FileFindClose(find);
    }
    // False when the directory remains or any entry below it could not be removed.
    return win::_rmdir(dir.c_str()) == 0 && ok;
}

// Reads "zrkaside-<process id>-<n>"; false for any other name.
bool ParseAsideName(const char* name, unsigned long& pid, unsigned long& id) {
    // The prefix is matched without case, as Windows names are; for example "ZRKASIDE-1234-7"
    // gives pid 1234 and id 7.
    size_t n = sizeof kAsidePrefix - 1;
    if (win::_strnicmp(name, kAsidePrefix, n) != 0) return false;
    const char* p = name + n;
    // strtoul alone would accept a sign or blanks, so a digit is demanded at both numbers' starts.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end;
    pid = std::strtoul(p, &end, 10);
    // A name like "zrkaside-12-" or "zrkaside-12x" is refused here.
    if (*end != '-' || !std::isdigit(static_cast<unsigned char>(end[1]))) return false;
    id = std::strtoul(end + 1, &end, 10);
    // Anything after the second number, such as a suffix, makes the name foreign.
    return *end == '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and journals

TransfsRecord::TransfsRecord() : type(TRANSFS_NOTHING) { memset(&status, 0, sizeof status); }

// An absent status is stored as all zeros, so Replay then reads mode 0 from it.
TransfsRecord::TransfsRecord(int32_t type_, const char* path_, const char* path2_, const struct win::_stat* status_)
    : type(type_), path(path_), path2(path2_) {
    if (status_ != nullptr) {
        status = *status_;
    } else {
        memset(&status, 0, sizeof status);
    }
}

// Returns 0, or -1 when the record cannot be stored; the journal is then unchanged.
int TransfsJournal::Add(int32_t type, const char* path, const char* path2, const struct win::_stat* status) {
    try {
        records_.emplace_back(type, path, path2, status);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Null for any index outside 0 to Length()-1.
TransfsRecord* TransfsJournal::Item(int index) {
    if (index < 0 || index >= Length()) return nullptr;
    return &records_[static_cast<size_t>(index)];
}

// Empty journal: nothing happens.
void TransfsJournal::RemoveLast() {
    if (!records_.empty()) records_.pop_back();
}

// ---------------------------------------------------------------------------
// Transfs

Transfs::Transfs() : last_(TRANSFS_OK), asideId_(0), asideCount_(0) {}

// A Transfs destroyed without Commit undoes every journaled change and drops its set-aside
// directory.
Transfs::~Transfs() { Rollback(); }

// Maps a C runtime errno to a TRANSFS code, stores it as the last result and returns it; ENFILE
// and EMFILE both become TRANSFS_MFILE, any unlisted value TRANSFS_OTHER.
int Transfs::SetErrorFromErrno(int errnum) {
    int code;
    switch (errnum) {
    case EEXIST: code = TRANSFS_EXISTS; break;
    case EFAULT: code = TRANSFS_FAULT; break;
    case EACCES: code = TRANSFS_ACCESS; break;
    case EPERM: code = TRANSFS_PERM; break;
    case win::W_ENAMETOOLONG: code = TRANSFS_NAMETOOLONG; break;
    case ENOENT: code = TRANSFS_NOENT; break;
    case ENOTDIR: code = TRANSFS_NOTDIR; break;
    case EISDIR: code = TRANSFS_ISDIR; break;
    case ENODEV: code = TRANSFS_NODEV; break;
    case EBUSY: code = TRANSFS_BUSY; break;
    case ENFILE:
    case EMFILE: code = TRANSFS_MFILE; break;
    case ENOMEM: code = TRANSFS_NOMEM; break;
    case EROFS: code = TRANSFS_ROFS; break;
    case EIO: code = TRANSFS_IO; break;
    case ENOSPC: code = TRANSFS_NOSPACE; break;
    case win::W_ENOTEMPTY: code = TRANSFS_NOTEMPTY; break;
    case EINVAL: code = TRANSFS_INVALID; break;
    default: code = TRANSFS_OTHER; break;
    }
    return SetResult(code);
}

// A change with nothing to do at commit: its commit record is TRANSFS_NOTHING.
int Transfs::Journal(int32_t type, const char* path, const char* path2, const struct win::_stat* status) {
    return Journal(type, path, path2, status, TRANSFS_NOTHING, nullptr);
}

// Every change adds one undo record and one commit record, so record i of undo_ and record i of
// commit_ belong to the same change.
int Transfs::Journal(int32_t type, const char* path, const char* path2, const struct win::_stat* status,
                     int32_t commitType, const char* commitPath) {
    // The change itself has already happened when this runs; a failure here leaves it on disk
    // without a record.
    if (undo_.Add(type, path, path2, status) != 0) return SetResult(TRANSFS_NOMEM);
    if (commit_.Add(commitType, commitPath, nullptr, nullptr) != 0) {
        // Keeps both journals at the same length when only the commit record could not be stored.
        undo_.RemoveLast();
        return SetResult(TRANSFS_NOMEM);
    }
    return SetResult(TRANSFS_OK);
}

// --- primitives -------------------------------------------------------------

int Transfs::FS_mkdir(const char* path, int mode) {
    // mode is not passed on; _mkdir takes only the path.
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    if (win::_mkdir(path) != 0) return SetErrorFromErrno(errno);
    return SetResult(TRANSFS_OK);
}

int Transfs::FS_rmdir(const char* path) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    // The runtime may report a non-empty directory as EEXIST or as ENOTEMPTY; both become
    // TRANSFS_NOTEMPTY so callers see one code.
    if (win::_rmdir(path) != 0) {
        int e = errno;
        if (e == EEXIST || e == win::W_ENOTEMPTY) return SetResult(TRANSFS_NOTEMPTY);
        return SetErrorFromErrno(e);
    }
    return SetResult(TRANSFS_OK);
}

int Transfs::FS_chmod(const char* path, int mode) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    if (win::_chmod(path, mode) != 0) return SetErrorFromErrno(errno);
    return SetResult(TRANSFS_OK);
}

int Transfs::FS_removeFile(const char* path) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    // A read-only file refuses deletion: made writable, it is tried again
    // (most files are writable already, so the mode change waits till then).
    if (win::_unlink(path) == 0) return SetResult(TRANSFS_OK);
    // Only EACCES can mean read-only; other errors, ENOENT included, are reported as they are.
    if (errno != EACCES) return SetErrorFromErrno(errno);
    // Its result is not checked: the second unlink decides the outcome.
    FS_chmod(path, kWritable);
    if (win::_unlink(path) != 0) return SetErrorFromErrno(errno);
    return SetResult(TRANSFS_OK);
}

// Replaces target with source: a missing target is fine, any other failure to delete it stops
// before the move.
int Transfs::FS_forcemoveFile(const char* source, const char* target) {
    if (Empty(source) || Empty(target)) return SetResult(TRANSFS_INVALID);
    int rc = FS_removeFile(target);
    if (rc != TRANSFS_OK && rc != TRANSFS_NOENT) return rc;
    return FS_moveFile(source, target);
}

// No journal: these FS_ primitives are what Replay uses, and what the journaled operations below
// build on.
int Transfs::FS_moveFile(const char* source, const char* target) {
    if (Empty(source) || Empty(target)) return SetResult(TRANSFS_INVALID);
    if (SameDrive(source, target)) {
        // One drive: a rename moves name, content, mode and times at once.
        // Read-only files refuse renaming, so the mode goes for the moment.
        struct win::_stat st;
        if (win::_stat(source, &st) != 0) return SetErrorFromErrno(errno);
        if (IsDirectory(st)) return SetResult(TRANSFS_ISDIR);
        // Read-only means the write bit is clear; the original mode goes back on the source on
        // failure, on the target on success.
        bool readOnly = (st.st_mode & win::_S_IWRITE) == 0;
        if (readOnly && win::_chmod(source, kWritable) != 0) return SetErrorFromErrno(errno);
        if (win::rename(source, target) != 0) {
            int e = errno;
            if (readOnly) win::_chmod(source, st.st_mode);
            return SetErrorFromErrno(e);
        }
        if (readOnly) win::_chmod(target, st.st_mode);
        return SetResult(TRANSFS_OK);
    }
    // Different drives or non-drive paths: a copy that keeps mode and times, then deletion of the
    // source; a failed deletion leaves both files.
    int rc = FS_copyFile(source, target);
    if (rc != TRANSFS_OK) return rc;
    return FS_removeFile(source);
}

// The target must not exist (_O_EXCL), so an existing target gives TRANSFS_EXISTS and is never
// overwritten.
int Transfs::FS_copyFile(const char* source, const char* target) {
    if (Empty(source) || Empty(target)) return SetResult(TRANSFS_INVALID);
    struct win::_stat st;
    if (win::_stat(source, &st) != 0) return SetErrorFromErrno(errno);
    if (IsDirectory(st)) return SetResult(TRANSFS_ISDIR);

    // Binary mode keeps bytes unchanged, which the size comparison below relies on.
    int in = win::_open(source, win::_O_RDONLY | win::_O_BINARY);
    if (in < 0) return SetErrorFromErrno(errno);
    int out = win::_open(target, win::_O_WRONLY | win::_O_BINARY | win::_O_CREAT | win::_O_EXCL,
                         win::_S_IREAD | win::_S_IWRITE);
    if (out < 0) {
        int e = errno;
        win::_close(in);
        return SetErrorFromErrno(e);
    }

    char block[kBlock];
    int64_t written = 0;
    bool shortWrite = false;
    for (;;) {
        int got = win::_read(in, block, kBlock);
        // Both end of file (0) and a read error (negative) end the loop; a read error shows as a
        // written count below the source's size.
        if (got <= 0) break;
        int done = 0;
        while (done < got) {
            int n = win::_write(out, block + done, static_cast<unsigned>(got - done));
            // A write that stores nothing ends the inner loop; done < got then marks a short
            // write.
            if (n <= 0) break;
            done += n;
        }
        written += done;
        if (done < got) {
            shortWrite = true;
            break;
        }
    }
    win::_close(in);
    win::_close(out);

    // Success needs every read block fully written and the byte total equal to the size stat gave
    // before the copy.
    if (!shortWrite && written == st.st_size) {
        // A copy that cannot take its source's mode is no faithful copy: a
        // read-only file would come back writable from a rollback.
        if (win::_chmod(target, st.st_mode) != 0) {
            int e = errno;
            // The target was created writable, but a partial chmod could have changed it; writable
            // again, it can be unlinked.
            win::_chmod(target, kWritable);
            win::_unlink(target);
            return SetErrorFromErrno(e);
        }
        struct win::_utimbuf times;
        times.actime = st.st_atime;
        times.modtime = st.st_mtime;
        // A failure to copy the times is ignored; content and mode already match.
        win::_utime(target, &times);
        return SetResult(TRANSFS_OK);
    }
    // Any incomplete copy is deleted, so a TRANSFS_SHORTCOPY result leaves no target behind.
    win::_unlink(target);
    return SetResult(TRANSFS_SHORTCOPY);
}

// --- journaled operations ---------------------------------------------------

int Transfs::ChangeMode(const char* path, int mode) {
    // Stats first so the record holds the old mode; Rollback's FS_chmod restores it from the
    // record.
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    struct win::_stat st;
    if (win::_stat(path, &st) != 0) return SetErrorFromErrno(errno);
    int rc = FS_chmod(path, mode);
    if (rc != TRANSFS_OK) return rc;
    return Journal(TRANSFS_CHMOD, path, nullptr, &st);
}

// Makes every missing directory above path, each journaled; for "C:\a\b\f.txt" the parent is
// "C:\a\b", and MakeDirectory of it checks "C:\a" first.
int Transfs::MakeParents(const char* path) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    PathParts parts;
    SplitPathParts(path, &parts);
    // A bare name or a file directly in a root has no parent to make.
    if (parts.dir[0] == '\0' || strcmp(parts.dir, "\\") == 0) return SetResult(TRANSFS_OK);

    // Twice the path size, as drive and directory are joined into it unchecked.
    char parent[kPathSize * 2];
    strcpy(parent, parts.drive);
    strcat(parent, parts.dir);
    size_t n = strlen(parent);
    // "C:\a\b\" becomes "C:\a\b", since _stat and _mkdir refuse the trailing separator; a lone "\"
    // stays.
    if (n > 1 && parent[n - 1] == '\\') parent[n - 1] = '\0';

    struct win::_stat st;
    if (win::_stat(parent, &st) == 0) {
        // An existing non-directory falls through to MakeDirectory, whose _mkdir then fails.
        if (IsDirectory(st)) return SetResult(TRANSFS_OK);
    } else if (errno != ENOENT) {
        return SetErrorFromErrno(errno);  // there may well be one
    }
    // MakeDirectory makes the parent's own missing parents first, so the
    // shallowest missing directory is made first.
    return MakeDirectory(parent, kWritable);
}

// Journaled as TRANSFS_RMDIR, so Rollback removes made directories in reverse order, deepest
// first, after what was put into them is gone.
int Transfs::MakeDirectory(const char* path, int mode) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    int rc = MakeParents(path);
    if (rc != TRANSFS_OK) return rc;
    rc = FS_mkdir(path, mode);
    if (rc != TRANSFS_OK) return rc;
    return Journal(TRANSFS_RMDIR, path, nullptr, nullptr);
}

// Only an empty directory can be removed; a full one fails in FS_rmdir with TRANSFS_NOTEMPTY after
// its mode change was journaled.
int Transfs::RemoveDirectory(const char* path) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    struct win::_stat st;
    if (win::_stat(path, &st) != 0) return SetErrorFromErrno(errno);  // 6 when missing
    if (!IsDirectory(st)) return SetResult(TRANSFS_NOTDIR);
    // Journaled before the removal, so Rollback replays it last: the directory is made again
    // first, then given back its old mode.
    int rc = ChangeMode(path, kWritable);
    if (rc != TRANSFS_OK) {
        ZRKLog(__FILE__, __LINE__, "ChangeMode(%s) failed %d\n", path, rc);
        return rc;
    }
    rc = FS_rmdir(path);
    if (rc != TRANSFS_OK) {
        ZRKLog(__FILE__, __LINE__, "FS_rmdir(%s) failed %d\n", path, rc);
        return rc;
    }
    // The stat taken before the mode change keeps the original mode, which FS_mkdir is given on
    // rollback.
    return Journal(TRANSFS_MKDIR, path, nullptr, &st);
}

int Transfs::RemoveFile(const char* path) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    struct win::_stat st;
    if (win::_stat(path, &st) != 0) return SetErrorFromErrno(errno);  // 6 when missing
    return RemoveFile(path, st);
}

// Moves the file into the set-aside directory instead of deleting it; Rollback moves it back,
// Commit deletes the copy.
int Transfs::RemoveFile(const char* path, const struct win::_stat& st) {
    if (Empty(path)) return SetResult(TRANSFS_INVALID);
    // Only files are set aside: a directory could neither come back nor be
    // deleted as a copy (the set-aside directory goes with its content).
    if (IsDirectory(st)) return SetResult(TRANSFS_ISDIR);
    String temp;
    // Taken before the file is touched, so a failure to find room leaves everything as it was.
    int rc = NextAsideName(temp);
    if (rc != TRANSFS_OK) return rc;
    // Read-only files refuse renaming and deletion; the journaled mode
    // change comes back with a rollback. A writable file needs none.
    if ((st.st_mode & win::_S_IWRITE) == 0) {
        rc = ChangeMode(path, kWritable);
        if (rc != TRANSFS_OK) return rc;
    }

    // Same drive: one rename keeps content, mode and times; otherwise a faithful copy is made and
    // the original deleted.
    if (SameDrive(path, temp)) {
        if (win::rename(path, temp) != 0) return SetErrorFromErrno(errno);
    } else {
        rc = FS_copyFile(path, temp);
        if (rc != TRANSFS_OK) return rc;
        rc = FS_removeFile(path);
        if (rc != TRANSFS_OK) {
            // The file stays where it is; drop the copy, which no record
            // names.
            win::_chmod(temp, kWritable);
            win::_unlink(temp);
            return SetResult(rc);
        }
    }
    // Undo: force-move the copy back over path, with its old status. Commit: delete the copy.
    // Replayed in reverse, the mode record above runs after the file is back.
    return Journal(TRANSFS_FORCEMOVE, temp, path, &st, TRANSFS_REMOVEFILE, temp);
}

// Puts source at target, removing source when move is non-zero; an existing target is set aside
// first and any missing directories are made.
int Transfs::ForceMove(const char* source, const char* target, int move) {
    if (Empty(source) || Empty(target)) return SetResult(TRANSFS_INVALID);
    struct win::_stat st;
    if (win::_stat(source, &st) != 0) return SetErrorFromErrno(errno);
    // A missing target is not an error: there is nothing to set aside.
    int rc = RemoveFile(target);
    if (rc != TRANSFS_OK && rc != TRANSFS_NOENT) return rc;
    rc = MakeParents(target);
    if (rc != TRANSFS_OK) return rc;
    if (move) {
        rc = FS_copyFile(source, target);
        if (rc != TRANSFS_OK) return rc;
        rc = FS_removeFile(source);
        if (rc != TRANSFS_OK) {
            // The source stays as it was; drop the copy, which no record
            // names.
            win::_chmod(source, st.st_mode);
            win::_chmod(target, kWritable);
            win::_unlink(target);
            return SetResult(rc);
        }
    } else {
        rc = FS_copyFile(source, target);
        if (rc != TRANSFS_OK) return rc;
    }
    // Undo force-moves target onto source; as it is the newest record, it is replayed before the
    // old target is brought back from its set-aside copy.
    return Journal(TRANSFS_FORCEMOVE, target, source, &st);
}

// Returns the new file's descriptor, or -1 with the failure as the last result; Rollback deletes
// the file and restores anything it replaced.
int Transfs::CreateFile(const char* path, int mode, struct win::_stat* status) {
    if (Empty(path)) {
        SetResult(TRANSFS_INVALID);
        return -1;
    }
    const int flags = win::_O_WRONLY | win::_O_BINARY | win::_O_CREAT | win::_O_EXCL;
    const int writable = win::_S_IREAD | win::_S_IWRITE;
    // A new name in an existing directory is the usual case: created at
    // once. Only a name that exists (moved aside first: a file refuses the
    // exclusive create, a directory any) or a missing directory (made first)
    // takes the journaled steps before the create.
    int fd = win::_open(path, flags, writable);
    if (fd < 0) {
        struct win::_stat st;
        int e = errno;
        // EACCES with a successful stat means the name exists (a directory or a read-only file);
        // EACCES on a missing name is a real refusal and is reported.
        if (e != EEXIST && e != ENOENT && !(e == EACCES && win::_stat(path, &st) == 0)) {
            SetErrorFromErrno(e);
            return -1;
        }
        // A directory at path makes RemoveFile answer TRANSFS_ISDIR, which ends the create with
        // -1.
        int rc = RemoveFile(path);
        if (rc != TRANSFS_OK && rc != TRANSFS_NOENT) return -1;
        if (MakeParents(path) != TRANSFS_OK) return -1;
        fd = win::_open(path, flags, writable);
        if (fd < 0) {
            SetErrorFromErrno(errno);
            return -1;
        }
    }
    // Without this record the new file would outlive a rollback; its descriptor is closed so no
    // open handle escapes the failure.
    if (Journal(TRANSFS_REMOVEFILE, path, nullptr, nullptr) != TRANSFS_OK) {
        win::_close(fd);
        return -1;
    }
    // The mode changes only where the new file's differs (a read-only
    // entry); a failed change leaves the file as created, its code the last
    // result.
    struct win::_stat created;
    // The mode is read from the open descriptor, so it is the file just created.
    bool known = win::_fstat(fd, &created) == 0;
    // Unknown, the file is taken as created: writable.
    const unsigned has = known ? created.st_mode & win::_S_IWRITE : win::_S_IWRITE;
    if (has != (static_cast<unsigned>(mode) & win::_S_IWRITE) && ChangeMode(path, mode) == TRANSFS_OK) {
        known = win::_fstat(fd, &created) == 0;
    }
    // A caller's status is all zeros when neither fstat succeeded.
    if (status != nullptr) {
        if (known) {
            *status = created;
        } else {
            memset(status, 0, sizeof *status);
        }
    }
    return fd;
}

// --- transaction control ----------------------------------------------------

int Transfs::Replay(TransfsJournal* journal, bool stopAtFailure) {
    // Undoes or completes a journal newest record first, removing each record as it is handled;
    // returns the first failure, or TRANSFS_OK.
    if (journal == nullptr) return SetResult(TRANSFS_INVALID);
    int first = TRANSFS_OK;
    for (int i = journal->Length() - 1; i >= 0; --i) {
        TransfsRecord* record = journal->Item(i);
        // Cannot happen while i stays within Length(); treated as a broken journal and emptied.
        if (record == nullptr) {
            journal->Clear();
            return SetResult(TRANSFS_NOMEM);
        }
        const char* path = record->path;
        const char* path2 = record->path2;
        // Records made without a status carry mode 0 here.
        int mode = record->status.st_mode;
        int rc;
        switch (record->type) {
        case TRANSFS_FORCEMOVE:
            rc = FS_forcemoveFile(path, path2);
            if (rc != TRANSFS_OK) {
                ZRKLog(__FILE__, __LINE__, "Transfs FS_forcemoveFile(%s,%s) failed: %d\n", path, path2, rc);
            }
            break;
        case TRANSFS_REMOVEFILE:
            rc = FS_removeFile(path);
            if (rc != TRANSFS_OK) ZRKLog(__FILE__, __LINE__, "Transfs FS_removeFile(%s) failed: %d\n", path, rc);
            break;
        case TRANSFS_CHMOD:
            rc = FS_chmod(path, mode);
            if (rc != TRANSFS_OK) {
                ZRKLog(__FILE__, __LINE__, "Transfs FS_chmod(%s,%o) failed: %d\n", path, mode, rc);
            }
            break;
        case TRANSFS_RMDIR:
            rc = FS_rmdir(path);
            if (rc != TRANSFS_OK) ZRKLog(__FILE__, __LINE__, "Transfs FS_rmdir(%s) failed: %d\n", path, rc);
            break;
        case TRANSFS_MKDIR:
            rc = FS_mkdir(path, mode);
            if (rc != TRANSFS_OK) {
                ZRKLog(__FILE__, __LINE__, "Transfs FS_mkdir(%s,%o) failed: %d\n", path, mode, rc);
            }
            break;
        case TRANSFS_NOTHING: rc = TRANSFS_OK; break;
        default: rc = TRANSFS_OTHER; break;
        }
        // The record just handled is always the last one, as the walk runs backwards and removes
        // as it goes.
        journal->RemoveLast();
        if (rc != TRANSFS_OK && first == TRANSFS_OK) {
            first = rc;
            // With stopAtFailure the records older than the failing one stay unreplayed; Commit
            // then clears them.
            if (stopAtFailure) break;
        }
    }
    return SetResult(first);
}

int Transfs::Commit() {
    // Commit records only delete set-aside copies; the first failure stops the replay, and the
    // wipe below removes what remains.
    int rc = Replay(&commit_, true);
    undo_.Clear();
    commit_.Clear();
    // The changes stand: whatever a failed replay left set aside goes too.
    DropAsideDirectory(true);
    return SetResult(rc);
}

int Transfs::Rollback() {
    // Every record is undone even after a failing one: a record left out
    // would leave a replaced file behind under its temporary name.
    int rc = Replay(&undo_, false);
    undo_.Clear();
    commit_.Clear();
    // Only empty buckets and the empty directory are removed: a copy whose move back failed stays
    // on disk under its set-aside name.
    DropAsideDirectory(false);
    return SetResult(rc);
}

// --- set-aside directories --------------------------------------------------

int Transfs::NextAsideName(String& out) {
    // Makes the transaction's set-aside directory on first use, then hands out names
    // "<dir>\<bucket>\<copy>" with both numbers in hexadecimal.
    char name[kPathSize];
    if (asideDir_.Length() == 0) {
        std::string temp;
        if (!TempDirectory(temp)) return SetErrorFromErrno(errno);
        unsigned long pid = static_cast<unsigned long>(win::GetCurrentProcessId());
        for (;;) {
            uint32_t id;
            {
                // Live before it exists: a clean-up meanwhile leaves it alone.
                std::lock_guard<std::mutex> guard(g_asideMutex);
                // Registered before _mkdir, so RemoveLeftovers in another thread never removes a
                // directory this one is about to use.
                id = ++g_lastAsideId;
                g_liveAside.insert(id);
            }
            int n = snprintf(name, sizeof name, "%s\\%s%lu-%u", temp.c_str(), kAsidePrefix, pid, id);
            int e = 0;
            // kAsideTail is reserved here once, so no later copy name can be cut off by snprintf.
            if (n < 0 || static_cast<uint32_t>(n) + kAsideTail >= kPathSize) {
                e = win::W_ENAMETOOLONG;
            } else if (win::_mkdir(name) == 0) {
                asideDir_ = name;
                asideId_ = id;
                asideCount_ = 0;
                break;
            } else {
                e = errno;
            }
            {
                std::lock_guard<std::mutex> guard(g_asideMutex);
                g_liveAside.erase(id);
            }
            // A directory of that name left by an ended process of the same
            // number: take the next number.
            if (e != EEXIST) return SetErrorFromErrno(e);
        }
    }
    // "...\<bucket>\<copy>" in hexadecimal; the room was taken above.
    const char* dir = asideDir_;
    // A new bucket each 64 copies: count 0 makes "0" and gives "0\0", count 64 makes "1" and gives
    // "1\0", count 65 gives "1\1".
    if (asideCount_ % kAsideBucket == 0) {
        snprintf(name, sizeof name, "%s\\%x", dir, asideCount_ / kAsideBucket);
        // EEXIST is accepted, so an existing bucket of that number is reused.
        if (win::_mkdir(name) != 0 && errno != EEXIST) return SetErrorFromErrno(errno);
    }
    snprintf(name, sizeof name, "%s\\%x\\%x", dir, asideCount_ / kAsideBucket, asideCount_ % kAsideBucket);
    ++asideCount_;
    out = name;
    return SetResult(TRANSFS_OK);
}

// wipe removes everything below the directory; otherwise _rmdir removes each bucket only if it is
// already empty.
void Transfs::DropAsideDirectory(bool wipe) {
    if (asideDir_.Length() == 0) return;
    std::string dir = asideDir_.GetPointer();
    if (wipe) {
        RemoveTree(dir);
    } else {
        char bucket[kPathSize];
        // One bucket for each started group of 64 copies: 65 copies give buckets 0 and 1.
        for (uint32_t b = 0; b * kAsideBucket < asideCount_; ++b) {
            snprintf(bucket, sizeof bucket, "%s\\%x", dir.c_str(), b);
            win::_rmdir(bucket);
        }
        win::_rmdir(dir.c_str());
    }
    {
        std::lock_guard<std::mutex> guard(g_asideMutex);
        // Once out of the set, any directory still on disk counts as a leftover for
        // RemoveLeftovers, even in this process.
        g_liveAside.erase(asideId_);
    }
    asideDir_ = "";
    asideId_ = 0;
    asideCount_ = 0;
}

// Deletes set-aside directories in the temporary directory that no live Transfs of this process
// holds, including every directory of any other process number; returns how many were removed.
int Transfs::RemoveLeftovers() {
    std::string temp;
    // No temporary directory, or no matching entry, gives 0.
    if (!TempDirectory(temp)) return 0;
    const unsigned long self = static_cast<unsigned long>(win::GetCurrentProcessId());
    std::string pattern = temp + "\\" + kAsidePrefix + "*";
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern.c_str(), &data);
    if (find == win::INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        unsigned long pid;
        unsigned long id;
        const char* name = FileFindName(&data);
        // Plain files and names ParseAsideName refuses are left alone.
        if (!(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) || !ParseAsideName(name, pid, id)) continue;
        if (pid == self) {
            std::lock_guard<std::mutex> guard(g_asideMutex);
            // The lock is held for the check only; a number registered after it is not yet on disk
            // under this name, as NextAsideName registers before _mkdir.
            if (g_liveAside.count(static_cast<uint32_t>(id)) != 0) continue;
        }
        std::string dir = temp + "\\" + name;
        // A directory that cannot be removed fully is logged and not counted; what could be
        // deleted is gone.
        if (RemoveTree(dir)) {
            ++removed;
            ZRKLog(__FILE__, __LINE__, "Removed set-aside copies of an ended transaction: %s\n", dir.c_str());
        } else {
            ZRKLog(__FILE__, __LINE__, "Cannot remove set-aside copies: %s\n", dir.c_str());
        }
    } while (FileFindNext(find, &data));
    FileFindClose(find);
    return removed;
}
