// Device transport layer: counted start and stop of the socket library, the
// table of named services, socket wrappers with the site policies of
// kxpts.ini (host-name look-ups, broadcasts to large subnets, broadcast
// mode), socket addresses from texts, host look-ups with a back-off, the
// list of the machine's own IP interfaces, and reachability probes.
//
// Sockets are ints (-1 for none). Every socket operation but the byte-order
// conversions, SocketIoctl and the socket-set functions answers -1 (null for
// look-ups) while the transport is not started. Nothing here locks.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"

class String;

// The machine's socket structures (platform/winsock.h, which callers that
// fill or read them include), passed here by pointer.
namespace win {
struct sockaddr;
struct fd_set;
struct timeval;
struct hostent;
struct servent;
struct protoent;
}  // namespace win

// Start, stop and settings.
int TransportStart();
int TransportStop();
int TransportGetSetting(const char* section, const char* key, char* buffer, uint32_t size);
int TransportSetSetting(const char* section, const char* key, const char* value);
const char* TransportIniPath();
int WinsockStart();
int WinsockStop();
int TransportLoadLibraries();
int TransportUnloadLibraries();
// The entry points of the optional libraries: common/transportlibraries.h.

// Socket operations.
int SocketCreate(int family, int type, int protocol);
int SocketClose(int s);
int SocketShutdown(int s, int how);
int SocketBind(int s, const win::sockaddr* address, int length);
int SocketListen(int s, int backlog);
int SocketAccept(int s, win::sockaddr* address, int* length);
int SocketConnect(int s, const win::sockaddr* address, int length);
int SocketSelect(int count, win::fd_set* readSet, win::fd_set* writeSet, win::fd_set* errorSet,
                 const win::timeval* timeout);
int SocketSendAll(int s, const char* data, int length, int flags);
int SocketSendTo(int s, const char* data, int length, int flags, const win::sockaddr* address, int addressLength);
int SocketReceive(int s, char* buffer, int size, int flags);
int SocketReceiveFrom(int s, char* buffer, int size, int flags, win::sockaddr* address, int* length);
int SocketGetOption(int s, int level, int option, char* value, int* length);
int SocketSetOption(int s, int level, int option, const char* value, int length);
int SocketGetPeerName(int s, win::sockaddr* address, int* length);
int SocketGetName(int s, win::sockaddr* address, int* length);
int SocketLastError();
int SocketGetHostName(char* buffer, int size);
win::hostent* SocketHostByName(const char* name, win::hostent* out);
win::hostent* SocketHostByAddr(const char* address, int length, int type, win::hostent* out);
// address: IPv4 in network byte order.
char* SocketAddrToTextBuf(uint32_t address, char* buffer, int size);
struct SocketAddrText {
    uint32_t address;
    char* buffer;
    int size;
};
char* SocketAddrToText(SocketAddrText record);
uint32_t SocketInetAddr(const char* text);
win::servent* SocketServByPort(int port, const char* protocol, win::servent* out);
win::servent* SocketServByName(const char* name, const char* protocol, win::servent* out);
win::protoent* SocketProtoByNumber(int number, win::protoent* out);
win::protoent* SocketProtoByName(const char* name, win::protoent* out);
// timeoutMs: milliseconds. The socket stays non-blocking.
int SocketConnectTimeout(int s, const win::sockaddr* address, int length, int32_t timeoutMs);
uint16_t SocketHtons(uint16_t value);
uint32_t SocketHtonl(uint32_t value);
uint16_t SocketNtohs(uint16_t value);
uint32_t SocketNtohl(uint32_t value);
int SocketIoctl(int s, int32_t command, uint32_t* argument);

// Socket sets of at most 64 sockets.
void SocketSetClear(win::fd_set* set);
void SocketSetAdd(int s, win::fd_set* set);
void SocketSetRemove(int s, win::fd_set* set);
int SocketSetIsSet(int s, win::fd_set* set);

// Services and addresses.
enum AddressClass { ADDRESS_INVALID = 0, ADDRESS_IPX = 1, ADDRESS_IP = 2, ADDRESS_HARDWARE = 3, ADDRESS_HOSTNAME = 4 };
int ServiceLookup(const char* name, int portIndex, int* family, int* type, int* protocol, int* port);
int ClassifyAddress(const char* text);
int MakeSockAddr(const char* text, int family, int port, win::sockaddr* out);
win::hostent* ResolveHost(const char* name, win::hostent* out);
win::hostent* ResolveAddress(const uint32_t* address, int length, int type, win::hostent* out);
bool IsSkippedAddress(uint32_t address);
int ResolveHostInfo(const uint32_t* address, const char* text, char* name, int size, uint32_t* outAddress);
// Network byte order.
uint32_t LocalIpAddress();
// Host byte order; 0 when not available.
uint32_t DefaultGateway();

// Bit helpers of the interface list and the send policy.
int CountLowOneBits(uint32_t value);
bool IsContiguousMask(uint32_t mask);

// The machine's own IP interfaces (host byte order).
struct InterfaceEntry {
    uint32_t address;
    uint32_t mask;
    uint32_t broadcast;
    uint32_t network;
};

// Fills table (or only counts, up to 10,000, with a null table) with the
// interfaces of this machine, loopback excluded. 0 with *count set when at
// least one was found, else -1.
int EnumInterfaces(InterfaceEntry* table, int* count);

class InterfaceList : public BaseObject {
public:
    // Enumerates at once.
    InterfaceList();
    ~InterfaceList() override;
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    int Count();
    uint32_t Address(int index);
    uint32_t Mask(int index);
    uint32_t Broadcast(int index);
    uint32_t Network(int index);
    int HasProtocol(const char* service);
    int Enumerated() const { return enumerated_; }

private:
    void Refresh();
    void Enumerate();
    const InterfaceEntry* Entry(int index);

