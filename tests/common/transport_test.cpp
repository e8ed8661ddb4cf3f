/*
 * Tests for the transport layer over the socket layer. They cover counted start and stop tied to
 * the library start count, the kxpts.ini settings with their defaults and run-time changes, and
 * the service table. They also cover address classification, sockaddr building for IP and IPX,
 * address text, socket sets and the interface list built from the network/interfaces setting. The
 * rest covers the broadcast send policy, connect time-outs, full sends and bind conflicts.
 * TransportTest adds helpers that set the interface list and copy the current list into a vector.
 * Most calls need TransportStart first; while stopped they fail.
 */
#include "common/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/threads.h"
#include "common/transportlibraries.h"
#include "platform/winsock.h"
#include "support/hostnet.h"
#include "transport_testenv.h"

// Compares all four fields so EXPECT_EQ can compare whole vectors of entries. The printer below
// shows them in hex in failure messages, then switches the stream back to decimal.
bool operator==(const InterfaceEntry& a, const InterfaceEntry& b) {
    return a.address == b.address && a.mask == b.mask && a.broadcast == b.broadcast && a.network == b.network;
}

std::ostream& operator<<(std::ostream& os, const InterfaceEntry& e) {
    return os << std::hex << "{" << e.address << "," << e.mask << "," << e.broadcast << "," << e.network << "}"
              << std::dec;
}

