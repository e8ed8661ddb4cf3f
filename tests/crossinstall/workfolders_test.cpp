// The setup's working folders and the leftovers of its writes: what a
// folder of those names is, what it takes to make and delete one, and which
// files in an install directory are a killed write's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "common/path.h"
#include "platform/testing.h"
#include "support/cmdargs.h"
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
        EXPECT_EQ(c.state, Installation().LookAtWorkFolder(Path(kFolder.c_str())));
        win::testing::ClearFaults();
    }
}

// A folder without the mark that holds something is the setup's only where a
// setup from before the mark made it, in the directory of the installation
// the run upgrades or removes: a 6.x installation's folders, and an earlier
// installation's upgrade folder that holds only an upgrade.ini of the
// setup's form and the files it lists. In this version's own installations,
// and in any other directory, the mark decides.
TEST_F(WorkFoldersTest, AFolderWithoutTheMarkIsTheSetupsOnlyWhereAnEarlierSetupMadeIt) {
    using State = Installation::WorkFolderState;
    const std::string dir = "C:\Tess";
    const std::string ini56 = "[upgrade]\r\nversion=5.6\r\nmajor=5\r\nminor=6\r\n[moved files]\r\nfile0=" + dir +
                              "\\upgrade\\kxtessald.ini\r\nfile2=" + dir + "\\upgrade\\conf\\printers.ini\r\n";
    enum Role { kUpgraded, kRemoved, kOther };
    const struct {
        const char* why;
        Role role;  // of C:\Tess for the run
        int major;  // of the installation there
        const char* folder;
        std::vector<std::pair<std::string, std::string>> files;  // below the folder
        State state;
        int failingOpen = 0;  // the open that fails, counted from 1; 0 for none
        // clang-format off
    } cases[] = {
        {"6.1's backup, upgraded", kUpgraded, 6, "safety", {{"kxtessald.exe", "old"}}, Installation::kWorkFolderOwn},
        {"6.1's upgrade folder, whatever it holds", kUpgraded, 6, "upgrade", {{"notes.txt", "x"}},
         Installation::kWorkFolderOwn},
        {"6.1's backup, removed", kRemoved, 6, "safety", {{"kxtessald.exe", "old"}}, Installation::kWorkFolderOwn},
        {"this version's, upgraded: the mark decides", kUpgraded, 7, "safety", {{"kxtessald.exe", "old"}},
         Installation::kWorkFolderOthers},
        {"this version's, removed: the mark decides", kRemoved, 7, "upgrade", {{"upgrade.ini", ini56}},
         Installation::kWorkFolderOthers},
        {"6.1's folders in a directory the run neither upgrades nor removes", kOther, 6, "safety",
         {{"kxtessald.exe", "old"}}, Installation::kWorkFolderOthers},
        {"5.6's upgrade folder of the setup's form", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", ini56}, {"kxtessald.ini", "p"}, {"conf\\printers.ini", "q"}}, Installation::kWorkFolderOwn},
        {"5.6's upgrade folder holding a file upgrade.ini does not list", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", ini56}, {"kxtessald.ini", "p"}, {"conf\\notes.txt", "q"}}, Installation::kWorkFolderOthers},
        {"an upgrade.ini with a section of its own", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", ini56 + "[mine]\r\nkey=1\r\n"}}, Installation::kWorkFolderOthers},
        {"an upgrade.ini with a key of its own", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", "[upgrade]\r\nversion=5.6\r\nnote=mine\r\n"}}, Installation::kWorkFolderOthers},
        {"an upgrade.ini with a moved file of its own", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", ini56 + "mine=" + dir + "\\upgrade\\kxtessald.ini\r\n"}, {"kxtessald.ini", "p"}},
         Installation::kWorkFolderOthers},
        {"an upgrade.ini that cannot be read", kUpgraded, 5, "upgrade", {{"upgrade.ini", ini56}},
         Installation::kWorkFolderUnreadable, 1},
        {"an upgrade.ini that names no version", kUpgraded, 5, "upgrade",
         {{"upgrade.ini", "[upgrade]\r\nmajor=5\r\n"}}, Installation::kWorkFolderOthers},
        {"an upgrade folder without upgrade.ini", kUpgraded, 5, "upgrade", {{"kxtessald.ini", "p"}},
         Installation::kWorkFolderOthers},
        {"5.6's backup folder: no setup before the mark made one", kUpgraded, 5, "safety",
         {{"kxtessald.exe", "old"}}, Installation::kWorkFolderOthers},
        {"an unknown version", kUpgraded, -1, "safety", {{"kxtessald.exe", "old"}}, Installation::kWorkFolderOthers},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(root_->HostPath(dir));
        const std::string folder = dir + "\\" + c.folder;
        for (const auto& f : c.files) {
            const std::string host = root_->HostPath(folder + "\\" + f.first);
            std::filesystem::create_directories(std::filesystem::path(host).parent_path());
            WriteHostFile(host, f.second);
        }
        CmdArgs cmd({c.role == kRemoved ? "-r" : "-s"});
        TestInstallation inst(cmd.get(), kSetupDir);
        inst.iPreviousMajor = c.major;
        if (c.role == kUpgraded) {
            inst.bUpgrade = 1;
            inst.ccpOldTargetDir = dir.c_str();
        } else {
            inst.ccpTargetDirectory = dir.c_str();
        }
        bool unmarked = false;
        win::testing::ResetCounts();
        if (c.failingOpen) win::testing::FailNth(win::testing::Op::Open, c.failingOpen, EIO);
        EXPECT_EQ(c.state, inst.LookAtWorkFolder(Path(folder.c_str()), &unmarked));
        win::testing::ClearFaults();
        // Only a folder that is the setup's without its mark is one to take up.
        EXPECT_EQ(c.state == Installation::kWorkFolderOwn, unmarked);
        // With the mark, every one of them is the setup's.
        WriteHostFile(root_->HostPath(folder + "\\" + kWorkFolderMark), kWorkFolderMarkText);
        EXPECT_EQ(Installation::kWorkFolderOwn, inst.LookAtWorkFolder(Path(folder.c_str()), &unmarked));
        EXPECT_FALSE(unmarked);
    }

    // A look that fails at any moment of the judgement of an earlier
    // setup's upgrade folder is no answer: never the user's, never absent.
    std::filesystem::remove_all(root_->HostPath(dir));
    const auto* form = std::find_if(std::begin(cases), std::end(cases), [](const auto& c) {
        return std::string(c.why) == "5.6's upgrade folder of the setup's form";
    });
    ASSERT_NE(std::end(cases), form);
    for (const auto& f : form->files) {
        const std::string host = root_->HostPath(dir + "\\upgrade\\" + f.first);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        WriteHostFile(host, f.second);
    }
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    inst.iPreviousMajor = 5;
    inst.bUpgrade = 1;
    inst.ccpOldTargetDir = dir.c_str();
    const Path upgrade((dir + "\\upgrade").c_str());
    for (const win::testing::Op op : {win::testing::Op::Stat, win::testing::Op::Open, win::testing::Op::Read}) {
        win::testing::ResetCounts();
        ASSERT_EQ(Installation::kWorkFolderOwn, inst.LookAtWorkFolder(upgrade));
        const int calls = win::testing::CallCount(op);
        int unread = 0;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::string(win::testing::NameOf(op)) + " " + std::to_string(n));
            win::testing::ResetCounts();
            win::testing::FailNth(op, n, EIO);
            const int state = inst.LookAtWorkFolder(upgrade);
            win::testing::ClearFaults();
            EXPECT_TRUE(state == Installation::kWorkFolderOwn || state == Installation::kWorkFolderUnreadable) << state;
            if (state == Installation::kWorkFolderUnreadable) ++unread;
        }
        EXPECT_LT(0, unread) << win::testing::NameOf(op);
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
        EXPECT_EQ(Installation::kWorkFolderOwn, Installation().LookAtWorkFolder(Path(kFolder.c_str())));
        EXPECT_EQ(kWorkFolderMarkText, ReadWin(kMark.c_str()));
        // Deleted again, it goes.
        EXPECT_TRUE(Installation::DeleteWorkFolder(kFolder.c_str()));
    }
}

// The removal of the setup's own working folder, and the clearing of a
// part-way backup, with one deletion or look failing at each moment: the
// folder is gone, or it stays marked (what stays is still the setup's) and
// the removal says it is incomplete. A look that fails is never taken for
// a folder of the setup's: the user's folder stays whole whatever fails.
TEST_F(WorkFoldersTest, ADeletionThatFailsNeverLeavesTheFolderTheUsers) {
    const std::string dir = "C:\\Tess";
    const std::string safety = dir + "\\safety";
    PutMedia("install.ini", "[packages]\r\ntsy=1\r\n[tsy]\r\nuninstall_files=tsy/safety\r\n");
    CmdArgs cmd({"-s", "-r", "all"});
    TestInstallation inst(cmd.get(), kSetupDir);
    inst.ccpTargetDirectory = dir.c_str();
    auto make = [&](bool users) {
        std::filesystem::remove_all(root_->HostPath(dir));
        win::_mkdir(dir.c_str());
        if (users) {
            win::_mkdir(safety.c_str());
            WriteWin((safety + "\\notes.txt").c_str(), "the user's");
            return;
        }
        ASSERT_TRUE(Installation::MakeWorkFolder(Path(safety.c_str())));
        win::_mkdir((safety + "\\conf").c_str());
        WriteWin((safety + "\\conf\\a.ini").c_str(), "a");
        WriteWin((safety + "\\zzz.dat").c_str(), "z");
    };
    auto removal = [&] { return inst.DeleteUninstallFiles() == UNINSTALL_SUCCESS; };
    struct Step {
        const char* why;
        bool users;  // the folder holds the user's notes, else the setup's backup
        win::testing::Op op;
        std::function<bool()> run;  // true when the step reports success
    } steps[] = {
        {"the complete removal, a deletion failing", false, win::testing::Op::Unlink, removal},
        {"the complete removal, a look failing", false, win::testing::Op::Stat, removal},
        {"the complete removal of the user's folder, a look failing", true, win::testing::Op::Stat, removal},
        {"clearing a part-way backup, a deletion failing", false, win::testing::Op::Unlink,
         [&] { return inst.ClearBackupPlace(Path((safety + "\\").c_str())); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        make(step.users);
        win::testing::ResetCounts();
        ASSERT_TRUE(step.run());
        ASSERT_EQ(step.users, std::filesystem::exists(root_->HostPath(safety)));
        const int calls = win::testing::CallCount(step.op);
        int kept = 0;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n));
            make(step.users);
            Mark(inst);
            win::testing::ResetCounts();
            win::testing::FailNth(step.op, n, step.op == win::testing::Op::Stat ? EIO : EACCES);
            const bool succeeded = step.run();
            win::testing::ClearFaults();
            const std::string log = Log(inst);
            if (step.users) {
                EXPECT_EQ("the user's", ReadWin((safety + "\\notes.txt").c_str())) << log;
                if (!succeeded) ++kept;
                continue;
            }
            // A deletion whose last look failed reports failure, though
            // the folder may be gone.
            const bool there = std::filesystem::exists(root_->HostPath(safety));
            if (succeeded) EXPECT_FALSE(there);
            if (!there) continue;
            ++kept;
            EXPECT_FALSE(succeeded);
            EXPECT_EQ(Installation::kWorkFolderOwn, inst.LookAtWorkFolder(Path(safety.c_str())));
            EXPECT_EQ(kWorkFolderMarkText, ReadWin((safety + "\\" + kWorkFolderMark).c_str()));
            EXPECT_NE(std::string::npos, log.find("Unable to ")) << log;
        }
        EXPECT_LT(0, kept) << "no fault kept the folder";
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
        {"the setup's backup, counting every item", {"safety\\", "safety\\a.ini"}, nullptr, 0, 1},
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
        EXPECT_EQ(c.held, c.own ? Installation().HoldsOtherItems(Path(dir.c_str()), *c.own)
                                : Installation::HoldsItems(Path(dir.c_str())));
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
