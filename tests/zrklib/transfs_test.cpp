// Transactional file system: every operation committed and rolled back
// against a snapshot of the whole drive, injected failures at every step,
// and the primitives' edge cases.
#include "federation/zrk/zrklib/transfs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"

namespace fs = std::filesystem;
using win::testing::Op;

namespace {

// One entry of a drive snapshot: kind ('d' or 'f'), write bit, contents.
struct Entry {
    // Only two kinds exist because Snapshot marks anything that is not a directory as 'f', so
    // symbolic links or other special entries would count as files.
    char kind;
    bool writable;
    std::string content;
    // All three fields take part, so two snapshots that differ only in one file's write bit
    // compare unequal, and that is how a mode left behind by a rollback gets caught.
    bool operator==(const Entry& o) const { return kind == o.kind && writable == o.writable && content == o.content; }
};
using Tree = std::map<std::string, Entry>;

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages;
// contents are printed only as a byte count, so binary or multi-kilobyte files don't flood the
// output.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.kind << (e.writable ? " rw" : " ro");
    if (e.kind == 'f') *os << " [" << e.content.size() << " bytes]";
}

// Spelled as a Snapshot key (forward slashes, relative to C:\) so it can be matched against keys
// by prefix.
const char* const kTemp = "WINDOWS/TEMP";

// The start of the names of a process's set-aside directories.
std::string AsidePrefix(unsigned long pid) { return "zrkaside-" + std::to_string(pid) + "-"; }

// Each test gets its own TestRoot, which maps Windows paths such as C:\data\x onto a host
// directory through Host.
class TransfsTest : public ::testing::Test {
public:
    void SetUp() override {
        // Faults armed by an earlier test would otherwise fire inside this test's setup or first
        // operation.
        win::testing::ClearFaults();
        // Create the machine and its directories before the first snapshot.
        String p;
        ASSERT_EQ(0, GetZRKFilePath(ZRK_LOG_FILE, p));
        // The temporary directory must exist because set-aside copies are placed under it, as the
        // tests below check.
        fs::create_directories(Host("C:\\WINDOWS\\TEMP"));
        // C:\data is the scratch area every case writes into; tests wipe and recreate it between
        // cases.
        fs::create_directories(Host("C:\\data"));
    }
    // Cleared again here so a test that stops on a failed assertion while a fault is armed does
    // not leak it into the next test.
    void TearDown() override { win::testing::ClearFaults(); }

    std::string Host(const std::string& win) { return root_.HostPath(win); }

