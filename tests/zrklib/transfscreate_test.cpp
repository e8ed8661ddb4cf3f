// The journaled create: a new name in an existing directory is created at
// once; a name that exists or a missing directory takes the journaled steps
// first; the mode changes only where it must; the status handed back is the
// new file's.
#include "federation/zrk/zrklib/transfs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace fs = std::filesystem;
using win::testing::Op;

namespace {

class TransfsCreateTest : public ::testing::Test {
public:
    void SetUp() override {
        win::testing::ClearFaults();
        String log;
        ASSERT_EQ(0, GetZRKFilePath(ZRK_LOG_FILE, log));
        fs::create_directories(Host("C:\\WINDOWS\\TEMP"));
        fs::create_directories(Host("C:\\data"));
    }

    std::string Host(const std::string& win) { return root_.HostPath(win); }

    // Kind, write bit and content of everything under C:\data, by names in
    // lower case (a file set aside comes back under the spelling it was
    // removed by).
    std::map<std::string, std::string> Data() {
        std::map<std::string, std::string> t;
        fs::path base = Host("C:\\data");
        for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), base).generic_string();
            for (char& c : rel) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool writable = (fs::status(it->path()).permissions() & fs::perms::owner_write) != fs::perms::none;
            t[rel] = std::string(it->is_directory() ? "d " : "f ") + (writable ? "rw " : "ro ") +
                     (it->is_directory() ? "" : ReadHostFile(it->path().string()));
        }
        return t;
    }

    TestRoot root_;
};

struct Row {
    const char* why;
    std::function<void(TransfsCreateTest*)> setup;
    const char* path;
    int mode;
    // Platform calls the create makes, by kind.
    int opens, renames, mkdirs, chmods;
};

TEST_F(TransfsCreateTest, CreateTakesOnlyTheStepsItNeeds) {
    // clang-format off
    const Row rows[] = {
        {"a new name in an existing directory: one open, nothing else", [](TransfsCreateTest*) {},
         "C:\\data\\new.txt", 0644, 1, 0, 0, 0},
        {"a read-only entry: the mode changes once", [](TransfsCreateTest*) {}, "C:\\data\\ro.txt", 0444, 1, 0, 0, 1},
        {"missing directories are made first", [](TransfsCreateTest*) {}, "C:\\data\\a\\b\\f.txt", 0644, 1, 0, 2,
         0},
        // Moving aside makes the transaction's set-aside directory and its
        // first subdirectory.
        {"an existing file is moved aside first",
         [](TransfsCreateTest* t) { WriteHostFile(t->Host("C:\\data\\old.txt"), "old"); }, "C:\\data\\OLD.TXT", 0644,
         1, 1, 2, 0},
        {"an existing read-only file is made writable and moved aside",
         [](TransfsCreateTest* t) {
             WriteHostFile(t->Host("C:\\data\\old.txt"), "old");
             ::chmod(t->Host("C:\\data\\old.txt").c_str(), 0444);
         },
         "C:\\data\\old.txt", 0644, 1, 1, 2, 1},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        row.setup(this);
        const auto before = Data();
        {
            Transfs t;
            win::testing::ResetCounts();
            struct win::_stat status;
            int fd = t.CreateFile(row.path, row.mode, &status);
            ASSERT_GE(fd, 0) << t.GetLastError();
            EXPECT_EQ(t.GetLastError(), TRANSFS_OK);
            EXPECT_EQ(win::testing::CallCount(Op::Open), row.opens);
            EXPECT_EQ(win::testing::CallCount(Op::Rename), row.renames);
            EXPECT_EQ(win::testing::CallCount(Op::Mkdir), row.mkdirs);
            EXPECT_EQ(win::testing::CallCount(Op::Chmod), row.chmods);
            ASSERT_EQ(win::_write(fd, "new", 3), 3);
            ASSERT_EQ(win::_close(fd), 0);
            // The status is the file's as _stat gives it (a .txt has no
            // execute bits either way).
            struct win::_stat st;
            ASSERT_EQ(win::_stat(row.path, &st), 0);
            EXPECT_EQ(status.st_mode, st.st_mode);
            EXPECT_EQ(st.st_mode & win::_S_IWRITE, row.mode & win::_S_IWRITE);
            EXPECT_EQ(ReadHostFile(win::HostPathOf(row.path)), "new");
            EXPECT_EQ(t.Rollback(), TRANSFS_OK);
        }
        EXPECT_EQ(Data(), before);
        fs::remove_all(Host("C:\\data"));
        fs::create_directories(Host("C:\\data"));
    }
}

// A directory where the file would go stays as it is, content and all: it
// cannot be set aside like a file.
TEST_F(TransfsCreateTest, ADirectoryInTheWayIsLeftAlone) {
    fs::create_directories(Host("C:\\data\\dir\\sub"));
    WriteHostFile(Host("C:\\data\\dir\\inner.txt"), "inner");
    const auto before = Data();
    Transfs t;
    EXPECT_EQ(t.CreateFile("C:\\data\\DIR", 0644), -1);
    EXPECT_EQ(t.GetLastError(), TRANSFS_ISDIR);
    EXPECT_EQ(t.ForceMove("C:\\data\\dir\\inner.txt", "C:\\data\\dir\\sub", 0), TRANSFS_ISDIR);
    EXPECT_EQ(t.RemoveFile("C:\\data\\dir"), TRANSFS_ISDIR);
    EXPECT_EQ(Data(), before);
    EXPECT_EQ(t.Commit(), TRANSFS_OK);
    EXPECT_EQ(Data(), before);
}

// A failed open of the create itself is reported with its own code and
// leaves nothing; only a name that exists or a missing directory makes the
// create take the longer way.
TEST_F(TransfsCreateTest, AFailedOpenIsNotRetried) {
    for (int e : {ENOSPC, EIO, EACCES}) {
        SCOPED_TRACE(e);
        const auto before = Data();
        Transfs t;
        win::testing::ResetCounts();
        win::testing::FailNth(Op::Open, 1, e);
        EXPECT_EQ(t.CreateFile("C:\\data\\f.txt", 0644), -1);
        win::testing::ClearFaults();
        EXPECT_EQ(t.GetLastError(), t.SetErrorFromErrno(e));
        EXPECT_EQ(win::testing::CallCount(Op::Open), 1);
        EXPECT_EQ(win::testing::CallCount(Op::Rename), 0);
        EXPECT_EQ(t.Rollback(), TRANSFS_OK);
        EXPECT_EQ(Data(), before);
    }
}

}  // namespace
