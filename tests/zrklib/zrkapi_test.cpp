// The package manager's entry points: the global lock around every call,
// the opening and closing log lines, argument checks, named values, device
// query and small helpers; then a whole package life cycle on a fresh
// machine (bundle install, collision, upgrade, patch, verify, smart removal,
// a lock held by another process), and the collision and upgrade steps with
// a failure injected at every file-system call.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/hostchild.h"
#include "support/packagebuilder.h"
#include "support/progressstub.h"
#include "support/testroot.h"

namespace {

namespace fs = std::filesystem;

using zrktest::Entry;

// {code, name, version, subject} of a record.
using Rec = std::tuple<int, std::string, std::string, std::string>;

// Turns each result into a tuple in list order. The name, version and subject are copied into
// std::string, so the vector stays valid after the ZRKResultList is gone.
std::vector<Rec> Records(const ZRKResultList& results) {
    std::vector<Rec> out;
    for (int i = 0; i < results.Count(); ++i) {
        const ZRKResult* r = results.Item(i);
        out.emplace_back(r->code, std::string(r->name), std::string(r->version), std::string(r->subject));
    }
    return out;
}

// Keeps only the codes, as a multiset. Tests on multi-package calls can then check "three zeros"
// without depending on the order the packages are reported in.
std::multiset<int> Codes(const ZRKResultList& results) {
    std::multiset<int> out;
    for (int i = 0; i < results.Count(); ++i) out.insert(results.Item(i)->code);
    return out;
}

// Content and host mode of every file and directory on drive C, except the
// package-manager log (which every call appends to).
using Snapshot = std::map<std::string, std::pair<std::string, unsigned>>;

// Records the calls the package manager makes; answers false to the
// cancelAt-th Advance (0: never). onAdvance runs at every Advance.
class RecordingProgress : public zrktest::ProgressStub {
public:
    // Stores the weights so tests can compare the whole stage layout. Returning true lets the
    // operation go on.
    bool SetStages(const int* weights, int n) override {
        stageWeights.assign(weights, weights + n);
        return true;
    }
    // The counter is raised before onAdvance runs, so the callback sees 1 on the first call. With
    // cancelAt 3, calls 1 and 2 return true, and call 3 and every later one return false.
    bool Advance(int) override {
        ++advances;
        if (onAdvance) onAdvance(advances);
        return cancelAt == 0 || advances < cancelAt;
    }
    // Counts stage changes only. Always returning true means a stage change never stops the
    // operation.
    bool NextStage() override {
        ++nextStages;
        return true;
    }

    // The weights from the last SetStages; they stay empty if it was never called.
    std::vector<int> stageWeights;
    int advances = 0;
    int nextStages = 0;
    // 0 disables cancelling. Otherwise this is the 1-based Advance number from which false is
    // returned.
    int cancelAt = 0;
    // Optional. It receives the running Advance count and is called inside the package manager's
    // call, so it runs while that call holds the lock.
    std::function<void(int)> onAdvance;
};

// Sets WIN_TIMEOUT_SCALE for the lifetime of the object. Any earlier value is saved and put back,
// or the variable is removed if it was not set, so a shortened time-out never leaks into later
// tests.
class ScopedTimeoutScale {
public:
    explicit ScopedTimeoutScale(const char* scale) {
        // The comma expression saves the old text and notes that a value existed. had_ is what
        // tells the destructor to restore rather than unset.
        if (const char* old = getenv("WIN_TIMEOUT_SCALE")) old_ = old, had_ = true;
        setenv("WIN_TIMEOUT_SCALE", scale, 1);
    }
    ~ScopedTimeoutScale() {
        if (had_) {
            setenv("WIN_TIMEOUT_SCALE", old_.c_str(), 1);
        } else {
            unsetenv("WIN_TIMEOUT_SCALE");
        }
    }

private:
    std::string old_;
    bool had_ = false;
};

// Whole milliseconds elapsed on the steady clock since start. Wall-clock changes do not affect it.
long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Fixture that gives each test a fresh TestRoot. It adds helpers that read the package manager's
// files (log, lock, database, registry file) through their host paths.
class ZRKApiTest : public ::testing::Test {
protected:
    // Runs before each test. It creates C:\pkgs and writes an executable shell script at the host
    // path of C:\bin\script.exe. The Scripts() hooks below call that script, and each call appends
    // its arguments as one line to scriptLog_. Mode 0755 lets the package manager execute it;
    // without that, no hook call would be recorded.
    void SetUp() override {
        win::_mkdir("C:\\pkgs");
        scriptLog_ = root_.HostDir() + "/scripts.log";
        // Stand-in script program: records its arguments.
        std::string script = root_.HostPath("C:\\bin\\script.exe");
        fs::create_directories(fs::path(script).parent_path());
        std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << scriptLog_ << "'\nexit 0\n";
        ::chmod(script.c_str(), 0755);
    }

    // Forwards to the builder and returns the path of the built package file. That path is what
    // the tests pass to Install and expect in log lines and result subjects.
    std::string Package(const std::string& name, const std::string& version, const std::string& root,
                        const std::vector<Entry>& entries, const std::string& extra = "") {
        return builder_.Package(name, version, root, entries, extra);
    }
    std::string Bundle(const std::string& name, const std::vector<std::string>& packages) {
        return builder_.Bundle(name, packages);
    }

    // kxtzrk.log is a text file (CR LF on disk); answered with LF.
    std::string Log() const {
        // Returns an empty string when the log does not exist, so "nothing logged" compares equal
        // to "".
        std::string host = root_.HostPath("C:\\WINDOWS\\kxtzrk.log");
        if (!HostFileExists(host)) return std::string();
        std::string text = ReadHostFile(host);
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // Drops a CR only when an LF follows it. A lone CR stays in the text.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += text[i];
        }
        return out;
    }
    // The lock is judged only by whether kxtzrk.lck exists. This is also true while another
    // process holds it.
    bool LockExists() const { return HostFileExists(root_.HostPath("C:\\WINDOWS\\kxtzrk.lck")); }
    // Answers "<missing>" for an absent file, so a deleted file can be told apart from an empty
    // one.
    std::string Read(const std::string& win) const {
        std::string host = root_.HostPath(win);
        return HostFileExists(host) ? ReadHostFile(host) : std::string("<missing>");
    }
    std::string Db() const { return Read("C:\\WINDOWS\\kxtzrk.db"); }
    std::string RegistryFile() const { return Read("C:\\WINDOWS\\kxtzrkreg.ini"); }

    // One entry per hook call, in the order the script appended them. The result is empty when the
    // log file is absent.
    std::vector<std::string> ScriptCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(scriptLog_);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // Deleting the log restarts the record, so the next ScriptCalls shows only calls made from
    // here on.
    void ClearScriptCalls() const { std::remove(scriptLog_.c_str()); }

    // Builds a map of everything under drive C, keyed by relative path with '/' separators and the
    // original letter case. Two snapshots are equal only if no file or directory was added,
    // removed, rewritten or changed in mode.
    Snapshot Snap() const {
        Snapshot snap;
        fs::path drive = root_.HostPath("C:\\");
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), drive).generic_string();
            std::string lower = rel;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The log names are compared in lower case, so the excluded files are skipped however
            // their names are spelled on disk.
            if (lower == "windows/kxtzrk.log" || lower == "windows/kxtzrk.log.old") continue;
            struct stat st;
            ::lstat(it->path().c_str(), &st);
            std::string content;
            // Only regular files get content. Directories and other entries are compared by mode
            // alone.
            if (S_ISREG(st.st_mode)) content = ReadHostFile(it->path().string());
            snap[rel] = {content, static_cast<unsigned>(st.st_mode)};
        }
        return snap;
    }

    // Every message must appear in the log as a line's message, in this
    // order.
    void ExpectLogInOrder(const std::vector<std::string>& messages) const {
        // Each message is searched as ") " + message. This matches it after a line's prefix, as
        // Log() shows it.
        std::string log = Log();
        size_t at = 0;
        for (const std::string& m : messages) {
            size_t found = log.find(") " + m, at);
            // ASSERT_NE returns only from this helper. The calling test goes on after a missing
            // message.
            ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << m;
            // The next search starts inside the current match, past its start. A message listed
            // twice therefore needs two separate occurrences. For example, ") a\n" found at p is
            // searched again from p + 2.
            at = found + m.size();
        }
    }

    TestRoot root_;
    // Declared after root_, so root_ is already constructed when the builder receives it.
    zrktest::PackageBuilder builder_{root_};
    // Host path of the hook record. SetUp fills it in before the script is written.
    std::string scriptLog_;
};

