// Removals by the built setup.exe over an installation that the media's
// setup.exe made on a fresh machine, run from the install directory as the
// uninstall shortcut runs it. A user without administrator rights is
// refused before anything changes. A removal that could not remove its
// program group, delete a registry key or mark a file for the restart ends
// incomplete and keeps what the next removal needs to find the
// installation, also over a restart; the same removal run again then ends
// with success and the machine of a removal that never failed.
#include "installexe.h"

namespace {

class RemovalExe : public InstallExe {
protected:
    SetupRun Remove(const std::vector<std::string>& args, const std::vector<std::string>& input = {},
                    const std::vector<std::string>& env = {}) {
        return Setup(args, kDir + "\\setup.exe", "", false, input, env);
    }
    // The product as a silent installation leaves it.
    void Installed() { ASSERT_EQ(0, Setup({"-s"}).exitCode); }
    // The machine that an uninterrupted removal with args leaves, taken on a
    // machine of its own; this test's machine is fresh again afterwards.
    Machine CleanRemoval(const std::vector<std::string>& args) {
        FreshMachine();
        Installed();
        EXPECT_EQ(0, Remove(args).exitCode);
        EXPECT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        Machine m = TakeMachine();
        FreshMachine();
        return m;
    }
    static bool EndsWithResult(const std::string& log, const char* id) {
        const std::string text = CatalogueText("en", id) + "\n";
        return log.size() >= text.size() && log.compare(log.size() - text.size(), text.size(), text) == 0;
    }
    // The log's line for a mark for the restart that could not be written,
    // and for a registry key that could not be deleted.
    static std::string MarkFailed(const std::string& path) {
        return "Unable to mark " + path + " for deletion at the restart;Failure";
    }
    static std::string KeyFailed(const std::string& key) {
        return "Unable to delete the registry key HKEY_LOCAL_MACHINE\\" + key + ";Failure";
    }
    // The saves of the registry that an uninterrupted removal, which left
    // `marks`, makes after the one of `save`: the deletion of the product
    // key or of the uninstall entry (the last saves but one per mark), or
    // the (last) mark of a path.
    static int SavesAfter(const std::vector<std::string>& marks, const std::string& save) {
        const int count = static_cast<int>(marks.size());
        if (save == kProductKey) return count + 1;
        if (save == kUninstallEntry) return count;
        const auto at = std::find(marks.rbegin(), marks.rend(), save);
        EXPECT_NE(marks.rend(), at) << save << " is not marked";
        return static_cast<int>(at - marks.rbegin());
    }
    // The pending deletions of what the removal runs with: setup.exe, the
    // package list, the catalogues and VERSION.
    static std::vector<std::string> SetupFilesMarked() {
        std::vector<std::string> marked;
        for (const std::string& op : PendingOperations())
            for (const char* name : {"setup.exe", "install.ini", "setup_en.loc", "setup_de.loc", "VERSION"})
                if (op == kDir + "\\" + name) marked.push_back(op);
        return marked;
    }
    // What an incomplete removal keeps for the next one: the uninstall
    // entry, the setup.exe its command runs, and no mark that would delete
    // that at the restart.
    void ExpectKeptForTheNextRemoval() {
        EXPECT_TRUE(KeyExists(kUninstallEntry));
        EXPECT_EQ("\"" + kDir + "\\setup.exe\" -r", RegValue(kUninstallEntry, "UninstallString"));
        EXPECT_TRUE(Exists(kDir + "\\setup.exe"));
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    }
};

TEST_F(RemovalExe, AUserWithoutRightsIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> input;
    } cases[] = {
        {"a standard removal", {"-s", "-r"}, {}},
        {"a complete removal with option f", {"-s", "-r", "all", "-f"}, {}},
        {"the console dialogue, the removal confirmed", {"-t", "-r"}, {"yes", ""}},
    };
    const std::string refused = CatalogueText("en", "SID_UNINSTALL_FAIL_PERMISSIONS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Installed();
        root_->SetSetting("user", "administrator", "0");
        const Machine before = TakeMachine();

        const SetupRun run = Remove(c.args, c.input);
        EXPECT_EQ(0, run.exitCode);
        // The server was neither stopped nor unregistered (its log is on
        // the machine), no package went, nothing was marked. Only the
        // library's start wrote its trace settings beside the program.
        Machine after = TakeMachine();
        after.files.erase("Program Files/KX Tessaly/kxtrace.ini");
        EXPECT_TRUE(before == after) << MachineDiff(before, after);
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        // The install runs' check and lines; nothing after them but the
        // result (no mark was even tried).
        const std::string log = TempLog();
        const std::string tail = "Acquiring target directory from zrk registry;" + kDir +
                                 "\nUser has insufficient rights to continue install.\n"
                                 "You must have administrator or root privileges to install.\n" +
                                 refused + "\n";
        EXPECT_EQ(log.size() - tail.size(), log.find(tail)) << log;
        if (c.args[0] == "-t") {
            EXPECT_NE(std::string::npos, run.out.find(refused)) << run.out;
        }
    }
}

