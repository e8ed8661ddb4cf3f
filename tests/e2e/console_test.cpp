// The console dialogue of the built setup.exe (option t): answers come on
// standard input, the screen is read from standard output as a terminal
// would show it (a backspace moves back one column, so each progress bar is
// one line), and the machine is compared afterwards. Every run has LANG=C:
// the texts are UTF-8 whatever the host's locale says.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "common/transport.h"
#include "platform/testing.h"
#include "support/installedproductfixture.h"
#include "support/machinestate.h"
#include "support/media.h"
#include "support/packagefixture.h"
#include "support/pending.h"
#include "support/portholder.h"
#include "support/restart.h"
#include "support/targetdirs.h"
#include "support/testroot.h"
#include "support/treedigest.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using installedproduct::kDir;

// A sample catalogue's texts exactly as the file holds them: the program
// must show them so. (The profile functions drop the blanks at a value's
// end; a text shown before another ends in a no-break space, which stays.)
std::map<std::string, std::string> ReadCatalogue(const std::string& path) {
    std::map<std::string, std::string> texts;
    std::istringstream in(ReadHostFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '[' || line[0] == ';') continue;
        texts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return texts;
}

const std::map<std::string, std::string>& Catalogue(const std::string& code) {
    static const std::map<std::string, std::map<std::string, std::string>> catalogues = {
        {"en", ReadCatalogue(std::string(MEDIA_DIR) + "/setup_en.loc")},
        {"de", ReadCatalogue(std::string(MEDIA_DIR) + "/setup_de.loc")},
    };
    return catalogues.at(code);
}

// The catalogue whose texts T gives: English unless a ShownIn says otherwise.
const std::map<std::string, std::string>* g_texts = nullptr;

const std::map<std::string, std::string>& Texts() { return g_texts ? *g_texts : Catalogue("en"); }

// While it lives, T gives the texts of another catalogue.
class ShownIn {
public:
    explicit ShownIn(const std::string& code) { g_texts = &Catalogue(code); }
    ~ShownIn() { g_texts = nullptr; }
    ShownIn(const ShownIn&) = delete;
    ShownIn& operator=(const ShownIn&) = delete;
};

std::string T(const std::string& id) {
    auto it = Texts().find(id);
    return it == Texts().end() ? "<no text for " + id + ">" : it->second;
}

// A question as shown: its text, the two choices, the blanks.
std::string Q(const std::string& text, const std::string& first = "SID_YES", const std::string& second = "SID_NO") {
    return text + " " + T("SID_OPAREN") + T(first) + T("SID_DIVIDER") + T(second) + T("SID_CPAREN") + " ";
}

// The screen a terminal shows for the output: a backspace moves one column
// back and the next character overwrites what is there. A bar that stopped
// part way shows as kStoppedBar (how far it got depends on the package
// manager's stage weights).
const std::string kStoppedBar = "   ...>";

std::string Screen(const std::string& out) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : out) {
        std::string& line = lines.back();
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    std::string screen;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.size() > 3 && line.compare(0, 3, "   ") == 0 && line.back() == '>' &&
            line.find_first_not_of('-', 3) == line.size() - 1)
            line = kStoppedBar;
        screen += (i ? "\n" : "") + line;
    }
    return screen;
}

const std::string kScale = "0% |----|----|----|----|----|----|----|----|----|----| 100%\n";
const std::string kFullBar = "   " + std::string(50, '-') + "=";

struct ConsoleRun {
    int exitCode = -1;
    bool ended = false;  // false: killed after the time limit
    std::string out;
};

// Runs a program with LANG=C, standard input read from a file holding
// `input` and standard output captured; a run that does not end within the
// time limit is killed.
ConsoleRun RunConsole(const TestRoot& root, const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, int seconds = 120) {
    ConsoleRun run;
    const std::string inPath = root.HostDir() + "/console-in.txt";
    const std::string outPath = root.HostDir() + "/console-out.txt";
    WriteHostFile(inPath, input);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LANG=", 5) != 0 && std::strncmp(*e, "LC_", 3) != 0) env.push_back(*e);
    env.push_back("LANG=C");
    env.push_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << rc;
        return run;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.out = ReadHostFile(outPath);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.ended = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadHostFile(outPath);
    win::testing::ResetMachine();
    return run;
}

// ---------------------------------------------------------------------------
// Removal (-t -r) of an installed product, by the installed setup.exe

class ConsoleRemoval : public installedproduct::InstalledProductFixture {
protected:
    void SetUp() override {
        InstalledProductFixture::SetUp();
        LetTraceFilesLandBesideSetup();
    }
    ConsoleRun Setup(const std::vector<std::string>& args, const std::string& input, int seconds = 120) {
        return RunConsole(*root_, Host(kDir + "\\setup.exe"), args, input, seconds);
    }
    // The screen up to the type question, and the question.
    // The welcome, the confirmation, and the rights check that every removal
    // makes, as the install runs make it.
    static std::string Opening() {
        return T("SID_UNINSTALL_WELCOME") + "\n" + T("SID_COPYRIGHT") + "\n\n" + Q(T("SID_VERIFY_UNINSTALL")) + "\n\n" +
               T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n" + "\n" + T("SID_PERMISSION") +
               T("SID_OBRACKET") + T("SID_PASS") + T("SID_CBRACKET") + "\n\n";
    }
    // The type choice, the complete removal offered first, and its question
    // asked `times` times.
    static std::string TypeChoice(int times = 1) {
        std::string choice = "\n" + T("SID_UNINSTALL_CHOICES") + "\n\n\t" + T("SID_STANDARD_LABEL") +
                             T("SID_STANDARD_UNINSTALL_DESC") + "\n\n\t" + T("SID_COMPLETE_LABEL") +
                             T("SID_COMPLETE_UNINSTALL_DESC") + "\n\n";
        for (int i = 0; i < times; ++i) choice += Q(T("SID_QMARK"), "SID_COMPLETE", "SID_STANDARD");
        return choice;
    }
    // One package removed: its heading, its bar, the line end after it.
    static std::string Removed(const std::string& name) {
        return "\n\n" + T("SID_UNINSTALLING") + name + "\n\n" + kScale + kFullBar + "\n";
    }
    static std::string RebootOffer() { return "\n" + T("SID_REBOOT_NOW1") + "\n" + Q(T("SID_REBOOT_NOW2")); }
    // What main adds at the end: the result and the wait for a failure.
    static std::string Failed(const std::string& resultId) {
        return T(resultId) + "\n\n\n" + T("SID_PRESS_ENTER_TO_FINISH") + "\n\n\n";
    }
};