    int32_t enumerated_;
    int32_t ipxAvailable_;
    int32_t tcpAvailable_;
    bool placeholder_;
    DynArray entries_;
};

InterfaceList* TransportInterfaces();
int TransportHasProtocol(const char* service);
int IsLocalNetworkOrBroadcast(uint32_t address);
int IsOffLocalSubnets(uint32_t address);

// Convenience sockets: a socket or -1 (what was made is closed on failure).
int OpenBoundSocket(const char* service, int port, int nonBlocking, int reuse);
int OpenBoundUdpSocket(int port, int nonBlocking, int reuse);
int OpenListeningTcpSocket(int port, int nonBlocking, int reuse);
int OpenServiceSocket(const char* service, const char* host, int port);
int OpenConnectedSocket(const char* service, const char* host, int port);
int OpenTcpClient(const char* host, int port);
int OpenSpxClient(const char* host, int port);
int OpenUdpClient(const char* host, int port);
int OpenIpxClient(const char* host, int port);
int OpenUdpSocket(const char* host, int port);
int SocketCloseGraceful(int s);
int SetMulticastTtl(int s, int ttl);
int SetMulticastMembership(int s, const char* group, int mode);

// ---- Reachability probes ----
//
// Each probe takes a device address as text, a number of attempts (0: one)
// and a time-out per attempt in ms (0: 1000 ms); a negative count or time-out
// answers -1 at once. On a reply it stores the response time in ms where
// responseMs is not null. Reserved arguments are not used. A datagram counts
// as the reply only when it comes from the probed address (see each probe);
// others are passed over without extending the attempt's time-out. A failed
// send, select or receive ends the probe with -1.

// The Internet checksum (RFC 1071) of count bytes: the one's complement of
// the one's-complement sum of their 16-bit words, a last odd byte padded with
// zero. Stored as it is (machine byte order) into a packet whose checksum
// field was 0, the packet then sums to 0.
uint16_t IcmpChecksum(const void* bytes, int count);

// ICMP echo over a raw ICMP socket ("ping" service) to a host's address.
// 0 when an echo reply carrying this request's identifier came from that
// address (the time from the request's tick count); -1 otherwise, also when
// the "ping" service or the address is not available.
int IcmpEcho(int s, const char* address, int reserved, int attempts, int ms, uint32_t* responseMs);

// IPX diagnostic echo (2 zero bytes to the "diag" socket number) on an IPX
// datagram socket to a network.node text. 0 when a datagram came from the
// probed node (time from before the first attempt); -1 otherwise, at once
// for a broadcast network ("ffffffff." in any case) or an address that
// cannot be built.
int IpxDiagEcho(int s, const char* address, int reserved, int attempts, int ms, uint32_t* responseMs);

// SNMPv1 GetNext request (27 bytes plus the community) with the given
// community to the "snmpudp" service (family 2) or "snmpipx" (family 6) of
// an address. 0 when a datagram came from exactly the probed address and
// port (time from the last send); -1 otherwise, also for another family, a
// null community or one longer than 102 characters, or an address that
// cannot be built.
int SnmpProbe(int s, const char* community, const char* address, int reserved, int attempts, int ms,
              uint32_t* responseMs, int family);
int SnmpProbeUdp(int s, const char* community, const char* address, int reserved, int attempts, int ms,
                 uint32_t* responseMs);
int SnmpProbeIpx(int s, const char* community, const char* address, int reserved, int attempts, int ms,
                 uint32_t* responseMs);

// ICMP echo through icmp.dll (64 zero bytes per request). 0 when a reply
// came (its round-trip time stored), 1 when none did; -1 when icmp.dll is not
// loaded or cannot give a handle, or the address cannot be built.
int IcmpDllEcho(int reserved, const char* address, int reserved2, int attempts, int ms, uint32_t* responseMs);

// ICMP echo to a dotted IPv4 address on a raw socket of its own: IcmpEcho's
// answer; -1 for another kind of text or when the raw socket cannot be made.
int PingIp(const char* address, int attempts, int ms, uint32_t* responseMs);

// The probe that fits the address: an IPX address gets IpxDiagEcho; any
// other text IcmpEcho on a raw socket, or without one IcmpDllEcho, or when
// that is not available SnmpProbeUdp with the default read community. Answers
// that probe's result (0 reply, 1 no reply through icmp.dll, -1 none or
// failure); -1 when the probe's socket cannot be made.
int PingDevice(const char* address, int reserved, int attempts, int ms, uint32_t* responseMs);

// Sends "*" and a NUL in a UDP datagram to host:port, up to attempts times,
// waiting up to seconds each time. 1 with out holding the reply's text (up to
// its first NUL) when a reply of at least one byte came from host:port
// (datagrams from any other sender are dropped); else 0 with out
// empty, also for a null or empty host or a port, attempts or seconds of 0 or
// less.
int UdpQuery(const char* host, int port, int attempts, int seconds, String& out);

// The default read community of PingDevice into buffer: kxpts.ini
// [Settings] SnmpReadCommunity, or "mowzek" when that is empty. 0, or -1 for
// a null buffer or size 0.
int SnmpDefaultCommunity(char* buffer, uint32_t size);

namespace common {
namespace testing {

// The settings file to use instead of kxpts.ini beside the program (null
// returns to that).
void SetTransportIniPath(const char* path);
// The UDP port SnmpProbe sends to instead of the "snmpudp" service's (0
// returns to that).
void SetSnmpPort(int port);

}  // namespace testing
}  // namespace common
