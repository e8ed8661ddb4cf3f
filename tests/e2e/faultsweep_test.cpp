// One failed disk operation at each moment of a whole run of the built
// setup.exe (WIN_FAULT: the n-th call of one kind fails once), on the same
// prepared machine each time: a run that reports success holds everything
// it reports, a failed one loses no file of the earlier installation, one
// refused because it could not read the installation changes nothing, and
// the same command without the fault then leaves the machine that a run
// without any fault leaves.
//
// A run makes a few hundred such calls; the suite fails an even sample of
// them. SETUP_FULL_SWEEP=1 (the CTest label full-sweep) fails every one.
// Each scenario of kScenarios sweeps each of its kinds of call (and each of
// its variants) as a test of its own, so that no single test grows long.
#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "installexe.h"
#include "support/faultharness.h"

namespace {

using win::testing::Op;

const std::string kTempLog = "C:\\WINDOWS\\TEMP\\tsyinstall.log";

bool FullSweep() {
    const char* full = std::getenv("SETUP_FULL_SWEEP");
    return full != nullptr && *full != '\0' && std::string(full) != "0";
}

// The calls to fail among `calls`: all of them, or `samples` spread evenly
// from the first to the last.
std::vector<int> CallsToFail(int calls, int samples) {
    std::vector<int> picked;
    if (FullSweep() || calls <= samples) {
        for (int n = 1; n <= calls; ++n) picked.push_back(n);
        return picked;
    }
    for (int i = 0; i < samples; ++i) picked.push_back(1 + i * (calls - 1) / (samples - 1));
    return picked;
}

// What is on the machine before each run.
enum class Earlier {
    None,       // a fresh machine
    Old56,      // the 5.6 installation in the default directory
    Installed,  // this version, installed by the media's setup.exe with `installArgs`
};

// A scenario: a run of the built setup.exe on a machine made ready for it.
struct Scenario {
    const char* name;  // the tests' names begin with it
    const char* why;
    std::vector<std::string> args;
    Earlier earlier;
    std::vector<std::string> installArgs;
    // A removal, run by the installed setup.exe as its uninstall entry runs it.
    bool removal;
    // The kinds of call failed, and the calls of each failed in the sampled
    // sweep.
    std::vector<Op> kinds;
    int samples;
    // The variants: the run goes on to its end, and (for an upgrade) it is
    // killed once the upgrade rules were applied.
    std::vector<bool> killedAfterTheRules;
    // The web and SSL ports that a run reporting success wrote to httpd.ini
    // (0: not checked); with httpdKept, httpd.ini holds its bytes after
    // every run, whatever it reports.
    int web, ssl;
    bool httpdKept;
};

const std::vector<Op> kRemovalKinds = {Op::Open,   Op::Stat,  Op::Read,  Op::Rename, Op::Write,
                                       Op::Unlink, Op::Flush, Op::Mkdir, Op::Rmdir};

const Scenario kScenarios[] = {
    {"AnUpgradeOfA56Installation",
     "the 5.6 installation kept in the default directory",
     {"-s"},
     Earlier::Old56,
     {},
     false,
     {Op::Rename, Op::Write, Op::Flush, Op::Open, Op::Stat},
     5,
     {false, true},
     0,
     0,
     false},
    {"ANewInstallationOnAnotherPort",
     "a new installation on another web port",
     {"-s", "-p", "9000"},
     Earlier::None,
     {},
     false,
     {Op::Rename, Op::Write, Op::Flush},
     5,
     {false},
     9000,
     8443,
     false},
    {"ARepairWithItsOwnPorts",
     "a repair of this version installed with ports 9000/9443",
     {"-s"},
     Earlier::Installed,
     {"-s", "-p", "9000", "-o", "9443"},
     false,
     {Op::Open, Op::Stat},
     5,
     {false},
     9000,
     9443,
     true},
    {"ARemoval", "a removal", {"-s", "-r"}, Earlier::Installed, {"-s"}, true, kRemovalKinds, 4, {false}, 0, 0, false},
    {"ACompleteRemoval",
     "a complete removal with option f",
     {"-r", "all", "-s", "-f"},
     Earlier::Installed,
     {"-s"},
     true,
     kRemovalKinds,
     4,
     {false},
     0,
     0,
     false},
};

// One test: a scenario, the kind of call that fails, and the variant.
struct Sweep {
    const Scenario* scenario;
    faults::Kind kind;
    bool killedAfterTheRules;
};

void PrintTo(const Sweep& sweep, std::ostream* out) {
    *out << sweep.scenario->why << ", " << sweep.kind.name
         << (sweep.killedAfterTheRules ? ", killed after the rules" : "");
}

class FaultSweep : public InstallExe, public ::testing::WithParamInterface<Sweep> {
protected:
    const Scenario& scenario() const { return *GetParam().scenario; }
    std::string Exe() const { return scenario().removal ? kDir + "\\setup.exe" : ""; }

