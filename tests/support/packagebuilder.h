// Package files and bundles for the tests, built from a
// source directory with tests/fixtures/makepkg.sh (GNU tar, gzip, sha1sum),
// the way a package author builds them.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testroot.h"

namespace zrktest {

// One entry of a package's source directory. A path ending in "/" is a
// directory.
struct Entry {
    std::string path;
    std::string content;
    int mode = 0644;
};

class PackageBuilder {
public:
    explicit PackageBuilder(const TestRoot& root) : root_(root) {}

    // Builds a package file and answers its Windows path (C:\pkgs\..., which
    // must exist).
    // `extra` is XML text added to the header; `options` more makepkg.sh
    // options (-d: names as `tar -C dir -cf p.tar .` gives them).
    std::string Package(const std::string& name, const std::string& version, const std::string& installRoot,
                        const std::vector<Entry>& entries, const std::string& extra = "",
                        const std::string& options = "") const {
        namespace fs = std::filesystem;
        std::string tag = name + "-" + version;
        fs::path src = fs::path(root_.HostDir()) / "src" / tag;
        fs::remove_all(src);
        fs::create_directories(src);
        for (const Entry& e : entries) {
            fs::path p = src / e.path;
            if (!e.path.empty() && e.path.back() == '/') {
                fs::create_directories(p);
                continue;
            }
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << e.content;
            ::chmod(p.c_str(), static_cast<mode_t>(e.mode));
        }
        std::string args = options + " -n '" + name + "' -v '" + version + "' -r '" + installRoot + "'";
        if (!extra.empty()) {
            std::string extraFile = root_.HostDir() + "/src/" + tag + ".xml";
            std::ofstream(extraFile) << extra;
            args += " -x '" + extraFile + "'";
        }
        std::string win = "C:\\pkgs\\" + tag + ".zrk";
        MakePkg(args + " '" + src.string() + "' '" + root_.HostPath(win) + "'");
        return win;
    }

    // A bundle of package files already built.
    std::string Bundle(const std::string& name, const std::vector<std::string>& packages) const {
        namespace fs = std::filesystem;
        fs::path src = fs::path(root_.HostDir()) / "src" / ("bundle-" + name);
        fs::remove_all(src);
        fs::create_directories(src);
        for (const std::string& p : packages) {
            fs::path host = root_.HostPath(p);
            fs::copy_file(host, src / host.filename());
        }
        std::string win = "C:\\pkgs\\" + name + ".zrx";
        MakePkg("-b -n '" + name + "' '" + src.string() + "' '" + root_.HostPath(win) + "'");
        return win;
    }

private:
    void MakePkg(const std::string& args) const {
        std::string cmd = std::string(TEST_FIXTURES_DIR) + "/makepkg.sh " + args + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    const TestRoot& root_;
};

}  // namespace zrktest
