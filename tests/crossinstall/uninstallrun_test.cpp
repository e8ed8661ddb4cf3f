// The uninstall run's steps over a real package database: standard and
// complete removal, the extra files and their guard, the marks for deletion
// at the restart, and the restart itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/testing.h"
#include "support/packagefixture.h"
#include "support/pending.h"
#include "support/restart.h"
#include "support/standinserver.h"

namespace fs = std::filesystem;

namespace {

// Install directory for every case: Make sets it as the target directory, and most expected paths
// below begin with it, as in "C:\\Tess\\extra.dat".
const char kRoot[] = "C:\\Tess";

// Records the removals the run asks for, and what they were told to show.
class RemovalInstallation : public RecordingInstallation {
public:
    using RecordingInstallation::RecordingInstallation;
    // Records the call as "smart <name> (<displayName>)" and then hands it to the base class, so
    // the package is still removed from the real database. Tests can check both the order of the
    // calls and their effect.
    int32_t SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                               const char* displayName) override {
        removals.push_back(std::string("smart ") + name + " (" + displayName + ")");
        return Installation::SmartRemovePackage(name, results, progress, displayName);
    }
    // Same as the smart override, with the prefix "forced". Only a case with the standard flag set
    // to 0 reaches this path.
    int32_t ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                     const char* displayName) override {
        removals.push_back(std::string("forced ") + name + " (" + displayName + ")");
        return Installation::ForcedSmartRemovePackage(name, results, progress, displayName);
    }
    // Holds one entry per call, in call order. A package that is asked twice appears twice, as
    // core1 does in the two-conflict test.
    std::vector<std::string> removals;
};

class UninstallRunTest : public PackageFixture {
protected:
    // Each call replaces cmd_, so only the latest installation's arguments stay alive. Tests later
    // pass cmd_->get() back into the run's methods.
    std::unique_ptr<RemovalInstallation> Make(const std::vector<std::string>& args) {
        cmd_ = std::make_unique<CmdArgs>(args);
        auto inst = std::make_unique<RemovalInstallation>(cmd_->get(), kSetupDir);
        inst->ccpTargetDirectory = kRoot;
        Mark(*inst);
        return inst;
    }
    // Writes the key into the [tsy] section of the file the installation reads as its install ini.
    // A zero return from ProfileSetString fails the test at once.
    void SetTsy(Installation& inst, const char* key, const char* value) {
        ASSERT_NE(0, ProfileSetString("tsy", key, value, inst.GetInstallIniPath()));
    }
    // Every file and directory below a directory of drive C, relative ("/"
    // after a directory), the two logs left out.
    std::set<std::string> Drive(const std::string& dir = "C:\\") {
        std::set<std::string> names;
        std::string host = root_->HostPath(dir);
        // Walks the host folder behind the emulated path, and fs::relative gives paths with "/"
        // separators. For example, C:\Tess\sub\inner.txt becomes "Tess/sub/inner.txt" when dir is
        // "C:\\".
        for (const auto& e : fs::recursive_directory_iterator(host)) {
            std::string rel = fs::relative(e.path(), host).generic_string();
            std::string leaf = e.path().filename().string();
            // Matches on the leaf name, so a log with either name is ignored at any depth, not
            // only at the top.
            if (leaf == "tsyinstall.log" || leaf == "kxtzrk.log") continue;
            // The trailing "/" keeps a removed directory apart from its files, as in "Tess/sub/"
            // versus "Tess/sub/inner.txt".
            names.insert(e.is_directory() ? rel + "/" : rel);
        }
        return names;
    }
    // Returns the members of a that are not in b. Tests use it in both directions: what vanished
    // must equal the expected set, and nothing may appear.
    static std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
        std::set<std::string> out;
        for (const auto& x : a)
            if (!b.count(x)) out.insert(x);
        return out;
    }

    std::unique_ptr<CmdArgs> cmd_;
};

// ---------------------------------------------------------------------------
// Standard removal

