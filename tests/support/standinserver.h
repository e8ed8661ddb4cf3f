// The stand-in for the application's server program: kxtessald.exe as a
// script that appends its working directory and its arguments to
// server.log in the machine's root, outside the machine's drives, so the
// record survives the removal of the directory it ran in. A test can hold
// the run that calls it at one call (HoldAt), to stop that run exactly
// there.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/testroot.h"

class StandInServer {
public:
    explicit StandInServer(const TestRoot& root) : root_(root) {}

    // Puts kxtessald.exe into a Windows directory (made when missing).
    void Put(const std::string& dir) const {
        std::string host = root_.HostPath(dir + "\\kxtessald.exe");
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host) << Script();
        ::chmod(host.c_str(), 0755);
    }
    // The program's text (a package can carry it; the host needs its
    // execute bit set after installation).
    std::string Script() const {
        return "#!/bin/sh\necho \"$(pwd -P)|$*\" >> '" + LogPath() +
               "'\n"
               "if [ -e '" +
               HoldPath() + "' ] && [ \"$*\" = \"$(cat '" + HoldPath() + "')\" ]; then rm -f '" + HoldPath() +
               "'; echo $$ > '" + HeldPath() + ".new'; mv '" + HeldPath() + ".new' '" + HeldPath() +
               "'; exec sleep 600; fi\n";
    }
    std::string LogPath() const { return root_.HostDir() + "/server.log"; }
    // The next call with exactly these arguments (after it is logged) waits
    // until it is killed, once.
    void HoldAt(const std::string& args) const { std::ofstream(HoldPath()) << args; }
    // The process of the held call, once it holds; -1 when none held within
    // the time limit.
    pid_t Held(std::chrono::seconds limit = std::chrono::seconds(200)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!HostFileExists(HeldPath()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!HostFileExists(HeldPath())) return -1;
        const pid_t pid = std::stoi(ReadHostFile(HeldPath()));
        std::filesystem::remove(HeldPath());
        return pid;
    }
    // Ends a held call.
    static void Release(pid_t pid) {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    // The runs so far, one line each, and forgets them.
    std::string TakeRuns() const {
        std::string runs = HostFileExists(LogPath()) ? ReadHostFile(LogPath()) : "";
        std::filesystem::remove(LogPath());
        return runs;
    }
    // The line of one run in a Windows directory with the arguments.
    std::string Run(const std::string& dir, const std::string& args) const {
        return std::filesystem::weakly_canonical(root_.HostPath(dir)).string() + "|" + args + "\n";
    }

private:
    std::string HoldPath() const { return root_.HostDir() + "/server.hold"; }
    std::string HeldPath() const { return root_.HostDir() + "/server.held"; }

    const TestRoot& root_;
};