namespace {

// Builds a host-order address; for example, Ip(192,168,1,10) is 0xC0A8010A.
uint32_t Ip(int a, int b, int c, int d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

class TransportTest : public TransportTestEnv {
protected:
    // The list holds address/mask entries separated by ';', each mask given as a prefix length or
    // in dotted form. The tests below show it becomes the interface list.
    void Interfaces(const char* list) { root_.SetSetting("network", "interfaces", list); }

    // Copies the list through its accessors. The result is empty while the transport is stopped,
    // since the list pointer is then null.
    static std::vector<InterfaceEntry> Entries() {
        std::vector<InterfaceEntry> out;
        InterfaceList* list = TransportInterfaces();
        int n = list != nullptr ? list->Count() : 0;
        for (int i = 0; i < n; ++i)
            out.push_back({list->Address(i), list->Mask(i), list->Broadcast(i), list->Network(i)});
        return out;
    }
};

// ---- Start and stop ----

TEST_F(TransportTest, StartAndStopAreCounted) {
    // Stop before any start returns -1. Two starts make a single library start, and the first stop
    // leaves the transport usable. The second stop ends the library start, drops the interface
    // list and makes further stops return -1.
    EXPECT_EQ(TransportStop(), -1);
    ASSERT_EQ(TransportStart(), 0);
    ASSERT_EQ(TransportStart(), 0);
    EXPECT_EQ(LibraryStartCount(), 1);
    EXPECT_EQ(TransportStop(), 0);
    EXPECT_NE(TransportInterfaces(), nullptr);
    int s = SocketCreate(2, 1, 0);
    EXPECT_NE(s, -1);
    EXPECT_EQ(SocketClose(s), 0);
    EXPECT_EQ(TransportStop(), 0);
    EXPECT_EQ(LibraryStartCount(), 0);
    EXPECT_EQ(TransportInterfaces(), nullptr);
    EXPECT_EQ(TransportStop(), -1);
}

// Every call fails or returns its failure value while stopped. SocketHtons still gives the same
// byte order as htons.
TEST_F(TransportTest, NothingAnswersWhileStopped) {
    win::sockaddr a;
    win::hostent h;
    int family, type, protocol, port;
    char buf[32];
    EXPECT_EQ(SocketCreate(2, 1, 0), -1);
    EXPECT_EQ(ServiceLookup("tcp", 0, &family, &type, &protocol, &port), -1);
    EXPECT_EQ(MakeSockAddr("127.0.0.1", 2, 80, &a), -1);
    EXPECT_EQ(SocketInetAddr("10.0.0.1"), 0xFFFFFFFFu);
    EXPECT_EQ(ResolveHost("localhost", &h), nullptr);
    EXPECT_EQ(SocketAddrToTextBuf(0, buf, sizeof buf), nullptr);
    EXPECT_EQ(LocalIpAddress(), 0u);
    EXPECT_EQ(TransportHasProtocol("tcp"), 0);
    EXPECT_EQ(OpenTcpClient(nullptr, 80), -1);
    EXPECT_EQ(SocketHtons(0x1234), win::htons(0x1234));
}

// With the socket layer unavailable, start returns WSASYSNOTREADY and leaves no library start
// behind, so stop returns -1. Once the setting is restored, a new start succeeds.
TEST_F(TransportTest, FailedSocketStartLeavesNoLibraryStart) {
    root_.SetSetting("network", "available", "0");
    EXPECT_EQ(TransportStart(), win::WSASYSNOTREADY);
    EXPECT_EQ(LibraryStartCount(), 0);
    EXPECT_EQ(TransportStop(), -1);
    root_.SetSetting("network", "available", "1");
    EXPECT_EQ(TransportStart(), 0);
    EXPECT_EQ(LibraryStartCount(), 1);
}

// ---- Settings ----

TEST_F(TransportTest, SettingsPathLiesBesideTheProgram) {
    // Clearing the stored path makes TransportIniPath derive it again from the program directory.
    common::testing::SetTransportIniPath(nullptr);
    char dir[260];
    ASSERT_GT(ModuleDirectory(nullptr, dir, sizeof dir), 0);
    EXPECT_EQ(std::string(TransportIniPath()), std::string(dir) + "kxpts.ini");
}

// Known keys without an entry return their defaults with 0. An unknown key returns -1 and empties
// the buffer. A 4-byte buffer receives "Ena", cut short and terminated, still with 0.
TEST_F(TransportTest, SettingsFallBackToTheirDefaults) {
    Settings("AllowBroadcasts=Disable\n");
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* key;
        int rc;
        const char* value;
        // clang-format off
    } cases[] = {
        {"DNSLookup", 0, "Enable"},       {"arprouteexecution", 0, "Enable"}, {"AllowLargeSubnets", 0, "Disable"},
        {"AllowBroadcasts", 0, "Disable"}, {"Other", -1, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The "junk" prefill shows the buffer is overwritten even when the result is -1.
        char buf[128] = "junk";
        EXPECT_EQ(TransportGetSetting("Settings", c.key, buf, sizeof buf), c.rc) << c.key;
        EXPECT_STREQ(buf, c.value) << c.key;
    }
    char tiny[4];
    EXPECT_EQ(TransportGetSetting("Settings", "DNSLookup", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "Ena");
}

// Only Disable, 0, off and false, in any case, turn broadcasts off; anything else, "Disabled"
// included, turns them on. When off, setting SO_BROADCAST still returns 0 but the option reads
// back as 0.
TEST_F(TransportTest, SettingValuesSwitchBroadcastMode) {
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"Disable", false}, {"0", false}, {"oFF", false}, {"FALSE", false},
                 {"Enable", true},   {"1", true},  {"yes", true},  {"Disabled", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(TransportSetSetting("Settings", "AllowBroadcasts", c.value), 0) << c.value;
        int s = SocketCreate(2, 2, 0);
        ASSERT_NE(s, -1);
        int on = 1, got = -1, len = sizeof got;
        EXPECT_EQ(SocketSetOption(s, win::SOL_SOCKET, win::SO_BROADCAST, reinterpret_cast<char*>(&on), 4), 0);
        ASSERT_EQ(SocketGetOption(s, win::SOL_SOCKET, win::SO_BROADCAST, reinterpret_cast<char*>(&got), &len), 0);
        EXPECT_EQ(got != 0, c.on) << c.value;
        SocketClose(s);
    }
    // The last value is stored as written. An unknown key returns -1 but is still written to the
    // file.
    EXPECT_NE(ReadWin("C:\\kxpts.ini").find("AllowBroadcasts=Disabled"), std::string::npos);
    EXPECT_EQ(TransportSetSetting("Settings", "Other", "1"), -1);
    EXPECT_NE(ReadWin("C:\\kxpts.ini").find("Other=1"), std::string::npos);
}

TEST_F(TransportTest, DnsLookupOffStopsEveryLookUp) {
    Settings("DNSLookup=oFf\n");
    ASSERT_EQ(TransportStart(), 0);
    win::hostent h;
    EXPECT_EQ(ResolveHost("localhost", &h), nullptr);
    EXPECT_EQ(ResolveHost("127.0.0.1", &h), nullptr);
    win::sockaddr a;
    ASSERT_EQ(MakeSockAddr("LOCALHOST", 2, 80, &a), 0);  // no look-up needed
    EXPECT_EQ(win::ntohl(reinterpret_cast<win::sockaddr_in*>(&a)->sin_addr.S_un.S_addr), Ip(127, 0, 0, 1));
    EXPECT_EQ(MakeSockAddr("printer-1", 2, 80, &a), -1);
    ASSERT_EQ(TransportSetSetting("Settings", "DNSLookup", "Enable"), 0);
    ASSERT_NE(ResolveHost("localhost", &h), nullptr);
    uint32_t address;
    std::memcpy(&address, h.h_addr_list[0], 4);
    EXPECT_EQ(win::ntohl(address) >> 24, 127u);
}

// ---- Services and addresses ----

TEST_F(TransportTest, ServiceTable) {
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* name;
        int index;
        int rc, family, type, protocol, port;
        // clang-format off
    } cases[] = {
        {"SNMPUDP", 0, 0, 2, 2, 0, 161},     {"printtcp", 0, 0, 2, 1, 0, 9100},  {"printtcp", 1, 0, 2, 1, 0, 9100},
        {"printtcp", 2, 0, 2, 1, 0, 9101},   {"printtcp", 3, 0, 2, 1, 0, 9102},  {"printtcp", 4, -1, 2, 1, 0, 0},
        {"printtcp", -1, -1, 2, 1, 0, 0},    {"http", 7, 0, 2, 1, 0, 80},        {"rcfg", 2, 0, 6, 1, 1256, 16412},
        {"printspx", 3, 0, 6, 1, 1256, 16428}, {"scantcp", 2, 0, 2, 1, 0, 9291}, {"scanspx", 3, 0, 6, 1, 1256, 16429},
        {"pserver", 0, 0, 6, 1, 1256, 32864}, {"spx2packet", 0, 0, 6, 5, 1257, 0}, {"snmpipx", 0, 0, 6, 2, 1004, 36879},
        {"slp", 0, 0, 2, 2, 17, 427},        {"ping", 0, 0, 2, 3, 1, 0},         {"vqstcp", 0, 0, 2, 1, 0, 55559},
        {"scantcp", -5, -1, 2, 1, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The -9 prefill shows which outputs each call writes; an unknown name leaves them all
        // untouched.
        int family = -9, type = -9, protocol = -9, port = -9;
        EXPECT_EQ(ServiceLookup(c.name, c.index, &family, &type, &protocol, &port), c.rc) << c.name << c.index;
        EXPECT_EQ(family, c.family) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(protocol, c.protocol) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(port, c.port) << c.name << c.index;
        }
    }
    int family = -9, type, protocol, port;
    EXPECT_EQ(ServiceLookup("gopher", 0, &family, &type, &protocol, &port), -1);
    EXPECT_EQ(family, -9);
    EXPECT_EQ(ServiceLookup(nullptr, 0, &family, &type, &protocol, &port), -1);
}

// Dotted four-part text gives 2. Eight hex digits, then '.', ':' or '-', then twelve hex digits
// give 1, and twelve bare hex digits give 3. Empty or null text, or text starting with '.' or '_',
// gives 0. Anything else, including wrong lengths or a non-hex digit, gives 4.
TEST_F(TransportTest, ClassifyAddressTable) {
    struct Case {
        const char* text;
        int want;
        // clang-format off
    } cases[] = {
        {"192.168.0.1", 2}, {"00000000.0800092a3b4c", 1}, {"00000000:0800092A3B4C", 1}, {"00000000-0800092A3B4C", 1},
        {"0800092A3B4C", 3}, {"printer-1", 4}, {"1.2.3", 4}, {".abc", 0}, {"", 0}, {"0000000.00800092A3B4C", 4},
        {"00000000.0800092A3B4G", 4}, {"1.2.3.4.5", 4}, {"1.2.3:4", 4}, {"_x", 0}, {"-lead", 4},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ClassifyAddress(c.text), c.want) << c.text;
    EXPECT_EQ(ClassifyAddress(nullptr), 0);
}

TEST_F(TransportTest, MakeSockAddrForIp) {
    Settings("DNSLookup=Disable\n");
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        const char* text;
        int rc;
        uint32_t address;
        // clang-format off
    } cases[] = {
        {"255.255.255.255", 0, 0xFFFFFFFFu}, {"0.0.0.0", 0, 0},         {"127.0.0.1", 0, Ip(127, 0, 0, 1)},
        {"10.1.2.3", 0, Ip(10, 1, 2, 3)},    {"LocalHost", 0, Ip(127, 0, 0, 1)}, {"300.1.1.1", -1, 0},
        {"some-printer", -1, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        win::sockaddr a;
        ASSERT_EQ(MakeSockAddr(c.text, 2, 9100, &a), c.rc) << c.text;
        if (c.rc != 0) continue;
        const win::sockaddr_in* in = reinterpret_cast<const win::sockaddr_in*>(&a);
        EXPECT_EQ(in->sin_family, 2);
        EXPECT_EQ(win::ntohs(in->sin_port), 9100);
        EXPECT_EQ(win::ntohl(in->sin_addr.S_un.S_addr), c.address) << c.text;
        EXPECT_EQ(std::string(in->sin_zero, 8), std::string(8, '\0'));
    }
    win::sockaddr other;
    ASSERT_EQ(MakeSockAddr("whatever", 17, 5, &other), 0);
    win::sockaddr want;
    std::memset(&want, 0, sizeof want);
    want.sa_family = 17;
    EXPECT_EQ(std::memcmp(&other, &want, sizeof want), 0);
}

// The IPX layout is: family 6 as two bytes, the 4-byte network, the 6-byte node, the port in
// network order (0x4000 as 0x40,0x00) and two zero bytes.
TEST_F(TransportTest, MakeSockAddrForIpx) {
    ASSERT_EQ(TransportStart(), 0);
    win::sockaddr a;
    ASSERT_EQ(MakeSockAddr("0000A1B2.0800092a3b4c", 6, 0x4000, &a), 0);
    const unsigned char want[16] = {6, 0, 0x00, 0x00, 0xA1, 0xB2, 0x08, 0x00, 0x09, 0x2A, 0x3B, 0x4C, 0x40, 0x00, 0, 0};
    EXPECT_EQ(std::memcmp(&a, want, 16), 0);
    // Texts of another length or separator are refused, never read past
    // their end (each lies in its own heap block).
    // clang-format off
    const char* refused[] = {"0000", "0000A1B2.", "0000A1B2.0800092a3b", "0000A1B2x0800092a3b4c",
                             "0000A1B2.0800092a3b4g", "0000A1B2.0800092a3b4c0", ""};
    // clang-format on
    for (const char* text : refused) {
        std::vector<char> copy(text, text + std::strlen(text) + 1);
        EXPECT_EQ(MakeSockAddr(copy.data(), 6, 1, &a), -1) << text;
    }
}

// SocketAddrToTextBuf takes a network-order address and writes at most size-1 characters plus a
// terminator. Size 8 gives "192.168" and size 1 gives "". Size 0 returns null.
TEST_F(TransportTest, AddressTexts) {
    ASSERT_EQ(TransportStart(), 0);
    struct Case {
        uint32_t address;
        int size;
        const char* want;
        // clang-format off
    } cases[] = {{Ip(10, 0, 0, 1), 16, "10.0.0.1"}, {Ip(192, 168, 100, 200), 16, "192.168.100.200"},
                 {Ip(192, 168, 100, 200), 8, "192.168"}, {Ip(1, 2, 3, 4), 1, ""}};
    // clang-format on
    for (const Case& c : cases) {
        char buf[16];
        // Filling with 'x' proves that the terminator at size-1 is actually written.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(SocketAddrToTextBuf(win::htonl(c.address), buf, c.size), buf);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.size - 1], '\0');
    }
    char buf[16];
    SocketAddrText record = {win::htonl(Ip(127, 0, 0, 1)), buf, sizeof buf};
    ASSERT_EQ(SocketAddrToText(record), buf);
    EXPECT_STREQ(buf, "127.0.0.1");
    EXPECT_EQ(SocketAddrToTextBuf(0, buf, 0), nullptr);
    EXPECT_EQ(win::ntohl(SocketInetAddr("192.168.1.20")), Ip(192, 168, 1, 20));
    EXPECT_EQ(SocketInetAddr("printer"), 0xFFFFFFFFu);
    struct Skip {
        uint32_t address;
        bool skipped;
    } skips[] = {{0, true}, {win::htonl(Ip(192, 0, 0, 192)), true}, {win::htonl(Ip(192, 0, 0, 193)), false}};
    for (const Skip& s : skips) EXPECT_EQ(IsSkippedAddress(s.address), s.skipped) << s.address;
}

TEST_F(TransportTest, LocalhostResolves) {
    ASSERT_EQ(TransportStart(), 0);
    win::hostent h;
    EXPECT_EQ(ResolveHost("0.0.0.0", &h), nullptr);
    EXPECT_EQ(ResolveHost("192.0.0.192", &h), nullptr);
    uint32_t zero = 0;
    EXPECT_EQ(ResolveAddress(&zero, 4, 2, &h), nullptr);
    char name[64];
    uint32_t address = 0;
    ASSERT_EQ(ResolveHostInfo(nullptr, "localhost", name, sizeof name, &address), 0);
    EXPECT_EQ(win::ntohl(address) >> 24, 127u);
    EXPECT_GT(std::strlen(name), 0u);
    char small[4];
    ASSERT_EQ(ResolveHostInfo(nullptr, "localhost", small, sizeof small, nullptr), 0);
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(ResolveHostInfo(nullptr, "", name, sizeof name, &address), -1);
    EXPECT_EQ(ResolveHostInfo(nullptr, nullptr, name, sizeof name, &address), -1);
}

// ---- Socket sets ----

TEST_F(TransportTest, SocketSetHoldsSixtyFourInOrder) {
    win::fd_set set;
    SocketSetClear(&set);
    SocketSetAdd(5, &set);
    SocketSetAdd(7, &set);
    SocketSetAdd(5, &set);  // kept twice
    SocketSetAdd(-1, &set);
    SocketSetAdd(9, &set);
    ASSERT_EQ(set.fd_count, 4u);
    SocketSetRemove(5, &set);
    std::vector<win::SOCKET> got(set.fd_array, set.fd_array + set.fd_count);
    EXPECT_EQ(got, (std::vector<win::SOCKET>{7, 5, 9}));
    EXPECT_EQ(SocketSetIsSet(5, &set), 1);
    EXPECT_EQ(SocketSetIsSet(6, &set), 0);
    SocketSetRemove(42, &set);
    EXPECT_EQ(set.fd_count, 3u);
    for (int i = 0; i < 70; ++i) SocketSetAdd(100 + i, &set);
    EXPECT_EQ(set.fd_count, 64u);
    EXPECT_EQ(set.fd_array[63], win::SOCKET(160));
    EXPECT_EQ(SocketSetIsSet(161, &set), 0);
    SocketSetClear(&set);
    EXPECT_EQ(SocketSetIsSet(7, &set), 0);
}

// ---- Interface list ----

TEST_F(TransportTest, InterfaceListSkipsLoopbackDuplicatesAndOddMasks) {
    Interfaces("192.168.1.10/24;192.168.1.20/24;10.1.1.1/255.0.255.0;10.2.2.2/32;172.16.0.1/12;127.0.0.1/8");
    ASSERT_EQ(TransportStart(), 0);
    std::vector<InterfaceEntry> want = {
        {Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 255), Ip(192, 168, 1, 0)},
        {Ip(172, 16, 0, 1), Ip(255, 240, 0, 0), Ip(172, 31, 255, 255), Ip(172, 16, 0, 0)},
    };
    EXPECT_EQ(Entries(), want);
    EXPECT_EQ(LocalIpAddress(), win::htonl(Ip(192, 168, 1, 10)));
    // Indices past the end read as address 0, mask and broadcast all ones, and network 0.
    InterfaceList* list = TransportInterfaces();
    EXPECT_EQ(list->Address(2), 0u);
    EXPECT_EQ(list->Mask(-1), 0xFFFFFFFFu);
    EXPECT_EQ(list->Broadcast(2), 0xFFFFFFFFu);
    EXPECT_EQ(list->Network(2), 0u);