    // Every directory and file of drive C: except the package-manager log.
    Tree Snapshot() {
        Tree t;
        fs::path base = Host("C:\\");
        // Keys come out like "data/a/b/c/f.bin": generic separators, relative to the drive root,
        // so they match the literals used in expectations.
        for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), base).generic_string();
            // The log and its rotated copy are skipped because operations append to them, which
            // would make every before/after comparison differ.
            if (rel == "WINDOWS/kxtzrk.log" || rel == "WINDOWS/kxtzrk.log.old") continue;
            Entry e;
            e.kind = it->is_directory() ? 'd' : 'f';
            // Only the owner write bit is recorded; a file made read-only by File or by Transfs
            // shows up as writable == false.
            e.writable = (fs::status(it->path()).permissions() & fs::perms::owner_write) != fs::perms::none;
            // Directories keep an empty content, so two directories compare equal whenever their
            // write bits match.
            if (e.kind == 'f') e.content = ReadHostFile(it->path().string());
            t[rel] = e;
        }
        // Being a sorted map, the result compares independently of the order the iterator visited
        // entries in.
        return t;
    }

    // t without the temporary directory's files, plus those of `temps`.
    static Tree WithTempOf(const Tree& t, const Tree& temps) {
        // Used for the expected state after a commit: the operation's effects everywhere else, but
        // the temporary directory as it was before, since a commit must clean up its set-aside
        // copies.
        Tree r;
        // The trailing slash keeps the entry for WINDOWS/TEMP itself out of the match, so the
        // directory is taken from t while only its contents are swapped.
        std::string prefix = std::string(kTemp) + "/";
        for (const auto& [k, v] : t) {
            // compare(0, n, prefix) != 0 means the key does not start with the prefix; for
            // example, t holding data/new.txt and WINDOWS/TEMP/zrkaside-7-1/0/0 with an empty
            // temps yields data/new.txt and WINDOWS/TEMP but no set-aside entry.
            if (k.compare(0, prefix.size(), prefix) != 0) r[k] = v;
        }
        for (const auto& [k, v] : temps) {
            if (k.compare(0, prefix.size(), prefix) == 0) r[k] = v;
        }
        return r;
    }

    void File(const std::string& win, const std::string& content, bool readOnly = false) {
        // Parents are created first so a file can be placed at any depth in one call.
        fs::create_directories(fs::path(Host(win)).parent_path());
        WriteHostFile(Host(win), content);
        if (readOnly) {
            // All three write bits are removed, not just the owner's, so the file is read-only to
            // everyone.
            fs::permissions(Host(win), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
    }

    std::string LogText() {
        std::string p = Host("C:\\WINDOWS\\kxtzrk.log");
        // A missing log reads as empty text, so a search simply finds nothing.
        std::string text = HostFileExists(p) ? ReadHostFile(p) : std::string();
        // Carriage returns are dropped so searches can end their expected lines with a plain "\n".
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // text-mode line ends
        return text;
    }

    TestRoot root_;
};

// Writes content through a descriptor from Transfs::CreateFile.
int CreateWith(Transfs& t, const char* path, int mode, const std::string& content) {
    // A negative descriptor means the create failed, and the transaction's last error holds the
    // reason.
    int fd = t.CreateFile(path, mode);
    if (fd < 0) return t.GetLastError();
    // On success the result starts as whatever CreateFile left as the last error, which the tests
    // expect to be 0.
    int rc = t.GetLastError();
    // Empty content skips the write; a short write is turned into a transaction code from errno so
    // it is reported like any other failure.
    if (!content.empty() &&
        win::_write(fd, content.data(), static_cast<unsigned>(content.size())) != static_cast<int>(content.size())) {
        rc = t.SetErrorFromErrno(errno);
    }
    // The descriptor is closed on both paths, so a failed write still leaves no open handle.
    win::_close(fd);
    return rc;
}

// One journaled operation: setup runs before the before-snapshot, so its files are part of the
// state a rollback must return to.
struct OpCase {
    const char* name;
    std::function<void(TransfsTest*)> setup;
    std::function<int(Transfs&)> run;
    // Runs with ASSERT macros, so a failure only leaves this lambda; the calling loop still
    // continues.
    std::function<void(TransfsTest*, const Tree&)> checkAfter;  // on the tree right after run
};

// The table of journaled operations. Each leaves the drive visibly changed.
std::vector<OpCase> Cases() {
    return {
        {"CreateNew", [](TransfsTest*) {}, [](Transfs& t) { return CreateWith(t, "C:\\data\\new.txt", 0644, "fresh"); },
         [](TransfsTest*, const Tree& tr) {
             ASSERT_TRUE(tr.count("data/new.txt"));
             EXPECT_EQ("fresh", tr.at("data/new.txt").content);
         }},
        {"CreateOverReadOnly", [](TransfsTest* f) { f->File("C:\\data\\old.txt", "old contents", true); },
         [](Transfs& t) { return CreateWith(t, "C:\\data\\old.txt", 0644, "replacement"); },
         [](TransfsTest*, const Tree& tr) {
             EXPECT_EQ("replacement", tr.at("data/old.txt").content);
             // The 0644 mode given to the create wins over the old file's read-only bit.
             EXPECT_TRUE(tr.at("data/old.txt").writable);
         }},
        {"CreateReadOnlyInMissingDirs", [](TransfsTest*) {},
         [](Transfs& t) { return CreateWith(t, "C:\\data\\a\\b\\c\\f.bin", 0444, std::string("\0\1\2", 3)); },
         [](TransfsTest*, const Tree& tr) {
             ASSERT_TRUE(tr.count("data/a/b/c/f.bin"));
             // Mode 0444 makes the new file read-only even though it was written through its
             // descriptor.
             EXPECT_FALSE(tr.at("data/a/b/c/f.bin").writable);
             EXPECT_EQ(std::string("\0\1\2", 3), tr.at("data/a/b/c/f.bin").content);
         }},
        {"RemoveReadOnlyFile", [](TransfsTest* f) { f->File("C:\\data\\gone.txt", std::string(3000, 'g'), true); },
         [](Transfs& t) { return t.RemoveFile("C:\\data\\gone.txt"); },
         [](TransfsTest*, const Tree& tr) { EXPECT_FALSE(tr.count("data/gone.txt")); }},
        {"MakeNestedDirectory", [](TransfsTest*) {},
         [](Transfs& t) { return t.MakeDirectory("C:\\data\\x\\y\\z", 0755); },
         [](TransfsTest*, const Tree& tr) { EXPECT_EQ('d', tr.at("data/x/y/z").kind); }},
        {"RemoveEmptyDirectory", [](TransfsTest* f) { fs::create_directories(f->Host("C:\\data\\empty")); },
         [](Transfs& t) { return t.RemoveDirectory("C:\\data\\empty"); },
         [](TransfsTest*, const Tree& tr) { EXPECT_FALSE(tr.count("data/empty")); }},
        {"MoveOntoExisting",
         [](TransfsTest* f) {
             f->File("C:\\data\\src.txt", "source", true);
             f->File("C:\\data\\dst.txt", "target");
         },
         [](Transfs& t) { return t.ForceMove("C:\\data\\src.txt", "C:\\data\\dst.txt", 1); },
         [](TransfsTest*, const Tree& tr) {
             // A last argument of 1 moves: the source disappears, and the target takes the
             // source's contents and read-only bit.
             EXPECT_FALSE(tr.count("data/src.txt"));
             EXPECT_EQ("source", tr.at("data/dst.txt").content);
             EXPECT_FALSE(tr.at("data/dst.txt").writable);
         }},
        {"CopyIntoMissingDirectory", [](TransfsTest* f) { f->File("C:\\data\\src.txt", std::string(2500, 's'), true); },
         [](Transfs& t) { return t.ForceMove("C:\\data\\src.txt", "C:\\data\\copy\\dst.txt", 0); },
         [](TransfsTest*, const Tree& tr) {
             // A last argument of 0 copies: the source stays, the missing directory copy is made,
             // and the copy keeps the source's read-only bit.
             EXPECT_EQ(std::string(2500, 's'), tr.at("data/src.txt").content);
             EXPECT_EQ(std::string(2500, 's'), tr.at("data/copy/dst.txt").content);
             EXPECT_FALSE(tr.at("data/copy/dst.txt").writable);
         }},
    };
}

TEST_F(TransfsTest, EveryOperationCommitsAndRollsBack) {
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Setup changes the drive outside any transaction, so its files are not undone by the
        // rollback below.
        c.setup(this);
        const Tree before = Snapshot();

        // Rolled back: the drive is as it was.
        {
            Transfs t;
            ASSERT_EQ(0, c.run(t));
            Tree after = Snapshot();
            // Requiring a visible change keeps the rollback check from passing merely because
            // nothing happened.
            ASSERT_NE(before, after);
            c.checkAfter(this, after);
            EXPECT_EQ(0, t.Rollback());
            EXPECT_EQ(before, Snapshot());
        }
        // Committed: the change stays, set-aside copies are gone, and the
        // destructor changes nothing more.
        Tree expected;
        {
            Transfs t;
            ASSERT_EQ(0, c.run(t));
            // The expectation is taken before Commit, while the set-aside copies still exist in
            // the temporary directory.
            expected = WithTempOf(Snapshot(), before);
            EXPECT_EQ(0, t.Commit());
            EXPECT_EQ(expected, Snapshot());
        }
        // Checked after the destructor has run, so destroying a committed transaction must not
        // undo anything.
        EXPECT_EQ(expected, Snapshot());

        // Undo the committed change for the next case.
        fs::remove_all(Host("C:\\data"));
        fs::create_directories(Host("C:\\data"));
    }
}

