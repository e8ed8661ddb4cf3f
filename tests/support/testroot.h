// A fresh emulated machine for one test.
#pragma once

#include <string>

class TestRoot {
public:
    // Makes a temporary directory, points WINROOT at it and resets the
    // platform's cached machine (the root gets its defaults on first use).
    TestRoot();
    // Restores WINROOT, resets the machine and removes the directory.
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& HostDir() const;
    // The host path of a Windows path on this machine (need not exist).
    std::string HostPath(const std::string& winPath) const;
    // Sets key=value in a section of machine.ini (adding either as needed);
    // the file is replaced, so the platform sees the change at once. Throws
    // std::invalid_argument for a key of [fail] that names no switch.
    void SetSetting(const std::string& section, const std::string& key, const std::string& value) const;
    // Makes empty C:\kxtrace.ini and C:\kxtrace.log, so that a library start
    // keeps its trace settings and lines on this machine instead of beside the
    // test program, where every test program would share them.
    void ProvideTraceFiles() const;

private:
    std::string dir_;
    std::string oldRoot_;
    bool hadOldRoot_ = false;
};

// Small host-side file helpers for tests.
void WriteHostFile(const std::string& hostPath, const std::string& content);
std::string ReadHostFile(const std::string& hostPath);
bool HostFileExists(const std::string& hostPath);
