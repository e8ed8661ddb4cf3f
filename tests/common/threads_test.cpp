/*
 * Tests the thread, mutex, semaphore and critical-section wrappers of the threads layer, plus a
 * few process and system queries, against the host. Threads are started through the library and
 * held on its own Semaphore, so each test decides when they end. The priority tests read host
 * thread ids and nice values directly and compare them with the levels the library sets, in one
 * test after temporarily dropping the host right to lower a nice value. The system tests build a
 * TestRoot, rewrite the version section of its machine.ini and reset the machine state before
 * checking the text OsVersionText builds.
 */
#include "common/threads.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/strings.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The pointer value cut to 32 bits becomes the exit code, so tests pass the expected code as the
// argument.
uint32_t ReturnArgument(void* argument) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument)); }

// Waits on the semaphore given as argument, then answers 7.
uint32_t WaitForRelease(void* argument) {
    static_cast<Semaphore*>(argument)->Wait(-1);
    return 7;
}

uint32_t EndEarly(void* argument) { EndThread(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument))); }

void* Arg(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Runs f on a helper thread and tells whether it finished within ms.
template <typename F>
bool FinishesWithin(int ms, F f) {
    // The promise lives in a shared_ptr so the detached thread can still set it after wait_for has
    // timed out and the caller has returned. A hung f leaves that thread running.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([f, done]() mutable {
        f();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// ------------------------------------------------------------------ threads

TEST(ThreadFunctionsTest, JoinReturnsTheExitCode) {
    // 0xFFFFFFFF checks that the full 32-bit range comes back through JoinThread.
    for (uint32_t code : {0u, 12u, 36u, 100u, 131u, 0xFFFFFFFFu}) {
        ThreadHandle handle = nullptr;
        ASSERT_EQ(StartThread(&handle, ReturnArgument, Arg(code)), 0);
        ASSERT_NE(handle, nullptr);
        uint32_t exitCode = 1234;
        EXPECT_EQ(JoinThread(&exitCode, handle), 0);
        EXPECT_EQ(exitCode, code);
    }
}

TEST(ThreadFunctionsTest, EndThreadSetsTheExitCode) {
    ThreadHandle handle = nullptr;
    ASSERT_EQ(BeginThread(&handle, EndEarly, Arg(42)), 0);
    uint32_t exitCode = 0;
    EXPECT_EQ(JoinThread(&exitCode, handle), 0);
    EXPECT_EQ(exitCode, 42u);
}

TEST(ThreadFunctionsTest, JoinOfAnEndedThreadAnswersAtOnce) {
    ThreadHandle handle = nullptr;
    ASSERT_EQ(StartThread(&handle, ReturnArgument, Arg(5)), 0);
    // Gives the thread time to end, so the zero timeout below can only succeed because it has
    // already finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t exitCode = 0;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JoinThreadTimeout(&exitCode, handle, 0), 0);
    EXPECT_LT(MsSince(start), 50);
    EXPECT_EQ(exitCode, 5u);
}

TEST(ThreadFunctionsTest, TimedJoinOfARunningThread) {
    Semaphore release(0);
    ThreadHandle handle = nullptr;
    ASSERT_EQ(StartThread(&handle, WaitForRelease, &release), 0);
    uint32_t exitCode = 99;
    // A running thread gives 1 for a timed-out join and leaves exitCode unchanged. A negative
    // timeout gives -1 instead of waiting forever.
    EXPECT_EQ(JoinThreadTimeout(&exitCode, handle, 0), 1);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JoinThreadTimeout(&exitCode, handle, 60), 1);
    EXPECT_GE(MsSince(start), 55);
    EXPECT_EQ(exitCode, 99u);
    EXPECT_EQ(JoinThreadTimeout(&exitCode, handle, -1), -1);
    // The handle stayed open: the thread can still be joined.
    release.Signal();
    EXPECT_EQ(JoinThreadTimeout(&exitCode, handle, 5000), 0);
    EXPECT_EQ(exitCode, 7u);
}

TEST(ThreadFunctionsTest, ThreadEndingWithStillActiveCodeJoins) {
    ThreadHandle handle = nullptr;
    // The exit code equals the value that marks a running thread. The join must still finish, and
    // FinishesWithin keeps a hang from blocking the test run.
    ASSERT_EQ(StartThread(&handle, ReturnArgument, Arg(THREAD_STILL_ACTIVE)), 0);
    uint32_t exitCode = 0;
    int result = -2;
    ASSERT_TRUE(FinishesWithin(5000, [&] { result = JoinThread(&exitCode, handle); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(exitCode, THREAD_STILL_ACTIVE);
}

TEST(ThreadFunctionsTest, BadArguments) {
    EXPECT_EQ(StartThread(nullptr, ReturnArgument, nullptr), -1);
    ThreadHandle handle = reinterpret_cast<ThreadHandle>(1);
    // A failed start also clears the handle.
    EXPECT_EQ(StartThread(&handle, nullptr, nullptr), -1);
    EXPECT_EQ(handle, nullptr);
    uint32_t code;
    EXPECT_EQ(JoinThread(&code, nullptr), -1);
    EXPECT_EQ(CloseObjectHandle(nullptr), -1);
}

// A thread that tells its host id, then waits to be released.
struct PriorityProbe {
    Semaphore release{0};
    // Stays 0 until the thread stores its host id. Atomic because other threads poll it.
    std::atomic<pid_t> id{0};
};

uint32_t TellIdAndWait(void* argument) {
    auto* probe = static_cast<PriorityProbe*>(argument);
    // gettid gives the host thread id that getpriority and setpriority take.
    probe->id = static_cast<pid_t>(::syscall(SYS_gettid));
    probe->release.Wait(-1);
    return 0;
}

// A probe thread started through the library, released and joined at the end.
class ProbeThread {
public:
    // The destructor releases and joins, so the probe thread ends even when an ASSERT leaves the
    // test early.
    ProbeThread() { EXPECT_EQ(StartThread(&handle, TellIdAndWait, &probe), 0); }
    ~ProbeThread() {
        probe.release.Signal();
        uint32_t code;
        EXPECT_EQ(JoinThread(&code, handle), 0);
    }
    pid_t Id() {
        while (probe.id == 0) YieldThread();
        return probe.id;
    }
    ThreadHandle handle = nullptr;
    PriorityProbe probe;
};

// The host's nice value of a thread.
int NiceOf(pid_t id) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(id)); }

// The process's nice value moved by delta, within the host's range.
int ProcessNice(int delta) { return std::max(-20, std::min(19, NiceOf(::getpid()) + delta)); }

// While it lives, the calling thread has no right to lower a nice value:
// CAP_SYS_NICE leaves its effective capabilities (they are the thread's
// own on the host) and the process's RLIMIT_NICE allows no lowering.
class NoRightToRaise {
public:
    // Reads the calling thread's capabilities (pid 0) in two words and the RLIMIT_NICE values.
    // Then it clears CAP_SYS_NICE in the effective set of the word it belongs to and sets the soft
    // limit to 0 while keeping the hard one. The destructor restores both saved values.
    NoRightToRaise() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        ok_ = ::syscall(SYS_capget, &header_, saved_) == 0 && ::getrlimit(RLIMIT_NICE, &limit_) == 0;
        if (!ok_) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        struct rlimit none = {0, limit_.rlim_max};
        ok_ = ::syscall(SYS_capset, &header_, reduced) == 0 && ::setrlimit(RLIMIT_NICE, &none) == 0;
    }
    ~NoRightToRaise() {
        ::syscall(SYS_capset, &header_, saved_);
        ::setrlimit(RLIMIT_NICE, &limit_);
    }
    bool Ok() const { return ok_; }

private:
    __user_cap_header_struct header_;
    __user_cap_data_struct saved_[2];
    struct rlimit limit_;
    bool ok_ = false;
};

// Whether the host lets this test raise a thread above the process.
bool MayRaise() {
    PriorityProbe probe;
    std::thread scratch([&probe] { TellIdAndWait(&probe); });
    while (probe.id == 0) YieldThread();
    // Uses a std::thread outside the library and tries to set its nice value one below the
    // process's, so the answer does not depend on the code under test.
    const bool may = ::setpriority(PRIO_PROCESS, static_cast<id_t>(probe.id), ProcessNice(-1)) == 0;
    probe.release.Signal();
    scratch.join();
    return may;
}

TEST(ThreadFunctionsTest, EachPriorityLevelIsTheThreadsNiceValue) {
    const bool mayRaise = MayRaise();
    ProbeThread thread;
    // At once after the start: the level waits until the thread is known.
    EXPECT_EQ(SetThreadPriorityLevel(thread.handle, 0), 0);
    const pid_t id = thread.Id();
    // Level 0 is the process's nice value plus one.
    EXPECT_EQ(NiceOf(id), ProcessNice(1));
    // The cases run in order on the same thread. Rejected levels 3 and -1 leave the +1 set above,
    // level 1 is the process's value, level 2 is one below it, and going back to 0 is a lowering
    // that needs no right.
    struct Case {
        const char* why;
        int level;
        bool raises;  // lowers the nice value: refused without the host's right
        int result;
        int nice;  // from the process's
    } cases[] = {
        {"level 3 changes nothing", 3, false, -1, 1},
        {"level -1 changes nothing", -1, false, -1, 1},
        {"normal", 1, true, 0, 0},
        {"above normal", 2, true, 0, -1},
        {"below normal", 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int before = NiceOf(id);
        if (c.raises && !mayRaise) {
            EXPECT_EQ(SetThreadPriorityLevel(thread.handle, c.level), -1);
            EXPECT_EQ(NiceOf(id), before);
            continue;
        }
        EXPECT_EQ(SetThreadPriorityLevel(thread.handle, c.level), c.result);
        EXPECT_EQ(NiceOf(id), ProcessNice(c.nice));
    }
    // Setting a thread's level leaves the process's own nice value unchanged.
    EXPECT_EQ(NiceOf(::getpid()), ProcessNice(0)) << "the process keeps its own";
    EXPECT_EQ(SetThreadPriorityLevel(nullptr, 1), -1);
    SemaphoreHandle other = nullptr;
    ASSERT_EQ(SemaphoreCreate(&other, 0), 0);
    // The handle's kind is checked, so a valid semaphore handle is refused.
    EXPECT_EQ(SetThreadPriorityLevel(other, 1), -1) << "a semaphore's handle";
    CloseObjectHandle(other);
    // Skips only after the refusals have been checked, so the test still reports the path it could
    // run.
    if (!mayRaise)
        GTEST_SKIP() << "normal and above normal were checked as refused only: this host gives the test no right "
                        "to raise a thread's priority (CAP_SYS_NICE, or RLIMIT_NICE)";
}

TEST(ThreadFunctionsTest, ARefusedRaiseAnswersMinusOneAndChangesNothing) {
    ProbeThread thread;
    const pid_t id = thread.Id();
    // Created after the probe has started, so the right is dropped only for the checks below.
    NoRightToRaise withoutRight;
    ASSERT_TRUE(withoutRight.Ok()) << std::strerror(errno);
    EXPECT_EQ(SetThreadPriorityLevel(thread.handle, 2), -1);
    EXPECT_EQ(NiceOf(id), ProcessNice(0));
    EXPECT_EQ(SetThreadPriorityLevel(thread.handle, 0), 0) << "lowering needs no right";
    EXPECT_EQ(NiceOf(id), ProcessNice(1));
    EXPECT_EQ(SetThreadPriorityLevel(thread.handle, 1), -1) << "back to normal is a raise too";
    EXPECT_EQ(NiceOf(id), ProcessNice(1));
}

TEST(ThreadFunctionsTest, SleepAndTicks) {
    EXPECT_EQ(SleepMs(-1), -1);
    Clock::time_point start = Clock::now();
    uint32_t ticks = TickCount();
    EXPECT_EQ(SleepMs(60), 0);
    EXPECT_GE(MsSince(start), 55);
    // Uses a lower bound than the clock check, leaving room for a coarse tick. The unsigned
    // difference stays correct across a wrap.
    EXPECT_GE(TickCount() - ticks, 40u);
    EXPECT_EQ(Thread::Sleep(0), 0);
    YieldThread();
}

// ------------------------------------------------------------ Thread class

TEST(ThreadClassTest, StartJoinAndRestart) {
    Thread thread(ReturnArgument);
    uint32_t code = 0;
    // A Thread can be joined only after a start and only once. After a join it can be started
    // again, and a null code pointer is accepted.
    EXPECT_EQ(thread.Join(-1, &code), -1);  // never started
    ASSERT_EQ(thread.Start(Arg(3)), 0);
    EXPECT_EQ(thread.Join(-1, &code), 0);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(thread.Join(-1, &code), -1);  // already joined
    ASSERT_EQ(thread.Start(Arg(4)), 0);
    EXPECT_EQ(thread.Join(-1, nullptr), 0);
}

TEST(ThreadClassTest, SecondStartRefusedAndJoinFromAnotherThread) {
    Semaphore release(0);
    Thread thread(WaitForRelease);
    ASSERT_EQ(thread.Start(&release), 0);
    // Start is refused while a thread is still running. A 20 ms join returns 1, and a join from
    // another thread still collects the exit code.
    EXPECT_EQ(thread.Start(&release), -1);
    EXPECT_EQ(thread.Join(20, nullptr), 1);  // still running
    uint32_t code = 0;
    int result = -2;
    std::thread joiner([&] { result = thread.Join(-1, &code); });
    release.Signal();
    joiner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, 7u);
}

struct Relay {
    // release lets the thread go on and done tells the test it has finished. Both outlive the
    // Thread object.
    Semaphore release{0};
    Semaphore done{0};
};

uint32_t WaitThenReport(void* argument) {
    Relay* relay = static_cast<Relay*>(argument);
    relay->release.Wait(-1);
    relay->done.Signal();
    return 0;
}

// Destroying a running Thread object neither stops the thread nor waits for it. relay is declared
// outside the block, so the thread's pointer stays valid.
TEST(ThreadClassTest, DestroyedWhileRunningLetsTheThreadRun) {
    Relay relay;
    {
        Thread thread(WaitThenReport);
        ASSERT_EQ(thread.Start(&relay), 0);
    }
    // The thread runs on after its object is gone and ends normally.
    relay.release.Signal();
    EXPECT_EQ(relay.done.Wait(5000), 0);
}

// --------------------------------------------------------- mutex, semaphore

TEST(MutexTest, RecursiveLockReentersAndExcludesOthers) {
    Mutex mutex;
    ASSERT_EQ(mutex.GetStatus(), 0);
    mutex.Lock();
    mutex.Lock();  // re-entered by the same thread
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
    mutex.Unlock();
    // Gives the other thread time to try the lock while this thread still holds it once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());  // still held once
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(MutexTest, LockableObjectsKeepTheirOwnMutex) {
    Lockable a;
    Lockable b;
    a.Lock();
    // Assignment leaves each object its own mutex, so b can be locked by another thread while a is
    // held.
    b = a;
    std::atomic<bool> locked{false};
    std::thread other([&] {
        b.Lock();
        locked = true;
        b.Unlock();
    });
    other.join();
    EXPECT_TRUE(locked.load());
    a.Unlock();
}

TEST(SemaphoreTest, CountsAndTimeouts) {
    // The count starts at 2: two waits succeed, then a zero wait returns 1 and an 80 ms wait
    // returns 1 after waiting about that long.
    Semaphore sem(2);
    ASSERT_EQ(sem.GetStatus(), 0);
    EXPECT_EQ(sem.Wait(0), 0);
    EXPECT_EQ(sem.Wait(-1), 0);
    EXPECT_EQ(sem.Wait(0), 1);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(sem.Wait(80), 1);
    EXPECT_GE(MsSince(start), 75);
    EXPECT_EQ(sem.Signal(), 0);
    EXPECT_EQ(sem.Wait(80), 0);

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sem.Signal();
    });
    EXPECT_EQ(sem.Wait(-1), 0);
    signaller.join();
}

