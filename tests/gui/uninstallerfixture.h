// Shared fixture of the uninstall wizard's tests: a fresh machine with an
// installation as a setup run leaves it (packages installed through the
// package manager under TSYROOT, the stand-in server program, the setup's
// files, the product's extra files, registry entries and program group),
// the wizard made over it with the install directory as its setup
// directory (as the uninstall shortcut runs it), and the helpers that drive
// it and read the machine afterwards.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "crossinstall/cmdargs.h"
#include "crossinstall/packagefixture.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "gui/guitest.h"
#include "install/crossinstall/guithread.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/multipurposedisplay.h"
#include "install/crossinstall/textpane.h"
#include "install/crossinstall/uninstaller_impl.h"
#include "install/crossinstall/waitcursor.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/hostchild.h"
#include "support/pending.h"
#include "support/restart.h"
#include "support/standinserver.h"
#include "support/testroot.h"
#include "support/wintools.h"
#include "zrklib/packagebuilder.h"

namespace uninstallertest {

namespace fs = std::filesystem;

const std::string kDir = "C:\\Program Files\\KX Tessaly";
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";
const char kGroup[] = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
const char kUrlFile[] = "C:\\WINDOWS\\system32\\KX Tessaly.url";

// The setup's packages and its extra files, as install.ini's [tsy] lists them.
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

// The wizard with a chosen setup directory and its members open to tests.
class TestUninstaller : public Uninstaller_Impl {
public:
    TestUninstaller(CommandLine* cmd, const char* setupDir)
        : Uninstaller_Impl(cmd, setupDir, nullptr, "uninstall", false, 0x3b0) {}
    using Installation::ccpInstallIni;
    using Uninstaller_Impl::bAskAboutApplications;
    using Uninstaller_Impl::bCompleteCancelled;
    using Uninstaller_Impl::bDatabaseKept;
    using Uninstaller_Impl::bPreparingBoxShown;
    using Uninstaller_Impl::bServerStopped;
    using Uninstaller_Impl::bStandard;
    using Uninstaller_Impl::bStartupFailed;
    using Uninstaller_Impl::hWorkerThread;
    using Uninstaller_Impl::pDependencyDialog;
    using Uninstaller_Impl::pPreparingBox;
    using Uninstaller_Impl::pWarningDialog;
};

// A dialog script step that clicks one of the multi-purpose dialog's buttons
// (as the user does) and answers what the click made of the dialog.
inline std::function<int(QDialog*)> Click(bool ok) {
    return [ok](QDialog* dialog) {
        auto* display = static_cast<MultiPurposeDisplay*>(dialog);
        dialog->setResult(-1);
        (ok ? display->pbOk : display->pbCancel)->click();
        return dialog->result();
    };
}
// Escape (or the dialog's close) rejects it without a button.
inline int Escape(QDialog*) { return 0; }
// The multi-purpose dialog's list text.
inline std::string ListText(QDialog* dialog) {
    return static_cast<MultiPurposeDisplay*>(dialog)->mleMultiPurpose->text().toStdString();
}

// Everything of the machine a removal can change: each file and directory
// on drive C with its content, the registry with the pending renames, the
// restart log and the server program's runs. Left out: what differs by
// front end and not by what was removed (the removal's log, the engine's
// temporary copy of install.ini, the package manager's and the trace's
// logs, the package files the test built).
using Machine = std::map<std::string, std::string>;

inline Machine Snapshot(const TestRoot& root) {
    win::testing::ResetMachine();
    Machine machine;
    const fs::path drive = root.HostPath("C:\\");
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), drive).generic_string();
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "pkgs") {
            it.disable_recursion_pending();
            continue;
        }
        const bool temp = lower.rfind("windows/temp/", 0) == 0;
        if (lower == "windows/temp/tsyinstall.log") {
            machine[name] = "<the removal's log>";
            continue;
        }
        if ((temp && lower != "windows/temp/kxtessaly.tmp") || lower == "windows/kxtzrk.log" ||
            lower == "windows/kxtzrk.lck" || lower == "kxtrace.log")
            continue;
        machine[name] = it->is_directory() ? "<dir>" : ReadHostFile(it->path().string());
    }
    machine["<registry>"] = ReadHostFile(root.HostDir() + "/system.reg");
    const std::string restart = root.HostDir() + "/restart.log";
    machine["<restart.log>"] = HostFileExists(restart) ? ReadHostFile(restart) : "";
    // The server's runs name its directory by the host path.
    std::string runs = StandInServer(root).TakeRuns();
    for (size_t at; (at = runs.find(root.HostDir())) != std::string::npos;) runs.replace(at, root.HostDir().size(), "<root>");
    machine["<server runs>"] = runs;
    return machine;
}

