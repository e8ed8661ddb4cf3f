// Shared fixture of the engine's tests: a fresh machine, the library running,
// and a setup directory C:\media\ with the files a test puts there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "install/crossinstall/commandline.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"
#include "support/cmdargs.h"
#include "support/testroot.h"

// Gives tests the engine's members and a chosen setup directory.
class TestInstallation : public Installation {
public:
    TestInstallation(CommandLine* cmd, const char* setupDir) : Installation(cmd, setupDir) {}
    using Installation::bUninstallRequested;
    using Installation::bUpgrade;
    using Installation::ccpOldTargetDir;
    using Installation::ccpTargetDirectory;
    using Installation::ccsMachineName;
    using Installation::ccsPreviousVersion;
    using Installation::ccsReadmeName;
    using Installation::iPreviousBuild;
    using Installation::iPreviousMajor;
};

class InstallFixture : public ::testing::Test {
protected:
    static constexpr const char* kSetupDir = "C:\\media\\";

    void SetUp() override {
        root_ = new TestRoot();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        win::_mkdir("C:\\media");
        win::_mkdir("C:\\WINDOWS");
        win::_mkdir("C:\\WINDOWS\\TEMP");
    }
    void TearDown() override {
        LibraryStop();
        delete root_;
    }

    // Writes a file into the setup directory (lines end in CR LF).
    void PutMedia(const std::string& name, const std::string& text) {
        WriteHostFile(root_->HostPath(std::string(kSetupDir) + name), text);
    }
    // A catalogue whose text of each id is "T:" + id.
    void PutCatalogue(const std::string& code, const std::vector<std::string>& ids) {
        std::string text = "[install]\r\n";
        for (const auto& id : ids) text += id + "=T:" + id + "\r\n";
        PutMedia("setup_" + code + ".loc", text);
    }
    // Sets machine.ini [locale] name, making the OS language.
    void SetOsLocale(const std::string& name) {
        std::string ini = root_->HostDir() + "/machine.ini";
        win::MachineSetting("locale", "name", "");  // the root exists from here on
        std::string text = ReadHostFile(ini);
        WriteHostFile(ini, text + "\r\n[locale]\r\nname=" + name + "\r\n");
    }
    std::string ReadLog(Installation& inst) {
        if (inst.GetLogFile()) win::fflush(inst.GetLogFile());
        return ReadHostFile(root_->HostPath(inst.GetLogFilePath()));
    }
    // The log written since Mark (the start-up's lines left out), with CR LF
    // read as LF.
    std::string Log(Installation& inst) {
        std::string text = ReadLog(inst);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text.substr(std::min(mark_, text.size()));
    }
    void Mark(Installation& inst) {
        mark_ = 0;
        mark_ = Log(inst).size();
    }

    // Makes files and directories under a Windows directory: a name ending
    // in "/" is a directory, any other a file holding "content of " + name.
    void MakeTree(const std::string& dir, const std::vector<std::string>& entries) {
        namespace fs = std::filesystem;
        fs::create_directories(root_->HostPath(dir));
        for (const auto& e : entries) {
            std::string host = root_->HostPath(dir + "\\" + e);
            if (!e.empty() && e.back() == '/') {
                fs::create_directories(host);
            } else {
                fs::create_directories(fs::path(host).parent_path());
                std::ofstream(host, std::ios::binary) << "content of " << e;
            }
        }
    }
    // Every entry below a Windows directory, relative, "/" after directories,
    // sorted and ";"-joined; "<missing>" when the directory does not exist.
    std::string Tree(const std::string& dir) {
        namespace fs = std::filesystem;
        std::string host = root_->HostPath(dir);
        if (!fs::is_directory(host)) return "<missing>";
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(host)) {
            std::string rel = fs::relative(e.path(), host).generic_string();
            names.push_back(e.is_directory() ? rel + "/" : rel);
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ";") + n;
        return out;
    }

    TestRoot* root_ = nullptr;
    size_t mark_ = 0;
};
