// Reachability probes, on loopback only: a small UDP agent that the test runs
// answers SNMP and UDP queries; ICMP echoes go to 127.0.0.1, preferably in a
// private network namespace (nothing else's pings on its loopback, and its
// echo answers can be switched off), else on the host's loopback.
#include "common/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/library.h"
#include "common/strings.h"
#include "common/threads.h"
#include "common/transportlibraries.h"
#include "platform/win.h"
#include "support/hostnet.h"
#include "transport_testenv.h"

namespace {

using Clock = std::chrono::steady_clock;
using NetSettings = std::vector<std::pair<std::string, std::string>>;

// Whole milliseconds since start, measured on the steady clock so that changes to the wall clock
// do not skew the timings.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Builds an IPv4 address from a host-order address and port, converting both to network order; the
// rest of the structure is zeroed.
win::sockaddr_in IpAddress(uint32_t hostOrder, uint16_t port) {
    win::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = win::AF_INET;
    a.sin_port = win::htons(port);
    a.sin_addr.S_un.S_addr = win::htonl(hostOrder);
    return a;
}

// kLoopback2 is the second loopback address, from which the agent answers when it must seem to be
// another host.
const uint32_t kLoopback = 0x7F000001;
const uint32_t kLoopback2 = 0x7F000002;

// A UDP socket bound to a loopback address; -1 when it cannot be had.
int BoundUdp(uint32_t address, uint16_t port) {
    // Port 0 lets the system choose a free port, which PortOf reads back. The socket is closed
    // when bind fails, so a -1 result leaves nothing open.
    win::SOCKET s = win::socket(win::AF_INET, win::SOCK_DGRAM, 0);
    if (s == win::INVALID_SOCKET) return -1;
    win::sockaddr_in a = IpAddress(address, port);
    if (win::bind(s, reinterpret_cast<win::sockaddr*>(&a), sizeof a) != 0) {
        win::closesocket(s);
        return -1;
    }
    return static_cast<int>(s);
}

// The result of sendto is not checked; a lost datagram shows up as a missing arrival or reply in
// the test that sent it.
void SendTo(int s, const std::string& bytes, const win::sockaddr_in& to) {
    win::sendto(static_cast<win::SOCKET>(s), bytes.data(), static_cast<int>(bytes.size()), 0,
                reinterpret_cast<const win::sockaddr*>(&to), sizeof to);
}

bool Readable(int s, int ms) {
    win::fd_set set;
    SocketSetClear(&set);
    SocketSetAdd(s, &set);
    // Milliseconds are split into seconds and microseconds: 1500 gives {1, 500000}, and 0 polls
    // without waiting.
    win::timeval wait = {ms / 1000, (ms % 1000) * 1000};
    // True only when the one socket in the set is ready to read within the wait.
    return win::select(0, &set, nullptr, nullptr, &wait) == 1;
}

// How the agent answers each datagram it receives.
enum class Reply {
    None,              // stays silent
    Answer,            // from its own address and port
    FromOtherAddress,  // from 127.0.0.2 with the agent's port
    FromOtherPort,     // from 127.0.0.1 with another port
    Oversized,         // 3,000 bytes from its own address and port
};

// A UDP agent on 127.0.0.1 that records what it receives and answers it.
class UdpAgent {
public:
    explicit UdpAgent(Reply reply, std::string answer = "reply", int delayMs = 0)
        : reply_(reply), answer_(std::move(answer)), delayMs_(delayMs) {
        s_ = BoundUdp(kLoopback, 0);
        if (s_ == -1) return;
        if (reply_ == Reply::FromOtherAddress) other_ = BoundUdp(kLoopback2, PortOf(s_));
        if (reply_ == Reply::FromOtherPort) other_ = BoundUdp(kLoopback, 0);
        if ((reply_ == Reply::FromOtherAddress || reply_ == Reply::FromOtherPort) && other_ == -1) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpAgent() {
        // Stop runs first, so the thread is done with the sockets before they are closed.
        Stop();
        if (s_ != -1) win::closesocket(static_cast<win::SOCKET>(s_));
        if (other_ != -1) win::closesocket(static_cast<win::SOCKET>(other_));
    }
    // True while the thread runs or after Stop has joined it, and false when a socket could not be
    // bound and no thread was started.
    bool Ok() const { return thread_.joinable() || stopped_; }
    // The port of the main socket, where probes must send.
    uint16_t Port() const { return PortOf(s_); }
    // Ends the agent once `expected` datagrams have come (on a loaded
    // machine a datagram can reach the socket well after its sendto
    // returned) and it has read what else was already sent to it; every
    // datagram it received.
    std::vector<std::string> Stop(size_t expected = 0) {
        {
            std::unique_lock<std::mutex> lock(mu_);
            // The limit only ends a wait for a datagram that never comes.
            arrived_.wait_for(lock, std::chrono::seconds(120), [&] { return received_.size() >= expected; });
        }
        // stop_ is set only after the wait. Run checks it only after 20 ms with nothing to read,
        // so datagrams already queued are still received before the thread ends.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        stopped_ = true;
        std::lock_guard<std::mutex> lock(mu_);
        // The copy is taken under the lock after the join, so no later datagram can change it.
        return received_;
    }

private:
    // Polls every 20 ms and records each datagram before replying, so a count taken through Stop
    // includes datagrams that get no answer. It then wakes Stop's wait, sleeps for the delay, and
    // replies to the sender's address and port.
    void Run() {
        std::vector<char> buffer(65536);
        for (;;) {
            if (!Readable(s_, 20)) {
                if (stop_) return;
                continue;
            }
            win::sockaddr_in from;
            int len = sizeof from;
            int n = win::recvfrom(static_cast<win::SOCKET>(s_), buffer.data(), static_cast<int>(buffer.size()), 0,
                                  reinterpret_cast<win::sockaddr*>(&from), &len);
            // A failed receive is skipped and polling goes on.
            if (n < 0) continue;
            {
                std::lock_guard<std::mutex> lock(mu_);
                received_.emplace_back(buffer.data(), n);
            }
            arrived_.notify_all();
            // The delay comes before the reply, so it shows in the probe's measured time: with 80
            // ms a reply must take at least about 75 ms.
            if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
            switch (reply_) {
            case Reply::None: break;
            case Reply::Answer: SendTo(s_, answer_, from); break;
            case Reply::Oversized: SendTo(s_, std::string(3000, 'x'), from); break;
            case Reply::FromOtherAddress:
            // Both forged kinds send the answer from the second socket, so only the address or
            // only the port differs from the one that was probed.
            case Reply::FromOtherPort: SendTo(other_, answer_, from); break;
            }
        }
    }

    Reply reply_;
    std::string answer_;
    int delayMs_;
    // The main socket; -1 until bound, and when binding fails.
    int s_ = -1;
    // The second socket, used only by the two forging kinds; -1 otherwise.
    int other_ = -1;
    // Atomic because the test thread writes it while Run reads it.
    std::atomic<bool> stop_{false};
    bool stopped_ = false;
    // Guards received_, which Run appends to while Stop waits on it and copies it.
    std::mutex mu_;
    std::condition_variable arrived_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// The SNMP request for a community, as it must go out.
std::string SnmpRequest(const std::string& community) {
    // clang-format off
    std::string r = {0x30, static_cast<char>(community.size() + 25), 0x02, 0x01, 0x00, 0x04,
                     static_cast<char>(community.size())};
    // clang-format on
    r += community;
    const unsigned char pdu[] = {0xA1, 0x12, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                                 0x00, 0x30, 0x07, 0x30, 0x05, 0x06, 0x01, 0x01, 0x05, 0x00};
    // The request is 7 leading bytes, the community and 20 more bytes, so its size is community
    // size + 27. The second byte, community size + 25, counts every byte after the first two: with
    // "public" (6 bytes) it is 31 in a 33-byte request. The seventh byte holds the community's
    // size.
    r.append(reinterpret_cast<const char*>(pdu), sizeof pdu);
    return r;
}

// The community inside an SNMP request.
std::string CommunityOf(const std::string& request) {
    if (request.size() < 7) return "";
    // The seventh byte gives the community's size; substr keeps the count within what the request
    // holds.
    return request.substr(7, static_cast<unsigned char>(request[6]));
}

// The bytes of a checksum as stored into a packet.
std::string ChecksumBytes(const std::string& bytes) {
    uint16_t sum = IcmpChecksum(bytes.data(), static_cast<int>(bytes.size()));
    // The two bytes are copied straight from the uint16_t's memory with no byte-order conversion,
    // so they match what a probe puts into a packet.
    return std::string(reinterpret_cast<const char*>(&sum), 2);
}

// Lower-case hex, two digits per byte with the high half first, so "\x22\x0d" gives "220d";
// comparing hex makes failures print readable bytes.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ProbesTest : public TransportTestEnv {
protected:
    // Runs body with loopback to itself: in a private network with the
    // settings when the process may make one, else (only when nothing is to
    // be set) on the host's loopback. False with the reason when neither.
    static bool OnLoopback(const NetSettings& settings, const std::function<void()>& body, std::string* why) {
        // The private network comes first. When it cannot be had and settings were asked for,
        // nothing runs, since the body would run without them. Otherwise the body runs on the
        // host's loopback. why is filled only on the private-network attempt.
        if (RunInPrivateNetwork(settings, body, why)) return true;
        if (!settings.empty()) return false;
        body();
        return true;
    }
};

// ---- Checksum ----

TEST_F(ProbesTest, ChecksumTable) {
    struct Case {
        const char* why;
        std::string bytes;
        std::string stored;
    } cases[] = {
        {"the worked example of RFC 1071", std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8), "\x22\x0d"},
        {"a last odd byte is the first byte of a word", "\x01", "\xfe\xff"},
        {"carries fold back in", std::string("\xff\xff\xff\xff\x00\x01", 6), "\xff\xfe"},
        {"nothing sums to zero", "", "\xff\xff"},
        {"zero bytes sum to zero", std::string(12, '\0'), "\xff\xff"},
    };
    // Comparing in hex shows both byte pairs when a sum is wrong.
    for (const Case& c : cases) EXPECT_EQ(Hex(ChecksumBytes(c.bytes)), Hex(c.stored)) << c.why;