TEST_F(ConsoleRemoval, StandardRemovalAsksAndDrawsABarPerPackage) {
    Prepare(installedproduct::kExtras);
    // "YES" in capitals; the type question asks again after a wrong answer.
    ConsoleRun run = Setup({"-t", "-r"}, "YES\nall\nStandard\nno\n");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0, run.exitCode);
    // Main's two line ends, then the last bar's line end as it goes.
    EXPECT_EQ(Opening() + TypeChoice(2) + "\n\n" + T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n" +
                  Removed("tsyserver package") + "\n" + Removed("tsyweb package") + RebootOffer() + "\n\n\n",
              Screen(run.out));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ(Marks(), PendingOperations());
    EXPECT_TRUE(ExtrasRemain());
    EXPECT_TRUE(RestartLog(*root_).empty());
}

}  // namespace

TEST_F(ConsoleRemoval, CompleteRemovals) {
    struct Case {
        const char* why;
        std::vector<std::string> others;
        const char* flagged;  // install.ini's targetdir value
        std::string input;
        std::string screen;  // after the opening and the type choice
        std::string left;
        bool marked;
        // clang-format off
    } cases[] = {
        {"other applications confirmed", {"other"}, "", "yes\ncomplete\nyes\nno\n",
         "\n" + T("SID_GENERATE_UNINSTALL_LIST") + "\n\n" + T("SID_COMPLETE_UNINSTALL_WARNING1") + "\n" +
             T("SID_COMPLETE_UNINSTALL_WARNING2") + "\n" + T("SID_COMPLETE_UNINSTALL_WARNING3") + "\n\n\tother\n\n\n" +
             Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + Removed("tsyserver package") + "\n" +
             Removed("tsyweb package") + "\n" + Removed("other package") + RebootOffer() + "\n\n\n",
         "", true},
        {"other applications refused", {"other"}, "", "yes\nCOMPLETE\nno\n",
         "\n" + T("SID_GENERATE_UNINSTALL_LIST") + "\n\n" + T("SID_COMPLETE_UNINSTALL_WARNING1") + "\n" +
             T("SID_COMPLETE_UNINSTALL_WARNING2") + "\n" + T("SID_COMPLETE_UNINSTALL_WARNING3") + "\n\n\tother\n\n\n" +
             Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + Failed("SID_UNINSTALL_USER_CANCEL"),
         "other;tsyserver;tsyweb", false},
        {"a flagged install directory kept", {}, "flagged", "yes\ncomplete\nno\n",
         Removed("tsyserver package") + "\n" + Removed("tsyweb package") + "\n" + T("SID_FLAGGED_TARGET_DIR1") +
             "\n\n" + T("SID_FLAGGED_TARGET_DIR2") + "\n\n\n" + Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) +
             Failed("SID_UNINSTALL_USER_CANCEL") + "\n",
         "", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(std::string(installedproduct::kExtras) + "targetdir=" + c.flagged + "\r\n", c.others);
        ConsoleRun run = Setup({"-t", "-r"}, c.input);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(Opening() + TypeChoice() + c.screen, Screen(run.out));
        EXPECT_EQ(c.left, InstalledPackages());
        EXPECT_EQ(c.marked ? Marks() : std::vector<std::string>{}, PendingOperations());
    }
}

TEST_F(ConsoleRemoval, APackageInTheWayIsShownWithTheRemovalsTexts) {
    const std::string dependsOnServer =
        "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>tsyserver</Name>\n\t\t\t<Version>7.0+</Version>\n"
        "\t\t</Dependency>\n\t</Dependencies>\n";
    // Option r is on the command line, so the dependency texts are shown
    // instead of the install run's list of packages that must go.
    const std::string warning = "\n\n" + T("SID_ZRK_ERR_DEPENDENCY") + "\n" + T("SID_UNINSTALL_HANDLING_DEPENDENCY") +
                                "\n" + T("SID_COMPLETE_UNINSTALL_WARNING2") + "\n\n\taddon\n\n" +
                                T("SID_WARNING_REMOVAL") + "\n" + T("SID_WARNING_REMOVAL_NOTE") + "\n\n" +
                                Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL"));
    const std::string heading = "\n\n" + T("SID_UNINSTALLING") + "tsyserver package\n\n" + kScale;
    struct Case {
        const char* why;
        std::string input;
        std::string screen;
        std::string left;
    } cases[] = {
        {"confirmed: the package goes and the removal is tried again", "yes\nstandard\nyes\nno\n",
         heading + kStoppedBar + warning + "\n\n" + T("SID_GUI_INSTALL_REMOVING_PACKAGES") + "\n\n\n" +
             T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n\n" + Removed("tsyserver package") + "\n" +
             Removed("tsyweb package") + RebootOffer() + "\n\n\n",
         ""},
        {"refused: the removal fails", "yes\nstandard\nno\n",
         heading + kStoppedBar + warning + "\n" + T("SID_NOT_CONTINUE") + "\n" + Failed("SID_UNINSTALL_FAILURE") + "\n",
         "addon;tsyserver;tsyweb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(installedproduct::kExtras);
        InstallOther("addon", dependsOnServer);
        ConsoleRun run = Setup({"-t", "-r"}, c.input);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(Opening() + TypeChoice() + "\n\n" + T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n" +
                      c.screen,
                  Screen(run.out));
        EXPECT_EQ(c.left, InstalledPackages());
    }
}

TEST_F(ConsoleRemoval, ARefusedRestartIsShownAndWaitsForEnter) {
    Prepare(installedproduct::kExtras);
    root_->SetSetting("fail", "ExitWindowsEx", "1");
    ConsoleRun run = Setup({"-t", "-r"}, "yes\nstandard\nyes\n");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Opening() + TypeChoice() + "\n\n" + T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n" +
                  Removed("tsyserver package") + "\n" + Removed("tsyweb package") + RebootOffer() + "\n" +
                  T("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL") + "\n\n" + T("SID_ENTER_TO_FINISH") + "\n\n\n\n",
              Screen(run.out));
    EXPECT_TRUE(RestartLog(*root_).empty());
    EXPECT_EQ(Marks(), PendingOperations());
}

