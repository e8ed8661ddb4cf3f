// Transactional file system: every change is paired with an undo record and
// a commit record; Commit replays the commit journal, Rollback the undo
// journal (last change first). A Transfs destroyed uncommitted rolls back.
#pragma once

#include <cstdint>
#include <deque>

#include "common/baseobject.h"
#include "common/strings.h"
#include "platform/win.h"

// Codes of Transfs operations (the last result).
enum TransfsCode {
    TRANSFS_OK = 0,
    TRANSFS_EXISTS = 1,       // EEXIST
    TRANSFS_FAULT = 2,        // EFAULT
    TRANSFS_ACCESS = 3,       // EACCES
    TRANSFS_PERM = 4,         // EPERM
    TRANSFS_NAMETOOLONG = 5,  // ENAMETOOLONG
    TRANSFS_NOENT = 6,        // ENOENT, or the object to change is missing
    TRANSFS_NOTDIR = 7,       // ENOTDIR
    TRANSFS_ISDIR = 8,        // EISDIR, or a copy's source is a directory
    TRANSFS_NODEV = 9,        // ENODEV
    TRANSFS_BUSY = 10,        // EBUSY
    TRANSFS_MFILE = 11,       // ENFILE, EMFILE
    TRANSFS_NOMEM = 12,       // ENOMEM, or a journal record could not be added
    TRANSFS_ROFS = 13,        // EROFS
    TRANSFS_IO = 15,          // EIO
    TRANSFS_NOSPACE = 16,     // ENOSPC
    TRANSFS_SHORTCOPY = 19,   // a copy came out shorter than its source
    TRANSFS_NOTEMPTY = 20,    // ENOTEMPTY (and EEXIST from a directory removal)
    TRANSFS_INVALID = 21,     // EINVAL, or a null or empty path
    TRANSFS_OTHER = 22,       // any other error number; unknown record type
};

// Replay actions of journal records.
enum TransfsRecordType {
    TRANSFS_FORCEMOVE = 0,   // FS_forcemoveFile(path, path2)
    TRANSFS_REMOVEFILE = 1,  // FS_removeFile(path)
    TRANSFS_CHMOD = 2,       // FS_chmod(path, recorded mode)
    TRANSFS_RMDIR = 3,       // FS_rmdir(path)
    TRANSFS_MKDIR = 4,       // FS_mkdir(path, recorded mode)
    TRANSFS_NOTHING = 5,
};

struct TransfsRecord {
    TransfsRecord();
    TransfsRecord(int32_t type, const char* path, const char* path2, const struct win::_stat* status);

    int32_t type;
    String path;
    String path2;
    struct win::_stat status;  // all zero when none was taken
};

// Owning list of records, in the order added. Records are made in place and
// never move: one allocation for a record's path, none for the list itself
// most of the time.
class TransfsJournal {
public:
    // Appends the record the arguments make: 0, or -1 when there is no
    // memory for it.
    int Add(int32_t type, const char* path, const char* path2, const struct win::_stat* status);
    int Length() const { return static_cast<int>(records_.size()); }
    // The record at index; null outside the list.
    TransfsRecord* Item(int index);
    // Drops the last record (nothing when empty).
    void RemoveLast();
    void Clear() { records_.clear(); }

private:
    std::deque<TransfsRecord> records_;
};

class Transfs : public BaseObject {
public:
    Transfs();
    ~Transfs() override;  // Rollback of whatever is still journaled
    Transfs(const Transfs&) = delete;
    Transfs& operator=(const Transfs&) = delete;

    // Journaled operations; each returns a TransfsCode (also the last
    // result). A failing change is not journaled.
    int ChangeMode(const char* path, int mode);
    int MakeParents(const char* path);
    int MakeDirectory(const char* path, int mode);
    int RemoveDirectory(const char* path);
    // Moves the file aside into this transaction's set-aside directory in
    // the default temporary directory (renamed where both lie on one drive,
    // else copied and deleted); Commit deletes that copy, Rollback moves it
    // back. A directory is left alone: 8.
    int RemoveFile(const char* path);
    // The same for a caller that has just taken the file's status.
    int RemoveFile(const char* path, const struct win::_stat& status);
    // Moves (move != 0) or copies the source onto the target, replacing an
    // existing target.
    int ForceMove(const char* source, const char* target, int move);
    // Creates the file new (an existing one is moved aside, missing
    // directories are made) with the write permission of mode, returns its
    // open descriptor (write-only, binary) for the caller to write and close,
    // or -1; see GetLastError. status (when given) receives the new file's
    // status from its descriptor (_fstat: no name, so no execute bits), all
    // zero when it could not be taken.
    int CreateFile(const char* path, int mode, struct win::_stat* status = nullptr);
    // A new name for a temporary file of this transaction, in its set-aside
    // directory (made on first use), so that a transaction whose process
    // was killed leaves nothing that RemoveLeftovers does not find: a
    // TransfsCode. The file itself is made by the caller (CreateFile).
    int TemporaryName(String& out) { return NextAsideName(out); }

    // Replays the commit (or undo) journal and empties both journals.
    // Rollback undoes every record even after a failing one and returns the
    // code of the first failure. Afterwards the set-aside directory goes:
    // after Commit with whatever it still holds, after Rollback when empty
    // (a copy that could not be moved back stays for RemoveLeftovers).
    int Commit();
    int Rollback();

    // Removes the set-aside directories of transactions whose owner is gone:
    // those of other processes and those of this process that no live
    // Transfs holds. Only for a caller that holds the package manager's
    // global lock, under which every transaction that sets files aside runs.
    // Answers the number of directories removed.
    static int RemoveLeftovers();

    int GetLastError() const { return last_; }

    // Maps an error number to a TransfsCode and stores it as the last result.
    int SetErrorFromErrno(int errnum);

    // Primitives: not journaled; each returns a TransfsCode and stores it.
    int FS_mkdir(const char* path, int mode);
    int FS_rmdir(const char* path);
    int FS_chmod(const char* path, int mode);
    int FS_removeFile(const char* path);
    int FS_forcemoveFile(const char* source, const char* target);
    // Renames where source and target lie on one drive (keeping a read-only
    // source's mode), else copies and deletes the source.
    int FS_moveFile(const char* source, const char* target);
    int FS_copyFile(const char* source, const char* target);

private:
    int SetResult(int code) {
        last_ = code;
        return code;
    }
    // Journals a change: its undo record (type, path, path2, status) and a
    // commit record that does nothing. A TransfsCode.
    int Journal(int32_t type, const char* path, const char* path2, const struct win::_stat* status);
    // The same with a commit record of its own.
    int Journal(int32_t type, const char* path, const char* path2, const struct win::_stat* status, int32_t commitType,
                const char* commitPath);
    int Replay(TransfsJournal* journal, bool stopAtFailure);
    // A new name for a set-aside copy, making the set-aside directory on
    // first use: a TransfsCode.
    int NextAsideName(String& out);
    // Removes the set-aside directory: with its content (wipe) or only what
    // is empty.
    void DropAsideDirectory(bool wipe);

    TransfsJournal undo_;
    TransfsJournal commit_;
    int32_t last_;
    String asideDir_;      // empty until a file is set aside
    uint32_t asideId_;     // the directory's number within this process
    uint32_t asideCount_;  // copies named in it so far
};
