// Reachability probes on top of the transport: ICMP echo on a raw socket or
// through icmp.dll, the IPX diagnostic echo, an SNMPv1 GetNext request over
// UDP or IPX, the probe that picks among them, and a one-datagram UDP query.
//
// The datagram probes share one exchange: empty the socket of stale
// datagrams, then per attempt send the request and wait for a datagram that
// the probe takes as its reply. Each attempt's wait runs from its send to a
// fixed deadline, so a stream of other datagrams cannot keep a probe waiting,
// and a datagram counts only from the probed address (for SNMP also its
// port; for ICMP only an echo reply carrying this request's identifier,
// since a raw socket also sees the probe's own request on loopback). The
// UDP query, too, takes its reply only from the queried address and port.
#include "common/transport.h"

#include <atomic>
#include <cstring>

#include "common/formatter.h"
#include "common/strings.h"
#include "common/threads.h"
#include "common/transportlibraries.h"
#include "platform/win.h"

namespace {

const int kDatagramSize = 2048;
const int32_t kDefaultMs = 1000;
const char kDefaultCommunity[] = "mowzek";
// Every BER length of the request must fit in one byte: 25 + n <= 127.
const size_t kMaxCommunity = 102;
const size_t kSnmpRequestFixed = 27;

int g_snmpPortOverride = 0;
// The identifier and the sequence number of the ICMP echo requests: both
// carry the request's ordinal in the process, counted from 1.
std::atomic<uint16_t> g_icmpOrdinal{0};

int AttemptsOf(int attempts) { return attempts == 0 ? 1 : attempts; }
int32_t MsOf(int ms) { return ms == 0 ? kDefaultMs : ms; }

// select for readability: 1 readable, 0 time-out, -1 failure.
int WaitReadable(int s, int32_t ms) {
    win::fd_set readable;
    SocketSetClear(&readable);
    SocketSetAdd(s, &readable);
    win::timeval wait = {ms / 1000, (ms % 1000) * 1000};
    return SocketSelect(0, &readable, nullptr, nullptr, &wait);
}

// One datagram into buffer: its size, or -1. A datagram larger than the
// buffer counts with its first part (the platform reports it as an error).
int ReceiveDatagram(int s, char* buffer, int size, win::sockaddr* from) {
    std::memset(from, 0, sizeof *from);
    int length = sizeof *from;
    int n = SocketReceiveFrom(s, buffer, size, 0, from, &length);
    if (n < 0 && SocketLastError() == win::WSAEMSGSIZE) return size;
    return n;
}

// Discards what arrived before the probe; a stream that never ends is cut
// off at the time-out.
void Drain(int s, int32_t ms) {
    char scratch[kDatagramSize];
    uint32_t start = TickCount();
    while (TickCount() - start < static_cast<uint32_t>(ms) && WaitReadable(s, 0) > 0) {
        win::sockaddr from;
        if (ReceiveDatagram(s, scratch, sizeof scratch, &from) < 0) break;
    }
}

// Tick counts of an exchange's first and last send.
struct Sends {
    uint32_t first = 0;
    uint32_t last = 0;
};

// The exchange of the datagram probes (see the top of the file). accept(data,
// size, sender) decides whether a datagram is the reply. 0 when one came, -1
// after the last attempt or on a short send, a failed select or receive.
template <typename Accept>
int Exchange(int s, const win::sockaddr& to, const char* request, int length, int attempts, int32_t ms, Sends* sends,
             Accept accept) {
    Drain(s, ms);
    char buffer[kDatagramSize];
    for (int attempt = 0; attempt < attempts; ++attempt) {
        sends->last = TickCount();
        if (attempt == 0) sends->first = sends->last;
        if (SocketSendTo(s, request, length, 0, &to, sizeof to) != length) return -1;
        for (;;) {
            uint32_t waited = TickCount() - sends->last;
            if (waited >= static_cast<uint32_t>(ms)) break;
            int ready = WaitReadable(s, ms - static_cast<int32_t>(waited));
            if (ready < 0) return -1;
            if (ready == 0) break;
            win::sockaddr from;
            int n = ReceiveDatagram(s, buffer, sizeof buffer, &from);
            if (n < 0) return -1;
            if (accept(buffer, n, from)) return 0;
        }
    }
    return -1;
}

// The destination of an ICMP echo: the "ping" service at the address. 0, or
// the failing look-up's answer.
int PingDestination(const char* address, win::sockaddr* to) {
    int family, type, protocol, port;
    int rc = ServiceLookup("ping", 0, &family, &type, &protocol, &port);
    return rc != 0 ? rc : MakeSockAddr(address, family, port, to);
}

win::sockaddr_in AsIp(const win::sockaddr& a) {
    win::sockaddr_in in;
    std::memcpy(&in, &a, sizeof in);
    return in;
}

}  // namespace