TEST_F(TransfsTest, DestroyingUncommittedRollsBack) {
    // The same path is journaled twice, once by the create over it and once by the removal, and
    // both must be undone to bring back the original read-only contents.
    File("C:\\data\\keep.txt", "keep", true);
    const Tree before = Snapshot();
    {
        Transfs t;
        ASSERT_EQ(0, CreateWith(t, "C:\\data\\keep.txt", 0644, "other"));
        ASSERT_EQ(0, t.MakeDirectory("C:\\data\\new\\dir", 0755));
        ASSERT_EQ(0, t.RemoveFile("C:\\data\\keep.txt"));
    }
    EXPECT_EQ(before, Snapshot());
}

// Only the three errnos injected below are mapped (16, 3 and 15 in the table at the end); anything
// else gives -1.
int Mapped(int errnum) {
    switch (errnum) {
    case ENOSPC: return TRANSFS_NOSPACE;
    case EACCES: return TRANSFS_ACCESS;
    case EIO: return TRANSFS_IO;
    }
    return -1;
}

// Each kind of call that an operation makes fails in turn, at every position,
// with each error number: the operation reports the mapped code (or the short
// copy's 19 where a read or write fails inside a copy), and a rollback
// restores the drive exactly. Only the operation meets the fault; its
// rollback runs after.
TEST_F(TransfsTest, FailureAtEveryStepRollsBackExactly) {
    // Keyed by the kind of call that failed, counting only failures reported with exactly the
    // mapped code.
    std::map<Op, int> mappedSeen;  // failures reported with the mapped code
    for (const OpCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        c.setup(this);
        const Tree before = Snapshot();
        // Held by pointer so each injected run can get a fresh transaction and be rolled back and
        // destroyed before the next.
        std::unique_ptr<Transfs> t;
        // Does nothing when no transaction exists; resetting after the rollback lets the
        // destructor find nothing left to undo.
        auto rollBack = [&t] {
            if (!t) return;
            EXPECT_EQ(0, t->Rollback());
            t.reset();
        };
        faults::Plan<Tree> plan;
        plan.errnums = {ENOSPC, EACCES, EIO};
        plan.restore = rollBack;
        // The plan's state is a whole-drive snapshot.
        plan.state = [this] { return Snapshot(); };
        plan.run = [&] {
            // A new Transfs for every run, so journals from an earlier injected failure never
            // carry over.
            t.reset(new Transfs);
            return c.run(*t);
        };
        plan.settle = [&](int rc, const faults::Injection& injection) {
            if (rc != 0) {
                // A failing operation must also leave its code as the transaction's last error.
                EXPECT_EQ(rc, t->GetLastError());
                bool shortCopy =
                    (injection.kind.op == Op::Write || injection.kind.op == Op::Read) && rc == TRANSFS_SHORTCOPY;
                // A failed (ignored) change to writable before a deletion
                // makes the read-only file refuse it.
                bool stillReadOnly = injection.kind.op == Op::Chmod && rc == TRANSFS_ACCESS;
                EXPECT_TRUE(rc == Mapped(injection.errnum) || shortCopy || stillReadOnly) << "rc " << rc;
                // Fallback codes such as the short copy's are accepted above but not counted, so
                // the final checks prove each kind of call surfaced its own code.
                if (rc == Mapped(injection.errnum)) mappedSeen[injection.kind.op]++;
            }
            rollBack();
        };
        // On success the drive is compared with the before-snapshot of this case.
        plan.succeeded = [&] { EXPECT_EQ(before, Snapshot()); };
        faults::FailEveryCall(plan);
        // An ASSERT inside one of the plan's lambdas only leaves that lambda, so fatal failures
        // are checked here to stop the whole test.
        if (HasFatalFailure()) return;
        fs::remove_all(Host("C:\\data"));
        fs::create_directories(Host("C:\\data"));
    }
    // Failed opens, directory creations, deletions and mode changes surface
    // with their own codes.
    EXPECT_GT(mappedSeen[Op::Open], 0);
    EXPECT_GT(mappedSeen[Op::Mkdir], 0);
    EXPECT_GT(mappedSeen[Op::Unlink], 0);
    EXPECT_GT(mappedSeen[Op::Chmod], 0);
    EXPECT_GT(mappedSeen[Op::Rmdir], 0);
}

