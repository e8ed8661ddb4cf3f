// The machine root and its settings, the version query, time-outs and the
// process's Windows environment.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

// A fresh TestRoot creates the default Windows folders under its host directory and answers its
// defaults through MachineSetting. Its registry file starts with the REGEDIT4 header, and a drive
// letter maps to a host folder once the drives setting names it.
TEST(MachineTest, NewRootGetsItsDefaults) {
    TestRoot root;
    for (const char* dir : {"drive_c/WINDOWS/system32", "drive_c/WINDOWS/TEMP", "drive_c/Program Files"}) {
        struct stat st;
        EXPECT_EQ(::stat((root.HostDir() + "/" + dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    }
    EXPECT_EQ(win::WinRoot(), root.HostDir());
    EXPECT_EQ(win::MachineSetting("VERSION", "buildnumber", ""), "2600");
    EXPECT_EQ(win::MachineSetting("user", "administrator", ""), "1");
    EXPECT_EQ(win::MachineSetting("drives", "C", ""), "drive_c");
    // A section or key that is absent yields the third argument unchanged.
    EXPECT_EQ(win::MachineSetting("nosuch", "key", "fallback"), "fallback");
    EXPECT_EQ(ReadHostFile(root.HostDir() + "/system.reg").rfind("REGEDIT4", 0), 0u);
    root.SetSetting("drives", "D", "media");
    ASSERT_EQ(::mkdir((root.HostDir() + "/media").c_str(), 0777), 0);
    // The lower-case d: resolves through the D entry, and the backslash becomes a slash in the
    // host path.
    EXPECT_EQ(win::HostPathOf("d:\\x"), root.HostDir() + "/media/x");
}

// A root that its user began by hand is completed on its first start: each
// missing Windows folder and default file is made, what exists stays as it
// was, and the temporary directory takes a log.
TEST(MachineTest, APartialRootIsCompletedOnItsFirstStart) {
    // The user's own machine.ini already names drive C as drive_c, so the third case checks that a
    // kept file still answers the settings.
    const std::string ownIni =
        "[drives]\nC=drive_c\nZ=/\n\n[paths]\nTempDir=C:\\WINDOWS\\TEMP\n\n[user]\nadministrator=1\n";
    struct Case {
        const char* why;
        std::vector<std::string> dirs;                           // made by the user
        std::vector<std::pair<std::string, std::string>> files;  // made by the user, with content
    } cases[] = {
        {"an empty drive_c alone", {"drive_c"}, {}},
        {"drive_c with a file and some Windows folders of the user",
         {"drive_c/WINDOWS/TEMP"},
         {{"drive_c/mine.txt", "mine"}, {"drive_c/WINDOWS/TEMP/keep.log", "kept"}}},
        {"a machine.ini and a registry of the user, no drive_c",
         {},
         {{"machine.ini", ownIni}, {"system.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Own]\n\n"}}},
    };
    const char* const windowsDirs[] = {"drive_c/WINDOWS/system32",
                                       "drive_c/WINDOWS/TEMP",
                                       "drive_c/Program Files/Common Files",
                                       "drive_c/Documents and Settings/All Users/Start Menu/Programs",
                                       "drive_c/Documents and Settings/All Users/Desktop",
                                       "drive_c/Documents and Settings/Administrator"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestRoot root;
        namespace fs = std::filesystem;
        // TestRoot fills the root when it is created. Emptying it leaves only what the case lays
        // down, so the start below is the root's first.
        for (const auto& e : fs::directory_iterator(root.HostDir())) fs::remove_all(e.path());
        for (const std::string& d : c.dirs) fs::create_directories(root.HostDir() + "/" + d);
        for (const auto& f : c.files) WriteHostFile(root.HostDir() + "/" + f.first, f.second);
        // Dropping the machine state makes the next call find the root anew and complete it.
        win::testing::ResetMachine();

        ASSERT_EQ(win::WinRoot(), root.HostDir());
        for (const char* d : windowsDirs) EXPECT_TRUE(fs::is_directory(root.HostDir() + "/" + d)) << d;
        // Every file of the user reads back byte for byte, so completion only adds what is
        // missing.
        for (const auto& f : c.files) EXPECT_EQ(ReadHostFile(root.HostDir() + "/" + f.first), f.second) << f.first;
        EXPECT_NE(ReadHostFile(root.HostDir() + "/machine.ini").find("[drives]\nC=drive_c\n"), std::string::npos);
        EXPECT_EQ(ReadHostFile(root.HostDir() + "/system.reg").rfind("REGEDIT4", 0), 0u);
        EXPECT_EQ(win::MachineSetting("drives", "C", ""), "drive_c");

        // The log is opened for append in text mode through the runtime, and each newline reaches
        // the host file as CR LF.
        FILE* log = win::fopen("C:\\WINDOWS\\TEMP\\tsyinstall.log", "a");
        ASSERT_NE(log, nullptr);
        EXPECT_GE(std::fputs("Proceeding\n", log), 0);
        EXPECT_EQ(win::fclose(log), 0);
        EXPECT_EQ(ReadHostFile(root.HostDir() + "/drive_c/WINDOWS/TEMP/tsyinstall.log"), "Proceeding\r\n");
    }
}

TEST(MachineTest, VersionComesFromTheMachine) {
    TestRoot root;
    win::OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    // Five 4-byte DWORD fields plus a 128-character service-pack string give 20 + 128 = 148 bytes,
    // the size the caller announces.
    ASSERT_EQ(sizeof v, 148u);
    ASSERT_TRUE(win::GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, win::VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.dwMajorVersion, 5u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 2600u);
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 3");

    // A change to the version section made after the first call shows on the next one.
    root.SetSetting("version", "MajorVersion", "6");
    ASSERT_TRUE(win::GetVersionExA(&v));
    EXPECT_EQ(v.dwMajorVersion, 6u);

    // A declared size of 100 is below the 148 the structure needs, so the call is refused.
    v.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(win::GetVersionExA(&v));
    v.dwOSVersionInfoSize = sizeof v;
    // The fail section makes the call fail even with a valid size.
    root.SetSetting("fail", "GetVersionEx", "1");
    EXPECT_FALSE(win::GetVersionExA(&v));
}

// Unset and unparseable scales leave the time-out as given. A scale of 0.02 turns 30000 into 600,
// 2 turns 5000 into 10000, and zero stays zero. 0.001 times 100 is a tenth of a millisecond, and
// it is expected as 1.
TEST(MachineTest, TimeoutsScale) {
    struct Case {
        const char* scale;
        int ms;
        int expected;
    } cases[] = {
        {nullptr, 30000, 30000}, {"0.02", 30000, 600}, {"0.001", 100, 1},
        {"0.5", 0, 0},           {"bogus", 500, 500},  {"2", 5000, 10000},
    };
    for (const Case& c : cases) {
        if (c.scale)
            ::setenv("WIN_TIMEOUT_SCALE", c.scale, 1);
        else
            ::unsetenv("WIN_TIMEOUT_SCALE");
        EXPECT_EQ(win::TimeoutMs(c.ms), c.expected) << (c.scale ? c.scale : "unset") << " " << c.ms;
    }
    ::unsetenv("WIN_TIMEOUT_SCALE");
}

TEST(EnvironmentTest, MachineEnvironmentWithoutRegardToCase) {
    TestRoot root;
    ASSERT_NE(win::getenv("systemroot"), nullptr);
    EXPECT_STREQ(win::getenv("SYSTEMROOT"), "C:\\WINDOWS");
    EXPECT_EQ(win::getenv("HOME"), nullptr);  // the host's variables are not the machine's

    char buf[64];
    EXPECT_EQ(win::GetEnvironmentVariableA("windir", buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    // C:\WINDOWS has 10 characters, which a 5-byte buffer cannot hold, so the answer is 11, the
    // size needed with the terminator.
    EXPECT_EQ(win::GetEnvironmentVariableA("windir", buf, 5), 11u);
    EXPECT_EQ(win::GetEnvironmentVariableA("nothing", buf, sizeof buf), 0u);
    // A missing variable returns 0 and records ERROR_ENVVAR_NOT_FOUND.
    EXPECT_EQ(win::GetLastError(), win::ERROR_ENVVAR_NOT_FOUND);

    ASSERT_EQ(win::_putenv("MyVar=one"), 0);
    char* first = win::getenv("MYVAR");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "one");
    ASSERT_TRUE(win::SetEnvironmentVariableA("myvar", "two"));
    EXPECT_STREQ(win::getenv("MyVar"), "two");
    // An empty value after the equals sign removes the variable.
    ASSERT_EQ(win::_putenv("MYVAR="), 0);
    EXPECT_EQ(win::getenv("MyVar"), nullptr);
    EXPECT_EQ(win::_putenv("noequals"), -1);
    EXPECT_FALSE(win::SetEnvironmentVariableA("a=b", "x"));

    // Only defined names are replaced, so %undefined% and the lone trailing percent stay as
    // written. The result has 10 + 2 + 12 + 5 = 29 characters, and the count of 30 includes the
    // terminator.
    EXPECT_EQ(win::ExpandEnvironmentStringsA("%SystemRoot%\\x %undefined% 100%", buf, sizeof buf), 30u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\x %undefined% 100%");
    // A 3-byte buffer cannot hold the expansion, so the needed size of 11 comes back.
    EXPECT_EQ(win::ExpandEnvironmentStringsA("%windir%", buf, 3), 11u);

    char* block = win::GetEnvironmentStringsA();
    std::string previous;
    int count = 0;
    // The block is a run of NUL-terminated name=value entries ended by an empty one. The names,
    // compared in upper case, must rise strictly, so the block is sorted without regard to case
    // and has no duplicate.
    for (char* p = block; *p; p += std::strlen(p) + 1, ++count) {
        std::string entry(p);
        std::string name = entry.substr(0, entry.find('='));
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_LT(previous, name);
        previous = name;
    }
    EXPECT_GT(count, 5);
    win::FreeEnvironmentStringsA(block);

    // A fresh machine reads its environment afresh.
    root.SetSetting("environment", "Extra", "value");
    // The environment section is read when the machine starts, so the added setting shows only
    // after the reset.
    win::testing::ResetMachine();
    EXPECT_STREQ(win::getenv("EXTRA"), "value");
}

}  // namespace
