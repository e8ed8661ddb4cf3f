// Device transport layer: counted start and stop of the socket library, the
// table of named services, socket wrappers with the site policies of
// kxpts.ini (host-name look-ups, broadcasts to large subnets, broadcast
// mode), socket addresses from texts, host look-ups with a back-off, and the
// list of the machine's own IP interfaces.
//
// Sockets are ints (-1 for none). Every socket operation but the byte-order
// conversions, SocketIoctl and the socket-set functions answers -1 (null for
// look-ups) while the transport is not started. Nothing here locks.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"
#include "platform/win.h"
#include "platform/winnetmib.h"
#include "platform/winsock.h"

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
// Test seam: the settings file to use instead of kxpts.ini beside the
// program (null returns to that).
void TransportSetIniPathForTests(const char* path);

// Entry points of the optional libraries; null while not loaded.
struct TransportEntryPoints {
    win::HMODULE snmpapi;
    win::HMODULE inetmib1;
    win::HMODULE ws2_32;
    win::HMODULE icmp;
    void (*SnmpUtilVarBindFree)(win::SnmpVarBind*);
    win::SNMPAPI (*SnmpUtilOidCpy)(win::AsnObjectIdentifier*, win::AsnObjectIdentifier*);
    win::SNMPAPI (*SnmpUtilOidNCmp)(win::AsnObjectIdentifier*, win::AsnObjectIdentifier*, win::UINT);
    win::BOOL (*SnmpExtensionInit)(win::DWORD, win::HANDLE*, win::AsnObjectIdentifier*);
    win::BOOL (*SnmpExtensionQuery)(win::BYTE, win::SnmpVarBindList*, win::AsnInteger32*, win::AsnInteger32*);
    win::BOOL (*SnmpExtensionInitEx)(win::AsnObjectIdentifier*);
    win::FARPROC SnmpExtensionTrap;
    int (*WSAIoctl)(win::SOCKET, win::DWORD, win::LPVOID, win::DWORD, win::LPVOID, win::DWORD, win::LPDWORD,
                    win::LPWSAOVERLAPPED, win::LPWSAOVERLAPPED_COMPLETION_ROUTINE);
    // icmp.dll: cast to the functions' types by their user.
    win::FARPROC IcmpCloseHandle;
    win::FARPROC IcmpSendEcho;
    win::FARPROC IcmpCreateFile;
};
const TransportEntryPoints& TransportEntries();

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
int SocketSendTo(int s, const char* data, int length, int flags, const win::sockaddr* address,
                 int addressLength);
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
enum AddressClass {
    ADDRESS_INVALID = 0,
    ADDRESS_IPX = 1,
    ADDRESS_IP = 2,
    ADDRESS_HARDWARE = 3,
    ADDRESS_HOSTNAME = 4
};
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
