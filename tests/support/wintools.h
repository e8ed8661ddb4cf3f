// Test helpers that work through the emulated machine's win:: interface.
#pragma once

#include <string>

#include "platform/win.h"

class TestRoot;

// Writes a whole file at a Windows path (binary); fails the test on error.
void WriteWin(const char* path, const std::string& content);
// The whole file at a Windows path (binary), or "<missing>".
std::string ReadWin(const char* path);

// Copies the helper program of that name from the test binary directory onto
// the machine as C:\bin\<name>.exe (programs run by CreateProcess carry an
// extension) and answers that Windows path.
std::string InstallHelper(const TestRoot& root, const char* name);

// A program started with CreateProcess; the destructor waits for it.
class WinChild {
public:
    WinChild(const std::string& exe, const std::string& args);
    ~WinChild();
    WinChild(const WinChild&) = delete;
    WinChild& operator=(const WinChild&) = delete;

    bool started() const { return started_; }
    // The exit code, or -1 when the program did not start.
    int Wait();

private:
    win::PROCESS_INFORMATION pi_;
    bool started_ = false;
    bool waited_ = false;
    int code_ = -1;
};