    struct Case {
        uint32_t address;
        int localNetOrBroadcast, offSubnets;
        // clang-format off
    } cases[] = {
        {0, 1, 1}, {0xFFFFFFFFu, 1, 1}, {Ip(192, 168, 1, 255), 1, 0}, {Ip(192, 168, 1, 0), 1, 0},
        {Ip(192, 168, 1, 7), 0, 0}, {Ip(172, 20, 1, 1), 0, 0}, {Ip(10, 0, 0, 1), 0, 1}, {Ip(192, 0, 0, 192), 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(IsLocalNetworkOrBroadcast(c.address), c.localNetOrBroadcast) << std::hex << c.address;
        EXPECT_EQ(IsOffLocalSubnets(c.address), c.offSubnets) << std::hex << c.address;
    }
}

// An empty interface setting leaves one placeholder entry with Enumerated 0, and LocalIpAddress is
// 0. Setting interfaces later, without a restart, shows a real enumeration replacing the
// placeholder on the next query.
TEST_F(TransportTest, PlaceholderGivesWayToALaterEnumeration) {
    Interfaces("");
    ASSERT_EQ(TransportStart(), 0);
    InterfaceEntry placeholder = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    EXPECT_EQ(Entries(), std::vector<InterfaceEntry>{placeholder});
    EXPECT_EQ(LocalIpAddress(), 0u);
    EXPECT_EQ(IsOffLocalSubnets(Ip(10, 0, 0, 1)), 1);
    EXPECT_EQ(TransportInterfaces()->Enumerated(), 0);

    Interfaces("192.168.1.10/24");
    InterfaceEntry real = {Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 255), Ip(192, 168, 1, 0)};
    EXPECT_EQ(Entries(), std::vector<InterfaceEntry>{real});
    EXPECT_EQ(TransportInterfaces()->Enumerated(), 1);
    EXPECT_EQ(LocalIpAddress(), win::htonl(Ip(192, 168, 1, 10)));
}