// --- entry points one by one ---------------------------------------------

TEST_F(ZRKApiTest, EmptyListsReturnAtOnceWithoutTouchingAnyFile) {
    // Both calls get empty lists and nullptr for every optional argument. The open count is reset
    // first, so the check below covers only these two calls.
    DynStringList empty;
    ZRKResultList results;
    win::testing::ResetCounts();
    EXPECT_EQ(ZRK::Install(&empty, nullptr, &results, nullptr, nullptr), 0);
    EXPECT_EQ(ZRK::Remove(&empty, &results, nullptr), 0);
    // No file was opened at all: no log, no lock and no database read.
    EXPECT_EQ(win::testing::CallCount(win::testing::Op::Open), 0);
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(LockExists());
    EXPECT_EQ(results.Count(), 0);
}

// Each case pairs a call that lacks a required argument with the exact opening line it must write.
// Note that RemoveBundle's opening ends in ",,," rather than "...".
TEST_F(ZRKApiTest, NullArgumentGives2WithOnlyTheOpeningLine) {
    ZRKResultList results;
    String out;
    String value("x");
    const struct {
        const char* opening;
        std::function<int32_t()> call;
        // clang-format off
    } cases[] = {
        {"ZRK::Install((null))...\n", [&] { return ZRK::Install(static_cast<const char*>(nullptr), nullptr, &results); }},
        {"ZRK::Remove((null))...\n", [&] { return ZRK::Remove(static_cast<const char*>(nullptr), &results); }},
        {"ZRK::Unpatch((null))...\n", [&] { return ZRK::Unpatch(static_cast<const char*>(nullptr), &results); }},
        {"ZRK::RemoveBundle((null)),,,\n", [&] { return ZRK::RemoveBundle(nullptr, &results, nullptr); }},
        {"ZRK::SmartRemove((null))...\n", [&] { return ZRK::SmartRemove(nullptr, &results, nullptr); }},
        {"ZRK::ForcedSmartRemove((null))...\n", [&] { return ZRK::ForcedSmartRemove(nullptr, &results, nullptr); }},
        {"ZRK::QueryFile((null))...\n", [&] { return ZRK::QueryFile(nullptr, &results); }},
        {"ZRK::QueryLanguages((null))...\n", [&] { return ZRK::QueryLanguages(nullptr, &out); }},
        {"ZRK::FileID((null))...\n", [&] { return ZRK::FileID(nullptr, &results, nullptr); }},
        {"ZRK::GetRegistryValue((null))...\n", [&] { return ZRK::GetRegistryValue(nullptr, &out); }},
        {"ZRK::SetRegistryValue((null),x)...\n", [&] { return ZRK::SetRegistryValue(nullptr, &value); }},
        // A missing result list or output is refused the same way.
        {"ZRK::Query((null))...\n", [&] { return ZRK::Query(nullptr, nullptr, nullptr); }},
        {"ZRK::Verify(app)...\n", [&] { return ZRK::Verify("app", nullptr, nullptr); }},
        {"ZRK::SetRegistryValue(TSYROOT,(null))...\n", [&] { return ZRK::SetRegistryValue("TSYROOT", nullptr); }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opening);
        // The log only grows, so the text past the old length is exactly what this call wrote.
        std::string before = Log();
        EXPECT_EQ(c.call(), ZRK_ERR_ARGUMENT);
        std::string added = Log().substr(before.size());
        EXPECT_NE(added.find(std::string(") ") + c.opening), std::string::npos) << added;
        // Both spellings are checked because closing lines use "Done" or "done" depending on the
        // entry point, as the tests below show.
        EXPECT_EQ(added.find("Done"), std::string::npos) << added;
        EXPECT_EQ(added.find("done"), std::string::npos) << added;
        EXPECT_FALSE(LockExists());
    }
    // None of the refused calls added a record to the shared result list.
    EXPECT_EQ(results.Count(), 0);
    // QueryDevices is checked outside the table because it writes no log line to compare.
    EXPECT_EQ(ZRK::QueryDevices(nullptr), ZRK_ERR_ARGUMENT);
}

// Installs three files in one list call. It checks that the per-file opening lines, numbered 1 to
// 3 in list order, come first and that a single closing line ends the call.
TEST_F(ZRKApiTest, ListInstallNumbersItsFilesBeforeAnythingElseAndClosesOnce) {
    std::vector<std::string> files = {
        Package("one", "1.0", "C:\\App\\one", {{"one.txt", "1"}}),
        Package("two", "1.0", "C:\\App\\two", {{"two.txt", "2"}}),
        Package("three", "1.0", "C:\\App\\three", {{"three.txt", "3"}}),
    };
    // Removing the log makes the first line this call's first opening line, so lines[0..2] can be
    // indexed directly.
    std::remove(root_.HostPath("C:\\WINDOWS\\kxtzrk.log").c_str());
    DynStringList list;
    for (const std::string& f : files) list.Add(f.c_str());
    ZRKResultList results;
    ASSERT_EQ(ZRK::Install(&list, nullptr, &results, nullptr, nullptr), 0)
        << ::testing::PrintToString(Records(results));

    std::vector<std::string> lines;
    std::istringstream in(Log());
    // Strips each line's prefix up to and including the first ") ".
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(") ") + 2));
    ASSERT_GE(lines.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], "ZRK::Install(" + files[i] + ") (" + std::to_string(i + 1) + ")...");
    EXPECT_EQ(lines.back(), "ZRK::Install(list) Done 0");
    int closing = 0;
    // Counts lines that start with "ZRK::Install(" and contain " Done ". Exactly one means the
    // per-file steps do not close separately.
    for (const std::string& l : lines)
        closing += l.rfind("ZRK::Install(", 0) == 0 && l.find(" Done ") != std::string::npos;
    EXPECT_EQ(closing, 1);
    EXPECT_EQ(Codes(results), (std::multiset<int>{0, 0, 0}));
    EXPECT_FALSE(LockExists());
}

// The lock is held while the manager works: a second call from another
// thread waits for it and gives 16; afterwards it is free at once.
TEST_F(ZRKApiTest, LockIsHeldForTheWholeOperation) {
    // The busy wait below depends on this scaling. The waited >= 500 check assumes a time-out of
    // about 600 ms.
    ScopedTimeoutScale scale("0.02");  // 30 s become 600 ms
    std::string pkg = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}});
    RecordingProgress progress;
    int32_t inner = -1;
    bool heldInside = false;
    long long waited = 0;
    // Runs only on the first Advance, inside Install while it holds the lock. join blocks Install
    // until the other thread's Query has given up.
    progress.onAdvance = [&](int n) {
        if (n != 1) return;
        heldInside = LockExists();
        std::thread other([&] {
            auto start = std::chrono::steady_clock::now();
            ZRKResultList results;
            // Any entry point that takes the lock would serve. Query only needs a result list.
            inner = ZRK::Query(nullptr, &results, nullptr);
            waited = MsSince(start);
        });
        other.join();
    };
    DynStringList list;
    list.Add(pkg.c_str());
    ZRKResultList results;
    EXPECT_EQ(ZRK::Install(&list, nullptr, &results, &progress, nullptr), 0);
    EXPECT_TRUE(heldInside);
    EXPECT_EQ(inner, ZRK_ERR_BUSY);
    // A lower bound only. The inner call must have waited almost the whole scaled time-out before
    // reporting busy.
    EXPECT_GE(waited, 500);
    EXPECT_FALSE(LockExists());
    // The busy call wrote its opening line and "ZRK_ERR_BUSY", no closing
    // line.
    std::string log = Log();
    EXPECT_NE(log.find(") ZRK::Query((null))...\n"), std::string::npos);
    EXPECT_NE(log.find("ZRK_ERR_BUSY"), std::string::npos);
    EXPECT_EQ(log.find("ZRK::Query((null)) Done"), std::string::npos);

    // Free again: a held lock would give 16.
    ZRKResultList query;
    // A lock left behind would make this Query report busy. The single record also shows that the
    // cancelled-looking inner call did not disturb the install.
    EXPECT_EQ(ZRK::Query(nullptr, &query, nullptr), 0);
    EXPECT_EQ(Records(query), (std::vector<Rec>{Rec{0, "app", "1.0", ""}}));
}

