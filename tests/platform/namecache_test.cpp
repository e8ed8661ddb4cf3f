// The directory name cache behind path resolution never hides a change: one
// made by another process between two calls, one made on the host, one made
// by a forked child, and machine.ini edited in place.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "support/hostchild.h"
#include "support/testroot.h"

namespace {

class NameCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        other = std::make_unique<HostChild>(HelperPath("namechange_helper"), std::vector<std::string>{});
    }

    // Runs one command in the other process; its answer.
    std::string Other(const std::string& command) {
        EXPECT_TRUE(other->WriteLine(command)) << command;
        std::string answer;
        EXPECT_TRUE(other->ReadLine(answer)) << command;
        return answer;
    }

    // "yes <host leaf>" when the path exists here, else "no".
    static std::string Here(const std::string& path) {
        std::string host = win::HostPathOf(path.c_str());
        if (win::_access(path.c_str(), 0) != 0) return "no";
        return "yes " + host.substr(host.rfind('/') + 1);
    }

    static void Make(const std::string& path) {
        if (path.back() == '\\') {
            ASSERT_EQ(win::_mkdir(path.substr(0, path.size() - 1).c_str()), 0) << path;
            return;
        }
        win::FILE* f = win::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fclose(f);
    }

    TestRoot root;
    std::unique_ptr<HostChild> other;
};