// With ws2_32.dll turned off, the WSAIoctl entry is null and the list comes from the address table
// in its order, 172 before 192 here. Turning inetmib1.dll off as well leaves only the placeholder
// and no default gateway.
TEST_F(TransportTest, EnumerationFallsBackToTheAddressTable) {
    Interfaces("192.168.1.10/24;172.16.0.1/12");
    root_.SetSetting("libraries", "ws2_32.dll", "0");
    ASSERT_EQ(TransportStart(), 0);
    EXPECT_EQ(TransportEntries().WSAIoctl, nullptr);
    // The table walk gives the addresses in their table order.
    std::vector<InterfaceEntry> want = {
        {Ip(172, 16, 0, 1), Ip(255, 240, 0, 0), Ip(172, 31, 255, 255), Ip(172, 16, 0, 0)},
        {Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 255), Ip(192, 168, 1, 0)},
    };
    EXPECT_EQ(Entries(), want);
    TransportStop();

    root_.SetSetting("libraries", "inetmib1.dll", "0");
    ASSERT_EQ(TransportStart(), 0);
    EXPECT_EQ(TransportInterfaces()->Count(), 1);
    EXPECT_EQ(TransportInterfaces()->Broadcast(0), 0xFFFFFFFFu);
    EXPECT_EQ(DefaultGateway(), 0u);
}