// The uninstall shortcut held open by another program (a sharing
// violation, as a refused deletion): the group stays, so the removal is
// incomplete and keeps everything that finds the group; once the shortcut
// is free, the same removal, from the install directory or from the media,
// finishes the machine of a removal that never failed.
TEST_F(RemovalExe, AProgramGroupThatStaysIsRemovedByTheSameRemovalRunAgain) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        bool againFromTheMedia;
    } cases[] = {
        {"a standard removal", {"-s", "-r"}, false},
        {"a complete removal with option f", {"-r", "all", "-s", "-f"}, false},
        {"a standard removal run again from the media", {"-s", "-r"}, true},
    };
    const std::string shortcut = kGroup + "\\" + CatalogueText("en", "SID_UNINSTALL_LINK") + ".lnk";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Machine removed = CleanRemoval(c.args);
        Installed();
        {
            FILE* held = win::_fsopen(shortcut.c_str(), "rb", win::_SH_DENYRW);
            ASSERT_NE(nullptr, held);
            EXPECT_EQ(0, Remove(c.args).exitCode);
            win::fclose(held);
        }
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Unable to delete " + shortcut + ";Failure",
                                    "The old program group may need to be removed manually.",
                                    CatalogueText("en", "SID_UNINSTALL_INCOMPLETE")}))
            << log;
        EXPECT_TRUE(EndsWithResult(log, "SID_UNINSTALL_INCOMPLETE")) << log;
        EXPECT_EQ("", InstalledPackages());
        EXPECT_TRUE(Exists(shortcut));
        // The group's location stays with it.
        EXPECT_EQ(kGroup, RegValue(kProductKey, "ProgramGroup"));
        ExpectKeptForTheNextRemoval();
        EXPECT_TRUE(RestartLog(*root_).empty());

        EXPECT_EQ(0, Setup(c.args, c.againFromTheMedia ? "" : kDir + "\\setup.exe").exitCode);
        EXPECT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        const Machine after = TakeMachine();
        EXPECT_TRUE(removed == after) << MachineDiff(removed, after);
        FreshMachine();
    }
}

// A file that the removal deletes at once held open by another program
// (a sharing violation, as a refused deletion): an unused catalogue, whose
// staying would keep the directory at the restart, or an extra file of a
// complete removal. The removal names it and ends incomplete, never with
// success; once the file is free, the same removal finishes the machine of
// a removal that never failed.
TEST_F(RemovalExe, AFileThatStaysMakesTheRemovalIncompleteAndTheSameRemovalFinishesIt) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string held;
    } cases[] = {
        {"the German catalogue, a standard removal", {"-s", "-r"}, kDir + "\\setup_de.loc"},
        {"the German catalogue, a complete removal", {"-r", "all", "-s", "-f"}, kDir + "\\setup_de.loc"},
        {"httpd.ini, a complete removal", {"-r", "all", "-s", "-f"}, kDir + "\\httpd.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Machine removed = CleanRemoval(c.args);
        Installed();
        {
            FILE* held = win::_fsopen(c.held.c_str(), "rb", win::_SH_DENYRW);
            ASSERT_NE(nullptr, held);
            EXPECT_EQ(0, Remove(c.args, {}, {"WIN_TIMEOUT_SCALE=0.01"}).exitCode);
            win::fclose(held);
        }
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Unable to delete " + c.held + ";Failure",
                                    CatalogueText("en", "SID_UNINSTALL_INCOMPLETE")}))
            << log;
        EXPECT_TRUE(EndsWithResult(log, "SID_UNINSTALL_INCOMPLETE")) << log;
        EXPECT_TRUE(Exists(c.held));
        EXPECT_TRUE(KeyExists(kUninstallEntry));

        EXPECT_EQ(0, Remove(c.args).exitCode);
        EXPECT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        const Machine after = TakeMachine();
        EXPECT_TRUE(removed == after) << MachineDiff(removed, after);
        FreshMachine();
    }
}

