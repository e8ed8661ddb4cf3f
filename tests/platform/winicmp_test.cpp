// icmp.dll on the host's ping socket. Where the host refuses this process a
// ping socket, the echo tests run in a private network namespace that grants
// one (loopback only); where neither is possible they are skipped.
#include "platform/winicmp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "support/hostnet.h"

namespace {

const win::IPAddr kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

using Settings = std::vector<std::pair<std::string, std::string>>;

// Runs body where ping sockets are granted: here when the host grants them
// and nothing else is asked, else in a private network with the settings.
// False with the reason when neither can be had.
bool WithPingSockets(Settings settings, const std::function<void()>& body, std::string* why) {
    // The host's own network is used only when no setting is asked for; any requested setting
    // leads to a private network.
    if (settings.empty() && PingSocketRefusal().empty()) {
        body();
        return true;
    }
    // This range covers every group id, so any process in the private network may open a ping
    // socket.
    settings.push_back({"ping_group_range", "0 2147483647"});
    std::string refusal = PingSocketRefusal();
    if (RunInPrivateNetwork(settings, body, why)) return true;
    // When the host also refused, both reasons go into the skip message.
    if (!refusal.empty()) *why = refusal + "; " + *why;
    return false;
}

// Holds one call's outcome: the return count, the last error read straight after, the reply header
// copied out of the buffer, the echoed bytes, and the time the call took.
struct Echo {
    win::DWORD count;
    win::DWORD error;
    win::ICMP_ECHO_REPLY reply;
    std::string data;
    long long elapsedMs;
};

Echo SendEcho(win::HANDLE h, const std::string& payload, win::DWORD timeout, unsigned char* buffer, win::DWORD size) {
    Echo e;
    auto start = std::chrono::steady_clock::now();
    e.count = win::IcmpSendEcho(h, kLoopback, const_cast<char*>(payload.data()), static_cast<win::WORD>(payload.size()),
                                nullptr, buffer, size, timeout);
    e.error = win::GetLastError();
    e.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The header is copied even when the call fails, so a timed-out call still shows its Status.
    std::memcpy(&e.reply, buffer, sizeof e.reply);
    // Data points into the caller's buffer, so the echoed bytes are copied only when a reply
    // arrived.
    if (e.count > 0) e.data.assign(static_cast<const char*>(e.reply.Data), e.reply.DataSize);
    return e;
}

TEST(WinIcmpTest, RefusedPingSocketGivesNoHandle) {
    std::string why;
    // The low end of this range exceeds its high end, so no group is granted ping sockets and
    // creation must fail with access denied.
    bool ran = RunInPrivateNetwork(
        {{"ping_group_range", "1 0"}},
        [] {
            win::SetLastError(0);
            EXPECT_EQ(win::IcmpCreateFile(), win::INVALID_HANDLE_VALUE);
            EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
        },
        &why);
    if (!ran) GTEST_SKIP() << why;
}

TEST(WinIcmpTest, ForeignHandlesAreRefused) {
    int local = 0;
    // The address of a local int was never returned by IcmpCreateFile, so both calls must reject
    // it.
    win::HANDLE bogus = &local;
    unsigned char buffer[256];
    EXPECT_EQ(win::IcmpSendEcho(bogus, kLoopback, nullptr, 0, nullptr, buffer, sizeof buffer, 10), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::IcmpCloseHandle(bogus), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::IcmpCloseHandle(win::INVALID_HANDLE_VALUE), win::FALSE);
}

TEST(WinIcmpTest, EchoToLoopback) {
    std::string why;
    bool ran = WithPingSockets(
        {},
        [] {
            win::HANDLE h = win::IcmpCreateFile();
            ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
            // The buffer holds the reply header, the 64 echoed bytes and 8 more, and its alignment
            // lets the header be read in place.
            alignas(win::ICMP_ECHO_REPLY) unsigned char buffer[sizeof(win::ICMP_ECHO_REPLY) + 64 + 8];
            std::string payload(64, '\0');
            // Each byte is i * 7 truncated to a char, so a shifted or truncated echo would not
            // compare equal.
            for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
            // Two requests on one handle: each gets its own reply.
            for (int round = 0; round < 2; ++round) {
                Echo e = SendEcho(h, payload, 1000, buffer, sizeof buffer);
                ASSERT_EQ(e.count, 1u) << "round " << round << " error " << e.error;
                EXPECT_EQ(e.reply.Status, win::IP_SUCCESS);
                EXPECT_EQ(e.reply.Address, kLoopback);
                EXPECT_LT(e.reply.RoundTripTime, 1000u);
                // The echoed data is expected right after the reply header, inside the caller's
                // buffer.
                EXPECT_EQ(e.reply.Data, static_cast<void*>(buffer + sizeof(win::ICMP_ECHO_REPLY)));
                EXPECT_EQ(e.data, payload);
            }
            struct Case {
                const char* why;
                win::LPVOID reply;
                win::DWORD size;
                win::DWORD error;
                // clang-format off
        } cases[] = {
            {"no room for the echoed data", buffer, sizeof(win::ICMP_ECHO_REPLY) + 63, win::IP_BUF_TOO_SMALL},
            {"no reply buffer", nullptr, sizeof buffer, win::ERROR_INVALID_PARAMETER},
        };
            // clang-format on
            for (const Case& c : cases) {
                // A buffer one byte short of header plus 64 data bytes gives IP_BUF_TOO_SMALL, and
                // a null reply buffer gives ERROR_INVALID_PARAMETER.
                EXPECT_EQ(win::IcmpSendEcho(h, kLoopback, &payload[0], 64, nullptr, c.reply, c.size, 100), 0u) << c.why;
                EXPECT_EQ(win::GetLastError(), c.error) << c.why;
            }
            EXPECT_EQ(win::IcmpCloseHandle(h), win::TRUE);
            // A handle closes once; the second close and any later send report it as invalid.
            EXPECT_EQ(win::IcmpCloseHandle(h), win::FALSE);
            EXPECT_EQ(win::IcmpSendEcho(h, kLoopback, nullptr, 0, nullptr, buffer, sizeof buffer, 10), 0u);
            EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
        },
        &why);
    if (!ran) GTEST_SKIP() << why;
}

TEST(WinIcmpTest, NoReplyTimesOut) {
    std::string why;
    bool ran = WithPingSockets(
        {{"icmp_echo_ignore_all", "1"}},
        [] {
            win::HANDLE h = win::IcmpCreateFile();
            ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
            alignas(win::ICMP_ECHO_REPLY) unsigned char buffer[sizeof(win::ICMP_ECHO_REPLY) + 16];
            // With echo replies ignored, the 300 ms wait must run out. The elapsed-time bounds
            // allow 10 ms early and up to a second late.
            Echo e = SendEcho(h, "ping", 300, buffer, sizeof buffer);
            EXPECT_EQ(e.count, 0u);
            EXPECT_EQ(e.error, win::IP_REQ_TIMED_OUT);
            EXPECT_EQ(e.reply.Status, win::IP_REQ_TIMED_OUT);
            EXPECT_GE(e.elapsedMs, 290);
            EXPECT_LT(e.elapsedMs, 1300);
            win::IcmpCloseHandle(h);
        },
        &why);
    if (!ran) GTEST_SKIP() << why;
}

}  // namespace
