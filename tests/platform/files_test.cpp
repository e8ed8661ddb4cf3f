// The runtime's file calls: text and binary streams, read-only files,
// modes, directories, renames, copies, temporary names and the fault seam.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/hostchild.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    TestRoot root;
    std::string C(const std::string& rel) { return root.HostDir() + "/drive_c/" + rel; }
};

std::string ReadStream(const char* path, const char* mode) {
    win::FILE* f = win::fopen(path, mode);
    if (!f) return "<open failed>";
    std::string out;
    char buf[1000];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Each case is written once through a text stream, then read back both as text and as binary, and
// its disk form is written again through a binary stream; this pins the LF to CR LF conversion in
// both directions.
TEST_F(FilesTest, TextAndBinaryStreamsByteForByte) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    // written is what the program puts through the text stream; textOnDisk is the host bytes
    // expected. A lone CR and a NUL pass unchanged, so "\r\n" written becomes CR CR LF on disk and
    // folds back to "\r\n" when read.
    struct Case {
        std::string written;
        std::string textOnDisk;
        // clang-format off
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"no newline", "no newline"},
        {"cr\rlone\r\n", "cr\rlone\r\r\n"},
        {std::string("nul\0\n", 5), std::string("nul\0\r\n", 6)},
        {"\n\n", "\r\n\r\n"},
        {big, [&] {
             std::string s;
             // The expected disk form: each '\n' becomes "\r\n" and every other byte is copied.
             for (char c : big) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }()},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Mode "w" truncates, so the previous case's longer text cannot leave bytes behind in
        // C:\t.txt.
        win::FILE* f = win::fopen("C:\\t.txt", "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(c.written.data(), 1, c.written.size(), f), c.written.size());
        std::fclose(f);
        EXPECT_EQ(ReadHostFile(C("t.txt")), c.textOnDisk);
        EXPECT_EQ(ReadStream("C:\\t.txt", "r"), c.written);
        // A binary read must see the raw CR LF pairs, the same bytes ReadHostFile found on the
        // host.
        EXPECT_EQ(ReadStream("C:\\t.txt", "rb"), c.textOnDisk);

        // The disk form goes through a binary stream and must arrive unchanged, with no second
        // expansion of the CR LF pairs it already holds.
        f = win::fopen("C:\\b.bin", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.textOnDisk.data(), 1, c.textOnDisk.size(), f);
        std::fclose(f);
        EXPECT_EQ(ReadHostFile(C("b.bin")), c.textOnDisk);
    }
}