uint16_t IcmpChecksum(const void* bytes, int count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t sum = 0;
    for (; count > 1; count -= 2, p += 2) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        sum += word;
    }
    if (count == 1) {
        // The odd byte in the first byte of a word, whatever the byte order.
        uint16_t word = 0;
        std::memcpy(&word, p, 1);
        sum += word;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

int IcmpEcho(int s, const char* address, int reserved, int attempts, int ms, uint32_t* responseMs) {
    if (attempts < 0 || ms < 0) return -1;
    win::sockaddr to;
    int rc = PingDestination(address, &to);
    if (rc != 0) return rc;

    uint16_t ordinal = ++g_icmpOrdinal;
    unsigned char request[12] = {8, 0, 0, 0};
    request[4] = request[6] = static_cast<unsigned char>(ordinal >> 8);
    request[5] = request[7] = static_cast<unsigned char>(ordinal & 0xFF);
    uint32_t built = TickCount();
    std::memcpy(request + 8, &built, 4);
    uint16_t checksum = IcmpChecksum(request, sizeof request);
    std::memcpy(request + 2, &checksum, 2);

    const uint32_t destination = AsIp(to).sin_addr.S_un.S_addr;
    uint32_t stamp = 0;
    Sends sends;
    rc = Exchange(s, to, reinterpret_cast<const char*>(request), sizeof request, AttemptsOf(attempts), MsOf(ms), &sends,
                  [&](const char* data, int n, const win::sockaddr& from) {
                      if (from.sa_family != win::AF_INET || AsIp(from).sin_addr.S_un.S_addr != destination)
                          return false;
                      const unsigned char* icmp = reinterpret_cast<const unsigned char*>(data);
                      if (n > 0 && icmp[0] == 0x45) {  // an IPv4 header without options comes first
                          icmp += 20;
                          n -= 20;
                      }
                      // Only an echo reply (type 0) to this request.
                      if (n < 12 || icmp[0] != 0 || icmp[4] != request[4] || icmp[5] != request[5]) return false;
                      std::memcpy(&stamp, icmp + 8, 4);
                      return true;
                  });
    if (rc == 0 && responseMs != nullptr) *responseMs = TickCount() - stamp;
    return rc;
}

int IpxDiagEcho(int s, const char* address, int reserved, int attempts, int ms, uint32_t* responseMs) {
    if (address == nullptr || attempts < 0 || ms < 0) return -1;
    if (win::_strnicmp(address, "ffffffff.", 9) == 0) return -1;  // never to every network
    int family, type, protocol, port;
    int rc = ServiceLookup("diag", 0, &family, &type, &protocol, &port);
    if (rc != 0) return rc;
    win::sockaddr to, self;
    if (MakeSockAddr(address, family, port, &to) != 0) return -1;
    if (MakeSockAddr(address, family, 0, &self) == 0) SocketBind(s, &self, sizeof self);  // its answer is not needed

    win::sockaddr_ipx destination;
    std::memcpy(&destination, &to, sizeof destination);
    static const char request[2] = {0, 0};
    Sends sends;
    rc = Exchange(s, to, request, sizeof request, AttemptsOf(attempts), MsOf(ms), &sends,
                  [&](const char*, int, const win::sockaddr& from) {
                      win::sockaddr_ipx sender;
                      std::memcpy(&sender, &from, sizeof sender);
                      return from.sa_family == win::AF_IPX &&
                             std::memcmp(sender.sa_nodenum, destination.sa_nodenum, sizeof sender.sa_nodenum) == 0;
                  });
    if (rc == 0 && responseMs != nullptr) *responseMs = TickCount() - sends.first;
    return rc;
}

int SnmpProbe(int s, const char* community, const char* address, int reserved, int attempts, int ms,
              uint32_t* responseMs, int family) {
    const char* service = family == win::AF_INET ? "snmpudp" : family == win::AF_IPX ? "snmpipx" : nullptr;
    if (service == nullptr || community == nullptr || attempts < 0 || ms < 0) return -1;
    size_t n = std::strlen(community);
    if (n > kMaxCommunity) return -1;
    int serviceFamily, type, protocol, port;
    int rc = ServiceLookup(service, 0, &serviceFamily, &type, &protocol, &port);
    if (rc != 0) return rc;
    if (family == win::AF_INET && g_snmpPortOverride != 0) port = g_snmpPortOverride;
    win::sockaddr to;
    if (MakeSockAddr(address, serviceFamily, port, &to) != 0) return -1;

    // GetNextRequest for the object 1 (BER; every length one byte).
    static const unsigned char kPdu[] = {0xA1, 0x12, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01,
                                         0x00, 0x30, 0x07, 0x30, 0x05, 0x06, 0x01, 0x01, 0x05, 0x00};
    unsigned char request[kSnmpRequestFixed + kMaxCommunity];
    size_t at = 0;
    request[at++] = 0x30;
    request[at++] = static_cast<unsigned char>(n + kSnmpRequestFixed - 2);
    request[at++] = 0x02;
    request[at++] = 0x01;
    request[at++] = 0x00;
    request[at++] = 0x04;
    request[at++] = static_cast<unsigned char>(n);
    std::memcpy(request + at, community, n);
    at += n;
    std::memcpy(request + at, kPdu, sizeof kPdu);
    at += sizeof kPdu;

    // The whole address must match: port and IPv4 address, or network, node
    // and socket number.
    const size_t addressBytes = family == win::AF_INET ? 6 : 12;
    Sends sends;
    rc = Exchange(s, to, reinterpret_cast<const char*>(request), static_cast<int>(at), AttemptsOf(attempts), MsOf(ms),
                  &sends, [&](const char*, int, const win::sockaddr& from) {
                      return from.sa_family == to.sa_family && std::memcmp(from.sa_data, to.sa_data, addressBytes) == 0;
                  });
    if (rc == 0 && responseMs != nullptr) *responseMs = TickCount() - sends.last;
    return rc;
}

int SnmpProbeUdp(int s, const char* community, const char* address, int reserved, int attempts, int ms,
                 uint32_t* responseMs) {
    return SnmpProbe(s, community, address, reserved, attempts, ms, responseMs, win::AF_INET);
}

int SnmpProbeIpx(int s, const char* community, const char* address, int reserved, int attempts, int ms,
                 uint32_t* responseMs) {
    return SnmpProbe(s, community, address, reserved, attempts, ms, responseMs, win::AF_IPX);
}

int IcmpDllEcho(int reserved, const char* address, int reserved2, int attempts, int ms, uint32_t* responseMs) {
    const TransportEntryPoints& dll = TransportEntries();
    if (dll.icmp == nullptr || dll.IcmpCreateFile == nullptr || dll.IcmpSendEcho == nullptr ||
        dll.IcmpCloseHandle == nullptr)
        return -1;
    if (attempts < 0 || ms < 0) return -1;
    win::sockaddr to;
    int rc = PingDestination(address, &to);
    if (rc != 0) return rc;
    // Without a handle the echo cannot run at all: that is no answer of "no reply".
    win::HANDLE handle = dll.IcmpCreateFile();
    if (handle == nullptr || handle == win::INVALID_HANDLE_VALUE) return -1;

    unsigned char data[64] = {};
    // One reply record and the 64 echoed bytes, with the 8 bytes of an ICMP
    // error message to spare.
    alignas(win::ICMP_ECHO_REPLY) unsigned char replies[sizeof(win::ICMP_ECHO_REPLY) + sizeof data + 8];
    int result = 1;
    for (int attempt = 0, n = AttemptsOf(attempts); attempt < n; ++attempt) {
        if (dll.IcmpSendEcho(handle, AsIp(to).sin_addr.S_un.S_addr, data, sizeof data, nullptr, replies, sizeof replies,
                             static_cast<win::DWORD>(MsOf(ms))) == 0)
            continue;
        win::ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, replies, sizeof reply);
        if (reply.Status != win::IP_SUCCESS) continue;  // an error report, not an echo reply
        if (responseMs != nullptr) *responseMs = reply.RoundTripTime;
        result = 0;
        break;
    }
    dll.IcmpCloseHandle(handle);
    return result;
}