    // The scenario's machine, made once and put back before each run.
    void Prepare() {
        if (scenario().earlier == Earlier::Old56) old_ = Old56(kDir);
        if (scenario().earlier == Earlier::Installed) {
            ASSERT_EQ(0, Setup(scenario().installArgs).exitCode);
            ASSERT_TRUE(EndsWith(Log(kDir), CatalogueText("en", "SID_INSTALL_SUCCESS"))) << Log(kDir);
            // The earlier run's log would pass for the log of a run that
            // stopped before it moved its own.
            fs::remove(Host(kDir + "\\tsyinstall.log"));
            httpd_ = Read(kDir + "\\httpd.ini");
        }
        saved_ = std::make_unique<MachineCopy>(*root_);
        saved_->Save();
        before_ = Taken(true);
    }
    void Restore() {
        saved_->Restore();
        Server().TakeRuns();
    }

    // Runs the scenario's command, which counts its calls of each kind.
    std::map<std::string, int> CountedRun() {
        const std::string counts = root_->HostDir() + "/counts.txt";
        EXPECT_EQ(0, Setup(scenario().args, Exe(), "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        std::map<std::string, int> calls;
        std::istringstream lines(ReadHostFile(counts));
        std::string name;
        int count = 0;
        while (lines >> name >> count) calls[name] = count;
        return calls;
    }
    // The machine without the trace settings that the library writes
    // beside setup.exe at its start (best effort, and nothing the run
    // reports), with the stand-in server marked so that machines compare,
    // and the server's own log (it records every run's calls) left out or,
    // with serverLog, kept.
    Machine Taken(bool serverLog = false) const {
        Machine m = MarkingStandInServer(TakeMachine());
        if (!serverLog) m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        m.files.erase("media/kxtrace.ini");
        m.files.erase("Program Files/KX Tessaly/kxtrace.ini");
        // The setup lock's file, when its deletion at the end failed: the
        // next run takes it over.
        m.files.erase("WINDOWS/tsysetup.lck");
        // What a run killed while it saved the record leaves beside it.
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("WINDOWS/tsyupgrade.ini.", 0) == 0 ? m.files.erase(it) : std::next(it);
        const auto db = m.files.find("WINDOWS/kxtzrk.db");
        if (db != m.files.end()) db->second = PackageRecords(ReadHostFile(Host("C:\\WINDOWS\\kxtzrk.db")));
        // The permission check's empty test key, which a failed registry
        // save can leave behind; the next run's check deletes it.
        const std::string testKey =
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KXTestKey]\n\n";
        const size_t at = m.registry.find(testKey);
        if (at != std::string::npos) m.registry.erase(at, testKey.size());
        // The marks for the restart compare as `pending`.
        const size_t marks = m.registry.find("\"PendingFileRenameOperations\"=");
        if (marks != std::string::npos) m.registry.erase(marks, m.registry.find('\n', marks) + 1 - marks);
        return m;
    }
    // The package database's records in name order: a package that a
    // repair reinstalls because it could not verify it (the same files)
    // goes to the end.
    static std::string PackageRecords(const std::string& db) {
        const std::string open = "\t<ZRKHeader>\n";
        const std::string close = "\t</ZRKHeader>\n";
        std::vector<std::string> records;
        std::string rest;
        size_t at = 0;
        for (size_t begin; (begin = db.find(open, at)) != std::string::npos;) {
            const size_t end = db.find(close, begin);
            if (end == std::string::npos) break;
            rest += db.substr(at, begin - at);
            records.push_back(db.substr(begin, end + close.size() - begin));
            at = end + close.size();
        }
        std::sort(records.begin(), records.end());
        for (const std::string& record : records) rest += record;
        return Sha1Of(rest + db.substr(at));
    }
    static bool EndsWith(const std::string& log, const std::string& text) {
        return log.size() >= text.size() + 1 && log.compare(log.size() - text.size() - 1, text.size() + 1,
                                                            text + "\n") == 0;
    }
    bool Succeeded(const std::string& log) const {
        return EndsWith(log, CatalogueText("en", scenario().removal ? "SID_UNINSTALL_SUCCESS" : "SID_INSTALL_SUCCESS"));
    }
    // Whether the run stopped because it could not read the installation.
    static bool Refused(const std::string& log) {
        const std::string head = CatalogueText("en", "SID_INSTALL_READ_FAILED") + " ";
        const size_t last = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
        const size_t at = last == std::string::npos ? 0 : last + 1;
        return !log.empty() && log.back() == '\n' && log.compare(at, head.size(), head) == 0;
    }
    // The log of the last run: in the install directory once it moved there.
    std::string LastLog() const {
        return !scenario().removal && Exists(kDir + "\\tsyinstall.log") ? Log(kDir) : TempLog();
    }

    // A move of the upgrade rules that failed is logged and the file, or the
    // directory with all it holds, stays where it was (and out of
    // upgrade.ini): the expected machine is made so.
    static void ForgiveFailedMoves(const std::string& log, Machine& expected, Machine& actual) {
        auto key = [](std::string path) {
            path.erase(0, 3);
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        };
        const std::string head = "The file move ";
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const size_t to = line.find(" to ");
            const size_t end = line.find(" failed.  Continuing ...");
            if (line.rfind(head, 0) != 0 || to == std::string::npos || end == std::string::npos) continue;
            const std::string source = key(line.substr(head.size(), to - head.size()));
            const std::string target = key(line.substr(to + 4, end - to - 4));
            std::vector<std::string> moved;
            for (const auto& [name, digest] : expected.files)
                if (name == target || name.rfind(target + "/", 0) == 0) moved.push_back(name);
            if (moved.empty()) continue;
            for (const std::string& name : moved) {
                expected.files[source + name.substr(target.size())] = expected.files[name];
                expected.files.erase(name);
            }
            for (Machine* m : {&expected, &actual}) m->files.erase(key(kDir + "\\upgrade\\upgrade.ini"));
        }
    }
    // Drops from both machines what a logged best-effort failure leaves out
    // (the program group's shortcuts and the internet shortcut file).
    static void ForgiveShortcuts(const std::string& log, Machine& expected, Machine& actual) {
        if (log.find("Failed to ") == std::string::npos && log.find("SetupShortcut::Error") == std::string::npos) return;
        for (Machine* m : {&expected, &actual})
            for (auto it = m->files.begin(); it != m->files.end();)
                it = it->first.find("Start Menu/Programs/KX Tessaly") != std::string::npos ||
                             it->first == "WINDOWS/system32/KX Tessaly.url"
                         ? m->files.erase(it)
                         : std::next(it);
    }

