// The record of an unfinished upgrade of an installation from before the
// package manager, and the backup it protects, through the built setup.exe
// on fresh machines: a record that cannot be used stops every run before it
// changes anything; every record the setup writes is taken up; a backup
// that failed part-way never puts a part of a file back.
#include "installexe.h"

namespace {

const std::string kRecord = "C:\\WINDOWS\\tsyupgrade.ini";

class UpgradeRecord : public InstallExe {
protected:
    // The machine without what every run adds whatever it does: the trace
    // settings beside setup.exe and the temporary directory's log.
    Machine Taken() const {
        Machine m = TakeMachine();
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("media/kxtrace", 0) == 0 || it->first.rfind("WINDOWS/TEMP/", 0) == 0 ? m.files.erase(it)
                                                                                                   : std::next(it);
        return m;
    }
    // The refusal's log line and result text.
    std::string Refusal(const std::string& log) const {
        const std::string head = "The record " + kRecord + " of an unfinished upgrade cannot be used, ";
        const size_t at = log.find(head);
        if (at == std::string::npos) return "<no refusal>";
        return log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    }
    static std::string RefusalText() { return CatalogueText("en", "SID_UPGRADE_RECORD_UNUSABLE") + " " + kRecord; }
};

// Each record stops every kind of run before it changes anything or calls
// a server, and the log says why; the record and the backup stay.
TEST_F(UpgradeRecord, ARecordThatCannotBeUsedStopsEveryRunAndChangesNothing) {
    const std::string whole = "[upgrade]\r\nbackup=100\r\ndirectory=" + kDir +
                              "\r\npackages=__no_packages__\r\nversion=5.6\r\n";
    auto without = [&](const std::string& key) {
        std::string text = whole;
        const size_t at = text.find("\r\n" + key + "=");
        if (at != std::string::npos) text.erase(at + 2, text.find("\r\n", at + 2) - at);
        return text;
    };
    auto with = [&](const std::string& key, const std::string& value) {
        return without(key) + key + "=" + value + "\r\n";
    };
    struct Case {
        const char* why;
        std::string record;
        std::string reason;  // the start of the log's reason
        bool userFolder;     // kData holds a file of the user's, and a safety folder
        bool held;           // another program holds the record open, sharing denied
    };
    const Case cases[] = {
        {"an empty file", "", "it names no full directory", false, false},
        {"garbage", "\x89PNG\r\n\x1a\n\xff\xfe[[[ =;\r\n", "it names no full directory", false, false},
        {"no directory", without("directory"), "it names no full directory", false, false},
        {"no package list", without("packages"), "it lists no packages", false, false},
        {"a version the package manager installed", with("version", "7.0"), "its version 7.0 was never", false,
         false},
        {"a backup outcome the setup never records", with("backup", "7"), "its backup 7 is none", false, false},
        {"a restore mark the setup never writes", with("restore", "yes"), "its restore yes is none", false, false},
        {"a directory that does not exist", with("directory", "C:\\Gone"), "C:\\Gone holds neither", false, false},
        {"a user's folder with a safety folder", with("directory", kData), kData + " holds neither", true, false},
        {"a whole record held open by another program", whole, "it cannot be read", false, true},
    };
    struct Run {
        std::vector<std::string> args;
        std::vector<std::string> input;
    };
    const std::vector<Run> silent = {{{"-s"}, {}}, {{"-s", "-r"}, {}}};
    // Every kind of run, for one record.
    const std::vector<Run> every = {{{"-s"}, {}},        {{"-s", "-n"}, {}},         {{"-t"}, {"", "", "", "yes", ""}},
                                    {{"-b"}, {}},        {{"-s", "-r"}, {}},         {{"-t", "-r"}, {"yes", ""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Old56(kDir);
        if (c.userFolder) {
            Put(kData + "\\notes.txt", "the user's notes");
            Put(kData + "\\safety\\notes.txt", "the user's copy of the notes");
        }
        Put(kRecord, c.record);
        FILE* held = nullptr;
        if (c.held) {
            held = win::_fsopen(kRecord.c_str(), "rb", win::_SH_DENYRW);
            ASSERT_NE(nullptr, held);
        }
        Server().TakeRuns();
        const Machine before = Taken();
        for (const Run& run : &c == &cases[1] ? every : silent) {
            SCOPED_TRACE(run.args[0] + (run.args.size() > 1 ? " " + run.args[1] : ""));
            const SetupRun done = Setup(run.args, "", "", false, run.input);
            EXPECT_EQ(0, done.exitCode);
            const std::string log = TempLog();
            EXPECT_EQ(0u, Refusal(log).find(c.reason)) << log;
            EXPECT_NE(std::string::npos, Refusal(log).find(";Failure")) << log;
            EXPECT_NE(std::string::npos, log.find(RefusalText() + "\n")) << log;
            if (run.args[0] == "-t") {
                EXPECT_NE(std::string::npos, done.out.find(RefusalText())) << done.out;
            }
            const Machine after = Taken();
            EXPECT_TRUE(before == after) << MachineDiff(before, after);
            EXPECT_EQ("", Server().TakeRuns());
            EXPECT_EQ("", InstalledPackages());
        }
        if (held != nullptr) win::fclose(held);
    }
}

// An upgrade that replaces the 5.6 installation by a new one in another
// directory (option n), killed once finishing has deleted the 5.6 product
// key: its record names the 5.6 directory, which holds the 5.6 server and
// its backup, and the same command finishes the upgrade.
TEST_F(UpgradeRecord, ARecordLeftAfterFinishingDeletedTheProductKeyIsTakenUp) {
    const std::vector<std::string> args = {"-s", "-n", "-d", kData};
    auto taken = [&] {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Data/kxtessald.log");
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("WINDOWS/TEMP/", 0) == 0 || it->first == "WINDOWS/tsysetup.lck" ? m.files.erase(it)
                                                                                                : std::next(it);
        return m;
    };
    Old56(kOld);
    ASSERT_EQ(0, Setup(args).exitCode);
    const Machine upgraded = taken();

    FreshMachine();
    Old56(kOld);
    const std::string registry = root_->HostDir() + "/system.reg";
    KillSetupWhen(
        [&] {
            return Exists(kRecord) && Exists(kData + "\\VERSION") &&
                   ReadHostFile(registry).find("Tessaly\\5.6]") == std::string::npos;
        },
        {}, args);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Exists(kRecord));

    ASSERT_EQ(0, Setup(args).exitCode);
    const std::string log = Log(kData);
    EXPECT_EQ("", InOrder(log, {"The upgrade of 5.6 in " + kOld + " did not finish;Resuming",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    const Machine after = taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
}

}  // namespace