TEST_F(TransfsTest, RollbackGoesOnAfterAFailureAndReportsTheFirst) {
    fs::create_directories(Host("C:\\data\\olddir"));
    File("C:\\data\\a.txt", "original a", true);
    File("C:\\data\\b.txt", "original b");
    const Tree before = Snapshot();

    Transfs t;
    // Four operations of different kinds are journaled, so the rollback has to undo them in some
    // order and several undo steps lie between the two failures.
    ASSERT_EQ(0, t.RemoveDirectory("C:\\data\\olddir"));
    ASSERT_EQ(0, CreateWith(t, "C:\\data\\a.txt", 0644, "new a"));
    ASSERT_EQ(0, t.RemoveFile("C:\\data\\b.txt"));
    ASSERT_EQ(0, t.MakeDirectory("C:\\data\\sub", 0755));

    // The first undo step (removing sub) and the re-creation of olddir fail.
    win::testing::FailNth(Op::Rmdir, 1, EACCES);
    // The first mkdir is the re-creation of olddir, the undo of the first operation.
    win::testing::FailNth(Op::Mkdir, 1, EIO);
    // Two steps fail, but the code returned is that of the first to fail, EACCES as 3, not EIO.
    EXPECT_EQ(TRANSFS_ACCESS, t.Rollback());
    win::testing::ClearFaults();

    // Everything between them is undone: both files are back with their
    // modes, and none is left in the temporary directory.
    Tree expected = before;
    // The two failed steps leave their effects: olddir stays removed and sub stays present and
    // writable.
    expected.erase("data/olddir");
    expected["data/sub"] = Entry{'d', true, ""};
    EXPECT_EQ(expected, Snapshot());
    std::string log = LogText();
    // Failures are logged with the mapped code: 3 here for EACCES, and 15 below for EIO.
    EXPECT_NE(std::string::npos, log.find("Transfs FS_rmdir(C:\\data\\sub) failed: 3\n"));
    EXPECT_NE(std::string::npos, log.find("Transfs FS_mkdir(C:\\data\\olddir,"));
    EXPECT_NE(std::string::npos, log.find(") failed: 15\n"));
    // The journals are empty: a second rollback has nothing to do.
    EXPECT_EQ(0, t.Rollback());
}

