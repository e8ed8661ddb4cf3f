// A host child process with pipes on its standard input and output, for
// tests that need a second process (started outside the emulated machine).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class HostChild {
public:
    // The child's process group: this process's, or one of its own. The
    // kernel sends SIGHUP and SIGCONT to a group with a stopped member when
    // the group is left orphaned (no member's parent in another group of its
    // session), as the end of some other process of this process's group
    // can leave it; a group of its own stays tied to this process.
    enum class Group { Shared, Own };

    // Starts program with args; extraEnv entries ("NAME=value") are added to
    // this process's environment; standard error goes to the host file
    // errPath when one is named (made afresh), else it stays this process's.
    // Throws on failure to start.
    HostChild(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv = {}, const std::string& errPath = "",
              Group group = Group::Shared);
    ~HostChild();  // kills the child if it still runs
    HostChild(const HostChild&) = delete;
    HostChild& operator=(const HostChild&) = delete;

    // One line of the child's output without its newline; false at the end.
    bool ReadLine(std::string& line);
    // All remaining output.
    std::string ReadAll();
    // Writes the line and a newline to the child's input; false when it
    // cannot be written whole.
    bool WriteLine(const std::string& line);
    void CloseStdin();
    // The exit status (exit code, or 128 + signal).
    int Wait();
    // Whether the child ends within ms (its status then from Wait).
    bool EndsWithin(int ms);
    void Kill(int signal);
    // Stops the child (SIGSTOP, as Ctrl+Z does) and answers once it is
    // stopped; false when it had ended.
    bool Stop();
    pid_t Pid() const { return pid_; }

private:
    // Keeps the exit status of the ended child.
    void Reaped(int waitStatus);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool waited_ = false;
    int status_ = 0;
};

// The helper program of the given name in the test binary directory.
std::string HelperPath(const std::string& name);
