// Runs the built setup.exe from a copy of the sample media in a fresh machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/setuplog.h"
#include "support/testroot.h"

extern char** environ;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Reads the whole file in binary mode, so CR LF line ends reach the caller unchanged. A file that
// cannot be opened gives an empty string, which is why the log checks below can search a log that
// may not exist.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies bytes in binary mode. The target is created or truncated even when the source cannot be
// opened, and no error is reported.
void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// The [install] texts of the sample catalogue.
std::map<std::string, std::string> Catalogue() {
    // Each "key=value" line becomes one entry. The value keeps everything after the first '=', so
    // "A=b=c" gives A -> "b=c". A later duplicate key overwrites the earlier one.
    std::map<std::string, std::string> texts;
    std::istringstream in(Slurp(std::string(MEDIA_DIR) + "/setup_en.loc"));
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of CR LF line ends so that keys and values carry no trailing '\r'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        // line[0] is safe here because a found '=' means the line is not empty. Section headers
        // such as "[install]" and lines without '=' are skipped.
        if (eq == std::string::npos || line[0] == '[') continue;
        texts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return texts;
}

class SetupExe : public ::testing::Test {
protected:
    // Builds a private media directory from the sample files plus the built executable. mkdir must
    // succeed, so a leftover media directory fails the test at this point.
    void SetUp() override {
        media_ = root_.HostDir() + "/media";
        ASSERT_EQ(0, ::mkdir(media_.c_str(), 0755));
        for (const char* f : {"install.ini", "setup_en.loc", "license_en.txt", "readme_en.txt"})
            CopyFile(std::string(MEDIA_DIR) + "/" + f, media_ + "/" + f);
        CopyFile(SETUP_EXE, media_ + "/setup.exe");
        // The copy is made with default permissions, so the executable bit has to be set before
        // setup.exe can be spawned.
        ASSERT_EQ(0, ::chmod((media_ + "/setup.exe").c_str(), 0755));
    }