// Set-aside copies lie in a directory of the temporary directory that names
// this process; on one drive the file is renamed there, not copied. The
// commit deletes them with their directory.
TEST_F(TransfsTest, CommitDeletesSetAsideCopies) {
    File("C:\\data\\a.txt", "a");
    const Tree before = Snapshot();
    struct stat host;
    // The inode is read before the removal so it can be compared with the set-aside copy's.
    ASSERT_EQ(0, ::stat(Host("C:\\data\\a.txt").c_str(), &host));
    Transfs t;
    ASSERT_EQ(0, t.RemoveFile("C:\\data\\a.txt"));
    // Keys of this process's set-aside directories start with WINDOWS/TEMP/zrkaside-<pid>-.
    std::string mine = std::string(kTemp) + "/" + AsidePrefix(win::GetCurrentProcessId());
    std::vector<std::string> copies;
    for (const auto& [k, v] : Snapshot()) {
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (v.kind == 'f' && k.rfind(mine, 0) == 0) copies.push_back(k);
        // Every file anywhere under the temporary directory must hold "a", so nothing but the
        // removed file's copy is there.
        if (v.kind == 'f' && k.rfind(std::string(kTemp) + "/", 0) == 0) {
            EXPECT_EQ(v.content, "a") << k;
        }
    }
    ASSERT_EQ(copies.size(), 1u);
    struct stat copy;
    ASSERT_EQ(0, ::stat((Host("C:\\") + "/" + copies[0]).c_str(), &copy));
    // An equal inode shows the file was renamed into place rather than its contents copied.
    EXPECT_EQ(copy.st_ino, host.st_ino);
    EXPECT_EQ(0, t.Commit());
    Tree expected = before;
    expected.erase("data/a.txt");
    EXPECT_EQ(expected, Snapshot());
}