    // A run refused because it could not read the installation left the
    // machine as it was and called no server.
    void ExpectUnchangedWhenRefused(const std::string& log) {
        if (!Refused(log)) return;
        EXPECT_NE(std::string::npos, log.find("Unable to read ")) << log;
        const Machine after = Taken(true);
        EXPECT_TRUE(before_ == after) << MachineDiff(before_, after) << log;
        EXPECT_EQ("", Server().TakeRuns());
    }

    // Runs the scenario's command with the fault; kills it once the
    // upgrade rules were applied when asked to.
    void FaultedRun(const std::string& fault, bool killAfterTheRules) {
        HostChild run(Host(scenario().removal ? Exe() : kMedia + "\\setup.exe").string(), scenario().args,
                      {"WIN_FAULT=" + fault});
        run.CloseStdin();
        bool seen = false;
        bool killed = false;
        while (killAfterTheRules && !killed && !run.EndsWithin(1)) {
            seen = seen || Exists(kDir + "\\logs");
            if (seen && !Exists(kDir + "\\logs")) {
                run.Kill(SIGKILL);
                killed = true;
            }
        }
        const int exitCode = run.Wait();
        if (!killed) {
            EXPECT_EQ(0, exitCode);
        }
        win::testing::ResetMachine();
    }

    // Fails each of `faults` in turn, judged against the machine that the
    // run without a fault left.
    void SweepInstall(const Machine& done, const std::vector<std::string>& faults);
    void SweepRemoval(const Machine& removed, const std::vector<std::string>& faults);

