// Processes: command-line splitting, program search, the child's directory
// and environment, waiting, exit codes, pipes; the handles of threads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "support/hostchild.h"
#include "support/testroot.h"

namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitsLikeTheWindowsRuntime) {
    // Worked cases: backslashes count literally unless a quote follows; a\\\"b has three
    // backslashes and then a quote, so the pair gives one backslash and the odd one escapes the
    // quote, which makes a\"b; four backslashes and a quote give two backslashes and open a quoted
    // run.
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"prog", {"prog"}},
        {"\"abc\" d e", {"abc", "d", "e"}},
        {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\"", {"p", ""}},
        {"p  a\tb ", {"p", "a", "b"}},
        {"p a\\\\", {"p", "a\\\\"}},
        {"p \"tail\\\\\"", {"p", "tail\\"}},
        {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
        {"C:\\dir\\\"x y\"z w", {"C:\\dir\\x yz", "w"}},
        {"\"C:\\dir\\\\\" next", {"C:\\dir\\\\", "next"}},
        {"", {}},
    };
    // An empty line yields no arguments at all, not even a program name.
    for (const Case& c : cases) EXPECT_EQ(win::CommandLineToArgv(c.line), c.args) << c.line;
}

TEST(CommandLineTest, QuotingRoundTrips) {
    // clang-format off
    Args tricky = {"C:\\Program Files\\p.exe", "", "plain", "two words", "quote\"inside", "trail\\",
                   "trail space\\", "\\\"", "a\\\\\"b", "tab\there", "\"", "\\\\server\\share\\"};
    // clang-format on
    std::string line = win::ArgvToCommandLine(tricky);
    // Every tricky argument, including the empty one and those with trailing backslashes, must
    // come back unchanged after quoting and then splitting.
    EXPECT_EQ(win::CommandLineToArgv(line.c_str()), tricky) << line;
    EXPECT_EQ(win::QuoteArgument("simple"), "simple");
    EXPECT_EQ(win::QuoteArgument("a b"), "\"a b\"");
    // The inner backslash stays single because no quote follows it, but the trailing one is
    // doubled because the closing quote follows it.
    EXPECT_EQ(win::QuoteArgument("a\\ b\\"), "\"a\\ b\\\\\"");
}

class ProcessTest : public ::testing::Test {
protected:
    TestRoot root;
    std::string C(const std::string& rel) { return root.HostDir() + "/drive_c/" + rel; }

    // Installs the helper program under a Windows name.
    void Install(const std::string& rel) {
        // An ASSERT inside a helper returns only from Install, and the calling test goes on after
        // a failure.
        ASSERT_EQ(::symlink(HelperPath("winchild_helper").c_str(), C(rel).c_str()), 0) << rel;
    }

    // Starts a command line and waits for it; answers the exit code.
    win::DWORD Run(std::string line, const char* env = nullptr, const char* dir = nullptr) {
        // CreateProcessA gets &line[0] because it takes a writable buffer, and line is the
        // function's own copy. When the start fails, the result is 1000 plus the last error, which
        // keeps it apart from exit codes; for example, "nowhere" gives 1000 +
        // ERROR_FILE_NOT_FOUND.
        win::STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = win::STARTF_USESHOWWINDOW;
        si.wShowWindow = win::SW_HIDE;
        win::PROCESS_INFORMATION pi = {};
        if (!win::CreateProcessA(nullptr, &line[0], nullptr, nullptr, win::FALSE, 0, const_cast<char*>(env), dir, &si,
                                 &pi))
            return 1000 + win::GetLastError();
        EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
        win::DWORD code = 0;
        EXPECT_TRUE(win::GetExitCodeProcess(pi.hProcess, &code));
        win::CloseHandle(pi.hThread);
        win::CloseHandle(pi.hProcess);
        return code;
    }

    // Splits a file into lines and drops each '\r'; text after the last '\n' is not returned.
    std::vector<std::string> Lines(const std::string& rel) {
        std::vector<std::string> out;
        std::string all = ReadHostFile(C(rel)), line;
        for (char c : all) {
            if (c == '\r') continue;
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }
};

TEST_F(ProcessTest, ChildGetsItsArgumentsDirectoryAndEnvironment) {
    ASSERT_EQ(::mkdir(C("bin").c_str(), 0777), 0);
    Install("bin/child.exe");
    // The environment block is a run of NUL-terminated strings ended by an extra NUL.
    const char env[] = "FOO=bar\0Path=C:\\only\0\0";
    // The directory is spelled c:\windows, but the child must report cwd=C:\WINDOWS, its host
    // spelling.
    ASSERT_EQ(Run("C:\\bin\\child.exe show C:\\out.txt \"two words\" a\\\\\\\"b", env, "c:\\windows"), 0u);
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines("out.txt"), (V{"arg=C:\\bin\\child.exe", "arg=show", "arg=C:\\out.txt", "arg=two words",
                                   "arg=a\\\"b", "cwd=C:\\WINDOWS", "env=FOO=bar", "env=Path=C:\\only"}));