TEST_F(UninstallRunTest, TwoConflictsInOneRunAreEachResolved) {
    // Two independent conflicts: each core package has its own dependent.
    InstallPackage("core1");
    InstallPackage("core2");
    InstallPackage("dep1", DependsOn({"core1"}));
    InstallPackage("dep2", DependsOn({"core2"}));
    // The -f switch is what lets a conflict be resolved. The "refused conflict" case below, run
    // without -f, fails instead.
    auto inst = Make({"-s", "-r", "-f"});
    ::testing::internal::CaptureStdout();
    // Records of the first conflict must not reach the second analysis:
    // dep1 is gone by then, and asking to remove it again would fail.
    EXPECT_EQ(UNINSTALL_SUCCESS, inst->StandardUninstall("core1;core2", cmd_->get()));
    // One newline for each listed package that was removed. The case that removes c alone prints
    // "\n", and a refused conflict prints nothing.
    EXPECT_EQ("\n\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("", Installed());
    const std::string resolved =
        " must be removed before the install can continue.\n"
        "Removing necessary files.\nFiles successfully removed.\n;Success\n";
    // Each dependent produces the conflict line, the two removal lines and ";Success". The
    // dependent's removal does not go through either recorded override.
    EXPECT_EQ("dep1" + resolved + "dep2" + resolved, Log(*inst));
    // One preparing message for each resolved conflict, so two here.
    EXPECT_EQ((std::vector<std::string>{"SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL/6",
                                        "SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL/6"}),
              inst->messages);
    // Each core package is asked twice. The first call meets the dependent, and the second call,
    // made after the dependent is gone, succeeds.
    EXPECT_EQ((std::vector<std::string>{"smart core1 (core1 package)", "smart core1 (core1 package)",
                                        "smart core2 (core2 package)", "smart core2 (core2 package)"}),
              inst->removals);
    // The uninstall list keeps both names given in the run, with core2 second.
    DynStringList& listed = inst->GetUninstallPackages();
    ASSERT_EQ(2, listed.Length());
    EXPECT_STREQ("core2", listed.Item(1));
}

TEST_F(UninstallRunTest, StandardRemovalOfEachList) {
    // Each row sets the arguments, the standard flag, the list to remove and an optional file held
    // open. It then expects the result, the packages left, the recorded calls, the log and the
    // stdout.
    struct Case {
        const char* why;
        std::vector<std::string> args;
        // Passed to SetStandardUninstall. With 0, removal goes through the forced call and takes
        // the dependents along. For example, removing "a" leaves only "b;c" because dep goes with
        // it.
        int standard;
        const char* list;
        const char* lockedFile;  // held open, so its package cannot be removed
        int result;
        const char* left;
        std::vector<std::string> removals;
        const char* log;
        const char* out;
        // clang-format off
    } cases[] = {
        {"nothing to remove", {"-s", "-r"}, 1, "__NO_PACKAGES__", nullptr, UNINSTALL_SUCCESS, "a;b;c;dep", {}, "", ""},
        {"unknown and empty names are skipped", {"-s", "-r"}, 1, "ghost;;c;", nullptr, UNINSTALL_SUCCESS,
         "a;b;dep", {"smart c (c package)"}, ";Success\n", "\n"},
        {"a failing removal stops the loop", {"-s", "-r"}, 1, "c;b;a", "C:\\Apps\\b\\b.txt", UNINSTALL_FAILURE,
         "a;b;dep", {"smart c (c package)", "smart b (b package)"}, ";Success\n;Failure\n", "\n"},
        {"a refused conflict fails", {"-s", "-r"}, 1, "a;c", nullptr, UNINSTALL_FAILURE, "a;b;c;dep",
         {"smart a (a package)"},
         "dep must be removed before the install can continue.\n;Failure\n", ""},
        {"the upgrade's removal shows no names", {"-s"}, 1, "c", nullptr, UNINSTALL_SUCCESS, "a;b;dep",
         {"smart c (__no__name__)"}, ";Success\n", "\n"},
        {"a complete removal takes the dependents along", {"-s", "-r"}, 0, "a", nullptr, UNINSTALL_SUCCESS, "b;c",
         {"forced a (a package)"}, ";Success\n", "\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // In the "c;b;a" row, c is removed (";Success"), and b's file is held, so b fails
        // (";Failure"). The loop then stops before a, leaving "a;b;dep" with only two recorded
        // calls. In "ghost;;c;" the unknown and empty names make no call at all.
        SCOPED_TRACE(c.why);
        FreshMachine();
        InstallPackage("a");
        InstallPackage("b");
        InstallPackage("c");
        InstallPackage("dep", DependsOn({"a"}));
        auto inst = Make(c.args);
        inst->SetStandardUninstall(c.standard);
        // _SH_DENYRW refuses every other open of the file while held is open, so b's removal
        // cannot delete it.
        FILE* held = c.lockedFile ? win::_fsopen(c.lockedFile, "rb", win::_SH_DENYRW) : nullptr;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, inst->StandardUninstall(c.list, cmd_->get()));
        EXPECT_EQ(c.out, ::testing::internal::GetCapturedStdout());
        // Closed right after the run, before the package check and before the next case starts.
        if (held) win::fclose(held);
        EXPECT_EQ(c.left, Installed());
        EXPECT_EQ(c.removals, inst->removals);
        EXPECT_EQ(c.log, Log(*inst));
    }
}

// ---------------------------------------------------------------------------
// Complete removal

TEST_F(UninstallRunTest, CompleteRemovalOfEachMachine) {
    // Text the complete removal logs about the other application. Every row's log starts with it.
    const std::string apps = "otherapp package\nThe following plug-ins were installed by zrk:\notherapp\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        // Passed to SetTargetDirFlagged. The last row shows that a flagged directory is kept even
        // when empty, and the log explains why.
        bool flagged;
        // Installed as a package that is neither in the list given to CompleteUninstall nor an
        // application.
        bool leftoverLibrary;  // a package that is neither listed nor an application
        int result;
        const char* left;
        bool extraDeleted;
        bool rootExists;
        bool serverRestarted;
        std::string log;
        // clang-format off
    } cases[] = {
        {"other applications without consent", {"-s", "-r", "all"}, false, false, UNINSTALL_USER_CANCEL,
         "otherapp;tsyweb", false, true, true, apps},
        {"other applications with consent", {"-s", "-r", "all", "-f"}, false, false, UNINSTALL_SUCCESS, "", true,
         false, false, apps + ";Success\n;Success\n"},
        {"a package left behind", {"-s", "-r", "all", "-f"}, false, true, COMPLETE_UNINSTALL_FAILED, "lib", false,
         true, false, apps + ";Success\n;Success\n"},
        {"a flagged install directory stays, even empty", {"-s", "-r", "all", "-f"}, true, false,
         UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR, "", true, true, false,
         apps + ";Success\n;Success\nThe installation directory contained items before\n"
                "KX Tessaly was installed.  Removing the directory\n"
                "will result in the removal of everything within it.\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // In the leftover-library row the result is COMPLETE_UNINSTALL_FAILED. There "lib" stays,
        // extra.dat stays and the root stays, even though both removals logged success.
        SCOPED_TRACE(c.why);
        FreshMachine();
        StandInServer server(*root_);
        InstallPackage("tsyweb");
        InstallPackage("otherapp", Application());
        if (c.leftoverLibrary) InstallPackage("lib");
        server.Put(kRoot);
        PutFile("C:\\Tess\\extra.dat", "extra");
        auto inst = Make(c.args);
        // Lists the two extra files for removal; only extra.dat exists on disk.
        SetTsy(*inst, "uninstall_files", "tsy/extra.dat;tsy/kxtessald.exe");
        if (c.flagged) inst->SetTargetDirFlagged(1);
        inst->SetStandardUninstall(0);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, inst->CompleteUninstall(kRoot, "tsyweb", cmd_->get()));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.left, Installed());
        EXPECT_EQ(c.extraDeleted, !fs::exists(root_->HostPath("C:\\Tess\\extra.dat")));
        EXPECT_EQ(c.rootExists, fs::exists(root_->HostPath(kRoot)));
        EXPECT_EQ(c.serverRestarted ? server.Run(kRoot, "install") + server.Run(kRoot, "start") : "",
                  server.TakeRuns());
        EXPECT_EQ(c.log, Log(*inst));
        // Only the cancelled run checks messages: one uninstall-list message, and nothing about
        // removal.
        if (c.result == UNINSTALL_USER_CANCEL) {
            EXPECT_EQ(std::vector<std::string>{"SID_GENERATE_UNINSTALL_LIST/3"}, inst->messages);
        }
    }
}

