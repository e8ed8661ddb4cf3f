// The built-in network modules, the SNMP utility functions and the MIB-II
// agent's address and route tables.
#include "platform/winnetmib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/winhost.h"
#include "platform/winicmp.h"
#include "platform/winsock.h"

namespace win {
namespace {

// Serves a fixed set of built-in modules and an SNMP MIB-II agent. LoadLibraryA reduces a path to
// its file name, adds ".dll" if there is no dot, and matches it case-insensitively against the
// module table. The handle it returns is the address of the table entry; GetProcAddress and
// FreeLibrary find the module by that address under the same mutex. On each query the agent builds
// address-table and route-table rows from the host's interfaces and routes, sorted by OID. It
// answers GET with the exact name and GETNEXT with the first greater name, writing results into
// SnmpUtilMemAlloc memory.
struct Proc {
    const char* name;
    FARPROC address;
};

// refs rises on each successful LoadLibraryA and falls on FreeLibrary, which refuses a handle
// whose count is already zero.
struct Module {
    const char* name;
    std::vector<Proc> procs;
    int refs;
};

// Holds functions of any signature as FARPROC; a caller must cast the pointer back to the real
// type before calling through it.
template <typename F>
FARPROC P(F f) {
    return reinterpret_cast<FARPROC>(f);
}

// Serialises lookups in the module table and changes to its refs counts.
std::mutex g_modules_mu;

// Built once on first use and never resized, so the element addresses handed out as HMODULEs stay
// valid for the whole process.
std::vector<Module>& Modules() {
    static std::vector<Module> modules = {
        {"snmpapi.dll",
         {{"SnmpUtilMemAlloc", P(&SnmpUtilMemAlloc)},
          {"SnmpUtilMemFree", P(&SnmpUtilMemFree)},
          {"SnmpUtilOidCpy", P(&SnmpUtilOidCpy)},
          {"SnmpUtilOidNCmp", P(&SnmpUtilOidNCmp)},
          {"SnmpUtilOidFree", P(&SnmpUtilOidFree)},
          {"SnmpUtilVarBindFree", P(&SnmpUtilVarBindFree)}},
         0},
        {"inetmib1.dll",
         {{"SnmpExtensionInit", P(&SnmpExtensionInit)},
          {"SnmpExtensionInitEx", P(&SnmpExtensionInitEx)},
          {"SnmpExtensionQuery", P(&SnmpExtensionQuery)},
          {"SnmpExtensionTrap", P(&SnmpExtensionTrap)}},
         0},
        {"ws2_32.dll", {{"WSAIoctl", P(&WSAIoctl)}}, 0},
        {"icmp.dll",
         {{"IcmpCreateFile", P(&IcmpCreateFile)},
          {"IcmpSendEcho", P(&IcmpSendEcho)},
          {"IcmpCloseHandle", P(&IcmpCloseHandle)}},
         0},
    };
    return modules;
}

// ---- MIB-II tables ----

using Oid = std::vector<UINT>;

struct Variable {
    Oid name;
    BYTE type;
    uint32_t value;  // an address in host byte order, or a number
};

// Appends the index as four sub-identifiers, high byte first, which is how the MIB-II tables index
// by address. Index 0xC0A80001 under column 1.3.6.1.2.1.4.20.1.1 gives
// 1.3.6.1.2.1.4.20.1.1.192.168.0.1.
void AddRow(std::vector<Variable>& vars, const Oid& column, uint32_t index, BYTE type, uint32_t value) {
    Oid name = column;
    name.push_back(index >> 24);
    name.push_back((index >> 16) & 0xff);
    name.push_back((index >> 8) & 0xff);
    name.push_back(index & 0xff);
    vars.push_back({name, type, value});
}

Oid Column(std::initializer_list<UINT> table, UINT column) {
    Oid o(table);
    o.push_back(column);
    return o;
}

// Rebuilt on every call. Keying the maps by address and by destination drops duplicates, keeping
// the first seen. ifIndex is the interface's position in Interfaces() plus one.
std::vector<Variable> MibVariables() {
    std::vector<Variable> vars;
    const std::initializer_list<UINT> addrEntry = {1, 3, 6, 1, 2, 1, 4, 20, 1};
    const std::initializer_list<UINT> routeEntry = {1, 3, 6, 1, 2, 1, 4, 21, 1};
    std::vector<net::Interface> ifs = net::Interfaces();
    std::map<uint32_t, std::pair<net::Interface, UINT>> byAddress;
    for (size_t i = 0; i < ifs.size(); ++i)
        byAddress.emplace(ifs[i].address, std::make_pair(ifs[i], static_cast<UINT>(i + 1)));
    for (const auto& e : byAddress) {
        AddRow(vars, Column(addrEntry, 1), e.first, ASN_IPADDRESS, e.first);
        AddRow(vars, Column(addrEntry, 2), e.first, ASN_INTEGER, e.second.second);
        AddRow(vars, Column(addrEntry, 3), e.first, ASN_IPADDRESS, e.second.first.mask);
        // The fourth address column is the constant 1 for every row.
        AddRow(vars, Column(addrEntry, 4), e.first, ASN_INTEGER, 1);
    }
    std::map<uint32_t, net::Route> byDestination;
    for (const net::Route& r : net::Routes()) byDestination.emplace(r.destination, r);
    for (const auto& e : byDestination) {
        AddRow(vars, Column(routeEntry, 1), e.first, ASN_IPADDRESS, e.first);
        AddRow(vars, Column(routeEntry, 7), e.first, ASN_IPADDRESS, e.second.nextHop);
        AddRow(vars, Column(routeEntry, 11), e.first, ASN_IPADDRESS, e.second.mask);
    }
    // Comparing the vectors lexicographically puts every row of one column before the next column,
    // and the address table before the route table. This is the walk order that GETNEXT relies on.
    std::sort(vars.begin(), vars.end(), [](const Variable& a, const Variable& b) { return a.name < b.name; });
    return vars;
}

// A binding with no ids becomes the empty OID. For GETNEXT every name is greater than that, so the
// first variable is answered.
Oid ToOid(const AsnObjectIdentifier& o) {
    if (o.ids == nullptr) return Oid();
    return Oid(o.ids, o.ids + o.idLength);
}

// Only dynamic strings and OIDs own memory. Zeroing the value and marking it ASN_NULL makes a
// second call harmless.
void FreeValue(AsnAny* value) {
    if ((value->asnType == ASN_IPADDRESS || value->asnType == ASN_OCTETSTRING) && value->asnValue.string.dynamic)
        SnmpUtilMemFree(value->asnValue.string.stream);
    else if (value->asnType == ASN_OBJECTIDENTIFIER)
        SnmpUtilOidFree(&value->asnValue.object);
    std::memset(value, 0, sizeof *value);
    value->asnType = ASN_NULL;
}

// The new ids are allocated before the old name is freed, so if that allocation fails the binding
// keeps its former name.
bool Store(SnmpVarBind* vb, const Variable& v) {
    UINT* ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(v.name.size() * sizeof(UINT))));
    if (ids == nullptr) return false;
    std::copy(v.name.begin(), v.name.end(), ids);
    SnmpUtilOidFree(&vb->name);
    vb->name.ids = ids;
    vb->name.idLength = static_cast<UINT>(v.name.size());
    FreeValue(&vb->value);
    vb->value.asnType = v.type;
    // Address bytes are written in network order: host value 0x7F000001 becomes 127,0,0,1.
    if (v.type == ASN_IPADDRESS) {
        BYTE* b = static_cast<BYTE*>(SnmpUtilMemAlloc(4));
        if (b == nullptr) return false;
        b[0] = static_cast<BYTE>(v.value >> 24);
        b[1] = static_cast<BYTE>(v.value >> 16);
        b[2] = static_cast<BYTE>(v.value >> 8);
        b[3] = static_cast<BYTE>(v.value);
        vb->value.asnValue.address.stream = b;
        vb->value.asnValue.address.length = 4;
        vb->value.asnValue.address.dynamic = TRUE;
    } else {
        vb->value.asnValue.number = static_cast<AsnInteger32>(v.value);
    }
    return true;
}

