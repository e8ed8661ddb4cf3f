/*
 * Starts a host program with pipes on its standard input and output, then writes lines to it,
 * reads its output, and waits for, signals or stops it. ReadLine keeps bytes it has read ahead in
 * buffered_, and ReadAll hands those back first, so the two can be mixed. Wait, EndsWithin and
 * Stop record the exit status once through Reaped; later calls only return it.
 */
#include "support/hostchild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

HostChild::HostChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv, const std::string& errPath, Group group) {
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 actions below give the
    // child descriptors 0 and 1 without that flag.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // An inherited entry is dropped when an extra entry names the same variable, compared up to
    // and including the '=': an extra A=1 drops an inherited A=0 but keeps AB=2. The extras go
    // last.
    for (char** e = environ; e && *e; ++e) {
        std::string s(*e);
        bool replaced = false;
        for (auto& x : extraEnv)
            if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envStrings.push_back(s);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    if (!errPath.empty()) posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (group == Group::Own) {
        // Process group 0 makes the child lead a new group numbered by its own pid.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    int rc = ::posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // The child's ends were closed just above, so reads here see end of file once the child closes
    // its output, and the child sees end of input after CloseStdin.
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        ::close(in_);
        ::close(out_);
        // posix_spawn returns its error number rather than setting errno; the destructor never
        // runs after this throw, which is why both ends were closed first.
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

HostChild::~HostChild() {
    // A child still running is killed and then reaped, so it leaves no zombie.
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool HostChild::ReadLine(std::string& line) {
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error hands back the unterminated rest as a last line, so the
        // answer is false only when nothing is left.
        if (n <= 0) {
            line = buffered_;
            buffered_.clear();
            return !line.empty();
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

std::string HostChild::ReadAll() {
    // Begins with what ReadLine read ahead, then blocks until the child's output reaches end of
    // file.
    std::string all = buffered_;
    buffered_.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

bool HostChild::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text; the loop goes on writing from where it stopped.
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void HostChild::CloseStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void HostChild::Reaped(int waitStatus) {
    waited_ = true;
    // An exit with code 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int HostChild::Wait() {
    if (!waited_) {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        Reaped(st);
    }
    return status_;
}

bool HostChild::EndsWithin(int ms) {
    // Polls every millisecond without blocking. With ms 0 it checks once and answers false if the
    // child still runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!waited_) {
        int st = 0;
        pid_t got = ::waitpid(pid_, &st, WNOHANG);
        if (got == pid_) {
            Reaped(st);
        } else if ((got < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void HostChild::Kill(int signal) { ::kill(pid_, signal); }

bool HostChild::Stop() {
    if (waited_) return false;
    ::kill(pid_, SIGSTOP);
    int st = 0;
    // WUNTRACED makes the wait report the stop; if the child ended instead, its status is kept for
    // Wait.
    while (::waitpid(pid_, &st, WUNTRACED) < 0 && errno == EINTR) {}
    if (WIFSTOPPED(st)) return true;
    Reaped(st);
    return false;
}

std::string HelperPath(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }
