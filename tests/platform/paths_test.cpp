// Windows paths on the emulated machine: drives, case, length, "..",
// the current directory, directory listings and the system's directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "support/hostchild.h"
#include "support/hostilenames.h"
#include "support/testroot.h"

namespace {

// Each test gets its own TestRoot, and C turns a path relative to drive C into the host path under
// it; for example, C("work") is root.HostDir() + "/drive_c/work", which the machine shows as
// C:\work.
class PathsTest : public ::testing::Test {
protected:
    TestRoot root;
    std::string C(const std::string& rel) { return root.HostDir() + "/drive_c/" + rel; }
};

// Answers the normalised path, or "<error N>" with the last error when GetFullPathNameA returns
// zero, so that a success and a refusal can sit side by side in one expectation table.
std::string FullPath(const char* p) {
    char buf[win::MAX_PATH];
    char* part = nullptr;
    win::DWORD n = win::GetFullPathNameA(p, sizeof buf, buf, &part);
    return n ? std::string(buf) : "<error " + std::to_string(win::GetLastError()) + ">";
}

TEST_F(PathsTest, FullPathNormalisation) {
    // The directory is made on the host side and then made current, so that every relative case
    // below resolves against C:\work.
    ASSERT_EQ(::mkdir(C("work").c_str(), 0777), 0);
    ASSERT_TRUE(win::SetCurrentDirectoryA("C:\\work"));
    // Worked cases: "..\..\..\y" climbs from C:\work to C:\, stops there and gives C:\y; "C:rel"
    // uses the current directory on C; "Z:rel" falls back to the root of Z:; "name. " loses its
    // trailing dot and space.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"C:/a/b", "C:\\a\\b"},
        {"C:\\a\\..\\..\\..\\b", "C:\\b"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\.\\b\\", "C:\\a\\b\\"},
        {"x.txt", "C:\\work\\x.txt"},
        {".\\x", "C:\\work\\x"},
        {"..\\y", "C:\\y"},
        {"..\\..\\..\\y", "C:\\y"},
        {"\\z", "C:\\z"},
        {"C:rel", "C:\\work\\rel"},
        {"C:", "C:\\work"},
        {"c:\\", "c:\\"},
        {"C:\\work\\", "C:\\work\\"},
        {"Z:rel", "Z:\\rel"},
        {"name. ", "C:\\work\\name"},
        {"\\\\server\\share\\f", "<error 161>"},
        {"\\\\.\\C:\\f", "<error 161>"},
        {"\\\\?\\C:\\f", "<error 161>"},
        {"C:\\dir\\NUL", "<error 161>"},
        {"con", "<error 161>"},
        {"C:\\com1.txt", "<error 161>"},
        {"C:\\a*b", "<error 123>"},
        {"C:\\a\"b", "<error 123>"},
        // Already in the full form, or nearly so.
        {"C:\\a\\b.", "C:\\a\\b"},
        {"C:\\a\\\\b", "C:\\a\\b"},
        {"C:\\a\\ b", "C:\\a\\ b"},
        {"C:\\a\\com0", "C:\\a\\com0"},
        {"C:\\LPT1\\x", "<error 161>"},
        {"C:\\a\\clock$.txt", "<error 161>"},
        {"C:\\a\\CONOUT$", "<error 161>"},
        {"C:\\nul .txt\\x", "<error 161>"},
        {"C:\\a\\b\tc", "<error 123>"},
    };
    // The input is streamed with each failure so that the failing row can be named.
    for (const Case& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << c.in;
}

// The table the path guards are checked with: what the machine makes of
// each hostile name under a root.
TEST_F(PathsTest, HostileNamesUnderARoot) {
    // The expected result of each name comes from the shared HostileNames table, and only the
    // first 40 characters of a name go into a failure message.
    for (const HostileName& h : HostileNames()) {
        const std::string path = "C:\\Root\\" + h.name;
        EXPECT_EQ(FullPath(path.c_str()), h.resolved) << h.name.substr(0, 40) << ": " << h.why;
    }
}

TEST_F(PathsTest, DotDotNeverLeavesTheDrive) {
    // machine.ini lies in the root, one level above drive C.
    EXPECT_EQ(win::_access("C:\\..\\machine.ini", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    win::FILE* f = win::fopen("C:\\..\\..\\escape.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(HostFileExists(C("escape.txt")));
    EXPECT_FALSE(HostFileExists(root.HostDir() + "/escape.txt"));
}

TEST_F(PathsTest, RefusedNamesFailLikeWindows) {
    // UNC paths, device names in any directory and an undefined drive letter all make fopen fail
    // with ENOENT, as the Windows runtime does.
    for (const char* p : {"\\\\server\\share\\f.txt", "C:\\NUL", "C:\\dir\\aux.txt", "Q:\\nodrive.txt"}) {
        EXPECT_EQ(win::fopen(p, "w"), nullptr) << p;
        EXPECT_EQ(errno, ENOENT) << p;
    }
    // For the file calls, an undefined drive is reported as a missing path.
    EXPECT_EQ(win::GetFileAttributesA("Q:\\x"), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST_F(PathsTest, ComponentsResolveWithoutRegardToCase) {
    ASSERT_EQ(::mkdir(C("MixedDir").c_str(), 0777), 0);
    // The host file is spelled File.TXT, and it is opened below by another spelling.
    WriteHostFile(C("MixedDir/File.TXT"), "data");
    win::FILE* f = win::fopen("c:\\MIXEDDIR\\file.txt", "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is zeroed so that the four bytes read still leave a NUL at index 4 for
    // EXPECT_STREQ.
    char buf[8] = {0};
    EXPECT_EQ(std::fread(buf, 1, 4, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(buf, "data");

    // A new name keeps the caller's spelling inside the existing directory.
    f = win::fopen("C:\\mixeddir\\NewName.Txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A new leaf keeps the caller's spelling, while the existing directory keeps its host spelling
    // MixedDir.
    EXPECT_TRUE(HostFileExists(C("MixedDir/NewName.Txt")));
    EXPECT_EQ(win::_access("C:\\MIXEDDIR\\NEWNAME.TXT", 0), 0);

    // An exact host match wins over others differing only in case.
    WriteHostFile(C("MixedDir/file.txt"), "lower");
    // Both File.TXT and file.txt now exist, and the exact spelling must win, which gives "lower"
    // rather than "data".
    f = win::fopen("C:\\MixedDir\\file.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf, 1, 5, f), 5u);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, 5), "lower");
}

TEST_F(PathsTest, MaxPathLimit) {
    // The directory name is "C:\" plus 200 letters, 203 characters in all; for the case of 259,
    // the leaf is 259 - 203 - 1 = 55 characters.
    std::string dir = "C:\\" + std::string(200, 'd');
    ASSERT_EQ(win::_mkdir(dir.c_str()), 0);
    struct Case {
        size_t length;
        bool works;
    } cases[] = {{258, true}, {259, true}, {260, false}, {300, false}};
    for (const Case& c : cases) {
        std::string p = dir + "\\" + std::string(c.length - dir.size() - 1, 'f');
        ASSERT_EQ(p.size(), c.length);
        win::FILE* f = win::fopen(p.c_str(), "w");
        if (c.works) {
            EXPECT_NE(f, nullptr) << c.length;
        } else {
            EXPECT_EQ(f, nullptr) << c.length;
            // An overlong path gives ENOENT to the runtime and ERROR_FILENAME_EXCED_RANGE to the
            // Windows error.
            EXPECT_EQ(errno, ENOENT) << c.length;
            EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE) << c.length;
        }
        if (f) std::fclose(f);
    }
    // A short relative name over a long current directory counts in full.
    ASSERT_TRUE(win::SetCurrentDirectoryA(dir.c_str()));
    // The 60-character relative name becomes 203 + 1 + 60 = 264 characters once the current
    // directory is prefixed, which is over the limit.
    EXPECT_EQ(win::fopen(std::string(60, 'r').c_str(), "w"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PathsTest, RelativePathsUseTheCurrentDirectory) {
    char buf[win::MAX_PATH];
    ASSERT_EQ(win::_chdir("c:\\windows"), 0);
    ASSERT_NE(win::_getcwd(buf, sizeof buf), nullptr);
    // The current directory keeps the caller's lowercase spelling, but the file made below lands
    // in the host's WINDOWS directory.
    EXPECT_STREQ(buf, "c:\\windows");  // kept as the caller spelled it
    win::FILE* f = win::fopen("rel.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(HostFileExists(C("WINDOWS/rel.txt")));
    EXPECT_EQ(win::_access("system32\\..\\rel.txt", 0), 0);
    // Moves to the uppercase spelling, so the lengths below count "C:\WINDOWS" as 10 characters.
    ASSERT_EQ(win::_chdir("C:\\WINDOWS"), 0);

    // A file given as the current directory fails with ERROR_DIRECTORY, and a missing one with
    // ERROR_FILE_NOT_FOUND; neither failure changes the current directory, as the length check
    // below shows.
    EXPECT_FALSE(win::SetCurrentDirectoryA("C:\\WINDOWS\\rel.txt"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
    EXPECT_FALSE(win::SetCurrentDirectoryA("C:\\missing"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(win::GetCurrentDirectoryA(sizeof buf, buf), std::strlen("C:\\WINDOWS"));
    // A buffer that is too small gets the size needed including the NUL: 10 + 1 = 11.
    EXPECT_EQ(win::GetCurrentDirectoryA(4, buf), std::strlen("C:\\WINDOWS") + 1);

    // With a null buffer, _fullpath allocates the result, and the caller frees it with std::free.
    char* full = win::_fullpath(nullptr, "a\\..\\b.txt", 0);
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full, "C:\\WINDOWS\\b.txt");
    std::free(full);
}

// Host paths under drive_c map back to C:, and other host paths map to Z:; the other direction
// picks the host's spelling of each component, here WINDOWS and system32.
TEST_F(PathsTest, HostPathsMapBackToDrives) {
    EXPECT_EQ(win::WinPathOf(root.HostDir() + "/drive_c/WINDOWS"), "C:\\WINDOWS");
    EXPECT_EQ(win::WinPathOf("/usr/bin"), "Z:\\usr\\bin");
    EXPECT_EQ(win::HostPathOf("Z:\\usr\\bin"), "/usr/bin");
    EXPECT_EQ(win::HostPathOf("c:\\windows\\SYSTEM32"), root.HostDir() + "/drive_c/WINDOWS/system32");
}

TEST_F(PathsTest, ModuleFileName) {
    char exe[4096];
    // readlink does not NUL-terminate, so one byte is kept free for the terminator written on the
    // next line.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string expected = "Z:" + std::string(exe);
    for (char& c : expected)
        if (c == '/') c = '\\';
    char buf[win::MAX_PATH];
    ASSERT_EQ(win::GetModuleFileNameA(nullptr, buf, sizeof buf), expected.size());
    EXPECT_EQ(buf, expected);
    // Too small: cut, NUL-terminated, reported.
    EXPECT_EQ(win::GetModuleFileNameA(nullptr, buf, 5), 5u);
    EXPECT_STREQ(buf, expected.substr(0, 4).c_str());
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);

    // A program on drive C is named under C:.
    ASSERT_EQ(::mkdir(C("Tools").c_str(), 0777), 0);
    {
        // The helper is copied rather than linked so that its own path lies under drive_c; the
        // block closes both streams before chmod runs and the child starts.
        std::ifstream in(HelperPath("winchild_helper"), std::ios::binary);
        std::ofstream out(C("Tools/prog.exe"), std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(::chmod(C("Tools/prog.exe").c_str(), 0755), 0);
    HostChild child(C("Tools/prog.exe"), {"module"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "C:\\Tools\\prog.exe");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(PathsTest, SystemDirectories) {
    char buf[win::MAX_PATH];
    // The counts exclude the NUL: "C:\WINDOWS" is 10, "C:\WINDOWS\system32" is 19 and
    // "C:\WINDOWS\TEMP\" is 16; buffers that are too small get those counts plus one.
    EXPECT_EQ(win::GetWindowsDirectoryA(buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_EQ(win::GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\system32");
    EXPECT_EQ(win::GetTempPathA(sizeof buf, buf), 16u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP\\");
    EXPECT_EQ(win::GetTempPathA(3, buf), 17u);
    EXPECT_EQ(win::GetWindowsDirectoryA(buf, 10), 11u);

    // The machine's settings decide; TMP wins over the configured directory.
    ASSERT_TRUE(win::SetEnvironmentVariableA("TMP", "C:\\tmpdir"));
    // TMP is given without a trailing backslash and is answered with one, which makes 10
    // characters.
    EXPECT_EQ(win::GetTempPathA(sizeof buf, buf), 10u);
    EXPECT_STREQ(buf, "C:\\tmpdir\\");
}

// Collects names in the order FindFirstFileA and FindNextFileA give them; a failed first call
// yields a single "<error N>" entry instead, and a full listing must end with ERROR_NO_MORE_FILES.
std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    win::WIN32_FIND_DATAA d;
    win::HANDLE h = win::FindFirstFileA(pattern, &d);
    if (h == win::INVALID_HANDLE_VALUE) {
        names.push_back("<error " + std::to_string(win::GetLastError()) + ">");
        return names;
    }
    do names.push_back(d.cFileName);
    while (win::FindNextFileA(h, &d));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(win::FindClose(h));
    return names;
}

TEST_F(PathsTest, FindListsSortedWithoutRegardToCase) {
    ASSERT_EQ(::mkdir(C("list").c_str(), 0777), 0);
    for (const char* n : {"b", "A", "_x", "C.txt", "a1", "d.TXT", "noext"}) WriteHostFile(C("list/") + n, "12345");
    ASSERT_EQ(::mkdir(C("list/Sub").c_str(), 0777), 0);
    using V = std::vector<std::string>;
    // The order compares names as if they were in upper case, which is why "_x" (0x5F) comes after
    // every letter while "A" and "a1" stay together.
    EXPECT_EQ(List("C:\\list\\*"), (V{".", "..", "A", "a1", "b", "C.txt", "d.TXT", "noext", "Sub", "_x"}));
    EXPECT_EQ(List("C:\\LIST\\*.*"), (V{".", "..", "A", "a1", "b", "C.txt", "d.TXT", "noext", "Sub", "_x"}));
    EXPECT_EQ(List("C:\\list\\*.txt"), (V{"C.txt", "d.TXT"}));
    // "?" matches only one-character names, so "." is listed but ".." is not.
    EXPECT_EQ(List("C:\\list\\?"), (V{".", "A", "b"}));
    EXPECT_EQ(List("C:\\list\\noext.*"), (V{"noext"}));
    EXPECT_EQ(List("C:\\list\\SUB"), (V{"Sub"}));
    // A pattern with no match in an existing directory and a directory that is missing fail with
    // different codes.
    EXPECT_EQ(List("C:\\list\\*.none"), (V{"<error 2>"}));
    EXPECT_EQ(List("C:\\nolist\\*"), (V{"<error 3>"}));
    // The root of a drive has no "." entry, and "list" must appear in it exactly once.
    V rootList = List("C:\\*");
    ASSERT_FALSE(rootList.empty());
    EXPECT_NE(rootList[0], ".");
    EXPECT_EQ(std::count(rootList.begin(), rootList.end(), "list"), 1);

    win::WIN32_FIND_DATAA d;
    win::HANDLE h = win::FindFirstFileA("C:\\list\\Sub", &d);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(d.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
    win::FindClose(h);
    ASSERT_EQ(win::_chmod("C:\\list\\b", win::_S_IREAD), 0);
    h = win::FindFirstFileA("C:\\list\\b", &d);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // A read-only file is listed as ARCHIVE | READONLY, with its 5 bytes from "12345" held in the
    // low word of the size.
    EXPECT_EQ(d.dwFileAttributes, win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.nFileSizeHigh, 0u);
    win::FindClose(h);
    // A second FindClose on the handle that was already closed must fail.
    EXPECT_FALSE(win::FindClose(h));
}

}  // namespace
