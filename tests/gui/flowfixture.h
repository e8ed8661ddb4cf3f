// Shared fixture of the install wizard's flow tests: the sample media and
// the built setup.exe in C:\media\, poll timers and event waits shortened,
// the wizard driven page by page through its buttons, and the machine it
// leaves compared with the one the silent setup.exe leaves.
//
// The silent reference runs on a copy of the machine made just before the
// wizard starts: the copy's root lies inside this machine's root (so it goes
// with it) and setup.exe runs there as a child process, as a user would run
// it. A machine's state is everything on drive C (files by SHA-1, shortcuts
// with their target's file times left out, files in the temporary directory
// by content only, since their names are made up, the package database's
// packages in name order), the registry with the pending renames, and the
// restart record; logs are left out.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/transport.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "gui/guitest.h"
#include "gui/setupfixture.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "support/catalogue.h"
#include "support/packagebuilder.h"
#include "support/treedigest.h"

extern char** environ;

// The wizard with the pages it showed, in order, and its members open.
class FlowSetup : public TestSetup {
public:
    using Setup_Impl::bKeep;
    using Setup_Impl::pPreparingBox;
    using TestSetup::TestSetup;

    void showPage(QWidget* page) override {
        Setup_Impl::showPage(page);
        QWidget* now = currentPage();
        if (now && (shown.empty() || shown.back() != now->objectName().toStdString()))
            shown.push_back(now->objectName().toStdString());
    }
    // The object names of the pages shown, a page shown twice in a row once.
    std::vector<std::string> shown;
};

// The registry file as keys and their values: every key listed, with its
// ancestors (the file may leave out keys that hold nothing but subkeys),
// key names compared without regard to case, values as written.
using RegistryState = std::map<std::string, std::map<std::string, std::string>>;

// A machine's state as the comparisons see it.
struct MachineState {
    std::map<std::string, std::string> files;
    std::multiset<std::string> temp;
    RegistryState registry;
    std::string restart;

    // "" when equal, else what differs ("-" only in this one, "+" only in
    // the other, "~" different).
    std::string Diff(const MachineState& other) const {
        std::string out = TreeDiff(files, other.files);
        if (temp != other.temp)
            out +=
                "~temporary files (" + std::to_string(temp.size()) + " / " + std::to_string(other.temp.size()) + ")\n";
        for (const auto& key : registry) {
            auto o = other.registry.find(key.first);
            if (o == other.registry.end()) {
                out += "-[" + key.first + "]\n";
                continue;
            }
            for (const auto& v : key.second) {
                auto ov = o->second.find(v.first);
                if (ov == o->second.end())
                    out += "-[" + key.first + "] " + v.first + "=" + v.second + "\n";
                else if (ov->second != v.second)
                    out += "~[" + key.first + "] " + v.first + "=" + v.second + " / " + ov->second + "\n";
            }
            for (const auto& v : o->second)
                if (!key.second.count(v.first)) out += "+[" + key.first + "] " + v.first + "=" + v.second + "\n";
        }
        for (const auto& key : other.registry)
            if (!registry.count(key.first)) out += "+[" + key.first + "]\n";
        if (restart != other.restart) out += "~restart record: " + restart + " / " + other.restart + "\n";
        return out;
    }
};

inline std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

inline bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The keys and values of a registry file in the REGEDIT4 text form (a value
// continued with a trailing backslash is kept as one).
inline RegistryState ReadRegistry(const std::string& text) {
    RegistryState out;
    std::string key;
    std::string pending;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        if (!line.empty() && line.back() == '\\' && line[0] != '[') {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
            key = Lower(line.substr(1, line.size() - 2));
            for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
                out[key.substr(0, cut)];
            out[key];
            continue;
        }
        const size_t eq = line.find("\"=");
        if (line.empty() || line[0] != '"' || eq == std::string::npos) continue;
        out[key][Lower(line.substr(1, eq - 1))] = line.substr(eq + 2);
    }
    return out;
}

// The package database with its packages in name order: the order in which
// they were added depends on how a run met its conflicts, not on what it
// installed.
inline std::string SortedHeaders(const std::string& db) {
    std::vector<std::string> headers;
    std::string rest;
    std::string current;
    size_t at = 0;
    while (at < db.size()) {
        size_t end = db.find('\n', at);
        end = end == std::string::npos ? db.size() : end + 1;
        const std::string line = db.substr(at, end - at);
        at = end;
        if (line.rfind("\t<ZRKHeader>", 0) == 0 || !current.empty()) {
            current += line;
            if (line.rfind("\t</ZRKHeader>", 0) == 0) {
                headers.push_back(current);
                current.clear();
            }
        } else {
            rest += line;
        }
    }
    std::sort(headers.begin(), headers.end());
    for (const auto& h : headers) rest += h;
    return rest + current;
}