// A file of another drive is copied aside and copied back.
TEST_F(TransfsTest, FilesOfAnotherDriveAreCopiedAsideAndBack) {
    // The host file lies outside drive C:'s tree, so Snapshot never sees it directly; only its
    // set-aside copy in C:'s temporary directory shows up.
    std::string host = root_.HostDir() + "/drive-z/z.txt";
    fs::create_directories(fs::path(host).parent_path());
    WriteHostFile(host, "on drive Z");
    fs::permissions(host, fs::perms::owner_write, fs::perm_options::remove);
    // The host path with backslashes, prefixed by Z:, names that file through drive Z.
    std::string path = "Z:" + host;
    std::replace(path.begin(), path.end(), '/', '\\');
    const Tree before = Snapshot();
    {
        Transfs t;
        ASSERT_EQ(0, t.RemoveFile(path.c_str()));
        EXPECT_FALSE(HostFileExists(host));
        int inTemp = 0;
        for (const auto& [k, v] : Snapshot()) {
            if (v.kind == 'f' && k.rfind(std::string(kTemp) + "/", 0) == 0 && v.content == "on drive Z") ++inTemp;
        }
        // Exactly one copy with the file's contents must be in C:'s temporary directory while the
        // transaction is open.
        EXPECT_EQ(inTemp, 1);
        EXPECT_EQ(0, t.Rollback());
        EXPECT_EQ(ReadHostFile(host), "on drive Z");
        // The rollback restores the read-only mode the file had, not just its contents.
        EXPECT_EQ(fs::status(host).permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_EQ(before, Snapshot());
    }
    Transfs t;
    ASSERT_EQ(0, t.RemoveFile(path.c_str()));
    EXPECT_EQ(0, t.Commit());
    EXPECT_FALSE(HostFileExists(host));
    // The file stays deleted, and the set-aside copy is gone from C:'s temporary directory.
    EXPECT_EQ(before, Snapshot());
}

// Hundreds of copies: no directory of them grows past 64 entries, and both
// the rollback and the commit leave the temporary directory as it was.
TEST_F(TransfsTest, ManyCopiesSpreadOverSmallDirectories) {
    const int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) File("C:\\data\\f" + std::to_string(i), std::to_string(i));
    const Tree before = Snapshot();
    // The rollback pass runs first and brings all the files back, so the commit pass finds them
    // again.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Transfs t;
        for (int i = 0; i < kFiles; ++i) {
            ASSERT_EQ(0, t.RemoveFile(("C:\\data\\f" + std::to_string(i)).c_str())) << i;
        }
        size_t largest = 0;
        for (auto& d : fs::recursive_directory_iterator(Host("C:\\WINDOWS\\TEMP"))) {
            if (d.is_directory()) {
                // Counts only a directory's direct entries.
                size_t n = std::distance(fs::directory_iterator(d.path()), fs::directory_iterator());
                largest = std::max(largest, n);
            }
        }
        // At least one non-empty directory proves the copies really went under the temporary
        // directory.
        EXPECT_GT(largest, 0u);
        EXPECT_LE(largest, 64u);
        if (commit) {
            EXPECT_EQ(0, t.Commit());
            Tree expected = before;
            for (int i = 0; i < kFiles; ++i) expected.erase("data/f" + std::to_string(i));
            EXPECT_EQ(expected, Snapshot());
        } else {
            EXPECT_EQ(0, t.Rollback());
            EXPECT_EQ(before, Snapshot());
        }
    }
}

// What killed transactions leave behind goes at the next locked call; what a
// live one holds, and names that only look alike, stay.
TEST_F(TransfsTest, LeftoversOfEndedTransactionsAreRemoved) {
    const unsigned long self = win::GetCurrentProcessId();
    const std::string temp = "C:\\WINDOWS\\TEMP\\";
    // A set-aside directory named after another process id.
    const std::string otherProcess = AsidePrefix(self + 1) + "3";
    const std::string endedHere = AsidePrefix(self) + "999999";
    File(temp + otherProcess + "\\0\\0", "copy");
    File(temp + otherProcess + "\\1\\ff", "copy");
    File(temp + endedHere + "\\0\\5", "copy");
    // Names that only look alike: a non-numeric process id, a name with only one number, a file
    // instead of a directory, and an unrelated temporary file.
    fs::create_directories(Host(temp + "zrkaside-x-1"));
    fs::create_directories(Host(temp + "zrkaside-12"));
    File(temp + "zrkaside-1-2", "a file, not a directory");
    File(temp + "T1234", "someone's temporary file");
    File("C:\\data\\a.txt", "held");

    Transfs live;
    ASSERT_EQ(0, live.RemoveFile("C:\\data\\a.txt"));
    // Two directories are removed: the other process's and the one under this process's prefix
    // that the live transaction does not hold.
    EXPECT_EQ(2, Transfs::RemoveLeftovers());
    EXPECT_FALSE(fs::exists(Host(temp + otherProcess)));
    EXPECT_FALSE(fs::exists(Host(temp + endedHere)));
    for (const char* kept : {"zrkaside-x-1", "zrkaside-12", "zrkaside-1-2", "T1234"}) {
        EXPECT_TRUE(fs::exists(Host(temp + kept))) << kept;
    }
    // The removal is logged with the directory's Windows path.
    EXPECT_NE(std::string::npos,
              LogText().find("Removed set-aside copies of an ended transaction: " + temp + otherProcess + "\n"));
    // The live transaction's own set-aside copy survived the cleanup, so its rollback still brings
    // back "held".
    EXPECT_EQ(0, live.Rollback());
    EXPECT_EQ(ReadHostFile(Host("C:\\data\\a.txt")), "held");
    // Nothing is left to clean up, so the count is 0.
    EXPECT_EQ(0, Transfs::RemoveLeftovers());
}

