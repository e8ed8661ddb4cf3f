/*
 * Exercises the Installation routines that run a server program, walk and copy directory trees,
 * and apply the upgrade rules of install.ini. Each test builds files on the fixture's drive and
 * creates an installation from a "-s" command line. It calls Mark before acting, then compares the
 * drive, the recorded program runs and the text Log returns against expected values.
 * RulesInstallation and RecordingProgress make visible what the installation writes or reports.
 * UpgradeRulesTest adds helpers that write the rules table and read back upgrade.ini's "moved
 * files" section.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/progress.h"
#include "platform/testing.h"
#include "support/hostilenames.h"
#include "support/installfixture.h"
#include "support/standinserver.h"
#include "support/wintools.h"

namespace fs = std::filesystem;

namespace {

// Gives the tests the upgrade directory and upgrade.ini.
class RulesInstallation : public TestInstallation {
public:
    using Installation::ccpUpgradeDirectory;
    using Installation::ccpUpgradeIni;
    using TestInstallation::TestInstallation;
};

// Records the calls a tree copy makes.
class RecordingProgress : public ProgressInterface {
public:
    // Only SetStages, SetStageLength and Advance keep what they are given. The rest return fixed
    // answers, and IsCancelled is always false, so a copy is never told to stop.
    bool SetFlag(bool) override { return true; }
    bool GetFlag() override { return false; }
    bool IsCancelled() override { return false; }
    // Copies the n weights exactly as passed, so a test can compare the whole stage plan; a copy
    // that runs as one stage gives {100}.
    bool SetStages(const int* weights, int n) override {
        stages.assign(weights, weights + n);
        return true;
    }
    bool SetStageLengths(const int*, int) override { return true; }
    // Each call overwrites the last value, so only the final length declared is kept.
    bool SetStageLength(int units) override {
        length = units;
        return true;
    }
    bool Notify(int) override { return true; }
    // Adds up every unit reported, so the total counts every entry the copy stepped past, whether
    // or not it was copied.
    bool Advance(int units) override {
        advanced += units;
        return true;
    }
    bool NextStage() override { return true; }
    bool Reset() override { return true; }

    // length starts at -1 so that a copy that never declares a length stands out from one that
    // declares zero.
    std::vector<int> stages;
    int length = -1;
    int advanced = 0;
};

class ServerControlTest : public InstallFixture {
protected:
    // Reads the file at a Windows-style path on the fixture's drive and returns its whole content
    // as a string.
    std::string Read(const std::string& winPath) { return ReadWin(winPath.c_str()); }

    // The stand-in server program.
    void PutServer(const std::string& dir) { StandInServer(*root_).Put(dir); }
    // Returns the runs recorded so far and clears them, so each case in a loop sees only its own
    // runs. The "" expected after a case that did run depends on this clearing.
    std::string TakeRuns() { return StandInServer(*root_).TakeRuns(); }
    // Produces the record one run of the program in dir with args would leave, in the form
    // TakeRuns returns.
    std::string Run(const std::string& dir, const std::string& args) { return StandInServer(*root_).Run(dir, args); }
    std::string CurrentDirectory() {
        char buffer[260];
        return win::_getcwd(buffer, sizeof buffer) ? buffer : "<none>";
    }
};

// ---------------------------------------------------------------------------
// Server control

TEST_F(ServerControlTest, RunsTheDirectorysServerWithTheActionsCommandWord) {
    PutServer("C:\\app");
    // Starting from a known current directory lets each case check that ControlServer puts it back
    // after running the program.
    ASSERT_EQ(0, win::_chdir(kSetupDir));
    const std::string before = CurrentDirectory();
    struct Case {
        const char* why;
        const char* action;
        const char* previousVersion;
        const char* args;  // null: nothing runs
    };
    // The earlier version's major picks the command: 7 puts "-k" before the word, while 6 or none
    // (major -1) leaves it bare. "-remove" becomes "uninstall", and the action matches in any
    // letter case but needs its dash. Unknown and null actions run nothing.
    const Case cases[] = {
        {"no earlier version (major -1)", "-stop", "", "stop"},
        {"earlier major 6", "-stop", "6.2", "stop"},
        {"earlier major 7 adds -k", "-stop", "7.0", "-k stop"},
        {"the action in any letter case", "-STOP", "7.1", "-k stop"},
        {"install", "-install", "5.6", "install"},
        {"remove unregisters", "-remove", "7.0", "-k uninstall"},
        {"start", "-Start", "", "start"},
        {"an unknown action", "-restart", "7.0", nullptr},
        {"an action without its dash", "stop", "", nullptr},
        {"no action", nullptr, "", nullptr},
    };
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        inst.ccsPreviousVersion = c.previousVersion;
        // The major is taken only by ParsePreviousVersion, so it must follow each change of
        // ccsPreviousVersion or the previous case's major would be used.
        inst.ParsePreviousVersion();
        inst.ControlServer(c.action, Path("C:\\app"));
        // A null args means no run at all, so the only match is an empty record.
        EXPECT_EQ(c.args ? Run("C:\\app", c.args) : "", TakeRuns());
        EXPECT_EQ(before, CurrentDirectory());
    }
}

TEST_F(ServerControlTest, NeverRunsAProgramOfAnotherDirectory) {
    // The current directory holds a server program; none of these may run it.
    PutServer("C:\\media");
    ASSERT_EQ(0, win::_chdir(kSetupDir));
    const std::string before = CurrentDirectory();
    // One directory exists without the program, and C:\blocked is a file where ControlServer
    // expects a directory.
    win::_mkdir("C:\\noserver");
    WriteWin("C:\\blocked", "a file, not a directory");
    struct Case {
        const char* why;
        const char* directory;
    };
    const Case cases[] = {
        {"a directory without the server program", "C:\\noserver"},
        {"a directory that does not exist", "C:\\missing"},
        {"a file in place of the directory", "C:\\blocked"},
        {"an empty directory path", ""},
    };
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A valid action is used, so a run here could only come from falling back to the current
        // directory.
        inst.ControlServer("-STOP", Path(c.directory));
        EXPECT_EQ("", TakeRuns());
        EXPECT_EQ(before, CurrentDirectory());
    }
    // The setup directory's own program runs when that directory is named.
    inst.ControlServer("-stop", Path(kSetupDir));
    // kSetupDir is the directory PutServer filled, so the recorded run is the one in C:\media with
    // the plain word "stop".
    EXPECT_EQ(Run("C:\\media", "stop"), TakeRuns());
}

// ---------------------------------------------------------------------------
// Tree operations

TEST_F(ServerControlTest, IsDirectoryEmpty) {
    // Entries ending in "/" are made as directories and the others as files holding "content of"
    // their path.
    MakeTree("C:\\t", {"empty/", "withfile/f.txt", "withdir/sub/"});
    struct Case {
        const char* why;
        const char* directory;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"only . and ..", "C:\\t\\empty", 1},
        {"the same with a trailing separator", "C:\\t\\empty\\", 1},
        {"a file", "C:\\t\\withfile", 0},
        {"a subdirectory", "C:\\t\\withdir", 0},
        {"cannot be listed", "C:\\t\\missing", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A directory that cannot be listed counts as empty (1), and a trailing separator changes
        // nothing.
        EXPECT_EQ(c.expected, Installation::IsDirectoryEmpty(Path(c.directory)));
    }
}

TEST_F(ServerControlTest, ListTreeNamesEntriesInEnumerationOrder) {
    MakeTree("C:\\t", {"b.txt", "A/", "conf/a.ini"});
    DynStringList list;
    list.Add("kept");
    // ListTree appends to the list without clearing it, lists one level only, prefixes each name
    // and marks directories with a trailing "/".
    Installation::ListTree(Path("C:\\t"), list, "x/");
    EXPECT_STREQ("kept;x/A/;x/b.txt;x/conf/", list.Join(";"));
    // A subdirectory listed with its name as prefix joins the end.
    Installation::ListTree(Path("C:\\t\\conf"), list, "x/conf/");
    EXPECT_STREQ("kept;x/A/;x/b.txt;x/conf/;x/conf/a.ini", list.Join(";"));

    DynStringList plain;
    Installation::ListTree(Path("C:\\t"), plain, nullptr);
    EXPECT_STREQ("A/;b.txt;conf/", plain.Join(";"));
    // A missing directory adds nothing and raises no error, so the length stays at the three names
    // from before.
    Installation::ListTree(Path("C:\\t\\missing"), plain, nullptr);
    EXPECT_EQ(3, plain.Length());
}

// A kept file keeps its ancestor directories, and a kept directory keeps everything below it. With
// nothing kept, even read-only files go. Keep entries must match letter case and trailing "/"
// exactly, so "A/B.TXT", "a/b.txt/" and "a" do not save a/b.txt.
TEST_F(ServerControlTest, DeleteTreeKeepsTheKeepList) {
    struct Case {
        const char* why;
        std::vector<std::string> entries;
        std::string keep;  // ";"-joined
        bool readOnly;     // every file read-only
        std::string left;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a kept file keeps its directory", {"a/b.txt", "c.txt"}, "a/b.txt", false, "a/;a/b.txt"},
        {"a kept directory is not descended into", {"a/b.txt", "a/d/e.txt", "c.txt"}, "a/", false,
         "a/;a/b.txt;a/d/;a/d/e.txt"},
        {"nothing kept: a deep tree of read-only files goes", {"a/b/c/d.txt", "a/e.txt", "f.txt", "g/"}, "", true,
         ""},
        {"the keep list compares exactly", {"a/b.txt"}, "A/B.TXT;a/b.txt/;a", false, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The tree is rebuilt for each case, because the previous case deleted part or all of it.
        fs::remove_all(root_->HostPath("C:\\t"));
        MakeTree("C:\\t", c.entries);
        if (c.readOnly)
            for (const auto& e : fs::recursive_directory_iterator(root_->HostPath("C:\\t")))
                if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
        DynStringList keep;
        if (!c.keep.empty()) keep.Split(c.keep.c_str(), ";");
        Installation::DeleteTree("C:\\t", keep);
        EXPECT_EQ(c.left, Tree("C:\\t"));
    }
    // Nothing happens for an empty or missing path.
    DynStringList none;
    // With C:\t as the current directory, an empty path taken as "here" would delete stays.txt; it
    // must survive both calls.
    ASSERT_EQ(0, win::_chdir("C:\\t"));
    WriteWin("C:\\t\\stays.txt", "x");
    Installation::DeleteTree("", none);
    Installation::DeleteTree("C:\\t\\missing", none);
    EXPECT_EQ("stays.txt", Tree("C:\\t"));
}

TEST_F(ServerControlTest, CopyTreeBacksUpIntoASubdirectoryAndRestoresFromIt) {
    MakeTree("C:\\old", {"a.txt", "conf/x.ini", "conf/sub/y.ini", "z.txt", "empty/"});
    const std::string original = Tree("C:\\old");
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);

    // The backup: each entry to the same relative place, never into itself.
    RecordingProgress progress;
    // The progress plan is one stage of weight 100 with a length of 7. That is a.txt, conf/,
    // conf/x.ini, conf/sub/, conf/sub/y.ini, z.txt and empty/, each advanced once.
    EXPECT_EQ(100, inst.CopyTree("C:\\old", "C:\\old\\safety\\", &progress));
    EXPECT_EQ(original, Tree("C:\\old\\safety"));
    EXPECT_EQ("content of conf/sub/y.ini", Read("C:\\old\\safety\\conf\\sub\\y.ini"));
    EXPECT_EQ(std::vector<int>{100}, progress.stages);
    EXPECT_EQ(7, progress.length);
    EXPECT_EQ(7, progress.advanced);

    // A second backup over the first passes the existing backup by.
    RecordingProgress again;
    // The destination differs only in letter case and the missing separator, so it is the same
    // safety directory. Advanced reaches 8: the seven entries plus the safety directory, now in
    // the source, which is stepped past and not copied into itself.
    EXPECT_EQ(100, inst.CopyTree("C:\\old", "C:\\OLD\\Safety", &again));
    EXPECT_EQ(original, Tree("C:\\old\\safety"));
    EXPECT_EQ(8, again.advanced);

    // The restore puts the files back in place.
    win::_unlink("C:\\old\\a.txt");
    // The restore must overwrite a changed file and recreate a deleted one; a null progress is
    // accepted.
    WriteWin("C:\\old\\conf\\sub\\y.ini", "changed");
    EXPECT_EQ(100, inst.CopyTree("C:\\old\\safety\\", "C:\\old", nullptr));
    EXPECT_EQ("content of a.txt", Read("C:\\old\\a.txt"));
    EXPECT_EQ("content of conf/sub/y.ini", Read("C:\\old\\conf\\sub\\y.ini"));
    EXPECT_EQ("", Log(inst));
}

TEST_F(ServerControlTest, CopyTreeFailures) {
    struct Case {
        const char* why;
        const char* source;
        const char* destination;
        win::testing::Op faultOp;
        int faultAt;  // 0: no fault
        int expected;
        const char* log;
    };
    // 100 means success and 111 a failed copy. A missing or empty source counts as nothing to
    // copy, and a destination equal to the source, compared regardless of case and trailing
    // separator, is refused.
    const Case cases[] = {
        {"a missing source is nothing to copy", "C:\\missing", "C:\\dest", win::testing::Op::Open, 0, 100, ""},
        {"an empty source is nothing to copy", "", "C:\\dest", win::testing::Op::Open, 0, 100, ""},
        {"the destination lies under a file", "C:\\src", "C:\\blocked\\dest", win::testing::Op::Open, 0, 111,
         "Unable to create destination directory.\nUnable to create directory C:\\blocked\\dest.\n"},
        {"the destination is the source", "C:\\src", "c:\\SRC\\", win::testing::Op::Open, 0, 111,
         "The copy destination is its own source.\n"},
        {"the disk fills during a file copy", "C:\\src", "C:\\dest", win::testing::Op::Write, 1, 111,
         "Unable to copy C:\\src\\a.txt to C:\\dest\\a.txt.\n"},
        {"a subdirectory cannot be made", "C:\\src", "C:\\dest", win::testing::Op::Mkdir, 2, 111,
         "Unable to create directory C:\\dest\\sub.\n"},
    };
    // A file at C:\blocked keeps C:\blocked\dest from being created, which the case expects in two
    // log lines.
    WriteWin("C:\\blocked", "a file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root_->HostPath("C:\\src"));
        fs::remove_all(root_->HostPath("C:\\dest"));
        MakeTree("C:\\src", {"a.txt", "b.txt", "sub/c.txt"});
        CmdArgs cmd({"-s"});
        TestInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        win::testing::ClearFaults();
        win::testing::ResetCounts();
        // FailNth makes the n-th call of the operation fail with the given code. Write 1 is the
        // first file's copy (a.txt), and Mkdir 2 is the one after the destination's, which is sub.
        if (c.faultAt) win::testing::FailNth(c.faultOp, c.faultAt, c.faultOp == win::testing::Op::Write ? 28 : 13);
        EXPECT_EQ(c.expected, inst.CopyTree(c.source, c.destination, nullptr));
        // Faults are cleared before the checks so that reading the log and the tree cannot hit the
        // armed failure.
        win::testing::ClearFaults();
        EXPECT_EQ(c.log, Log(inst));
        EXPECT_EQ("a.txt;b.txt;sub/;sub/c.txt", Tree("C:\\src")) << "the source is left as it was";
        // After a single failure the copy still returns 111 but goes on, so b.txt arrives either
        // way.
        if (c.faultAt) {
            // The copy goes on past a failure: the rest is copied.
            EXPECT_EQ("content of b.txt", Read("C:\\dest\\b.txt"));
        }
    }
}

// ---------------------------------------------------------------------------
// Upgrade rules

class UpgradeRulesTest : public ServerControlTest {
protected:
    void PutRules(const std::string& rules) {
        // The rules table maps version 5.6 to section rules56 and 5.0 to __no_rule__. The caller's
        // sections follow, all with \r\n line ends.
        PutMedia("install.ini", "[tsy_upgrade_rules]\r\n5.6=rules56\r\n5.0=__no_rule__\r\n" + rules);
    }
    std::string UpgradeIni(RulesInstallation& inst) {
        DynStringList keys;
        // Keys come in the order ProfileGetList returns them, and each is printed as key=value on
        // its own line, so a test compares the whole section as one string.
        ProfileGetList("moved files", nullptr, "", keys, inst.ccpUpgradeIni);
        std::string out;
        for (int i = 0; i < keys.Length(); ++i) {
            String value;
            ProfileGetStringObj("moved files", keys.Item(i), "", value, inst.ccpUpgradeIni);
            out += std::string(keys.Item(i)) + "=" + static_cast<const char*>(value) + "\n";
        }
        return out;
    }
    // Both levels are made because the rules write upgrade.ini and moved files into an existing
    // directory; the directory keeps its trailing separator.
    void SetUpgradeDirectory(RulesInstallation& inst) {
        win::_mkdir("C:\\new");
        win::_mkdir("C:\\new\\upgrade");
        inst.ccpUpgradeDirectory = "C:\\new\\upgrade\\";
        inst.ccpUpgradeIni = "C:\\new\\upgrade\\upgrade.ini";
    }
};

TEST_F(UpgradeRulesTest, MoveRulesMoveFilesAndRecordThemByListIndex) {
    PutRules("[rules56]\r\nmove=conf;data\\x.txt;gone.txt\r\n");
    MakeTree("C:\\old", {"conf/a.ini", "conf/sub/b.ini", "data/x.txt", "data/keep.txt"});
    CmdArgs cmd({"-s"});
    RulesInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    SetUpgradeDirectory(inst);
    inst.ccsPreviousVersion = "5.6";
    // The move list "conf;data\x.txt;gone.txt" is applied to the directory for version 5.6.
    inst.ApplyMoveRules(Path("C:\\old\\"));

    // List: 0 conf/, 1 data\x.txt, 2 gone.txt, 3 conf/a.ini, 4 conf/sub/, 5 conf/sub/b.ini.
    EXPECT_EQ(
        "file1=C:\\new\\upgrade\\data\\x.txt\n"
        "file3=C:\\new\\upgrade\\conf\\a.ini\n"
        "file5=C:\\new\\upgrade\\conf\\sub\\b.ini\n",
        UpgradeIni(inst));
    // Moving takes files only: conf and conf/sub stay behind empty, and data/keep.txt, not listed,
    // stays.
    EXPECT_EQ("conf/;conf/sub/;data/;data/keep.txt", Tree("C:\\old"));
    EXPECT_EQ("conf/;conf/a.ini;conf/sub/;conf/sub/b.ini;data/;data/x.txt;upgrade.ini", Tree("C:\\new\\upgrade"));
    EXPECT_EQ("content of conf/sub/b.ini", Read("C:\\new\\upgrade\\conf\\sub\\b.ini"));
    // Each attempted file logs one line, failures included, and the run continues past gone.txt.
    // Directories log nothing.
    EXPECT_EQ(
        "The file move C:\\old\\data\\x.txt to C:\\new\\upgrade\\data\\x.txt succeeded.  Continuing ...\n"
        "The file move C:\\old\\gone.txt to C:\\new\\upgrade\\gone.txt failed.  Continuing ...\n"
        "The file move C:\\old\\conf\\a.ini to C:\\new\\upgrade\\conf\\a.ini succeeded.  Continuing ...\n"
        "The file move C:\\old\\conf\\sub\\b.ini to C:\\new\\upgrade\\conf\\sub\\b.ini succeeded.  "
        "Continuing ...\n",
        Log(inst));
}

TEST_F(UpgradeRulesTest, RemoveAndSettingsRules) {
    // Remove takes the logs tree and old.txt even though they are read-only, and a missing entry
    // is passed over silently. Settings removes files and empty directories but leaves conf, which
    // still holds c.ini.
    PutRules("[rules56]\r\nremove=logs;old.txt;missing.txt\r\nsettings=conf;empty;x.ini;nothere\r\n");
    MakeTree("C:\\old", {"logs/a.log", "logs/sub/b.log", "old.txt", "conf/c.ini", "empty/", "x.ini", "keep.txt"});
    fs::permissions(root_->HostPath("C:\\old\\logs\\a.log"), fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(root_->HostPath("C:\\old\\old.txt"), fs::perms::owner_write, fs::perm_options::remove);
    CmdArgs cmd({"-s"});
    RulesInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    inst.ccsPreviousVersion = "5.6";

    inst.ApplyRemoveRules(Path("C:\\old"));
    EXPECT_EQ("conf/;conf/c.ini;empty/;keep.txt;x.ini", Tree("C:\\old"));
    // A settings rule on a non-empty directory leaves it.
    inst.ApplySettingsRules(Path("C:\\old"));
    // Empty and x.ini are gone, and nothing is logged for the non-empty directory or the absent
    // "nothere".
    EXPECT_EQ("conf/;conf/c.ini;keep.txt", Tree("C:\\old"));
    EXPECT_EQ("", Log(inst));
}

TEST_F(UpgradeRulesTest, WithoutARuleNothingIsApplied) {
    // A section named __no_rule__ exists with rules, yet a version mapped to it must apply none of
    // them.
    PutRules(
        "[__no_rule__]\r\nmove=a.txt\r\nremove=b.txt\r\nsettings=c.txt\r\n"
        "[rules56]\r\nmove=a.txt\r\nremove=b.txt\r\nsettings=c.txt\r\n");
    struct Case {
        const char* why;
        const char* previousVersion;
    };
    const Case cases[] = {
        {"the version's rule is __no_rule__", "5.0"},
        {"the version has no rule", "6.0"},
        {"no earlier version", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The files are recreated each case; if a rule wrongly moved or removed one, the tree
        // check below catches it.
        MakeTree("C:\\old", {"a.txt", "b.txt", "c.txt"});
        CmdArgs cmd({"-s"});
        RulesInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        SetUpgradeDirectory(inst);
        inst.ccsPreviousVersion = c.previousVersion;
        inst.ApplyMoveRules(Path("C:\\old"));
        inst.ApplyRemoveRules(Path("C:\\old"));
        inst.ApplySettingsRules(Path("C:\\old"));
        EXPECT_EQ("a.txt;b.txt;c.txt", Tree("C:\\old"));
        // Not even upgrade.ini is written when no rule applies.
        EXPECT_EQ("", Tree("C:\\new\\upgrade"));
    }
}

TEST_F(UpgradeRulesTest, EntriesOutsideTheEarlierDirectoryAreSkipped) {
    struct Case {
        const char* why;
        const char* list;
        const char* skipped;  // the entry the log names
        const char* left;     // what remains of C:\old\app
    };
    // Each entry is tried in all three lists. A trailing ";" yields an empty entry naming the
    // directory itself, while "logs" is still applied. An entry holding ".." is skipped even when
    // it would resolve back inside, as is any entry that is absolute, rooted or drive-relative.
    const Case cases[] = {
        {"a trailing ; names the directory itself", "logs;", "", "a.txt;conf/;conf/c.ini"},
        {"the directory itself", ".", ".", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"dots that resolve to the directory", "...", "...", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"the directory with a separator", ".\\", ".\\", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"a parent reference", "..\\victim.txt", "..\\victim.txt", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"a parent reference deeper in", "logs\\..\\..\\victim.txt", "logs\\..\\..\\victim.txt",
         "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"a parent reference that stays inside", "logs/../a.txt", "logs/../a.txt",
         "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"an absolute path", "C:\\victim.txt", "C:\\victim.txt", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"a rooted path", "\\victim.txt", "\\victim.txt", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
        {"a drive-relative path", "C:victim.txt", "C:victim.txt", "a.txt;conf/;conf/c.ini;logs/;logs/l.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root_->HostPath("C:\\old"));
        fs::remove_all(root_->HostPath("C:\\new"));
        MakeTree("C:\\old", {"victim.txt", "app/a.txt", "app/conf/c.ini", "app/logs/l.log"});
        WriteWin("C:\\victim.txt", "victim");
        PutRules(std::string("[rules56]\r\nmove=") + c.list + "\r\nremove=" + c.list + "\r\nsettings=" + c.list +
                 "\r\n");
        CmdArgs cmd({"-s"});
        RulesInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        SetUpgradeDirectory(inst);
        inst.ccsPreviousVersion = "5.6";
        // The move of "logs;" moves the log file aside; put it back so that
        // remove and settings see the same directory.
        inst.ApplyMoveRules(Path("C:\\old\\app"));
        // Only the "logs;" case moves l.log; putting it back lets the remove rule take the logs
        // directory, giving "a.txt;conf/;conf/c.ini".
        if (Tree("C:\\new\\upgrade").find("logs/l.log") != std::string::npos) {
            ASSERT_EQ(0, win::rename("C:\\new\\upgrade\\logs\\l.log", "C:\\old\\app\\logs\\l.log"));
        }
        inst.ApplyRemoveRules(Path("C:\\old\\app"));
        inst.ApplySettingsRules(Path("C:\\old\\app"));
        EXPECT_EQ(c.left, Tree("C:\\old\\app"));
        EXPECT_EQ("content of victim.txt", Read("C:\\old\\victim.txt"));
        EXPECT_EQ("victim", Read("C:\\victim.txt"));
        // The skip line quotes the entry exactly as written in the list.
        std::string skipLine = std::string("The upgrade rule entry \"") + c.skipped +
                               "\" does not lie inside C:\\old\\app.  Skipping ...\n";
        std::string log = Log(inst);
        // Three separate finds, each starting past the last, prove the skip is logged once per
        // list.
        size_t first = log.find(skipLine);
        ASSERT_NE(std::string::npos, first) << log;
        size_t second = log.find(skipLine, first + 1);
        ASSERT_NE(std::string::npos, second) << log;
        EXPECT_NE(std::string::npos, log.find(skipLine, second + 1)) << "each of the three lists logs it\n" << log;
    }
}

// The rules' guard over the hostile names: an entry is taken only when the
// common guard lets it in and the machine resolves it strictly below the
// directory, so dots that name the directory itself and devices stay out.
TEST_F(ServerControlTest, HostileNamesMeetTheRulesGuard) {
    for (const HostileName& h : HostileNames()) {
        SCOPED_TRACE(h.name.substr(0, 40) + ": " + h.why);
        // Drops a trailing separator except on a drive root such as "C:\", whose size is 3.
        std::string resolved = h.resolved;
        if (resolved.size() > 3 && resolved.back() == '\\') resolved.pop_back();
        // Only names strictly beneath C:\Root count: "C:\Root\" becomes "C:\Root" above, which is
        // 7 characters and not below.
        const bool below = resolved.size() > 8 && resolved.compare(0, 8, "C:\\Root\\") == 0;
        // IsEntryInside must accept exactly the names the shared guard lets in and that also
        // resolve below the directory.
        EXPECT_EQ(Installation::IsEntryInside(Path("C:\\Root"), h.name.c_str()), h.inside && below);
    }
}

// An entry naming the safety or upgrade directory is skipped whatever its letter case, separator
// or sub-path. "safety.txt" only shares a prefix and is applied.
TEST_F(UpgradeRulesTest, EntriesNamingTheBackupOrTheUpgradeDirectoryAreSkipped) {
    struct Case {
        const char* entry;
        const char* own;  // the directory the skip line names, or null when the entry is applied
    };
    // clang-format off
    const Case cases[] = {
        {"safety", "safety"},          {"Safety\\a.txt", "safety"}, {"safety/sub/", "safety"},
        {"upgrade", "upgrade"},        {"upgrade\\", "upgrade"},    {"UPGRADE\\upgrade.ini", "upgrade"},
        {"safety.txt", nullptr},
    };
    // clang-format on
    const std::string untouched = "safety/;safety/a.txt;safety/sub/;safety/sub/b.txt;upgrade/;upgrade/upgrade.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        fs::remove_all(root_->HostPath("C:\\old"));
        MakeTree("C:\\old", {"safety/a.txt", "safety/sub/b.txt", "upgrade/upgrade.ini", "safety.txt"});
        PutRules(std::string("[rules56]\r\nmove=") + c.entry + "\r\nremove=" + c.entry + "\r\nsettings=" + c.entry +
                 "\r\n");
        CmdArgs cmd({"-s"});
        RulesInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        // The upgrade directory sits inside the earlier directory, so its own path is among the
        // entries the rules must refuse.
        inst.ccpUpgradeDirectory = "C:\\old\\upgrade\\";
        inst.ccpUpgradeIni = "C:\\old\\upgrade\\upgrade.ini";
        inst.ccsPreviousVersion = "5.6";
        inst.ApplyMoveRules(Path("C:\\old"));
        inst.ApplyRemoveRules(Path("C:\\old"));
        inst.ApplySettingsRules(Path("C:\\old"));
        const std::string log = Log(inst);
        // Moved into the upgrade directory, safety.txt is then absent for the remove and settings
        // lists, so they have nothing to act on and log no skip.
        if (c.own == nullptr) {
            EXPECT_EQ(
                "safety/;safety/a.txt;safety/sub/;safety/sub/b.txt;upgrade/;upgrade/safety.txt;"
                "upgrade/upgrade.ini",
                Tree("C:\\old"));
            EXPECT_EQ("content of safety.txt", Read("C:\\old\\upgrade\\safety.txt"));
            EXPECT_EQ(std::string::npos, log.find("Skipping")) << log;
            continue;
        }
        EXPECT_EQ("safety.txt;" + untouched, Tree("C:\\old"));
        const std::string skipLine = std::string("The upgrade rule entry \"") + c.entry +
                                     "\" names the upgrade's own C:\\old\\" + c.own + ".  Skipping ...\n";
        // The log holds nothing but the three skip lines: one from move, one from remove and one
        // from settings.
        EXPECT_EQ(skipLine + skipLine + skipLine, log) << "each of the three lists logs it";
    }
}

// An upgrade an earlier run began and was stopped in the middle of moving a
// directory's files: the files it moved are entered as if moved now, in the
// places the whole directory gives them; the entries are saved together, and
// a save that fails is the result, logged.
TEST_F(UpgradeRulesTest, AResumedMoveEntersTheFilesMovedBeforeAndASaveThatFailsIsTheResult) {
    // The only rule moves conf, which an earlier run left half-moved.
    PutRules("[rules56]\r\nmove=conf\r\n");
    struct Case {
        const char* why;
        bool saveFails;
        int result;
        const char* entries;
    } cases[] = {
        {"saved", false, INSTALL_SUCCESS,
         "file1=C:\\new\\upgrade\\conf\\a.ini\nfile2=C:\\new\\upgrade\\conf\\b.ini\n"
         "file4=C:\\new\\upgrade\\conf\\c.ini\nfile5=C:\\new\\upgrade\\conf\\c\\d.ini\n"},
        {"the save fails", true, INSTALL_WRITE_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root_->HostPath("C:\\old"));
        fs::remove_all(root_->HostPath("C:\\new"));
        // The machine lists "c" before "c.ini": a directory by its name.
        MakeTree("C:\\old", {"conf/b.ini", "conf/c/d.ini", "conf/c.ini", "kxtessald.exe"});
        // a.ini already sits in the upgrade directory and is missing from C:\old, as an earlier
        // move would leave it.
        MakeTree("C:\\new\\upgrade", {"conf/a.ini"});
        // Names C:\old as the directory and 5.6 as the version an unfinished upgrade recorded;
        // FindUnfinishedUpgrade returns 1 when it takes this record.
        WriteWin("C:\\WINDOWS\\tsyupgrade.ini",
                 "[upgrade]\r\nbackup=100\r\ndirectory=C:\\old\r\npackages=__no_packages__\r\nversion=5.6\r\n");
        CmdArgs cmd({"-s"});
        RulesInstallation inst(cmd.get(), kSetupDir);
        ASSERT_EQ(1, inst.FindUnfinishedUpgrade());
        Mark(inst);
        SetUpgradeDirectory(inst);
        // The moves are the first three renames, the save's the fourth.
        if (c.saveFails) win::testing::FailNth(win::testing::Op::Rename, 4, 5);
        // The files are numbered as if all of conf were moved now. With conf/ at 0, that gives
        // a.ini 1, b.ini 2, the directory c/ 3, c.ini 4 and c\d.ini 5; directories get no entry.
        EXPECT_EQ(c.result, inst.ApplyMoveRules(Path("C:\\old")));
        win::testing::ClearFaults();
        if (!c.saveFails) {
            EXPECT_EQ(c.entries, UpgradeIni(inst));
        }
        // The moves succeed whether or not the save fails; only upgrade.ini is missing when it
        // does.
        EXPECT_EQ("conf/;conf/a.ini;conf/b.ini;conf/c.ini;conf/c/;conf/c/d.ini" +
                      std::string(c.saveFails ? "" : ";upgrade.ini"),
                  Tree("C:\\new\\upgrade"));
        std::string log =
            "The file C:\\old\\conf\\a.ini was moved to C:\\new\\upgrade\\conf\\a.ini before.  Continuing ...\n"
            "The file move C:\\old\\conf\\b.ini to C:\\new\\upgrade\\conf\\b.ini succeeded.  Continuing ...\n"
            "The file move C:\\old\\conf\\c.ini to C:\\new\\upgrade\\conf\\c.ini succeeded.  Continuing ...\n"
            "The file move C:\\old\\conf\\c\\d.ini to C:\\new\\upgrade\\conf\\c\\d.ini succeeded.  Continuing ...\n";
        // A failed save adds one line naming upgrade.ini, and its failure becomes the result
        // INSTALL_WRITE_FAILED.
        if (c.saveFails) log += "Unable to write C:\\new\\upgrade\\upgrade.ini;Failure\n";
        EXPECT_EQ(log, Log(inst));
    }
}

TEST_F(UpgradeRulesTest, AfterAFailedBackupNoRuleDeletes) {
    PutRules("[rules56]\r\nmove=conf\r\nremove=logs\r\nsettings=x.ini\r\n");
    struct Case {
        const char* why;
        int backup;  // the backup's result, 0 when none was made
        const char* left;
        const char* log;
    };
    // 0 means no backup was made. Only a failed backup, INSTALL_MAKE_DIR here, stops the remove
    // and settings rules, each of which logs its own skip line.
    const Case cases[] = {
        {"no backup made", 0, "keep.txt", ""},
        {"a complete backup", INSTALL_SUCCESS, "keep.txt", ""},
        {"a failed backup", INSTALL_MAKE_DIR, "keep.txt;logs/;logs/a.log;x.ini",
         "The backup of the previous installation failed;The remove rules are skipped.\n"
         "The backup of the previous installation failed;The settings rules are skipped.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root_->HostPath("C:\\old"));
        fs::remove_all(root_->HostPath("C:\\new"));
        MakeTree("C:\\old", {"conf/c.ini", "logs/a.log", "x.ini", "keep.txt"});
        CmdArgs cmd({"-s"});
        RulesInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        SetUpgradeDirectory(inst);
        inst.ccsPreviousVersion = "5.6";
        // Set before the rules run, because remove and settings read the backup result when they
        // start.
        inst.SetBackupResult(c.backup);
        inst.ApplyMoveRules(Path("C:\\old"));
        inst.ApplyRemoveRules(Path("C:\\old"));
        inst.ApplySettingsRules(Path("C:\\old"));
        // Moving deletes nothing: the settings go aside whatever the backup.
        EXPECT_EQ(std::string("conf/;") + c.left, Tree("C:\\old"));
        // The move runs even after a failed backup, since moving deletes nothing.
        EXPECT_EQ("content of conf/c.ini", Read("C:\\new\\upgrade\\conf\\c.ini"));
        const std::string log = Log(inst);
        // conf holds one file, so the move logs one line; 18 is the length of ".  Continuing
        // ...\n", and everything after that line must equal the expected skip lines.
        EXPECT_EQ(c.log, log.substr(log.find(".  Continuing ...\n") + 18));
    }
}

}  // namespace