TEST(SemaphoreTest, RawFunctions) {
    SemaphoreHandle handle = nullptr;
    EXPECT_EQ(SemaphoreCreate(nullptr, 0), -1);
    ASSERT_EQ(SemaphoreCreate(&handle, 2147483647), 0);
    // A release that would push the count past its maximum is refused. A negative timeout is
    // refused too.
    EXPECT_EQ(SemaphoreRelease(handle), -1);  // at the maximum count
    EXPECT_EQ(SemaphoreWaitTimeout(handle, -5), -1);
    EXPECT_EQ(SemaphoreWaitTimeout(handle, 0), 0);
    EXPECT_EQ(SemaphoreRelease(handle), 0);
    EXPECT_EQ(SemaphoreWait(handle), 0);
    EXPECT_EQ(CloseObjectHandle(handle), 0);
    EXPECT_EQ(SemaphoreWait(nullptr), -1);
    EXPECT_EQ(SemaphoreRelease(nullptr), -1);
}

TEST(CriticalSectionTest, CreateEnterLeaveDelete) {
    CriticalSection* section = nullptr;
    EXPECT_EQ(CriticalSectionCreate(nullptr), -1);
    ASSERT_EQ(CriticalSectionCreate(&section), 0);
    // Entering twice from the same thread does not block. It is left as many times as it was
    // entered.
    CriticalSectionEnter(section);
    CriticalSectionEnter(section);
    CriticalSectionLeave(section);
    CriticalSectionLeave(section);
    CriticalSectionDelete(section);
}