    // A filled request (checksum field 0, then the checksum stored) sums to 0,
    // at an even length and an odd one.
    for (size_t length : {12, 13}) {
        std::string request = {8, 0, 0, 0, 0x12, 0x34, 0x12, 0x34, '\x9a', '\xbc', '\xde', '\xf0', 0x55};
        // Resizing to 12 drops the last byte, 0x55, so the same request is checked at an even and
        // at an odd length.
        request.resize(length);
        // Bytes 2 and 3 are zero in the literal, so the checksum is computed over the request with
        // its field cleared.
        request.replace(2, 2, ChecksumBytes(request));
        EXPECT_EQ(IcmpChecksum(request.data(), static_cast<int>(request.size())), 0) << length << " bytes";
    }
}

// ---- ICMP echo on a raw socket ----

TEST_F(ProbesTest, IcmpEchoToLoopback) {
    // A non-empty refusal text means raw sockets cannot be had here, and the test is skipped
    // rather than failed.
    std::string refusal = RawSocketRefusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
    ASSERT_EQ(TransportStart(), 0);
    std::string why;
    bool ran = OnLoopback(
        {},
        [] {
            struct Case {
                const char* why;
                std::function<int(uint32_t*)> probe;
                // clang-format off
        } cases[] = {
            {"IcmpEcho on the caller's raw socket",
             [](uint32_t* t) {
                 int s = SocketCreate(2, 3, 1);
                 int rc = IcmpEcho(s, "127.0.0.1", 0, 1, 1000, t);
                 SocketClose(s);
                 return rc;
             }},
            {"PingIp", [](uint32_t* t) { return PingIp("127.0.0.1", 0, 0, t); }},
            {"PingDevice picks the raw echo", [](uint32_t* t) { return PingDevice("127.0.0.1", 0, 2, 500, t); }},
        };
            // clang-format on
            for (const Case& c : cases) {
                // time starts far from any plausible round trip, so a probe that leaves it unset
                // fails the check below.
                uint32_t time = 12345;
                EXPECT_EQ(c.probe(&time), 0) << c.why;
                EXPECT_LT(time, 1000u) << c.why;
            }
            // A null time pointer is accepted.
            EXPECT_EQ(PingIp("127.0.0.1", 1, 1000, nullptr), 0);
        },
        &why);
    ASSERT_TRUE(ran) << why;
}

// The capture socket sees both the probe's request and the reply. After each ping every readable
// message is drained, and the last message with type byte 8 is kept as the request, the last other
// one as the reply.
TEST_F(ProbesTest, IcmpEchoRequestOnTheWire) {
    std::string refusal = RawSocketRefusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
    ASSERT_EQ(TransportStart(), 0);
    std::string why;
    // Only in a private network: on the host's loopback other processes'
    // pings would mix in.
    bool ran = RunInPrivateNetwork(
        {},
        [] {
            int capture = SocketCreate(2, 3, 1);
            ASSERT_NE(capture, -1);
            std::vector<std::string> ids;
            for (int round = 0; round < 2; ++round) {
                uint32_t before = TickCount();
                ASSERT_EQ(PingIp("127.0.0.1", 1, 1000, nullptr), 0);
                uint32_t after = TickCount();
                std::string request, reply;
                char buffer[2048];
                while (Readable(capture, 0)) {
                    int n = SocketReceiveFrom(capture, buffer, sizeof buffer, 0, nullptr, nullptr);
                    ASSERT_GT(n, 20);
                    // The ICMP message is taken as the bytes after the first 20 that the receive
                    // returns, which is why more than 20 are required.
                    std::string icmp(buffer + 20, n - 20);
                    (icmp[0] == 8 ? request : reply) = icmp;
                }
                ASSERT_EQ(request.size(), 12u) << Hex(request);
                EXPECT_EQ(request[1], 0) << "code";
                // Bytes 4 to 5 and 6 to 7 must be equal.
                EXPECT_EQ(request.substr(4, 2), request.substr(6, 2)) << "identifier and sequence carry one ordinal";
                EXPECT_EQ(IcmpChecksum(request.data(), 12), 0) << Hex(request);
                uint32_t tick;
                std::memcpy(&tick, request.data() + 8, 4);
                // The unsigned subtraction keeps the check right across a wrap of the tick
                // counter: the stored tick must lie between before and after.
                EXPECT_LE(tick - before, after - before) << "tick count of the request, machine byte order";
                ASSERT_EQ(reply.size(), 12u);
                EXPECT_EQ(reply[0], 0);
                // The reply must repeat everything from byte 4 on: identifier, sequence and tick.
                EXPECT_EQ(reply.substr(4), request.substr(4));
                ids.push_back(request.substr(4, 2));
            }
            // The two bytes are read high byte first, and the second request's value must be the
            // first's plus one modulo 65536, so 0xFFFF is followed by 0x0000.
            unsigned first = (static_cast<unsigned char>(ids[0][0]) << 8) | static_cast<unsigned char>(ids[0][1]);
            unsigned second = (static_cast<unsigned char>(ids[1][0]) << 8) | static_cast<unsigned char>(ids[1][1]);
            EXPECT_EQ(second, (first + 1) & 0xFFFF) << "one more per request";
            SocketClose(capture);
        },
        &why);
    // Without a private network the test is skipped rather than failed.
    if (!ran) GTEST_SKIP() << why;
}

// A raw socket sees every ICMP message on the machine: the probe's own
// request on loopback and other echo replies are not its reply.
TEST_F(ProbesTest, IcmpEchoCountsOnlyAnEchoReplyToItsRequest) {
    std::string refusal = RawSocketRefusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
    ASSERT_EQ(TransportStart(), 0);
    // Nothing sends no reply, OtherIdentifier answers with a changed identifier, and Mirror
    // answers the request as it stands.
    enum class Forge { Nothing, OtherIdentifier, Mirror };
    struct Case {
        const char* why;
        Forge forge;
        int want;
    } cases[] = {
        {"only the probe's own request arrives", Forge::Nothing, -1},
        {"echo replies carrying another identifier", Forge::OtherIdentifier, -1},
        {"an echo reply to the request itself", Forge::Mirror, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        // The private network's kernel answers no echo; the forger plays the
        // device.
        bool ran = RunInPrivateNetwork(
            {{"icmp_echo_ignore_all", "1"}},
            [&] {
                int forger = SocketCreate(2, 3, 1);
                ASSERT_NE(forger, -1);
                std::atomic<bool> done{false};
                // The device answers only messages of at least 32 bytes whose type byte after the
                // first 20 is 8, that is echo requests. It copies the 12 message bytes, sets the
                // type to 0, and sends the result to loopback.
                std::thread device([&] {
                    char buffer[2048];
                    while (!done) {
                        if (!Readable(forger, 20)) continue;
                        int n = SocketReceiveFrom(forger, buffer, sizeof buffer, 0, nullptr, nullptr);
                        if (n < 32 || buffer[20] != 8 || c.forge == Forge::Nothing) continue;
                        std::string reply(buffer + 20, 12);
                        reply[0] = 0;
                        // Flipping bits of the identifier's first byte makes a well-formed reply
                        // that belongs to no request the probe sent.
                        if (c.forge == Forge::OtherIdentifier) reply[4] = static_cast<char>(reply[4] ^ 0x5A);
                        // The checksum field is cleared before the checksum is taken, so the
                        // forged reply carries a valid sum.
                        reply.replace(2, 2, std::string(2, '\0'));
                        reply.replace(2, 2, ChecksumBytes(reply));
                        win::sockaddr_in to = IpAddress(kLoopback, 0);
                        SendTo(forger, reply, to);
                    }
                });
                uint32_t time = 0;
                Clock::time_point start = Clock::now();
                // Two attempts of 300 ms each, so a probe that finds no valid reply must wait at
                // least 600 ms; 590 allows for timer rounding.
                int rc = PingIp("127.0.0.1", 2, 300, &time);
                long long elapsed = MsSince(start);
                // done is set before the join, so the device thread leaves within its 20 ms poll.
                done = true;
                device.join();
                SocketClose(forger);
                EXPECT_EQ(rc, c.want) << c.why;
                if (c.want == -1) {
                    EXPECT_GE(elapsed, 590) << c.why << ": both attempts wait their time-out";
                    EXPECT_LT(elapsed, 1500) << c.why;
                } else {
                    EXPECT_LT(time, 300u) << c.why;
                }
            },
            &why);
        if (!ran) GTEST_SKIP() << why;
    }
}

// With DNS lookup disabled, PingIp refuses any text that is not a dotted address, including a null
// one.
TEST_F(ProbesTest, PingIpTakesOnlyDottedAddresses) {
    Settings("DNSLookup=Disable\n");
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"printer-1", "a host name"},
        {"00000000.0800092A3B4C", "an IPX address"},
        {"0800092A3B4C", "a hardware address"},
        {"", "the empty text"},
        {nullptr, "no text"},
    };
    for (const Case& c : cases) EXPECT_EQ(PingIp(c.text, 1, 100, nullptr), -1) << c.why;
    int s = SocketCreate(2, 2, 0);  // any socket: the address fails first
    EXPECT_EQ(IcmpEcho(s, "some-printer", 0, 1, 100, nullptr), -1);
    // A negative attempt count or a negative time-out is refused.
    EXPECT_EQ(IcmpEcho(s, "127.0.0.1", 0, -1, 100, nullptr), -1);
    EXPECT_EQ(IcmpEcho(s, "127.0.0.1", 0, 1, -5, nullptr), -1);
    SocketClose(s);
}

