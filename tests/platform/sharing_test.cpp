// Share modes between opens, in one process and across processes, and the
// lock-file discipline built on them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "platform/winhost.h"
#include "support/hostchild.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

struct OpenSpec {
    const char* access;  // "r", "w" or "rw"
    int share;
};

int Flags(const std::string& access) {
    int f = access == "r" ? win::_O_RDONLY : access == "w" ? win::_O_WRONLY : win::_O_RDWR;
    return f | win::_O_BINARY;
}

struct ShareCase {
    OpenSpec first;
    OpenSpec second;
    bool secondOpens;
};

// clang-format off
const ShareCase kCases[] = {
    {{"r", win::_SH_DENYNO}, {"r", win::_SH_DENYNO}, true},
    {{"r", win::_SH_DENYNO}, {"w", win::_SH_DENYNO}, true},
    {{"w", win::_SH_DENYNO}, {"w", win::_SH_DENYNO}, true},
    {{"r", win::_SH_DENYWR}, {"r", win::_SH_DENYNO}, true},
    {{"r", win::_SH_DENYWR}, {"w", win::_SH_DENYNO}, false},
    {{"r", win::_SH_DENYWR}, {"rw", win::_SH_DENYNO}, false},
    {{"w", win::_SH_DENYNO}, {"r", win::_SH_DENYWR}, false},
    {{"r", win::_SH_DENYNO}, {"r", win::_SH_DENYWR}, true},
    {{"r", win::_SH_DENYWR}, {"r", win::_SH_DENYWR}, true},
    {{"w", win::_SH_DENYWR}, {"r", win::_SH_DENYWR}, false},
    {{"r", win::_SH_DENYRW}, {"r", win::_SH_DENYNO}, false},
    {{"w", win::_SH_DENYRW}, {"r", win::_SH_DENYNO}, false},
    {{"r", win::_SH_DENYNO}, {"r", win::_SH_DENYRW}, false},
    {{"w", win::_SH_DENYNO}, {"w", win::_SH_DENYRW}, false},
    {{"r", win::_SH_DENYRD}, {"w", win::_SH_DENYNO}, true},
    {{"r", win::_SH_DENYRD}, {"r", win::_SH_DENYNO}, false},
    {{"w", win::_SH_DENYNO}, {"w", win::_SH_DENYRD}, true},
    {{"rw", win::_SH_DENYNO}, {"r", win::_SH_DENYRD}, false},
    // A read-only open (which takes no guard) against a write open denying
    // reading, whose marker a descriptor that cannot read takes past the
    // range's first byte; both ways round.
    {{"r", win::_SH_DENYNO}, {"w", win::_SH_DENYRD}, false},
    {{"w", win::_SH_DENYRD}, {"r", win::_SH_DENYNO}, false},
    {{"w", win::_SH_DENYRD}, {"r", win::_SH_DENYWR}, false},
    {{"r", win::_SH_DENYNO}, {"w", win::_SH_DENYRW}, false},
    {{"w", win::_SH_DENYWR}, {"r", win::_SH_DENYNO}, true},
    {{"w", win::_SH_DENYNO}, {"r", win::_SH_DENYRW}, false},
};
// clang-format on

std::string Describe(const ShareCase& c) {
    return std::string(c.first.access) + "/" + std::to_string(c.first.share) + " then " + c.second.access + "/" +
           std::to_string(c.second.share);
}

void ExpectSecondOpen(const ShareCase& c, const char* path) {
    int fd = win::_sopen(path, Flags(c.second.access), c.second.share, 0);
    if (c.secondOpens) {
        EXPECT_GE(fd, 0) << Describe(c) << " errno " << errno;
    } else {
        EXPECT_EQ(fd, -1) << Describe(c);
        EXPECT_EQ(errno, EACCES) << Describe(c);
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION) << Describe(c);
    }
    if (fd >= 0) win::_close(fd);
}

class SharingTest : public ::testing::Test {
protected:
    TestRoot root;
    const char* path = "C:\\shared.dat";
    void SetUp() override { WriteHostFile(root.HostDir() + "/drive_c/shared.dat", "content"); }