TEST_F(TransportTest, InterfaceListHoldsThisHostsAddresses) {
    ASSERT_EQ(TransportStart(), 0);
    std::vector<InterfaceEntry> want;
    for (const HostInterface& e : HostInterfaces()) {
        uint32_t hostBits = ~e.mask;
        if (e.address == Ip(127, 0, 0, 1) || e.mask == 0 || e.mask == 0xFFFFFFFFu || (hostBits & (hostBits + 1)) != 0)
            continue;
        InterfaceEntry entry = {e.address, e.mask, e.address | hostBits, e.address & e.mask};
        bool dup = false;
        for (const InterfaceEntry& w : want)
            dup = dup || (w.network == entry.network && w.broadcast == entry.broadcast);
        if (!dup && want.size() < 32) want.push_back(entry);
    }
    if (want.empty()) want.push_back({0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0});
    EXPECT_EQ(Entries(), want);
    for (const InterfaceEntry& e : Entries()) EXPECT_NE(e.address >> 24, 127u);
}

// The gateway is the next hop of the host's first route, or 0 when there is no route.
TEST_F(TransportTest, DefaultGatewayIsTheFirstRoutesNextHop) {
    ASSERT_EQ(TransportStart(), 0);
    uint32_t hop = 0;
    bool any = HostFirstRouteNextHop(&hop);
    EXPECT_EQ(DefaultGateway(), any ? hop : 0u);
}

