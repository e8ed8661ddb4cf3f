// The entry points of the libraries the transport layer loads at start
// (snmpapi, inetmib1, ws2_32, icmp), for the transport's own probes and its
// tests. Apart from common/transport.h, which keeps the machine's network
// interfaces out of every user of the transport.
#pragma once

#include "platform/winicmp.h"
#include "platform/winnetmib.h"
#include "platform/winsock.h"
#include "platform/wintypes.h"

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
    win::BOOL (*IcmpCloseHandle)(win::HANDLE);
    win::DWORD (*IcmpSendEcho)(win::HANDLE, win::IPAddr, win::LPVOID, win::WORD, win::PIP_OPTION_INFORMATION,
                               win::LPVOID, win::DWORD, win::DWORD);
    win::HANDLE (*IcmpCreateFile)();
};
const TransportEntryPoints& TransportEntries();