TEST_F(FilesTest, CrLfSplitAcrossReads) {
    // Put a CR LF across every read boundary the stream might use.
    for (size_t at : {4095u, 4096u, 8191u, 8192u, 8193u}) {
        std::string raw(at, 'x');
        raw += "\r\nend\r";
        WriteHostFile(C("split.txt"), raw);
        std::string expect(at, 'x');
        expect += "\nend\r";
        EXPECT_EQ(ReadStream("C:\\split.txt", "rt"), expect) << at;

        // The same file through a text-mode descriptor with a 4096-byte buffer, so the pair is
        // also split between _read calls, not only between stream refills.
        int fd = win::_open("C:\\split.txt", win::_O_RDONLY | win::_O_TEXT);
        ASSERT_GE(fd, 0);
        std::string got;
        char buf[4096];
        int n;
        while ((n = win::_read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        win::_close(fd);
        EXPECT_EQ(got, expect) << at;
    }
}

TEST_F(FilesTest, TextStreamPositionsAreFileOffsets) {
    WriteHostFile(C("lines.txt"), "one\r\ntwo\r\nthree\r\n");
    win::FILE* f = win::fopen("C:\\lines.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    // ftell gives the disk offset: "one\n" was 4 bytes to the caller but 5 on disk, and the next
    // line ends at 10. fseek to such a value must land on a line start again.
    long pos = std::ftell(f);
    EXPECT_EQ(pos, 5);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "two\n");
    EXPECT_EQ(std::ftell(f), 10);
    ASSERT_EQ(std::fseek(f, pos, SEEK_SET), 0);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "two\n");
    std::fclose(f);

    f = win::fopen("C:\\lines.txt", "a");
    ASSERT_NE(f, nullptr);
    std::fputs("four\n", f);
    // Append mode starts at the 17-byte end, and "four\n" takes 6 bytes on disk as "four\r\n", so
    // ftell gives 23.
    EXPECT_EQ(std::ftell(f), 23);
    std::fclose(f);
    EXPECT_EQ(ReadHostFile(C("lines.txt")), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(FilesTest, DescriptorTextMode) {
    int fd = win::_open("C:\\d.txt", win::_O_WRONLY | win::_O_CREAT | win::_O_TEXT, win::_S_IWRITE);
    ASSERT_GE(fd, 0);
    // _write in text mode returns the 4 bytes the caller gave, not the 6 bytes that reach the
    // disk.
    EXPECT_EQ(win::_write(fd, "a\nb\n", 4), 4);
    win::_close(fd);
    EXPECT_EQ(ReadHostFile(C("d.txt")), "a\r\nb\r\n");
    fd = win::_open("C:\\d.bin", win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY, win::_S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(win::_write(fd, "a\nb\n", 4), 4);
    EXPECT_EQ(win::_lseek(fd, 0, SEEK_END), 4);
    win::_close(fd);
    EXPECT_EQ(ReadHostFile(C("d.bin")), "a\nb\n");
}

TEST_F(FilesTest, WriteToAClosedDescriptorIsAnInvalidHandle) {
    struct Case {
        const char* what;
        int oflag;
        unsigned count;
    } cases[] = {
        {"nothing to write: only the descriptor is looked at", win::_O_BINARY, 0},
        {"bytes in binary mode: the write itself finds it closed", win::_O_BINARY, 4},
        {"bytes in text mode: converted, then refused", win::_O_TEXT, 4},
    };
    for (const Case& c : cases) {
        int fd = win::_open("C:\\closed.txt", win::_O_WRONLY | win::_O_CREAT | c.oflag, win::_S_IWRITE);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(win::_close(fd), 0) << c.what;
        // errno and the last error are cleared first, so values left by an earlier call cannot
        // satisfy the checks below.
        win::SetLastError(0);
        errno = 0;
        EXPECT_EQ(win::_write(fd, "a\nb\n", c.count), -1) << c.what;
        EXPECT_EQ(errno, EBADF) << c.what;
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE) << c.what;
        // No case leaves bytes in the file, the text-mode one included, even though its conversion
        // runs before the refusal.
        EXPECT_EQ(ReadHostFile(C("closed.txt")), "") << c.what;
    }
}

TEST_F(FilesTest, ReadOnlyFilesRefuseChangesEvenForRoot) {
    WriteHostFile(C("ro.txt"), "keep");
    ASSERT_EQ(win::_chmod("C:\\ro.txt", win::_S_IREAD), 0);
    struct win::_stat st;
    ASSERT_EQ(win::_stat("C:\\ro.txt", &st), 0);
    // 0100444 is a regular file readable by all and writable by none, the mode _chmod(_S_IREAD)
    // must give.
    EXPECT_EQ(st.st_mode, 0100444);
    EXPECT_EQ(win::GetFileAttributesA("C:\\ro.txt") & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);

    // Every mode that could change the file is refused with EACCES, "r+" included, whatever the
    // host process itself may write to.
    for (const char* mode : {"w", "a", "r+", "wb"}) {
        EXPECT_EQ(win::fopen("C:\\ro.txt", mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    EXPECT_EQ(win::_open("C:\\ro.txt", win::_O_WRONLY), -1);
    // _access mode 2 asks for write access and fails; mode 4 asks for read access and succeeds.
    EXPECT_EQ(win::_access("C:\\ro.txt", 2), -1);
    EXPECT_EQ(win::_access("C:\\ro.txt", 4), 0);
    EXPECT_EQ(win::_unlink("C:\\ro.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(win::DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    EXPECT_EQ(win::rename("C:\\ro.txt", "C:\\other.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    struct win::_utimbuf times = {1000, 1000};
    EXPECT_EQ(win::_utime("C:\\ro.txt", &times), -1);
    EXPECT_EQ(ReadStream("C:\\ro.txt", "r"), "keep");

    // Giving write access back shows 0100666 and allows the unlink, which also leaves the root
    // clean.
    ASSERT_EQ(win::_chmod("C:\\ro.txt", win::_S_IREAD | win::_S_IWRITE), 0);
    ASSERT_EQ(win::_stat("C:\\ro.txt", &st), 0);
    EXPECT_EQ(st.st_mode, 0100666);
    EXPECT_EQ(win::_unlink("C:\\ro.txt"), 0);
}

TEST_F(FilesTest, ChmodKeepsDirectoriesTraversable) {
    ASSERT_EQ(win::_mkdir("C:\\dir"), 0);
    WriteHostFile(C("dir/inner.txt"), "x");
    // Making a directory read-only removes only the host write bit; the owner execute bit stays,
    // so the directory can still be entered, as the read of inner.txt below shows.
    ASSERT_EQ(win::_chmod("C:\\dir", win::_S_IREAD), 0);
    struct stat host;
    ASSERT_EQ(::stat(C("dir").c_str(), &host), 0);
    EXPECT_TRUE(host.st_mode & S_IXUSR);
    EXPECT_TRUE(host.st_mode & S_IRUSR);
    EXPECT_FALSE(host.st_mode & S_IWUSR);
    struct win::_stat st;
    ASSERT_EQ(win::_stat("C:\\dir", &st), 0);
    // The Windows view of a read-only directory is 040555, and 040777 once write access is back.
    EXPECT_EQ(st.st_mode, 040555);
    EXPECT_EQ(ReadStream("C:\\dir\\inner.txt", "r"), "x");
    ASSERT_EQ(win::_chmod("C:\\dir", win::_S_IREAD | win::_S_IWRITE), 0);
    ASSERT_EQ(::stat(C("dir").c_str(), &host), 0);
    EXPECT_TRUE(host.st_mode & S_IXUSR);
    ASSERT_EQ(win::_stat("C:\\dir", &st), 0);
    EXPECT_EQ(st.st_mode, 040777);
}

TEST_F(FilesTest, StatModesAndSizes) {
    WriteHostFile(C("prog.EXE"), "MZ");
    WriteHostFile(C("data.bin"), std::string(1234, 'z'));
    struct Case {
        const char* path;
        int mode;
        int64_t size;
    } cases[] = {
        {"C:\\data.bin", 0100666, 1234}, {"C:\\prog.exe", 0100777, 2}, {"C:\\WINDOWS", 040777, 0}, {"C:\\", 040777, 0}};
    for (const Case& c : cases) {
        struct win::_stat st;
        ASSERT_EQ(win::_stat(c.path, &st), 0) << c.path;
        EXPECT_EQ(st.st_mode, c.mode) << c.path;
        EXPECT_EQ(st.st_size, c.size) << c.path;
    }
    struct win::_stat st;
    EXPECT_EQ(win::_stat("C:\\missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // _utime sets the modification time, and _stat must read back the same value.
    struct win::_utimbuf times = {315626635, 315626635};
    ASSERT_EQ(win::_utime("C:\\data.bin", &times), 0);
    ASSERT_EQ(win::_stat("C:\\data.bin", &st), 0);
    EXPECT_EQ(st.st_mtime, 315626635);
}

TEST_F(FilesTest, DirectoryErrors) {
    WriteHostFile(C("file.txt"), "x");
    ASSERT_EQ(win::_mkdir("C:\\full"), 0);
    WriteHostFile(C("full/f"), "x");
    // Each failing call is checked for a -1 return, its errno and the Windows last error together.
    auto check = [](const char* what, int rc, int err, win::DWORD last) {
        EXPECT_EQ(rc, -1) << what;
        EXPECT_EQ(errno, err) << what;
        EXPECT_EQ(win::GetLastError(), last) << what;
    };
    check("mkdir existing", win::_mkdir("C:\\full"), EEXIST, win::ERROR_ALREADY_EXISTS);
    check("mkdir no parent", win::_mkdir("C:\\no\\child"), ENOENT, win::ERROR_PATH_NOT_FOUND);
    // "C:\FULL" finds the directory made as "full", since names match without regard to case.
    check("rmdir not empty", win::_rmdir("C:\\FULL"), win::W_ENOTEMPTY, win::ERROR_DIR_NOT_EMPTY);
    check("rmdir missing", win::_rmdir("C:\\missing"), ENOENT, win::ERROR_FILE_NOT_FOUND);
    // Removing a plain file with _rmdir gives W_ENOTEMPTY in errno but ERROR_DIRECTORY as the last
    // error.
    check("rmdir a file", win::_rmdir("C:\\file.txt"), win::W_ENOTEMPTY, win::ERROR_DIRECTORY);
    check("open a directory", win::_open("C:\\full", win::_O_RDONLY), EACCES, win::ERROR_ACCESS_DENIED);
    check("exclusive create", win::_open("C:\\file.txt", win::_O_CREAT | win::_O_EXCL | win::_O_WRONLY, 0), EEXIST,
          win::ERROR_FILE_EXISTS);
    check("unlink missing", win::_unlink("C:\\nothing"), ENOENT, win::ERROR_FILE_NOT_FOUND);
    check("unlink a directory", win::_unlink("C:\\full"), EACCES, win::ERROR_ACCESS_DENIED);
    check("open in missing dir", win::_open("C:\\no\\f", win::_O_RDONLY), ENOENT, win::ERROR_PATH_NOT_FOUND);

    ASSERT_EQ(win::_chdir("C:\\full"), 0);
    // The current directory cannot be removed. The test must chdir away and unlink f before the
    // final _rmdir can succeed.
    check("rmdir current", win::_rmdir("C:\\full"), EACCES, win::ERROR_SHARING_VIOLATION);
    ASSERT_EQ(win::_chdir("C:\\"), 0);
    ASSERT_EQ(win::_unlink("C:\\full\\f"), 0);
    EXPECT_EQ(win::_rmdir("C:\\full"), 0);
}

TEST_F(FilesTest, RenameAndMove) {
    WriteHostFile(C("a.txt"), "A");
    WriteHostFile(C("b.txt"), "B");
    // Renaming onto an existing name fails even when the target differs only in case, B.TXT
    // against b.txt.
    EXPECT_EQ(win::rename("C:\\a.txt", "C:\\B.TXT"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(win::MoveFileA("C:\\a.txt", "C:\\b.txt"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    // Only MOVEFILE_REPLACE_EXISTING lets the move overwrite; b.txt then holds "A" and a.txt is
    // gone.
    EXPECT_TRUE(win::MoveFileExA("C:\\a.txt", "C:\\b.txt", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadHostFile(C("b.txt")), "A");
    EXPECT_FALSE(HostFileExists(C("a.txt")));

    // Changing only the case renames the entry.
    EXPECT_EQ(win::rename("C:\\b.txt", "C:\\Bee.TXT"), 0);
    // The source "bee.txt" matches Bee.TXT without regard to case, and the host entry takes the
    // new spelling exactly.
    EXPECT_EQ(win::rename("C:\\bee.txt", "C:\\BEE.txt"), 0);
    EXPECT_TRUE(HostFileExists(C("BEE.txt")));
    EXPECT_FALSE(HostFileExists(C("Bee.TXT")));

    EXPECT_EQ(win::rename("C:\\missing", "C:\\x"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(win::rename("C:\\BEE.txt", "C:\\nodir\\x"), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(win::_mkdir("C:\\d1"), 0);
    EXPECT_EQ(win::rename("C:\\d1", "C:\\d2"), 0);
    EXPECT_TRUE(HostFileExists(C("d2")));
}

TEST_F(FilesTest, CopyFileKeepsReadOnlyAndRefusesExisting) {
    WriteHostFile(C("src.txt"), "payload");
    ASSERT_EQ(win::_chmod("C:\\src.txt", win::_S_IREAD), 0);
    // With fail-if-exists TRUE the first copy succeeds and takes on the source's read-only
    // attribute.
    EXPECT_TRUE(win::CopyFileA("C:\\src.txt", "C:\\dst.txt", win::TRUE));
    EXPECT_EQ(ReadHostFile(C("dst.txt")), "payload");
    EXPECT_NE(win::GetFileAttributesA("C:\\dst.txt") & win::FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(win::CopyFileA("C:\\src.txt", "C:\\dst.txt", win::TRUE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
    EXPECT_FALSE(win::CopyFileA("C:\\src.txt", "C:\\dst.txt", win::FALSE));  // target is read-only
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(win::CopyFileA("C:\\none.txt", "C:\\x.txt", win::FALSE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

// Windows has no execute permission: whatever way the runtime creates a
// file, CreateProcess can start it, while _stat keeps the Windows modes.
TEST_F(FilesTest, CreatedFilesCanBeStartedAndKeepWindowsModes) {
    // umask 022 makes the host modes below predictable; the saved mask is restored after the loop.
    mode_t savedMask = ::umask(022);
    WriteHostFile(C("plain.txt"), "host file");
    ::chmod(C("plain.txt").c_str(), 0644);
    WriteHostFile(C("ro.txt"), "read only");
    ::chmod(C("ro.txt").c_str(), 0444);
    // _O_EXCL makes each case create a new file; the helper is true only when both the open and
    // the close succeed.
    auto openWith = [](const char* path, int pmode) {
        int fd = win::_open(path, win::_O_WRONLY | win::_O_CREAT | win::_O_EXCL | win::_O_BINARY, pmode);
        return fd >= 0 && win::_close(fd) == 0;
    };
    auto streamWith = [](const char* path, const char* mode) {
        win::FILE* f = win::fopen(path, mode);
        return f != nullptr && std::fclose(f) == 0;
    };
    struct Case {
        const char* how;
        const char* path;
        std::function<bool(const char*)> create;
        // Writable files get 0755 on the host and read-only ones 0555, so the execute bits are set
        // for all in each case, while the Windows mode keeps 0666 or 0444, or 0777 for a .exe
        // name.
        unsigned hostMode;  // under umask 022
        unsigned winMode;
    };
    // clang-format off
    const Case cases[] = {
        {"_open writable", "C:\\open.txt", [&](const char* p) { return openWith(p, win::_S_IREAD | win::_S_IWRITE); },
         0755, 0100666},
        {"_open read-only", "C:\\openro.txt", [&](const char* p) { return openWith(p, win::_S_IREAD); }, 0555,
         0100444},
        {"fopen w", "C:\\stream.txt", [&](const char* p) { return streamWith(p, "w"); }, 0755, 0100666},
        {"fopen ab", "C:\\append.bin", [&](const char* p) { return streamWith(p, "ab"); }, 0755, 0100666},
        {"copy of a host file without execute bits", "C:\\copy.txt",
         [](const char* p) { return win::CopyFileA("C:\\plain.txt", p, win::TRUE) != 0; }, 0755, 0100666},
        {"copy of a read-only file", "C:\\copyro.txt",
         [](const char* p) { return win::CopyFileA("C:\\ro.txt", p, win::TRUE) != 0; }, 0555, 0100444},
        {"_open of a program name", "C:\\tool.exe",
         [&](const char* p) { return openWith(p, win::_S_IREAD | win::_S_IWRITE); }, 0755, 0100777},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(c.create(c.path));
        struct stat host;
        ASSERT_EQ(::stat(root.HostPath(c.path).c_str(), &host), 0);
        EXPECT_EQ(host.st_mode & 07777, c.hostMode);
        struct win::_stat st;
        ASSERT_EQ(win::_stat(c.path, &st), 0);
        EXPECT_EQ(st.st_mode, c.winMode);
        // Toggling the read-only attribute keeps the file startable.
        ASSERT_EQ(win::_chmod(c.path, win::_S_IREAD), 0);
        ASSERT_EQ(win::_chmod(c.path, win::_S_IREAD | win::_S_IWRITE), 0);
        ASSERT_EQ(::stat(root.HostPath(c.path).c_str(), &host), 0);
        // After read-only is set and cleared again, all three execute bits must still be present
        // on the host.
        EXPECT_EQ(host.st_mode & 0111, 0111u);
    }
    ::umask(savedMask);

    // A program written through the runtime starts.
    ASSERT_EQ(win::_mkdir("C:\\bin"), 0);
    win::FILE* f = win::fopen("C:\\bin\\tool.exe", "wb");
    ASSERT_NE(f, nullptr);
    // A shell script named tool.exe, written in binary so its LFs stay plain; exit status 7 coming
    // back from Wait shows the host started it.
    std::fputs("#!/bin/sh\nexit 7\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    WinChild tool("C:\\bin\\tool.exe", "");
    ASSERT_TRUE(tool.started()) << win::GetLastError();
    EXPECT_EQ(tool.Wait(), 7);
}

TEST_F(FilesTest, TempNamesLieInTheTemporaryDirectory) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // While TMP is in the environment the given directory is passed over, and names must start
        // with C:\WINDOWS\TEMP\T, as checked below.
        char* n = win::_tempnam("C:\\ignored-when-TMP-is-set", "T");
        ASSERT_NE(n, nullptr);
        names.push_back(n);
        // The name is copied into the vector before the returned buffer is freed.
        std::free(n);
        // Each name is created as a file before the next call, and consecutive names must differ.
        win::FILE* f = win::fopen(names.back().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    for (auto& n : names) EXPECT_EQ(n.rfind("C:\\WINDOWS\\TEMP\\T", 0), 0u) << n;
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    // With TMP removed, _tempnam must use the directory it is given.
    ASSERT_TRUE(win::SetEnvironmentVariableA("TMP", nullptr));
    ASSERT_EQ(win::_mkdir("C:\\mine"), 0);
    char* n = win::_tempnam("C:\\mine", "X");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string(n).rfind("C:\\mine\\X", 0), 0u) << n;
    std::free(n);
}

TEST_F(FilesTest, AsctimeHasTheWindowsText) {
    struct tm t = {};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 2;
    t.tm_min = 3;
    t.tm_sec = 55;
    t.tm_wday = 3;
    // The day of the month shows as "02", zero-padded, where the C standard's asctime format pads
    // with a space; tm_wday alone supplies "Wed".
    EXPECT_STREQ(win::asctime(&t), "Wed Jan 02 02:03:55 1980\n");
}

// call's answer on a descriptor of path opened with oflag, errno kept from
// it over the close.
int OnDescriptor(const char* path, int oflag, int (*call)(int fd)) {
    // The read-write pmode matters only when _O_CREAT makes a new file, as for C:\w.txt.
    int fd = win::_open(path, oflag, win::_S_IREAD | win::_S_IWRITE);
    int rc = call(fd);
    int saved = errno;
    win::_close(fd);
    errno = saved;
    return rc;
}

// The same on a stream.
int OnStream(const char* path, const char* mode, int (*call)(win::FILE* f)) {
    win::FILE* f = win::fopen(path, mode);
    int rc = call(f);
    int saved = errno;
    std::fclose(f);
    errno = saved;
    return rc;
}

TEST_F(FilesTest, FaultSeamFailsTheNamedCall) {
    using win::testing::Op;
    WriteHostFile(C("victim.txt"), "v");
    ASSERT_EQ(win::_mkdir("C:\\victimdir"), 0);
    struct Case {
        const char* what;
        Op op;
        int err;
        int (*call)();
        // clang-format off
    } cases[] = {
        {"_open", Op::Open, ENOSPC, [] { return win::_open("C:\\victim.txt", win::_O_RDONLY); }},
        {"_write", Op::Write, EIO,
         [] {
             // The open of w.txt counts as Op::Open, so only the write meets the fault.
             return OnDescriptor("C:\\w.txt", win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY,
                                 [](int fd) { return win::_write(fd, "x", 1); });
         }},
        {"rename", Op::Rename, EACCES, [] { return win::rename("C:\\victim.txt", "C:\\renamed.txt"); }},
        {"_unlink", Op::Unlink, EIO, [] { return win::_unlink("C:\\victim.txt"); }},
        {"_mkdir", Op::Mkdir, ENOSPC, [] { return win::_mkdir("C:\\newdir"); }},
        {"_rmdir", Op::Rmdir, EACCES, [] { return win::_rmdir("C:\\victimdir"); }},
        {"_chmod", Op::Chmod, EIO, [] { return win::_chmod("C:\\victim.txt", win::_S_IREAD | win::_S_IWRITE); }},
        {"_read", Op::Read, EIO,
         [] {
             return OnDescriptor("C:\\victim.txt", win::_O_RDONLY | win::_O_BINARY, [](int fd) {
                 char c;
                 return win::_read(fd, &c, 1);
             });
         }},
        {"a binary stream's read", Op::Read, EACCES,
         [] {
             return OnStream("C:\\victim.txt", "rb", [](win::FILE* f) {
                 char c;
                 // The answer is -1 only when the stream's error flag is set; a byte read or a
                 // clean end of file gives 0.
                 return std::fread(&c, 1, 1, f) == 1 || !std::ferror(f) ? 0 : -1;
             });
         }},
        {"a text stream's read", Op::Read, EIO,
         [] {
             return OnStream("C:\\victim.txt", "r",
                             [](win::FILE* f) { return std::fgetc(f) != EOF || !std::ferror(f) ? 0 : -1; });
         }},
        {"_close", Op::Close, EIO,
         [] { return win::_close(win::_open("C:\\victim.txt", win::_O_RDONLY)); }},
        {"a stream's close", Op::Close, ENOSPC,
         [] { return std::fclose(win::fopen("C:\\victim.txt", "rb")) == 0 ? 0 : -1; }},
        {"_stat", Op::Stat, EACCES,
         [] {
             struct win::_stat st;
             return win::_stat("C:\\victim.txt", &st);
         }},
        {"_fstat", Op::Stat, EIO,
         [] {
             return OnDescriptor("C:\\victim.txt", win::_O_RDONLY, [](int fd) {
                 struct win::_stat st;
                 return win::_fstat(fd, &st);
             });
         }},
        {"_commit", Op::Flush, EIO,
         [] {
             return OnDescriptor("C:\\victim.txt", win::_O_RDWR | win::_O_BINARY,
                                 [](int fd) { return win::_commit(fd); });
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Counts start again from zero and FailNth arms a failure of the first call of the kind,
        // with the case's errno.
        win::testing::ResetCounts();
        win::testing::FailNth(c.op, 1, c.err);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
        // A count of at least one shows the failing call really went through the seam.
        EXPECT_GE(win::testing::CallCount(c.op), 1) << c.what;
        // The fault is cleared so the next case's setup calls are not hit by it.
        win::testing::ClearFaults();
    }
    // A failed close closes the descriptor all the same: the file opened
    // with deny-all can be opened again at once.
    int held = win::_sopen("C:\\victim.txt", win::_O_RDONLY, win::_SH_DENYRW);
    ASSERT_GE(held, 0);
    win::testing::FailNth(Op::Close, 1, EIO);
    EXPECT_EQ(win::_close(held), -1);
    int again = win::_sopen("C:\\victim.txt", win::_O_RDONLY, win::_SH_DENYRW);
    EXPECT_GE(again, 0);
    win::_close(again);

    // Only once, and only the n-th.
    win::testing::FailNth(Op::Open, 2, ENOSPC);
    int fd = win::_open("C:\\victim.txt", win::_O_RDONLY);
    EXPECT_GE(fd, 0);
    win::_close(fd);
    EXPECT_EQ(win::_open("C:\\victim.txt", win::_O_RDONLY), -1);
    // ENOSPC from the seam shows as ERROR_DISK_FULL in the Windows last error.
    EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
    fd = win::_open("C:\\victim.txt", win::_O_RDONLY);
    EXPECT_GE(fd, 0);
    win::_close(fd);

    // A stream's failing write shows when its buffer goes out.
    win::testing::FailNth(Op::Write, 1, ENOSPC);
    win::FILE* f = win::fopen("C:\\stream.txt", "wb");
    ASSERT_NE(f, nullptr);
    // "data" stays in the stream's buffer, so the write, and its failure, come only when fclose
    // flushes it.
    std::fputs("data", f);
    EXPECT_NE(std::fclose(f), 0);
}

TEST_F(FilesTest, FaultSeamFromTheEnvironment) {
    // Each fault string names a call kind, which of its calls fails, and the number the helper
    // prints on failure; the helper runs "write" under it in a child process.
    struct Case {
        const char* fault;
        int status;
        const char* output;
    } cases[] = {
        {"open:1:28", 1, "open failed 28"},
        {"write:1:5", 1, "write failed 5"},
        {"unlink:1:5", 0, ""},
        {"close:1:28", 1, "write failed 28"},
    };
    for (const Case& c : cases) {
        HostChild child(HelperPath("winchild_helper"), {"write", "C:\\child.txt", "text"},
                        {std::string("WIN_FAULT=") + c.fault});
        std::string out = child.ReadAll();
        EXPECT_EQ(child.Wait(), c.status) << c.fault;
        // Output ends with a newline only when the helper prints something.
        EXPECT_EQ(out, c.output[0] ? std::string(c.output) + "\n" : "") << c.fault;
    }
}

// A run of failing calls from the n-th on (a disk that stays full), and a
// child's own count of its calls, which a test needs to fail each in turn.
TEST_F(FilesTest, FaultSeamFailsARunOfCallsAndCountsThem) {
    struct Case {
        const char* fault;
        const char* output;
    } cases[] = {
        {"write:2:28", "2 failed 28\n"},
        {"write:2:28:2", "2 failed 28\n3 failed 28\n"},
        {"write:3:5:0", "3 failed 5\n4 failed 5\n"},
    };
    // The tally file lies outside drive_c and is removed before each run, so it holds only that
    // child's counts.
    const std::string counts = root.HostDir() + "/counts.txt";
    for (const Case& c : cases) {
        std::filesystem::remove(counts);
        HostChild child(HelperPath("winchild_helper"), {"writeeach", "C:\\each.txt", "4"},
                        {std::string("WIN_FAULT=") + c.fault, "WIN_FAULT_COUNTS=" + counts});
        EXPECT_EQ(c.output, child.ReadAll()) << c.fault;
        EXPECT_EQ(0, child.Wait()) << c.fault;
        const std::string tally = ReadHostFile(counts);
        // Four opens and four writes are counted, the failed writes included.
        EXPECT_NE(std::string::npos, tally.find("open 4\n")) << tally;
        EXPECT_NE(std::string::npos, tally.find("write 4\n")) << tally;
    }
}

}  // namespace