    // Without a block: this process's Windows environment, never the host's.
    ::setenv("HOST_ONLY_VARIABLE", "1", 1);
    ASSERT_TRUE(win::SetEnvironmentVariableA("MyVar", "mine"));
    ASSERT_EQ(win::_chdir("C:\\bin"), 0);
    // Without a block, the child gets this process's Windows environment, which includes MyVar and
    // SystemRoot but none of the host's variables set with setenv.
    ASSERT_EQ(Run("child.exe show C:\\out2.txt"), 0u);
    ::unsetenv("HOST_ONLY_VARIABLE");
    std::vector<std::string> lines = Lines("out2.txt");
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("cwd=C:\\bin"));
    EXPECT_TRUE(has("env=MyVar=mine"));
    EXPECT_TRUE(has("env=SystemRoot=C:\\WINDOWS"));
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("HOST_ONLY_VARIABLE"), std::string::npos) << l;
        // rfind(prefix, 0) returns 0 only when the line starts with the prefix, so each of these
        // three checks means no line starts with that name.
        EXPECT_NE(l.rfind("env=HOME=", 0), 0u) << l;
        EXPECT_NE(l.rfind("env=WINROOT=", 0), 0u) << l;
        EXPECT_NE(l.rfind("env=WIN_ENVIRONMENT=", 0), 0u) << l;
    }
}

TEST_F(ProcessTest, ProgramSearch) {
    // Programs are placed in system32, in WINDOWS and in the current directory, C:\work, so that
    // each place of the search is reached by one case.
    Install("WINDOWS/system32/sysprog.exe");
    Install("WINDOWS/winprog.exe");
    ASSERT_EQ(::mkdir(C("work").c_str(), 0777), 0);
    Install("work/here.exe");
    ASSERT_EQ(::mkdir(C("Program Files/My App").c_str(), 0777), 0);
    Install("Program Files/My App/spaced.exe");
    ASSERT_EQ(win::_chdir("C:\\work"), 0);
    struct Case {
        const char* line;
        win::DWORD code;
    } cases[] = {
        {"sysprog exit 3", 3},
        {"SYSPROG.EXE exit 4", 4},
        {"winprog exit 5", 5},
        {"here exit 6", 6},
        // Found, but the child splits its command line as Windows would:
        // "Files\My" is no command of the helper.
        {"C:\\Program Files\\My App\\spaced.exe exit 7", 100},
        {"\"C:\\Program Files\\My App\\spaced\" exit 8", 8},
        {"..\\work\\here.exe exit 9", 9},
        {"nowhere exit 1", 1000 + win::ERROR_FILE_NOT_FOUND},
        {"here.com exit 1", 1000 + win::ERROR_FILE_NOT_FOUND},
    };
    // Unquoted, "C:\Program Files\My App\spaced.exe" still starts the program, but the child reads
    // "Files\My" as its command and exits with 100. Quoted, "spaced" without .exe is found, while
    // "here.com" is not, because only here.exe exists.
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.code) << c.line;
    // A starting directory that does not exist fails the start with ERROR_DIRECTORY.
    EXPECT_EQ(Run("here exit 2", nullptr, "C:\\nodir"), 1000 + win::ERROR_DIRECTORY);
}

TEST_F(ProcessTest, WaitTimeoutAndTerminate) {
    Install("WINDOWS/waiter.exe");
    std::string line = "waiter lockhold C:\\w.lck";
    win::STARTUPINFOA si = {};
    si.cb = sizeof si;
    win::PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(win::CreateProcessA(nullptr, &line[0], nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_GT(pi.dwProcessId, 0u);
    // The waiter is still running after 50 ms, so the wait times out and the exit code reads
    // STILL_ACTIVE.
    EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, 50), win::WAIT_TIMEOUT);
    win::DWORD code = 0;
    EXPECT_TRUE(win::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, win::STILL_ACTIVE);
    // The code given to TerminateProcess becomes the exit code that the wait then reads.
    EXPECT_TRUE(win::TerminateProcess(pi.hProcess, 42));
    EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, 5000), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(win::CloseHandle(pi.hThread));
    EXPECT_TRUE(win::CloseHandle(pi.hProcess));
    // Once closed, a handle fails CloseHandle with ERROR_INVALID_HANDLE and makes a wait return
    // WAIT_FAILED.
    EXPECT_FALSE(win::CloseHandle(pi.hProcess));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, 0), win::WAIT_FAILED);
}

