// The setup's working folders and the leftovers of its writes: what a
// folder of those names is, what it takes to make and delete one, and which
// files in an install directory are a killed write's.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/path.h"
#include "platform/testing.h"
#include "support/installfixture.h"
#include "support/wintools.h"

namespace {

using WorkFoldersTest = InstallFixture;

const std::string kFolder = "C:\\Tess\\safety";
const std::string kMark = kFolder + "\\" + kWorkFolderMark;

TEST_F(WorkFoldersTest, AFolderIsTheSetupsWhenItHoldsTheMarkOrNothing) {
    using State = Installation::WorkFolderState;
    const struct {
        const char* why;
        std::vector<std::string> files;  // below the folder; "" for the folder alone
        bool asFile;                     // a file in the folder's place
        int failingStat;                 // the look that fails, 0 for none
        State state;
    } cases[] = {
        {"nothing there", {}, false, 0, Installation::kWorkFolderAbsent},
        {"an empty folder (made by a run killed before its mark)", {""}, false, 0, Installation::kWorkFolderOwn},
        {"the mark alone", {kWorkFolderMark}, false, 0, Installation::kWorkFolderOwn},
        {"the mark and a backup", {kWorkFolderMark, "conf\\a.ini"}, false, 0, Installation::kWorkFolderOwn},
        {"a file of the user's", {"notes.txt"}, false, 0, Installation::kWorkFolderOthers},
        {"a folder of the user's", {"mine\\"}, false, 0, Installation::kWorkFolderOthers},
        {"a file of that name", {}, true, 0, Installation::kWorkFolderOthers},
        {"the look at the folder fails", {"notes.txt"}, false, 1, Installation::kWorkFolderUnreadable},
        {"the look at the mark fails", {"notes.txt"}, false, 2, Installation::kWorkFolderUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root_->HostPath("C:\\Tess"));
        win::_mkdir("C:\\Tess");
        if (c.asFile) WriteWin(kFolder.c_str(), "a file");
        if (!c.files.empty()) win::_mkdir(kFolder.c_str());
        for (const std::string& f : c.files) {
            if (f.empty()) continue;
            const std::string path = kFolder + "\\" + f;
            if (f.back() == '\\') {
                win::_mkdir(path.c_str());
                continue;
            }
            if (f.find('\\') != std::string::npos) win::_mkdir((kFolder + "\\" + f.substr(0, f.find('\\'))).c_str());
            WriteWin(path.c_str(), "x");
        }
        if (c.failingStat) win::testing::FailNth(win::testing::Op::Stat, c.failingStat, EIO);
        EXPECT_EQ(c.state, Installation::LookAtWorkFolder(Path(kFolder.c_str())));
        win::testing::ClearFaults();
    }
}

// The mark goes last: a deletion that fails anywhere leaves the folder gone,
// or still marked with what stays in it, never the user's to look at.
TEST_F(WorkFoldersTest, DeletingAFolderLeavesItGoneOrStillMarked) {
    auto make = [this] {
        std::filesystem::remove_all(root_->HostPath("C:\\Tess"));
        win::_mkdir("C:\\Tess");
        ASSERT_TRUE(Installation::MakeWorkFolder(Path(kFolder.c_str())));
        win::_mkdir((kFolder + "\\conf").c_str());
        WriteWin((kFolder + "\\conf\\a.ini").c_str(), "a");
        WriteWin((kFolder + "\\zzz.dat").c_str(), "z");
    };
    make();
    win::testing::ResetCounts();
    EXPECT_TRUE(Installation::DeleteWorkFolder(kFolder.c_str()));
    const int unlinks = win::testing::CallCount(win::testing::Op::Unlink);
    EXPECT_EQ(3, unlinks);
    EXPECT_EQ(1, Installation::IsDirectoryEmpty(Path("C:\\Tess")));
    for (int n = 1; n <= unlinks; ++n) {
        SCOPED_TRACE("unlink " + std::to_string(n));
        make();
        win::testing::FailNth(win::testing::Op::Unlink, n, EACCES);
        EXPECT_FALSE(Installation::DeleteWorkFolder(kFolder.c_str()));
        win::testing::ClearFaults();
        EXPECT_EQ(Installation::kWorkFolderOwn, Installation::LookAtWorkFolder(Path(kFolder.c_str())));
        EXPECT_EQ(kWorkFolderMarkText, ReadWin(kMark.c_str()));
        // Deleted again, it goes.
        EXPECT_TRUE(Installation::DeleteWorkFolder(kFolder.c_str()));
    }
}

TEST_F(WorkFoldersTest, MakingAFolderMarksItOnce) {
    EXPECT_TRUE(Installation::MakeWorkFolder(Path((kFolder + "\\").c_str())));
    EXPECT_EQ(kWorkFolderMarkText, ReadWin(kMark.c_str()));
    // A mark there is kept as it is.
    WriteWin(kMark.c_str(), "an earlier mark");
    EXPECT_TRUE(Installation::MakeWorkFolder(Path(kFolder.c_str())));
    EXPECT_EQ("an earlier mark", ReadWin(kMark.c_str()));
    // A mark that cannot be written is no folder of the setup's.
    std::filesystem::remove_all(root_->HostPath("C:\\Tess"));
    win::testing::ResetCounts();
    win::testing::FailNth(win::testing::Op::Open, 1, ENOSPC);
    EXPECT_FALSE(Installation::MakeWorkFolder(Path(kFolder.c_str())));
    win::testing::ClearFaults();
    EXPECT_EQ("<missing>", ReadWin(kMark.c_str()));
}

// What a directory held before the installation: the setup's own working
// folders and the leftovers of its killed writes are not the user's items,
// whether or not the media name them among the product's files.
TEST_F(WorkFoldersTest, TheSetupsOwnAreNoItemsOfTheUsers) {
    const std::string dir = "C:\\Tess";
    const DynStringList none;
    const struct {
        const char* why;
        std::vector<std::string> files;  // below the directory; a trailing '\' for a folder
        const DynStringList* own;
        int failingStat;  // the look that fails, 0 for none
        int held;
    } cases[] = {
        {"the setup's backup", {"safety\\", "safety\\" + std::string(kWorkFolderMark), "safety\\a.ini"}, &none, 0, 0},
        {"an empty upgrade folder", {"upgrade\\"}, &none, 0, 0},
        {"a killed save's copy", {"httpd.ini.1f-2.tmp"}, &none, 0, 0},
        {"the user's folder named safety", {"safety\\", "safety\\notes.txt"}, &none, 0, 1},
        {"the user's file named upgrade", {"upgrade"}, &none, 0, 1},
        {"the user's file", {"letter.txt"}, &none, 0, 1},
        {"the setup's backup, without a list of the setup's own", {"safety\\", "safety\\a.ini"}, nullptr, 0, 1},
        {"the look at the folder fails", {"safety\\", "safety\\notes.txt"}, &none, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root_->HostPath(dir));
        win::_mkdir(dir.c_str());
        for (const std::string& f : c.files) {
            const std::string path = dir + "\\" + f;
            if (f.back() == '\\')
                win::_mkdir(path.substr(0, path.size() - 1).c_str());
            else
                WriteWin(path.c_str(), "x");
        }
        if (c.failingStat) win::testing::FailNth(win::testing::Op::Stat, c.failingStat, EIO);
        EXPECT_EQ(c.held, Installation::HoldsOtherItems(Path(dir.c_str()), c.own));
        win::testing::ClearFaults();
    }
}

TEST_F(WorkFoldersTest, AKilledWritesLeftoversAreTheSetups) {
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"httpd.ini.1f2e-3.tmp", true},  // a save of the ports
        {"VERSION.a-1.tmp", true},
        {"install.ini.3-2.tmp", true},
        {"kxtrace.ini.10-1.tmp", true},  // the library's trace settings
        {"setup.exe.tmp", true},         // finishing copies
        {"install.ini.tmp", true},
        {"tsy_16x16.ico.tmp", true},
        {"setup_zh-tw.loc.tmp", true},
        {"SETUP_DE.LOC.TMP", true},
        {"httpd.ini.tmp", false},  // no file finishing copies
        {"notes.txt.1-2.tmp", false},
        {"setup.exe", false},
        {"setup.exe.tmp.old", false},
        {"my.ini.1-2.tmp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.leftover, Installation::IsSetupLeftover(c.name)) << c.name;
    EXPECT_FALSE(Installation::IsSetupLeftover(nullptr));
}

}  // namespace