// The lines of the entry points that the life cycle below does not use;
// each call also leaves the lock free.
TEST_F(ZRKApiTest, LogLinesOfTheOtherLockedEntryPoints) {
    // The package is Selectable and depends on itself as a Slave. Install's last argument is
    // "suite", the name that RemoveBundle finds later in the table.
    std::string pkg =
        Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}},
                "\t<Selectable/>\n" + std::string("\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>app</Name>\n"
                                                  "\t\t\t<Version>1.0</Version>\n\t\t\t<Slave/>\n"
                                                  "\t\t</Dependency>\n\t</Dependencies>\n"));
    DynStringList files;
    files.Add(pkg.c_str());
    ZRKResultList installed;
    ASSERT_EQ(ZRK::Install(&files, nullptr, &installed, nullptr, "suite"), 0)
        << ::testing::PrintToString(Records(installed));

    DynStringList app;
    app.Add("app");
    DynStringList ghost;
    ghost.Add("ghost");
    // Each case gives the call, its result, the log lines it must append in order, and its exact
    // records. The cases run in table order on shared state.
    const struct {
        const char* what;
        std::function<int32_t(ZRKResultList&)> call;
        int32_t result;
        std::vector<std::string> lines;
        std::vector<Rec> records;
        // clang-format off
    } cases[] = {
        {"selectables", [](ZRKResultList& r) { return ZRK::QuerySelectables(&r); }, 0,
         {"ZRK::QuerySelectables()...\n", "ZRK::QuerySelectables() Done 0\n"}, {Rec{0, "app", "1.0", ""}}},
        {"unpatch list", [&](ZRKResultList& r) { return ZRK::Unpatch(&app, &r, nullptr); }, 0,
         {"ZRK::Unpatch done 0\n"}, {Rec{0, "app", "1.0", ""}}},
        {"remove list", [&](ZRKResultList& r) { return ZRK::Remove(&ghost, &r, nullptr); }, ZRK_ERR_NOTFOUND,
         {"ZRK::Remove(ghost) (1)...\n", "ZRK::Remove(list) Done 7\n"}, {Rec{7, "ghost", "", ""}}},
        {"forced smart removal", [](ZRKResultList& r) { return ZRK::ForcedSmartRemove("ghost", &r, nullptr); },
         ZRK_ERR_NOTFOUND, {"ZRK::ForcedSmartRemove(ghost)...\n", "ZRK::ForcedSmartRemove(ghost) Done 7\n"},
         {Rec{7, "ghost", "", ""}}},
        {"remove bundle", [](ZRKResultList& r) { return ZRK::RemoveBundle("suite", &r, nullptr); }, 0,
         {"ZRK::RemoveBundle(suite),,,\n", "ZRK::RemoveBundle(suite) done 0\n"}, {Rec{0, "app", "1.0", ""}}},
        {"remove", [](ZRKResultList& r) { return ZRK::Remove("app", &r); }, ZRK_ERR_NOTFOUND,
         {"ZRK::Remove(app)...\n", "ZRK::Remove(app) Done 7\n"}, {Rec{7, "app", "", ""}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = Log();
        ZRKResultList results;
        EXPECT_EQ(c.call(results), c.result);
        EXPECT_EQ(Records(results), c.records);
        EXPECT_FALSE(LockExists());
        std::string added = Log().substr(before.size());
        size_t at = 0;
        // at moves to the match but not past it. Lines here differ, so each still has to appear at
        // or after the previous one.
        for (const std::string& line : c.lines) {
            size_t found = added.find(") " + line, at);
            EXPECT_NE(found, std::string::npos) << line << " in\n" << added;
            if (found != std::string::npos) at = found;
        }
        // The list form of Unpatch writes no opening line.
        if (std::string(c.what) == "unpatch list") {
            EXPECT_EQ(added.find("ZRK::Unpatch("), std::string::npos) << added;
        }
    }
    // After the bundle removal, app's file is gone from disk too.
    EXPECT_EQ(Read("C:\\App\\app\\a.txt"), "<missing>");
}

// Cancels at the very first Advance and checks that the refusal still closes the call, frees the
// lock and writes no file.
TEST_F(ZRKApiTest, CancelledInstallReleasesTheLockAndLogsItsCode) {
    std::string pkg = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}});
    RecordingProgress progress;
    // Advance number 1 returns false, so Install stops before anything is written.
    progress.cancelAt = 1;
    DynStringList list;
    list.Add(pkg.c_str());
    ZRKResultList results;
    EXPECT_EQ(ZRK::Install(&list, nullptr, &results, &progress, nullptr), ZRK_ERR_ABORTED);
    // All eight stage weights were announced before the cancel took effect.
    EXPECT_EQ(progress.stageWeights.size(), 8u);
    // The single record carries code 25, the same number the closing line logs.
    EXPECT_EQ(Codes(results), (std::multiset<int>{25}));
    EXPECT_FALSE(LockExists());
    EXPECT_EQ(Read("C:\\App\\app\\a.txt"), "<missing>");
    ExpectLogInOrder({"ZRK::Install(" + pkg + ") (1)...\n", "ZRK::Install(list) Done 25\n"});
}