// ---- A probe without its socket ----

TEST_F(ProbesTest, ProbeThatCannotMakeItsSocketFails) {
    // The IPX-form addresses fail, and time keeps 777, showing that a failed probe does not write
    // it.
    ASSERT_EQ(TransportStart(), 0);
    uint32_t time = 777;
    // IPX sockets do not exist here.
    EXPECT_EQ(PingDevice("00000000.0800092A3B4C", 0, 1, 100, &time), -1);
    EXPECT_EQ(PingDevice("FFFFFFFF.FFFFFFFFFFFF", 0, 1, 100, &time), -1);
    EXPECT_EQ(time, 777u);

    // The test is skipped when noRaw gives a refusal text; otherwise PingIp must fail and leave
    // time untouched.
    RawSocketsRefused noRaw;
    if (!noRaw.Refusal().empty()) GTEST_SKIP() << noRaw.Refusal();
    EXPECT_EQ(PingIp("127.0.0.1", 1, 100, &time), -1);
    EXPECT_EQ(time, 777u);
}

// TransportStart is never called here. Every probe returns -1, while UdpQuery returns 0 and
// empties out.
TEST_F(ProbesTest, NothingProbesWhileTheTransportIsStopped) {
    String out("old");
    EXPECT_EQ(PingDevice("127.0.0.1", 0, 1, 100, nullptr), -1);
    EXPECT_EQ(PingIp("127.0.0.1", 1, 100, nullptr), -1);
    EXPECT_EQ(IcmpDllEcho(0, "127.0.0.1", 0, 1, 100, nullptr), -1);
    EXPECT_EQ(SnmpProbeUdp(3, "public", "127.0.0.1", 0, 1, 100, nullptr), -1);
    EXPECT_EQ(UdpQuery("127.0.0.1", 9, 1, 1, out), 0);
    EXPECT_EQ(out.Length(), 0u);
}

