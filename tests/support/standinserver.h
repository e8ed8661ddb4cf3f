// The stand-in for the application's server program: kxtessald.exe as a
// script that appends its working directory and its arguments to
// server.log in the machine's root, outside the machine's drives, so the
// record survives the removal of the directory it ran in.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    std::string Script() const { return "#!/bin/sh\necho \"$(pwd -P)|$*\" >> '" + LogPath() + "'\n"; }
    std::string LogPath() const { return root_.HostDir() + "/server.log"; }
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
    const TestRoot& root_;
};
