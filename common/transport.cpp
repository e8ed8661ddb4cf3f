/*
 * Wraps the Windows socket library behind reference-counted start and stop calls, int socket
 * handles and lookups that all fail while the transport is not started. TransportStart starts the
 * helper library and Winsock, reads four on/off flags from an ini file, loads optional entry
 * points from the SNMP, ws2_32 and ICMP libraries, and builds one shared InterfaceList. Socket
 * calls then consult those flags and the interface list, for example to refuse sends to wide
 * broadcasts or to ignore broadcast options. Name resolution goes through a failure counter that
 * backs off after errors. TransportStop undoes these steps in reverse order once the last start is
 * released.
 */
#include "common/transport.h"

#include <cstring>
#include <vector>

#include "common/formatter.h"
#include "common/ini.h"
#include "common/library.h"
#include "common/sysutil.h"
#include "common/textutil.h"
#include "common/threads.h"
#include "common/transportlibraries.h"
#include "platform/win.h"

namespace {

// One counter serves the socket library's start and the transport's.
int32_t g_startCount = 0;
// On/off flags loaded from the ini file at each first start; these initial values match the
// defaults TransportGetSetting supplies when the file lacks a key.
int32_t g_dnsLookup = 1;
int32_t g_arpRouteExecution = 1;
int32_t g_allowLargeSubnets = 0;
int32_t g_allowBroadcasts = 1;
// Cleared the first time an IPX socket cannot be created; from then on SocketCreate refuses IPX
// without asking the socket library again, and no shown code sets it back.
int32_t g_ipxAvailable = 1;
// Back-off state for host lookups: the number of outstanding failures and the tick of the latest
// one, read and changed only by the lookup helpers below.
int32_t g_lookupFailures = 0;
uint32_t g_lastFailureTime = 0;
// Default ini path, built lazily by TransportIniPath; the override buffer below takes precedence
// whenever g_iniOverride is set.
char g_iniPath[260];
const char* g_iniOverride = nullptr;
char g_iniOverrideBuf[260];
// Created by TransportStart and deleted by TransportStop; it may stay null if allocation fails, so
// every reader checks it.
InterfaceList* g_interfaces = nullptr;
// The OS version is queried once, on the first IPX sendto, and then cached for later calls.
bool g_versionRead = false;
win::OSVERSIONINFOA g_version;
// Entry points taken from dynamically loaded libraries; each member stays null unless its library
// loaded and the whole required group resolved.
TransportEntryPoints g_entries;

const uint32_t kInaddrNone = 0xFFFFFFFFu;
const uint32_t kSkippedAddress = 0xC00000C0u;  // 192.0.0.192, the same in both byte orders
const int kLookupBackOffMs = 60000;

// One row per service name; ServiceLookup hands family, type and protocol to SocketCreate, and
// port is the default port, where 0 means none unless kPorts has a row.
struct Service {
    const char* name;
    int family;
    int type;
    int protocol;
    int port;
};

// Scanned case-insensitively by ServiceLookup, which takes the first matching name; the all-null
// row ends the scan and must stay last.
const Service kServices[] = {
    {"http", 2, 1, 0, 80},
    {"arp", 2, 3, 0, 0},
    {"comcheck", 6, 2, 1000, 32776},
    {"diag", 6, 2, 1000, 1110},
    {"dns", 2, 2, 0, 53},
    {"ftp", 2, 1, 0, 21},
    {"ipx", 6, 2, 1000, 0},
    {"ipx0", 6, 2, 1000, 0},
    {"ipx1", 6, 2, 1001, 0},
    {"ipx4", 6, 2, 1004, 0},
    {"raw", 2, 3, 255, 0},
    {"icmp", 2, 3, 1, 0},
    {"ping", 2, 3, 1, 0},
    {"printspx", 6, 1, 1256, 0},
    {"printtcp", 2, 1, 0, 0},
    {"proxy", 2, 1, 0, 8088},
    {"pserver", 6, 1, 1256, 32864},
    {"rcfg", 6, 1, 1256, 0},
    {"rexec", 2, 1, 0, 512},
    {"diagconn", 6, 1, 1256, 0},
    {"rip", 6, 2, 1001, 1107},
    {"smtp", 2, 1, 0, 25},
    {"snmpipx", 6, 2, 1004, 36879},
    {"snmpudp", 2, 2, 0, 161},
    {"slp", 2, 2, 17, 427},
    {"spxstream", 6, 1, 1256, 0},
    {"spxpacket", 6, 5, 1256, 0},
    {"spx2stream", 6, 1, 1257, 0},
    {"spx2packet", 6, 5, 1257, 0},
    {"sqry", 6, 2, 1000, 1106},
    {"tcp", 2, 1, 0, 0},
    {"telnet", 2, 1, 0, 23},
    {"tftp", 2, 2, 0, 69},
    {"udp", 2, 2, 0, 0},
    {"bootps", 2, 2, 0, 67},
    {"vqsudp", 2, 2, 0, 55559},
    {"vqstcp", 2, 1, 0, 55559},
    {"scanspx", 6, 1, 1256, 0},
    {"scantcp", 2, 1, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

// Three alternate ports for a service, chosen by ServiceLookup's portIndex: 0 and 1 give ports[0],
// 2 gives ports[1], 3 gives ports[2].
struct PortRow {
    const char* name;
    int ports[3];
};

// clang-format off
const PortRow kPorts[] = {
    {"printtcp", {9100, 9101, 9102}},
    {"printspx", {16396, 16412, 16428}},
    {"rcfg", {16396, 16412, 16428}},
    {"scantcp", {9290, 9291, 9292}},
    {"scanspx", {16397, 16413, 16429}},
};
// clang-format on

bool Started() { return g_startCount > 0; }

// Maps the -1 handle used throughout this API to INVALID_SOCKET, so a closed or failed handle is
// never passed on as a small integer.
win::SOCKET Sock(int s) { return s < 0 ? win::INVALID_SOCKET : static_cast<win::SOCKET>(s); }

// Inverse of Sock: a failed socket or accept result becomes -1 for callers.
int IntOf(win::SOCKET s) { return s == win::INVALID_SOCKET ? -1 : static_cast<int>(s); }

// Case-insensitive; only the four listed words turn a flag off, so any other text, including an
// empty string, turns it on.
int FlagOf(const char* value) {
    static const char* const off[] = {"Disable", "0", "Off", "False"};
    for (const char* o : off)
        if (win::_stricmp(value, o) == 0) return 0;
    return 1;
}

// Returns the global that backs one of the four setting keys, or null for any other key, which
// lets the setter refuse keys it cannot apply.
int32_t* FlagOfKey(const char* key) {
    if (key == nullptr) return nullptr;
    if (win::_stricmp(key, "DNSLookup") == 0) return &g_dnsLookup;
    if (win::_stricmp(key, "ArpRouteExecution") == 0) return &g_arpRouteExecution;
    if (win::_stricmp(key, "AllowLargeSubnets") == 0) return &g_allowLargeSubnets;
    if (win::_stricmp(key, "AllowBroadcasts") == 0) return &g_allowBroadcasts;
    return nullptr;
}

// A zero-wait select on the socket's error set: 0 when it has no
// exceptional condition.
int ErrorPending(int s) {
    // select reports -1 on its own failure, which callers treat like a pending error because they
    // only test for nonzero.
    win::fd_set errors;
    SocketSetClear(&errors);
    SocketSetAdd(s, &errors);
    win::timeval zero = {0, 0};
    return win::select(0, nullptr, nullptr, &errors, &zero);
}

// Zero or a "host not found" to "no data" code counts as a definite answer rather than a failure,
// so it clears the back-off instead of growing it.
bool IsNotFoundError(int error) { return error == 0 || (error >= win::WSAHOST_NOT_FOUND && error <= win::WSANO_DATA); }

void RecordLookupFailure() {
    g_lastFailureTime = TickCount();
    ++g_lookupFailures;
}

void ClearLookupFailures() {
    g_lookupFailures = 0;
    g_lastFailureTime = 0;
}

// Back-off steps shared by the look-ups: true when the look-up may go on.
bool LookupAllowed(bool exempt) {
    // Only one failure is forgiven per call once 60 s have passed since the last failure. Example:
    // with two failures, a call 61 s later drops the count to 1 and is still refused; the next
    // call drops it to 0 and proceeds.
    if (g_lookupFailures > 0 && TickCount() - g_lastFailureTime >= static_cast<uint32_t>(kLookupBackOffMs))
        --g_lookupFailures;
    // Even an exempt lookup runs the decrement above, so exempt calls still age the back-off.
    return exempt || g_lookupFailures <= 0;
}

// Matches the entry InterfaceList::Enumerate inserts when enumeration fails, so subnet checks can
// skip it.
bool IsPlaceholder(const InterfaceEntry& e) {
    return e.address == 0 && e.mask == 0xFFFFFFFFu && e.broadcast == 0xFFFFFFFFu && e.network == 0;
}

// Adds an address and mask found by an enumeration method; false when the
// table is full.
bool Consider(std::vector<InterfaceEntry>& found, uint32_t address, uint32_t mask, int capacity) {
    // Skips the loopback address and masks that are zero, all-ones or have non-contiguous bits,
    // returning true so enumeration goes on.
    if (!IsContiguousMask(mask) || address == 0x7F000001u) return true;
    InterfaceEntry e = {address, mask, address | ~mask, address & mask};
    // Two addresses on the same subnet collapse into the first one found.
    for (const InterfaceEntry& f : found)
        if (f.network == e.network && f.broadcast == e.broadcast) return true;
    // Returning false stops the caller's loop, so at most `capacity` entries are ever gathered.
    if (static_cast<int>(found.size()) >= capacity) return false;
    found.push_back(e);
    return true;
}

// Asks the socket stack for its interface list through the optional WSAIoctl entry point, on a
// throwaway datagram socket; it adds nothing when the entry, the service or the socket is
// unavailable.
void EnumByIoctl(std::vector<InterfaceEntry>& found, int capacity) {
    if (g_entries.WSAIoctl == nullptr) return;
    int family, type, protocol, port;
    if (ServiceLookup("snmpudp", 0, &family, &type, &protocol, &port) != 0) return;
    int s = SocketCreate(family, type, protocol);
    if (s == -1) return;
    unsigned char buffer[1520];
    win::DWORD bytes = 0;
    if (g_entries.WSAIoctl(Sock(s), win::SIO_GET_INTERFACE_LIST, buffer, sizeof buffer, buffer, sizeof buffer, &bytes,
                           nullptr, nullptr) == 0 &&
        bytes <= sizeof buffer) {
        // The record size is chosen by which size divides the byte count, trying 76 first.
        // Example: 152 bytes gives two 76-byte records with the mask read at offset 56; a count
        // fitting neither size gives record 0 and no entries.
        size_t record = bytes % 76 == 0 ? 76 : bytes % 52 == 0 ? 52 : 0;
        size_t maskAt = record == 76 ? 56 : 40;
        for (size_t at = 0; record != 0 && at + record <= bytes; at += record) {
            uint32_t address, mask;
            // Both fields are copied in network order and converted to host order before Consider
            // sees them.
            std::memcpy(&address, buffer + at + 8, 4);
            std::memcpy(&mask, buffer + at + maskAt, 4);
            if (!Consider(found, win::ntohl(address), win::ntohl(mask), capacity)) break;
        }
    }
    SocketClose(s);
}

// Reads four bytes most significant first. Example: bytes 192, 168, 1, 1 give 0xC0A80101.
uint32_t HostOrderOf(const win::AsnOctetString& s) {
    return (uint32_t(s.stream[0]) << 24) | (uint32_t(s.stream[1]) << 16) | (uint32_t(s.stream[2]) << 8) |
           uint32_t(s.stream[3]);
}

// All five SNMP entry points must be present before any MIB walk; TransportLoadLibraries resets a
// group to null when one of its members is missing.
bool MibReady() {
    return g_entries.inetmib1 != nullptr && g_entries.SnmpExtensionQuery != nullptr &&
           g_entries.SnmpUtilOidCpy != nullptr && g_entries.SnmpUtilOidNCmp != nullptr &&
           g_entries.SnmpUtilVarBindFree != nullptr;
}

// Fallback enumeration through the MIB extension: walks two table columns in step with GETNEXT,
// pairing each address with the mask from the same row.
void EnumByMib(std::vector<InterfaceEntry>& found, int capacity) {
    if (!MibReady()) return;
    win::UINT addrIds[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
    win::UINT maskIds[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 3};
    win::AsnObjectIdentifier addrOid = {10, addrIds}, maskOid = {10, maskIds};
    win::SnmpVarBind binds[2];
    std::memset(binds, 0, sizeof binds);
    binds[0].value.asnType = win::ASN_NULL;
    binds[1].value.asnType = win::ASN_NULL;
    // Each query replaces both bindings' names with the next OIDs, so the loop advances without
    // explicit indexes.
    if (g_entries.SnmpUtilOidCpy(&binds[0].name, &addrOid) && g_entries.SnmpUtilOidCpy(&binds[1].name, &maskOid)) {
        win::SnmpVarBindList list = {binds, 2};
        for (;;) {
            win::AsnInteger32 status = 0, index = 0;
            if (!g_entries.SnmpExtensionQuery(win::SNMP_PDU_GETNEXT, &list, &status, &index) || status != 0 ||
                index != 0)
                break;
            // The walk ends once either name leaves its ten-element prefix, that is, past the end
            // of its column.
            if (g_entries.SnmpUtilOidNCmp(&binds[0].name, &addrOid, 10) != 0 ||
                g_entries.SnmpUtilOidNCmp(&binds[1].name, &maskOid, 10) != 0)
                break;
            if (binds[0].value.asnValue.address.length != 4 || binds[1].value.asnValue.address.length != 4 ||
                binds[0].value.asnValue.address.stream == nullptr || binds[1].value.asnValue.address.stream == nullptr)
                break;
            if (!Consider(found, HostOrderOf(binds[0].value.asnValue.address),
                          HostOrderOf(binds[1].value.asnValue.address), capacity))
                break;
        }
    }
    // Both bindings are freed on every path, including when the OID copies failed.
    g_entries.SnmpUtilVarBindFree(&binds[0]);
    g_entries.SnmpUtilVarBindFree(&binds[1]);
}

}  // namespace

// ---- Start, stop and settings ----

const char* TransportIniPath() {
    // A test override wins; otherwise the path is built on first use and cached. If building fails
    // the cache stays empty and the next call tries again.
    if (g_iniOverride != nullptr) return g_iniOverride;
    if (g_iniPath[0] == 0) {
        char dir[260];
        dir[0] = 0;
        ModuleDirectory(nullptr, dir, sizeof dir);
        if (JoinPathBuf(dir, "kxpts.ini", sizeof dir) != nullptr)
            SafeStrncpy(g_iniPath, dir, sizeof g_iniPath - 1, sizeof g_iniPath);
    }
    return g_iniPath;
}

namespace common {
namespace testing {

// A null path restores the default location; any other path is copied into a fixed buffer,
// truncated to 259 characters.
void SetTransportIniPath(const char* path) {
    if (path == nullptr) {
        g_iniOverride = nullptr;
        return;
    }
    SafeStrncpy(g_iniOverrideBuf, path, sizeof g_iniOverrideBuf - 1, sizeof g_iniOverrideBuf);
    g_iniOverride = g_iniOverrideBuf;
}

}  // namespace testing
}  // namespace common

// Returns 0 with the ini value, or with a built-in default for the four flag keys; any other
// missing key returns -1 with an empty buffer.
int TransportGetSetting(const char* section, const char* key, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return -1;
    buffer[0] = 0;
    ProfileGetString(section, key, "", buffer, size, TransportIniPath());
    if (buffer[0] != 0) return 0;
    const char* def = nullptr;
    if (key != nullptr) {
        if (win::_stricmp(key, "DNSLookup") == 0 || win::_stricmp(key, "ArpRouteExecution") == 0 ||
            win::_stricmp(key, "AllowBroadcasts") == 0)
            def = "Enable";
        else if (win::_stricmp(key, "AllowLargeSubnets") == 0)
            def = "Disable";
    }
    if (def == nullptr) return -1;
    SafeStrncpy(buffer, def, size - 1, size);
    return 0;
}

// The value is written to the ini file first; 0 comes back only when that write succeeds and the
// key is one of the four flags, which then takes the new value at once.
int TransportSetSetting(const char* section, const char* key, const char* value) {
    if (ProfileSetString(section, key, value, TransportIniPath()) != 1) return -1;
    int32_t* flag = FlagOfKey(key);
    if (flag == nullptr || value == nullptr) return -1;
    *flag = FlagOf(value);
    return 0;
}

// Shares g_startCount with TransportStart, so an earlier start of either kind makes this call only
// raise the count.
int WinsockStart() {
    if (g_startCount > 0) {
        ++g_startCount;
        return 0;
    }
    win::WSADATA data;
    std::memset(&data, 0, sizeof data);
    // Requests version 1.1; any other negotiated version is treated as a failure.
    int rc = win::WSAStartup(win::MAKEWORD(1, 1), &data);
    if (win::LOBYTE(data.wVersion) != 1 || win::HIBYTE(data.wVersion) != 1) {
        // Only a start that succeeded is cleaned up.
        if (rc == 0) win::WSACleanup();
        return -1;
    }
    // A nonzero rc leaves the count at zero, so the caller can retry later.
    if (rc == 0) g_startCount = 1;
    return rc;
}

// Calls WSACleanup only when the last reference is released; an unbalanced stop returns -1.
int WinsockStop() {
    if (g_startCount <= 0) return -1;
    if (g_startCount > 1) {
        --g_startCount;
        return 0;
    }
    int rc = win::WSACleanup();
    g_startCount = 0;
    return rc;
}

// Nested calls only raise the count; the first call builds everything, and the flags, libraries
// and interface list live until the matching final TransportStop.
int TransportStart() {
    if (g_startCount > 0) {
        ++g_startCount;
        return 0;
    }
    // LibraryStart must return exactly 1 to count as success.
    if (LibraryStart() != 1) return -1;
    int rc = WinsockStart();
    if (rc != 0) {
        // The library start is undone, so a failed start leaves no count behind.
        LibraryStop();
        return rc;
    }
    // WinsockStart has already set the count to 1; it is set again here so Started() holds for the
    // setting, library and interface steps that follow.
    g_startCount = 1;
    static const char* const keys[] = {"DNSLookup", "ArpRouteExecution", "AllowLargeSubnets", "AllowBroadcasts"};
    for (const char* key : keys) {
        char value[128];
        // Each of the four keys has a default, so the value is always filled and the flag below
        // always gets set.
        TransportGetSetting("Settings", key, value, sizeof value);
        *FlagOfKey(key) = FlagOf(value);
    }
    TransportLoadLibraries();
    // Built only after the count is set, because its constructor opens probe sockets and those
    // calls fail unless Started() holds.
    g_interfaces = new (std::nothrow) InterfaceList();
    return 0;
}

// Tears down in the reverse order of TransportStart: interface list, libraries, Winsock, then the
// helper library.
int TransportStop() {
    if (g_startCount <= 0) return -1;
    if (g_startCount > 1) {
        --g_startCount;
        return 0;
    }
    delete g_interfaces;
    g_interfaces = nullptr;
    TransportUnloadLibraries();
    int rc = WinsockStop();
    LibraryStop();
    g_startCount = 0;
    return rc;
}

const TransportEntryPoints& TransportEntries() { return g_entries; }

// Stores whatever GetProcAddress returns, so the output is null on failure and callers can drop
// the whole group.
template <typename F>
static bool Take(win::HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(win::GetProcAddress(module, name));
    return *out != nullptr;
}

// Unloads a library whose entry points could not all be taken, and forgets
// them.
template <typename... F>
static void Drop(win::HMODULE& module, F&... entries) {
    win::FreeLibrary(module);
    module = nullptr;
    ((entries = nullptr), ...);
}

// A TCP socket is opened and closed as a probe; the SNMP libraries are loaded only when TCP works,
// and inetmib1 only when snmpapi is usable.
int TransportLoadLibraries() {
    int family, type, protocol, port;
    int s = -1;
    if (ServiceLookup("tcp", 0, &family, &type, &protocol, &port) == 0) s = SocketCreate(family, type, protocol);
    if (s != -1) {
        SocketClose(s);
        g_entries.snmpapi = win::LoadLibrary("snmpapi.dll");
        if (g_entries.snmpapi != nullptr) {
            bool ok = Take(g_entries.snmpapi, "SnmpUtilVarBindFree", &g_entries.SnmpUtilVarBindFree);
            // `&& ok` is placed last so every lookup runs and fills its slot even after an earlier
            // one failed.
            ok = Take(g_entries.snmpapi, "SnmpUtilOidCpy", &g_entries.SnmpUtilOidCpy) && ok;
            ok = Take(g_entries.snmpapi, "SnmpUtilOidNCmp", &g_entries.SnmpUtilOidNCmp) && ok;
            if (!ok) {
                Drop(g_entries.snmpapi, g_entries.SnmpUtilVarBindFree, g_entries.SnmpUtilOidCpy,
                     g_entries.SnmpUtilOidNCmp);
            }
        }
        if (g_entries.snmpapi != nullptr) {
            g_entries.inetmib1 = win::LoadLibrary("inetmib1.dll");
            if (g_entries.inetmib1 != nullptr) {
                bool ok = Take(g_entries.inetmib1, "SnmpExtensionInit", &g_entries.SnmpExtensionInit);
                ok = Take(g_entries.inetmib1, "SnmpExtensionQuery", &g_entries.SnmpExtensionQuery) && ok;
                // The Ex and Trap entries are optional and do not affect whether inetmib1 is kept.
                Take(g_entries.inetmib1, "SnmpExtensionInitEx", &g_entries.SnmpExtensionInitEx);
                Take(g_entries.inetmib1, "SnmpExtensionTrap", &g_entries.SnmpExtensionTrap);
                if (ok) {
                    win::HANDLE event = nullptr;
                    win::AsnObjectIdentifier view = {0, nullptr};
                    // The extension must also initialise successfully; otherwise its whole group
                    // is dropped like a missing entry point.
                    ok = g_entries.SnmpExtensionInit(TickCount(), &event, &view) != 0;
                }
                if (!ok) {
                    Drop(g_entries.inetmib1, g_entries.SnmpExtensionInit, g_entries.SnmpExtensionQuery,
                         g_entries.SnmpExtensionInitEx, g_entries.SnmpExtensionTrap);
                }
            }
        }
    }
    g_entries.ws2_32 = win::LoadLibrary("ws2_32.dll");
    if (g_entries.ws2_32 != nullptr && !Take(g_entries.ws2_32, "WSAIoctl", &g_entries.WSAIoctl)) {
        Drop(g_entries.ws2_32, g_entries.WSAIoctl);
    }
    g_entries.icmp = win::LoadLibrary("icmp.dll");
    if (g_entries.icmp != nullptr) {
        bool ok = Take(g_entries.icmp, "IcmpCloseHandle", &g_entries.IcmpCloseHandle);
        ok = Take(g_entries.icmp, "IcmpSendEcho", &g_entries.IcmpSendEcho) && ok;
        ok = Take(g_entries.icmp, "IcmpCreateFile", &g_entries.IcmpCreateFile) && ok;
        if (!ok) {
            Drop(g_entries.icmp, g_entries.IcmpCloseHandle, g_entries.IcmpSendEcho, g_entries.IcmpCreateFile);
        }
    }
    // Success needs only one of inetmib1, ws2_32 or icmp; snmpapi loaded alone does not count.
    return g_entries.inetmib1 != nullptr || g_entries.ws2_32 != nullptr || g_entries.icmp != nullptr ? 0 : -1;
}

// Frees every loaded module and zeroes all entry points, so MibReady and the WSAIoctl check fail
// until the next load.
int TransportUnloadLibraries() {
    win::HMODULE modules[] = {g_entries.snmpapi, g_entries.inetmib1, g_entries.ws2_32, g_entries.icmp};
    for (win::HMODULE m : modules)
        if (m != nullptr) win::FreeLibrary(m);
    std::memset(&g_entries, 0, sizeof g_entries);
    return 0;
}

// ---- Socket operations ----

int SocketCreate(int family, int type, int protocol) {
    // Every socket operation below refuses to run, returning -1 or null, when the transport is not
    // started.
    if (!Started()) return -1;
    if (family == win::AF_IPX && !g_ipxAvailable) return -1;
    win::SOCKET s = win::socket(family, type, protocol);
    if (s == win::INVALID_SOCKET) {
        // Records that IPX is unavailable so later IPX requests fail at once.
        if (family == win::AF_IPX) g_ipxAvailable = 0;
        return -1;
    }
    return IntOf(s);
}

int SocketClose(int s) { return Started() ? win::closesocket(Sock(s)) : -1; }

int SocketShutdown(int s, int how) { return Started() ? win::shutdown(Sock(s), how) : -1; }

int SocketBind(int s, const win::sockaddr* address, int length) {
    return Started() ? win::bind(Sock(s), address, length) : -1;
}

int SocketListen(int s, int backlog) { return Started() ? win::listen(Sock(s), backlog) : -1; }

int SocketAccept(int s, win::sockaddr* address, int* length) {
    return Started() ? IntOf(win::accept(Sock(s), address, length)) : -1;
}

int SocketConnect(int s, const win::sockaddr* address, int length) {
    return Started() ? win::connect(Sock(s), address, length) : -1;
}

int SocketSelect(int count, win::fd_set* readSet, win::fd_set* writeSet, win::fd_set* errorSet,
                 const win::timeval* timeout) {
    return Started() ? win::select(count, readSet, writeSet, errorSet, timeout) : -1;
}

// Sends until all bytes go out or send returns 0 or less. A partial send still returns the bytes
// sent, while nothing sent, including a zero length, returns -1.
int SocketSendAll(int s, const char* data, int length, int flags) {
    if (!Started() || s == -1 || data == nullptr) return -1;
    int total = 0;
    while (total < length) {
        // Stops before each send if the socket has an exceptional condition pending.
        if (ErrorPending(s) != 0) return -1;
        int n = win::send(Sock(s), data + total, length - total, flags);
        if (n <= 0) break;
        total += n;
    }
    return total > 0 ? total : -1;
}

// Counts trailing one bits. Example: 0x0AFFFFFF gives 24, and 0 gives 0.
int CountLowOneBits(uint32_t value) {
    int n = 0;
    while (n < 32 && (value & 1u)) {
        ++n;
        value >>= 1;
    }
    return n;
}

// Host bits must be a run of low ones. Example: 0xFFFFFF00 gives host bits 0xFF, and 0xFF & 0x100
// is 0, so true; 0xFF00FF00 gives 0x00FF00FF & 0x00FF0100, which is nonzero, so false.
bool IsContiguousMask(uint32_t mask) {
    if (mask == 0 || mask == 0xFFFFFFFFu) return false;
    uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

int SocketSendTo(int s, const char* data, int length, int flags, const win::sockaddr* address, int addressLength) {
    if (!Started()) return -1;
    if (address != nullptr && address->sa_family == win::AF_IPX) {
        if (!g_versionRead) {
            std::memset(&g_version, 0, sizeof g_version);
            g_version.dwOSVersionInfoSize = sizeof g_version;
            win::GetVersionEx(&g_version);
            g_versionRead = true;
        }
        // On the Windows 95 platform family an IPX socket is bound to an all-zero IPX address
        // before each sendto; the bind result is ignored.
        if (g_version.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS) {
            win::sockaddr zero;
            std::memset(&zero, 0, sizeof zero);
            zero.sa_family = win::AF_IPX;
            win::bind(Sock(s), &zero, 14);
        }
    }
    if (!g_allowLargeSubnets && address != nullptr && address->sa_family == win::AF_INET) {
        const win::sockaddr_in* in = reinterpret_cast<const win::sockaddr_in*>(address);
        uint32_t destination = win::ntohl(in->sin_addr.S_un.S_addr);
        // The limited broadcast is refused when any interface's own broadcast address has 16 or
        // more low ones.
        if (destination == 0xFFFFFFFFu) {
            InterfaceList* list = g_interfaces;
            int count = list != nullptr ? list->Count() : 0;
            for (int i = 0; i < count; ++i)
                if (CountLowOneBits(list->Broadcast(i)) >= 16) return -1;
        } else if (CountLowOneBits(destination) >= 16) {
            return -1;
        }
    }
    return win::sendto(Sock(s), data, length, flags, address, addressLength);
}

int SocketReceive(int s, char* buffer, int size, int flags) {
    if (!Started()) return -1;
    // Fails before reading if the socket has an exceptional condition pending.
    if (ErrorPending(s) != 0) return -1;
    return win::recv(Sock(s), buffer, size, flags);
}

int SocketReceiveFrom(int s, char* buffer, int size, int flags, win::sockaddr* address, int* length) {
    return Started() ? win::recvfrom(Sock(s), buffer, size, flags, address, length) : -1;
}

int SocketGetOption(int s, int level, int option, char* value, int* length) {
    return Started() ? win::getsockopt(Sock(s), level, option, value, length) : -1;
}

int SocketSetOption(int s, int level, int option, const char* value, int length) {
    if (!Started()) return -1;
    // With broadcasts disabled, a request for SO_BROADCAST reports success without setting
    // anything.
    if (option == win::SO_BROADCAST && !g_allowBroadcasts) return 0;
    return win::setsockopt(Sock(s), level, option, value, length);
}

int SocketGetPeerName(int s, win::sockaddr* address, int* length) {
    return Started() ? win::getpeername(Sock(s), address, length) : -1;
}

int SocketGetName(int s, win::sockaddr* address, int* length) {
    if (!Started()) return -1;
    int rc = win::getsockname(Sock(s), address, length);
    // The local IPv4 address is replaced by the first enumerated interface's address, and the port
    // is left as getsockname reported it.
    if (rc == 0 && address != nullptr && address->sa_family == win::AF_INET)
        reinterpret_cast<win::sockaddr_in*>(address)->sin_addr.S_un.S_addr = LocalIpAddress();
    return rc;
}

int SocketLastError() { return win::WSAGetLastError(); }

int SocketGetHostName(char* buffer, int size) { return Started() ? win::gethostname(buffer, size) : -1; }

// The struct's fields are copied into `out`, but its name and list pointers still refer to the
// storage gethostbyname returned.
win::hostent* SocketHostByName(const char* name, win::hostent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::hostent* h = win::gethostbyname(name);
    if (h == nullptr) return nullptr;
    // A result with no name is turned into a failure with error 0, which ResolveHost then treats
    // as "not found" rather than a network failure.
    if (h->h_name == nullptr) {
        win::WSASetLastError(0);
        return nullptr;
    }
    *out = *h;
    return out;
}

win::hostent* SocketHostByAddr(const char* address, int length, int type, win::hostent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::hostent* h = win::gethostbyaddr(address, length, type);
    if (h == nullptr) return nullptr;
    // An empty name is rejected here as well, with error 0 for the same reason.
    if (h->h_name == nullptr || h->h_name[0] == 0) {
        win::WSASetLastError(0);
        return nullptr;
    }
    *out = *h;
    return out;
}

// `address` is in network order. inet_ntoa's text is copied and always terminated within `size`.
char* SocketAddrToTextBuf(uint32_t address, char* buffer, int size) {
    if (!Started() || buffer == nullptr || size <= 0) return nullptr;
    win::in_addr in;
    in.S_un.S_addr = address;
    const char* text = win::inet_ntoa(in);
    if (text == nullptr) return nullptr;
    SafeStrncpy(buffer, text, static_cast<size_t>(size - 1), static_cast<size_t>(size));
    buffer[size - 1] = 0;
    return buffer;
}

char* SocketAddrToText(SocketAddrText record) {
    return SocketAddrToTextBuf(record.address, record.buffer, record.size);
}

uint32_t SocketInetAddr(const char* text) { return Started() ? win::inet_addr(text) : kInaddrNone; }

win::servent* SocketServByPort(int port, const char* protocol, win::servent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::servent* s = win::getservbyport(port, protocol);
    if (s == nullptr) return nullptr;
    *out = *s;
    return out;
}

win::servent* SocketServByName(const char* name, const char* protocol, win::servent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::servent* s = win::getservbyname(name, protocol);
    if (s == nullptr) return nullptr;
    *out = *s;
    return out;
}

win::protoent* SocketProtoByNumber(int number, win::protoent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::protoent* p = win::getprotobynumber(number);
    if (p == nullptr) return nullptr;
    *out = *p;
    return out;
}

win::protoent* SocketProtoByName(const char* name, win::protoent* out) {
    if (!Started() || out == nullptr) return nullptr;
    win::protoent* p = win::getprotobyname(name);
    if (p == nullptr) return nullptr;
    *out = *p;
    return out;
}

// Connects in non-blocking mode and waits up to timeoutMs. Example: 2500 ms gives a timeval of 2 s
// and 500000 us, and a negative value polls once; the socket is left non-blocking afterwards.
int SocketConnectTimeout(int s, const win::sockaddr* address, int length, int32_t timeoutMs) {
    if (!Started()) return -1;
    uint32_t on = 1;
    if (SocketIoctl(s, static_cast<int32_t>(win::FIONBIO), &on) != 0) return -1;
    if (win::connect(Sock(s), address, length) == 0) return 0;
    int error = win::WSAGetLastError();
    if (error != win::WSAEWOULDBLOCK && error != win::WSAEINPROGRESS) return -1;
    // Waits on the error set too, so a refused connection ends the wait, and
    // only a connection without a pending error counts as made.
    win::fd_set writable, failed;
    SocketSetClear(&writable);
    SocketSetAdd(s, &writable);
    SocketSetClear(&failed);
    SocketSetAdd(s, &failed);
    int32_t ms = timeoutMs < 0 ? 0 : timeoutMs;
    win::timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int ready = win::select(0, nullptr, &writable, &failed, &tv);
    // Exactly one ready socket that is writable is required; a timeout or an error-set-only
    // wake-up returns -1.
    if (ready != 1 || !SocketSetIsSet(s, &writable)) return -1;
    int pending = 0, len = sizeof pending;
    // SO_ERROR confirms the connection completed rather than failed asynchronously.
    if (win::getsockopt(Sock(s), win::SOL_SOCKET, win::SO_ERROR, reinterpret_cast<char*>(&pending), &len) != 0 ||
        pending != 0)
        return -1;
    return 0;
}

uint16_t SocketHtons(uint16_t value) { return win::htons(value); }
uint32_t SocketHtonl(uint32_t value) { return win::htonl(value); }
uint16_t SocketNtohs(uint16_t value) { return win::ntohs(value); }
uint32_t SocketNtohl(uint32_t value) { return win::ntohl(value); }

int SocketIoctl(int s, int32_t command, uint32_t* argument) { return win::ioctlsocket(Sock(s), command, argument); }

void SocketSetClear(win::fd_set* set) {
    if (set != nullptr) set->fd_count = 0;
}

// Ignores -1 and a full set, so a set can silently hold fewer sockets than were added.
void SocketSetAdd(int s, win::fd_set* set) {
    if (set == nullptr || s == -1 || set->fd_count >= win::WSA_FD_SETSIZE) return;
    set->fd_array[set->fd_count++] = Sock(s);
}

void SocketSetRemove(int s, win::fd_set* set) {
    if (set == nullptr) return;
    // The count is clamped to the array size before scanning, so a corrupted count cannot read
    // past fd_array.
    win::u_int n = set->fd_count < win::WSA_FD_SETSIZE ? set->fd_count : win::WSA_FD_SETSIZE;
    for (win::u_int i = 0; i < n; ++i) {
        if (set->fd_array[i] != Sock(s)) continue;
        // Later entries are shifted down one place, so the order of the remaining sockets is kept;
        // only the first match is removed.
        for (win::u_int j = i + 1; j < n; ++j) set->fd_array[j - 1] = set->fd_array[j];
        set->fd_count = n - 1;
        return;
    }
}

int SocketSetIsSet(int s, win::fd_set* set) { return win::__WSAFDIsSet(Sock(s), set); }

// ---- Services and addresses ----

int ServiceLookup(const char* name, int portIndex, int* family, int* type, int* protocol, int* port) {
    // portIndex matters only for services listed in kPorts; for other services it is ignored and
    // the port comes from kServices.
    if (!Started() || name == nullptr) return -1;
    const Service* row = nullptr;
    for (const Service* s = kServices; s->name != nullptr; ++s)
        if (win::_stricmp(s->name, name) == 0) {
            row = s;
            break;
        }
    if (row == nullptr) return -1;
    if (family != nullptr) *family = row->family;
    if (type != nullptr) *type = row->type;
    if (protocol != nullptr) *protocol = row->protocol;
    if (port != nullptr) *port = row->port;
    for (const PortRow& p : kPorts) {
        if (win::_stricmp(p.name, row->name) != 0) continue;
        // Indexes 0 and 1 both give the first port; negative ones are refused.
        if (portIndex < 0 || portIndex > 3) return -1;
        if (port != nullptr) *port = p.ports[portIndex == 0 ? 0 : portIndex - 1];
        break;
    }
    return 0;
}

// Classifies text by its length, its separators ('.', ':' or '-') and its character classes,
// without checking value ranges.
int ClassifyAddress(const char* text) {
    if (text == nullptr) return ADDRESS_INVALID;
    int length = 0, dots = 0, separators = 0, separatorAt = -1;
    bool hexOnly = true, decimalOnly = true;
    for (const char* p = text; *p != 0; ++p, ++length) {
        char c = *p;
        if (c == '.' || c == ':' || c == '-') {
            if (c == '.') ++dots;
            if (separators == 0) separatorAt = length;
            ++separators;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            hexOnly = false;
            decimalOnly = false;
        } else if (c < '0' || c > '9') {
            decimalOnly = false;
        }
    }
    // Example: "0080C7123456" is 12 hex digits with no separator, so it is a hardware address.
    if (length == 12 && separators == 0 && hexOnly) return ADDRESS_HARDWARE;
    // Example: "00001234.0080C7123456" is 21 characters with one separator at position 8, so it is
    // an IPX address.
    if (length == 21 && separators == 1 && separatorAt == 8 && hexOnly) return ADDRESS_IPX;
    // Needs exactly three separators, all dots, and decimal digits only; "10.1.2" fails here and
    // falls through to the hostname test below.
    if (decimalOnly && dots == 3 && separators == 3) return ADDRESS_IP;
    unsigned char first = static_cast<unsigned char>(text[0]);
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
        first == '-')
        return ADDRESS_HOSTNAME;
    return ADDRESS_INVALID;
}

// Fills a sockaddr for AF_INET or AF_IPX; any other family returns 0 with only the family set and
// the rest zeroed.
int MakeSockAddr(const char* text, int family, int port, win::sockaddr* out) {
    if (!Started() || out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    out->sa_family = static_cast<win::u_short>(family);
    if (family == win::AF_INET) {
        if (text == nullptr) return -1;
        win::sockaddr_in* in = reinterpret_cast<win::sockaddr_in*>(out);
        uint32_t address;
        if (ClassifyAddress(text) == ADDRESS_IP) {
            // Handled before inet_addr because inet_addr returns INADDR_NONE for this text, which
            // would be taken as failure.
            if (std::strcmp(text, "255.255.255.255") == 0) {
                address = 0xFFFFFFFFu;
            } else if (std::strcmp(text, "0.0.0.0") == 0) {
                address = 0;
            } else if (std::strcmp(text, "127.0.0.1") == 0) {
                address = win::htonl(0x7F000001u);
            } else {
                address = SocketInetAddr(text);
                if (address == kInaddrNone) return -1;
            }
        } else if (win::_stricmp(text, "localhost") == 0) {
            address = win::htonl(0x7F000001u);
        } else {
            win::hostent host;
            // Names go through ResolveHost, so the DNS flag and the back-off apply, and only the
            // first returned address is used.
            if (ResolveHost(text, &host) == nullptr || host.h_addr_list == nullptr || host.h_addr_list[0] == nullptr)
                return -1;
            std::memcpy(&address, host.h_addr_list[0], 4);
        }
        in->sin_addr.S_un.S_addr = address;
        in->sin_port = win::htons(static_cast<uint16_t>(port));
        return 0;
    }
    if (family == win::AF_IPX) {
        // Only a whole network.node text: 8 digits, a separator, 12 digits.
        if (text == nullptr || std::strlen(text) != 21 || (text[8] != '.' && text[8] != ':' && text[8] != '-'))
            return -1;
        win::sockaddr_ipx ipx;
        std::memset(&ipx, 0, sizeof ipx);
        ipx.sa_family = win::AF_IPX;
        // The 8 network digits and the 12 node digits are decoded separately, skipping the
        // separator at index 8.
        if (HexDecode(reinterpret_cast<unsigned char*>(ipx.sa_netnum), text, 8) == nullptr ||
            HexDecode(reinterpret_cast<unsigned char*>(ipx.sa_nodenum), text + 9, 12) == nullptr)
            return -1;
        ipx.sa_socket = win::htons(static_cast<uint16_t>(port));
        std::memcpy(out, &ipx, sizeof ipx);
        return 0;
    }
    return 0;
}

bool IsSkippedAddress(uint32_t address) { return address == 0 || address == kSkippedAddress; }

win::hostent* ResolveHost(const char* name, win::hostent* out) {
    if (!Started() || name == nullptr || out == nullptr) return nullptr;
    if (!g_dnsLookup || std::strcmp(name, "192.0.0.192") == 0 || std::strcmp(name, "0.0.0.0") == 0) return nullptr;
    if (!LookupAllowed(std::strcmp(name, "127.0.0.1") == 0)) return nullptr;
    win::hostent* h = SocketHostByName(name, out);
    // A failed name that looks numeric and dotted is retried as a reverse lookup, which does its
    // own failure bookkeeping and returns directly.
    if (h == nullptr && name[0] >= '0' && name[0] <= '9' && std::strchr(name, '.') != nullptr) {
        uint32_t address = SocketInetAddr(name);
        if (address != kInaddrNone) return ResolveAddress(&address, 4, win::AF_INET, out);
    }
    // Success or a definite "not found" resets the back-off, and only other errors count as
    // failures.
    if (h != nullptr || IsNotFoundError(SocketLastError()))
        ClearLookupFailures();
    else
        RecordLookupFailure();
    return h;
}

win::hostent* ResolveAddress(const uint32_t* address, int length, int type, win::hostent* out) {
    if (!Started() || address == nullptr || out == nullptr) return nullptr;
    // The same DNS flag and back-off apply as for forward lookups; 0 and the skipped address are
    // never looked up.
    if (!g_dnsLookup || IsSkippedAddress(*address)) return nullptr;
    if (!LookupAllowed(false)) return nullptr;
    win::hostent* h = SocketHostByAddr(reinterpret_cast<const char*>(address), length, type, out);
    if (h == nullptr && !IsNotFoundError(SocketLastError())) {
        RecordLookupFailure();
        return nullptr;
    }
    ClearLookupFailures();
    return h;
}

// A given `address` wins over `text`; dotted text is reverse-resolved and any other text is
// forward-resolved. The first address is copied out in network order.
int ResolveHostInfo(const uint32_t* address, const char* text, char* name, int size, uint32_t* outAddress) {
    win::hostent record;
    win::hostent* h;
    if (address != nullptr) {
        h = ResolveAddress(address, 4, win::AF_INET, &record);
    } else {
        if (text == nullptr || text[0] == 0) return -1;
        if (ClassifyAddress(text) == ADDRESS_IP) {
            uint32_t converted = SocketInetAddr(text);
            h = ResolveAddress(&converted, 4, win::AF_INET, &record);
        } else {
            h = ResolveHost(text, &record);
        }
    }
    if (h == nullptr) return -1;
    if (outAddress != nullptr && h->h_addr_list != nullptr && h->h_addr_list[0] != nullptr)
        std::memcpy(outAddress, h->h_addr_list[0], 4);
    if (name != nullptr && size > 0)
        SafeStrncpy(name, h->h_name, static_cast<size_t>(size - 1), static_cast<size_t>(size));
    return 0;
}

// Converts the first interface's host-order address to network order; it returns 0 when nothing is
// enumerated, which is also the placeholder's address.
uint32_t LocalIpAddress() {
    if (!Started() || g_interfaces == nullptr || g_interfaces->Count() == 0) return 0;
    return win::htonl(g_interfaces->Address(0));
}

// Reads the first value under its OID with a single GETNEXT and returns it in host order, or 0 on
// any failure.
uint32_t DefaultGateway() {
    if (!MibReady()) return 0;
    win::UINT hopIds[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 7};
    win::AsnObjectIdentifier hopOid = {10, hopIds};
    win::SnmpVarBind bind;
    std::memset(&bind, 0, sizeof bind);
    bind.value.asnType = win::ASN_NULL;
    uint32_t gateway = 0;
    if (g_entries.SnmpUtilOidCpy(&bind.name, &hopOid)) {
        win::SnmpVarBindList list = {&bind, 1};
        win::AsnInteger32 status = 0, index = 0;
        if (g_entries.SnmpExtensionQuery(win::SNMP_PDU_GETNEXT, &list, &status, &index) && status == 0 && index == 0 &&
            g_entries.SnmpUtilOidNCmp(&bind.name, &hopOid, 10) == 0 && bind.value.asnValue.address.length == 4 &&
            bind.value.asnValue.address.stream != nullptr)
            gateway = HostOrderOf(bind.value.asnValue.address);
    }
    g_entries.SnmpUtilVarBindFree(&bind);
    return gateway;
}

// ---- Interface list ----

int EnumInterfaces(InterfaceEntry* table, int* count) {
    if (count == nullptr) return -1;
    // With a null table this only counts, with an effectively unlimited capacity; otherwise *count
    // is the table's capacity on entry and the number filled on return.
    int capacity = table != nullptr ? *count : 10000;
    std::vector<InterfaceEntry> found;
    EnumByIoctl(found, capacity);
    // The MIB walk runs only when the ioctl method found nothing; a failure leaves *count
    // untouched.
    if (found.empty()) EnumByMib(found, capacity);
    if (found.empty()) return -1;
    if (table != nullptr)
        for (size_t i = 0; i < found.size(); ++i) table[i] = found[i];
    *count = static_cast<int>(found.size());
    return 0;
}

InterfaceList::InterfaceList()
    : enumerated_(0),
      ipxAvailable_(0),
      tcpAvailable_(0),
      placeholder_(false),
      entries_(sizeof(InterfaceEntry), 1, 2.0f) {
    // Enumerates at once, so the list is filled, or holds a placeholder, by the time
    // TransportStart returns it.
    Enumerate();
}

InterfaceList::~InterfaceList() {}

// Probes IPX and TCP by opening and closing a socket of each, then gathers at most 32 interfaces.
void InterfaceList::Enumerate() {
    int family, type, protocol, port;
    int s = ServiceLookup("ipx", 0, &family, &type, &protocol, &port) == 0 ? SocketCreate(family, type, protocol) : -1;
    ipxAvailable_ = s != -1;
    if (s != -1) SocketClose(s);
    s = ServiceLookup("tcp", 0, &family, &type, &protocol, &port) == 0 ? SocketCreate(family, type, protocol) : -1;
    tcpAvailable_ = s != -1;
    if (s != -1) SocketClose(s);

    InterfaceEntry scratch[32];
    int n = 32;
    // On failure enumerated_ stays 0, so every later Entry or Count call retries; the placeholder
    // is added only once.
    if (EnumInterfaces(scratch, &n) != 0) {
        if (entries_.Count() == 0) {
            InterfaceEntry placeholder = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
            entries_.Insert(0, &placeholder);
            placeholder_ = true;
        }
        return;
    }
    // The placeholder of an earlier failure gives way to the real entries.
    if (placeholder_) {
        while (entries_.Count() > 0) entries_.Remove(entries_.Count() - 1);
        placeholder_ = false;
    }
    // Entries are appended in the order found, so entry 0, which LocalIpAddress uses, is the first
    // interface reported.
    for (int i = 0; i < n; ++i) entries_.Insert(entries_.Count(), &scratch[i]);
    enumerated_ = 1;
}

void InterfaceList::Refresh() {
    if (!enumerated_) Enumerate();
}

const InterfaceEntry* InterfaceList::Entry(int index) {
    if (!IsValid(this)) return nullptr;
    Refresh();
    if (index < 0 || index >= entries_.Count()) return nullptr;
    return static_cast<const InterfaceEntry*>(entries_.Item(index));
}

int InterfaceList::Count() {
    if (!IsValid(this)) return 0;
    Refresh();
    return entries_.Count();
}

uint32_t InterfaceList::Address(int index) {
    const InterfaceEntry* e = Entry(index);
    return e != nullptr ? e->address : 0;
}

// An out-of-range index gives all-ones for the mask and broadcast and 0 for the address and
// network, which matches the placeholder's values.
uint32_t InterfaceList::Mask(int index) {
    const InterfaceEntry* e = Entry(index);
    return e != nullptr ? e->mask : 0xFFFFFFFFu;
}

uint32_t InterfaceList::Broadcast(int index) {
    const InterfaceEntry* e = Entry(index);
    return e != nullptr ? e->broadcast : 0xFFFFFFFFu;
}

uint32_t InterfaceList::Network(int index) {
    const InterfaceEntry* e = Entry(index);
    return e != nullptr ? e->network : 0;
}

// Answers from the socket probes of the last enumeration, choosing by the service's family;
// unknown services and other families give 0.
int InterfaceList::HasProtocol(const char* service) {
    if (!IsValid(this) || service == nullptr) return 0;
    Refresh();
    int family, type, protocol, port;
    if (ServiceLookup(service, 0, &family, &type, &protocol, &port) != 0) return 0;
    if (family == win::AF_INET) return tcpAvailable_;
    if (family == win::AF_IPX) return ipxAvailable_;
    return 0;
}

InterfaceList* TransportInterfaces() { return Started() ? g_interfaces : nullptr; }

int TransportHasProtocol(const char* service) {
    InterfaceList* list = TransportInterfaces();
    return list != nullptr ? list->HasProtocol(service) : 0;
}

// `address` is compared in host order against each interface's broadcast and network addresses; 0
// and all-ones always count.
int IsLocalNetworkOrBroadcast(uint32_t address) {
    if (address == 0 || address == 0xFFFFFFFFu) return 1;
    InterfaceList* list = TransportInterfaces();
    if (list == nullptr) return 0;
    int n = list->Count();
    for (int i = 0; i < n; ++i)
        if (address == list->Broadcast(i) || address == list->Network(i)) return 1;
    return 0;
}

// An address inside any real interface's network-to-broadcast range, ends included, is on a local
// subnet. Without a list, everything counts as off-subnet.
int IsOffLocalSubnets(uint32_t address) {
    if (address == kSkippedAddress) return 0;
    InterfaceList* list = TransportInterfaces();
    if (list == nullptr) return 1;
    int n = list->Count();
    for (int i = 0; i < n; ++i) {
        InterfaceEntry e = {list->Address(i), list->Mask(i), list->Broadcast(i), list->Network(i)};
        if (IsPlaceholder(e)) continue;
        if (e.network <= address && address <= e.broadcast) return 0;
    }
    return 1;
}

// ---- Convenience sockets ----

int OpenBoundSocket(const char* service, int port, int nonBlocking, int reuse) {
    int family, type, protocol, servicePort;
    if (ServiceLookup(service, 0, &family, &type, &protocol, &servicePort) != 0) return -1;
    // The IPX wildcard is written in the 21-character network.node form that MakeSockAddr
    // requires.
    const char* any = family == win::AF_INET ? "0.0.0.0" : family == win::AF_IPX ? "00000000.000000000000" : nullptr;
    if (any == nullptr) return -1;
    win::sockaddr address;
    if (MakeSockAddr(any, family, port, &address) != 0) return -1;
    int s = SocketCreate(family, type, protocol);
    if (s == -1) return -1;
    if (nonBlocking) {
        uint32_t on = 1;
        if (SocketIoctl(s, static_cast<int32_t>(win::FIONBIO), &on) != 0) {
            SocketClose(s);
            return -1;
        }
    }
    if (reuse) {
        int on = 1;
        // The result is not checked, so a failed SO_REUSEADDR does not stop the bind.
        SocketSetOption(s, win::SOL_SOCKET, win::SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (SocketBind(s, &address, 16) != 0) {
        SocketClose(s);
        return -1;
    }
    return s;
}

int OpenBoundUdpSocket(int port, int nonBlocking, int reuse) {
    return OpenBoundSocket("udp", port, nonBlocking, reuse);
}

int OpenListeningTcpSocket(int port, int nonBlocking, int reuse) {
    int s = OpenBoundSocket("tcp", port, nonBlocking, reuse);
    if (s == -1) return -1;
    if (SocketListen(s, 5) != 0) {
        SocketClose(s);
        return -1;
    }
    return s;
}

// A null host becomes "localhost", which only AF_INET accepts, so IPX or SPX calls without a host
// fail in MakeSockAddr. The host is resolved even when no connect follows.
static int OpenSocketFor(const char* service, const char* host, int port, bool connect) {
    int family, type, protocol, servicePort;
    if (ServiceLookup(service, 0, &family, &type, &protocol, &servicePort) != 0) return -1;
    win::sockaddr address;
    if (MakeSockAddr(host != nullptr ? host : "localhost", family, port, &address) != 0) return -1;
    int s = SocketCreate(family, type, protocol);
    if (s == -1 || !connect) return s;
    if (SocketConnect(s, &address, 16) != 0) {
        SocketClose(s);
        return -1;
    }
    return s;
}

int OpenServiceSocket(const char* service, const char* host, int port) {
    return OpenSocketFor(service, host, port, false);
}

int OpenConnectedSocket(const char* service, const char* host, int port) {
    return OpenSocketFor(service, host, port, true);
}

int OpenTcpClient(const char* host, int port) { return OpenConnectedSocket("tcp", host, port); }
int OpenSpxClient(const char* host, int port) { return OpenConnectedSocket("spxstream", host, port); }
int OpenUdpClient(const char* host, int port) { return OpenConnectedSocket("udp", host, port); }
int OpenIpxClient(const char* host, int port) { return OpenConnectedSocket("ipx", host, port); }
int OpenUdpSocket(const char* host, int port) { return OpenServiceSocket("udp", host, port); }

// Shuts down sending, then drains incoming data until the peer closes, an error occurs or 2 s pass
// with nothing readable, then closes. -1 is accepted and returns 0.
int SocketCloseGraceful(int s) {
    if (s == -1) return 0;
    SocketShutdown(s, win::SD_SEND);
    char scratch[2048];
    for (;;) {
        win::fd_set readable;
        SocketSetClear(&readable);
        SocketSetAdd(s, &readable);
        win::timeval wait = {2, 0};
        if (SocketSelect(0, &readable, nullptr, nullptr, &wait) <= 0) break;
        if (SocketReceive(s, scratch, sizeof scratch, 0) <= 0) break;
    }
    return SocketClose(s);
}

int SetMulticastTtl(int s, int ttl) {
    int32_t value = ttl;
    return SocketSetOption(s, win::IPPROTO_IP, win::IP_MULTICAST_TTL, reinterpret_cast<const char*>(&value), 4);
}

int SetMulticastMembership(int s, const char* group, int mode) {
    // Mode 0 joins and mode 1 leaves; any other mode returns -1 before touching the socket.
    int option = mode == 0 ? win::IP_ADD_MEMBERSHIP : mode == 1 ? win::IP_DROP_MEMBERSHIP : -1;
    if (option < 0) return -1;
    win::ip_mreq request;
    request.imr_multiaddr.S_un.S_addr = SocketInetAddr(group);
    // Interface 0 leaves the choice of interface to the socket stack.
    request.imr_interface.S_un.S_addr = 0;
    return SocketSetOption(s, win::IPPROTO_IP, option, reinterpret_cast<const char*>(&request), 8);
}