// ---- ICMP echo through icmp.dll ----

TEST_F(ProbesTest, IcmpDllEcho) {
    Settings("DNSLookup=Disable\n");
    ASSERT_EQ(TransportStart(), 0);
    ASSERT_NE(TransportEntries().IcmpSendEcho, nullptr);
    // ping_group_range opens the ping socket to all groups.
    const NetSettings granted = {{"ping_group_range", "0 2147483647"}};
    struct Case {
        const char* why;
        NetSettings network;
        const char* address;
        int want;
    } cases[] = {
        {"a reply", granted, "127.0.0.1", 0},
        {"no reply", {{"ping_group_range", "0 2147483647"}, {"icmp_echo_ignore_all", "1"}}, "127.0.0.1", 1},
        {"the ping socket refused: no echo can run", {{"ping_group_range", "1 0"}}, "127.0.0.1", -1},
        {"an address that cannot be built", granted, "some-printer", -1},
    };
    // The return codes are 0 for a reply, 1 for none within the attempts, and -1 when no echo
    // could run. time is written only on 0, and 1 takes both 250 ms attempts.
    for (const Case& c : cases) {
        std::string why;
        bool ran = RunInPrivateNetwork(
            c.network,
            [&] {
                uint32_t time = 4321;
                Clock::time_point start = Clock::now();
                EXPECT_EQ(IcmpDllEcho(0, c.address, 0, 2, 250, &time), c.want) << c.why;
                long long elapsed = MsSince(start);
                if (c.want == 0) {
                    EXPECT_LT(time, 250u) << c.why;
                } else {
                    EXPECT_EQ(time, 4321u) << c.why;
                }
                if (c.want == 1) {
                    EXPECT_GE(elapsed, 490) << c.why << ": two attempts of 250 ms";
                    EXPECT_LT(elapsed, 1500) << c.why;
                }
            },
            &why);
        // Without a private network only the host's own loopback answer is checked, in line with
        // whether the host grants ping sockets.
        if (!ran) {
            // Without a private network only the host's own answer can be checked.
            std::string ping = PingSocketRefusal();
            if (ping.empty()) {
                EXPECT_EQ(IcmpDllEcho(0, "127.0.0.1", 0, 1, 1000, nullptr), 0);
            } else {
                EXPECT_EQ(IcmpDllEcho(0, "127.0.0.1", 0, 1, 1000, nullptr), -1);
            }
            GTEST_SKIP() << why << " (" << (ping.empty() ? "the host grants ping sockets" : ping) << ")";
        }
    }
}