// Each row: what this process makes, the paths it resolves first (so their
// directories are cached), what the other process then changes, and what
// this process must see next.
TEST_F(NameCacheTest, AnotherProcessChangeIsSeenByTheNextCall) {
    struct Row {
        const char* why;
        std::vector<std::string> made;
        std::vector<std::string> warmed;
        std::vector<std::string> changes;
        std::vector<std::pair<std::string, std::string>> expected;  // path, Here()
        // clang-format off
    } rows[] = {
        {"a name made in another letter case is found under the caller's spelling",
         {"C:\\d1\\"}, {"C:\\d1\\readme.txt"}, {"create C:\\D1\\README.TXT"},
         {{"C:\\d1\\readme.txt", "yes README.TXT"}, {"C:\\d1\\Readme.Txt", "yes README.TXT"}}},
        {"a name found before and deleted since is gone",
         {"C:\\d2\\", "C:\\d2\\f.txt"}, {"C:\\d2\\f.txt", "C:\\d2\\F.TXT"}, {"unlink C:\\D2\\F.TXT"},
         {{"C:\\d2\\f.txt", "no"}, {"C:\\d2\\F.TXT", "no"}}},
        {"a directory renamed away no longer leads to its files, its new name does",
         {"C:\\a3\\", "C:\\a3\\b\\", "C:\\a3\\b\\f.txt"}, {"C:\\a3\\b\\f.txt"}, {"rename C:\\a3 C:\\x3"},
         {{"C:\\a3\\b\\f.txt", "no"}, {"C:\\x3\\b\\f.txt", "yes f.txt"}, {"C:\\A3\\B", "no"}}},
        {"a directory made anew in another letter case is walked by its new spelling",
         {"C:\\Dir4\\", "C:\\Dir4\\f.txt"}, {"C:\\dir4\\f.txt", "C:\\dir4\\g.txt"},
         {"unlink C:\\Dir4\\f.txt", "rmdir C:\\Dir4", "mkdir C:\\DIR4", "create C:\\DIR4\\g.txt"},
         {{"C:\\dir4\\f.txt", "no"}, {"C:\\dir4\\g.txt", "yes g.txt"}, {"C:\\dir4", "yes DIR4"}}},
        {"a file replaced by a directory of the name is walked through",
         {"C:\\d5\\", "C:\\d5\\x"}, {"C:\\d5\\x\\y", "C:\\d5\\x"},
         {"unlink C:\\d5\\x", "mkdir C:\\d5\\X", "create C:\\d5\\X\\y"},
         {{"C:\\d5\\x\\y", "yes y"}, {"C:\\d5\\x", "yes X"}}},
        {"a name renamed to another letter case answers with the new spelling",
         {"C:\\d6\\", "C:\\d6\\old.txt"}, {"C:\\d6\\old.txt"}, {"rename C:\\d6\\old.txt C:\\d6\\OLD.txt"},
         {{"C:\\d6\\old.txt", "yes OLD.txt"}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        for (const std::string& m : row.made) Make(m);
        for (const std::string& w : row.warmed) Here(w);
        for (const std::string& c : row.changes) ASSERT_EQ(Other(c), "ok") << c;
        for (const auto& e : row.expected) EXPECT_EQ(Here(e.first), e.second) << e.first;
    }
}

// Changes and looks in quick turns, many within one tick of the file
// system's clock: no change may hide behind an unchanged directory time.
TEST_F(NameCacheTest, ChangesInQuickTurnsAreAllSeen) {
    Make("C:\\quick\\");
    for (int i = 0; i < 200; ++i) {
        std::string lower = "C:\\quick\\name" + std::to_string(i % 3) + ".txt";
        std::string upper = "C:\\QUICK\\NAME" + std::to_string(i % 3) + ".TXT";
        ASSERT_EQ(Here(lower), "no") << i;
        ASSERT_EQ(Other("create " + upper), "ok") << i;
        ASSERT_EQ(Here(lower), "yes NAME" + std::to_string(i % 3) + ".TXT") << i;
        // And the other way round: the other process sees this one's change.
        ASSERT_EQ(win::_unlink(lower.c_str()), 0) << i;
        ASSERT_EQ(Other("exists " + upper), "no") << i;
    }
}

// Changes made on the host by this very process, outside the runtime.
TEST_F(NameCacheTest, HostChangesOfThisProcessAreSeen) {
    Make("C:\\host\\");
    EXPECT_EQ(Here("C:\\host\\a.txt"), "no");
    std::ofstream(root.HostPath("C:\\host") + "/A.TXT") << "x";
    EXPECT_EQ(Here("C:\\host\\a.txt"), "yes A.TXT");
    ASSERT_EQ(::rename((root.HostPath("C:\\host") + "/A.TXT").c_str(), (root.HostPath("C:\\host") + "/b.txt").c_str()),
              0);
    EXPECT_EQ(Here("C:\\host\\a.txt"), "no");
    EXPECT_EQ(Here("C:\\HOST\\B.TXT"), "yes b.txt");
}

// A forked child shares its parent's notes until it makes its own: reading
// them there would take them from the parent.
TEST_F(NameCacheTest, ForkedChildLeavesTheParentsNotes) {
    Make("C:\\forked\\");
    EXPECT_EQ(Here("C:\\forked\\made.txt"), "no");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Made on the host, then looked up here: the child's notes only.
        std::ofstream(root.HostPath("C:\\forked") + "/MADE.TXT") << "x";
        int ok = Here("C:\\forked\\made.txt") == "yes MADE.TXT" && Here("C:\\forked\\other.txt") == "no";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's view";
    EXPECT_EQ(Here("C:\\forked\\made.txt"), "yes MADE.TXT");
}

// machine.ini changed in place (no new file), by this process and by another.
TEST_F(NameCacheTest, MachineIniEditedInPlaceIsRead) {
    std::string ini = root.HostDir() + "/machine.ini";
    EXPECT_EQ(win::MachineSetting("bench", "first", "unset"), "unset");
    struct stat before;
    ASSERT_EQ(::stat(ini.c_str(), &before), 0);
    {
        std::ofstream out(ini, std::ios::app);
        out << "[bench]\nfirst=here\n";
    }
    EXPECT_EQ(win::MachineSetting("bench", "first", "unset"), "here");
    ASSERT_EQ(Other("append " + ini + " second=there"), "ok");
    EXPECT_EQ(win::MachineSetting("bench", "second", "unset"), "there");
    struct stat after;
    ASSERT_EQ(::stat(ini.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "edited in place";
}

}  // namespace
