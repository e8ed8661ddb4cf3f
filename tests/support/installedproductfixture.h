// The fixture of the removal tests that run over a whole installation (the
// silent removals of setup.exe and the uninstall wizard): a fresh machine
// with the product installed as a setup run leaves it, and what those tests
// read of the machine afterwards. Test programs that include it define
// SETUP_EXE and MEDIA_DIR.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"
#include "support/cmdargs.h"
#include "support/packagebuilder.h"
#include "support/standinserver.h"
#include "support/testroot.h"

namespace installedproduct {

namespace fs = std::filesystem;

const std::string kDir = "C:\\Program Files\\KX Tessaly";
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";
const char kGroup[] = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
const char kUrlFile[] = "C:\\WINDOWS\\system32\\KX Tessaly.url";

// The setup's packages and the product's extra files, as install.ini's
// [tsy] lists them.
const char kExtras[] =
    "uninstall_packages=tsyserver;tsyweb\r\n"
    "uninstall_files=tsy/logs;tsy/httpd.ini;system/kxtessaly.dat;tmp/kxtessaly.tmp;system/system32/KX Tessaly.url\r\n";

inline bool KeyExists(const char* key) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_QUERY_VALUE, &hKey) != 0) return false;
    win::RegCloseKey(hKey);
    return true;
}

// The engine with the setup directory given, to write what an installation
// leaves in the registry and the Start menu.
class Installer : public Installation {
public:
    Installer(CommandLine* cmd, const char* setupDirectory) : Installation(cmd, setupDirectory) {}
};

class InstalledProductFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        win::_mkdir("C:\\pkgs");
    }
    void TearDown() override {
        LibraryStop();
        root_.reset();
    }
    // A fresh machine for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }
    // For the tests that run the installed setup.exe: its library writes its
    // trace files beside it, in the install directory, as in a real removal.
    void LetTraceFilesLandBesideSetup() {
        root_->WithdrawTraceFiles();
        traceBesideSetup_ = true;
    }

    // The catalogue put into the install directory (as setup_en.loc and
    // setup_de.loc): the sample media's English one.
    virtual std::string Catalogue() const { return ReadHostFile(std::string(MEDIA_DIR) + "/setup_en.loc"); }

    StandInServer Server() const { return StandInServer(*root_); }
    std::string Host(const std::string& winPath) const { return root_->HostPath(winPath); }
    bool Exists(const std::string& winPath) const { return fs::exists(Host(winPath)); }
    void Put(const std::string& winPath, const std::string& content) const {
        fs::create_directories(fs::path(Host(winPath)).parent_path());
        std::ofstream(Host(winPath), std::ios::binary) << content;
    }
    void Install(const std::string& file) {
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(file.c_str(), nullptr, &results)) << file;
    }
    // A package under C:\Program Files\<name> with the given header text.
    void InstallOther(const std::string& name, const std::string& extra) {
        Install(zrktest::PackageBuilder(*root_).Package(name, "1.0", "C:\\Program Files\\" + name,
                                                        {{name + ".txt", name}}, extra));
    }
    static std::string Application() { return "\t<Application/>\n"; }

    // The installation as a setup run leaves it: the setup's packages
    // (tsyweb an application) installed under TSYROOT, the other packages
    // asked for (applications, but for one named "leftover"), the setup's
    // files in the install directory, the product's extra files, the
    // registry entries and the program group. tsySection is added to
    // install.ini's [tsy].
    void Prepare(const std::string& tsySection, const std::vector<std::string>& others = {}) {
        String root(kDir.c_str());
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        zrktest::PackageBuilder builder(*root_);
        Install(builder.Package("tsyserver", "7.0", "%TSYROOT%",
                                {{"kxtessald.exe", Server().Script(), 0755}, {"bin/server.dll", "server"}}));
        Install(builder.Package("tsyweb", "7.0", "%TSYROOT%", {{"web/index.html", "<html/>"}}, Application()));
        for (const std::string& other : others) InstallOther(other, other != "leftover" ? Application() : "");
        // The package manager keeps the Windows modes; the host needs the
        // execute bit to run the stand-in.
        ::chmod(Host(kDir + "\\kxtessald.exe").c_str(), 0755);

        fs::copy_file(SETUP_EXE, Host(kDir + "\\setup.exe"));
        ::chmod(Host(kDir + "\\setup.exe").c_str(), 0755);
        Put(kDir + "\\setup_en.loc", Catalogue());
        Put(kDir + "\\setup_de.loc", Catalogue());
        Put(kDir + "\\install.ini", "[packages]\r\ntsy=\r\n[tsy]\r\nname=KX Tessaly\r\nversion=7.0\r\n" + tsySection);
        Put(kDir + "\\VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n");
        Put(kDir + "\\tsyinstall.log", "the installation's log\r\n");
        Put(kDir + "\\httpd.ini", "[httpd]\r\nPortNumber=8000\r\n");
        Put(kDir + "\\logs\\server.log", "served\r\n");
        Put("C:\\WINDOWS\\kxtessaly.dat", "data");
        Put("C:\\WINDOWS\\TEMP\\kxtessaly.tmp", "temporary");
        {
            CmdArgs cmd({"-s"});
            Installer installer(cmd.get(), (kDir + "\\").c_str());
            ASSERT_EQ(INSTALL_SUCCESS, installer.SetTargetDirectory(kDir.c_str()));
            installer.SetProgramGroup("KX Tessaly");
            installer.CreateProgramGroup();
            Installation::WriteUninstallEntry("KX Tessaly", (kDir + "\\setup.exe -r").c_str(),
                                              (kDir + "\\tsy_16x16.ico").c_str());
        }
        ASSERT_TRUE(KeyExists(kProductKey));
        ASSERT_TRUE(KeyExists(kUninstallEntry));
        ASSERT_TRUE(fs::is_directory(Host(kGroup)));
        ASSERT_TRUE(Exists(kUrlFile));
        // The removal's own log and the server's record start afresh.
        fs::remove(Host("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        Server().TakeRuns();
    }

    // What a removal marks for deletion at the restart, in order: the logs
    // and the installed setup.exe's trace settings, then what the removal
    // runs with, then the directory.
    std::vector<std::string> Marks() const {
        std::vector<std::string> marks = LogMarks();
        for (const char* name : {"setup_en.loc", "setup_en.loc", "install.ini", "setup.exe", "VERSION"})
            marks.push_back(kDir + "\\" + name);
        marks.push_back(kDir);
        return marks;
    }
    // Those of them that a removal keeping the registry keys makes: the
    // logs and the trace settings, never what the uninstall entry runs.
    std::vector<std::string> LogMarks() const {
        std::vector<std::string> marks = {"C:\\WINDOWS\\TEMP\\tsyinstall.log", kDir + "\\tsyinstall.log"};
        if (traceBesideSetup_) marks.push_back(kDir + "\\kxtrace.ini");
        return marks;
    }
    // The server program's record of runs with these actions, in order.
    std::string ServerRuns(const std::vector<std::string>& actions) const {
        std::string runs;
        for (const auto& a : actions) runs += Server().Run(kDir, "-k " + a);
        return runs;
    }
    bool ExtrasRemain() const {
        return Exists(kDir + "\\logs\\server.log") && Exists("C:\\WINDOWS\\kxtessaly.dat") &&
               Exists("C:\\WINDOWS\\TEMP\\kxtessaly.tmp") && Exists(kUrlFile);
    }
    bool ExtrasGone() const {
        return !Exists(kDir + "\\logs") && !Exists("C:\\WINDOWS\\kxtessaly.dat") &&
               !Exists("C:\\WINDOWS\\TEMP\\kxtessaly.tmp") && !Exists(kUrlFile);
    }

    std::unique_ptr<TestRoot> root_;
    bool traceBesideSetup_ = false;
};

}  // namespace installedproduct
