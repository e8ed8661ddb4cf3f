// Shared fixture of the package-manager transaction tests: package files
// built with tests/fixtures/makepkg.sh, a stand-in script program, and
// snapshots of the machine's drive.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "platform/win.h"
#include "support/packagebuilder.h"
#include "support/progressstub.h"
#include "support/testroot.h"

namespace zrktest {

namespace fs = std::filesystem;

// {code, name, version, subject} of a record.
using Rec = std::tuple<int, std::string, std::string, std::string>;

// Each result becomes a tuple, so whole result lists compare with == and print with PrintToString.
// Building std::string from the fields assumes none of them is null.
inline std::vector<Rec> Records(const ZRKResultList& results) {
    std::vector<Rec> out;
    for (int i = 0; i < results.Count(); ++i) {
        const ZRKResult* r = results.Item(i);
        out.emplace_back(r->code, std::string(r->name), std::string(r->version), std::string(r->subject));
    }
    return out;
}

inline std::vector<int> Codes(const ZRKResultList& results) {
    std::vector<int> out;
    for (int i = 0; i < results.Count(); ++i) out.push_back(results.Item(i)->code);
    return out;
}

// File content and host permission bits of everything on drive C, except
// the temporary directory, the log, the lock and the package files.
using Snapshot = std::map<std::string, std::pair<std::string, unsigned>>;

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        win::_mkdir("C:\\pkgs");
        // The script log path is given to the helper through SCRIPT_LOG.
        logHost_ = root_.HostDir() + "/script.log";
        win::_putenv(("SCRIPT_LOG=" + logHost_).c_str());
        // Also in the machine's environment: for a helper process's scripts,
        // and after a restore of the drive drops this process's changes.
        root_.SetSetting("environment", "SCRIPT_LOG", logHost_);
        // "SCRIPT_FAIL=" with no value clears any failure request, so scripts succeed unless a
        // test asks otherwise.
        win::_putenv("SCRIPT_FAIL=");
        // Each test starts as a process of its own.
        ZRK::testing::ForgetStartedScripts();
    }
    void TearDown() override {
        win::_putenv("SCRIPT_LOG=");
        win::_putenv("SCRIPT_FAIL=");
    }

    std::string Package(const std::string& name, const std::string& version, const std::string& root,
                        const std::vector<Entry>& entries, const std::string& extra = "",
                        const std::string& options = "") {
        // Returns the Windows path of the built package file. Install and HostPath take that path.
        return builder_.Package(name, version, root, entries, extra, options);
    }
    std::string Bundle(const std::string& name, const std::vector<std::string>& packages) {
        return builder_.Bundle(name, packages);
    }

    // The stand-in script program as C:\bin\script_helper.exe.
    std::string InstallHelper(const std::string& dir = "C:\\bin") {
        std::string win = dir + "\\script_helper.exe";
        std::string host = root_.HostPath(win);
        fs::create_directories(fs::path(host).parent_path());
        // overwrite_existing lets one test install the helper more than once.
        fs::copy_file(std::string(TEST_BIN_DIR) + "/script_helper", host, fs::copy_options::overwrite_existing);
        return win;
    }

    std::vector<std::string> ScriptLog() const {
        std::vector<std::string> lines;
        std::ifstream in(logHost_);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // The script lines without their working directory.
    std::vector<std::string> ScriptCalls() const {
        std::vector<std::string> out;
        // Everything from the last '@' on is cut away. For example, "pre|alpha@/host/.../bin"
        // becomes "pre|alpha". A line without '@' stays whole, because substr with npos keeps the
        // rest.
        for (std::string line : ScriptLog()) out.push_back(line.substr(0, line.rfind('@')));
        return out;
    }

    Snapshot Snap() const {
        Snapshot snap;
        fs::path drive = root_.HostPath("C:\\");
        // The whole drive is walked. Paths are keyed relative to the drive with forward slashes,
        // in their own letter case.
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), drive).generic_string();
            std::string lower = rel;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The comparison uses lower case so any spelling matches. disable_recursion_pending
            // keeps the walk out of these directories, and they are not recorded.
            if (lower == "windows/temp" || lower == "pkgs" || lower == "bin") {
                it.disable_recursion_pending();
                continue;
            }
            // The log and lock files are skipped, but the database is still part of the snapshot.
            if (lower == "windows/kxtzrk.log" || lower == "windows/kxtzrk.lck") continue;
            struct stat st;
            ::lstat(it->path().c_str(), &st);
            std::string content;
            if (S_ISREG(st.st_mode)) content = ReadHostFile(it->path().string());
            snap[rel] = {content, static_cast<unsigned>(st.st_mode)};
        }
        return snap;
    }

    std::string Db() const {
        std::string host = root_.HostPath("C:\\WINDOWS\\kxtzrk.db");
        return HostFileExists(host) ? ReadHostFile(host) : std::string("<none>");
    }

    std::string Read(const std::string& win) const {
        std::string host = root_.HostPath(win);
        return HostFileExists(host) ? ReadHostFile(host) : std::string("<missing>");
    }
    bool Exists(const std::string& win) const { return fs::exists(root_.HostPath(win)); }

    int32_t Install(const std::vector<std::string>& files, ZRKResultList& results,
                    ProgressInterface* progress = nullptr, const char* tag = nullptr) {
        DynStringList list;
        for (const std::string& f : files) list.Add(f.c_str());
        ZRKManager manager;
        // Every call uses a fresh ZRKManager, so no state carries from one install to the next.
        return manager.Install(list, nullptr, results, progress, tag);
    }
    int32_t Install(const std::string& file) {
        ZRKResultList results;
        int32_t rc = Install(std::vector<std::string>{file}, results);
        // A failed install prints its result records in the failure message.
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(Records(results));
        return rc;
    }

    TestRoot root_;
    PackageBuilder builder_{root_};
    std::string logHost_;
};

// Answers false from the n-th call of one kind (Advance or NextStage) on.
class CancellingProgress : public ProgressStub {
public:
    // An argument of 0 never cancels. The counter rises before the comparison: with cancelStage 3,
    // calls 1 and 2 answer true and every call from the third on answers false.
    CancellingProgress(int cancelAdvance, int cancelStage) : cancelAdvance_(cancelAdvance), cancelStage_(cancelStage) {}
    bool SetStages(const int*, int n) override {
        // Keeps the number of stages the install announced, so tests can check it.
        stages = n;
        return true;
    }
    bool Advance(int) override { return ++advances < cancelAdvance_ || cancelAdvance_ == 0; }
    bool NextStage() override { return ++nextStages < cancelStage_ || cancelStage_ == 0; }

    int stages = 0;
    int advances = 0;
    int nextStages = 0;

private:
    int cancelAdvance_;
    int cancelStage_;
};

}  // namespace zrktest