// Checks that TSYROOT cannot be changed while an installed package's root names it as %TSYROOT% in
// exactly that letter case.
TEST_F(ZRKApiTest, RegistryValueIsRefusedWhileAnInstalledRootRefersToIt) {
    String out;
    // An unset name gives not found, yet fills out with ZRK_REGISTRY_DEFAULT. The closing line
    // shows that value in parentheses before the code.
    EXPECT_EQ(ZRK::GetRegistryValue("TSYROOT", &out), ZRK_ERR_NOTFOUND);
    EXPECT_STREQ(out.GetPointer(), ZRK_REGISTRY_DEFAULT);
    ExpectLogInOrder(
        {"ZRK::GetRegistryValue(TSYROOT)...\n", "ZRK::GetRegistryValue(TSYROOT) Done(" ZRK_REGISTRY_DEFAULT ") 7\n"});

    String value("C:\\Tess");
    ASSERT_EQ(ZRK::SetRegistryValue("TSYROOT", &value), 0);
    ASSERT_EQ(ZRK::GetRegistryValue("TSYROOT", &out), 0);
    EXPECT_STREQ(out.GetPointer(), "C:\\Tess");

    const struct {
        const char* root;
        int32_t result;  // of setting TSYROOT while the package is installed
        // clang-format off
    } cases[] = {
        {"%TSYROOT%\\app", ZRK_ERR_ALREADYINSTALLED},
        {"%tsyroot%\\app", 0},   // another letter case does not count
        {"C:\\Fixed\\app", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        std::string pkg = Package("app", "1.0", c.root, {{"a.txt", "a"}});
        ZRKResultList results;
        ASSERT_EQ(ZRK::Install(pkg.c_str(), nullptr, &results), 0) << ::testing::PrintToString(Records(results));
        std::string ini = RegistryFile();
        String moved("D:\\Moved");
        EXPECT_EQ(ZRK::SetRegistryValue("TSYROOT", &moved), c.result);
        if (c.result != 0) {
            // On refusal, the registry file is byte-for-byte unchanged and the old value is still
            // read back.
            EXPECT_EQ(RegistryFile(), ini);
            EXPECT_EQ(ZRK::GetRegistryValue("TSYROOT", &out), 0);
            EXPECT_STREQ(out.GetPointer(), "C:\\Tess");
        } else {
            EXPECT_EQ(ZRK::GetRegistryValue("TSYROOT", &out), 0);
            EXPECT_STREQ(out.GetPointer(), "D:\\Moved");
        }
        // Other names stay free.
        String other("1");
        // Only TSYROOT is tied to the installed root. A different name can be set even while
        // TSYROOT is refused.
        EXPECT_EQ(ZRK::SetRegistryValue("OTHER", &other), 0);
        EXPECT_FALSE(LockExists());
        ExpectLogInOrder({"ZRK::SetRegistryValue(TSYROOT,D:\\Moved)...\n",
                          "ZRK::SetRegistryValue(TSYROOT,D:\\Moved) Done " + std::to_string(c.result) + "\n"});
        ASSERT_EQ(ZRK::Remove("app", &results), 0) << ::testing::PrintToString(Records(results));
        ASSERT_EQ(ZRK::SetRegistryValue("TSYROOT", &value), 0);
    }
}

// With kxtzrk.db unreadable nobody can tell whether a root refers to the
// value, so it is not changed.
TEST_F(ZRKApiTest, RegistryValueIsRefusedWhileTheDatabaseIsUnreadable) {
    String value("C:\\Tess");
    ASSERT_EQ(ZRK::SetRegistryValue("TSYROOT", &value), 0);
    // The database is cut off in the middle of an element, so it cannot be parsed.
    WriteHostFile(root_.HostPath("C:\\WINDOWS\\kxtzrk.db"), "<ZRKHeaderSet>\n\t<ZRKHeader>\n\t\t<Name>app");
    std::string ini = RegistryFile();
    String moved("D:\\Moved");
    // The refusal is ZRK_ERR_INTERNAL rather than ALREADYINSTALLED, and the registry file stays as
    // it was.
    EXPECT_EQ(ZRK::SetRegistryValue("TSYROOT", &moved), ZRK_ERR_INTERNAL);
    EXPECT_EQ(RegistryFile(), ini);
    EXPECT_FALSE(LockExists());
}

TEST_F(ZRKApiTest, DevicesOfAllInstalledPackagesSortedWithoutLockOrLog) {
    // Builds a <Devices> fragment with one <Device> per name, in the given order.
    auto devices = [](std::vector<std::string> names) {
        std::string xml = "\t<Devices>\n";
        for (const std::string& n : names) xml += "\t\t<Device>" + n + "</Device>\n";
        return xml + "\t</Devices>\n";
    };
    std::vector<std::string> files = {
        Package("drv1", "1.0", "C:\\App\\drv1", {{"d1.txt", "1"}}, devices({"KX_4000", "Alpha_1"})),
        Package("drv2", "1.0", "C:\\App\\drv2", {{"d2.txt", "2"}}, devices({"KX_4000"})),
    };
    DynStringList list;
    for (const std::string& f : files) list.Add(f.c_str());
    ZRKResultList results;
    ASSERT_EQ(ZRK::Install(&list, nullptr, &results, nullptr, nullptr), 0)
        << ::testing::PrintToString(Records(results));

    StringList found;
    // The stale entry must not survive, so QueryDevices replaces the list's contents rather than
    // appending.
    found.Add("stale");
    // Saving the log first lets the test show that QueryDevices writes nothing to it.
    std::string log = Log();
    EXPECT_EQ(ZRK::QueryDevices(&found), 0);
    std::vector<std::string> got;
    for (int i = 0; i < found.Count(); ++i) got.push_back(found.Item(i));
    // Both packages list KX_4000 and the duplicate is kept. Underscores come back as spaces, and
    // the names are sorted, which puts Alpha before KX.
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha 1", "KX 4000", "KX 4000"}));
    EXPECT_EQ(Log(), log);
    EXPECT_FALSE(LockExists());
}

TEST_F(ZRKApiTest, UnlockedHelpers) {
    const struct {
        const char* a;
        const char* b;
        int32_t result;
        // clang-format off
    } versions[] = {
        {"2.10", "2.9", 1}, {"5.0", "5.00", 0}, {"1.2", "1.3", -1}, {"2.0.1", "2.0", 0},
        {nullptr, "1.0", ZRK_ERR_ARGUMENT}, {"1.0", nullptr, ZRK_ERR_ARGUMENT},
    };
    // clang-format on
    for (const auto& v : versions) {
        EXPECT_EQ(ZRK::CompareVersions(v.a, v.b), v.result) << (v.a ? v.a : "null") << " " << (v.b ? v.b : "null");
    }

    // The size field goes in as 77 and is expected back unchanged, next to the fixed version
    // numbers.
    ZRKVersionInfo info = {77, 0, 0, 0, 0};
    EXPECT_EQ(ZRK::GetVersion(&info), 0);
    EXPECT_EQ(std::make_tuple(info.size, info.major, info.minor, info.build, info.level),
              std::make_tuple(77, 4, 0, 2157, 2));

    ASSERT_EQ(win::_mkdir("C:\\exists"), 0);
    WriteHostFile(root_.HostPath("C:\\file.txt"), "f");
    const struct {
        const char* path;
        int32_t result;
        bool isDirAfter;
    } dirs[] = {
        {"C:\\exists", 0, true},
        {"C:\\exists\\new", 0, true},
        {"C:\\missing\\parent", ZRK_ERR_PERMISSIONS, false},
        {"C:\\file.txt", ZRK_ERR_PERMISSIONS, false},
        {nullptr, ZRK_ERR_ARGUMENT, false},
    };
    for (const auto& d : dirs) {
        SCOPED_TRACE(d.path ? d.path : "null");
        EXPECT_EQ(ZRK::EnsureDirectory(d.path), d.result);
        if (d.path != nullptr) {
            // For failures, this also shows that nothing was created at the path.
            EXPECT_EQ(fs::is_directory(root_.HostPath(d.path)), d.isDirAfter);
        }
    }
    // These helpers neither log nor lock.
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(LockExists());
}

// --- the whole life cycle -------------------------------------------------

std::string Deps(const std::string& name, const std::string& version) {
    // One <Dependency> on name. version is copied verbatim, so a range such as "1.0+" reaches the
    // package as written.
    return "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>" + name + "</Name>\n\t\t\t<Version>" + version +
           "</Version>\n\t\t</Dependency>\n\t</Dependencies>\n";
}

std::string Scripts(const std::string& name) {
    // All four hooks call the script with the hook name and the package name. ScriptCalls() then
    // reads lines such as "prestart tesslib".
    return "\t<PreStart>C:\\bin\\script.exe prestart " + name +
           "</PreStart>\n"
           "\t<PostInstall>C:\\bin\\script.exe postinstall " +
           name +
           "</PostInstall>\n"
           "\t<PreRemove>C:\\bin\\script.exe preremove " +
           name +
           "</PreRemove>\n"
           "\t<PostRemove>C:\\bin\\script.exe postremove " +
           name + "</PostRemove>\n";
}

// Adds bookkeeping for a long scenario. Every entry point goes through Call, which collects the
// expected log lines so the whole log can be checked in order at the end.
class ZRKScenarioTest : public ZRKApiTest {
protected:
    // Runs one entry-point call: afterwards the lock file is gone (unless
    // another process held it before), and its
    // opening lines and the closing line (closing + the result) are expected
    // in the log in call order.
    int32_t Call(const std::vector<std::string>& opening, const std::string& closing,
                 const std::function<int32_t()>& call) {
        // The lock state is compared with the state before the call, not with "absent". This lets
        // the scenario run calls while another process holds the lock.
        bool heldBefore = LockExists();
        int32_t rc = call();
        // opening must not be empty: its first line labels a failure.
        EXPECT_EQ(LockExists(), heldBefore) << opening[0];
        expectedLog_.insert(expectedLog_.end(), opening.begin(), opening.end());
        // rc is appended in decimal right after closing, so closing must end with the text that
        // comes just before the number.
        expectedLog_.push_back(closing + std::to_string(rc) + "\n");
        return rc;
    }

    // The single-file form's opening line has no " (n)" counter, unlike the list form.
    int32_t InstallOne(const std::string& file, ZRKResultList& results) {
        return Call({"ZRK::Install(" + file + ")...\n"}, "ZRK::Install(" + file + ") Done ",
                    [&] { return ZRK::Install(file.c_str(), nullptr, &results); });
    }

    // Queries everything through Call, so these lines also join the expected log. The result is
    // sorted so comparisons do not depend on report order.
    std::vector<Rec> Installed() {
        ZRKResultList results;
        EXPECT_EQ(Call({"ZRK::Query((null))...\n"}, "ZRK::Query((null)) Done ",
                       [&] { return ZRK::Query(nullptr, &results, nullptr); }),
                  0);
        std::vector<Rec> got = Records(results);
        std::sort(got.begin(), got.end());
        return got;
    }

    // TSYROOT, then the application, its library and its German language
    // pack through one bundle.
    void InstallSuite() {
        String root("C:\\Tess");
        ASSERT_EQ(
            Call({"ZRK::SetRegistryValue(TSYROOT,C:\\Tess)...\n"}, "ZRK::SetRegistryValue(TSYROOT,C:\\Tess) Done ",
                 [&] { return ZRK::SetRegistryValue("TSYROOT", &root); }),
            0);
        lib_ = Package("tesslib", "1.0", "%TSYROOT%\\lib", {{"tess.dll", "library 1"}}, Scripts("tesslib"));
        // An entry with mode 0 and a trailing '/' stands for a directory. readme.txt is built with
        // mode 0444.
        app_ = Package("tessapp", "1.0", "%TSYROOT%\\app",
                       {{"bin/", "", 0},
                        {"bin/tess.exe", "app 1.0", 0755},
                        {"config.ini", "[tess]\nport=80\n"},
                        {"readme.txt", "read me", 0444}},
                       "\t<Application/>\n\t<Localizable/>\n" + Deps("tesslib", "1.0+") + Scripts("tessapp"));
        // A language pack with no hook scripts. It targets a directory inside tessapp's root,
        // which the upgrade later must leave alone.
        de_ = Package("tessapp-de", "1.0", "%TSYROOT%\\app\\lang", {{"de.txt", "Hallo"}},
                      "\t<Languages>\n\t\t<Language>\n\t\t\t<Langtag>de</Langtag>\n\t\t\t<Name>tessapp</Name>\n"
                      "\t\t\t<Version>1.0+</Version>\n\t\t</Language>\n\t</Languages>\n");
        bundle_ = Bundle("suite", {lib_, app_, de_});

        DynStringList list;
        list.Add(bundle_.c_str());
        ZRKResultList results;
        RecordingProgress progress;
        ASSERT_EQ(Call({"ZRK::Install(" + bundle_ + ") (1)...\n"}, "ZRK::Install(list) Done ",
                       [&] { return ZRK::Install(&list, nullptr, &results, &progress, nullptr); }),
                  0)
            << ::testing::PrintToString(Records(results));
        std::set<std::string> names;
        for (const Rec& r : Records(results)) {
            EXPECT_EQ(std::get<0>(r), 0);
            names.insert(std::get<1>(r));
        }
        EXPECT_EQ(names, (std::set<std::string>{"tesslib", "tessapp", "tessapp-de"}));
        // The eight weights announced for a list install.
        EXPECT_EQ(progress.stageWeights, (std::vector<int>{2, 50, 5, 10, 10, 50, 5, 5}));
        // Seven stage changes between eight stages.
        EXPECT_EQ(progress.nextStages, 7);
        EXPECT_GT(progress.advances, 0);
    }

    std::vector<std::string> expectedLog_;
    std::string lib_, app_, de_, bundle_;
};

TEST_F(ZRKScenarioTest, PackageLifeCycle) {
    InstallSuite();
    // InstallSuite stops at its first failed ASSERT. Going on would test a half-built suite.
    if (HasFatalFailure()) return;
    EXPECT_EQ(Read("C:\\Tess\\lib\\tess.dll"), "library 1");
    EXPECT_EQ(Read("C:\\Tess\\app\\bin\\tess.exe"), "app 1.0");
    EXPECT_EQ(Read("C:\\Tess\\app\\lang\\de.txt"), "Hallo");
    struct win::_stat st;
    ASSERT_EQ(win::_stat("C:\\Tess\\app\\readme.txt", &st), 0);
    // The 0444 mode given to readme.txt is applied on install.
    EXPECT_EQ(st.st_mode, 0100444);
    // Every PreStart before any PostInstall.
    std::vector<std::string> calls = ScriptCalls();
    // Four lines: tesslib and tessapp each run PreStart and PostInstall, and tessapp-de has no
    // hooks. Within each pair the order is free.
    ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::set<std::string>(calls.begin(), calls.begin() + 2),
              (std::set<std::string>{"prestart tesslib", "prestart tessapp"}));
    EXPECT_EQ(std::set<std::string>(calls.begin() + 2, calls.end()),
              (std::set<std::string>{"postinstall tesslib", "postinstall tessapp"}));
    EXPECT_EQ(Installed(), (std::vector<Rec>{Rec{0, "tessapp", "1.0", ""}, Rec{0, "tessapp-de", "1.0", ""},
                                             Rec{0, "tesslib", "1.0", ""}}));
    {
        ZRKResultList apps;
        // Only tessapp carries <Application/>, so it is the only application.
        EXPECT_EQ(Call({"ZRK::QueryApplications()...\n"}, "ZRK::QueryApplications() Done ",
                       [&] { return ZRK::QueryApplications(&apps); }),
                  0);
        EXPECT_EQ(Records(apps), (std::vector<Rec>{Rec{0, "tessapp", "1.0", ""}}));
        String tags;
        EXPECT_EQ(Call({"ZRK::QueryLanguages(tessapp)...\n"}, "ZRK::QueryLanguages(tessapp) Done ",
                       [&] { return ZRK::QueryLanguages("tessapp", &tags); }),
                  0);
        // The tag comes from tessapp-de's <Language> entry, which names tessapp.
        EXPECT_STREQ(tags.GetPointer(), "de");
        ZRKResultList owners;
        EXPECT_EQ(Call({"ZRK::FileID(C:\\Tess\\lib\\tess.dll)...\n"}, "ZRK::FileID(C:\\Tess\\lib\\tess.dll) Done ",
                       [&] { return ZRK::FileID("C:\\Tess\\lib\\tess.dll", &owners, nullptr); }),
                  0);
        // FileID reports the owning package, with the queried path as subject.
        EXPECT_EQ(Records(owners), (std::vector<Rec>{Rec{0, "tesslib", "1.0", "C:\\Tess\\lib\\tess.dll"}}));
        ZRKResultList inFile;
        EXPECT_EQ(Call({"ZRK::QueryFile(" + bundle_ + ")...\n"}, "ZRK::QueryFile(" + bundle_ + ") Done ",
                       [&] { return ZRK::QueryFile(bundle_.c_str(), &inFile); }),
                  0);
        // Querying the bundle file reports its three packages without installing anything.
        EXPECT_EQ(Codes(inFile), (std::multiset<int>{0, 0, 0}));
    }
    // The install root refers to TSYROOT: it cannot move now.
    {
        std::string ini = RegistryFile();
        String moved("D:\\Elsewhere");
        EXPECT_EQ(Call({"ZRK::SetRegistryValue(TSYROOT,D:\\Elsewhere)...\n"},
                       "ZRK::SetRegistryValue(TSYROOT,D:\\Elsewhere) Done ",
                       [&] { return ZRK::SetRegistryValue("TSYROOT", &moved); }),
                  ZRK_ERR_ALREADYINSTALLED);
        EXPECT_EQ(RegistryFile(), ini);
    }

    // A package bringing a file of the application changes nothing.
    {
        // CONFIG.INI differs from tessapp's config.ini only in letter case, yet it collides. The
        // record reports the intruder's spelling of the path.
        std::string intruder =
            Package("intruder", "1.0", "%TSYROOT%\\app", {{"own.txt", "mine"}, {"CONFIG.INI", "[intruder]\n"}});
        // The snapshot, database text and hook record are all taken just before the refused
        // install.
        Snapshot before = Snap();
        std::string db = Db();
        ClearScriptCalls();
        ZRKResultList results;
        EXPECT_EQ(InstallOne(intruder, results), ZRK_ERR_FILECOLLISION);
        EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{8, "intruder", "1.0", "C:\\Tess\\app\\CONFIG.INI"}}));
        EXPECT_EQ(Snap(), before);
        EXPECT_EQ(Db(), db);
        // The refusal comes before any hook runs.
        EXPECT_TRUE(ScriptCalls().empty());
    }

    // Upgrade of the application; its language pack stays.
    {
        // Version 1.1 drops readme.txt, which was read-only in 1.0, and adds new.txt.
        std::string upgrade =
            Package("tessapp", "1.1", "%TSYROOT%\\app",
                    {{"bin/", "", 0},
                     {"bin/tess.exe", "app 1.1", 0755},
                     {"config.ini", "[tess]\nport=80\n"},
                     {"new.txt", "new in 1.1"}},
                    "\t<Application/>\n\t<Localizable/>\n" + Deps("tesslib", "1.0+") + Scripts("tessapp"));
        ClearScriptCalls();
        ZRKResultList results;
        ASSERT_EQ(InstallOne(upgrade, results), 0) << ::testing::PrintToString(Records(results));
        // The subject of an install record is the installed package file's path.
        EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "tessapp", "1.1", upgrade}}));
        EXPECT_EQ(Read("C:\\Tess\\app\\bin\\tess.exe"), "app 1.1");
        EXPECT_EQ(Read("C:\\Tess\\app\\new.txt"), "new in 1.1");
        // A file the new version no longer lists is removed, even though it was read-only.
        EXPECT_EQ(Read("C:\\Tess\\app\\readme.txt"), "<missing>");
        // de.txt belongs to tessapp-de, so it survives the upgrade of tessapp even though it lies
        // under tessapp's root.
        EXPECT_EQ(Read("C:\\Tess\\app\\lang\\de.txt"), "Hallo");
        // Only tessapp's hooks run: its PreRemove for the old version, then PreStart and
        // PostInstall for the new one.
        EXPECT_EQ(ScriptCalls(),
                  (std::vector<std::string>{"preremove tessapp", "prestart tessapp", "postinstall tessapp"}));
        EXPECT_EQ(Installed(), (std::vector<Rec>{Rec{0, "tessapp", "1.1", ""}, Rec{0, "tessapp-de", "1.0", ""},
                                                 Rec{0, "tesslib", "1.0", ""}}));
    }

    // Patch and unpatch.
    {
        // A <Patch> package for tessapp: it overwrites new.txt and adds fix.txt.
        std::string patch =
            Package("tessapp", "1.1.1", "%TSYROOT%\\app", {{"new.txt", "new in 1.1.1"}, {"fix.txt", "fix"}},
                    "\t<Patch>\n\t\t<EN>hot fix</EN>\n\t</Patch>\n");
        // The state before patching is what Unpatch must bring back exactly.
        Snapshot unpatched = Snap();
        ZRKResultList results;
        ASSERT_EQ(InstallOne(patch, results), 0) << ::testing::PrintToString(Records(results));
        EXPECT_EQ(Read("C:\\Tess\\app\\new.txt"), "new in 1.1.1");
        // The overwritten version of new.txt is kept beside it with a .bak suffix.
        EXPECT_EQ(Read("C:\\Tess\\app\\new.txt.bak"), "new in 1.1");
        EXPECT_EQ(Read("C:\\Tess\\app\\fix.txt"), "fix");
        ZRKResultList query;
        EXPECT_EQ(Call({"ZRK::Query(tessapp)...\n"}, "ZRK::Query(tessapp) Done ",
                       [&] { return ZRK::Query("tessapp", &query, nullptr); }),
                  0);
        // While patched, Query reports the patch version and the subject "tessapp package".
        EXPECT_EQ(Records(query), (std::vector<Rec>{Rec{0, "tessapp", "1.1.1", "tessapp package"}}));
        ZRKResultList verify;
        EXPECT_EQ(Call({"ZRK::Verify((null))...\n"}, "ZRK::Verify((null)) Done ",
                       [&] { return ZRK::Verify(nullptr, &verify, nullptr); }),
                  0)
            << ::testing::PrintToString(Records(verify));

        ZRKResultList undone;
        ASSERT_EQ(Call({"ZRK::Unpatch(tessapp)...\n"}, "ZRK::Unpatch(tessapp) Done ",
                       [&] { return ZRK::Unpatch("tessapp", &undone); }),
                  0)
            << ::testing::PrintToString(Records(undone));
        EXPECT_EQ(Records(undone), (std::vector<Rec>{Rec{0, "tessapp", "1.1", ""}}));
        // Equality with the earlier snapshot shows that Unpatch removed fix.txt and new.txt.bak
        // and restored new.txt.
        EXPECT_EQ(Snap(), unpatched);
    }

    // Verification after tampering names exactly the changed files.
    {
        // Two kinds of tampering: new content in config.ini, and a changed mode on tess.dll.
        WriteHostFile(root_.HostPath("C:\\Tess\\app\\config.ini"), "[tess]\nport=8080\n");
        ASSERT_EQ(win::_chmod("C:\\Tess\\lib\\tess.dll", win::_S_IREAD), 0);
        ZRKResultList results;
        EXPECT_NE(Call({"ZRK::Verify((null))...\n"}, "ZRK::Verify((null)) Done ",
                       [&] { return ZRK::Verify(nullptr, &results, nullptr); }),
                  0);
        std::vector<Rec> got = Records(results);
        std::sort(got.begin(), got.end());
        // Sorted, because Verify's order across packages is not fixed here. Changed content
        // reports code 5 and the changed mode reports code 28, each with the package's installed
        // version and the path.
        EXPECT_EQ(got, (std::vector<Rec>{Rec{5, "tessapp", "1.1", "C:\\Tess\\app\\config.ini"},
                                         Rec{28, "tesslib", "1.0", "C:\\Tess\\lib\\tess.dll"}}));
        ZRKResultList one;
        EXPECT_EQ(Call({"ZRK::Verify(tessapp-de)...\n"}, "ZRK::Verify(tessapp-de) Done ",
                       [&] { return ZRK::Verify("tessapp-de", &one, nullptr); }),
                  0);
        ZRKResultList missing;
        EXPECT_EQ(Call({"ZRK::Verify(ghost)...\n"}, "ZRK::Verify(ghost) Done ",
                       [&] { return ZRK::Verify("ghost", &missing, nullptr); }),
                  ZRK_ERR_NOTFOUND);
        EXPECT_EQ(Records(missing), (std::vector<Rec>{Rec{7, "ghost", "", ""}}));
        // Gives tess.dll back its write permission before the removal steps below, which expect it
        // to be deleted.
        ASSERT_EQ(win::_chmod("C:\\Tess\\lib\\tess.dll", win::_S_IREAD | win::_S_IWRITE), 0);
    }

    // The library is needed by the application: refused, nothing changes.
    {
        Snapshot before = Snap();
        ClearScriptCalls();
        ZRKResultList results;
        EXPECT_EQ(Call({"ZRK::SmartRemove(tesslib)...\n"}, "ZRK::SmartRemove(tesslib) Done ",
                       [&] { return ZRK::SmartRemove("tesslib", &results, nullptr); }),
                  ZRK_ERR_DEPENDENCY);
        // The record names the required range "1.0+" and, as subject, tessapp, the package that
        // needs it.
        EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{12, "tesslib", "1.0+", "tessapp"}}));
        EXPECT_EQ(Snap(), before);
        // Snapshot equality and the empty hook record show the refusal came before any change.
        EXPECT_TRUE(ScriptCalls().empty());
    }

    // Removing the application takes its language pack and its library.
    {
        RecordingProgress progress;
        ZRKResultList results;
        EXPECT_EQ(Call({"ZRK::SmartRemove(tessapp)...\n"}, "ZRK::SmartRemove(tessapp) Done ",
                       [&] { return ZRK::SmartRemove("tessapp", &results, &progress); }),
                  0)
            << ::testing::PrintToString(Records(results));
        EXPECT_EQ(Codes(results), (std::multiset<int>{0, 0, 0}));
        // Smart removal announces its own eight weights, different from the install's.
        EXPECT_EQ(progress.stageWeights, (std::vector<int>{2, 20, 20, 2, 10, 5, 50, 5}));
        EXPECT_EQ(Installed(), std::vector<Rec>{});
        for (const char* gone : {"C:\\Tess\\app\\bin\\tess.exe", "C:\\Tess\\app\\config.ini",
                                 "C:\\Tess\\app\\lang\\de.txt", "C:\\Tess\\lib\\tess.dll"}) {
            EXPECT_EQ(Read(gone), "<missing>") << gone;
        }
        std::vector<std::string> calls = ScriptCalls();
        std::multiset<std::string> got(calls.begin(), calls.end());
        // Each hook-bearing package runs PreRemove and PostRemove once. tessapp-de has no hooks
        // and adds no lines.
        EXPECT_EQ(got, (std::multiset<std::string>{"preremove tessapp", "preremove tesslib", "postremove tessapp",
                                                   "postremove tesslib"}));
        // The database ends as an empty header set, with no entries left.
        EXPECT_EQ(Db(), "<ZRKHeaderSet>\n</ZRKHeaderSet>\n");
    }

    // Nothing refers to TSYROOT any more.
    String moved("D:\\Elsewhere");
    EXPECT_EQ(Call({"ZRK::SetRegistryValue(TSYROOT,D:\\Elsewhere)...\n"},
                   "ZRK::SetRegistryValue(TSYROOT,D:\\Elsewhere) Done ",
                   [&] { return ZRK::SetRegistryValue("TSYROOT", &moved); }),
              0);
    String got;
    // The closing line of GetRegistryValue carries the value in parentheses before the result.
    EXPECT_EQ(Call({"ZRK::GetRegistryValue(TSYROOT)...\n"}, "ZRK::GetRegistryValue(TSYROOT) Done(D:\\Elsewhere) ",
                   [&] { return ZRK::GetRegistryValue("TSYROOT", &got); }),
              0);

    // Another process holds the lock: the call gives up with 16 within the
    // (shortened) time-out and leaves the holder's file alone.
    {
        ScopedTimeoutScale scale("0.02");  // 30 s become 600 ms
        // The helper process takes the lock. The first line it prints, "locked", is awaited so the
        // checks below run only while the lock is held.
        HostChild holder(HelperPath("zrklock_helper"), {"4000"});
        std::string line;
        ASSERT_TRUE(holder.ReadLine(line));
        ASSERT_EQ(line, "locked");
        // The unlocked entry points go on meanwhile (a locked one would give
        // 16).
        ZRKResultList inFile;
        EXPECT_EQ(Call({"ZRK::QueryFile(" + lib_ + ")...\n"}, "ZRK::QueryFile(" + lib_ + ") Done ",
                       [&] { return ZRK::QueryFile(lib_.c_str(), &inFile); }),
                  0);
        EXPECT_EQ(Records(inFile), (std::vector<Rec>{Rec{0, "tesslib", "1.0", ""}}));
        StringList devices;
        EXPECT_EQ(ZRK::QueryDevices(&devices), 0);
        // The holder's lock file exists for the whole check.
        EXPECT_TRUE(LockExists());

        auto start = std::chrono::steady_clock::now();
        ZRKResultList results;
        // This call is made directly rather than through Call, because it writes no closing line
        // for Call to record.
        EXPECT_EQ(ZRK::Query(nullptr, &results, nullptr), ZRK_ERR_BUSY);
        long long waited = MsSince(start);
        EXPECT_GE(waited, 500);
        // The call must wait at least most of the ~600 ms time-out, and must not run long past it.
        EXPECT_LT(waited, 3500);
        // The busy call gives up without deleting the lock file it does not own.
        EXPECT_TRUE(LockExists());
        // Only the opening line is expected here; the log check below then covers every call so
        // far.
        expectedLog_.push_back("ZRK::Query((null))...\n");
        ExpectLogInOrder(expectedLog_);
        std::string log = Log();
        // The log's last twelve characters are exactly the busy text, so no newline or closing
        // line follows it.
        EXPECT_EQ(log.substr(log.size() - 12), "ZRK_ERR_BUSY");  // no closing line
        ASSERT_TRUE(holder.ReadLine(line));
        // The helper reports releasing the lock with 0 and exits 0. The lock file is then gone.
        EXPECT_EQ(line, "released 0");
        EXPECT_EQ(holder.Wait(), 0);
        EXPECT_FALSE(LockExists());
        // The next entry continues the busy line.
        EXPECT_EQ(Installed(), std::vector<Rec>{});
        std::string after = Log().substr(log.size());
        // The next opening line is found before the first newline of the new text. So it continues
        // on the line the busy call left open.
        EXPECT_LT(after.find(") ZRK::Query((null))...\n"), after.find('\n')) << after;
    }
    // Covers everything recorded through Call across the whole scenario, including the final
    // Query.
    ExpectLogInOrder(expectedLog_);
}