TEST_F(ProbesTest, IcmpDllEchoWithoutTheModule) {
    // Switching the icmp.dll setting off leaves the module unloaded, so the icmp entry is null and
    // IcmpDllEcho fails.
    root_.SetSetting("libraries", "icmp.dll", "0");
    ASSERT_EQ(TransportStart(), 0);
    EXPECT_EQ(TransportEntries().icmp, nullptr);
    EXPECT_EQ(IcmpDllEcho(0, "127.0.0.1", 0, 1, 100, nullptr), -1);
}

// ---- SNMP ----

TEST_F(ProbesTest, SnmpRequestByteForByte) {
    // Each community is sent to an answering agent, and the datagram it records is compared whole
    // with SnmpRequest's bytes. 102 characters give a second byte of 127; 103 would give 128, so
    // that request is refused and nothing is sent.
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* why;
        std::string community;
        bool sent;
        // clang-format off
    } cases[] = {
        {"an empty community", "", true},
        {"the default community", "mowzek", true},
        {"a community with a NUL-free binary byte", "pub\x7f" "lic", true},
        {"the longest community whose lengths fit one byte", std::string(102, 'c'), true},
        {"a community one too long", std::string(103, 'c'), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        UdpAgent agent(Reply::Answer);
        ASSERT_TRUE(agent.Ok());
        // SetSnmpPort points the probes at the agent's port.
        common::testing::SetSnmpPort(agent.Port());
        int s = SocketCreate(2, 2, 0);
        ASSERT_NE(s, -1);
        EXPECT_EQ(SnmpProbeUdp(s, c.community.c_str(), "127.0.0.1", 0, 1, 500, nullptr), c.sent ? 0 : -1) << c.why;
        SocketClose(s);
        std::vector<std::string> received = agent.Stop();
        if (!c.sent) {
            EXPECT_TRUE(received.empty()) << c.why;
            continue;
        }
        ASSERT_EQ(received.size(), 1u) << c.why;
        // The 27 bytes are the request's fixed part around the community.
        EXPECT_EQ(received[0].size(), c.community.size() + 27) << c.why;
        EXPECT_EQ(Hex(received[0]), Hex(SnmpRequest(c.community))) << c.why;
    }
}