// A save of the registry that the clean-up makes failing (each is one
// rename, the last ones of the run: the deletions of the product key and of
// the uninstall entry, then one per mark for the restart): the removal
// names what it could not do and ends incomplete, and the same removal then
// finishes the machine of a removal that never failed. A failing mark
// takes back the marks of what the removal runs with that the run made;
// when that save fails too they stay, and the run names them.
TEST_F(RemovalExe, ARegistrySaveOfTheCleanUpThatFailsIsFinishedByTheSameRemoval) {
    const std::vector<std::string> args = {"-s", "-r"};
    const Machine removed = CleanRemoval(args);
    Installed();
    const MachineCopy installed(*root_);
    installed.Save();
    const std::string counts = root_->HostDir() + "/counts.txt";
    ASSERT_EQ(0, Remove(args, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
    const int renames = CountedCalls(counts, "rename");
    // The temporary log, the log, the trace settings, the catalogue in use
    // twice (as English and as the one in use), install.ini, setup.exe,
    // VERSION, the directory.
    const int marks = static_cast<int>(removed.pending.size());
    ASSERT_EQ(9, marks);
    ASSERT_GT(renames, marks + 1);

    auto takeBack = [](const std::string& path) {
        return "Unable to take back the mark of " + path + " for deletion at the restart;Failure";
    };
    const std::string catalogue = kDir + "\\setup_en.loc";
    struct Case {
        const char* why;
        int savesAfter;  // saves of the run after the one that fails
        int failing;     // saves that fail from that one on
        std::vector<std::string> named;
        bool keysGone;
        std::vector<std::string> setupFilesMarked;  // left by the failed run
        // clang-format off
    } cases[] = {
        {"the product key", marks + 1, 1, {KeyFailed(kProductKey)}, false, {}},
        {"the uninstall entry", marks, 1, {KeyFailed(kUninstallEntry)}, false, {}},
        {"the first mark, the log in the temporary directory", marks - 1, 1,
         {MarkFailed("C:\\WINDOWS\\TEMP\\tsyinstall.log")}, true, {}},
        {"the second mark of the catalogue in use: the first is taken back", marks - 5, 1, {MarkFailed(catalogue)},
         true, {}},
        {"the directory's, the last: the setup's files are taken back", 0, 1, {MarkFailed(kDir)}, true, {}},
        {"setup.exe's, and the save that takes back the marks before it", marks - 7, 2,
         {MarkFailed(kDir + "\\setup.exe"), takeBack(catalogue), takeBack(catalogue),
          takeBack(kDir + "\\install.ini")},
         true, {catalogue, catalogue, kDir + "\\install.ini"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        installed.Restore();
        const std::string fault =
            "rename:" + std::to_string(renames - c.savesAfter) + ":5:" + std::to_string(c.failing);
        EXPECT_EQ(0, Remove(args, {}, {"WIN_FAULT=" + fault}).exitCode);
        const std::string log = TempLog();
        std::vector<std::string> lines = c.named;
        lines.push_back(CatalogueText("en", "SID_UNINSTALL_INCOMPLETE"));
        EXPECT_EQ("", InOrder(log, lines)) << log;
        EXPECT_TRUE(EndsWithResult(log, "SID_UNINSTALL_INCOMPLETE")) << log;
        EXPECT_EQ(std::string::npos, log.find("Uninstall Successful")) << log;
        EXPECT_FALSE(Exists(kGroup));
        if (c.keysGone) {
            // The marks that stay wait; VERSION goes only after the last.
            EXPECT_FALSE(KeyExists(kProductKey));
            EXPECT_FALSE(KeyExists(kUninstallEntry));
            EXPECT_TRUE(Exists(kDir + "\\VERSION"));
            EXPECT_EQ(c.setupFilesMarked, SetupFilesMarked());
        } else {
            // The entry stays with the product key, and nothing is marked.
            ExpectKeptForTheNextRemoval();
        }

        EXPECT_EQ(0, Remove(args).exitCode);
        EXPECT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        const Machine after = TakeMachine();
        EXPECT_TRUE(removed == after) << MachineDiff(removed, after);
    }
}

// A removal that ends incomplete at any of its steps, the machine restarted
// before the user runs it again as its result text says: the restart takes
// nothing that the removal runs with, so the installed setup.exe runs the
// same removal to success with its own texts, and the restart after that
// leaves the machine of a removal that never failed (for a complete removal
// without the install directory).
TEST_F(RemovalExe, AnIncompleteRemovalIsFinishedAfterARestartByTheInstalledSetup) {
    const std::vector<std::string> standard = {"-s", "-r"};
    const std::vector<std::string> complete = {"-r", "all", "-s", "-f"};
    const std::string shortcut = kGroup + "\\" + CatalogueText("en", "SID_UNINSTALL_LINK") + ".lnk";
    const std::string tempLog = "C:\\WINDOWS\\TEMP\\tsyinstall.log";
    // The step fails by a file another program holds open, or by a save of
    // the registry: the deletion of a key, or the mark of a path.
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string held;
        std::string save;
        std::string named;
        // clang-format off
    } cases[] = {
        {"the program group", standard, shortcut, "", "Unable to delete " + shortcut + ";Failure"},
        {"an extra file, in the package step of a complete removal", complete, kUrlFile, "",
         "Unable to delete " + kUrlFile + ";Failure"},
        {"an unused catalogue", standard, kDir + "\\setup_de.loc", "",
         "Unable to delete " + kDir + "\\setup_de.loc;Failure"},
        {"the product key", standard, "", kProductKey, KeyFailed(kProductKey)},
        {"the uninstall entry", complete, "", kUninstallEntry, KeyFailed(kUninstallEntry)},
        {"the first mark, the log in the temporary directory", standard, "", tempLog, MarkFailed(tempLog)},
        {"setup.exe's mark, after the catalogue's and the package list's", standard, "", kDir + "\\setup.exe",
         MarkFailed(kDir + "\\setup.exe")},
        {"the directory's mark, the last", complete, "", kDir, MarkFailed(kDir)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The removal uninterrupted, its saves of the registry counted, and
        // the machine after its restart.
        FreshMachine();
        Installed();
        const std::string counts = root_->HostDir() + "/counts.txt";
        ASSERT_EQ(0, Remove(c.args, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        ASSERT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        const std::vector<std::string> marks = PendingOperations();
        const int renames = CountedCalls(counts, "rename");
        ASSERT_EQ(0, RunRestart());
        win::testing::ResetMachine();
        const Machine removed = TakeMachine();

        FreshMachine();
        Installed();
        std::vector<std::string> env = {"WIN_TIMEOUT_SCALE=0.01"};
        if (!c.save.empty())
            env.push_back("WIN_FAULT=rename:" + std::to_string(renames - SavesAfter(marks, c.save)) + ":5");
        {
            FILE* held = c.held.empty() ? nullptr : win::_fsopen(c.held.c_str(), "rb", win::_SH_DENYRW);
            ASSERT_EQ(c.held.empty(), held == nullptr);
            EXPECT_EQ(0, Remove(c.args, {}, env).exitCode);
            if (held) win::fclose(held);
        }
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {c.named, CatalogueText("en", "SID_UNINSTALL_INCOMPLETE")})) << log;
        EXPECT_TRUE(EndsWithResult(log, "SID_UNINSTALL_INCOMPLETE")) << log;
        EXPECT_EQ(std::vector<std::string>{}, SetupFilesMarked());

        ASSERT_EQ(0, RunRestart());
        win::testing::ResetMachine();
        ASSERT_TRUE(Exists(kDir + "\\setup.exe"));
        EXPECT_EQ(0, Remove(c.args).exitCode);
        EXPECT_TRUE(EndsWithResult(TempLog(), "SID_UNINSTALL_SUCCESS")) << TempLog();
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_FALSE(KeyExists(kUninstallEntry));
        EXPECT_FALSE(Exists(kGroup));
        ASSERT_EQ(0, RunRestart());
        win::testing::ResetMachine();
        const Machine after = TakeMachine();
        EXPECT_TRUE(removed == after) << MachineDiff(removed, after);
        EXPECT_EQ(c.args == standard, Exists(kDir));
    }
}

// A removal whose log cannot be opened (the first open that leaves no log
// in the temporary directory) records its result nowhere, yet removes all
// the same: the machine of a removal that never failed, but for the mark of
// a log that was never written.
TEST_F(RemovalExe, ARemovalWithoutItsLogRemovesAllTheSame) {
    const std::vector<std::string> args = {"-s", "-r"};
    const std::string tempLog = "C:\\WINDOWS\\TEMP\\tsyinstall.log";
    Machine removed = CleanRemoval(args);
    removed.pending.erase(std::remove(removed.pending.begin(), removed.pending.end(), tempLog), removed.pending.end());
    Installed();
    const MachineCopy installed(*root_);
    installed.Save();
    const std::string counts = root_->HostDir() + "/counts.txt";
    ASSERT_EQ(0, Remove(args, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
    const int opens = CountedCalls(counts, "open");
    int n = 1;
    for (; n <= opens; ++n) {
        installed.Restore();
        ASSERT_EQ(0, Remove(args, {}, {"WIN_FAULT=open:" + std::to_string(n) + ":5"}).exitCode);
        if (!Exists(tempLog)) break;
    }
    ASSERT_LE(n, opens) << "no open of the log failed";
    SCOPED_TRACE("open " + std::to_string(n));
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_FALSE(Exists(kGroup));
    EXPECT_EQ("", InstalledPackages());
    const Machine after = TakeMachine();
    EXPECT_EQ(removed.pending, after.pending);
    EXPECT_TRUE(removed.files == after.files) << TreeDiff(removed.files, after.files);
}

}  // namespace