    std::unique_ptr<MachineCopy> saved_;
    Machine before_;
    TreeDigests old_;
    std::string httpd_;
};

// An installation, an upgrade or a repair.
void FaultSweep::SweepInstall(const Machine& done, const std::vector<std::string>& faults) {
    const Scenario& s = scenario();
    // The same command over a finished run (its log may have lost its last
    // lines) repairs the installation as an upgrade of this version.
    ASSERT_EQ(0, Setup(s.args).exitCode);
    const Machine repaired = Taken();

    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        Restore();
        FaultedRun(fault, GetParam().killedAfterTheRules);
        const std::string log = LastLog();
        ExpectUnchangedWhenRefused(log);
        // A backup that failed stopped the upgrade before it changed
        // anything: every file is in place, in the backup or in the upgrade
        // folder with its bytes.
        if (s.earlier == Earlier::Old56) {
            const TreeDigests now = DigestTree(*root_, kDir);
            const std::vector<std::string> lost = LostFiles(old_, now, {"", "safety/", "upgrade/"});
            EXPECT_TRUE(lost.empty()) << lost.front() << "\n" << log;
        }
        if (s.httpdKept) {
            EXPECT_EQ(httpd_, Read(kDir + "\\httpd.ini")) << log;
        }
        // The best-effort failures that count are those of the run that left
        // the machine.
        std::string last = log;
        if (!Succeeded(log)) {
            ASSERT_EQ(0, Setup(s.args).exitCode);
            last = Log(kDir);
            ASSERT_TRUE(Succeeded(last)) << last;
        }
        if (s.web != 0) {
            EXPECT_EQ(Httpd(s.web, s.ssl), Read(kDir + "\\httpd.ini")) << log;
        }
        const bool repair = last.find("Previous installation found;7.0;Upgrade install") != std::string::npos;
        Machine expected = repair ? repaired : done;
        Machine actual = Taken();
        ForgiveShortcuts(last, expected, actual);
        ForgiveFailedMoves(last, expected, actual);
        EXPECT_TRUE(expected == actual) << MachineDiff(expected, actual) << log;
        if (HasFailure()) return;
    }
}