// The entries in which two machines differ, one line each.
inline std::string Differences(const Machine& a, const Machine& b) {
    std::string out;
    for (const auto& [name, content] : a) {
        auto other = b.find(name);
        if (other == b.end())
            out += "only after the wizard: " + name + "\n";
        else if (other->second != content)
            out += "differs: " + name + "\n  wizard: " + content + "\n  silent: " + other->second + "\n";
    }
    for (const auto& [name, content] : b)
        if (!a.count(name)) out += "only after setup.exe -s -r: " + name + "\n";
    return out;
}

class UninstallerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        TraceForgetPaths();
        ASSERT_EQ(1, LibraryStart());
        win::_mkdir("C:\\pkgs");
        gui::testing::SetPollIntervalMs(10);
        gui::testing::SetEventLimitMs(5);
    }
    void TearDown() override {
        wizard_.reset();
        cmd_.reset();
        gui::testing::SetPollIntervalMs(0);
        gui::testing::SetEventLimitMs(0);
        gui::testing::HoldWorkerAt(0);
        gui::testing::FailWorkerStart(0);
        LibraryStop();
        root_.reset();
    }
    // A fresh machine for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }

    StandInServer Server() const { return StandInServer(*root_); }
    std::string Host(const std::string& winPath) const { return root_->HostPath(winPath); }
    bool Exists(const std::string& winPath) const { return fs::exists(Host(winPath)); }
    void Put(const std::string& winPath, const std::string& content) const {
        fs::create_directories(fs::path(Host(winPath)).parent_path());
        std::ofstream(Host(winPath), std::ios::binary) << content;
    }

    // A catalogue in which the text of every id is the id itself.
    static std::string IdCatalogue() {
        std::string text = "[install]\r\n";
        for (const std::string& id : CatalogueIds()) text += id + "=" + id + "\r\n";
        return text;
    }
    static std::vector<std::string> CatalogueIds() {
        std::vector<std::string> ids;
        std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../media/setup_en.loc", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (line.rfind("SID_", 0) == 0 && eq != std::string::npos) ids.push_back(line.substr(0, eq));
        }
        return ids;
    }

    void InstallPackage(const std::string& file) {
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(file.c_str(), nullptr, &results)) << file;
    }
    // A package under C:\Program Files\<name> with the given header text.
    void InstallOther(const std::string& name, const std::string& extra) {
        zrktest::PackageBuilder builder(*root_);
        InstallPackage(
            builder.Package(name, "1.0", "C:\\Program Files\\" + name, {{name + ".txt", name}}, extra));
    }
    static std::string Application() { return "\t<Application/>\n"; }
    static std::string DependsOn(const std::string& name) {
        return "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>" + name +
               "</Name>\n\t\t\t<Version>7.0</Version>\n\t\t</Dependency>\n\t</Dependencies>\n";
    }

    // The installation: the setup's two packages (tsyweb an application)
    // under TSYROOT, the other applications asked for, and the rest as a
    // setup run leaves it. tsySection is added to install.ini's [tsy].
    void Prepare(const std::string& tsySection, const std::vector<std::string>& otherApplications = {}) {
        String root(kDir.c_str());
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        zrktest::PackageBuilder builder(*root_);
        InstallPackage(builder.Package("tsyserver", "7.0", "%TSYROOT%",
                                       {{"kxtessald.exe", Server().Script(), 0755}, {"bin/server.dll", "server"}}));
        InstallPackage(builder.Package("tsyweb", "7.0", "%TSYROOT%", {{"web/index.html", "<html/>"}},
                                       Application()));
        for (const std::string& other : otherApplications) InstallOther(other, Application());
        // The package manager keeps the Windows modes; the host needs the
        // execute bit to run the stand-in.
        ::chmod(Host(kDir + "\\kxtessald.exe").c_str(), 0755);

        fs::copy_file(SETUP_EXE, Host(kDir + "\\setup.exe"));
        ::chmod(Host(kDir + "\\setup.exe").c_str(), 0755);
        Put(kDir + "\\setup_en.loc", IdCatalogue());
        Put(kDir + "\\setup_de.loc", IdCatalogue());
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
        // Windows has the print monitors' key, under which the rights check
        // makes and deletes its test key.
        win::HKEY monitors = nullptr;
        ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
                                          0, nullptr, win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr,
                                          &monitors, nullptr));
        win::RegCloseKey(monitors);
        // The removal's own log starts afresh.
        fs::remove(Host("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        Server().TakeRuns();
    }

    // The machine after setup.exe with the arguments, run from the install
    // directory of a fresh machine prepared as Prepare does.
    Machine AfterSetupExe(const std::vector<std::string>& args, const std::string& tsySection,
                          const std::vector<std::string>& otherApplications = {}) {
        FreshMachine();
        Prepare(tsySection, otherApplications);
        HostChild child(Host(kDir + "\\setup.exe"), args);
        child.CloseStdin();
        child.ReadAll();
        EXPECT_EQ(0, child.Wait());
        return Snapshot(*root_);
    }

    // The wizard over the prepared installation, shown; its setup directory
    // is the install directory unless another is given.
    TestUninstaller& MakeWizard(std::vector<std::string> args = {"-r"}, const std::string& setupDir = kDir + "\\") {
        wizard_.reset();
        cmd_ = std::make_unique<CmdArgs>(std::move(args));
        wizard_ = std::make_unique<TestUninstaller>(cmd_->get(), setupDir.c_str());
        wizard_->show();
        return *wizard_;
    }
    TestUninstaller& W() { return *wizard_; }

    void ChooseComplete() { W().rbComplete->click(); }
    void Next() { W().nextButton()->click(); }
    void Cancel() { W().cancelButton()->click(); }
    void Finish() { W().finishButton()->click(); }
    // Runs the event loop until the last page shows; false when it did not
    // come within the time.
    bool WaitForLastPage(int ms = 60000) {
        return guitest::ProcessUntil([this] { return W().currentPage() == W().UninstallComplete; }, ms);
    }
    std::string ResultText() const { return wizard_->mleUninstallComplete->text().toStdString(); }

    // The removal's log from the wizard's first line on, CR LF read as LF.
    std::string Log() const {
        if (wizard_ && wizard_->GetLogFile()) win::fflush(wizard_->GetLogFile());
        std::string text = ReadHostFile(Host("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        size_t at = text.find("Acquiring target directory");
        return at == std::string::npos ? text : text.substr(at);
    }
    static std::string Installed() { return InstalledPackages(); }
    std::vector<std::string> Marks() const {
        return {"C:\\WINDOWS\\TEMP\\tsyinstall.log", kDir + "\\tsyinstall.log", kDir + "\\setup_en.loc",
                kDir + "\\setup_en.loc",         kDir + "\\install.ini",    kDir + "\\setup.exe",
                kDir + "\\VERSION",              kDir};
    }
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
    std::unique_ptr<CmdArgs> cmd_;
    std::unique_ptr<TestUninstaller> wizard_;
};

}  // namespace uninstallertest
