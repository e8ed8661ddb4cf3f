// The whole emulated machine as a user compares two of them after setup
// runs: every file on drive C by digest, the registry and the pending
// renames; a copy of it put back for the next row of a table; the calls a
// run counted. Needs the common library (its SHA-1) and the platform.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing.h"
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
        if (!endsWith(rel, ".lnk")) {
            m.files[rel] = Sha1OfFile(it->path().string());
            continue;
        }
        std::string bytes = ReadHostFile(it->path().string());
        if (bytes.size() >= 0x38) std::fill(bytes.begin() + 0x18, bytes.begin() + 0x38, '\0');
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

// Drive C and the registry of a machine copied aside and put back, so that
// a machine set up once serves every row of a table.
class MachineCopy {
public:
    explicit MachineCopy(const TestRoot& root) : root_(root), saved_(root.HostDir() + "/saved") {}
    // Copies them aside (replacing an earlier copy).
    void Save() const {
        namespace fs = std::filesystem;
        fs::remove_all(saved_);
        fs::create_directories(saved_ + "/drive_c");
        fs::copy(root_.HostPath("C:\\"), saved_ + "/drive_c", fs::copy_options::recursive);
        fs::copy_file(root_.HostDir() + "/system.reg", saved_ + "/system.reg");
    }
    // Makes them the copy again and drops the platform's cached machine.
    void Restore() const {
        namespace fs = std::filesystem;
        const std::string drive = root_.HostPath("C:\\");
        fs::remove_all(drive);
        fs::create_directories(drive);
        fs::copy(saved_ + "/drive_c", drive, fs::copy_options::recursive);
        fs::copy_file(saved_ + "/system.reg", root_.HostDir() + "/system.reg", fs::copy_options::overwrite_existing);
        win::testing::ResetMachine();
    }

private:
    const TestRoot& root_;
    std::string saved_;
};

// The calls of one kind (platform/testing.h names them) that a setup.exe run
// counted into the host file named by its WIN_FAULT_COUNTS; 0 when none.
inline int CountedCalls(const std::string& countsFile, const std::string& kind) {
    std::istringstream lines(ReadHostFile(countsFile));
    std::string name;
    int count = 0;
    while (lines >> name >> count)
        if (name == kind) return count;
    return 0;
}