    // A helper process holding the file open; answers once it holds it.
    std::unique_ptr<HostChild> HoldInChild(const OpenSpec& spec) {
        auto child = std::make_unique<HostChild>(
            HelperPath("winchild_helper"),
            std::vector<std::string>{"hold", path, spec.access, std::to_string(spec.share)});
        std::string line;
        EXPECT_TRUE(child->ReadLine(line));
        EXPECT_EQ(line, "ready");
        return child;
    }
};

TEST_F(SharingTest, ShareModesInOneProcess) {
    for (const ShareCase& c : kCases) {
        int first = win::_sopen(path, Flags(c.first.access), c.first.share, 0);
        ASSERT_GE(first, 0) << Describe(c);
        ExpectSecondOpen(c, path);
        win::_close(first);
    }
}

TEST_F(SharingTest, ShareModesAcrossProcesses) {
    for (const ShareCase& c : kCases) {
        auto child = HoldInChild(c.first);
        ExpectSecondOpen(c, path);
        child->CloseStdin();
        EXPECT_EQ(child->Wait(), 0);
    }
}

TEST_F(SharingTest, ClosingReleasesTheShare) {
    int first = win::_sopen(path, Flags("r"), win::_SH_DENYRW, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(win::_sopen(path, Flags("r"), win::_SH_DENYNO, 0), -1);
    win::_close(first);
    win::FILE* f = win::_fsopen(path, "rb", win::_SH_DENYRW);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(win::_sopen(path, Flags("r"), win::_SH_DENYNO, 0), -1);
    std::fclose(f);
    int again = win::_sopen(path, Flags("r"), win::_SH_DENYNO, 0);
    EXPECT_GE(again, 0);
    win::_close(again);
}

TEST_F(SharingTest, OpenFileRefusesDeleteAndRename) {
    struct Holder {
        const char* name;
        bool inChild;
    };
    for (Holder h : {Holder{"this process", false}, Holder{"another process", true}}) {
        std::unique_ptr<HostChild> child;
        win::FILE* f = nullptr;
        if (h.inChild)
            child = HoldInChild({"r", win::_SH_DENYNO});
        else
            f = win::fopen(path, "r");
        EXPECT_EQ(win::_unlink(path), -1) << h.name;
        EXPECT_EQ(errno, EACCES) << h.name;
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION) << h.name;
        EXPECT_FALSE(win::DeleteFileA(path)) << h.name;
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION) << h.name;
        EXPECT_EQ(win::rename(path, "C:\\moved.dat"), -1) << h.name;
        EXPECT_EQ(errno, EACCES) << h.name;
        EXPECT_FALSE(win::MoveFileExA(path, "C:\\moved.dat", win::MOVEFILE_REPLACE_EXISTING)) << h.name;
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION) << h.name;
        EXPECT_TRUE(HostFileExists(root.HostDir() + "/drive_c/shared.dat")) << h.name;
        if (child) {
            child->CloseStdin();
            child->Wait();
        }
        if (f) std::fclose(f);
    }
    EXPECT_EQ(win::rename(path, "C:\\moved.dat"), 0);
    EXPECT_EQ(win::_unlink("C:\\moved.dat"), 0);
}