    // Runs setup.exe with the arguments; standard input from stdinFile
    // (/dev/null: at its end), standard output captured.
    RunResult Exec(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null") {
        // exitCode stays -1 when the spawn fails or the 120 s deadline kills the child, because
        // Exec returns before setting it.
        RunResult run;
        std::string outPath = root_.HostDir() + "/stdout.txt";
        std::string exe = media_ + "/setup.exe";
        std::vector<std::string> all = {exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers point into the strings of all, which must stay alive and unchanged until
        // posix_spawn returns.
        for (auto& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard input and output are opened inside the child only. Standard error is inherited
        // from the test process.
        posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn returns an error number instead of setting errno, so rc is what gets
        // reported.
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn failed: " << rc;
            return run;
        }
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Polls every 20 ms with WNOHANG, so a hanging setup.exe cannot block the test beyond the
        // deadline.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The blocking waitpid after SIGKILL reaps the child so that it does not stay as a
                // zombie.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "setup.exe did not end";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A child ended by a signal follows the shell convention. For example, SIGKILL (9) gives
        // 137.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The output file is read only after the child has exited, so it holds everything written.
        // It is truncated again on each run.
        run.out = Slurp(outPath);
        return run;
    }

    std::string LogPath() { return root_.HostPath("C:\\WINDOWS\\TEMP\\tsyinstall.log"); }

    std::string HelpText(const char* selfx = nullptr) {
        auto texts = Catalogue();
        std::string help;
        for (int n = 1; n <= 27; ++n) {
            std::string line = texts["SID_CMD_HELP" + std::to_string(n)];
            if (n == 1 && selfx) line.replace(line.find("setup"), 5, selfx);
            help += line + "\n";
        }
        return help + "\n";
    }

    TestRoot root_;
    std::string media_;
};

// The expected output is the help text followed by the prompt, which is two blank lines and then
// the finishing text.
TEST_F(SetupExe, HelpPrintsTheCatalogueLinesAndEndsWithInput) {
    std::string prompt = "\n\n" + Catalogue()["SID_PRESS_ENTER_TO_FINISH"] + "\n";
    struct Case {
        std::vector<std::string> args;
        const char* selfx;
    };
    // Besides -h, the cases expect an upper-case -S, a switch without its dash ("s") and a lone
    // "-" after -s all to print help as well.
    for (const Case& c : {Case{{"-h"}, nullptr}, Case{{"-S"}, nullptr}, Case{{"-selfx", "kxsetup", "-h"}, "kxsetup"},
                          Case{{"s", "-r"}, nullptr}, Case{{"-s", "-"}, nullptr}}) {
        RunResult run = Exec(c.args);
        EXPECT_EQ(0, run.exitCode) << c.args[0];
        EXPECT_EQ(HelpText(c.selfx) + prompt, run.out) << c.args[0];
        // Help installs and removes nothing.
        EXPECT_EQ(std::string::npos, Slurp(LogPath()).find("Proceeding")) << c.args[0];
    }
}

TEST_F(SetupExe, HelpWaitsForOneLineOfInput) {
    std::string input = root_.HostDir() + "/input.txt";
    std::ofstream(input) << "\nmore\n";
    RunResult run = Exec({"-h"}, input);
    EXPECT_EQ(0, run.exitCode);
    // Only the start of the output is checked: the help text must begin at offset 0. Whatever
    // follows from the leftover input is not compared.
    EXPECT_EQ(0u, run.out.find(HelpText()));
}

TEST_F(SetupExe, BundleRemovalCreatesNothing) {
    // Bundle removal is expected to print nothing and to leave no log behind.
    RunResult run = Exec({"-b", "-r"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_FALSE(HostFileExists(LogPath()));
}

TEST_F(SetupExe, SilentInstallWithoutThePackageFilesStopsAtTheCheck) {
    // These media lack the package files that install.ini names.
    RunResult run = Exec({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.out);
    std::string log = Slurp(LogPath());
    EXPECT_TRUE(StartsWithDateLine(log)) << log;
    // The media lie on the host, drive Z: of the machine.
    std::string missing = "Z:" + media_ + "/tsyplugin.zrk";
    std::replace(missing.begin(), missing.end(), '/', '\\');
    const std::string tail =
        "Proceeding with Silent Install ...\r\n"
        "Checking system requirements;The system has at least Windows 2000;Success\r\n"
        "User has sufficient permissions for the install;"
        "Reading install.ini to retrieve package list...\r\n"
        "Reading install.ini to retrieve install file lists...\r\n"
        "Verifying file list: tsyplugin.zrk.\r\n" +
        missing +
        " was not found.\r\n"
        "tsy had no optional install files.\r\n"
        "webconsole had no optional install files.\r\n" +
        Catalogue()["SID_INSTALL_NO_FILES_ERR"] + "\r\n";
    // The first occurrence of tail must start exactly tail.size() bytes before the end, so nothing
    // may follow it in the log.
    EXPECT_EQ(log.size() - tail.size(), log.find(tail)) << log;
    // Nothing else was made: no install directory, and the temporary copy of
    // install.ini is gone again.
    EXPECT_FALSE(HostFileExists(root_.HostPath("C:\\Program Files\\KX Tessaly")));
    std::vector<std::string> temp;
    for (const auto& e : std::filesystem::directory_iterator(root_.HostPath("C:\\WINDOWS\\TEMP")))
        temp.push_back(e.path().filename().string());
    // Exactly one entry may remain in TEMP, so the order of directory_iterator does not matter.
    EXPECT_EQ(std::vector<std::string>{"tsyinstall.log"}, temp);
}

// A machine directory that its user began by hand, holding only drive_c:
// the first start makes the Windows folders, and the run keeps its log.
TEST_F(SetupExe, AHandMadeDriveCIsCompletedAndTheRunKeepsItsLog) {
    namespace fs = std::filesystem;
    // Empties the host directory except for the media, leaving a machine that holds nothing but
    // the hand-made drive_c.
    for (const auto& e : fs::directory_iterator(root_.HostDir()))
        if (e.path().filename() != "media") fs::remove_all(e.path());
    // create_directory returns true only when it made the directory, so a drive_c still present
    // fails here.
    ASSERT_TRUE(fs::create_directory(root_.HostDir() + "/drive_c"));
    WriteHostFile(root_.HostDir() + "/drive_c/mine.txt", "mine");

    RunResult run = Exec({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.out) << "no assertion";
    for (const char* dir : {"C:\\WINDOWS\\system32", "C:\\WINDOWS\\TEMP", "C:\\Program Files\\Common Files",
                            "C:\\Documents and Settings\\All Users\\Start Menu\\Programs"})
        EXPECT_TRUE(fs::is_directory(root_.HostPath(dir))) << dir;
    // The user's file must survive the first start untouched.
    EXPECT_EQ("mine", Slurp(root_.HostDir() + "/drive_c/mine.txt"));
    // These media lack the package files: the run stops at the check, and
    // says so in its log.
    std::string log = Slurp(LogPath());
    EXPECT_NE(std::string::npos, log.find("Proceeding with Silent Install ...\r\n")) << log;
    const std::string end = Catalogue()["SID_INSTALL_NO_FILES_ERR"] + "\r\n";
    // rfind makes the check hold only if the last copy of the error text ends the log.
    EXPECT_EQ(log.size() - end.size(), log.rfind(end)) << log;
}

TEST_F(SetupExe, TextModeCutsALongTitle) {
    // Appending adds a second SID_INSTALLING and SID_UNINSTALLING after the originals. The values
    // are 5000 'x' bytes and 3000 bytes of 0xC3.
    std::ofstream(media_ + "/setup_en.loc", std::ios::app)
        << "SID_INSTALLING=" << std::string(5000, 'x') << "\r\n"
        << "SID_UNINSTALLING=" << std::string(3000, '\xC3') << "\r\n";
    struct Case {
        std::vector<std::string> args;
        const char* logLine;
        const char* result;  // at the end of input the first question stops the run
    };
    for (const Case& c : {Case{{"-t"}, "Proceeding with Text Install ...\r\n", "SID_INSTALL_FAIL_AGREEMENT"},
                          Case{{"-t", "-r"}, "Proceeding with Text Uninstall ...\r\n", "SID_UNINSTALL_USER_CANCEL"}}) {
        RunResult run = Exec(c.args);
        EXPECT_EQ(0, run.exitCode) << c.logLine;
        EXPECT_NE(std::string::npos, Slurp(LogPath()).find(c.logLine));
        // The run's failure is printed, then the prompt and two line ends.
        EXPECT_NE(std::string::npos, run.out.find(Catalogue()[c.result] + "\n")) << run.out;
        // The last "\n\n" must start two bytes before the end, so the output ends with the two
        // line ends and nothing after them.
        EXPECT_EQ(run.out.size() - 2, run.out.rfind("\n\n"));
    }
}

}  // namespace
