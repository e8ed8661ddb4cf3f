// Internal to the platform layer: the machine's state (its root, settings,
// drives, current directory and directory cache), shared by the part that
// loads the root and the part that resolves paths, under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dircache.h"

namespace win {
namespace host {

struct IniFile {
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Section> sections;
};

struct Drive {
    char letter;
    std::string host;      // as configured (absolute)
    std::string realHost;  // canonical form, for mapping back
};

struct MachineState {
    std::mutex mu;
    bool ready = false;
    std::string root;
    IniFile ini;
    std::timespec iniTime{};
    std::int64_t iniSize = -1;
    std::uint64_t iniIno = 0;
    std::vector<Drive> drives;
    bool cwdSet = false;
    std::atomic<bool> cwdKnown{false};  // cwdSet, readable without the lock
    std::string cwd;
    DirCache dirs;  // also tells when machine.ini changed
};

// The process's one machine state (never destroyed: used from static
// destructors too).
inline MachineState& State() {
    static MachineState* s = new MachineState;
    return *s;
}

// Loads (or reloads when machine.ini changed) the machine settings. Caller
// holds mu.
void EnsureLoaded(MachineState& s);

// An absolute host path without empty, "." and ".." components ("/" at
// least).
std::string NormalizeHost(const std::string& p);

}  // namespace host
}  // namespace win