// --- a failure at every file-system call ----------------------------------

class ZRKScenarioFaultTest : public ZRKScenarioTest {
protected:
    // Runs the install of pkg once per file-system call of every kind, that
    // call failing. Each run ends in success (check() judges the machine) or
    // leaves drive C exactly as it was.
    faults::Tally InjectEverywhere(const std::string& pkg, int32_t cleanResult, const std::function<void()>& check) {
        // The drive state saved here is what restore puts back before each run. This saved state
        // is the "as before" that every failed run is measured against.
        drive_.Save();
        faults::Plan<Snapshot> plan;
        plan.restore = [this] { drive_.Restore(); };
        plan.state = [this] { return Snap(); };
        plan.cleanResult = cleanResult;
        // The lambda captures pkg by reference. That is valid because FailEveryCall runs, and
        // finishes, inside this function.
        plan.run = [&] {
            ZRKResultList results;
            return ZRK::Install(pkg.c_str(), nullptr, &results);
        };
        // Runs after each faulted run. A lock file left behind must come from an injected Unlink
        // failure. The following Query must succeed and remove the file.
        plan.settle = [this](int result, const faults::Injection& injection) {
            if (!LockExists()) return;
            // Only a failed delete on release can leave the file; it holds
            // nothing: the next call takes the lock.
            EXPECT_EQ(injection.kind.op, win::testing::Op::Unlink) << "result " << result;
            ZRKResultList query;
            EXPECT_EQ(ZRK::Query(nullptr, &query, nullptr), 0);
            EXPECT_FALSE(LockExists());
        };
        // check runs only for runs that ended in success.
        plan.succeeded = check;
        faults::Tally tally = faults::FailEveryCall(plan);
        // Guards against a plan that ran nothing and so checked nothing.
        EXPECT_GT(tally.runs, 0);
        return tally;
    }