// ------------------------------------------------------- process and system

TEST(SystemTest, ModuleDirectory) {
    TestRoot root;
    char full[260];
    win::DWORD n = win::GetModuleFileName(nullptr, full, sizeof full);
    ASSERT_GT(n, 0u);
    std::string expected(full);
    expected.resize(expected.rfind('\\') + 1);

    char buffer[260];
    // The buffer holds the directory up to and including the last backslash, but the return value
    // is the full path length from GetModuleFileName. A null buffer gives 0.
    EXPECT_EQ(ModuleDirectory(nullptr, buffer, sizeof buffer), static_cast<int>(n));
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(ModuleDirectory(nullptr, nullptr, 260), 0);

    String s;
    EXPECT_EQ(ModuleDirectoryString(nullptr, s), static_cast<int>(n));
    EXPECT_STREQ(s, expected.c_str());
}

// Replaces the machine's [version] section.
void SetVersion(const TestRoot& root, const std::string& section) {
    // Replaces the text from "[version]" up to the next section header, or to the end of the file.
    // ResetMachine makes the next query read the rewritten file.
    win::WinRoot();
    std::string ini = ReadHostFile(root.HostDir() + "/machine.ini");
    size_t start = ini.find("[version]");
    ASSERT_NE(start, std::string::npos);
    size_t end = ini.find("\n[", start + 1);
    // end + 1 takes in the newline before the next '[', which the replacement supplies again.
    ini.replace(start, end == std::string::npos ? std::string::npos : end + 1 - start, "[version]\n" + section + "\n");
    WriteHostFile(root.HostDir() + "/machine.ini", ini);
    win::testing::ResetMachine();
}

