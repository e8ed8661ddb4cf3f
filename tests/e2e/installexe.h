// The fixture of the end-to-end installation tests: a fresh emulated
// machine with the sample media, the built setup.exe run as a user runs it,
// earlier installations made as their setups left them, and the machine
// read back afterwards (files by SHA-1, registry, shortcuts, httpd.ini,
// VERSION, the package database, the setup log's lines in order).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "install/crossinstall/installation.h"
#include "platform/fastpaths.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/catalogue.h"
#include "support/hostchild.h"
#include "support/lnkread.h"
#include "support/machinestate.h"
#include "support/media.h"
#include "support/packagebuilder.h"
#include "support/packagefixture.h"
#include "support/pending.h"
#include "support/portholder.h"
#include "support/restart.h"
#include "support/setuplog.h"
#include "support/standinserver.h"
#include "support/testroot.h"
#include "support/treedigest.h"
#include "support/workfolders.h"

namespace fs = std::filesystem;

namespace {

const std::string kDir = "C:\\Program Files\\KX Tessaly";
const std::string kOld = "C:\\Program Files\\Tessaly 5.6";
const std::string kMedia = "C:\\media";
// A directory of the user's, for an installation elsewhere than by default.
const std::string kData = "C:\\Data";
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";
const std::string kPrograms = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs";
const std::string kGroup = kPrograms + "\\KX Tessaly";
const std::string kUrlFile = "C:\\WINDOWS\\system32\\KX Tessaly.url";
// The file of the lock that one setup run at a time holds.
const std::string kSetupLock = "C:\\WINDOWS\\tsysetup.lck";

inline std::string Slurp(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// A file of the built media, and one of the media's sources.
inline std::string Built(const std::string& name) { return Slurp(std::string(MEDIA_DIR) + "/" + name); }
inline std::string Source(const std::string& name) { return Slurp(std::string(TEST_SOURCE_DIR) + "/../media/" + name); }

inline std::string CatalogueText(const std::string& lang, const std::string& id) {
    return CatalogueEntry(Built("setup_" + lang + ".loc"), id);
}

inline std::string RegValue(const char* key, const char* name) {
    char buffer[2048];
    if (!Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, key, name, buffer, sizeof buffer))
        return "<missing>";
    return buffer;
}

inline bool KeyExists(const std::string& key) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_QUERY_VALUE, &hKey) != 0) return false;
    win::RegCloseKey(hKey);
    return true;
}

inline std::string Root() {
    String root;
    return ZRK::GetRegistryValue("TSYROOT", &root) == 0 ? std::string(root.Length() ? root : "") : "<unset>";
}

// The machine name of a run's summary in its log.
inline std::string MachineName(const std::string& log) {
    const std::string head = "Machine name: ";
    size_t at = log.find(head);
    if (at == std::string::npos) return "<none>";
    at += head.size();
    return log.substr(at, log.find("  Port number:", at) - at);
}

// "" when every line occurs in the text, each after the one before it;
// otherwise the first that does not.
inline std::string InOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line + "\n", at);
        if (found == std::string::npos || (found > 0 && text[found - 1] != '\n' && text[found - 1] != ';'))
            return "missing in order: " + line;
        at = found + line.size() + 1;
    }
    return "";
}

struct SetupRun {
    int exitCode = -1;
    std::string out;
    std::string err;  // only when asked for
};

inline std::vector<std::string> NewInstallLines(const std::string& dir);