// Wherever the input ends, every question takes its "stop" answer and the
// run ends.
TEST_F(ConsoleRemoval, TheEndOfInputEndsTheRunAtEveryQuestion) {
    const std::string cancelled = Failed("SID_UNINSTALL_USER_CANCEL");
    // The question that meets the end of input ends its line: what follows
    // starts a line of its own.
    const std::string ended = "\n";
    struct Case {
        std::string input;
        std::string tail;  // the end of the screen
        std::string left;
    } cases[] = {
        {"", Q(T("SID_VERIFY_UNINSTALL")) + ended + cancelled, "other;tsyserver;tsyweb"},
        // The type question's second answer is the standard removal.
        {"yes\n", RebootOffer() + ended + "\n\n\n", "other"},
        {"yes\ncomplete\n", Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + ended + cancelled, "other;tsyserver;tsyweb"},
        {"yes\ncomplete\nyes\n", Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + ended + cancelled + "\n", ""},
        {"yes\ncomplete\nyes\nyes\n", RebootOffer() + ended + "\n\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        if (&c != &cases[0]) FreshMachine();
        Prepare(std::string(installedproduct::kExtras) + "targetdir=flagged\r\n", {"other"});
        ConsoleRun run = Setup({"-t", "-r"}, c.input, 60);
        ASSERT_TRUE(run.ended) << Screen(run.out);
        EXPECT_EQ(0, run.exitCode);
        const std::string screen = Screen(run.out);
        ASSERT_GE(screen.size(), c.tail.size()) << screen;
        EXPECT_EQ(c.tail, screen.substr(screen.size() - c.tail.size())) << screen;
        EXPECT_EQ(c.left, InstalledPackages());
    }
}

// ---------------------------------------------------------------------------
// Installation (-t) from a copy of the sample media in C:\media

class ConsoleInstall : public ::testing::Test {
protected:
    const std::string kMedia = "C:\\media";
    const std::string kDefaultDir = "C:\\Program Files\\KX Tessaly";

    void SetUp() override { FreshMachine(); }
    void TearDown() override {
        if (root_) LibraryStop();
        root_.reset();
    }
    // A fresh machine with the media in C:\media.
    void FreshMachine() {
        TearDown();
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        root_->WithdrawTraceFiles();
        CopySampleMedia(Host(kMedia));
    }
    std::string Host(const std::string& winPath) const { return root_->HostPath(winPath); }
    bool Exists(const std::string& winPath) const { return fs::exists(Host(winPath)); }

    ConsoleRun Setup(const std::string& input, int seconds = 120) {
        return RunConsole(*root_, Host(kMedia + "\\setup.exe"), {"-t"}, input, seconds);
    }

    static std::string HostName() {
        TransportStart();
        char name[256] = "";
        SocketGetHostName(name, sizeof name);
        TransportStop();
        return name;
    }

    // The screen from the welcome to the licence text (the sample licence
    // unless given).
    static std::string Opening() {
        return T("SID_WELCOME") + "\n" + T("SID_COPYRIGHT") + "\n\n" + T("SID_SHOW_LICENSE1") + "\n" +
               T("SID_SHOW_LICENSE2") + "\n" + T("SID_SHOW_LICENSE3") + "\n\n" + Pause();
    }
    static std::string Pause() { return "\n" + T("SID_ENTER_TO_CONTINUE") + "\n"; }
    static std::string SampleLicence() {
        std::string text = ReadHostFile(std::string(MEDIA_DIR) + "/license_en.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    static std::string AcceptLicence() { return "\n\n" + Q(T("SID_ACCEPT_LICENSE")); }
    // The checks and the start of the settings dialogue.
    static std::string Checks() {
        const std::string pass = T("SID_OBRACKET") + T("SID_PASS") + T("SID_CBRACKET");
        return "\n" + T("SID_SYSTEM_REQS") + pass + "\n\n" + T("SID_PERMISSION") + pass + "\n\n\n" +
               T("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL") + "\n" + T("SID_ENTER_SETTINGS") + "\n";
    }
    static std::string Prompt(const std::string& id, const std::string& shown) {
        return "\n" + T(id) + "(" + shown + ")";
    }
    // The summary's lines, and with its question.
    static std::string SummaryLines(const std::string& name, int web, int ssl, const std::string& dir) {
        return "\n" + T("SID_INSTALL_SUMMARY") + "\n\n\t" + T("SID_COMPUTER_NAME") + name + "\n\n\t" +
               T("SID_PORT_NUMBER") + std::to_string(web) + "\n\n\t" + T("SID_SSL_PORT_NUMBER") + std::to_string(ssl) +
               "\n\n\t" + T("SID_INSTALL_DIR") + dir + "\n\n\n";
    }
    static std::string Summary(const std::string& name, int web, int ssl, const std::string& dir) {
        return SummaryLines(name, web, ssl, dir) + Q(T("SID_CONTINUE_OR_CANCEL_INSTALL"));
    }
    static std::string Installed(const std::string& name) {
        return "\n\n" + T("SID_INSTALLING") + name + "\n\n" + kScale + kFullBar;
    }
    // A refused install directory's line: the directory result's text and
    // the rule the directory breaks.
    static std::string Refused(const std::string& ruleId) {
        return T("SID_INSTALL_FAIL_TARGETDIR") + " " + T(ruleId) + "\n";
    }
    // What main adds after a failed run.
    static std::string Failed(const std::string& resultId) {
        return T(resultId) + "\n\n\n" + T("SID_PRESS_ENTER_TO_FINISH") + "\n\n\n";
    }

    std::unique_ptr<TestRoot> root_;
};

TEST_F(ConsoleInstall, AnsweringYesToEverythingInstallsWithALicencePagedBy21Pieces) {
    // 50 lines; line 5 has 250 bytes (a two-byte character across the end
    // of its first piece), so it is three pieces and the pauses come after
    // pieces 21 and 42: lines 19 and 40.
    std::string licence, shown;
    for (int n = 1; n <= 50; ++n) {
        std::string line = "Licence line " + std::to_string(n) + " f\xC3\xBCr K\xC3\xB6ln";
        if (n == 5) line = std::string(98, 'a') + "\xC3\xA9" + std::string(150, 'b');
        licence += line + "\r\n";
        shown += line + "\n";
        if (n == 19 || n == 40) shown += Pause();
    }
    WriteHostFile(Host(kMedia + "\\license_en.txt"), licence);
    const std::string host = HostName();

    // "YES" in capitals accepts the licence.
    ConsoleRun run = Setup("\n\n\nYES\n\n\n\n\nyes\nyes\n");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Opening() + shown + AcceptLicence() + Checks() + Prompt("SID_COMPUTER_NAME", host) +
                  Prompt("SID_PORT_NUMBER", "8000") + Prompt("SID_SSL_PORT_NUMBER", "8443") +
                  Prompt("SID_INSTALL_DIR", kDefaultDir) + "\n" + Q(T("SID_NEW_DIRECTORY")) +
                  Summary(host, 8000, 8443, kDefaultDir + "\\") + Installed("KX Tessaly") + "\n" +
                  Installed("KX Tessaly Web Console") + "\n\n\n",
              Screen(run.out));
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    EXPECT_TRUE(Exists(kDefaultDir + "\\VERSION"));
    EXPECT_NE(std::string::npos,
              ReadHostFile(Host(kDefaultDir + "\\tsyinstall.log")).find("Proceeding with Text Install ...\r\n"));
}

TEST_F(ConsoleInstall, ADamagedPackageEndsWith104WithoutAQuestion) {
    WriteHostFile(Host(kMedia + "\\tsyconsole.zrx"), "not a bundle");
    const std::string host = HostName();
    // One more line than the dialogue needs, for a question that must not come.
    ConsoleRun run = Setup("\n\n\nyes\n\n\n\n\nyes\nyes\nyes\n");
    ASSERT_TRUE(run.ended);
    const std::string screen = Screen(run.out);
    const std::string summary = Summary(host, 8000, 8443, kDefaultDir + "\\");
    const size_t at = screen.find(summary);
    ASSERT_NE(std::string::npos, at) << screen;
    const std::string after = screen.substr(at + summary.size());
    // Nobody stands in the way: nothing to ask about, nothing refused.
    for (const char* id : {"SID_CONTINUE_OR_CANCEL_INSTALL", "SID_THE_FOLLOWING_MUST_BE_REMOVED", "SID_NOT_CONTINUE",
                           "SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL"})
        EXPECT_EQ(std::string::npos, after.find(T(id))) << id << "\n" << after;
    // The failed package's bar ends its line; the package manager's own text
    // follows the result.
    const std::string failed = ">\n" + T("SID_INSTALL_ERR_ZRK") + "\n" + T("SID_ZRK_ERR_CORRUPT") + "\n\n\n" +
                               T("SID_PRESS_ENTER_TO_FINISH") + "\n\n\n";
    ASSERT_GE(after.size(), failed.size()) << after;
    EXPECT_EQ(failed, after.substr(after.size() - failed.size())) << after;
    EXPECT_EQ("tsyplugin", InstalledPackages());
}

TEST_F(ConsoleInstall, LicenceAnswers) {
    const std::string opening = Opening() + SampleLicence() + AcceptLicence();
    struct Case {
        const char* why;
        const char* yes;  // the catalogue's yes text
        std::string input;
        std::string screen;  // after the opening
        // clang-format off
    } cases[] = {
        {"declined", "yes", "\nno\n", Failed("SID_INSTALL_FAIL_AGREEMENT")},
        {"another answer asks again", "yes", "\nmaybe\nNO\n",
         AcceptLicence() + Failed("SID_INSTALL_FAIL_AGREEMENT")},
        {"the end of input declines, and the result starts a line of its own", "yes", "",
         "\n" + Failed("SID_INSTALL_FAIL_AGREEMENT")},
        // Letter case is folded beyond ASCII; the run goes on to the settings
        // and ends there with the input (the directory is not created).
        {"a yes text of other letters, typed in capitals", "s\xC3\xAD", "\nS\xC3\x8D\n", Checks()},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        std::string catalogue = ReadHostFile(Host(kMedia + "\\setup_en.loc"));
        catalogue.replace(catalogue.find("\nSID_YES=yes\r"), 13, std::string("\nSID_YES=") + c.yes + "\r");
        WriteHostFile(Host(kMedia + "\\setup_en.loc"), catalogue);
        ConsoleRun run = Setup(c.input);
        ASSERT_TRUE(run.ended);
        const std::string screen = Screen(run.out);
        std::string expected = opening + c.screen;
        const std::string yes = std::string("(") + c.yes + "/";
        for (size_t at = 0; (at = expected.find("(yes/", at)) != std::string::npos; at += yes.size())
            expected.replace(at, 5, yes);
        if (c.screen == Checks()) {
            EXPECT_EQ(expected, screen.substr(0, expected.size()));
            const std::string failed = Failed("SID_INSTALL_FAIL_TARGETDIR");
            ASSERT_GE(screen.size(), failed.size());
            EXPECT_EQ(failed, screen.substr(screen.size() - failed.size()));
        } else {
            EXPECT_EQ(expected, screen);
        }
        EXPECT_EQ("", InstalledPackages());
        EXPECT_FALSE(Exists(kDefaultDir));
    }
}

TEST_F(ConsoleInstall, PortDialogue) {
    ASSERT_EQ(0, TransportStart());
    PortHolder ports;
    const int held = ports.HoldRun(1);
    ASSERT_NE(-1, held);
    const std::string host = HostName();
    const std::string rangeText = T("SID_PORT_OUT_OF_RANGE") + "  " + T("SID_PORT_RANGE") + "\n";
    const std::string inUse = "\n" + T("SID_PORT_IN_USE") + "\n";
    const std::string wellKnown = "\n" + T("SID_PORT_WELL_KNOWN_TITLE") + Q("\n" + T("SID_PORT_WELL_KNOWN") + " ");
    auto webPrompt = [](int port) { return Prompt("SID_PORT_NUMBER", std::to_string(port)); };
    auto sslPrompt = [](int port) { return Prompt("SID_SSL_PORT_NUMBER", std::to_string(port)); };
    // Where the searches from the default ports end on this host.
    struct Found {
        int web, ssl;
    };
    struct Case {
        const char* why;
        std::string input;  // the port answers
        // From the web port's prompt to the directory's, and the ports of
        // the summary.
        std::function<std::string(Found)> screen;
        std::function<Found(Found)> summary;
        // clang-format off
    } cases[] = {
        {"0 is out of range", "0\n\n\n",
         [&](Found) { return webPrompt(8000) + rangeText + webPrompt(8000) + sslPrompt(8443); },
         [](Found) { return Found{8000, 8443}; }},
        {"65536 is out of range", "65536\n\n\n",
         [&](Found) { return webPrompt(8000) + rangeText + webPrompt(8000) + sslPrompt(8443); },
         [](Found) { return Found{8000, 8443}; }},
        {"a word counts as 0", "abc\n\n\n",
         [&](Found) { return webPrompt(8000) + rangeText + webPrompt(8000) + sslPrompt(8443); },
         [](Found) { return Found{8000, 8443}; }},
        {"a port in use: the search from 8000 sets the port again", std::to_string(held) + "\n\n\n",
         [&](Found f) { return webPrompt(8000) + inUse + webPrompt(f.web) + sslPrompt(8443); },
         [](Found f) { return Found{f.web, 8443}; }},
        {"a well-known port refused, then accepted", "1024\nno\n1024\nyes\n\n",
         [&](Found f) { return webPrompt(8000) + wellKnown + webPrompt(f.web) + wellKnown + sslPrompt(8443); },
         [](Found) { return Found{1024, 8443}; }},
        {"the SSL port equal to the web port", "\n8000\n\n",
         [&](Found f) { return webPrompt(8000) + sslPrompt(8443) + inUse + sslPrompt(f.ssl); },
         [](Found f) { return Found{8000, f.ssl}; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Other test programs probe ports now and then, 1024 and the
        // defaults among them; a run that met such a probe is run again.
        std::string expected, screen;
        for (int attempt = 0; attempt < 5 && (screen.empty() || screen != expected); ++attempt) {
            if (!ports.HoldShared(1024)) continue;
            ports.Release(1024);
            const Found found{Installation::FindFreePort(8000), Installation::FindFreePort(8443)};
            const Found shown = c.summary(found);
            expected = Opening() + SampleLicence() + AcceptLicence() + Checks() + Prompt("SID_COMPUTER_NAME", host) +
                       c.screen(found) + Prompt("SID_INSTALL_DIR", kDefaultDir) + "\n" + Q(T("SID_NEW_DIRECTORY")) +
                       Summary(host, shown.web, shown.ssl, kDefaultDir + "\\") + Failed("SID_INSTALL_USER_CANCEL");
            FreshMachine();
            ConsoleRun run = Setup("\nyes\n\n" + c.input + "\nyes\nno\n");
            ASSERT_TRUE(run.ended);
            screen = Screen(run.out);
        }
        ASSERT_FALSE(screen.empty()) << "port 1024 stayed taken";
        EXPECT_EQ(expected, screen);
        // The cancelled installation took its new directory away again.
        EXPECT_FALSE(Exists(kDefaultDir));
    }
    TransportStop();
}

TEST_F(ConsoleInstall, DirectoryDialogue) {
    const std::string host = HostName();
    const std::string settings = Opening() + SampleLicence() + AcceptLicence() + Checks() +
                                 Prompt("SID_COMPUTER_NAME", host) + Prompt("SID_PORT_NUMBER", "8000") +
                                 Prompt("SID_SSL_PORT_NUMBER", "8443");
    const std::string dirPrompt = Prompt("SID_INSTALL_DIR", kDefaultDir);
    const std::string create = "\n" + Q(T("SID_NEW_DIRECTORY"));
    auto summary = [&](const std::string& dir) {
        return Summary(host, 8000, 8443, dir) + Failed("SID_INSTALL_USER_CANCEL");
    };
    struct Case {
        const char* why;
        std::string input;   // the directory answers
        std::string screen;  // from the directory's prompt on
        std::vector<std::string> existing, missing;
        // clang-format off
    } cases[] = {
        {"a missing directory not created", "C:\\Apps\\New\nno\n",
         dirPrompt + create + "\n" + T("SID_NOT_CONTINUE") + "\n" + Failed("SID_INSTALL_FAIL_TARGETDIR"), {},
         {"C:\\Apps", kDefaultDir}},
        {"a directory that is not empty: no asks again", "C:\\Full\nno\nC:\\Empty\nno\n",
         dirPrompt + "\n" + Q(T("SID_DIR_NOT_EMPTY")) + Prompt("SID_INSTALL_DIR", "C:\\Full\\") +
             summary("C:\\Empty\\"),
         {"C:\\Full\\item.txt"}, {}},
        {"a directory that is not empty: yes keeps it whole after the cancel", "C:\\Full\nyes\nno\n",
         dirPrompt + "\n" + Q(T("SID_DIR_NOT_EMPTY")) + summary("C:\\Full\\"), {"C:\\Full\\item.txt"}, {}},
        {"an invalid drive is refused and asked again", "Q:\\Apps\n\nyes\nno\n",
         dirPrompt + T("SID_INVALID_TARGET_DRIVE") + "\n" + dirPrompt + create + summary(kDefaultDir + "\\"), {},
         {kDefaultDir}},
        {"an empty answer keeps the directory", "\nyes\nno\n", dirPrompt + create + summary(kDefaultDir + "\\"), {},
         {kDefaultDir}},
        {"a name Windows refuses is refused and asked again, nothing made", "C:\\Apps\\Bad|Name\n\nyes\nno\n",
         dirPrompt + Refused("SID_TARGETDIR_INVALID_CHARACTER") + dirPrompt + create + summary(kDefaultDir + "\\"),
         {}, {"C:\\Apps", kDefaultDir}},
        {"a device is refused the same way", "C:\\Apps\\CON\\x\n\nyes\nno\n",
         dirPrompt + Refused("SID_TARGETDIR_DEVICE_NAME") + dirPrompt + create + summary(kDefaultDir + "\\"), {},
         {"C:\\Apps", kDefaultDir}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        fs::create_directories(Host("C:\\Full"));
        WriteHostFile(Host("C:\\Full\\item.txt"), "mine");
        fs::create_directories(Host("C:\\Empty"));
        ConsoleRun run = Setup("\nyes\n\n\n\n" + c.input);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(settings + c.screen, Screen(run.out));
        EXPECT_EQ("", InstalledPackages());
        for (const std::string& path : c.existing) EXPECT_TRUE(Exists(path)) << path;
        for (const std::string& path : c.missing) EXPECT_FALSE(Exists(path)) << path;
    }
}

// Every directory of the table typed in turn: each refused with the rule
// it breaks and asked again, nothing made; the last is taken, created and
// taken away again when the summary is declined. A refused option d met at
// the end of the input ends the run without touching the directory.
TEST_F(ConsoleInstall, RefusedDirectoriesNameTheirRuleAndChangeNothing) {
    const std::string host = HostName();
    const std::string dirPrompt = Prompt("SID_INSTALL_DIR", kDefaultDir);
    auto prepare = [&] {
        WriteHostFile(Host(targetdirs::kBlocker), "a file where a directory would go");
        for (const std::string& dir : targetdirs::Directories()) fs::create_directories(Host(dir));
        return DigestTree(*root_, "C:\\", {"WINDOWS", "media"});
    };
    const TreeDigests before = prepare();
    std::string input = "\nyes\n\n\n\n";
    std::string expected = Opening() + SampleLicence() + AcceptLicence() + Checks() +
                           Prompt("SID_COMPUTER_NAME", host) + Prompt("SID_PORT_NUMBER", "8000") +
                           Prompt("SID_SSL_PORT_NUMBER", "8443");
    for (const targetdirs::Case& c : targetdirs::Cases()) {
        input += c.dir + "\n";
        expected += dirPrompt + (c.rule ? Refused(c.rule) : "");
    }
    input += "yes\nno\n";
    expected += "\n" + Q(T("SID_NEW_DIRECTORY")) + Summary(host, 8000, 8443, targetdirs::kTaken + "\\") +
                Failed("SID_INSTALL_USER_CANCEL");
    ConsoleRun run = Setup(input);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(expected, Screen(run.out));
    EXPECT_EQ("", InstalledPackages());
    const TreeDigests after = DigestTree(*root_, "C:\\", {"WINDOWS", "media"});
    EXPECT_EQ(before, after) << TreeDiff(before, after);

    FreshMachine();
    const TreeDigests held = prepare();
    ConsoleRun refused =
        RunConsole(*root_, Host(kMedia + "\\setup.exe"), {"-t", "-d", targetdirs::kOneTooLong}, "\nyes\n\n\n\n");
    ASSERT_TRUE(refused.ended);
    const std::string tail =
        Refused("SID_TARGETDIR_TOO_LONG") + "\n" + T("SID_NOT_CONTINUE") + "\n" + Failed("SID_INSTALL_FAIL_TARGETDIR");
    const std::string screen = Screen(refused.out);
    ASSERT_GE(screen.size(), tail.size()) << screen;
    EXPECT_EQ(tail, screen.substr(screen.size() - tail.size())) << screen;
    const TreeDigests left = DigestTree(*root_, "C:\\", {"WINDOWS", "media"});
    EXPECT_EQ(held, left) << TreeDiff(held, left);
}

// A directory typed with ".", ".." or names ending in dots or blanks: the
// dialogue takes the directory the machine makes of it, so the run shows
// and leaves exactly what the run typing that directory does.
TEST_F(ConsoleInstall, ATypedDirectoryIsTakenInTheFormTheMachineMakesOfIt) {
    auto install = [&](const std::string& dir, std::string& screen) {
        FreshMachine();
        ConsoleRun run = Setup("\nyes\n\n\n\n" + dir + "\nyes\nyes\n");
        EXPECT_TRUE(run.ended);
        screen = Screen(run.out);
        return TakeMachine(*root_);
    };
    const std::string host = HostName();
    for (const targetdirs::Form& f : targetdirs::Forms()) {
        SCOPED_TRACE(f.why);
        std::string expectedScreen, screen;
        const Machine expected = install(f.canonical, expectedScreen);
        const Machine after = install(f.typed, screen);
        EXPECT_NE(std::string::npos, screen.find(Summary(host, 8000, 8443, f.canonical + "\\"))) << screen;
        EXPECT_EQ(expectedScreen, screen);
        EXPECT_EQ(expected, after) << MachineDiff(expected, after);
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    }
}

TEST_F(ConsoleInstall, ReplacingAnInstallationAsksTheSummaryBeforeTouchingIt) {
    ConsoleRun silent = RunConsole(*root_, Host(kMedia + "\\setup.exe"), {"-s"}, "");
    ASSERT_TRUE(silent.ended);
    ASSERT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const TreeDigests files = DigestTree(*root_, "C:\\", {"WINDOWS"});
    const std::string serverLog = ReadHostFile(Host(kDefaultDir + "\\kxtessald.log"));
    const std::string registry = ReadHostFile(root_->HostDir() + "/system.reg");
    const std::string host = HostName();

    // The licence; settings not kept, the warning answered yes; every
    // setting as offered; no at the summary.
    ConsoleRun run = RunConsole(*root_, Host(kMedia + "\\setup.exe"), {"-t", "-n"}, "\nyes\nno\nyes\n\n\n\n\nno\n");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0, run.exitCode);
    const std::string screen = Screen(run.out);
    const std::string tail = Summary(host, 8000, 8443, kDefaultDir + "\\") + Failed("SID_INSTALL_USER_CANCEL");
    ASSERT_GE(screen.size(), tail.size()) << screen;
    EXPECT_EQ(tail, screen.substr(screen.size() - tail.size())) << screen;
    const size_t warning = screen.find(Q(T("SID_CONTINUE_OR_CANCEL_INSTALL")));
    EXPECT_LT(warning, screen.find(Prompt("SID_COMPUTER_NAME", host))) << screen;
    for (const char* id : {"SID_BACKUP_CHOICE", "SID_REMOVING_PREVIOUS_INSTALL"})
        EXPECT_EQ(std::string::npos, screen.find(T(id))) << id << "\n" << screen;

    // Nothing changed but the server's own log: stopped and unregistered
    // when the installation was found, registered and started again.
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    TreeDigests after = DigestTree(*root_, "C:\\", {"WINDOWS"});
    TreeDigests expected = files;
    expected["Program Files/KX Tessaly/kxtessald.log"] =
        Sha1Of(serverLog + "-k stop\n-k uninstall\n-k install\n-k start\n");
    EXPECT_EQ(expected, after) << TreeDiff(expected, after);
    EXPECT_EQ(registry, ReadHostFile(root_->HostDir() + "/system.reg"));
}

// Wherever the input ends, every question takes its "stop" answer and every
// wait ends: the run ends.
TEST_F(ConsoleInstall, TheEndOfInputEndsTheRunAtEveryQuestion) {
    const std::vector<std::string> answers = {"\n", "yes\n", "\n", "\n", "\n", "\n", "yes\n", "yes\n"};
    // The result of a run whose input ends after that many answers.
    const std::vector<std::string> results = {
        "SID_INSTALL_FAIL_AGREEMENT", "SID_INSTALL_FAIL_AGREEMENT", "SID_INSTALL_FAIL_TARGETDIR",
        "SID_INSTALL_FAIL_TARGETDIR", "SID_INSTALL_FAIL_TARGETDIR", "SID_INSTALL_FAIL_TARGETDIR",
        "SID_INSTALL_FAIL_TARGETDIR", "SID_INSTALL_USER_CANCEL",    "",
    };
    for (size_t given = 0; given <= answers.size(); ++given) {
        SCOPED_TRACE(std::to_string(given) + " answers");
        FreshMachine();
        std::string input;
        for (size_t i = 0; i < given; ++i) input += answers[i];
        ConsoleRun run = Setup(input, 60);
        ASSERT_TRUE(run.ended) << Screen(run.out);
        const std::string tail = results[given].empty() ? kFullBar + "\n\n\n" : Failed(results[given]);
        const std::string screen = Screen(run.out);
        ASSERT_GE(screen.size(), tail.size()) << screen;
        EXPECT_EQ(tail, screen.substr(screen.size() - tail.size())) << screen;
        EXPECT_EQ(results[given].empty() ? "tsyconsole;tsyconsole-de;tsyplugin" : "", InstalledPackages());
    }
}

// ---------------------------------------------------------------------------
// A run in a real terminal (tmux): what a person sees, typed answers echoed
// by the terminal, each progress bar drawn in place on one line.

// Runs tmux on a server of the test's own; its standard output.
class Tmux {
public:
    explicit Tmux(const TestRoot& root)
        : socket_(root.HostDir() + "/tmux.sock"), config_(root.HostDir() + "/tmux.conf") {
        WriteHostFile(config_, "set -g history-limit 10000\n");
    }
    ~Tmux() { Run("kill-server 2>/dev/null"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string Run(const std::string& args) const {
        std::string command = "tmux -S '" + socket_ + "' -f '" + config_ + "' " + args;
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }
    // The pane's whole screen and history, a line that wrapped joined again,
    // lines without trailing blanks, blank lines at the end left out.
    std::string Capture() const {
        std::istringstream in(Run("capture-pane -p -J -t console -S - -E -"));
        std::string line, screen;
        while (std::getline(in, line)) {
            line.erase(line.find_last_not_of(' ') + 1);
            screen += line + "\n";
        }
        while (screen.size() >= 2 && screen.compare(screen.size() - 2, 2, "\n\n") == 0) screen.pop_back();
        return screen;
    }
    // Waits until the last line on screen is `prompt` (without its trailing
    // blanks); false after the time limit.
    bool WaitForPrompt(std::string prompt) const {
        prompt.erase(prompt.find_last_not_of(' ') + 1);
        for (int i = 0; i < 1200; ++i) {
            std::string screen = Capture();
            if (!screen.empty()) screen.pop_back();
            size_t last = screen.rfind('\n');
            if (screen.substr(last == std::string::npos ? 0 : last + 1) == prompt) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Type(const std::string& answer) const {
        if (!answer.empty()) Run("send-keys -t console -l '" + answer + "'");
        Run("send-keys -t console Enter");
    }
    // Ctrl-D on an empty line: the end of input.
    void EndInput() const { Run("send-keys -t console C-d"); }
    // Waits until the line that the pane's shell writes after the program
    // ended is on screen; false after the time limit.
    bool WaitForExit() const {
        for (int i = 0; i < 1200; ++i) {
            if (Capture().find(kExitLine) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The pane runs the command under a shell that waits for it and then
    // writes kExitLine and its exit status, so the screen stays to be read
    // (and the program's exit never depends on the terminal's server).
    static std::string PaneCommand(const std::string& command) {
        return "sh -c \"" + command + "; echo " + kExitLine + "\\$?; exec sleep 600\"";
    }
    static constexpr const char* kExitLine = "[program ended] ";

private:
    std::string socket_;
    std::string config_;
};

// The console speaks English (option t); the German catalogue, put in the
// English one's place, shows its texts on the same screens.
TEST_F(ConsoleInstall, InATerminalTheScreensReadAsWrittenAndTheBarsAreDrawnInPlace) {
    ASSERT_EQ(0, std::system("command -v tmux >/dev/null")) << "tmux is missing: run scripts/deps.sh";
    const std::string host = HostName();
    const int kNone = -1;
    struct Case {
        const char* why;
        const char* code;  // the catalogue shown
        int endAt;         // the step of the dialogue at which Ctrl-D ends the input
    } cases[] = {
        {"English, answered to the end", "en", kNone},
        {"German, answered to the end", "de", kNone},
        {"English, Ctrl-D at the licence question", "en", 1},
        {"German, Ctrl-D at the machine name: every later question ends its line", "de", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        ShownIn shown(c.code);
        fs::copy_file(std::string(MEDIA_DIR) + "/setup_" + c.code + ".loc", Host(kMedia + "\\setup_en.loc"),
                      fs::copy_options::overwrite_existing);
        Tmux tmux(*root_);
        // 80 columns by 24 lines; a longer line wraps and is read joined.
        tmux.Run("new-session -d -s console -x 80 -y 24 " +
                 Tmux::PaneCommand("env WINROOT='" + root_->HostDir() + "' LANG=C '" + Host(kMedia + "\\setup.exe") +
                                   "' -t"));

        // Each answer is typed once its question is on the last line.
        const std::string yes = T("SID_YES");
        const std::string licenceWait = T("SID_ENTER_TO_CONTINUE");
        const std::string accept = Q(T("SID_ACCEPT_LICENSE"));
        const std::string name = T("SID_COMPUTER_NAME") + "(" + host + ")";
        const std::string web = T("SID_PORT_NUMBER") + "(8000)";
        const std::string ssl = T("SID_SSL_PORT_NUMBER") + "(8443)";
        const std::string dir = T("SID_INSTALL_DIR") + "(" + kDefaultDir + ")";
        const std::string create = Q(T("SID_NEW_DIRECTORY"));
        const std::string go = Q(T("SID_CONTINUE_OR_CANCEL_INSTALL"));
        const std::vector<std::pair<std::string, std::string>> dialogue = {
            {licenceWait, ""}, {accept, yes}, {name, ""}, {web, ""}, {ssl, ""}, {dir, ""}, {create, yes}, {go, yes},
        };
        for (int step = 0; step < static_cast<int>(dialogue.size()); ++step) {
            ASSERT_TRUE(tmux.WaitForPrompt(dialogue[step].first)) << "no " << dialogue[step].first << " on\n"
                                                                  << tmux.Capture();
            if (step == c.endAt) {
                tmux.EndInput();
                break;
            }
            tmux.Type(dialogue[step].second);
        }
        ASSERT_TRUE(tmux.WaitForExit()) << tmux.Capture();
        // The console title, as the terminal took it.
        EXPECT_EQ(T("SID_INSTALLING") + "\n", tmux.Run("display -p -t console '#{pane_title}'"));

        // The screen as the piped runs show it, with each answer echoed after
        // its question (a line end for Enter; after Ctrl-D the program's own)
        // and the pane's own last line.
        auto typed = [](const std::string& prompt, const std::string& answer) {
            std::string shown = prompt;
            shown.erase(shown.find_last_not_of(' ') + 1);
            return (answer.empty() ? shown : prompt + answer) + "\n";
        };
        // The Enter typed at the licence's wait is echoed as a line end.
        std::string expected = Opening() + "\n" + SampleLicence() + "\n\n";
        if (c.endAt == 1) {
            expected += typed(accept, "") + Failed("SID_INSTALL_FAIL_AGREEMENT");
        } else if (c.endAt == 2) {
            // Each later question meets the end of input at once.
            expected += typed(accept, yes) + Checks() + "\n" + typed(name, "") + "\n" + typed(web, "") + "\n" +
                        typed(ssl, "") + "\n" + typed(dir, "") + "\n" + typed(create, "") + "\n" +
                        T("SID_NOT_CONTINUE") + "\n" + Failed("SID_INSTALL_FAIL_TARGETDIR");
        } else {
            expected += typed(accept, yes) + Checks() + "\n" + typed(name, "") + "\n" + typed(web, "") + "\n" +
                        typed(ssl, "") + "\n" + typed(dir, "") + "\n" + typed(create, yes) +
                        SummaryLines(host, 8000, 8443, kDefaultDir + "\\") + typed(go, yes) + "\n\n" +
                        T("SID_INSTALLING") + "KX Tessaly\n\n" + kScale + kFullBar + "\n\n\n" + T("SID_INSTALLING") +
                        "KX Tessaly Web Console\n\n" + kScale + kFullBar + "\n\n\n";
        }
        // A tab at the start of a line moves to column 8.
        for (size_t at = 0; (at = expected.find('\t', at)) != std::string::npos;) expected.replace(at, 1, 8, ' ');
        const std::string screen = tmux.Capture();
        EXPECT_EQ(expected + Tmux::kExitLine + "0\n", screen);
        std::cout << screen;
        EXPECT_EQ(c.endAt == kNone ? "tsyconsole;tsyconsole-de;tsyplugin" : "", InstalledPackages());
    }
}