TEST_F(TransfsTest, FailedCommitReportsItsCodeAndEndsTheTransaction) {
    File("C:\\data\\a.txt", "a");
    File("C:\\data\\b.txt", "b");
    Transfs t;
    ASSERT_EQ(0, t.RemoveFile("C:\\data\\a.txt"));
    ASSERT_EQ(0, t.RemoveFile("C:\\data\\b.txt"));
    // The first unlink during the commit fails.
    win::testing::FailNth(Op::Unlink, 1, EIO);
    EXPECT_EQ(TRANSFS_IO, t.Commit());
    win::testing::ClearFaults();
    // The commit's failure code is also kept as the last error.
    EXPECT_EQ(TRANSFS_IO, t.GetLastError());
    EXPECT_NE(std::string::npos, LogText().find(") failed: 15\n"));
    EXPECT_NE(std::string::npos, LogText().find("Transfs FS_removeFile("));
    // Nothing is left to undo: the removals stand, and no copy of them
    // stays set aside.
    EXPECT_EQ(0, t.Rollback());
    EXPECT_FALSE(HostFileExists(Host("C:\\data\\a.txt")));
    EXPECT_FALSE(HostFileExists(Host("C:\\data\\b.txt")));
    EXPECT_TRUE(fs::is_empty(Host("C:\\WINDOWS\\TEMP")));
}

TEST_F(TransfsTest, RemovingANonEmptyDirectoryKeepsItsModeChangeJournaled) {
    File("C:\\data\\full\\f.txt", "x");
    // Removing the directory's write bit lets the test check that a rollback restores that mode
    // even though the removal itself fails.
    fs::permissions(Host("C:\\data\\full"), fs::perms::owner_write, fs::perm_options::remove);
    const Tree before = Snapshot();
    Transfs t;
    EXPECT_EQ(TRANSFS_NOTEMPTY, t.RemoveDirectory("C:\\data\\full"));
    // This message has no colon before the code, unlike the other failure messages checked above.
    EXPECT_NE(std::string::npos, LogText().find("FS_rmdir(C:\\data\\full) failed 20\n"));
    EXPECT_EQ(0, t.Rollback());
    EXPECT_EQ(before, Snapshot());
}

