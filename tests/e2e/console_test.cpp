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

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crossinstall/installedproductfixture.h"
#include "crossinstall/packagefixture.h"
#include "platform/testing.h"
#include "support/pending.h"
#include "support/restart.h"
#include "support/testroot.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using installedproduct::kDir;

// The sample catalogue's texts as the program shows them (the profile
// functions drop the blanks at a value's end).
std::map<std::string, std::string> ReadCatalogue(const std::string& path) {
    std::map<std::string, std::string> texts;
    std::istringstream in(ReadHostFile(path));
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '[') continue;
        texts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return texts;
}

const std::map<std::string, std::string>& Texts() {
    static const std::map<std::string, std::string> texts = ReadCatalogue(std::string(MEDIA_DIR) + "/setup_en.loc");
    return texts;
}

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
    ConsoleRun Setup(const std::vector<std::string>& args, const std::string& input, int seconds = 120) {
        return RunConsole(*root_, Host(kDir + "\\setup.exe"), args, input, seconds);
    }
    // The screen up to the type question, and the question.
    static std::string Opening() {
        return T("SID_UNINSTALL_WELCOME") + "\n" + T("SID_COPYRIGHT") + "\n\n" + Q(T("SID_VERIFY_UNINSTALL")) +
               "\n\n" + T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") + "\n\n";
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
    EXPECT_EQ(Opening() + TypeChoice(2) + "\n\n" + T("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL") +
                  "\n\n" + Removed("tsyserver package") + "\n" + Removed("tsyweb package") + RebootOffer() +
                  "\n\n\n",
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
    struct Case {
        std::string input;
        std::string tail;  // the end of the screen
        std::string left;
    } cases[] = {
        {"", Q(T("SID_VERIFY_UNINSTALL")) + cancelled, "other;tsyserver;tsyweb"},
        // The type question's second answer is the standard removal.
        {"yes\n", RebootOffer() + "\n\n\n", "other"},
        {"yes\ncomplete\n", Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + cancelled, "other;tsyserver;tsyweb"},
        {"yes\ncomplete\nyes\n", Q(T("SID_CONTINUE_OR_CANCEL_UNINSTALL")) + cancelled + "\n", ""},
        {"yes\ncomplete\nyes\nyes\n", RebootOffer() + "\n\n\n", ""},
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
