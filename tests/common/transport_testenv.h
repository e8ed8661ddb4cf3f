// A fresh emulated machine for transport tests: the library's trace files
// and kxpts.ini (C:\kxpts.ini) on that machine; every transport and library
// start undone and the test seams reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/library.h"
#include "common/transport.h"
#include "library_testenv.h"

// The local port of a socket; 0 when it has none.
inline uint16_t PortOf(int s) {
    win::sockaddr_in a;
    int len = sizeof a;
    if (win::getsockname(static_cast<win::SOCKET>(s), reinterpret_cast<win::sockaddr*>(&a), &len) != 0) return 0;
    return win::ntohs(a.sin_port);
}

class TransportTestEnv : public ::testing::Test {
protected:
    void SetUp() override {
        common::testing::ForgetTracePaths();
        root_.ProvideTraceFiles();
        common::testing::SetTransportIniPath("C:\\kxpts.ini");
    }
    void TearDown() override {
        for (int i = 0; i < 16 && TransportStop() != -1; ++i) {}
        while (LibraryStartCount() > 0) LibraryStop();
        common::testing::SetSnmpPort(0);
        common::testing::SetTransportIniPath(nullptr);
        common::testing::ForgetTracePaths();
    }

    // Replaces kxpts.ini with these lines of its [Settings] section.
    void Settings(const std::string& lines) { ASSERT_TRUE(WriteWinFile("C:\\kxpts.ini", "[Settings]\n" + lines)); }

    TestRoot root_;
};