// Reported as the supported region. The region points at this static array and is not allocated
// with SnmpUtilMemAlloc.
UINT g_mib2[] = {1, 3, 6, 1, 2, 1};

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = lpLibFileName;
    size_t slash = name.find_last_of("\\/");
    // "C:\\lib\\SNMPAPI" reduces to "SNMPAPI", then becomes "SNMPAPI.dll", which matches
    // "snmpapi.dll".
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.find('.') == std::string::npos) name += ".dll";
    std::lock_guard<std::mutex> lock(g_modules_mu);
    for (Module& m : Modules()) {
        if (!host::IEquals(m.name, name)) continue;
        // A module set to "0" under [libraries] in machine.ini fails exactly like an unknown name.
        if (MachineSetting("libraries", m.name, "1") == "0") break;
        ++m.refs;
        SetLastError(ERROR_SUCCESS);
        return &m;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::mutex> lock(g_modules_mu);
    for (Module& m : Modules()) {
        // A handle is accepted whatever its refs count, so procedures stay reachable after the
        // last FreeLibrary.
        if (&m != hModule) continue;
        // Procedure names are matched case-sensitively. A null name fails with
        // ERROR_PROC_NOT_FOUND.
        if (lpProcName != nullptr)
            for (const Proc& p : m.procs)
                if (std::strcmp(p.name, lpProcName) == 0) return p.address;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(g_modules_mu);
    for (Module& m : Modules()) {
        if (&m != hLibModule || m.refs <= 0) continue;
        --m.refs;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// The memory comes back zeroed. A request for zero bytes is rounded up to one, so success never
// yields null.
LPVOID SnmpUtilMemAlloc(UINT nBytes) { return std::calloc(1, nBytes == 0 ? 1 : nBytes); }

void SnmpUtilMemFree(LPVOID pMem) { std::free(pMem); }

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc) {
    if (pOidDst == nullptr || pOidSrc == nullptr) return 0;
    // The destination is reset before anything else, so any failure leaves it empty. Ids it held
    // before are not freed.
    pOidDst->idLength = 0;
    pOidDst->ids = nullptr;
    if (pOidSrc->idLength == 0) return 1;
    UINT* ids = static_cast<UINT*>(SnmpUtilMemAlloc(pOidSrc->idLength * sizeof(UINT)));
    if (ids == nullptr) return 0;
    std::memcpy(ids, pOidSrc->ids, pOidSrc->idLength * sizeof(UINT));
    pOidDst->ids = ids;
    pOidDst->idLength = pOidSrc->idLength;
    return 1;
}

SNMPAPI SnmpUtilOidNCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2, UINT nSubIds) {
    if (pOid1 == nullptr || pOid2 == nullptr) return 0;
    UINT n = std::min({pOid1->idLength, pOid2->idLength, nSubIds});
    for (UINT i = 0; i < n; ++i) {
        if (pOid1->ids[i] < pOid2->ids[i]) return -1;
        if (pOid1->ids[i] > pOid2->ids[i]) return 1;
    }
    // When one OID runs out early, the shorter one ranks lower. {1,3,6} against {1,3,6,1} with
    // nSubIds 4 answers -1; with nSubIds 3 it answers 0.
    if (n == nSubIds) return 0;
    UINT a = std::min(pOid1->idLength, nSubIds), b = std::min(pOid2->idLength, nSubIds);
    return a < b ? -1 : a > b ? 1 : 0;
}

void SnmpUtilOidFree(AsnObjectIdentifier* pOid) {
    if (pOid == nullptr) return;
    SnmpUtilMemFree(pOid->ids);
    pOid->ids = nullptr;
    pOid->idLength = 0;
}

void SnmpUtilVarBindFree(SnmpVarBind* pVb) {
    if (pVb == nullptr) return;
    SnmpUtilOidFree(&pVb->name);
    FreeValue(&pVb->value);
}

BOOL SnmpExtensionInit(DWORD dwUptimeReference, HANDLE* phSubagentTrapEvent,
                       AsnObjectIdentifier* pFirstSupportedRegion) {
    // The agent offers no trap event.
    if (phSubagentTrapEvent != nullptr) *phSubagentTrapEvent = nullptr;
    if (pFirstSupportedRegion != nullptr) {
        pFirstSupportedRegion->ids = g_mib2;
        pFirstSupportedRegion->idLength = sizeof g_mib2 / sizeof g_mib2[0];
    }
    return TRUE;
}

BOOL SnmpExtensionInitEx(AsnObjectIdentifier* pNextSupportedRegion) { return FALSE; }

BOOL SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList, AsnInteger32* pErrorStatus,
                        AsnInteger32* pErrorIndex) {
    if (pVarBindList == nullptr || pErrorStatus == nullptr || pErrorIndex == nullptr) return FALSE;
    *pErrorStatus = SNMP_ERRORSTATUS_NOERROR;
    *pErrorIndex = 0;
    // SET is refused as read-only and any other PDU as a general error. The error index points at
    // the first binding when there is one.
    if (bPduType != SNMP_PDU_GET && bPduType != SNMP_PDU_GETNEXT) {
        *pErrorStatus = bPduType == SNMP_PDU_SET ? SNMP_ERRORSTATUS_READONLY : SNMP_ERRORSTATUS_GENERR;
        *pErrorIndex = pVarBindList->len > 0 ? 1 : 0;
        return TRUE;
    }
    // Taken once per query, so every binding in the list is answered from the same snapshot.
    std::vector<Variable> vars = MibVariables();
    for (UINT i = 0; i < pVarBindList->len; ++i) {
        SnmpVarBind* vb = &pVarBindList->list[i];
        Oid name = ToOid(vb->name);
        const Variable* found = nullptr;
        for (const Variable& v : vars) {
            // Because vars is sorted, the first name greater than the request is its GETNEXT
            // successor.
            if (bPduType == SNMP_PDU_GET ? v.name == name : v.name > name) {
                found = &v;
                break;
            }
        }
        // Processing stops at the first failing binding. Earlier bindings have already been
        // replaced; later ones are left as they were.
        if (found == nullptr) {
            *pErrorStatus = SNMP_ERRORSTATUS_NOSUCHNAME;
            *pErrorIndex = static_cast<AsnInteger32>(i + 1);
            return TRUE;
        }
        if (!Store(vb, *found)) {
            *pErrorStatus = SNMP_ERRORSTATUS_GENERR;
            *pErrorIndex = static_cast<AsnInteger32>(i + 1);
            return TRUE;
        }
    }
    return TRUE;
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier* pEnterpriseOid, AsnInteger32* pGenericTrapId,
                       AsnInteger32* pSpecificTrapCode, AsnTimeticks* pTimeStamp, SnmpVarBindList* pVarBindList) {
    return FALSE;
}

}  // namespace win
