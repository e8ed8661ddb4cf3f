/*
 * Test helpers that go through the emulated win:: calls rather than host files, so the platform's
 * own path handling is exercised. They cover whole-file writes and reads at Windows paths, copying
 * a built helper program onto drive C, and a wrapper around CreateProcessA that collects the exit
 * code once.
 */
#include "support/wintools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "support/testroot.h"

void WriteWin(const char* path, const std::string& content) {
    FILE* f = win::fopen(path, "wb");
    // A failed ASSERT here returns only from WriteWin; the calling test goes on.
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(win::fwrite(content.data(), 1, content.size(), f), content.size());
    ASSERT_EQ(win::fclose(f), 0);
}

std::string ReadWin(const char* path) {
    FILE* f = win::fopen(path, "rb");
    // The marker differs from any real empty file, so a comparison shows absence instead of
    // passing.
    if (f == nullptr) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = win::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    win::fclose(f);
    return s;
}

std::string InstallHelper(const TestRoot& root, const char* name) {
    std::string win = std::string("C:\\bin\\") + name + ".exe";
    std::string host = root.HostPath(win);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::filesystem::copy_file(std::string(TEST_BIN_DIR) + "/" + name, host,
                               std::filesystem::copy_options::overwrite_existing);
    return win;
}

WinChild::WinChild(const std::string& exe, const std::string& args) {
    // Only the program is quoted; args go on the command line as given. CreateProcessA may write
    // into its command line, hence a writable NUL-terminated copy.
    std::string cmd = win::QuoteArgument(exe) + " " + args;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    win::STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    std::memset(&pi_, 0, sizeof pi_);
    started_ = win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi_) != 0;
}

// Destroying a WinChild blocks until its program ends.
WinChild::~WinChild() { Wait(); }

int WinChild::Wait() {
    if (!started_) return -1;
    // Handles are closed after the first wait and the code is kept, so later calls and the
    // destructor only return code_.
    if (!waited_) {
        win::WaitForSingleObject(pi_.hProcess, win::INFINITE);
        win::DWORD code = 0;
        win::GetExitCodeProcess(pi_.hProcess, &code);
        code_ = static_cast<int>(code);
        win::CloseHandle(pi_.hProcess);
        win::CloseHandle(pi_.hThread);
        waited_ = true;
    }
    return code_;
}
