// One failed disk operation at each moment of a whole run of the built
// setup.exe (WIN_FAULT: the n-th rename, write or flush fails once), on a
// fresh machine each time: a run that reports success holds everything it
// reports, a failed one loses no file of the earlier installation, and the
// same command without the fault then leaves the machine that a run without
// any fault leaves.
//
// A run makes a few hundred such calls; the suite fails an even sample of
// them. SETUP_FULL_SWEEP=1 (the CTest label full-sweep) fails every one.
// Each scenario of kScenarios sweeps each kind of call (and each of its
// variants) as a test of its own, so that no single test grows long.
#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "installexe.h"

namespace {

struct SweepKind {
    const char* name;
    int errnum;  // what a real failure of the kind gives most often
};
const SweepKind kKinds[] = {{"rename", 5}, {"write", 28}, {"flush", 5}};
// Calls failed per kind and scenario in the sampled sweep.
const int kSamples = 5;

bool FullSweep() {
    const char* full = std::getenv("SETUP_FULL_SWEEP");
    return full != nullptr && *full != '\0' && std::string(full) != "0";
}

// The calls to fail among `calls`: all of them, or kSamples spread evenly
// from the first to the last.
std::vector<int> CallsToFail(int calls) {
    std::vector<int> picked;
    if (FullSweep() || calls <= kSamples) {
        for (int n = 1; n <= calls; ++n) picked.push_back(n);
        return picked;
    }
    for (int i = 0; i < kSamples; ++i) picked.push_back(1 + i * (calls - 1) / (kSamples - 1));
    return picked;
}

// A scenario: a run of the built setup.exe on a machine made ready for it.
struct Scenario {
    const char* name;  // the tests' names begin with it
    const char* why;
    std::vector<std::string> args;
    // The 5.6 installation in the default directory before each run; after
    // each failed call every one of its files is in place, in the backup or
    // in the upgrade folder with its bytes.
    bool old56;
    // The variants: the run goes on to its end, and (for an upgrade) it is
    // killed once the upgrade rules were applied.
    std::vector<bool> killedAfterTheRules;
    // The web and SSL ports that a run reporting success wrote to httpd.ini
    // (0: not checked).
    int web, ssl;
};

const Scenario kScenarios[] = {
    {"AnUpgradeOfA56Installation", "the 5.6 installation kept in the default directory", {"-s"}, true, {false, true},
     0, 0},
    {"ANewInstallationOnAnotherPort", "a new installation on another web port", {"-s", "-p", "9000"}, false, {false},
     9000, 8443},
};

// One test: a scenario, the kind of call that fails, and the variant.
struct Sweep {
    const Scenario* scenario;
    SweepKind kind;
    bool killedAfterTheRules;
};

void PrintTo(const Sweep& sweep, std::ostream* out) {
    *out << sweep.scenario->why << ", " << sweep.kind.name
         << (sweep.killedAfterTheRules ? ", killed after the rules" : "");
}

class FaultSweep : public InstallExe, public ::testing::WithParamInterface<Sweep> {
protected:
    // Runs setup.exe with args, which counts its calls of each kind.
    std::map<std::string, int> CountedRun(const std::vector<std::string>& args) {
        const std::string counts = root_->HostDir() + "/counts.txt";
        EXPECT_EQ(0, Setup(args, "", "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        std::map<std::string, int> calls;
        std::istringstream lines(ReadHostFile(counts));
        std::string name;
        int count = 0;
        while (lines >> name >> count) calls[name] = count;
        return calls;
    }
    // The machine without the new server's own log (it records every run's
    // calls) and the trace settings that the library writes beside
    // setup.exe at its start (best effort, and nothing the run reports),
    // with the stand-in server marked so that machines compare.
    Machine Taken() const {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        m.files.erase("media/kxtrace.ini");
        // The permission check's empty test key, which a failed registry
        // save can leave behind; the next run's check deletes it.
        const std::string testKey =
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KXTestKey]\n\n";
        const size_t at = m.registry.find(testKey);
        if (at != std::string::npos) m.registry.erase(at, testKey.size());
        return m;
    }
    bool Succeeded(const std::string& log) const {
        const std::string success = CatalogueText("en", "SID_INSTALL_SUCCESS") + "\n";
        return log.size() >= success.size() && log.compare(log.size() - success.size(), success.size(), success) == 0;
    }
    // The log of the last run: in the install directory once it moved there.
    std::string LastLog() const { return Exists(kDir + "\\tsyinstall.log") ? Log(kDir) : TempLog(); }

    // Whether the log says that a file could not be copied into the backup.
    static bool BackupFailed(const std::string& log) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Unable to copy ", 0) == 0 && line.find(" to " + kDir + "\\safety\\") != std::string::npos)
                return true;
        return false;
    }
    // A move of the upgrade rules that failed is logged and the file stays
    // where it was (and out of upgrade.ini): the expected machine is made so.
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
            if (expected.files.count(target) == 0) continue;
            expected.files[source] = expected.files[target];
            expected.files.erase(target);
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
};

// Each failed call of the sweep on a fresh machine: a run that reports
// success holds everything it reports, a failed one loses no file of the
// earlier installation, and then (also after a kill) the same command leaves
// the machine of the run without a fault.
TEST_P(FaultSweep, LeavesWhatARunWithoutTheFaultLeaves) {
    const Scenario& scenario = *GetParam().scenario;
    const SweepKind& kind = GetParam().kind;
    const bool killAfterTheRules = GetParam().killedAfterTheRules;
    const auto prepare = [&] { return scenario.old56 ? Old56(kDir) : TreeDigests(); };
    ASSERT_EQ(scenario.old56, !prepare().empty());
    // The run without a fault counts the calls to fail.
    const std::map<std::string, int> calls = CountedRun(scenario.args);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(calls.count(kind.name), 0u);
    const Machine done = Taken();
    // The same command over a finished run (its log may have lost its last
    // lines) repairs the installation as an upgrade of this version.
    ASSERT_EQ(0, Setup(scenario.args).exitCode);
    const Machine repaired = Taken();

    for (int n : CallsToFail(calls.at(kind.name))) {
        const std::string fault = std::string(kind.name) + ":" + std::to_string(n) + ":" + std::to_string(kind.errnum);
        SCOPED_TRACE(fault);
        FreshMachine();
        const TreeDigests old = prepare();
        {
            HostChild run(Host(kMedia + "\\setup.exe").string(), scenario.args, {"WIN_FAULT=" + fault});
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
        const std::string log = LastLog();
        // The backup of a file that a package replaces (the 5.6 server) may
        // have failed: the upgrade goes on without it.
        const bool backupFailed = BackupFailed(log);
        if (scenario.old56) {
            const TreeDigests now = DigestTree(*root_, kDir);
            const std::vector<std::string> lost = LostFiles(old, now, {"", "safety/", "upgrade/"});
            const std::vector<std::string> replaced = {"kxtessald.exe"};
            EXPECT_TRUE(lost.empty() || (backupFailed && lost == replaced)) << lost.front() << "\n" << log;
        }
        // The best-effort failures that count are those of the run that left
        // the machine.
        std::string last = log;
        if (!Succeeded(log)) {
            ASSERT_EQ(0, Setup(scenario.args).exitCode);
            last = Log(kDir);
            ASSERT_TRUE(Succeeded(last)) << last;
        } else if (scenario.web != 0) {
            EXPECT_EQ(Httpd(scenario.web, scenario.ssl), Read(kDir + "\\httpd.ini"));
        }
        const bool repair = last.find("Previous installation found;7.0;Upgrade install") != std::string::npos;
        Machine expected = repair ? repaired : done;
        Machine actual = Taken();
        ForgiveShortcuts(last, expected, actual);
        ForgiveFailedMoves(last, expected, actual);
        // A failed backup leaves the backup part-way and keeps what the rules
        // would have deleted without a copy.
        if (backupFailed) {
            for (Machine* m : {&expected, &actual})
                for (auto it = m->files.begin(); it != m->files.end();) {
                    const std::string& name = it->first;
                    const bool left = name.find("KX Tessaly/safety/") != std::string::npos ||
                                      name.find("KX Tessaly/bin/") != std::string::npos ||
                                      name.find("KX Tessaly/html/") != std::string::npos ||
                                      name.find("KX Tessaly/logs/") != std::string::npos;
                    it = left ? m->files.erase(it) : std::next(it);
                }
        }
        EXPECT_TRUE(expected == actual) << MachineDiff(expected, actual) << log;
        if (HasFailure()) return;
    }
}

std::vector<Sweep> Sweeps() {
    std::vector<Sweep> sweeps;
    for (const Scenario& scenario : kScenarios)
        for (const SweepKind& kind : kKinds)
            for (bool killed : scenario.killedAfterTheRules) sweeps.push_back({&scenario, kind, killed});
    return sweeps;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(Sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             std::string name = std::string(info.param.scenario->name) + "_" + info.param.kind.name;
                             return info.param.killedAfterTheRules ? name + "_KilledAfterTheRules" : name;
                         });

}  // namespace