// The agent waits 80 ms before every reply. Only a reply from the probed address and port counts,
// and one larger than the receive buffer still counts. A failed probe leaves time untouched and
// waits its full 400 ms, and in every case the agent gets exactly one request.
TEST_F(ProbesTest, SnmpReplyCountsOnlyFromTheProbedAddressAndPort) {
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* why;
        Reply reply;
        int want;
    } cases[] = {
        {"the agent answers", Reply::Answer, 0},
        {"another host of the same /16 with the agent's port", Reply::FromOtherAddress, -1},
        {"the agent's host from another port", Reply::FromOtherPort, -1},
        {"no answer", Reply::None, -1},
        {"an answer larger than the receive buffer", Reply::Oversized, 0},
    };
    for (const Case& c : cases) {
        UdpAgent agent(c.reply, "reply", 80);
        ASSERT_TRUE(agent.Ok()) << c.why;
        common::testing::SetSnmpPort(agent.Port());
        int s = SocketCreate(2, 2, 0);
        uint32_t time = 9999;
        Clock::time_point start = Clock::now();
        EXPECT_EQ(SnmpProbeUdp(s, "public", "127.0.0.1", 0, 1, 400, &time), c.want) << c.why;
        long long elapsed = MsSince(start);
        SocketClose(s);
        if (c.want == 0) {
            EXPECT_GE(time, 75u) << c.why << ": the agent waits 80 ms";
            EXPECT_LT(time, 400u) << c.why;
        } else {
            EXPECT_EQ(time, 9999u) << c.why;
            EXPECT_GE(elapsed, 390) << c.why;
        }
        EXPECT_EQ(agent.Stop().size(), 1u) << c.why;
    }
}

// Zero attempts still send one request. A silent agent gets one request per attempt, and the probe
// waits at least attempts × time-out less 10 ms: 3 × 150 = 450 gives 440. A family other than 2, a
// null community, and negative attempts or time-out are refused before anything is sent.
TEST_F(ProbesTest, SnmpProbeAttemptsAndArguments) {
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* why;
        Reply reply;
        const char* community;
        int attempts, ms, family;
        int want;
        size_t requests;
    } cases[] = {
        {"0 attempts make one", Reply::Answer, "public", 0, 300, 2, 0, 1},
        {"a silent agent gets every attempt", Reply::None, "public", 3, 150, 2, -1, 3},
        {"family 17 is no SNMP service", Reply::Answer, "public", 1, 150, 17, -1, 0},
        {"no community", Reply::Answer, nullptr, 1, 150, 2, -1, 0},
        {"negative attempts", Reply::Answer, "public", -1, 150, 2, -1, 0},
        {"negative time-out", Reply::Answer, "public", 1, -1, 2, -1, 0},
    };
    for (const Case& c : cases) {
        UdpAgent agent(c.reply);
        ASSERT_TRUE(agent.Ok());
        common::testing::SetSnmpPort(agent.Port());
        int s = SocketCreate(2, 2, 0);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(SnmpProbe(s, c.community, "127.0.0.1", 0, c.attempts, c.ms, nullptr, c.family), c.want) << c.why;
        long long elapsed = MsSince(start);
        SocketClose(s);
        EXPECT_EQ(agent.Stop().size(), c.requests) << c.why;
        if (c.want == -1 && c.requests > 0) {
            EXPECT_GE(elapsed, c.attempts * c.ms - 10) << c.why;
        }
    }
    // An IPX address on a UDP socket cannot be sent to.
    int s = SocketCreate(2, 2, 0);
    EXPECT_EQ(SnmpProbeIpx(s, "public", "00000000.0800092A3B4C", 0, 1, 100, nullptr), -1);
    SocketClose(s);
}