class InstallExe : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        // setup.exe writes its trace files beside itself, as a real run does.
        root_->WithdrawTraceFiles();
        CopySampleMedia(Host(kMedia));
    }
    void TearDown() override {
        LibraryStop();
        root_.reset();
    }
    // A fresh machine with the media, for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }
    fs::path Host(const std::string& winPath) const { return root_->HostPath(winPath); }
    bool Exists(const std::string& winPath) const { return fs::exists(Host(winPath)); }
    std::string Read(const std::string& winPath) const {
        return Exists(winPath) ? Slurp(Host(winPath).string()) : "<missing>";
    }
    void Put(const std::string& winPath, const std::string& content) const {
        fs::create_directories(Host(winPath).parent_path());
        std::ofstream(Host(winPath), std::ios::binary) << content;
    }
    StandInServer Server() const { return StandInServer(*root_); }

    // Runs a setup.exe (the media's unless given) with the host's current
    // directory at `cwd` when given, the lines of `input` typed in; the
    // machine is read afresh afterwards. With keepErr, standard error is
    // captured too.
    SetupRun Setup(const std::vector<std::string>& args, const std::string& exe = "", const std::string& cwd = "",
                   bool keepErr = false, const std::vector<std::string>& input = {},
                   const std::vector<std::string>& env = {}) {
        SetupRun run;
        std::string saved = fs::current_path().string();
        if (!cwd.empty()) fs::current_path(Host(cwd));
        const std::string errPath = keepErr ? root_->HostDir() + "/setup-err.txt" : "";
        {
            HostChild child(Host(exe.empty() ? kMedia + "\\setup.exe" : exe).string(), args, env, errPath);
            for (const std::string& line : input) child.WriteLine(line);
            child.CloseStdin();
            run.out = child.ReadAll();
            run.exitCode = child.Wait();
        }
        if (keepErr) run.err = Slurp(errPath);
        fs::current_path(saved);
        win::testing::ResetMachine();
        return run;
    }
    SetupRun SetupWithErr(const std::vector<std::string>& args) { return Setup(args, "", "", true); }

    // A setup log, CR LF read as LF.
    std::string Log(const std::string& dir) const {
        std::string text = Read(dir + "\\tsyinstall.log");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    std::string TempLog() const { return Log("C:\\WINDOWS\\TEMP"); }

    // The names in the temporary directory.
    std::vector<std::string> Temp() const {
        std::vector<std::string> names;
        if (fs::is_directory(Host("C:\\WINDOWS\\TEMP")))
            for (const auto& e : fs::directory_iterator(Host("C:\\WINDOWS\\TEMP")))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Neither the package manager's lock nor a temporary package list stays
    // behind; only a failed run's log is added to the temporary directory.
    void ExpectNoLeftovers(bool logInTemp, std::vector<std::string> before = {}) const {
        EXPECT_FALSE(Exists("C:\\WINDOWS\\kxtzrk.lck"));
        EXPECT_FALSE(Exists(kSetupLock));
        if (logInTemp) before.push_back("tsyinstall.log");
        std::sort(before.begin(), before.end());
        before.erase(std::unique(before.begin(), before.end()), before.end());
        EXPECT_EQ(before, Temp());
    }

    // The trace settings that the library of a setup.exe in dir writes
    // beside it at its start.
    static std::string TraceSettings(const std::string& dir) {
        return "[trace settings]\r\nassertsEnabled=on\r\nsyntaxEnabled=on\r\ntraceLogfile=" + dir +
               "\\kxtrace.log\r\ntracesEnabled=on\r\n\r\n";
    }
    // A tree of the media's directory (at `at` in it) with the trace
    // settings that a run of its setup.exe adds.
    static TreeDigests WithTraceSettings(TreeDigests tree, const std::string& at) {
        tree[at + "kxtrace.ini"] = Sha1Of(TraceSettings(kMedia));
        return tree;
    }
    // The entries of the program group folder, sorted; none when it is gone.
    std::vector<std::string> GroupEntries() const {
        std::vector<std::string> names;
        if (fs::is_directory(Host(kGroup)))
            for (const auto& e : fs::directory_iterator(Host(kGroup))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // What an installation puts into its directory, log left out.
    TreeDigests InstalledFiles(const std::string& httpd, const std::string& serverLog) const {
        return ExpectTree({
            {"VERSION", "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n\r\n"},
            {"httpd.ini", httpd},
            {"install.ini", Built("install.ini")},
            {"setup.exe", Slurp(SETUP_EXE)},
            {"setup_en.loc", Built("setup_en.loc")},
            {"setup_de.loc", Built("setup_de.loc")},
            {"tsy_16x16.ico", Built("tsy_16x16.ico")},
            {"tsy_uninstall_16x16.ico", Built("tsy_uninstall_16x16.ico")},
            {"kxtessald.exe", Source("packages/tsyplugin/kxtessald.exe")},
            {"kxtessald.log", serverLog},
            {"doc/readme_en.txt", Source("readme_en.txt")},
            {"doc/readme_de.txt", Source("readme_de.txt")},
            {"webconsole/index.html", Source("packages/tsyconsole/webconsole/index.html")},
            {"webconsole/console.css", Source("packages/tsyconsole/webconsole/console.css")},
            {"webconsole/lang/messages_en.txt", Source("packages/tsyconsole/webconsole/lang/messages_en.txt")},
            {"webconsole/lang/messages_de.txt", Source("packages/tsyconsole-de/messages_de.txt")},
        });
    }
    static std::string Httpd(int web, int ssl) {
        return "[httpd settings]\r\nPortNumber=" + std::to_string(web) + "\r\nSSLPortNumber=" + std::to_string(ssl) +
               "\r\n\r\n";
    }
    static std::string ServerLog(const std::vector<std::string>& words) {
        std::string log;
        for (const auto& w : words) log += "-k " + w + "\n";
        return log;
    }

    // The registry entries, program group, shortcuts and "TSYROOT" of an
    // installation in dir, with the catalogue of lang and the start address.
    void ExpectRegistered(const std::string& dir, const std::string& lang, const std::string& url) {
        EXPECT_EQ("7.0", RegValue(kProductKey, "version"));
        EXPECT_EQ(kGroup, RegValue(kProductKey, "ProgramGroup"));
        EXPECT_EQ("KX Tessaly", RegValue(kUninstallEntry, "DisplayName"));
        EXPECT_EQ(dir + "\\tsy_16x16.ico", RegValue(kUninstallEntry, "DisplayIcon"));
        EXPECT_EQ("\"" + dir + "\\setup.exe\" -r", RegValue(kUninstallEntry, "UninstallString"));
        EXPECT_EQ(dir, Root());
        EXPECT_EQ("[InternetShortcut]\r\nURL=" + url + "\r\n", Read(kUrlFile));

        if (!LnkinfoMissing().empty()) {
            ADD_FAILURE() << LnkinfoMissing();
            return;
        }
        struct Shortcut {
            const char* id;
            std::string target, arguments, icon;
        } shortcuts[] = {
            {"SID_GUI_INSTALL_README", dir + "\\doc\\readme_" + lang + ".txt", "", ""},
            {"SID_PRODUCT_NAME", kUrlFile, "", dir + "\\tsy_16x16.ico"},
            {"SID_UNINSTALL_LINK", dir + "\\setup.exe", "-r", dir + "\\tsy_uninstall_16x16.ico"},
        };
        std::vector<std::string> names;
        for (const Shortcut& s : shortcuts) {
            const std::string name = CatalogueText(lang, s.id) + ".lnk";
            names.push_back(name);
            LnkFields f;
            std::string error;
            ASSERT_TRUE(ReadLnk(kGroup + "\\" + name, f, &error)) << error;
            EXPECT_EQ(s.target, f.localPath) << name;
            EXPECT_EQ(s.target, f.description) << name;
            EXPECT_EQ(dir, f.workingDirectory) << name;
            EXPECT_EQ(s.arguments, f.arguments) << name;
            EXPECT_EQ(s.icon, f.iconLocation) << name;
            EXPECT_EQ(5u, f.showCommand) << name;  // SW_SHOW
        }
        std::vector<std::string> group;
        for (const auto& e : fs::directory_iterator(Host(kGroup))) group.push_back(e.path().filename().string());
        std::sort(group.begin(), group.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, group);
    }

    // An installation of this version by this setup, whose ports were
    // changed afterwards to 8100 and 8543; its log is set aside.
    void InstalledWithOtherPorts() {
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        Put(kDir + "\\httpd.ini", Httpd(8100, 8543));
        fs::remove(Host(kDir + "\\tsyinstall.log"));
    }

    // The product key of an earlier version installed in dir (its
    // "ProgramFiles" and version subkey) and that installation's server.
    void EarlierProductKey(const std::string& version, const std::string& dir = kOld) {
        DynStringList names;
        DynStringList values;
        names.Add("ProgramFiles");
        values.Add(dir.c_str());
        Installation::SetRegistryValues(kProductKey, names, values);
        Installation::SetRegistryValues((std::string(kProductKey) + "\\" + version).c_str(), DynStringList(),
                                        DynStringList());
        Server().Put(dir);
    }

    // A 5.6 installation from before the package manager in dir, with its
    // own (stand-in) server and an old program group.
    TreeDigests Old56(const std::string& dir = kOld) {
        EarlierProductKey("5.6", dir);
        Put(dir + "\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
        Put(dir + "\\conf\\printers.ini", "[printers]\r\nlobby=10.0.0.7\r\n");
        Put(dir + "\\bin\\old.dll", "old library");
        Put(dir + "\\html\\index.html", "<html>5.6</html>");
        Put(dir + "\\logs\\server.log", "served");
        Put(dir + "\\data\\jobs.dat", "jobs");
        Put(kPrograms + "\\KX Tessaly 5.6\\KX Tessaly.lnk", "an old shortcut");
        return DigestTree(*root_, dir);
    }

    // A third package on the media that cannot be read, so that an upgrade
    // fails once the others are installed.
    void BreakUpgrade() {
        std::string ini = Read(kMedia + "\\install.ini");
        const std::string packages = "[packages]\r\n";
        ini.insert(ini.find(packages) + packages.size(), "zbroken=1\r\n");
        ini += "\r\n[zbroken]\r\nname=Broken\r\nrequired_install_files=broken.zrk\r\n";
        Put(kMedia + "\\install.ini", ini);
        Put(kMedia + "\\broken.zrk", "not a package");
    }

    // The media's web console replaced by a bundle of one package of `files`
    // small files (big\f0000.txt ...), which install in name order.
    void PutBigConsole(int files) {
        fs::create_directories(Host("C:\\pkgs"));
        zrktest::PackageBuilder builder(*root_);
        std::vector<zrktest::Entry> entries;
        for (int i = 0; i < files; ++i) {
            std::string name = BigFile(i);
            std::replace(name.begin(), name.end(), '\\', '/');
            entries.push_back({name, std::to_string(i)});
        }
        const std::string package = builder.Package("tsyconsole", "7.0", "%TSYROOT%", entries);
        Put(kMedia + "\\tsyconsole.zrx", Read(builder.Bundle("tsyconsole", {package})));
    }
    static std::string BigFile(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "big\\f%04d.txt", i);
        return name;
    }

    // Starts the media's setup.exe with args (with the extra environment), waits
    // until `ready` says the moment has come and kills the run there (it
    // must not have ended by then). The run has a process group of its own,
    // which the programs it started stay in (EndKilledRunsCalls).
    void KillSetupWhen(const std::function<bool()>& ready, const std::vector<std::string>& env = {},
                       const std::vector<std::string>& args = {"-s"}) {
        HostChild child(Host(kMedia + "\\setup.exe").string(), args, env, "", HostChild::Group::Own);
        killedRun_ = child.Pid();
        child.CloseStdin();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        child.Kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, child.Wait()) << "the run ended before it was killed";
        ASSERT_TRUE(ready());
        win::testing::ResetMachine();
    }

    // The machine after one silent new installation with the defaults: its
    // files, packages, registry entries and shortcuts, and its whole log in
    // the install directory, from the dated first line to the result. The
    // temporary directory holds `before` (what earlier runs left there).
    void ExpectFreshInstall(const std::vector<std::string>& before = {}) {
        const TreeDigests expected = InstalledFiles(Httpd(8000, 8443), ServerLog({"install", "start"}));
        const TreeDigests actual = DigestTree(*root_, kDir, {"tsyinstall.log"});
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        // The log moved into the install directory and went on there to its
        // last line, the result.
        const std::string log = Log(kDir);
        EXPECT_TRUE(StartsWithDateLine(Read(kDir + "\\tsyinstall.log"))) << log;
        ExpectRegistered(kDir, "en", "http://" + MachineName(log) + ":8000/");
        EXPECT_EQ("", InOrder(log, NewInstallLines(kDir))) << log;
        EXPECT_EQ(log.find("Proceeding with"), log.rfind("Proceeding with")) << log;
        EXPECT_EQ(log.size() - CatalogueText("en", "SID_INSTALL_SUCCESS").size() - 1,
                  log.rfind(CatalogueText("en", "SID_INSTALL_SUCCESS") + "\n"));
        EXPECT_FALSE(Exists("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        ExpectNoLeftovers(false, before);
    }

    // The whole machine as a user compares two of them (support/machinestate.h).
    Machine TakeMachine() const { return ::TakeMachine(*root_); }
    // The machine with the stand-in server's program (which names this
    // machine's root) marked as such, so machines of two roots compare.
    Machine MarkingStandInServer(Machine m) const {
        const std::string script = Sha1Of(Server().Script());
        for (auto& file : m.files)
            if (file.second == script) file.second = "<stand-in server>";
        return m;
    }
    // The machine a clean fresh installation with `args` leaves, taken on a
    // machine of its own; this test's machine is fresh again afterwards.
    Machine CleanInstall(const std::vector<std::string>& args = {"-s"}) {
        FreshMachine();
        EXPECT_EQ(0, Setup(args).exitCode);
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        Machine m = TakeMachine();
        FreshMachine();
        return m;
    }

    // Kills whatever the run that KillSetupWhen killed had started and is
    // still running, also a program it was starting when it was killed.
    void EndKilledRunsCalls() const {
        if (killedRun_ > 0) ::kill(-killedRun_, SIGKILL);
    }

    std::unique_ptr<TestRoot> root_;
    pid_t killedRun_ = -1;
};

inline std::vector<std::string> NewInstallLines(const std::string& dir) {
    return {"Proceeding with Silent Install ...",
            "Checking system requirements;The system has at least Windows 2000;Success",
            "Reading install.ini to retrieve package list...",
            "Verifying file list: tsyplugin.zrk.",
            "Verifying file list: tsyconsole.zrx.",
            "DeterminePreviousInstall: bZRKUpgrade = 0",
            "No previous installation found;New install.",
            "Installation Summary:",
            "Install directory: " + dir,
            "Install Successful",
            "Install Successful",
            "Adding program group and version registry values.",
            "Creating shortcut to the uninstall."};
}

}  // namespace
