// The whole emulated machine as a user compares two of them after setup
// runs: every file on drive C by digest, the registry and the pending
// renames. Needs the common library (its SHA-1) and the platform.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pending.h"
#include "support/testroot.h"
#include "support/treedigest.h"

struct Machine {
    TreeDigests files;
    std::string registry;
    std::vector<std::string> pending;
    bool operator==(const Machine& o) const {
        return files == o.files && registry == o.registry && pending == o.pending;
    }
};

// The machine now. The logs of the setup and of the package manager are left
// out (they carry times), and so is what a link's header records of its
// target as it was at the save (attributes, times and size, offsets 0x18 to
// 0x37: finishing saves the uninstall shortcut before it copies setup.exe).
inline Machine TakeMachine(const TestRoot& root) {
    namespace fs = std::filesystem;
    Machine m;
    const fs::path drive = root.HostPath("C:\\");
    auto endsWith = [](const std::string& s, const std::string& end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), drive).generic_string();
        if (it->is_directory()) {
            m.files[rel + "/"] = "";
            continue;
        }
        if (endsWith(rel, "tsyinstall.log") || rel == "WINDOWS/kxtzrk.log") continue;
        std::string bytes = ReadHostFile(it->path().string());
        if (endsWith(rel, ".lnk") && bytes.size() >= 0x38) std::fill(bytes.begin() + 0x18, bytes.begin() + 0x38, '\0');
        m.files[rel] = Sha1Of(bytes);
    }
    m.registry = ReadHostFile(root.HostDir() + "/system.reg");
    m.pending = PendingOperations();
    return m;
}

// What differs, for a failure message: the files as TreeDiff gives them,
// then the registries whole.
inline std::string MachineDiff(const Machine& expected, const Machine& actual) {
    std::string out = TreeDiff(expected.files, actual.files);
    if (expected.registry != actual.registry)
        out += "~registry:\n" + expected.registry + "\n---\n" + actual.registry + "\n";
    if (expected.pending != actual.pending) out += "~pending renames\n";
    return out;
}
