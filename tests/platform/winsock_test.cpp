/*
 * Exercises the Winsock emulation in namespace win over real loopback sockets, and the MIB-II
 * agent reached through SnmpExtensionQuery, checking results and the WSAGetLastError code after
 * each failure. The WinsockTest fixture holds one start-up count per test. It records each socket
 * made through Track so TearDown can close it before the matching WSACleanup, and it builds
 * loopback listeners and connected pairs. Machine settings that steer the layer, such as network
 * availability, the interface list and library switches, are changed through root_ before the
 * calls that depend on them.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "platform/winnetmib.h"
#include "platform/winsock.h"
#include "support/testroot.h"

namespace win {
namespace {

class WinsockTest : public ::testing::Test {
protected:
    // Each test begins with one start-up count held, so a test that cleans up further must start
    // again before it ends or TearDown's WSACleanup has nothing to release.
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    // Sockets are closed before the cleanup because once the count reaches zero the layer answers
    // socket calls with WSANOTINITIALISED.
    void TearDown() override {
        for (SOCKET s : open_) closesocket(s);
        WSACleanup();
    }

    // Hands s back so it can wrap socket() or accept() inline; INVALID_SOCKET passes through
    // unrecorded, so TearDown never closes it.
    SOCKET Track(SOCKET s) {
        if (s != INVALID_SOCKET) open_.push_back(s);
        return s;
    }

    // The port is given in host order; port 0 lets bind choose a free port, which PortOf then
    // reads back.
    static sockaddr_in Loopback(u_short port) {
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // Returns 0 when getsockname fails.
    static u_short PortOf(SOCKET s) {
        sockaddr_in a;
        int len = sizeof a;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
        return ntohs(a.sin_port);
    }

    // A listening TCP socket on a loopback port.
    SOCKET Listener() {
        // EXPECT is used here because ASSERT works only in functions returning void, so a failed
        // bind still returns the socket.
        SOCKET l = Track(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(l, 5), 0);
        return l;
    }

    // A connected pair over loopback.
    void Pair(SOCKET* client, SOCKET* server) {
        // The listener stays open and tracked until TearDown; a loopback connect can complete
        // while the connection waits in the backlog of 5, so the blocking connect returns before
        // accept is called.
        SOCKET l = Listener();
        *client = Track(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(PortOf(l));
        ASSERT_EQ(connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        *server = Track(accept(l, nullptr, nullptr));
        ASSERT_NE(*server, INVALID_SOCKET);
    }

    // The tests change network and library settings through this, and use its HostDir for a plain
    // host file.
    TestRoot root_;
    std::vector<SOCKET> open_;
};

// The fixture's start plus this one make a count of two; the 0.9 request is refused without adding
// to it, so two cleanups reach zero and a third fails with SOCKET_ERROR.
TEST_F(WinsockTest, StartIsCountedAndNeededByEveryCall) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    // The highest version reported is 2.2 even though 1.1 was asked for.
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSACleanup(), 0);  // the extra start
    EXPECT_EQ(WSACleanup(), 0);  // the fixture's start
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    // With the network setting off, start-up fails with WSASYSNOTREADY and leaves the count at
    // zero, so socket still fails.
    root_.SetSetting("network", "available", "0");
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    root_.SetSetting("network", "available", "1");
    // Starting again at 2.2 gives TearDown's WSACleanup a count to release.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // for TearDown
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
}

TEST_F(WinsockTest, IpxDoesNotExist) {
    EXPECT_EQ(socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    SOCKET s = Track(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_ipx ipx;
    std::memset(&ipx, 0, sizeof ipx);
    ipx.sa_family = AF_IPX;
    // A 16-byte IPX address is refused by bind even on an INET socket, with the family error.
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&ipx), 16), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// SOCKET values are host descriptors here, so fcntl can read them; connected, accepted and
// datagram sockets must all carry FD_CLOEXEC so programs started later do not inherit them.
TEST_F(WinsockTest, DescriptorsAreCloseOnExec) {
    SOCKET client, server;
    Pair(&client, &server);
    SOCKET udp = Track(socket(AF_INET, SOCK_DGRAM, 0));
    for (SOCKET s : {client, server, udp}) {
        int flags = ::fcntl(static_cast<int>(s), F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << s;
    }
}

TEST_F(WinsockTest, SendAndReceiveAcrossAPair) {
    SOCKET client, server;
    Pair(&client, &server);
    EXPECT_EQ(send(client, "hello", 5, 0), 5);
    char buf[16] = {};
    EXPECT_EQ(recv(server, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");

    u_long on = 1;
    ASSERT_EQ(ioctlsocket(server, static_cast<int32_t>(FIONBIO), &on), 0);
    // With nothing queued, the non-blocking recv fails with WSAEWOULDBLOCK instead of waiting.
    EXPECT_EQ(recv(server, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    EXPECT_EQ(send(client, "abc", 3, 0), 3);
    // fd_set has the Winsock layout, a count followed by an array of sockets, so {1, {server}}
    // lists one socket; the first select argument is passed as 0.
    fd_set r = {1, {server}};
    timeval tv = {2, 0};
    ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
    u_long pending = 0;
    EXPECT_EQ(ioctlsocket(server, static_cast<int32_t>(FIONREAD), &pending), 0);
    EXPECT_EQ(pending, 3u);

    // After the client's SD_SEND the 3 queued bytes are still delivered first, and only then does
    // end of stream show as readable with recv returning 0.
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    EXPECT_EQ(recv(server, buf, sizeof buf, 0), 3);
    // select rewrote r to hold only ready sockets, so it is filled again before the next wait.
    r = {1, {server}};
    ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);  // the closed side reads as readable
    EXPECT_EQ(recv(server, buf, sizeof buf, 0), 0);
}

TEST_F(WinsockTest, SendToAClosedPeerFailsWithoutSignal) {
    // With SIGPIPE at its default action, a send without MSG_NOSIGNAL would
    // end this process.
    struct sigaction old, dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    SOCKET client, server;
    Pair(&client, &server);
    closesocket(server);
    // server is taken out of open_ so TearDown does not close it a second time.
    open_.erase(std::find(open_.begin(), open_.end(), server));
    int rc = 0, error = 0;
    // The first sends after the peer closes can still succeed until the reset arrives, so up to
    // 100 tries 1 ms apart, about 100 ms in all, give the error time to appear.
    for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) {
        rc = send(client, "data", 4, 0);
        if (rc == SOCKET_ERROR) error = WSAGetLastError();
        ::usleep(1000);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(error, WSAECONNRESET);
}

TEST_F(WinsockTest, RefusedNonBlockingConnectIsReportedAsFailure) {
    // A bound socket that does not listen keeps the port closed.
    SOCKET closed = Track(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The listener's port is the case that must connect.
    SOCKET l = Listener();

    struct Case {
        u_short port;
        bool refused;
    } cases[] = {{PortOf(closed), true}, {PortOf(l), false}};
    for (const Case& c : cases) {
        SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
        u_long on = 1;
        ASSERT_EQ(ioctlsocket(s, static_cast<int32_t>(FIONBIO), &on), 0);
        sockaddr_in to = Loopback(c.port);
        int rc = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Loopback may refuse at once; that answer is accepted only for the closed port.
        if (rc == SOCKET_ERROR && WSAGetLastError() == WSAECONNREFUSED) {
            EXPECT_TRUE(c.refused);
            continue;
        }
        if (rc == SOCKET_ERROR) {
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        }
        // Both the write and the exception set watch s and exactly one must fire: the exception
        // set for a refused connect, the write set for a connected one, with SO_ERROR agreeing.
        fd_set w = {1, {s}}, e = {1, {s}};
        timeval tv = {5, 0};
        ASSERT_EQ(select(0, nullptr, &w, &e, &tv), 1) << c.port;
        EXPECT_EQ(__WSAFDIsSet(s, &w), c.refused ? 0 : 1);
        EXPECT_EQ(__WSAFDIsSet(s, &e), c.refused ? 1 : 0);
        int error = -1, len = sizeof error;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len), 0);
        EXPECT_EQ(error, c.refused ? WSAECONNREFUSED : 0);
    }
}

TEST_F(WinsockTest, SelectChecksItsSets) {
    SOCKET s = Track(socket(AF_INET, SOCK_DGRAM, 0));
    timeval zero = {0, 0};
    fd_set empty = {0, {}};
    // Sets holding no sockets at all are an error, WSAEINVAL, not a timeout.
    EXPECT_EQ(select(0, &empty, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    fd_set big;
    // Only the count is filled; a count of WSA_FD_SETSIZE + 1 is refused with WSAEINVAL.
    big.fd_count = WSA_FD_SETSIZE + 1;
    EXPECT_EQ(select(0, &big, nullptr, nullptr, &zero), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    fd_set r = {1, {s}};
    // A fresh datagram socket has nothing to read, so a zero timeout returns 0 and empties the
    // set.
    EXPECT_EQ(select(0, &r, nullptr, nullptr, &zero), 0);
    EXPECT_EQ(r.fd_count, 0u);
    EXPECT_EQ(__WSAFDIsSet(s, &r), 0);
}

// A socket that can send (as every fresh datagram socket can) does not end a
// wait for reading or for an exceptional condition.
TEST_F(WinsockTest, SelectWaitsOnlyForWhatItsSetsAsk) {
    SOCKET s = Track(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    struct Case {
        const char* why;
        bool read, write, except;
        int want;
    } cases[] = {
        {"reading", true, false, false, 0},
        {"an exceptional condition", false, false, true, 0},
        {"reading or an exceptional condition", true, false, true, 0},
        {"reading or sending", true, true, false, 1},
    };
    for (const Case& c : cases) {
        fd_set r = {1, {s}}, w = {1, {s}}, e = {1, {s}};
        // 200000 microseconds is 200 ms.
        timeval wait = {0, 200000};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(select(0, c.read ? &r : nullptr, c.write ? &w : nullptr, c.except ? &e : nullptr, &wait), c.want)
            << c.why;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (c.want == 0) {
            // A wait that should time out must last the full 200 ms, less 10 ms of slack.
            EXPECT_GE(ms.count(), 190) << c.why;
        } else {
            // The writable socket ends the wait at once, and select leaves only the write set
            // holding it.
            EXPECT_LT(ms.count(), 100) << c.why;
            EXPECT_EQ(r.fd_count, 0u) << c.why;
            EXPECT_EQ(w.fd_count, 1u) << c.why;
        }
    }
}

TEST_F(WinsockTest, DatagramsTooLargeForTheBufferAreCut) {
    SOCKET rx = Track(socket(AF_INET, SOCK_DGRAM, 0)), tx = Track(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in to = Loopback(PortOf(rx));
    ASSERT_EQ(sendto(tx, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 10);
    char buf[4];
    sockaddr_in from;
    int fromLen = sizeof from;
    // A 10-byte datagram into a 4-byte buffer fails with WSAEMSGSIZE yet still fills the buffer
    // with its first 4 bytes and reports the sender.
    EXPECT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(ntohl(from.sin_addr.S_un.S_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(from.sin_port), PortOf(tx));
}

TEST_F(WinsockTest, OptionsUseTheWindowsNumbers) {
    SOCKET s = Track(socket(AF_INET, SOCK_DGRAM, 0));
    // len stays sizeof(int), 4, for each getsockopt below, including the DWORD timeout.
    int value = -1, len = sizeof value;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &len), 0);
    EXPECT_EQ(value, SOCK_DGRAM);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&value), &len), 0);
    EXPECT_EQ(value, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on), 0);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&value), &len), 0);
    EXPECT_NE(value, 0);
    DWORD ms = 1500;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), 4), 0);
    ms = 0;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), &len), 0);
    EXPECT_EQ(ms, 1500u);
    int ttl = 7;
    EXPECT_EQ(setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<char*>(&ttl), 4), 0);
    // An option number the layer does not know fails with WSAENOPROTOOPT.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&on), 4), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(WinsockTest, CloseRefusesWhatIsNotASocket) {
    std::string path = root_.HostDir() + "/file";
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // closesocket refuses a plain file descriptor and leaves it open, which the fcntl check then
    // shows.
    EXPECT_EQ(closesocket(static_cast<SOCKET>(fd)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(::fcntl(fd, F_GETFD) >= 0, true);
    ::close(fd);
}

TEST_F(WinsockTest, AddressTexts) {
    struct Case {
        const char* text;
        u_long address;  // host order
        // clang-format off
    } cases[] = {
        {"127.0.0.1", 0x7f000001}, {"10.1.2.3", 0x0a010203}, {"192.168.1.255", 0xc0a801ff},
        {"1.2.3.4.5", INADDR_NONE}, {"300.1.1.1", INADDR_NONE}, {"", INADDR_NONE}, {"abc", INADDR_NONE},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.address) << c.text;
    // A null text gives INADDR_NONE as well.
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    in_addr in;
    in.S_un.S_addr = htonl(0xc0a8010a);
    EXPECT_STREQ(inet_ntoa(in), "192.168.1.10");
    EXPECT_EQ(htons(0x1234), ntohs(0x1234));
    const unsigned char* b = nullptr;
    u_short n = htons(0x1234);
    b = reinterpret_cast<const unsigned char*>(&n);
    // htons and ntohs are the same swap, and the first byte of htons(0x1234) in memory is 0x12, so
    // network order puts the high byte first.
    EXPECT_EQ(b[0], 0x12);
}

TEST_F(WinsockTest, LocalhostLooksUp) {
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    u_long a;
    std::memcpy(&a, h->h_addr_list[0], 4);
    // Only the first byte, 127, is checked, so any loopback address is accepted.
    EXPECT_EQ(ntohl(a) >> 24, 127u);
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    char host[256];
    ::gethostname(host, sizeof host);
    EXPECT_STREQ(name, host);
    // A one-byte buffer cannot hold the name and its NUL, so gethostname fails with WSAEFAULT.
    EXPECT_EQ(gethostname(name, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// Asks for the interface list into a buffer of size bytes and decodes each whole 76-byte record
// within the returned count, reading address at offset 8 and mask at offset 56 and turning both to
// host order; when the call fails the list is empty and rc tells why.
std::vector<std::pair<u_long, u_long>> ListedInterfaces(SOCKET s, DWORD size, int* rc, DWORD* bytes) {
    std::vector<char> buf(size);
    *bytes = 0;
    *rc = WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, buf.data(), size, bytes, nullptr, nullptr);
    std::vector<std::pair<u_long, u_long>> out;
    // For bytes = 228 the loop reads records at 0, 76 and 152 and stops at 228.
    for (DWORD at = 0; *rc == 0 && at + 76 <= *bytes; at += 76) {
        u_long address, mask;
        std::memcpy(&address, buf.data() + at + 8, 4);
        std::memcpy(&mask, buf.data() + at + 56, 4);
        out.push_back({ntohl(address), ntohl(mask)});
    }
    return out;
}

TEST_F(WinsockTest, InterfaceListOfTheMachine) {
    // Pins the record size the decoder steps by.
    ASSERT_EQ(sizeof(INTERFACE_INFO), 76u);
    root_.SetSetting("network", "interfaces", "192.168.1.10/255.255.255.0; 10.0.0.5/8;bad;1.2.3.4");
    SOCKET s = Track(socket(AF_INET, SOCK_DGRAM, 0));
    int rc;
    DWORD bytes;
    // 1520 bytes leave room for 20 records.
    std::vector<std::pair<u_long, u_long>> got = ListedInterfaces(s, 1520, &rc, &bytes);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(bytes, 3 * 76u);
    std::vector<std::pair<u_long, u_long>> want = {
        {0x7f000001, 0xff000000}, {0xc0a8010a, 0xffffff00}, {0x0a000005, 0xff000000}};
    EXPECT_EQ(got, want);
    // 100 bytes is less than the 228 needed, so the call fails with WSAEFAULT.
    ListedInterfaces(s, 100, &rc, &bytes);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // An unknown control code fails.
    EXPECT_EQ(WSAIoctl(s, 0x12345678, nullptr, 0, nullptr, 0, &bytes, nullptr, nullptr), SOCKET_ERROR);
}

// ---- MIB-II agent and modules ----

struct Binding {
    // value is filled only for IP address bindings; other types leave it unchanged.
    std::vector<UINT> name;
    BYTE type;
    std::vector<BYTE> value;
};

// One GETNEXT of a single binding; false at the end of the MIB.
bool GetNext(std::vector<UINT> from, Binding* out) {
    // src borrows from's storage; SnmpUtilOidCpy gives vb its own copy, which SnmpUtilVarBindFree
    // releases at the end.
    AsnObjectIdentifier src = {static_cast<UINT>(from.size()), from.data()};
    SnmpVarBind vb;
    std::memset(&vb, 0, sizeof vb);
    EXPECT_EQ(SnmpUtilOidCpy(&vb.name, &src), 1);
    SnmpVarBindList list = {&vb, 1};
    AsnInteger32 status = -1, index = -1;
    // The query itself succeeds even when no next name exists; that answer arrives in status.
    EXPECT_TRUE(SnmpExtensionQuery(SNMP_PDU_GETNEXT, &list, &status, &index));
    bool ok = status == SNMP_ERRORSTATUS_NOERROR;
    if (ok) {
        out->name.assign(vb.name.ids, vb.name.ids + vb.name.idLength);
        out->type = vb.value.asnType;
        if (vb.value.asnType == ASN_IPADDRESS)
            out->value.assign(vb.value.asnValue.address.stream,
                              vb.value.asnValue.address.stream + vb.value.asnValue.address.length);
    } else {
        // Past the end the agent answers NOSUCHNAME for the first and only binding.
        EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
        EXPECT_EQ(index, 1);
    }
    SnmpUtilVarBindFree(&vb);
    return ok;
}

// Walks a column by repeated GETNEXT starting at the column's own OID, each step continuing from
// the name just returned, and stops when a name leaves the column or the MIB ends.
std::vector<std::vector<BYTE>> Column(std::vector<UINT> column) {
    std::vector<std::vector<BYTE>> values;
    std::vector<UINT> at = column;
    Binding b;
    while (GetNext(at, &b)) {
        // The length check comes first so std::equal never reads past the end of b.name.
        if (b.name.size() < column.size() || !std::equal(column.begin(), column.end(), b.name.begin())) break;
        values.push_back(b.value);
        at = b.name;
    }
    return values;
}

TEST_F(WinsockTest, MibAddressTableWalksInOrder) {
    // A /24 prefix length is accepted as a mask too.
    root_.SetSetting("network", "interfaces", "192.168.1.10/24;10.0.0.5/8");
    std::vector<std::vector<BYTE>> addresses = Column({1, 3, 6, 1, 2, 1, 4, 20, 1, 1});
    std::vector<std::vector<BYTE>> masks = Column({1, 3, 6, 1, 2, 1, 4, 20, 1, 3});
    // Rows come back in ascending address order, loopback between the two set interfaces, and each
    // mask lines up with its address.
    std::vector<std::vector<BYTE>> wantAddresses = {{10, 0, 0, 5}, {127, 0, 0, 1}, {192, 168, 1, 10}};
    std::vector<std::vector<BYTE>> wantMasks = {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
    EXPECT_EQ(addresses, wantAddresses);
    EXPECT_EQ(masks, wantMasks);
    Binding b;
    // A GETNEXT from this point finds nothing further.
    EXPECT_FALSE(GetNext({1, 3, 6, 1, 2, 1, 4, 22}, &b));
}

TEST_F(WinsockTest, MibRouteTableFirstNextHop) {
    // The lowest destination of /proc/net/route, read here on its own.
    FILE* f = std::fopen("/proc/net/route", "r");
    bool any = false;
    uint32_t bestDest = 0, bestHop = 0;
    if (f != nullptr) {
        char line[512];
        // The first line is a header and is skipped.
        std::fgets(line, sizeof line, f);
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char name[64];
            unsigned dest, gw, flags;
            // Fields are hexadecimal; lines that do not parse as four fields, or whose lowest flag
            // bit is clear, are skipped.
            if (std::sscanf(line, "%63s %x %x %x", name, &dest, &gw, &flags) != 4 || !(flags & 1)) continue;
            // ntohl turns the destination to host order so destinations compare numerically; the
            // lowest wins and its gateway is kept.
            if (!any || ntohl(dest) < bestDest) {
                any = true;
                bestDest = ntohl(dest);
                bestHop = ntohl(gw);
            }
        }
        std::fclose(f);
    }
    Binding b;
    bool found = GetNext({1, 3, 6, 1, 2, 1, 4, 21, 1, 7}, &b);
    std::vector<UINT> prefix = {1, 3, 6, 1, 2, 1, 4, 21, 1, 7};
    // A name of 14 ids, the column's 10 plus 4 of a destination, shows the walk landed in the
    // column, which must happen exactly when the file listed a route.
    bool inColumn = found && b.name.size() == 14 && std::equal(prefix.begin(), prefix.end(), b.name.begin());
    ASSERT_EQ(inColumn, any);
    if (any) {
        // The gateway is laid out most significant byte first, as the IP address value is.
        std::vector<BYTE> want = {BYTE(bestHop >> 24), BYTE(bestHop >> 16), BYTE(bestHop >> 8), BYTE(bestHop)};
        EXPECT_EQ(b.value, want);
    }
}

TEST_F(WinsockTest, OidCompareAndCopy) {
    UINT a[] = {1, 3, 6, 1}, b[] = {1, 3, 7}, c[] = {1, 3};
    AsnObjectIdentifier oa = {4, a}, ob = {3, b}, oc = {2, c};
    struct Case {
        AsnObjectIdentifier* x;
        AsnObjectIdentifier* y;
        UINT n;
        int sign;
    } cases[] = {{&oa, &ob, 2, 0}, {&oa, &ob, 3, -1}, {&ob, &oa, 4, 1}, {&oc, &oa, 3, -1}, {&oa, &oc, 2, 0}};
    for (const Case& k : cases) {
        int r = SnmpUtilOidNCmp(k.x, k.y, k.n);
        EXPECT_EQ((r > 0) - (r < 0), k.sign) << k.n;
    }
    AsnObjectIdentifier copy;
    ASSERT_EQ(SnmpUtilOidCpy(&copy, &oa), 1);
    EXPECT_EQ(SnmpUtilOidNCmp(&copy, &oa, 4), 0);
    // The copy owns its own ids array, which SnmpUtilOidFree releases.
    EXPECT_NE(copy.ids, oa.ids);
    SnmpUtilOidFree(&copy);
}

TEST_F(WinsockTest, ModulesLoadByNameAndCanBeTakenAway) {
    HMODULE m = LoadLibrary("WS2_32.DLL");
    ASSERT_NE(m, nullptr);
    // A name exported from WS2_32.DLL resolves to the layer's own function.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "WSAIoctl")), reinterpret_cast<void*>(&WSAIoctl));
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LoadLibrary("kernel99.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Switching a library off in the settings makes it fail to load.
    root_.SetSetting("libraries", "inetmib1.dll", "0");
    EXPECT_EQ(LoadLibrary("inetmib1.dll"), nullptr);
    // A name without its extension still loads.
    EXPECT_NE(LoadLibrary("snmpapi"), nullptr);
}

}  // namespace
}  // namespace win