int PingIp(const char* address, int attempts, int ms, uint32_t* responseMs) {
    if (ClassifyAddress(address) != ADDRESS_IP) return -1;
    int family, type, protocol, port;
    int rc = ServiceLookup("ping", 0, &family, &type, &protocol, &port);
    if (rc != 0) return rc;
    int s = SocketCreate(family, type, protocol);
    if (s == -1) return -1;
    rc = IcmpEcho(s, address, 0, attempts, ms, responseMs);
    SocketClose(s);
    return rc;
}

int PingDevice(const char* address, int reserved, int attempts, int ms, uint32_t* responseMs) {
    int family, type, protocol, port, s;
    if (ClassifyAddress(address) == ADDRESS_IPX) {
        if (ServiceLookup("diag", 0, &family, &type, &protocol, &port) != 0) return -1;
        if ((s = SocketCreate(family, type, protocol)) == -1) return -1;
        int rc = IpxDiagEcho(s, address, reserved, attempts, ms, responseMs);
        SocketClose(s);
        return rc;
    }
    if (ServiceLookup("ping", 0, &family, &type, &protocol, &port) != 0) return -1;
    if ((s = SocketCreate(family, type, protocol)) != -1) {
        int rc = IcmpEcho(s, address, reserved, attempts, ms, responseMs);
        SocketClose(s);
        return rc;
    }
    int rc = IcmpDllEcho(reserved, address, reserved, attempts, ms, responseMs);
    if (rc != -1) return rc;
    char community[kMaxCommunity + 2];
    SnmpDefaultCommunity(community, sizeof community);
    if (ServiceLookup("snmpudp", 0, &family, &type, &protocol, &port) != 0) return -1;
    if ((s = SocketCreate(family, type, protocol)) == -1) return -1;
    rc = SnmpProbeUdp(s, community, address, reserved, attempts, ms, responseMs);
    SocketClose(s);
    return rc;
}