TEST_F(SharingTest, RefusedTruncatingOpenLeavesTheContent) {
    auto child = HoldInChild({"r", win::_SH_DENYWR});
    EXPECT_EQ(win::fopen(path, "w"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(win::_sopen(path, win::_O_WRONLY | win::_O_TRUNC, win::_SH_DENYNO, 0), -1);
    child->CloseStdin();
    child->Wait();
    EXPECT_EQ(ReadHostFile(root.HostDir() + "/drive_c/shared.dat"), "content");
}

TEST_F(SharingTest, LockFileHasOneHolderAtATime) {
    const int kProcs = 4, kRounds = 150;
    std::vector<std::unique_ptr<HostChild>> children;
    for (int i = 0; i < kProcs; ++i)
        children.push_back(std::make_unique<HostChild>(
            HelperPath("winchild_helper"),
            std::vector<std::string>{"lockloop", "C:\\stress.lck", "C:\\counter.txt", std::to_string(kRounds)}));
    for (auto& c : children) {
        std::string out = c->ReadAll();
        EXPECT_EQ(c->Wait(), 0) << out;
    }
    EXPECT_EQ(ReadHostFile(root.HostDir() + "/drive_c/counter.txt"), std::to_string(kProcs * kRounds));
    EXPECT_FALSE(HostFileExists(root.HostDir() + "/drive_c/stress.lck"));
}

// A create run keeps the machine's share lock from one new file to the next:
// another process still gets its turn while the run goes on (a write open
// waits for the lock; a read open takes none), and finds each new file with
// its creator's share already in place.
TEST_F(SharingTest, CreateRunLetsOtherProcessesIn) {
    struct Row {
        const char* why;
        const char* access;  // the other process's open
        int share;
        const char* answer;  // its first line
    };
    const Row rows[] = {
        {"a read open that denies writing meets the creator's write open", "r", win::_SH_DENYWR, "failed 13 32"},
        {"a read open that denies nothing shares the new file", "r", win::_SH_DENYNO, "ready"},
        {"a write open that denies writing meets the creator's write open", "w", win::_SH_DENYWR, "failed 13 32"},
        {"a write open that denies nothing shares the new file", "w", win::_SH_DENYNO, "ready"},
    };
    ASSERT_EQ(win::_mkdir("C:\\run"), 0);
    int round = 0;
    for (const Row& row : rows) {
        std::string first = "C:\\run\\first" + std::to_string(round++) + ".dat";
        std::atomic<bool> created{false}, stop{false}, running{true};
        std::atomic<int> files{0};
        std::thread creator([&] {
            win::CreateRun run;
            int held = win::_sopen(first.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                                   win::_SH_DENYNO, win::_S_IREAD | win::_S_IWRITE);
            created = held >= 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (created && !stop && std::chrono::steady_clock::now() < until) {
                std::string name = "C:\\run\\" + std::to_string(round) + "-" + std::to_string(files++) + ".dat";
                int fd = win::_sopen(name.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                                     win::_SH_DENYNO, win::_S_IREAD | win::_S_IWRITE);
                if (fd < 0) break;
                win::_close(fd);
            }
            running = false;
            if (held >= 0) win::_close(held);
        });
        while (!created && running) std::this_thread::yield();
        HostChild child(HelperPath("winchild_helper"), {"hold", first, row.access, std::to_string(row.share)});
        std::string line;
        EXPECT_TRUE(child.ReadLine(line)) << row.why;
        bool during = running;
        stop = true;
        creator.join();
        EXPECT_TRUE(created) << row.why;
        EXPECT_EQ(line, row.answer) << row.why;
        EXPECT_TRUE(during) << row.why << ": the other process waited for the run's end (" << files << " files)";
        child.CloseStdin();
        child.Wait();
    }
}

// The lock a run keeps goes back at once with Release and with the run's
// end: another process's open is answered while the creator waits for it,
// and its new file (made under the lock, which it would otherwise wait for
// until the wait's limit) is made.
TEST_F(SharingTest, CreateRunGivesTheLockBack) {
    auto makesAFile = [](const std::string& name) {
        HostChild child(HelperPath("winchild_helper"), {"write", name, "made"});
        return child.Wait() == 0;
    };
    for (bool release : {true, false}) {
        std::string name = std::string("C:\\new-") + (release ? "released" : "ended") + ".dat";
        int fd;
        {
            win::CreateRun run;
            fd = win::_sopen(name.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                             win::_SH_DENYRW, win::_S_IREAD | win::_S_IWRITE);
            ASSERT_GE(fd, 0);
            if (release) {
                run.Release();
                HostChild child(HelperPath("winchild_helper"), {"hold", name, "r", std::to_string(win::_SH_DENYNO)});
                std::string line;
                EXPECT_TRUE(child.ReadLine(line));
                EXPECT_EQ(line, "failed 13 32") << "released";
                child.Wait();
                EXPECT_TRUE(makesAFile("C:\\other-released.txt"));
            }
        }
        HostChild child(HelperPath("winchild_helper"), {"hold", name, "r", std::to_string(win::_SH_DENYNO)});
        std::string line;
        EXPECT_TRUE(child.ReadLine(line));
        EXPECT_EQ(line, "failed 13 32") << (release ? "released" : "ended");
        child.Wait();
        if (!release) {
            EXPECT_TRUE(makesAFile("C:\\other-ended.txt"));
        }
        win::_close(fd);
    }
}

// Reading from another process gives a run's kept lock back first: that
// process may need the lock before it writes what the read waits for.
TEST_F(SharingTest, ReadingFromAProcessGivesARunsLockBack) {
    std::string exe = InstallHelper(root, "winchild_helper");
    win::CreateRun run;
    int fd = win::_sopen("C:\\new-run.dat", win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                         win::_SH_DENYNO, win::_S_IREAD | win::_S_IWRITE);
    ASSERT_GE(fd, 0);
    // The child makes a new file (under the lock), writes nothing to the
    // pipe and ends: the read sees the end once the child got the lock.
    win::FILE* in = win::_popen((exe + " write C:\\child.txt made").c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    EXPECT_EQ(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(win::_pclose(in), 0);
    EXPECT_EQ(ReadWin("C:\\child.txt"), "made");
    win::_close(fd);
}

// The result of a call made on another thread: its answer and errors.
struct CallResult {
    int rc;
    int err;
    win::DWORD lastError;
};

// A process stopped while it holds the machine's share guard (Ctrl+Z, a
// debugger) keeps no call waiting for ever: an open that only reads takes no
// guard, and every other call waits a bounded time (here scaled down) and
// fails as a sharing violation, changing nothing.
TEST_F(SharingTest, AStoppedHolderOfTheGuardKeepsNoCallWaiting) {
    ::setenv("WIN_TIMEOUT_SCALE", "0.05", 1);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        win::host::ShareGuard guard;
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    auto opening = [](const char* name, int flags, int share) {
        return [=] {
            int fd = win::_sopen(name, flags | win::_O_BINARY, share, win::_S_IREAD | win::_S_IWRITE);
            CallResult r{fd, errno, win::GetLastError()};
            if (fd >= 0) win::_close(fd);
            return r;
        };
    };
    auto calling = [](std::function<int()> f) {
        return [=] {
            int rc = f();
            return CallResult{rc, errno, win::GetLastError()};
        };
    };
    const struct Row {
        const char* why;
        std::function<CallResult()> call;
        bool goesThrough;
    } rows[] = {
        {"a read open that denies nothing", opening(path, win::_O_RDONLY, win::_SH_DENYNO), true},
        {"a read open that denies writing", opening(path, win::_O_RDONLY, win::_SH_DENYWR), true},
        {"a read open that denies both", opening(path, win::_O_RDONLY, win::_SH_DENYRW), true},
        {"a write open", opening(path, win::_O_WRONLY, win::_SH_DENYNO), false},
        {"a new file", opening("C:\\new.dat", win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL, win::_SH_DENYNO), false},
        {"a delete", calling([this] { return win::_unlink(path); }), false},
        {"a rename", calling([this] { return win::rename(path, "C:\\moved.dat"); }), false},
    };
    for (const Row& row : rows) {
        std::future<CallResult> done = std::async(std::launch::async, row.call);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << row.why << ": still waits for the stopped holder";
            ::kill(holder, SIGKILL);  // frees the guard: the call ends
        }
        const CallResult r = done.get();
        if (row.goesThrough) {
            EXPECT_GE(r.rc, 0) << row.why << " errno " << r.err;
        } else {
            EXPECT_EQ(r.rc, -1) << row.why;
            EXPECT_EQ(r.err, EACCES) << row.why;
            EXPECT_EQ(r.lastError, win::ERROR_SHARING_VIOLATION) << row.why;
        }
    }
    EXPECT_EQ(ReadHostFile(root.HostDir() + "/drive_c/shared.dat"), "content");
    EXPECT_FALSE(HostFileExists(root.HostDir() + "/drive_c/new.dat"));
    EXPECT_FALSE(HostFileExists(root.HostDir() + "/drive_c/moved.dat"));

    // The holder gone, the guard is taken again as before.
    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::unsetenv("WIN_TIMEOUT_SCALE");
    EXPECT_GE(opening(path, win::_O_WRONLY, win::_SH_DENYNO)().rc, 0);
    EXPECT_EQ(win::_unlink(path), 0);
}

// Two calls and where they stop (see below): side 0 the guarded call,
// side 1 the reader, each on a thread of its own.
struct StepPlan {
    // Stops at its step: -1 none, else the side that stops; the other side
    // starts there and runs to its end.
    int stopper;
    // Each side stops at its step until the other has come to its own or
    // ended (stopper -1).
    bool meet;
    win::testing::ShareStep steps[2];
    std::function<void()> calls[2];
    std::atomic<bool> arrived[2];
    std::atomic<bool> ended[2];
};
StepPlan* gStepPlan = nullptr;
thread_local int tSide = -1;

void RunSide(StepPlan& plan, int side) {
    tSide = side;
    plan.calls[side]();
    plan.ended[side] = true;
    tSide = -1;
}

// The share-step hook.
void StopAtStep(win::testing::ShareStep step) {
    StepPlan* plan = gStepPlan;
    const int side = tSide;
    if (!plan || side < 0 || plan->arrived[side] || step != plan->steps[side]) return;
    if (plan->meet) {
        plan->arrived[side] = true;
        while (!plan->arrived[1 - side] && !plan->ended[1 - side]) std::this_thread::yield();
    } else if (side == plan->stopper) {
        plan->arrived[side] = true;
        std::thread(RunSide, std::ref(*plan), 1 - side).join();
    }
}

// A read-only open takes no guard, so it races with the guarded calls that
// conflict with it; wherever in the protocol the two meet, they are never
// both let in (nor is a file deleted or renamed while a reader holds it).
// Each row stops one call at a step (win::testing::ShareStep) and runs the
// other there to its end, or stops both at the step where each has taken
// its markers and not yet looked for the other's, until both are there;
// each keeps what it got until both have answered. Between them the rows
// hold every order of the two calls' markers and looks, so every race of
// the two ends as one of them; where one call is stopped, which one gets in
// follows from the step. Among them: a reader coming between a new file's
// making and its markers, and a delete coming between a reader's open and
// its markers.
TEST_F(SharingTest, ConflictingCallsRacingAreNeverBothLetIn) {
    using win::testing::ShareStep;
    const char* const moved = "C:\\moved.dat";
    const int writable = win::_S_IREAD | win::_S_IWRITE;
    // The guarded side: what puts the file where the call expects it, and
    // the call, answering the descriptor it holds or -1, or, for a call that
    // takes the file away, 0 or -1; the step at which it has its markers;
    // and the reader's share mode.
    struct Calls {
        std::function<void()> before;
        std::function<int()> guarded;
        bool takesAway;
        ShareStep marked;
        int readerShare;
    };
    const Calls writeDenyingReading{
        [] {}, [&] { return win::_sopen(path, win::_O_WRONLY | win::_O_BINARY, win::_SH_DENYRW, 0); }, false,
        ShareStep::Marked, win::_SH_DENYNO};
    const Calls writeAgainstDenyWrite{
        [] {}, [&] { return win::_sopen(path, win::_O_WRONLY | win::_O_BINARY, win::_SH_DENYNO, 0); }, false,
        ShareStep::Marked, win::_SH_DENYWR};
    const Calls newFile{[&] { win::_unlink(path); },
                        [&] {
                            return win::_sopen(path, win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY,
                                               win::_SH_DENYRW, writable);
                        },
                        false, ShareStep::Marked, win::_SH_DENYNO};
    const Calls deletion{[&] {
                             int fd = win::_sopen(path, win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY,
                                                  win::_SH_DENYNO, writable);
                             if (fd >= 0) win::_close(fd);
                         },
                         [&] { return win::_unlink(path); }, true, ShareStep::HoldMarked, win::_SH_DENYNO};
    const Calls renaming{[&] { win::rename(moved, path); }, [&] { return win::rename(path, moved); }, true,
                         ShareStep::HoldMarked, win::_SH_DENYNO};
    enum class Stops { Guarded, Reader, Both };
    // Where one stops, who gets in; where both do, at most one.
    const struct Row {
        const char* why;
        const Calls& calls;
        Stops stops;
        ShareStep step;
        bool guardedIn;
        bool readerIn;
        // clang-format off
    } rows[] = {
        {"a write open denying reading, opened: the reader is first", writeDenyingReading, Stops::Guarded, ShareStep::Opened, false, true},
        {"a write open denying reading, marked: it is first", writeDenyingReading, Stops::Guarded, ShareStep::Marked, true, false},
        {"a reader, opened: the write open denying reading is first", writeDenyingReading, Stops::Reader, ShareStep::Opened, true, false},
        {"a reader, marked: it is first", writeDenyingReading, Stops::Reader, ShareStep::Marked, false, true},
        {"a write open denying reading and a reader, both marked", writeDenyingReading, Stops::Both, ShareStep::Marked, false, false},
        {"a write open, opened: the reader denying writing is first", writeAgainstDenyWrite, Stops::Guarded, ShareStep::Opened, false, true},
        {"a write open, marked: it is first", writeAgainstDenyWrite, Stops::Guarded, ShareStep::Marked, true, false},
        {"a reader denying writing, opened: the write open is first", writeAgainstDenyWrite, Stops::Reader, ShareStep::Opened, true, false},
        {"a reader denying writing, marked: it is first", writeAgainstDenyWrite, Stops::Reader, ShareStep::Marked, false, true},
        {"a write open and a reader denying writing, both marked", writeAgainstDenyWrite, Stops::Both, ShareStep::Marked, false, false},
        {"a new file made denying reading, before its markers: the reader is first", newFile, Stops::Guarded, ShareStep::Opened, false, true},
        {"a new file made denying reading, marked: it is first", newFile, Stops::Guarded, ShareStep::Marked, true, false},
        {"a delete, marked: it is first", deletion, Stops::Guarded, ShareStep::HoldMarked, true, false},
        {"a reader, opened: the delete is first, and the reader finds no file", deletion, Stops::Reader, ShareStep::Opened, true, false},
        {"a reader, marked: it is first", deletion, Stops::Reader, ShareStep::Marked, false, true},
        {"a delete and a reader, both marked", deletion, Stops::Both, ShareStep::Marked, false, false},
        {"a rename, marked: it is first", renaming, Stops::Guarded, ShareStep::HoldMarked, true, false},
        {"a reader, opened: the rename is first, and the reader finds no file", renaming, Stops::Reader, ShareStep::Opened, true, false},
        {"a reader, marked: it is first", renaming, Stops::Reader, ShareStep::Marked, false, true},
        {"a rename and a reader, both marked", renaming, Stops::Both, ShareStep::Marked, false, false},
    };
    // clang-format on
    win::testing::SetShareStepHook(StopAtStep);
    for (const Row& row : rows) {
        WriteHostFile(root.HostDir() + "/drive_c/shared.dat", "content");
        win::_unlink(moved);
        row.calls.before();
        int guarded = -1;
        int reader = -1;
        StepPlan plan{};
        plan.calls[0] = [&] { guarded = row.calls.guarded(); };
        plan.calls[1] = [&] { reader = win::_sopen(path, win::_O_RDONLY | win::_O_BINARY, row.calls.readerShare, 0); };
        plan.meet = row.stops == Stops::Both;
        plan.stopper = row.stops == Stops::Guarded ? 0 : row.stops == Stops::Reader ? 1 : -1;
        plan.steps[0] = plan.meet ? row.calls.marked : row.step;
        plan.steps[1] = row.step;
        gStepPlan = &plan;
        if (plan.meet) {
            std::thread guardedSide(RunSide, std::ref(plan), 0);
            RunSide(plan, 1);
            guardedSide.join();
        } else {
            std::thread(RunSide, std::ref(plan), plan.stopper).join();
        }
        gStepPlan = nullptr;
        for (int side = 0; side < 2; ++side) {
            if (plan.meet || side == plan.stopper) {
                EXPECT_TRUE(plan.arrived[side]) << row.why << ": side " << side;
            }
        }
        const bool guardedIn = row.calls.takesAway ? guarded == 0 : guarded >= 0;
        const bool readerIn = reader >= 0;
        EXPECT_FALSE(guardedIn && readerIn) << row.why;
        if (!plan.meet) {
            EXPECT_EQ(row.guardedIn, guardedIn) << row.why;
            EXPECT_EQ(row.readerIn, readerIn) << row.why;
        }
        if (!row.calls.takesAway && guarded >= 0) win::_close(guarded);
        if (reader >= 0) win::_close(reader);
    }
    win::testing::SetShareStepHook(nullptr);
}

TEST_F(SharingTest, KilledHolderFreesTheLock) {
    HostChild child(HelperPath("winchild_helper"), {"lockhold", "C:\\held.lck"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    ASSERT_EQ(line, "ready");
    int flags = win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC;
    EXPECT_EQ(win::_sopen("C:\\held.lck", flags, win::_SH_DENYRW, win::_S_IWRITE), -1);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    child.Kill(SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    int fd = win::_sopen("C:\\held.lck", flags, win::_SH_DENYRW, win::_S_IWRITE);
    EXPECT_GE(fd, 0);
    win::_close(fd);
}

}  // namespace