// IPX and SPX sockets fail, and TransportHasProtocol then reports ipx as absent while tcp and
// snmpudp are present. Unknown or null names give 0, and the IPX, SPX and "diag" opens all fail.
TEST_F(TransportTest, IpxSocketsFailAndTheFailureIsKept) {
    ASSERT_EQ(TransportStart(), 0);
    EXPECT_EQ(SocketCreate(6, 2, 1000), -1);
    EXPECT_EQ(SocketCreate(6, 1, 1256), -1);
    EXPECT_EQ(TransportHasProtocol("ipx"), 0);
    EXPECT_EQ(TransportHasProtocol("tcp"), 1);
    EXPECT_EQ(TransportHasProtocol("snmpudp"), 1);
    EXPECT_EQ(TransportHasProtocol("nosuch"), 0);
    EXPECT_EQ(TransportHasProtocol(nullptr), 0);
    EXPECT_EQ(OpenIpxClient("00000000.0800092A3B4C", 5), -1);
    EXPECT_EQ(OpenSpxClient("00000000.0800092A3B4C", 5), -1);
    EXPECT_EQ(OpenBoundSocket("diag", 0, 0, 0), -1);
}

// ---- Send policy ----

TEST_F(TransportTest, SendPolicyRefusesLargeSubnetBroadcasts) {
    Interfaces("192.168.1.10/24;10.0.0.5/8");
    ASSERT_EQ(TransportStart(), 0);
    int rx = OpenBoundUdpSocket(0, 0, 0);
    ASSERT_NE(rx, -1);
    int tx = OpenUdpSocket(nullptr, 0);
    ASSERT_NE(tx, -1);
    struct Case {
        const char* to;
        bool refused;
        // clang-format off
    } cases[] = {
        {"10.255.255.255", true}, {"255.255.255.255", true}, {"127.255.255.255", true}, {"192.168.255.255", true},
        {"127.0.0.1", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        win::sockaddr to;
        ASSERT_EQ(MakeSockAddr(c.to, 2, PortOf(rx), &to), 0);
        // Clearing the error first shows that a later 0 means the refusal itself set none.
        win::WSASetLastError(0);
        int rc = SocketSendTo(tx, "ping", 4, 0, &to, 16);
        if (c.refused) {
            EXPECT_EQ(rc, -1) << c.to;
            EXPECT_EQ(SocketLastError(), 0) << c.to;
        } else {
            EXPECT_EQ(rc, 4) << c.to;
        }
    }
    char buf[8] = {};
    EXPECT_EQ(SocketReceiveFrom(rx, buf, sizeof buf, 0, nullptr, nullptr), 4);
    EXPECT_STREQ(buf, "ping");

    // With large subnets allowed the send reaches the socket layer, which
    // refuses a broadcast on a socket without broadcast mode.
    ASSERT_EQ(TransportSetSetting("Settings", "AllowLargeSubnets", "Enable"), 0);
    win::sockaddr to;
    ASSERT_EQ(MakeSockAddr("127.255.255.255", 2, PortOf(rx), &to), 0);
    EXPECT_EQ(SocketSendTo(tx, "ping", 4, 0, &to, 16), -1);
    EXPECT_EQ(SocketLastError(), win::WSAEACCES);
    SocketClose(tx);
    SocketClose(rx);
}

// With only the placeholder interface, a limited broadcast is still refused.
TEST_F(TransportTest, LimitedBroadcastIsRefusedAfterAFailedEnumeration) {
    Interfaces("");
    ASSERT_EQ(TransportStart(), 0);
    int tx = OpenUdpSocket(nullptr, 0);
    ASSERT_NE(tx, -1);
    win::sockaddr to;
    ASSERT_EQ(MakeSockAddr("255.255.255.255", 2, 9, &to), 0);
    EXPECT_EQ(SocketSendTo(tx, "x", 1, 0, &to, 16), -1);
    SocketClose(tx);
}

// ---- Connections ----

TEST_F(TransportTest, ConnectWithTimeOut) {
    ASSERT_EQ(TransportStart(), 0);
    int listener = OpenListeningTcpSocket(0, 0, 0);
    ASSERT_NE(listener, -1);
    // Bound without listening: connections to its port are refused.
    int closed = OpenBoundSocket("tcp", 0, 0, 0);
    ASSERT_NE(closed, -1);
    struct Case {
        int port;
        int want;
    } cases[] = {{PortOf(listener), 0}, {PortOf(closed), -1}};
    for (const Case& c : cases) {
        win::sockaddr to;
        ASSERT_EQ(MakeSockAddr("127.0.0.1", 2, c.port, &to), 0);
        int s = SocketCreate(2, 1, 0);
        ASSERT_NE(s, -1);
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(SocketConnectTimeout(s, &to, 16, 5000), c.want) << c.port;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        EXPECT_LT(ms.count(), 4000) << c.port;
        SocketClose(s);
    }
    SocketClose(closed);
    SocketClose(listener);
}

TEST_F(TransportTest, SendAllAndReceiveAcrossAPair) {
    // SIGPIPE is set to its default action so that a send raising it would kill the test. The old
    // action is restored afterwards.
    struct sigaction old, dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    ASSERT_EQ(TransportStart(), 0);
    int listener = OpenListeningTcpSocket(0, 0, 0);
    ASSERT_NE(listener, -1);
    int client = OpenTcpClient(nullptr, PortOf(listener));
    ASSERT_NE(client, -1);
    int server = SocketAccept(listener, nullptr, nullptr);
    ASSERT_NE(server, -1);

    std::string data(200000, '\0');
    // 200000 bytes of the pattern i*7 let a lost or reordered chunk show up in the compare.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string got;
    ThreadHandle reader;
    struct Args {
        int s;
        std::string* out;
    } args = {server, &got};
    ASSERT_EQ(StartThread(
                  &reader,
                  [](void* p) -> uint32_t {
                      Args* a = static_cast<Args*>(p);
                      char buf[4096];
                      int n;
                      while ((n = SocketReceive(a->s, buf, sizeof buf, 0)) > 0) a->out->append(buf, n);
                      return 0;
                  },
                  &args),
              0);
    EXPECT_EQ(SocketSendAll(client, data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()));
    EXPECT_EQ(SocketShutdown(client, win::SD_SEND), 0);
    uint32_t code;
    ASSERT_EQ(JoinThread(&code, reader), 0);
    EXPECT_TRUE(got == data);

    // A null buffer or an invalid socket returns -1.
    EXPECT_EQ(SocketSendAll(client, nullptr, 4, 0), -1);
    EXPECT_EQ(SocketSendAll(-1, "data", 4, 0), -1);
    EXPECT_EQ(SocketCloseGraceful(server), 0);
    // The peer is gone: sends fail, without a signal.
    int rc = 0;
    // Retries for up to about 100 ms, since sends right after the peer closes may still succeed
    // locally before the failure shows.
    for (int i = 0; i < 100 && rc != -1; ++i) {
        rc = SocketSendAll(client, "data", 4, 0);
        SleepMs(1);
    }
    EXPECT_EQ(rc, -1);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(SocketCloseGraceful(client), 0);
    // A graceful close of -1 returns 0.
    EXPECT_EQ(SocketCloseGraceful(-1), 0);
    SocketClose(listener);
}

// Binding to a port another socket holds fails with WSAEADDRINUSE. After that socket is closed,
// the same bind succeeds.
TEST_F(TransportTest, BindFailsWhileAnotherSocketHoldsThePort) {
    ASSERT_EQ(TransportStart(), 0);
    int held = OpenBoundSocket("tcp", 0, 0, 0);
    ASSERT_NE(held, -1);
    int port = PortOf(held);
    win::sockaddr any;
    ASSERT_EQ(MakeSockAddr("0.0.0.0", 2, port, &any), 0);
    int s = SocketCreate(2, 1, 0);
    ASSERT_NE(s, -1);
    EXPECT_EQ(SocketBind(s, &any, 16), -1);
    EXPECT_EQ(SocketLastError(), win::WSAEADDRINUSE);
    SocketClose(s);
    SocketClose(held);
    s = SocketCreate(2, 1, 0);
    EXPECT_EQ(SocketBind(s, &any, 16), 0);
    SocketClose(s);
}

// The bound socket's name carries the first interface address and a nonzero port. The multicast
// TTL reads back as set, and the membership call returns -1.
TEST_F(TransportTest, SocketNameCarriesTheLocalAddress) {
    Interfaces("192.168.1.10/24");
    ASSERT_EQ(TransportStart(), 0);
    int s = OpenBoundUdpSocket(0, 1, 1);
    ASSERT_NE(s, -1);
    win::sockaddr_in a;
    int len = sizeof a;
    ASSERT_EQ(SocketGetName(s, reinterpret_cast<win::sockaddr*>(&a), &len), 0);
    EXPECT_EQ(win::ntohl(a.sin_addr.S_un.S_addr), Ip(192, 168, 1, 10));
    EXPECT_NE(a.sin_port, 0);
    EXPECT_EQ(SetMulticastTtl(s, 4), 0);
    int ttl = 0;
    len = 4;
    ASSERT_EQ(SocketGetOption(s, win::IPPROTO_IP, win::IP_MULTICAST_TTL, reinterpret_cast<char*>(&ttl), &len), 0);
    EXPECT_EQ(ttl, 4);
    EXPECT_EQ(SetMulticastMembership(s, "239.1.2.3", 2), -1);
    SocketClose(s);
}

}  // namespace