TEST_F(TransfsTest, PreconditionsOfTheJournaledOperations) {
    File("C:\\data\\file.txt", "f");
    fs::create_directories(Host("C:\\data\\dir"));
    const Tree before = Snapshot();
    Transfs t;
    struct Row {
        const char* name;
        std::function<int()> run;
        int expected;
    } rows[] = {
        {"remove missing file", [&] { return t.RemoveFile("C:\\data\\none.txt"); }, TRANSFS_NOENT},
        {"remove missing directory", [&] { return t.RemoveDirectory("C:\\data\\none"); }, TRANSFS_NOENT},
        {"remove file as directory", [&] { return t.RemoveDirectory("C:\\data\\file.txt"); }, TRANSFS_NOTDIR},
        {"make existing directory", [&] { return t.MakeDirectory("C:\\data\\dir", 0755); }, TRANSFS_EXISTS},
        {"mode of missing file", [&] { return t.ChangeMode("C:\\data\\none.txt", 0444); }, TRANSFS_NOENT},
        {"move missing source", [&] { return t.ForceMove("C:\\data\\none", "C:\\data\\x", 1); }, TRANSFS_NOENT},
        {"copy a directory", [&] { return t.FS_copyFile("C:\\data\\dir", "C:\\data\\x"); }, TRANSFS_ISDIR},
        {"copy onto existing", [&] { return t.FS_copyFile("C:\\data\\file.txt", "C:\\data\\file.txt"); },
         TRANSFS_EXISTS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each refusal is both returned and stored as the last error.
        EXPECT_EQ(r.expected, r.run());
        EXPECT_EQ(r.expected, t.GetLastError());
    }
    // No refused operation journaled a change, so the rollback succeeds and the drive is
    // unchanged.
    EXPECT_EQ(0, t.Rollback());
    EXPECT_EQ(before, Snapshot());
}

TEST_F(TransfsTest, EmptyPathsAreRefusedEverywhere) {
    Transfs t;
    std::vector<std::function<int()>> ops = {
        [&] { return t.ChangeMode("", 0644); },
        [&] { return t.ChangeMode(nullptr, 0644); },
        [&] { return t.MakeParents(""); },
        [&] { return t.MakeDirectory(nullptr, 0755); },
        [&] { return t.RemoveDirectory(""); },
        [&] { return t.RemoveFile(nullptr); },
        [&] { return t.ForceMove("", "C:\\x", 1); },
        [&] { return t.ForceMove("C:\\x", nullptr, 0); },
        [&] { return t.FS_mkdir("", 0); },
        [&] { return t.FS_rmdir(nullptr); },
        [&] { return t.FS_chmod("", 0644); },
        [&] { return t.FS_removeFile(""); },
        [&] { return t.FS_forcemoveFile("", "C:\\x"); },
        [&] { return t.FS_moveFile("C:\\x", ""); },
        [&] { return t.FS_copyFile(nullptr, "C:\\x"); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        // Sets the last error to the code for errno 0, which is 22 in the table at the end, before
        // each call.
        t.SetErrorFromErrno(0);
        EXPECT_EQ(TRANSFS_INVALID, ops[i]()) << "operation " << i;
    }
    // CreateFile reports failure as -1, not as a code, so the code is read from the last error.
    EXPECT_EQ(-1, t.CreateFile("", 0644));
    EXPECT_EQ(TRANSFS_INVALID, t.GetLastError());
    EXPECT_EQ(-1, t.CreateFile(nullptr, 0644));
}

TEST_F(TransfsTest, ShortCopyLeavesNoTargetAndAnIntactSource) {
    File("C:\\data\\big.bin", std::string(5000, 'b'));
    Transfs t;
    // The third write fails, which the copy of 5000 bytes only reaches if it writes in at least
    // three pieces.
    win::testing::FailNth(Op::Write, 3, ENOSPC);
    EXPECT_EQ(TRANSFS_SHORTCOPY, t.FS_copyFile("C:\\data\\big.bin", "C:\\data\\copy.bin"));
    win::testing::ClearFaults();
    // The partly written target is removed, not left behind.
    EXPECT_FALSE(HostFileExists(Host("C:\\data\\copy.bin")));
    EXPECT_EQ(std::string(5000, 'b'), ReadHostFile(Host("C:\\data\\big.bin")));
}

TEST_F(TransfsTest, CreateFileReportsAFullDisk) {
    Transfs t;
    win::testing::FailNth(Op::Open, 1, ENOSPC);
    // The failed open surfaces as -1, and the last error holds ENOSPC's code, 16.
    EXPECT_EQ(-1, t.CreateFile("C:\\data\\n.txt", 0600));
    win::testing::ClearFaults();
    EXPECT_EQ(TRANSFS_NOSPACE, t.GetLastError());
}

TEST(TransfsErrno, EveryErrorNumberMapsToItsCode) {
    const struct {
        int errnum;
        int code;
        // clang-format off
    } rows[] = {
        {EEXIST, 1},  {EFAULT, 2},  {EACCES, 3},  {EPERM, 4},  {win::W_ENAMETOOLONG, 5},
        {ENOENT, 6},  {ENOTDIR, 7}, {EISDIR, 8},  {ENODEV, 9}, {EBUSY, 10},
        {ENFILE, 11}, {EMFILE, 11}, {ENOMEM, 12}, {EROFS, 13}, {EIO, 15},
        {ENOSPC, 16}, {win::W_ENOTEMPTY, 20},     {EINVAL, 21},
        // Numbers the Windows runtime gives other meanings, and unknown ones.
        {win::W_EDEADLOCK, 22}, {win::W_ENOLCK, 22}, {0, 22}, {999, 22},
    };
    // clang-format on
    Transfs t;
    for (const auto& r : rows) {
        // SetErrorFromErrno both returns the code and stores it; ENFILE and EMFILE share 11, and
        // 0, unknown numbers and the Windows-specific ones all give 22.
        EXPECT_EQ(r.code, t.SetErrorFromErrno(r.errnum)) << "errno " << r.errnum;
        EXPECT_EQ(r.code, t.GetLastError());
    }
}

}  // namespace