// A probe's attempt ends at its time-out even while other datagrams keep
// arriving (each would otherwise start the wait again).
TEST_F(ProbesTest, AttemptEndsAtItsTimeOutWhileOtherDatagramsArrive) {
    // Noise is sent to the probe's own socket every 10 ms for up to 300 rounds, about 3 s, while
    // the probe makes two 250 ms attempts to the silent agent; done ends the flood early once the
    // probe returns.
    ASSERT_EQ(TransportStart(), 0);
    UdpAgent agent(Reply::None);
    ASSERT_TRUE(agent.Ok());
    common::testing::SetSnmpPort(agent.Port());
    int probe = BoundUdp(kLoopback, 0);
    int noise = BoundUdp(kLoopback, 0);
    ASSERT_NE(probe, -1);
    ASSERT_NE(noise, -1);
    std::atomic<bool> done{false};
    std::thread flood([&] {
        win::sockaddr_in to = IpAddress(kLoopback, PortOf(probe));
        for (int i = 0; i < 300 && !done; ++i) {
            SendTo(noise, "noise", to);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    Clock::time_point start = Clock::now();
    int rc = SnmpProbeUdp(probe, "public", "127.0.0.1", 0, 2, 250, nullptr);
    long long elapsed = MsSince(start);
    done = true;
    flood.join();
    EXPECT_EQ(rc, -1);
    EXPECT_GE(elapsed, 490);
    EXPECT_LT(elapsed, 2200) << "two attempts of 250 ms (and the drain) while the flood lasts 3 s";
    // These sockets came from BoundUdp, so they are closed with closesocket directly.
    win::closesocket(static_cast<win::SOCKET>(probe));
    win::closesocket(static_cast<win::SOCKET>(noise));
}

// icmp.dll is switched off and raw sockets are refused, so PingDevice must fall back to SNMP. Its
// community comes from SnmpReadCommunity, or from the built-in default when the setting is absent
// or empty. A 110-character community is over the 102 that can be sent, so it fails and nothing
// reaches the agent.
TEST_F(ProbesTest, PingDeviceFallsBackToSnmpWithTheDefaultCommunity) {
    root_.SetSetting("libraries", "icmp.dll", "0");
    ASSERT_EQ(TransportStart(), 0);
    RawSocketsRefused noRaw;
    if (!noRaw.Refusal().empty()) GTEST_SKIP() << noRaw.Refusal();
    struct Case {
        const char* why;
        std::string settings;
        std::string community;
        int want;
    } cases[] = {
        {"no setting: the built-in default", "", "mowzek", 0},
        {"an empty setting: the built-in default", "SnmpReadCommunity=\n", "mowzek", 0},
        {"the site's community", "SnmpReadCommunity=kx-site\n", "kx-site", 0},
        {"a community too long to send", "SnmpReadCommunity=" + std::string(110, 'z') + "\n", "", -1},
    };
    for (const Case& c : cases) {
        Settings(c.settings);
        UdpAgent agent(Reply::Answer);
        ASSERT_TRUE(agent.Ok());
        common::testing::SetSnmpPort(agent.Port());
        uint32_t time = 5555;
        EXPECT_EQ(PingDevice("127.0.0.1", 0, 1, 300, &time), c.want) << c.why;
        std::vector<std::string> received = agent.Stop();
        if (c.want != 0) {
            EXPECT_TRUE(received.empty()) << c.why;
            continue;
        }
        EXPECT_LT(time, 300u) << c.why;
        ASSERT_EQ(received.size(), 1u) << c.why;
        // CommunityOf reads the community back out of the recorded request.
        EXPECT_EQ(CommunityOf(received[0]), c.community) << c.why;
    }
}

TEST_F(ProbesTest, DefaultCommunitySetting) {
    ASSERT_EQ(TransportStart(), 0);
    char buffer[16];
    ASSERT_EQ(SnmpDefaultCommunity(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "mowzek");
    Settings("SnmpReadCommunity=kx-site\n");
    ASSERT_EQ(SnmpDefaultCommunity(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "kx-site");
    // A 4-byte buffer receives the first three characters and the terminator, and the call still
    // returns 0.
    char tiny[4];
    ASSERT_EQ(SnmpDefaultCommunity(tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "kx-");
    // A null buffer or a zero size returns -1.
    EXPECT_EQ(SnmpDefaultCommunity(nullptr, 8), -1);
    EXPECT_EQ(SnmpDefaultCommunity(buffer, 0), -1);
}

// ---- IPX ----

TEST_F(ProbesTest, IpxDiagEcho) {
    // A network part of all F's, in any case, is refused before anything is sent: the last error
    // stays 0, and the call returns well inside its 300 ms time-out. A local-network address is
    // tried, and the UDP socket makes its send fail with WSAEAFNOSUPPORT.
    ASSERT_EQ(TransportStart(), 0);
    // IPX sockets do not exist here; a UDP socket shows whether the probe
    // tried to send at all (an IPX address on it fails with WSAEAFNOSUPPORT).
    int s = SocketCreate(2, 2, 0);
    ASSERT_NE(s, -1);
    struct Case {
        const char* address;
        bool tried;
        const char* why;
    } cases[] = {
        {"FFFFFFFF.FFFFFFFFFFFF", false, "the broadcast address"},
        {"ffffffff.0800092a3b4c", false, "a node on every network, in lower case"},
        {"FfFfFfFf.0800092A3B4C", false, "in mixed case"},
        {"00000000.0800092A3B4C", true, "a node on the local network"},
    };
    for (const Case& c : cases) {
        // The last error is cleared first, so any error left afterwards comes from this call.
        win::WSASetLastError(0);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(IpxDiagEcho(s, c.address, 0, 3, 300, nullptr), -1) << c.why;
        EXPECT_LT(MsSince(start), 250) << c.why;
        EXPECT_EQ(SocketLastError(), c.tried ? win::WSAEAFNOSUPPORT : 0) << c.why;
    }
    // A null address fails.
    EXPECT_EQ(IpxDiagEcho(s, nullptr, 0, 1, 100, nullptr), -1);
    SocketClose(s);
}

// ---- UDP query ----

TEST_F(ProbesTest, UdpQueryRefusesItsBadArgumentsAndEmptiesTheOutput) {
    ASSERT_EQ(TransportStart(), 0);
    // The agent answers "up" and a NUL, but no case here should reach it.
    UdpAgent agent(Reply::Answer, std::string("up\0", 3));
    ASSERT_TRUE(agent.Ok());
    int port = agent.Port();
    struct Case {
        const char* why;
        const char* host;
        int port, attempts, seconds;
        // clang-format off
    } cases[] = {
        {"0 attempts", "127.0.0.1", port, 0, 1},  {"negative attempts", "127.0.0.1", port, -2, 1},
        {"port 0", "127.0.0.1", 0, 1, 1},         {"a negative port", "127.0.0.1", -1, 1, 1},
        {"0 seconds", "127.0.0.1", port, 1, 0},   {"no host", nullptr, port, 1, 1},
        {"an empty host", "", port, 1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // out starts with text, so a length of 0 shows that every refusal also empties it.
        String out("left from before");
        EXPECT_EQ(UdpQuery(c.host, c.port, c.attempts, c.seconds, out), 0) << c.why;
        EXPECT_EQ(out.Length(), 0u) << c.why;
    }
    EXPECT_TRUE(agent.Stop().empty()) << "none of them sent anything";
}

// UdpQuery returns 1 with the reply's text up to its first NUL, or 0 with out empty. Its query is
// the two bytes "*" and NUL. A reply from another address or port does not end an attempt.
TEST_F(ProbesTest, UdpQueryReply) {
    Settings("DNSLookup=Disable\n");
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* why;
        Reply reply;
        std::string answer;
        const char* host;
        int want;
        const char* text;
        // clang-format off
    } cases[] = {
        {"the text up to its first NUL", Reply::Answer, std::string("printer ready\0tail", 18), "127.0.0.1", 1,
         "printer ready"},
        {"localhost by name", Reply::Answer, "ok", "localhost", 1, "ok"},
        {"a reply of one NUL is a reply", Reply::Answer, std::string(1, '\0'), "127.0.0.1", 1, ""},
        {"a host that cannot be found", Reply::Answer, "ok", "some-printer", 0, ""},
        {"a reply too long for the buffer: its first 4,095 bytes", Reply::Answer, std::string(5000, 'y'),
         "127.0.0.1", 1, nullptr},
        {"the queried host from another port", Reply::FromOtherPort, "forged", "127.0.0.1", 0, ""},
        {"another host with the queried port", Reply::FromOtherAddress, "forged", "127.0.0.1", 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        UdpAgent agent(c.reply, c.answer);
        ASSERT_TRUE(agent.Ok());
        String out("old");
        // An attempt that is to get its reply waits for it as long as a
        // starved agent may take; one that is to get none ends after 1 s.
        const int seconds = c.want == 1 ? 60 : 1;
        EXPECT_EQ(UdpQuery(c.host, agent.Port(), 2, seconds, out), c.want) << c.why;
        // A null text in a row expects the first 4,095 bytes of the answer.
        std::string want = c.text != nullptr ? c.text : c.answer.substr(0, 4095);
        EXPECT_EQ(std::string(static_cast<const char*>(out)), want) << c.why;
        // The expected number of queries: 1 when a reply ends the first attempt, 2 when forged
        // replies end neither attempt, and 0 when the host cannot be found and nothing is sent.
        const size_t sent = c.want == 1 ? 1 : c.reply != Reply::Answer ? 2 : 0;
        // Stop waits for that many queries, since one can reach the agent after UdpQuery has
        // returned.
        std::vector<std::string> received = agent.Stop(sent);
        if (c.want == 1) {
            EXPECT_EQ(received, std::vector<std::string>{std::string("*\0", 2)}) << c.why;
        } else if (c.reply != Reply::Answer) {
            EXPECT_EQ(received.size(), 2u) << c.why << ": a forged reply ends no attempt";
        }
    }

    UdpAgent silent(Reply::None);
    ASSERT_TRUE(silent.Ok());
    String out("old");
    Clock::time_point start = Clock::now();
    // Two attempts of 1 s to a silent agent must take at least 2 s; 1990 ms allows for timer
    // rounding.
    EXPECT_EQ(UdpQuery("127.0.0.1", silent.Port(), 2, 1, out), 0);
    EXPECT_GE(MsSince(start), 1990);
    EXPECT_EQ(out.Length(), 0u);
    // The silent agent still gets both queries.
    EXPECT_EQ(silent.Stop(2).size(), 2u);
}

}  // namespace