    // Members of the base fixture are built first, so root_ exists when the copy is bound to it.
    faults::DriveCopy drive_{root_};
};

TEST_F(ZRKScenarioFaultTest, CollisionEndsAsBeforeWhateverFails) {
    InstallSuite();
    if (HasFatalFailure()) return;
    std::string intruder =
        Package("intruder", "1.0", "%TSYROOT%\\app", {{"own.txt", "mine"}, {"CONFIG.INI", "[intruder]\n"}});
    // Every run must be refused or end as before. A run counted as a success means the colliding
    // package got in, so the check reports a failure.
    InjectEverywhere(intruder, ZRK_ERR_FILECOLLISION, [] { ADD_FAILURE() << "a colliding package was installed"; });
    if (HasFatalFailure()) return;
    // The refused install itself changes nothing either.
    Snapshot before = Snap();
    ZRKResultList results;
    // The same refusal without any injected fault, checked on the machine as the harness leaves
    // it.
    EXPECT_EQ(ZRK::Install(intruder.c_str(), nullptr, &results), ZRK_ERR_FILECOLLISION);
    EXPECT_EQ(Snap(), before);
}

TEST_F(ZRKScenarioFaultTest, UpgradeEndsInSuccessOrAsBeforeWhateverFails) {
    InstallSuite();
    if (HasFatalFailure()) return;
    std::string upgrade =
        Package("tessapp", "1.1", "%TSYROOT%\\app",
                {{"bin/", "", 0},
                 {"bin/tess.exe", "app 1.1", 0755},
                 {"config.ini", "[tess]\nport=80\n"},
                 {"new.txt", "new in 1.1"}},
                "\t<Application/>\n\t<Localizable/>\n" + Deps("tesslib", "1.0+") + Scripts("tessapp"));
    // For runs that succeed, the upgrade must be complete: new files, readme.txt gone, the
    // language pack kept, version 1.1 recorded, and a clean Verify.
    faults::Tally tally = InjectEverywhere(upgrade, 0, [this] {
        EXPECT_EQ(Read("C:\\Tess\\app\\bin\\tess.exe"), "app 1.1");
        EXPECT_EQ(Read("C:\\Tess\\app\\new.txt"), "new in 1.1");
        EXPECT_EQ(Read("C:\\Tess\\app\\readme.txt"), "<missing>");
        EXPECT_EQ(Read("C:\\Tess\\app\\lang\\de.txt"), "Hallo");
        ZRKResultList query;
        EXPECT_EQ(ZRK::Query("tessapp", &query, nullptr), 0);
        EXPECT_EQ(Records(query), (std::vector<Rec>{Rec{0, "tessapp", "1.1", ""}}));
        ZRKResultList verify;
        EXPECT_EQ(ZRK::Verify(nullptr, &verify, nullptr), 0) << ::testing::PrintToString(Records(verify));
    });
    // The faults reached the transaction, not only the log.
    EXPECT_GT(tally.failed, 10);
}