TEST_F(ProcessTest, ChildrenInheritNoDescriptors) {
    Install("WINDOWS/fdprog.exe");
    // One descriptor is opened through the runtime with a sharing lock, and one is opened directly
    // on the host without close-on-exec; the child's report of its descriptors must still be
    // empty.
    int mine = win::_sopen("C:\\held.txt", win::_O_WRONLY | win::_O_CREAT, win::_SH_DENYRW, win::_S_IWRITE);
    ASSERT_GE(mine, 0);
    int raw = ::open(C("raw.txt").c_str(), O_WRONLY | O_CREAT, 0644);  // no close-on-exec
    ASSERT_GE(raw, 0);
    EXPECT_EQ(Run("fdprog fds C:\\fds.txt"), 0u);
    ::close(raw);
    EXPECT_EQ(ReadHostFile(C("fds.txt")), "");
    win::_close(mine);
}

TEST_F(ProcessTest, Pipes) {
    Install("WINDOWS/piped.exe");
    win::FILE* in = win::_popen("piped show C:\\p.txt x", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(win::_pclose(in), 0);
    EXPECT_EQ(Lines("p.txt")[1], "arg=show");

    win::FILE* out = win::_popen("piped lines", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("one\ntwo\nthree\n", out);
    // _pclose returns the child's exit code, which here equals the three lines written to it.
    EXPECT_EQ(win::_pclose(out), 3);

    EXPECT_EQ(win::_pclose(win::_popen("piped exit 5", "r")), 5);

    // A reader that is gone makes writing fail, as on Windows, instead of
    // ending this process.
    out = win::_popen("piped exit 0", "wb");
    ASSERT_NE(out, nullptr);
    const std::string block(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)
        failed = std::fwrite(block.data(), 1, block.size(), out) != block.size() || std::fflush(out) != 0;
    EXPECT_TRUE(failed);
    EXPECT_EQ(win::_pclose(out), 0);
    EXPECT_EQ(win::_popen("missing-program", "r"), nullptr);
}

// The refusals of the thread calls; the priorities themselves are read back
// from the host in tests/common/threads_test.cpp.
TEST(ThreadTest, HandlesNameRunningThreadsOfThisProcess) {
    // Thread ids are the host's thread ids from gettid.
    EXPECT_EQ(win::GetCurrentThreadId(), static_cast<win::DWORD>(::syscall(SYS_gettid)));
    const win::DWORD self = win::GetCurrentThreadId();
    // 0 names no thread, and 1 names a thread of another process; both are refused with
    // ERROR_INVALID_PARAMETER.
    for (win::DWORD id : {0u, 1u}) {  // none, and a thread of another process
        win::SetLastError(0);
        EXPECT_EQ(win::OpenThread(win::THREAD_SET_INFORMATION, win::FALSE, id), nullptr) << id;
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << id;
    }
    win::HANDLE query = win::OpenThread(win::THREAD_QUERY_INFORMATION, win::FALSE, self);
    ASSERT_NE(query, nullptr);
    // A handle opened only for query cannot set a priority and fails with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(win::SetThreadPriority(query, win::THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(win::CloseHandle(query));

    // The nice value is read first so that it can be checked unchanged after the refused
    // priorities below.
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    win::HANDLE set = win::OpenThread(win::THREAD_SET_INFORMATION, win::FALSE, self);
    ASSERT_NE(set, nullptr);
    // Each of these three values is refused with ERROR_INVALID_PARAMETER.
    for (int priority : {-2, 2, 15}) {
        EXPECT_FALSE(win::SetThreadPriority(set, priority)) << priority;
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << priority;
    }
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(self)), nice) << "nothing changed";
    EXPECT_TRUE(win::CloseHandle(set));
    EXPECT_FALSE(win::SetThreadPriority(set, win::THREAD_PRIORITY_NORMAL)) << "closed";
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

    // A thread that has ended.
    std::promise<win::DWORD> id;
    // The thread waits on end so that it is still running when OpenThread takes its handle, and it
    // is released only after that.
    std::promise<void> end;
    std::thread ended([&id, &end] {
        id.set_value(win::GetCurrentThreadId());
        end.get_future().wait();
    });
    const win::DWORD goneId = id.get_future().get();
    win::HANDLE gone = win::OpenThread(win::THREAD_SET_INFORMATION, win::FALSE, goneId);
    end.set_value();
    ended.join();
    ASSERT_NE(gone, nullptr);
    // join returns once the thread has cleared its id, a moment before the
    // host stops listing the thread; the handle is invalid only from then on.
    const auto listed = [goneId] {
        // Signal 0 through tgkill only probes whether the thread exists; ESRCH means the host no
        // longer lists it, and any other result counts as still listed.
        return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(goneId), 0) == 0 || errno != ESRCH;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every millisecond for up to 30 seconds.
    while (listed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(listed()) << "the host still lists the ended thread " << goneId;
    // The handle to the ended thread refuses SetThreadPriority with ERROR_INVALID_HANDLE, yet it
    // can still be closed.
    EXPECT_FALSE(win::SetThreadPriority(gone, win::THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_TRUE(win::CloseHandle(gone));
}

}  // namespace