// The state of the machine whose root is the host directory rootDir.
inline MachineState TakeState(const std::string& rootDir) {
    namespace fs = std::filesystem;
    MachineState state;
    const fs::path drive = fs::path(rootDir) / "drive_c";
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), drive).generic_string();
        const std::string lower = Lower(rel);
        if (EndsWith(lower, ".log")) continue;
        const bool isDir = it->is_directory();
        if (lower.rfind("windows/temp/", 0) == 0) {
            if (!isDir) state.temp.insert(Sha1Of(ReadHostFile(it->path().string())));
            continue;
        }
        if (isDir) {
            state.files[rel + "/"] = "";
            continue;
        }
        std::string bytes = ReadHostFile(it->path().string());
        if (lower == "windows/kxtzrk.db") bytes = SortedHeaders(bytes);
        // The link's header carries its target's creation, access and write
        // times (offsets 0x1C to 0x33).
        if (EndsWith(lower, ".lnk") && bytes.size() >= 0x34) std::fill(bytes.begin() + 0x1C, bytes.begin() + 0x34, 0);
        state.files[rel] = Sha1Of(bytes);
    }
    const std::string reg = rootDir + "/system.reg";
    const std::string restart = rootDir + "/restart.log";
    state.registry = ReadRegistry(HostFileExists(reg) ? ReadHostFile(reg) : "");
    state.restart = HostFileExists(restart) ? ReadHostFile(restart) : "";
    return state;
}

class FlowFixture : public SetupFixture {
protected:
    static constexpr const char* kInstallDir = "C:\\Program Files\\KX Tessaly";