// A removal that reports success leaves neither registry key nor the
// program group, has made every mark for the restart and leaves the package
// database as the uninterrupted removal does: its whole machine. One that
// does not report success (incomplete, refused, failed) is finished by the
// same removal run again. A run whose log could not be written reports
// nothing: it is judged by its machine, which is the uninterrupted
// removal's or one that the same removal then finishes.
void FaultSweep::SweepRemoval(const Machine& removed, const std::vector<std::string>& faults) {
    const Scenario& s = scenario();
    ASSERT_FALSE(removed.pending.empty());
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        Restore();
        FaultedRun(fault, false);
        const bool logged = Exists(kTempLog);
        const std::string log = TempLog();
        ExpectUnchangedWhenRefused(log);
        if (Succeeded(log)) {
            EXPECT_FALSE(KeyExists(kProductKey)) << log;
            EXPECT_FALSE(KeyExists(kUninstallEntry)) << log;
            EXPECT_FALSE(Exists(kGroup)) << log;
            EXPECT_EQ(removed.pending, PendingOperations()) << log;
            EXPECT_EQ("", InstalledPackages()) << log;
        }
        // Without its log the run left no log to mark.
        Machine unlogged = removed;
        unlogged.pending.erase(std::remove(unlogged.pending.begin(), unlogged.pending.end(), kTempLog),
                               unlogged.pending.end());
        Machine actual = Taken();
        if (!logged && actual == unlogged) continue;
        if (!Succeeded(log)) {
            ASSERT_EQ(0, Setup(s.args, Exe()).exitCode);
            ASSERT_TRUE(Succeeded(TempLog())) << TempLog() << "\nafter\n" << log;
            actual = Taken();
        }
        // A file that the removal could not delete at once goes at the
        // restart when it is marked.
        for (const std::string& mark : actual.pending) {
            std::string name = mark.substr(3);
            std::replace(name.begin(), name.end(), '\\', '/');
            if (removed.files.count(name) == 0) actual.files.erase(name);
        }
        // A temporary package list whose deletion failed: the next run
        // deletes it.
        if (GetParam().kind.op == Op::Unlink)
            for (auto it = actual.files.begin(); it != actual.files.end();)
                it = it->first.rfind("WINDOWS/TEMP/T", 0) == 0 && removed.files.count(it->first) == 0
                         ? actual.files.erase(it)
                         : std::next(it);
        EXPECT_TRUE(removed == actual) << MachineDiff(removed, actual) << log;
        if (HasFailure()) return;
    }
}

// Each failed call of the sweep on the scenario's machine: a run that
// reports success holds everything it reports, a failed one loses no file
// of the earlier installation, and then (also after a kill) the same command
// leaves the machine of the run without a fault.
TEST_P(FaultSweep, LeavesWhatARunWithoutTheFaultLeaves) {
    const faults::Kind& kind = GetParam().kind;
    Prepare();
    if (HasFatalFailure()) return;
    // The run without a fault counts the calls to fail.
    Restore();
    const std::map<std::string, int> calls = CountedRun();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Succeeded(LastLog())) << LastLog();
    ASSERT_GT(calls.count(kind.name), 0u);
    const Machine done = Taken();
    std::vector<std::string> faults;
    for (int n : CallsToFail(calls.at(kind.name), scenario().samples))
        faults.push_back(std::string(kind.name) + ":" + std::to_string(n) + ":" + std::to_string(kind.errnum));
    if (scenario().removal)
        SweepRemoval(done, faults);
    else
        SweepInstall(done, faults);
}

std::vector<Sweep> Sweeps() {
    std::vector<Sweep> sweeps;
    for (const Scenario& scenario : kScenarios)
        for (const faults::Kind& kind : faults::KindsOf(scenario.kinds))
            for (bool killed : scenario.killedAfterTheRules) sweeps.push_back({&scenario, kind, killed});
    return sweeps;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(Sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             std::string name = std::string(info.param.scenario->name) + "_" + info.param.kind.name;
                             return info.param.killedAfterTheRules ? name + "_KilledAfterTheRules" : name;
                         });

}  // namespace