int UdpQuery(const char* host, int port, int attempts, int seconds, String& out) {
    out.Free();
    if (host == nullptr || host[0] == 0 || port <= 0 || attempts <= 0 || seconds <= 0) return 0;
    int s = OpenUdpSocket(host, port);
    if (s == -1) return 0;
    static const char request[2] = {'*', 0};
    const int32_t limitMs = seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
    int result = 0;
    for (int attempt = 0; attempt < attempts && result == 0; ++attempt) {
        win::sockaddr to;
        if (MakeSockAddr(host, win::AF_INET, port, &to) != 0) break;
        if (SocketSendTo(s, request, sizeof request, 0, &to, sizeof to) != static_cast<int>(sizeof request)) continue;
        const uint32_t sent = TickCount();
        // Datagrams from any other address or port are dropped; the wait
        // goes on until the attempt's deadline.
        for (;;) {
            const uint32_t waited = TickCount() - sent;
            if (waited >= static_cast<uint32_t>(limitMs)) break;
            const int32_t left = limitMs - static_cast<int32_t>(waited);
            win::fd_set readable, failed;
            SocketSetClear(&readable);
            SocketSetAdd(s, &readable);
            SocketSetClear(&failed);
            SocketSetAdd(s, &failed);
            win::timeval wait = {left / 1000, (left % 1000) * 1000};
            if (SocketSelect(0, &readable, nullptr, &failed, &wait) <= 0 || !SocketSetIsSet(s, &readable) ||
                SocketSetIsSet(s, &failed))
                break;
            char buffer[4096] = {};
            win::sockaddr from;
            int n = ReceiveDatagram(s, buffer, sizeof buffer - 1, &from);  // a long reply: its first part
            if (n >= 1) {
                const bool probed =
                    from.sa_family == to.sa_family && std::memcmp(from.sa_data, to.sa_data, 6) == 0;  // port, IPv4
                if (!probed) continue;
                result = out.Assign(buffer) == 0 ? 1 : 0;
            } else if (n < 0 &&
                       (SocketLastError() == win::WSAECONNREFUSED || SocketLastError() == win::WSAECONNRESET)) {
                SleepMs(limitMs);
            }
            break;
        }
    }
    SocketClose(s);
    if (result == 0) out.Free();
    return result;
}

int SnmpDefaultCommunity(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return -1;
    if (TransportGetSetting("Settings", "SnmpReadCommunity", buffer, size) != 0)
        SafeStrncpy(buffer, kDefaultCommunity, size - 1, size);
    return 0;
}

namespace common {
namespace testing {

void SetSnmpPort(int port) { g_snmpPortOverride = port; }

}  // namespace testing
}  // namespace common
