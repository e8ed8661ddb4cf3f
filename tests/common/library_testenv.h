// A fresh emulated machine with the common library started. C:\kxtrace.ini and
// C:\kxtrace.log are made first and the locale settings are kept in
// C:\kxlocale.ini, so that the library writes nothing beside the test program,
// where test programs running at the same time would share it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/library.h"
#include "common/locale.h"
#include "common/trace.h"
#include "platform/wincrt.h"
#include "support/testroot.h"
#include "support/wintools.h"

// Writes text to a Windows path of the current machine (text mode).
inline bool WriteWinFile(const char* path, const std::string& text) {
    win::FILE* f = win::fopen(path, "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

class LibraryTestEnv : public ::testing::Test {
protected:
    void SetUp() override {
        common::testing::ForgetTracePaths();
        root_.ProvideTraceFiles();
        common::testing::SetLocaleIniPath("C:\\kxlocale.ini");
        ASSERT_EQ(LibraryStart(), 1);
    }
    void TearDown() override {
        while (LibraryStartCount() > 0) LibraryStop();
        common::testing::ForgetTracePaths();
        common::testing::SetLocaleIniPath(nullptr);
    }

    TestRoot root_;
};
