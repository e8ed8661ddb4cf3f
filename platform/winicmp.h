// The ICMP module (icmp.dll): echo requests without raw sockets, on the
// host's datagram ICMP ("ping") socket. The host grants that socket only to
// the groups in /proc/sys/net/ipv4/ping_group_range; elsewhere IcmpCreateFile
// fails. The module is loaded through LoadLibrary("icmp.dll") like the other
// built-in network modules (machine.ini [libraries] icmp.dll=0 removes it).
#pragma once

#include "platform/wintypes.h"

namespace win {

// An IPv4 address in network byte order.
using IPAddr = ULONG;

struct IP_OPTION_INFORMATION {
    BYTE Ttl;
    BYTE Tos;
    BYTE Flags;
    BYTE OptionsSize;
    BYTE* OptionsData;
};
using PIP_OPTION_INFORMATION = IP_OPTION_INFORMATION*;

struct ICMP_ECHO_REPLY {
    IPAddr Address;
    ULONG Status;
    ULONG RoundTripTime;  // milliseconds
    USHORT DataSize;
    USHORT Reserved;
    LPVOID Data;  // the echoed data, in the reply buffer behind the reply record
    IP_OPTION_INFORMATION Options;
};
using PICMP_ECHO_REPLY = ICMP_ECHO_REPLY*;

// Reply status values, also set as the thread's last error.
constexpr ULONG IP_SUCCESS = 0;
constexpr ULONG IP_STATUS_BASE = 11000;
constexpr ULONG IP_BUF_TOO_SMALL = 11001;
constexpr ULONG IP_DEST_NET_UNREACHABLE = 11002;
constexpr ULONG IP_DEST_HOST_UNREACHABLE = 11003;
constexpr ULONG IP_REQ_TIMED_OUT = 11010;
constexpr ULONG IP_GENERAL_FAILURE = 11050;

// A handle for echo requests, or INVALID_HANDLE_VALUE with the last error set
// (ERROR_ACCESS_DENIED when the host refuses this process a ping socket).
HANDLE IcmpCreateFile();
// TRUE; FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// Sends one echo request carrying RequestSize bytes of RequestData to
// DestinationAddress and waits up to Timeout ms for the echo reply to it
// (other ICMP traffic is passed over). Answers 1 with one ICMP_ECHO_REPLY at
// the start of ReplyBuffer (status IP_SUCCESS, the echoed data behind it);
// 0 with the last error set otherwise: IP_REQ_TIMED_OUT when no reply came
// (the reply record then carries that status), IP_BUF_TOO_SMALL when
// ReplySize cannot hold the record and the data, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER for a null buffer, IP_DEST_NET_UNREACHABLE,
// IP_DEST_HOST_UNREACHABLE or IP_GENERAL_FAILURE when the host reports so.
// RequestOptions are not applied. Calls on one handle run one at a time.
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);

}  // namespace win