// ---------------------------------------------------------------------------
// Extra files

TEST_F(UninstallRunTest, UninstallFilesDeleteOnlyInsideTheirDirectory) {
    // clang-format off
    const char* const tree[] = {
        "C:\\WINDOWS\\sys.dll",         "C:\\WINDOWS\\TEMP\\t.tmp",  "C:\\WINDOWS\\TEMP\\tdir\\x.tmp",
        "C:\\Tess\\file.txt",           "C:\\Tess\\sub\\inner.txt",  "C:\\Tess\\sub\\deep\\d.txt",
        "C:\\Other\\keep.txt",          "C:\\media\\file.txt",
    };
    // clang-format on
    const std::string skip = "\" does not name a place inside its directory.  Skipping ...\n";
    // Each row gives the entries string, the install directory in effect, the exact set of paths
    // below C: that must vanish, and the log. Every rejected entry logs one "Skipping" line.
    struct Case {
        const char* why;
        const char* entries;
        const char* installDir;
        // Directories carry a trailing "/", as Drive writes them.
        std::set<std::string> removed;  // relative to C:
        std::string log;
        // clang-format off
    } cases[] = {
        {"system/ names a file of the Windows directory", "system/sys.dll", kRoot, {"WINDOWS/sys.dll"}, ""},
        {"the prefix in any letter case", "SYSTEM/sys.dll", kRoot, {"WINDOWS/sys.dll"}, ""},
        {"tmp/ names a file of the temporary directory", "tmp/t.tmp", kRoot, {"WINDOWS/TEMP/t.tmp"}, ""},
        {"tmp/ and a directory delete the tree", "tmp/tdir", kRoot, {"WINDOWS/TEMP/tdir/", "WINDOWS/TEMP/tdir/x.tmp"},
         ""},
        {"tsy/ and a directory delete the tree", "tsy/sub/", kRoot,
         {"Tess/sub/", "Tess/sub/inner.txt", "Tess/sub/deep/", "Tess/sub/deep/d.txt"}, ""},
        {"tsy/ and a file", "tsy/file.txt", kRoot, {"Tess/file.txt"}, ""},
        {"any other four characters are the install directory", "xyz\\sub\\inner.txt", kRoot,
         {"Tess/sub/inner.txt"}, ""},
        {"several entries, a trailing separator and a missing file", "tsy/file.txt;tsy/none.txt;system/sys.dll;",
         kRoot, {"Tess/file.txt", "WINDOWS/sys.dll"}, ""},
        {"the install directory itself", "tsy/.", kRoot, {}, "The uninstall file entry \"tsy/." + skip},
        {"a bare prefix", "tsy/;system/;tmp/", kRoot, {},
         "The uninstall file entry \"tsy/" + skip + "The uninstall file entry \"system/" + skip +
             "The uninstall file entry \"tmp/" + skip},
        {"shorter than any prefix", "abc;t", kRoot, {},
         "The uninstall file entry \"abc" + skip + "The uninstall file entry \"t" + skip},
        {"the Windows directory itself", "system/.", kRoot, {}, "The uninstall file entry \"system/." + skip},
        {"the temporary directory inside the Windows directory", "system/TEMP", kRoot, {},
         "The uninstall file entry \"system/TEMP" + skip},
        {"the temporary directory itself", "tmp/./", kRoot, {}, "The uninstall file entry \"tmp/./" + skip},
        {"a .. component", "tsy/sub/../../Other", kRoot, {}, "The uninstall file entry \"tsy/sub/../../Other" + skip},
        {"climbing out of the Windows directory", "system/..\\Tess\\file.txt", kRoot, {},
         "The uninstall file entry \"system/..\\Tess\\file.txt" + skip},
        {"a drive", "tsy/C:\\Other\\keep.txt", kRoot, {}, "The uninstall file entry \"tsy/C:\\Other\\keep.txt" + skip},
        {"an absolute path", "tsy/\\Other", kRoot, {}, "The uninstall file entry \"tsy/\\Other" + skip},
        {"no install directory is not the current one", "tsy/file.txt", "", {},
         "The uninstall file entry \"tsy/file.txt" + skip},
        {"nothing to delete", "__NO_FILES__", kRoot, {}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // In the "xyz\\sub\\inner.txt" row, the first four characters "xyz\\" stand for the
        // install directory. That leaves "sub\\inner.txt", which removes only Tess/sub/inner.txt.
        SCOPED_TRACE(c.why);
        // The tree is written again on every case, so files removed by an earlier row are back
        // before the next one.
        for (const char* file : tree) PutFile(file, "x");
        // C:\media also has a file.txt. An entry resolved against the current directory would show
        // as "media/file.txt" removed, which the row with no install directory rules out.
        ASSERT_EQ(0, win::_chdir("C:\\media"));
        auto inst = Make({"-s"});
        inst->ccpTargetDirectory = c.installDir;
        SetTsy(*inst, "uninstall_files", c.entries);
        const std::set<std::string> before = Drive();
        // The run reports success even when every entry is skipped, so only the log tells of
        // refused entries.
        EXPECT_EQ(UNINSTALL_SUCCESS, inst->DeleteUninstallFiles());
        const std::set<std::string> after = Drive();
        EXPECT_EQ(c.removed, Minus(before, after));
        // No file or directory may be created by the run.
        EXPECT_EQ(std::set<std::string>{}, Minus(after, before));
        EXPECT_EQ(c.log, Log(*inst));
    }
}

// Both the read-only file and a directory holding one must go. Drive(kRoot) lists the contents
// below C:\Tess, so an empty set means C:\Tess itself may stay.
TEST_F(UninstallRunTest, UninstallFilesThatAreReadOnlyAreDeleted) {
    PutFile("C:\\Tess\\ro.txt", "x");
    PutFile("C:\\Tess\\rodir\\ro.txt", "x");
    ASSERT_EQ(0, win::_chmod("C:\\Tess\\ro.txt", win::_S_IREAD));
    ASSERT_EQ(0, win::_chmod("C:\\Tess\\rodir\\ro.txt", win::_S_IREAD));
    auto inst = Make({"-s"});
    SetTsy(*inst, "uninstall_files", "tsy/ro.txt;tsy/rodir");
    inst->DeleteUninstallFiles();
    EXPECT_EQ(std::set<std::string>{}, Drive(kRoot));
}

// Only a path naming a directory below a drive's root counts as not a root. The empty path, "\\"
// and every drive-root spelling, including a doubled separator and "/", count as roots.
TEST_F(UninstallRunTest, OnlyADirectoryBelowADriveRootIsNotARoot) {
    struct Case {
        const char* path;
        bool notRoot;
        // clang-format off
    } cases[] = {
        {"C:", false}, {"C:\\", false}, {"c:\\\\", false}, {"C:/", false}, {"", false}, {"\\", false},
        {"C:\\Tess", true}, {"C:\\Tess\\", true}, {"D:\\a", true},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(c.notRoot, Installation::IsNotDriveRoot(Path(c.path))) << c.path;
}

// Even with the run told to remove D:\, the folder behind drive D must survive, and the run still
// reports success.
TEST_F(UninstallRunTest, ACompleteRemovalNeverRemovesADriveRoot) {
    InstallPackage("tsyweb");
    auto inst = Make({"-s", "-r", "all"});
    inst->SetStandardUninstall(0);
    // An empty drive D: stands for a root that could be removed.
    win::_mkdir("C:\\drive_d");
    // Maps drive D onto the host folder of C:\drive_d, so "D:\\" names an empty, removable
    // directory.
    root_->SetSetting("drives", "D", root_->HostPath("C:\\drive_d"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(UNINSTALL_SUCCESS, inst->CompleteUninstall("D:\\", "tsyweb", cmd_->get()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(root_->HostPath("C:\\drive_d")));
}

// ---------------------------------------------------------------------------
// Marks for deletion at the restart

TEST_F(UninstallRunTest, MarksTheSetupsFilesInOrderAndTheDirectoryLast) {
    // A German catalogue plus a German locale make the installation pick setup_de.loc instead of
    // the English one.
    PutCatalogue("de", {});
    SetOsLocale("German_Germany.1252");
    auto inst = Make({"-s", "-r"});
    ASSERT_STREQ("setup_de.loc", inst->ccpCatalogue.Leaf());
    inst->ccpInstallIni = "C:\\Tess\\install.ini";
    win::_mkdir(kRoot);
    // Every name but the English catalogue (only another was installed).
    for (const char* name : {"tsyinstall.log", "setup_de.loc", "install.ini", "setup.exe", "VERSION"})
        PutFile(std::string("C:\\Tess\\") + name, name);
    // Nothing is pending before the marks and something is pending after, so the flag reflects the
    // marks made.
    EXPECT_EQ(0, inst->IsUninstallPending());
    inst->ScheduleDeleteAtReboot();
    // The temporary log comes first, then the files in a fixed order, and the directory last. A
    // directory can only be deleted at the restart once the files before it have emptied it.
    EXPECT_EQ((std::vector<std::string>{"C:\\WINDOWS\\TEMP\\tsyinstall.log", "C:\\Tess\\tsyinstall.log",
                                        "C:\\Tess\\setup_de.loc", "C:\\Tess\\install.ini", "C:\\Tess\\setup.exe",
                                        "C:\\Tess\\VERSION", "C:\\Tess"}),
              PendingOperations());
    // A missing name is neither marked nor made; what existed is untouched.
    EXPECT_FALSE(fs::exists(root_->HostPath("C:\\Tess\\setup_en.loc")));
    EXPECT_EQ("setup.exe", ReadHostFile(root_->HostPath("C:\\Tess\\setup.exe")));
    EXPECT_EQ(1, inst->IsUninstallPending());
}

// Each mark's save of the registry failing in turn: the marks stop there
// and the failure is named; those made of what a removal runs with (from
// the English catalogue's on) are taken back, so only the logs' stay. The
// next call adds the rest behind the ones that stay, so the marks are
// those of one call without a failure, the English catalogue's two marks
// (as English and as the one in use) among them, and a call after that
// marks nothing again.
TEST_F(UninstallRunTest, MarksStopAtOneThatFailsAndTheNextCallAddsTheRest) {
    auto inst = Make({"-s", "-r"});
    // Here the English catalogue is also the one in use, so it is marked twice, as the expected
    // list shows.
    ASSERT_STREQ("setup_en.loc", inst->ccpCatalogue.Leaf());
    inst->ccpInstallIni = "C:\\Tess\\install.ini";
    for (const char* name : {"tsyinstall.log", "setup_en.loc", "install.ini", "setup.exe", "VERSION"})
        PutFile(std::string("C:\\Tess\\") + name, name);
    // The full list that one call without a failure leaves; the fixed expectation for every round
    // below.
    const std::vector<std::string> marks = {"C:\\WINDOWS\\TEMP\\tsyinstall.log",
                                            "C:\\Tess\\tsyinstall.log",
                                            "C:\\Tess\\setup_en.loc",
                                            "C:\\Tess\\setup_en.loc",
                                            "C:\\Tess\\install.ini",
                                            "C:\\Tess\\setup.exe",
                                            "C:\\Tess\\VERSION",
                                            "C:\\Tess"};
    // PendingFileRenameOperations under Session Manager is where Windows keeps the renames and
    // deletions it performs at the next boot. Deleting the value drops all of them.
    auto clearMarks = [] {
        win::HKEY key = nullptr;
        ASSERT_EQ(0, win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                        0, win::KEY_ALL_ACCESS, &key));
        win::RegDeleteValueA(key, "PendingFileRenameOperations");
        win::RegCloseKey(key);
    };
    // A pending rename of one of the files, another program's, is no mark
    // of this removal.
    clearMarks();
    // Another program's delayed rename, made first, must stay first. The run's marks are added
    // after it and it is not counted as one of them.
    ASSERT_TRUE(win::MoveFileExA("C:\\Tess\\setup.exe", "C:\\Tess\\setup.old", win::MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(1, inst->ScheduleDeleteAtReboot());
    std::vector<std::string> afterRename = {"C:\\Tess\\setup.exe->C:\\Tess\\setup.old"};
    afterRename.insert(afterRename.end(), marks.begin(), marks.end());
    EXPECT_EQ(afterRename, PendingOperations());
    for (size_t n = 1; n <= marks.size(); ++n) {
        SCOPED_TRACE("mark #" + std::to_string(n) + " failing");
        clearMarks();
        Mark(*inst);
        // Fails the nth rename through the test layer, so the nth mark's save to the registry
        // fails.
        win::testing::FailNth(win::testing::Op::Rename, static_cast<int>(n), EIO);
        EXPECT_EQ(0, inst->ScheduleDeleteAtReboot());
        win::testing::ClearFaults();
        EXPECT_EQ("Unable to mark " + marks[n - 1] + " for deletion at the restart;Failure\n", Log(*inst));
        // For example, n=1 keeps nothing, n=2 keeps the temporary log, and any n from 3 to 8 keeps
        // just the two logs. The marks from the English catalogue on, made before the failure, are
        // removed again.
        const long kept = std::min(static_cast<long>(n) - 1, 2L);
        EXPECT_EQ(std::vector<std::string>(marks.begin(), marks.begin() + kept), PendingOperations());
        // The retry returns 1 and adds only the missing marks: the kept logs are not repeated, so
        // the list equals one clean call.
        EXPECT_EQ(1, inst->ScheduleDeleteAtReboot());
        EXPECT_EQ(marks, PendingOperations());
        // A third call adds no duplicates.
        EXPECT_EQ(1, inst->ScheduleDeleteAtReboot());
        EXPECT_EQ(marks, PendingOperations());
    }
}

TEST_F(UninstallRunTest, AnInstallationIsFoundByItsVersionFileNeverInTheCurrentDirectory) {
    PutFile("C:\\media\\VERSION", "[version]\r\ncurrent=7.0\r\n");
    ASSERT_EQ(0, win::_chdir("C:\\media"));
    auto inst = Make({"-s", "-r"});
    // Returns 1 only where a VERSION file exists. C:\media is also the current directory, yet an
    // empty or null path does not fall back to it.
    EXPECT_EQ(1, inst->LookAtVersionFile("C:\\media"));
    EXPECT_EQ(0, inst->LookAtVersionFile(kRoot));
    EXPECT_EQ(0, inst->LookAtVersionFile(""));
    EXPECT_EQ(0, inst->LookAtVersionFile(nullptr));
    EXPECT_EQ(nullptr, inst->GetUnreadable());
    // A look that fails is no absence.
    win::testing::FailNth(win::testing::Op::Stat, 1, EIO);
    EXPECT_EQ(-1, inst->LookAtVersionFile("C:\\media"));
    win::testing::ClearFaults();
    EXPECT_STREQ("C:\\media\\VERSION", inst->GetUnreadable());
}

TEST_F(UninstallRunTest, TraceFilesBesideTheProgramAreMarkedBeforeTheDirectoryWhenPresent) {
    // Of the setup's own files only the run's log exists here: the others are
    // not marked.
    const std::vector<std::string> setupFiles = {"C:\\WINDOWS\\TEMP\\tsyinstall.log"};
    // The present column lists trace files written into the install directory before the run;
    // marked lists the expected marks between the setup's files and the directory.
    struct Case {
        const char* why;
        std::vector<std::string> present;  // in the install directory
        std::vector<std::string> marked;   // after the setup's own files
        // clang-format off
    } cases[] = {
        {"none: nothing is created for them", {}, {}},
        {"the settings every library start writes", {"kxtrace.ini"}, {"C:\\Tess\\kxtrace.ini"}},
        {"settings and a trace log", {"kxtrace.log", "kxtrace.ini"}, {"C:\\Tess\\kxtrace.ini", "C:\\Tess\\kxtrace.log"}},
        {"a trace log alone", {"kxtrace.log"}, {"C:\\Tess\\kxtrace.log"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The first row uses the state the fixture starts with, and each later row starts from a
        // fresh machine.
        if (&c != &cases[0]) FreshMachine();
        win::_mkdir(kRoot);
        for (const std::string& name : c.present) PutFile(std::string(kRoot) + "\\" + name, "trace");
        auto inst = Make({"-s", "-r"});
        inst->ccpInstallIni = "C:\\Tess\\install.ini";
        // The trace files are marked in a fixed order, the ini before the log, whatever order they
        // were written in.
        inst->ScheduleDeleteAtReboot();
        std::vector<std::string> expected = setupFiles;
        expected.insert(expected.end(), c.marked.begin(), c.marked.end());
        expected.push_back(kRoot);
        EXPECT_EQ(expected, PendingOperations());
        // Marking neither deletes a present trace file nor creates an absent one.
        for (const char* name : {"kxtrace.ini", "kxtrace.log"}) {
            const bool present = std::find(c.present.begin(), c.present.end(), name) != c.present.end();
            EXPECT_EQ(present, fs::exists(root_->HostPath(std::string(kRoot) + "\\" + name))) << name;
        }
        // At the restart the directory goes with them.
        inst.reset();
        std::string output;
        // After the restart the directory is gone in every row, including the empty directory of
        // the first row.
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        EXPECT_FALSE(fs::exists(root_->HostPath(kRoot)));
    }
}

TEST_F(UninstallRunTest, TheCopiesAKilledFinishingLeftGoAtOnceOtherFilesStay) {
    // Finishing's copies on their way, one read-only, beside files that are
    // none of them.
    std::set<std::string> copies;
    // The copies are the catalogues, the two icons, install.ini and setup.exe, each with ".tmp"
    // added.
    for (const char* name : kCatalogueNames) copies.insert(std::string(name) + ".tmp");
    for (const char* name : {"tsy_16x16.ico", "tsy_uninstall_16x16.ico", "install.ini", "setup.exe"})
        copies.insert(std::string(name) + ".tmp");
    // Near-misses that must survive: a ".tmp" of another name, an ".old" copy, and "setup.tmp"
    // without the ".exe".
    const std::set<std::string> others = {"kxtessald.exe.tmp", "letter.tmp", "setup.exe.old", "setup.tmp"};
    for (const std::string& name : copies) PutFile(std::string(kRoot) + "\\" + name, name);
    for (const std::string& name : others) PutFile(std::string(kRoot) + "\\" + name, name);
    // The read-only copy is deleted too.
    ASSERT_EQ(0, win::_chmod("C:\\Tess\\setup.exe.tmp", win::_S_IREAD));
    auto inst = Make({"-s", "-r"});
    inst->ccpInstallIni = "C:\\Tess\\install.ini";
    inst->ScheduleDeleteAtReboot();
    EXPECT_EQ(others, Drive(kRoot));
    // None of them marked: they are gone already.
    EXPECT_EQ((std::vector<std::string>{"C:\\WINDOWS\\TEMP\\tsyinstall.log", kRoot}), PendingOperations());
}

TEST_F(UninstallRunTest, WithoutAnInstallDirectoryOnlyTheTemporaryLogIsMarked) {
    auto inst = Make({"-s", "-r"});
    // With no install directory, nothing below the current directory may be marked or changed.
    inst->ccpTargetDirectory = "";
    ASSERT_EQ(0, win::_chdir("C:\\media"));
    const std::set<std::string> before = Drive("C:\\media");
    inst->ScheduleDeleteAtReboot();
    EXPECT_EQ(std::vector<std::string>{"C:\\WINDOWS\\TEMP\\tsyinstall.log"}, PendingOperations());
    EXPECT_EQ(before, Drive("C:\\media"));
}

TEST_F(UninstallRunTest, FilesDeletedAtOnceLeaveTheCatalogueInUse) {
    // clang-format off
    const char* const names[] = {"setup_cs.loc", "setup_en.loc", "SETUP_DE.LOC", "setup_zh-tw.loc", "VERSION",
                                 "readme.txt"};
    // clang-format on
    for (const char* n : names) PutFile(std::string("C:\\Tess\\") + n, "x");
    // The read-only VERSION and the read-only Czech catalogue are still deleted.
    ASSERT_EQ(0, win::_chmod("C:\\Tess\\VERSION", win::_S_IREAD));
    ASSERT_EQ(0, win::_chmod("C:\\Tess\\setup_cs.loc", win::_S_IREAD));
    auto inst = Make({"-s", "-r"});
    inst->DeleteVersionFile();
    inst->DeleteOtherCatalogues();
    // Every catalogue but the English one in use goes, whatever its case (SETUP_DE.LOC) or hyphen
    // (zh-tw), and unrelated files stay.
    EXPECT_EQ((std::set<std::string>{"readme.txt", "setup_en.loc"}), Drive(kRoot));
}

// ---------------------------------------------------------------------------
// Restart

TEST_F(UninstallRunTest, RebootOfferedAndRequested) {
    // The failSwitch names the call that the test layer makes fail, and user sets whether the
    // account is an administrator. Each row expects the log and the number of restarts recorded.
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* failSwitch;  // [fail] key set to 1
        const char* user;        // [user] administrator
        std::string log;
        size_t restarts;
        // clang-format off
    } cases[] = {
        {"without option f the log says so", {"-s", "-r"}, nullptr, "1",
         "To remove remaining files a reboot is required.\n", 0},
        {"option f asks for one restart", {"-s", "-r", "-f"}, nullptr, "1",
         "Rebooting system to complete uninstall.\n", 1},
        {"a standard user may restart too", {"-s", "-r", "-f"}, nullptr, "0",
         "Rebooting system to complete uninstall.\n", 1},
        {"a refused restart", {"-s", "-r", "-f"}, "ExitWindowsEx", "1",
         "Rebooting system to complete uninstall.\nUninstall failed to reboot system.\n", 0},
        {"without the shutdown privilege enabled", {"-s", "-r", "-f"}, "AdjustTokenPrivileges", "1",
         "Rebooting system to complete uninstall.\nUninstall failed to reboot system.\n", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.failSwitch) root_->SetSetting("fail", c.failSwitch, "1");
        root_->SetSetting("user", "administrator", c.user);
        auto inst = Make(c.args);
        // Without -f only the log line is written. With -f one ExitWindowsEx with EWX_REBOOT is
        // made, also for a standard user. If ExitWindowsEx or AdjustTokenPrivileges fails, the
        // failure is logged and no restart is recorded.
        inst->OfferReboot(cmd_->get());
        EXPECT_EQ(c.log, Log(*inst));
        std::vector<std::string> restarts = RestartLog(*root_);
        ASSERT_EQ(c.restarts, restarts.size());
        if (c.restarts) {
            EXPECT_EQ("ExitWindowsEx flags=0x00000002 EWX_REBOOT reason=0x00000000", restarts[0]);
        }
    }
}

// ---------------------------------------------------------------------------
// The run without an installation

TEST_F(UninstallRunTest, NoInstallRootStopsTheRunWith118) {
    // The root is either never written or written as an empty string, and both rows must stop the
    // run the same way.
    struct Case {
        const char* why;
        const char* root;  // null: not set
    } cases[] = {
        {"TSYROOT not set", nullptr},
        {"an empty TSYROOT is no directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        StandInServer server(*root_);
        PutCatalogue("en", {"SID_UNINSTALL_FAILURE"});
        if (c.root) {
            String root(c.root);
            // Stores the empty string as the TSYROOT registry value, so the value exists but names
            // no directory.
            ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        }
        // The current directory looks like an installation: nothing of it
        // may be used.
        server.Put("C:\\media");
        PutFile("C:\\media\\install.ini", "[tsy]\r\nuninstall_files=tsy/x.txt\r\n");
        PutFile("C:\\media\\x.txt", "x");
        ASSERT_EQ(0, win::_chdir("C:\\media"));
        auto inst = Make({"-s", "-r", "all", "-f"});
        inst->ccpTargetDirectory = "";
        const std::set<std::string> before = Drive();
        // The run stops after the registry lookup, and the catalogue's failure text is the last
        // log line.
        EXPECT_EQ(UNINSTALL_FAILURE, inst->Uninstall(cmd_->get()));
        EXPECT_EQ(
            "Acquiring target directory from zrk registry;KX Tessaly not detected;Uninstall stopped\n"
            "T:SID_UNINSTALL_FAILURE\n",
            Log(*inst));
        // The drive, the server's runs and the pending operations must all be unchanged.
        EXPECT_EQ(before, Drive());
        EXPECT_EQ("", server.TakeRuns());
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    }
}

}  // namespace
