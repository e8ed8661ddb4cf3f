// A stand-in Windows program for the platform tests. Commands:
//   hold <path> <r|w|rw> <shflag>   open the file, print "ready", keep it open until stdin ends
//   lockloop <lock> <counter> <n>   n times: take the lock file, bump the counter, release
//   lockhold <lock>                 take the lock file, print "ready", wait for ever
//   show <out>                      write the arguments, the current directory and the environment to out
//   fds <out>                       write the numbers of the open descriptors above 2 to out
//   lines                           exit with the number of lines read from stdin
//   exit <code>                     exit with the code
//   write <path> <text>             write the text to a new file (through the runtime)
//   cat                             copy stdin to stdout
//   module                          print GetModuleFileName
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing.h"
#include "platform/win.h"

namespace {

int Hold(const char* path, const std::string& mode, int sh) {
    int flags = mode == "r" ? win::_O_RDONLY : mode == "w" ? win::_O_WRONLY : win::_O_RDWR;
    int fd = win::_sopen(path, flags | win::_O_BINARY, sh, 0);
    if (fd < 0) {
        std::printf("failed %d %u\n", errno, win::GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {}
    win::_close(fd);
    return 0;
}

// Opens the lock file exclusively, retrying while another process holds it.
int TakeLock(const char* lock) {
    for (;;) {
        int fd = win::_sopen(lock, win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY, win::_SH_DENYRW,
                             win::_S_IREAD | win::_S_IWRITE);
        if (fd >= 0) return fd;
        if (win::GetLastError() != win::ERROR_SHARING_VIOLATION) {
            std::printf("lock failed %d %u\n", errno, win::GetLastError());
            std::exit(2);
        }
        ::usleep(200);
    }
}

int LockLoop(const char* lock, const char* counter, int n) {
    for (int i = 0; i < n; ++i) {
        int fd = TakeLock(lock);
        // Read, pause, write: without mutual exclusion increments get lost.
        int value = 0;
        if (win::FILE* f = win::fopen(counter, "rb")) {
            if (std::fscanf(f, "%d", &value) != 1) value = 0;
            std::fclose(f);
        }
        ::usleep(100);
        win::FILE* f = win::fopen(counter, "wb");
        if (!f) {
            std::printf("counter failed %d\n", errno);
            return 3;
        }
        std::fprintf(f, "%d", value + 1);
        std::fclose(f);
        win::_close(fd);
        win::_unlink(lock);
    }
    return 0;
}

int LockHold(const char* lock) {
    TakeLock(lock);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

int Show(const char* out, int argc, char** argv) {
    win::FILE* f = win::fopen(out, "w");
    if (!f) return 1;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    char cwd[win::MAX_PATH];
    win::GetCurrentDirectoryA(sizeof cwd, cwd);
    std::fprintf(f, "cwd=%s\n", cwd);
    char* block = win::GetEnvironmentStringsA();
    for (char* p = block; *p; p += std::strlen(p) + 1) std::fprintf(f, "env=%s\n", p);
    win::FreeEnvironmentStringsA(block);
    return std::fclose(f) == 0 ? 0 : 1;
}

int Fds(const char* out) {
    std::string list;
    for (int fd = 3; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) list += std::to_string(fd) + "\n";
    win::FILE* f = win::fopen(out, "w");
    if (!f) return 1;
    std::fputs(list.c_str(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string cmd = argv[1];
    if (cmd == "hold" && argc == 5) return Hold(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "lockloop" && argc == 5) return LockLoop(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "lockhold" && argc == 3) return LockHold(argv[2]);
    if (cmd == "show" && argc >= 3) return Show(argv[2], argc, argv);
    if (cmd == "fds" && argc == 3) return Fds(argv[2]);
    if (cmd == "lines") {
        int n = 0, c;
        while ((c = std::getchar()) != EOF)
            if (c == '\n') ++n;
        return n;
    }
    if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
    if (cmd == "write" && argc == 4) {
        win::FILE* f = win::fopen(argv[2], "w");
        if (!f) {
            std::printf("open failed %d\n", errno);
            return 1;
        }
        bool ok = std::fputs(argv[3], f) >= 0;
        ok = std::fclose(f) == 0 && ok;
        if (!ok) std::printf("write failed %d\n", errno);
        return ok ? 0 : 1;
    }
    if (cmd == "writeeach" && argc == 4) {
        // Appends one byte n times, each in an open of its own, naming each
        // write that failed.
        for (int i = 1; i <= std::atoi(argv[3]); ++i) {
            win::FILE* f = win::fopen(argv[2], "a");
            if (!f) return 1;
            bool ok = std::fputs("x", f) >= 0;
            ok = std::fclose(f) == 0 && ok;
            if (!ok) std::printf("%d failed %d\n", i, errno);
        }
        return 0;
    }
    if (cmd == "module") {
        char buf[win::MAX_PATH];
        if (!win::GetModuleFileNameA(nullptr, buf, sizeof buf)) return 1;
        std::printf("%s\n", buf);
        return 0;
    }
    if (cmd == "cat") {
        int c;
        while ((c = std::getchar()) != EOF) std::putchar(c);
        return 0;
    }
    return 100;
}