// --- a process killed in the middle of an upgrade ----------------------------

class ZRKKilledUpgradeTest : public ZRKApiTest {
protected:
    // Files in the set-aside directories of the temporary directory.
    int SetAsideCopies() const {
        // Counts regular files at any depth under every zrkaside- directory in C:\WINDOWS\TEMP.
        int copies = 0;
        for (const std::string& dir : SetAsideDirectories()) {
            for (auto& e : fs::recursive_directory_iterator(root_.HostPath("C:\\WINDOWS\\TEMP\\" + dir))) {
                if (e.is_regular_file()) ++copies;
            }
        }
        return copies;
    }
    std::vector<std::string> SetAsideDirectories() const {
        std::vector<std::string> dirs;
        // Lists only the top level of TEMP. The throwing form of directory_iterator fails the test
        // if TEMP does not exist.
        for (auto& e : fs::directory_iterator(root_.HostPath("C:\\WINDOWS\\TEMP"))) {
            std::string name = e.path().filename().string();
            // rfind from position 0 is a prefix test on the name.
            if (name.rfind("zrkaside-", 0) == 0) dirs.push_back(name);
        }
        return dirs;
    }
    // Installs the files as one list with no optional arguments.
    int32_t InstallList(const std::vector<std::string>& files, ZRKResultList& results) {
        DynStringList list;
        for (const std::string& f : files) list.Add(f.c_str());
        return ZRK::Install(&list, nullptr, &results, nullptr, nullptr);
    }
};