TEST(SystemTest, OsVersionText) {
    struct Case {
        const char* version;
        uint32_t size;
        int result;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"PlatformId=2\nMajorVersion=5\nMinorVersion=1\nBuildNumber=2600\nCSDVersion=Service Pack 3",
         260, 0, "WinNT 5.01 Service Pack 3 (2600), Intel"},
        {"PlatformId=2\nMajorVersion=5\nMinorVersion=0\nBuildNumber=2195\nCSDVersion=Service Pack 2",
         260, 0, "WinNT 5.00 Service Pack 2 (2195), Intel"},
        {"PlatformId=0\nMajorVersion=3\nMinorVersion=10\nBuildNumber=0\nCSDVersion=ignored", 260, 0,
         "Windows3.1 (Win32s) 3.10, Intel"},
        {"PlatformId=1\nMajorVersion=4\nMinorVersion=10\nBuildNumber=0\nCSDVersion=", 260, 0,
         "Win98 4.10, Intel"},
        {"PlatformId=1\nMajorVersion=4\nMinorVersion=0\nBuildNumber=950\nCSDVersion=", 260, 0,
         "Win95 4.00 (950), Intel"},
        {"PlatformId=3\nMajorVersion=5\nMinorVersion=0\nBuildNumber=1\nCSDVersion=", 260, 5, ""},
        // The head is written only whole; the tail is cut to the room left.
        {"PlatformId=2\nMajorVersion=5\nMinorVersion=1\nBuildNumber=2600\nCSDVersion=Service Pack 3",
         10, 0, " (2600), "},
        {"PlatformId=2\nMajorVersion=5\nMinorVersion=1\nBuildNumber=0\nCSDVersion=", 12, 0,
         "WinNT 5.01,"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TestRoot root;
        SetVersion(root, c.version);
        char buffer[260];
        // Filled with 'x' so EXPECT_STREQ proves that a terminator was written, even when the
        // expected text is empty.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(OsVersionText(buffer, c.size), c.result) << c.version;
        EXPECT_STREQ(buffer, c.text) << c.version;
    }
    // A null buffer gives its own nonzero result.
    EXPECT_EQ(OsVersionText(nullptr, 10), 6);
}

TEST(SystemTest, ArgumentVectorAndLibraryVersion) {
    uint32_t out = 77;
    // Without an argument vector, 0 comes back and out is untouched. With one set, 1 comes back
    // with the first element. The vector is cleared afterwards so later tests do not see it.
    EXPECT_EQ(GetFirstArgument(&out), 0);
    EXPECT_EQ(out, 77u);
    uint32_t vector[] = {11, 22};
    SetArgumentVector(2, vector);
    EXPECT_EQ(GetFirstArgument(&out), 1);
    EXPECT_EQ(out, 11u);
    SetArgumentVector(0, nullptr);

    VersionRecord record = {20, 0, 0, 0, 0};
    // The record is filled in place and the same reference comes back. The size the caller set
    // stays as it was.
    VersionRecord& same = LibraryVersion(record);
    EXPECT_EQ(&same, &record);
    EXPECT_EQ(record.size, 20u);
    EXPECT_EQ(record.major, 4u);
    EXPECT_EQ(record.minor, 0u);
    EXPECT_EQ(record.build, 2157u);
    EXPECT_EQ(record.fifth, 2u);
}

}  // namespace
