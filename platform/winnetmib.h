// The machine's optional network libraries: the SNMP utility library
// (snmpapi.dll), the MIB-II agent (inetmib1.dll: the IP address table from the
// interface list, the route table from the host's /proc/net/route), and the
// run-time module functions that load them. ws2_32.dll offers WSAIoctl.
//
// LoadLibrary knows only these built-in modules ("snmpapi.dll",
// "inetmib1.dll", "ws2_32.dll", and "icmp.dll" of platform/winicmp.h); any
// other name fails with ERROR_MOD_NOT_FOUND. machine.ini can take a module
// away: [libraries] <module name>=0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace win {

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

using FARPROC = void (*)();

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
inline HMODULE LoadLibrary(LPCSTR name) { return LoadLibraryA(name); }
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// SNMP types.
using AsnInteger32 = int32_t;
using AsnUnsigned32 = uint32_t;
using AsnCounter32 = uint32_t;
using AsnGauge32 = uint32_t;
using AsnTimeticks = uint32_t;
using SNMPAPI = int;

struct AsnOctetString {
    BYTE* stream;
    UINT length;
    BOOL dynamic;
};
using AsnIPAddress = AsnOctetString;

struct AsnObjectIdentifier {
    UINT idLength;
    UINT* ids;
};
using AsnObjectName = AsnObjectIdentifier;

struct AsnAny {
    BYTE asnType;
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnOctetString string;
        AsnObjectIdentifier object;
        AsnIPAddress address;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
    } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
    AsnObjectName name;
    AsnObjectSyntax value;
};

struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT len;
};

constexpr BYTE ASN_INTEGER = 0x02;
constexpr BYTE ASN_OCTETSTRING = 0x04;
constexpr BYTE ASN_NULL = 0x05;
constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
constexpr BYTE ASN_IPADDRESS = 0x40;
constexpr BYTE ASN_GAUGE32 = 0x42;

constexpr BYTE SNMP_PDU_GET = 0xA0;
constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
constexpr BYTE SNMP_PDU_SET = 0xA3;

constexpr AsnInteger32 SNMP_ERRORSTATUS_NOERROR = 0;
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOSUCHNAME = 2;
constexpr AsnInteger32 SNMP_ERRORSTATUS_READONLY = 4;
constexpr AsnInteger32 SNMP_ERRORSTATUS_GENERR = 5;

// snmpapi.dll
LPVOID SnmpUtilMemAlloc(UINT nBytes);
void SnmpUtilMemFree(LPVOID pMem);
SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc);
SNMPAPI SnmpUtilOidNCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2, UINT nSubIds);
void SnmpUtilOidFree(AsnObjectIdentifier* pOid);
void SnmpUtilVarBindFree(SnmpVarBind* pVb);

// inetmib1.dll: the MIB-II address table (1.3.6.1.2.1.4.20) and route table
// (1.3.6.1.2.1.4.21), read-only. GET and GETNEXT answer TRUE with an error
// status (NOSUCHNAME past the end); the bindings' names and values are
// replaced by the agent's (allocated with SnmpUtilMemAlloc).
BOOL SnmpExtensionInit(DWORD dwUptimeReference, HANDLE* phSubagentTrapEvent,
                       AsnObjectIdentifier* pFirstSupportedRegion);
BOOL SnmpExtensionInitEx(AsnObjectIdentifier* pNextSupportedRegion);
BOOL SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList, AsnInteger32* pErrorStatus,
                        AsnInteger32* pErrorIndex);
BOOL SnmpExtensionTrap(AsnObjectIdentifier* pEnterpriseOid, AsnInteger32* pGenericTrapId,
                       AsnInteger32* pSpecificTrapCode, AsnTimeticks* pTimeStamp, SnmpVarBindList* pVarBindList);

namespace net {

// For the platform layer: the machine's IPv4 interfaces (addresses and masks
// in host byte order, loopback included), and its IPv4 routes.
struct Interface {
    uint32_t address;
    uint32_t mask;
    bool loopback;
};
std::vector<Interface> Interfaces();

struct Route {
    uint32_t destination;  // host byte order
    uint32_t nextHop;
    uint32_t mask;
};
// The rows of /proc/net/route, in file order.
std::vector<Route> Routes();

}  // namespace net
}  // namespace win