// A child process upgrading two packages is killed at several points; the
// database still names the old versions, and the retry upgrades, removes
// what the killed one set aside and verifies clean.
TEST_F(ZRKKilledUpgradeTest, RetryLeavesNoSetAsideCopiesAndVerifiesClean) {
    // Each version has a bin directory, top.txt and twelve files f0 to f11. The text includes the
    // version, so reading f11.txt or top.txt shows which version is on disk.
    auto files = [](const std::string& text) {
        std::vector<Entry> entries{{"bin/", "", 0}, {"top.txt", text}};
        for (int i = 0; i < 12; ++i)
            entries.push_back({"bin/f" + std::to_string(i) + ".txt", text + " " + std::to_string(i)});
        return entries;
    };
    std::vector<std::string> old{Package("app", "1.0", "C:\\App\\app", files("app 1.0")),
                                 Package("lib", "1.0", "C:\\App\\lib", files("lib 1.0"))};
    std::vector<std::string> next{Package("app", "2.0", "C:\\App\\app", files("app 2.0")),
                                  Package("lib", "2.0", "C:\\App\\lib", files("lib 2.0"))};
    {
        ZRKResultList results;
        ASSERT_EQ(InstallList(old, results), 0) << ::testing::PrintToString(Records(results));
    }
    // The database text after the old install. Every killed run must leave it unchanged.
    const std::string oldDb = Db();
    faults::DriveCopy drive(root_);
    // Saved after the old install, so each kill point starts from version 1.0 of both packages.
    drive.Save();

    struct Point {
        const char* where;
        int stage;    // progress stage, counted by stage changes
        int advance;  // advances within it
    };
    const Point points[] = {
        {"after the first package's old files went aside", 3, 2},
        {"with every old file aside and nothing extracted", 5, 0},
        {"after the first new package is extracted", 5, 2},
        {"with everything extracted, before the commit", 6, 0},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.where);
        {
            // The helper gets the stop point and the two new package files. It prints "stopped"
            // once it reaches that point, and only then is it killed.
            HostChild child(HelperPath("zrkinstall_helper"),
                            {std::to_string(p.stage), std::to_string(p.advance), next[0], next[1]});
            std::string line;
            ASSERT_TRUE(child.ReadLine(line));
            ASSERT_EQ(line, "stopped");
            child.Kill(SIGKILL);
            // A process killed by SIGKILL is expected to report 128 + SIGKILL.
            EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        }
        // The killed run left set-aside copies behind, yet the database still names 1.0.
        EXPECT_GT(SetAsideCopies(), 0);
        EXPECT_EQ(Db(), oldDb);

        ZRKResultList results;
        EXPECT_EQ(InstallList(next, results), 0) << ::testing::PrintToString(Records(results));
        // The retry removes every set-aside directory left by the killed run.
        EXPECT_EQ(SetAsideDirectories(), std::vector<std::string>{});
        EXPECT_EQ(Read("C:\\App\\app\\bin\\f11.txt"), "app 2.0 11");
        EXPECT_EQ(Read("C:\\App\\lib\\top.txt"), "lib 2.0");
        ZRKResultList verify;
        EXPECT_EQ(ZRK::Verify(nullptr, &verify, nullptr), 0) << ::testing::PrintToString(Records(verify));
        ZRKResultList installed;
        EXPECT_EQ(ZRK::Query(nullptr, &installed, nullptr), 0);
        EXPECT_EQ(Records(installed), (std::vector<Rec>{Rec{0, "app", "2.0", ""}, Rec{0, "lib", "2.0", ""}}));
        // Restores the state after the 1.0 install, so the next kill point does not start from
        // 2.0.
        drive.Restore();
    }
}

}  // namespace