    void SetUp() override {
        SetupFixture::SetUp();
        gui::testing::SetPollIntervalMs(5);
        gui::testing::SetEventLimitMs(5);
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(MEDIA_DIR))
            WriteWin((std::string(kSetupDir) + e.path().filename().string()).c_str(), ReadHostFile(e.path()));
        WriteWin("C:\\media\\setup.exe", ReadHostFile(SETUP_EXE));
        ::chmod(root_->HostPath("C:\\media\\setup.exe").c_str(), 0755);
        // Machine names are never looked up: the host's own name is taken as it is.
        WriteWin("C:\\media\\kxpts.ini", "[Settings]\r\nDNSLookup=Disable\r\n");
        common::testing::SetTransportIniPath("C:\\media\\kxpts.ini");
        ASSERT_EQ(0, TransportStart());
        win::_mkdir("C:\\pkgs");
    }
    void TearDown() override {
        if (flow_) {
            gui::testing::ReleaseWorker();
            flow_.reset();
        }
        gui::testing::HoldWorkerAt(0);
        gui::testing::FailWorkerStart(0);
        gui::testing::SetPollIntervalMs(0);
        gui::testing::SetEventLimitMs(0);
        gui::RestoreCursor();
        while (TransportStop() == 0) {}
        common::testing::SetTransportIniPath(nullptr);
        SetupFixture::TearDown();
    }

    // The text of an id as the sample media's English catalogue holds it
    // (read past the program's reader, so a text it would cut shows).
    static std::string T(const char* sid) { return CatalogueFileEntry(std::string(MEDIA_DIR) + "/setup_en.loc", sid); }

    // ---- The wizard ----

    // Made with the arguments, started up and shown.
    FlowSetup& StartWizard(std::vector<std::string> args = {}) {
        flow_.reset();
        cmd_ = std::make_unique<CmdArgs>(std::move(args));
        flow_ = std::make_unique<FlowSetup>(cmd_->get(), kSetupDir);
        flow_->Init(cmd_->get());
        flow_->show();
        return *flow_;
    }
    FlowSetup& W() { return *flow_; }
    // A fresh machine with the media, for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }
    // The wizard's log so far, wherever it is now (CR LF read as LF).
    std::string Log() {
        std::string text = ReadWin(W().GetLogFilePath());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    QWidget* Page() { return flow_->currentPage(); }
    // Presses Next, which must be shown and enabled.
    void Next() {
        QPushButton* next = flow_->nextButton();
        ASSERT_TRUE(next->isVisible()) << "Next is hidden on " << Name(Page());
        ASSERT_TRUE(next->isEnabled()) << "Next is disabled on " << Name(Page());
        next->click();
    }
    void Click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }
    // The user's mouse click in the middle of a button.
    void MouseClick(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The user's way of giving the settings page a directory: the field's
    // text selected and typed over, then Next clicked with the mouse.
    void TypeDirectory(const std::string& dir) {
        QLineEdit* field = flow_->leTargetDir;
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromStdString(dir));
        ASSERT_EQ(dir, field->text().toStdString());
        MouseClick(flow_->nextButton());
    }
    // Processes events until the page is current; false after ms.
    bool WaitFor(QWidget* page, int ms = 120000) {
        return guitest::ProcessUntil([&] { return Page() == page; }, ms);
    }
    static std::string Name(QWidget* page) { return page ? page->objectName().toStdString() : "<none>"; }
    // Welcome and License passed, the licence accepted.
    void PassLicence() {
        ASSERT_EQ(W().Welcome, Page());
        Next();
        ASSERT_EQ(W().License, Page());
        Click(W().rbLicenseYes);
        Next();
    }
    // The Previous page's choice (a new installation: the warning answered
    // Continue, which the script must expect).
    void Choose(bool keep) {
        ASSERT_EQ(W().Previous, Page());
        Click(keep ? W().rbKeep : W().rbNew);
        Next();
    }
    // The wizard started over an earlier installation, the licence passed
    // and a new installation chosen; script expects the warning, answered
    // Continue.
    FlowSetup& StartNewInstallation(guitest::DialogScript& script) {
        script.Box(gui::DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        Choose(false);
        return w;
    }
    // From the settings page (when shown) to the Backup page's choice, which
    // starts the backup or removal (or the installation).
    void ToBackupChoice(bool backup) {
        if (Page() == W().InstallSettings) Next();
        ASSERT_EQ(W().InstallSummary, Page());
        Next();
        ASSERT_EQ(W().Backup, Page());
        Click(backup ? W().rbBackupYes : W().rbBackupNo);
    }
    // Finish on the completion page, which ends the wizard; and the wait
    // cursor must be gone.
    void Finish() {
        ASSERT_EQ(W().InstallComplete, Page());
        EXPECT_FALSE(gui::WaitCursorShown());
        Click(W().finishButton());
        EXPECT_FALSE(W().isVisible());
    }
    // Ends the wizard object (its log closed) and gives this machine's
    // state.
    MachineState EndAndTakeState() {
        flow_.reset();
        return TakeState(root_->HostDir());
    }

    // ---- The silent reference ----

    // Runs the built setup.exe with the arguments on a copy of this machine
    // as it is now; the copy's state afterwards. *exitCode gets the exit code.
    MachineState SilentRun(const std::vector<std::string>& args, int* exitCode = nullptr) {
        namespace fs = std::filesystem;
        const std::string copy = root_->HostDir() + "/silent";
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (const auto& e : fs::directory_iterator(root_->HostDir())) {
            const std::string name = e.path().filename().string();
            if (name == "silent" || name == "src") continue;
            fs::copy(e.path(), fs::path(copy) / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const std::string exe = copy + root_->HostPath("C:\\media\\setup.exe").substr(root_->HostDir().size());
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** p = environ; p && *p; ++p)
            if (std::string(*p).rfind("WINROOT=", 0) != 0) env.push_back(*p);
        env.push_back("WINROOT=" + copy);
        int code = Spawn(argv, env);
        if (exitCode) *exitCode = code;
        EXPECT_EQ(0, code) << "setup.exe exit code";
        return TakeState(copy);
    }
    // Starts the program with standard input from /dev/null; -1 when it
    // cannot be started.
    static pid_t StartProcess(std::vector<std::string> argv, std::vector<std::string> env) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(&a[0]);
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    // The media's setup.exe with the arguments on this machine, started.
    pid_t StartSetup(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {root_->HostPath("C:\\media\\setup.exe")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** p = environ; p && *p; ++p) env.push_back(*p);
        return StartProcess(argv, env);
    }
    static int Spawn(std::vector<std::string> argv, std::vector<std::string> env) {
        const pid_t pid = StartProcess(std::move(argv), std::move(env));
        if (pid < 0) return -1;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // ---- Earlier installations ----

    // The media's server stand-in, which records its arguments in
    // kxtessald.log beside itself.
    static std::string ServerScript() {
        return ReadHostFile(std::string(TEST_SOURCE_DIR) + "/../media/packages/tsyplugin/kxtessald.exe");
    }
    // The server calls recorded in a Windows directory, one per line.
    std::string ServerCalls(const std::string& dir) {
        const std::string host = root_->HostPath(dir + "\\kxtessald.log");
        return HostFileExists(host) ? ReadHostFile(host) : "";
    }

    // A package-manager installation of version 6.2 in kInstallDir: the
    // server package and the web console, VERSION, httpd.ini with ports 8100
    // and 8543, and the product's 6.2 key. A console that needs exactly the
    // server 6.2 stands in the way of the new server.
    void Zrk62(bool consoleNeedsServer62 = false) {
        String root(kInstallDir);
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        zrktest::PackageBuilder builder(*root_);
        InstallFile(builder.Package("tsyplugin", "6.2", "%TSYROOT%",
                                    {{"kxtessald.exe", ServerScript(), 0755}, {"bin/server.dll", "server 6.2"}},
                                    ReadHostFile(std::string(TEST_SOURCE_DIR) + "/../media/packages/tsyplugin.xml")));
        InstallFile(builder.Package("tsyconsole", "6.2", "%TSYROOT%", {{"webconsole/index.html", "console 6.2"}},
                                    consoleNeedsServer62 ? NeedsExactly("tsyplugin", "6.2") : ""));
        WriteWin((std::string(kInstallDir) + "\\VERSION").c_str(),
                 "[version]\r\ncurrent=6.2\r\nmajor=6\r\nminor=2\r\n");
        WriteWin((std::string(kInstallDir) + "\\httpd.ini").c_str(),
                 "[httpd settings]\r\nPortNumber=8100\r\nSSLPortNumber=8543\r\n");
        ProductKey("6.2", "");
    }
    // An installation of version 5.6, from before the package manager, in
    // C:\Old, with its web port 8100 in kxtessald.ini.
    void Older56() {
        for (const char* dir : {"C:\\Old", "C:\\Old\\conf", "C:\\Old\\bin", "C:\\Old\\html", "C:\\Old\\logs"})
            win::_mkdir(dir);
        WriteWin("C:\\Old\\kxtessald.exe", ServerScript());
        ::chmod(root_->HostPath("C:\\Old\\kxtessald.exe").c_str(), 0755);
        WriteWin("C:\\Old\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
        WriteWin("C:\\Old\\conf\\printers.ini", "[printers]\r\nfirst=lobby\r\n");
        WriteWin("C:\\Old\\conf\\site.xml", "<site/>");
        WriteWin("C:\\Old\\bin\\old.dll", "old server");
        WriteWin("C:\\Old\\html\\index.html", "old start page");
        WriteWin("C:\\Old\\logs\\access.txt", "old access");
        WriteWin("C:\\Old\\data.txt", "data of the old version");
        ProductKey("5.6", "C:\\Old");
    }
    // The product key with a version subkey and, when given, the earlier
    // install directory.
    static void ProductKey(const char* version, const char* directory) {
        DynStringList names;
        DynStringList values;
        if (*directory) {
            names.Add("ProgramFiles");
            values.Add(directory);
        }
        Installation::SetRegistryValues("SOFTWARE\\Kestmoor\\KX Tessaly", names, values);
        Installation::SetRegistryValues((std::string("SOFTWARE\\Kestmoor\\KX Tessaly\\") + version).c_str(),
                                        DynStringList(), DynStringList());
    }
    static void InstallFile(const std::string& file) {
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(file.c_str(), nullptr, &results)) << file;
    }
    // Header text of a dependency on exactly this version of a package.
    static std::string NeedsExactly(const std::string& name, const std::string& version) {
        return "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>" + name + "</Name>\n\t\t\t<Version>" + version +
               "</Version>\n\t\t</Dependency>\n\t</Dependencies>\n";
    }
    // The names of the installed packages, sorted and ";"-joined.
    static std::string Installed() {
        ZRKResultList results;
        if (ZRK::Query(nullptr, &results, nullptr) != 0) return "";
        std::vector<std::string> names;
        for (int i = 0; i < results.Length(); ++i)
            names.push_back(std::string(results.Item(i)->name) + "-" + std::string(results.Item(i)->version));
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ";") + n;
        return out;
    }

    // Answers of the dependency dialog: its Continue and Cancel buttons, and
    // the Escape key.
    static int Continue(MultiPurposeDisplay_Impl* dialog) {
        dialog->pbOk->click();
        return QDialog::Accepted;
    }
    static int Cancel(MultiPurposeDisplay_Impl* dialog) {
        dialog->pbCancel->click();
        return QDialog::Rejected;
    }
    static int Escape(MultiPurposeDisplay_Impl* dialog) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return QDialog::Rejected;
    }

    std::unique_ptr<FlowSetup> flow_;
};
