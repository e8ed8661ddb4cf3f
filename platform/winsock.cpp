// Windows Sockets on the host's BSD sockets.
//
// The host's network headers come first; their values are taken into
// namespace hx and the macros whose names Windows uses too are dropped, so
// that the Windows names below are free.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hx {
// Each host value is captured here while the host macros still exist; the #undef block below then
// frees those names for the Windows definitions, so every host call in this file uses these hx
// constants instead of the macros.
constexpr int kAfInet = AF_INET;
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSoDebug = SO_DEBUG;
constexpr int kSoAcceptConn = SO_ACCEPTCONN;
constexpr int kSoReuseAddr = SO_REUSEADDR;
constexpr int kSoKeepAlive = SO_KEEPALIVE;
constexpr int kSoDontRoute = SO_DONTROUTE;
constexpr int kSoBroadcast = SO_BROADCAST;
constexpr int kSoLinger = SO_LINGER;
constexpr int kSoOobInline = SO_OOBINLINE;
constexpr int kSoSndBuf = SO_SNDBUF;
constexpr int kSoRcvBuf = SO_RCVBUF;
constexpr int kSoSndTimeo = SO_SNDTIMEO;
constexpr int kSoRcvTimeo = SO_RCVTIMEO;
constexpr int kSoError = SO_ERROR;
constexpr int kSoType = SO_TYPE;
constexpr int kIpMulticastIf = IP_MULTICAST_IF;
constexpr int kIpMulticastTtl = IP_MULTICAST_TTL;
constexpr int kIpMulticastLoop = IP_MULTICAST_LOOP;
constexpr int kIpAddMembership = IP_ADD_MEMBERSHIP;
constexpr int kIpDropMembership = IP_DROP_MEMBERSHIP;
constexpr int kIpTtl = IP_TTL;
constexpr int kIpTos = IP_TOS;
constexpr int kTcpNoDelay = TCP_NODELAY;
constexpr unsigned long kFionRead = FIONREAD;
}  // namespace hx

#undef AF_UNSPEC
#undef AF_INET
#undef AF_IPX
#undef PF_INET
#undef PF_IPX
#undef SOL_SOCKET
#undef SO_DEBUG
#undef SO_ACCEPTCONN
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_DONTROUTE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_OOBINLINE
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef IP_MULTICAST_IF
#undef IP_MULTICAST_TTL
#undef IP_MULTICAST_LOOP
#undef IP_ADD_MEMBERSHIP
#undef IP_DROP_MEMBERSHIP
#undef IP_TTL
#undef IP_TOS
#undef TCP_NODELAY
#undef INADDR_ANY
#undef INADDR_LOOPBACK
#undef INADDR_BROADCAST
#undef INADDR_NONE
#undef FIONREAD
#undef FIONBIO
#undef htons
#undef htonl
#undef ntohs
#undef ntohl

#include "platform/machine.h"
#include "platform/winnetmib.h"
#include "platform/winsock.h"

namespace win {
namespace {

// Guards both g_startCount and g_connecting; Started, WSAStartup, WSACleanup, SetConnecting and
// IsConnecting each take it for one short step only.
std::mutex g_mu;
// Successful WSAStartup calls not yet matched by a WSACleanup; each socket and look-up function
// refuses to run while it is zero.
int g_startCount = 0;
// Sockets whose non-blocking connect has not been reported yet.
std::set<int> g_connecting;

// Several host codes fold into one Windows code: EBADF and ENOTSOCK both become WSAENOTSOCK, and
// EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK, so a pending non-blocking connect reads as
// would-block, as Windows callers expect. Any errno not listed becomes WSAEINVAL.
int WsaOfErrno(int e) {
    switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // send and sendto pass MSG_NOSIGNAL, so writing to a closed peer yields EPIPE instead of a
    // signal, and it surfaces here as a reset connection.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

// Windows style reporting: the code goes to the thread's last error and the caller gets
// SOCKET_ERROR; functions that return INVALID_SOCKET or null call it only for the error it stores.
int Fail(int wsaError) {
    SetLastError(static_cast<DWORD>(wsaError));
    return SOCKET_ERROR;
}

// Reads errno at once, so it must run straight after the failed host call, before anything that
// could change errno.
int FailHost() { return Fail(WsaOfErrno(errno)); }

// Called first by each function that touches a socket or a name look-up; it leaves
// WSANOTINITIALISED as the last error when no WSAStartup is outstanding.
bool Started() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_startCount > 0) return true;
    SetLastError(WSANOTINITIALISED);
    return false;
}

// A SOCKET as a host descriptor; -1 (with WSAENOTSOCK set) for values that
// cannot be one.
int Fd(SOCKET s) {
    // Values above INT32_MAX cannot be host descriptors. Smaller values pass unchecked, so a
    // number that is no socket fails later in the host call, where EBADF and ENOTSOCK both map to
    // WSAENOTSOCK.
    if (s > static_cast<SOCKET>(INT32_MAX)) {
        SetLastError(WSAENOTSOCK);
        return -1;
    }
    return static_cast<int>(s);
}

// An IP socket address from a Windows one; false with the error set.
bool ToHost(const struct sockaddr* name, int namelen, ::sockaddr_in* out) {
    // The caller's length must cover at least a Windows sockaddr_in, and only AF_INET is taken.
    // Port and address are copied as stored, because both sides keep them in network byte order.
    if (name == nullptr || namelen < static_cast<int>(sizeof(struct sockaddr_in))) {
        Fail(WSAEFAULT);
        return false;
    }
    if (name->sa_family != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(name);
    // Zeroing first clears sin_zero and any extra fields of the host structure before the three
    // copied ones are set.
    std::memset(out, 0, sizeof *out);
    out->sin_family = hx::kAfInet;
    out->sin_port = in->sin_port;
    out->sin_addr.s_addr = in->sin_addr.S_un.S_addr;
    return true;
}

// Stores a host address into a caller's Windows address; false with the
// error set when the caller's length is too small.
bool FromHost(const ::sockaddr_storage& host, struct sockaddr* name, int* namelen) {
    // Both pointers null means the caller wants no address back, which succeeds without writing
    // anything; exactly one null is a fault.
    if (name == nullptr && namelen == nullptr) return true;
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(struct sockaddr_in))) {
        Fail(WSAEFAULT);
        return false;
    }
    struct sockaddr_in out;
    std::memset(&out, 0, sizeof out);
    if (host.ss_family == hx::kAfInet) {
        const ::sockaddr_in* in = reinterpret_cast<const ::sockaddr_in*>(&host);
        out.sin_family = AF_INET;
        out.sin_port = in->sin_port;
        out.sin_addr.S_un.S_addr = in->sin_addr.s_addr;
    } else {
        // A non-IPv4 host address passes on only its family; port and address stay zero.
        out.sin_family = static_cast<short>(host.ss_family);
    }
    // Always writes exactly one Windows sockaddr_in and sets *namelen to that size, even when the
    // caller's buffer is larger.
    std::memcpy(name, &out, sizeof out);
    *namelen = sizeof out;
    return true;
}

// The host socket type, or -1 when the descriptor is no socket or the query fails; sendto and
// recvfrom compare it with the host SOCK_STREAM, so -1 takes their non-stream path, and WSAIoctl
// uses -1 to reject non-sockets.
int SocketType(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, hx::kSolSocket, hx::kSoType, &type, &len) != 0) return -1;
    return type;
}

// The mark is kept by descriptor number, so socket and accept clear it on each new descriptor, in
// case an earlier one with the same number was closed while still marked.
void SetConnecting(int fd, bool on) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (on)
        g_connecting.insert(fd);
    else
        g_connecting.erase(fd);
}

bool IsConnecting(int fd) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_connecting.count(fd) != 0;
}

// Per-thread records of the look-ups.
struct HostRecord {
    // Text owned by the record: the hostent built below points into these strings, so the result
    // stays valid only until this thread's next gethostbyname or gethostbyaddr.
    std::string name;
    std::vector<std::string> aliases;
    // Kept as strings so that zero bytes inside an address are held correctly.
    std::vector<std::string> addresses;  // 4 bytes each
    std::vector<char*> aliasPtrs;
    std::vector<char*> addressPtrs;
    struct hostent entry;

    // The pointer arrays are rebuilt on each call, since changing the strings may move their
    // characters; each list ends with the null pointer hostent readers stop at.
    struct hostent* Build() {
        aliasPtrs.clear();
        for (std::string& a : aliases) aliasPtrs.push_back(&a[0]);
        aliasPtrs.push_back(nullptr);
        addressPtrs.clear();
        for (std::string& a : addresses) addressPtrs.push_back(&a[0]);
        addressPtrs.push_back(nullptr);
        entry.h_name = &name[0];
        entry.h_aliases = aliasPtrs.data();
        entry.h_addrtype = AF_INET;
        entry.h_length = 4;
        entry.h_addr_list = addressPtrs.data();
        return &entry;
    }
};

// Copies of a service or protocol entry. The host fills its entries into a buffer on the stack of
// the calling look-up, so the result handed back must own its text.
struct NamedRecord {
    std::string name;
    std::string protocol;
    std::vector<std::string> aliases;
    std::vector<char*> aliasPtrs;
    // Copies a null-terminated host alias list (a null list gives none) and returns a
    // null-terminated array pointing into the copies.
    char** Aliases(char* const* from) {
        aliases.clear();
        for (; from != nullptr && *from != nullptr; ++from) aliases.push_back(*from);
        aliasPtrs.clear();
        for (std::string& a : aliases) aliasPtrs.push_back(&a[0]);
        aliasPtrs.push_back(nullptr);
        return aliasPtrs.data();
    }
};

// One set of result buffers per thread, so look-ups on different threads never overwrite each
// other; a second call on the same thread overwrites the first result.
thread_local HostRecord t_host;
thread_local NamedRecord t_serv;
thread_local struct servent t_servent;
thread_local NamedRecord t_proto;
thread_local struct protoent t_protoent;
thread_local char t_ntoa[16];

// Maps getaddrinfo and getnameinfo codes to Windows look-up errors; EAI_SYSTEM defers to errno,
// and any code not listed becomes WSANO_RECOVERY. The #ifdef guards cover codes that not every
// host C library defines.
int WsaOfEai(int rc) {
    switch (rc) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return WsaOfErrno(errno);
    default: return WSANO_RECOVERY;
    }
}

// "a.b.c.d/m.m.m.m" or "a.b.c.d/bits".
bool ParseInterface(const std::string& text, net::Interface* out) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    std::string addr = text.substr(0, slash), mask = text.substr(slash + 1);
    ::in_addr a, m;
    if (::inet_pton(hx::kAfInet, addr.c_str(), &a) != 1) return false;
    if (mask.find('.') != std::string::npos) {
        if (::inet_pton(hx::kAfInet, mask.c_str(), &m) != 1) return false;
        out->mask = ::ntohl(m.s_addr);
    } else {
        char* end = nullptr;
        long bits = std::strtol(mask.c_str(), &end, 10);
        // The empty check is needed because strtol on "" leaves end at the terminator, which the
        // *end test alone would accept.
        if (mask.empty() || *end != 0 || bits < 0 || bits > 32) return false;
        out->mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    }
    out->address = ::ntohl(a.s_addr);
    out->loopback = (out->address >> 24) == 127;
    return true;
}

}  // namespace

namespace net {

std::vector<Interface> Interfaces() {
    std::vector<Interface> list;
    // A default no real setting would hold, so that an absent key can be told apart from one set
    // to an empty value.
    const char* unset = "\x01unset";
    std::string configured = MachineSetting("network", "interfaces", unset);
    if (configured != unset) {
        list.push_back({0x7f000001u, 0xff000000u, true});
        std::string item;
        std::istringstream in(configured);
        while (std::getline(in, item, ';')) {
            // Spaces and tabs are trimmed; blank entries, such as the one after a trailing ';',
            // are skipped.
            size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
            if (b == std::string::npos) continue;
            Interface i;
            if (ParseInterface(item.substr(b, e - b + 1), &i)) list.push_back(i);
        }
        return list;
    }
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return list;
    for (struct ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != hx::kAfInet) continue;
        if ((i->ifa_flags & ::IFF_UP) == 0) continue;
        const ::sockaddr_in* a = reinterpret_cast<const ::sockaddr_in*>(i->ifa_addr);
        const ::sockaddr_in* m = reinterpret_cast<const ::sockaddr_in*>(i->ifa_netmask);
        list.push_back(
            {::ntohl(a->sin_addr.s_addr), ::ntohl(m->sin_addr.s_addr), (i->ifa_flags & ::IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(all);
    return list;
}

// Reads the host routing table from /proc/net/route, whose first line is a header; mode "re" opens
// it close-on-exec. A missing file gives an empty list.
std::vector<Route> Routes() {
    std::vector<Route> routes;
    FILE* f = std::fopen("/proc/net/route", "re");
    if (f == nullptr) return routes;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        char iface[64];
        unsigned dest, gateway, flags, refcnt, use, metric, mask;
        // Interface, destination, gateway, flags, reference count, use, metric and mask; a line
        // that does not yield all eight is skipped.
        if (std::sscanf(line, "%63s %x %x %x %u %u %u %x", iface, &dest, &gateway, &flags, &refcnt, &use, &metric,
                        &mask) != 8)
            continue;
        if ((flags & 1) == 0) continue;  // not up
        // The file holds the addresses in network byte order, as read on this host.
        routes.push_back({::ntohl(dest), ::ntohl(gateway), ::ntohl(mask)});
    }
    std::fclose(f);
    return routes;
}

}  // namespace net

// The low byte is the major version and the high byte the minor, as MAKEWORD packs them.
// MAKEWORD(1,1) is kept, MAKEWORD(3,0) is answered with 2.2, and major 0 fails. Errors are
// returned, not stored as last error.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    if (major < 1) return WSAVERNOTSUPPORTED;
    if (lpWSAData == nullptr) return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    if (major > 2 || (major == 2 && minor > 2))
        lpWSAData->wVersion = MAKEWORD(2, 2);
    else
        lpWSAData->wVersion = wVersionRequested;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "WinSock 2.0");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 0;
    lpWSAData->iMaxUdpDg = 0;
    // A machine without a working network: [network] available=0.
    if (MachineSetting("network", "available", "1") == "0") return WSASYSNOTREADY;
    // The count rises only after every check has passed; each successful call needs its own
    // WSACleanup.
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_startCount;
    return 0;
}

// Sockets stay open; once the count reaches zero, each socket call fails with WSANOTINITIALISED
// until the next WSAStartup.
int WSACleanup() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_startCount <= 0) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    --g_startCount;
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

// Only AF_INET; the Windows type values are translated to host ones and the protocol passes
// unchanged. SOCK_CLOEXEC keeps the socket out of programs this process executes. The descriptor
// number itself is the SOCKET.
SOCKET socket(int af, int type, int protocol) {
    if (!Started()) return INVALID_SOCKET;
    if (af != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int hostType;
    switch (type) {
    case SOCK_STREAM: hostType = ::SOCK_STREAM; break;
    case SOCK_DGRAM: hostType = ::SOCK_DGRAM; break;
    case SOCK_RAW: hostType = ::SOCK_RAW; break;
    case SOCK_RDM: hostType = ::SOCK_RDM; break;
    case SOCK_SEQPACKET: hostType = ::SOCK_SEQPACKET; break;
    default: Fail(WSAESOCKTNOSUPPORT); return INVALID_SOCKET;
    }
    int fd = ::socket(hx::kAfInet, hostType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailHost();
        return INVALID_SOCKET;
    }
    SetConnecting(fd, false);
    return static_cast<SOCKET>(fd);
}

// The fstat check makes a number that names one of the process's ordinary files fail with
// WSAENOTSOCK rather than close that file.
int closesocket(SOCKET s) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    // Only sockets: a stray number must not close one of the process's files.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return Fail(WSAENOTSOCK);
    // Cleared before closing: once closed, another thread may get the same number from socket and
    // mark it connecting, and clearing afterwards would erase that new mark.
    SetConnecting(fd, false);
    if (::close(fd) != 0) return FailHost();
    return 0;
}

// SD_RECEIVE, SD_SEND and SD_BOTH map to the host SHUT_ values; any other how is WSAEINVAL.
int shutdown(SOCKET s, int how) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    int hostHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
    if (hostHow < 0) return Fail(WSAEINVAL);
    if (::shutdown(fd, hostHow) != 0) return FailHost();
    return 0;
}

// The address goes through ToHost, so only IPv4 with a length of at least a sockaddr_in is taken.
int bind(SOCKET s, const struct sockaddr* name, int namelen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    ::sockaddr_in a;
    if (!ToHost(name, namelen, &a)) return SOCKET_ERROR;
    if (::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0) return FailHost();
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (::listen(fd, backlog) != 0) return FailHost();
    return 0;
}

// The address buffer is checked before accepting, so a bad buffer fails without taking a
// connection off the queue. The new socket is close-on-exec.
SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
    if (!Started()) return INVALID_SOCKET;
    int fd = Fd(s);
    if (fd < 0) return INVALID_SOCKET;
    if (addr != nullptr && (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(struct sockaddr_in)))) {
        Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    ::sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int c = ::accept4(fd, reinterpret_cast<::sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) {
        FailHost();
        return INVALID_SOCKET;
    }
    SetConnecting(c, false);
    // The length check above already guarantees FromHost succeeds here, so its result is not
    // needed.
    if (addr != nullptr) FromHost(peer, addr, addrlen);
    return static_cast<SOCKET>(c);
}

// Returns 0 on immediate success. A non-blocking socket gets EINPROGRESS, is marked connecting and
// reports WSAEWOULDBLOCK; select later reports the outcome, writable on success and in the except
// set on failure.
int connect(SOCKET s, const struct sockaddr* name, int namelen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    ::sockaddr_in a;
    if (!ToHost(name, namelen, &a)) return SOCKET_ERROR;
    if (::connect(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) == 0) return 0;
    // errno is saved first because taking the mutex and inserting into the set could change it.
    int e = errno;
    if (e == EINPROGRESS) SetConnecting(fd, true);
    return Fail(WsaOfErrno(e));
}

// nfds is not used. Each distinct socket gets one pollfd with the events of every set it is in:
// socket 5 in the read and write sets polls once for POLLIN|POLLOUT.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout) {
    if (!Started()) return SOCKET_ERROR;
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    // Each socket is polled only for what its sets ask, so that a socket that
    // can send does not end a wait for reading.
    const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<struct pollfd> polls;
    u_int total = 0;
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        // A count above capacity is rejected before fd_array is read.
        if (sets[k]->fd_count > WSA_FD_SETSIZE) return Fail(WSAEINVAL);
        total += sets[k]->fd_count;
        for (u_int i = 0; i < sets[k]->fd_count; ++i) {
            int fd = Fd(sets[k]->fd_array[i]);
            if (fd < 0) return SOCKET_ERROR;
            bool found = false;
            for (struct pollfd& p : polls)
                if (p.fd == fd) {
                    p.events = static_cast<short>(p.events | wanted[k]);
                    found = true;
                }
            // A connection under way is watched for its end in any set.
            if (!found) polls.push_back({fd, static_cast<short>(wanted[k] | (IsConnecting(fd) ? POLLOUT : 0)), 0});
        }
    }
    // All sets null or empty is an error, as on Windows, not a plain sleep.
    if (total == 0) return Fail(WSAEINVAL);
    int waitMs = -1;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
        // Rounded up to whole milliseconds: {0, 1500} waits 2 ms, {1, 0} waits 1000 ms; the wait
        // is capped at INT32_MAX, and a null timeout waits forever (-1).
        int64_t ms = int64_t(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        waitMs = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    }
    // The deadline matters only when a signal interrupts poll: the retry then waits the time left
    // instead of starting over.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        int n = ::poll(polls.data(), polls.size(), waitMs);
        if (n >= 0) break;
        if (errno != EINTR) return FailHost();
        if (waitMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            waitMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
    }
    // POLLNVAL marks a number that is no open descriptor; the call fails before any set is
    // rewritten.
    for (const struct pollfd& p : polls)
        if (p.revents & POLLNVAL) return Fail(WSAENOTSOCK);

    // Each set is compacted in place to its ready sockets, and ready counts a socket once for each
    // set it stays in.
    int ready = 0;
    for (int k = 0; k < 3; ++k) {
        fd_set* set = sets[k];
        if (set == nullptr) continue;
        u_int kept = 0;
        for (u_int i = 0; i < set->fd_count; ++i) {
            int fd = static_cast<int>(set->fd_array[i]);
            short ev = 0;
            for (const struct pollfd& p : polls)
                if (p.fd == fd) ev = p.revents;
            bool connecting = IsConnecting(fd);
            bool failedConnect = connecting && (ev & POLLERR);
            bool on;
            // Readable means data, hang-up or error, but not while connecting, so a failed connect
            // shows only in the except set; writable is POLLOUT without an error, such as a
            // finished connect; except is a failed connect or urgent data.
            if (k == 0)
                on = !connecting && (ev & (POLLIN | POLLHUP | POLLERR));
            else if (k == 1)
                on = (ev & POLLOUT) && !(ev & POLLERR);
            else
                on = failedConnect || (ev & POLLPRI);
            if (on) set->fd_array[kept++] = set->fd_array[i];
        }
        set->fd_count = kept;
        ready += static_cast<int>(kept);
    }
    // A connection that completed or failed has been reported.
    for (const struct pollfd& p : polls)
        if ((p.revents & (POLLOUT | POLLERR)) && IsConnecting(p.fd)) {
            // The mark is dropped on success, or on failure when the caller asked about
            // exceptions; exceptfds is compacted already, so finding the socket there means its
            // failure was reported. An unreported failure keeps the mark for a later select.
            bool reportedFailure = false, reportedSuccess = false;
            if (exceptfds != nullptr && (p.revents & POLLERR))
                for (u_int i = 0; i < exceptfds->fd_count; ++i)
                    if (static_cast<int>(exceptfds->fd_array[i]) == p.fd) reportedFailure = true;
            if (!(p.revents & POLLERR)) reportedSuccess = true;
            if (reportedFailure || reportedSuccess) SetConnecting(p.fd, false);
        }
    return ready;
}

// Flags pass to the host unchanged apart from MSG_NOSIGNAL, which turns a closed peer into an
// error instead of a signal ending the process. A zero length with a null buffer is allowed.
int send(SOCKET s, const char* buf, int len, int flags) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    if (n < 0) return FailHost();
    return static_cast<int>(n);
}

// A null destination, or a stream socket, goes to send, so a connected socket ignores the address
// given.
int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    // The destination of a connection-oriented socket is ignored.
    if (to == nullptr || SocketType(fd) == ::SOCK_STREAM) return send(s, buf, len, flags);
    ::sockaddr_in a;
    if (!ToHost(to, tolen, &a)) return SOCKET_ERROR;
    ssize_t n =
        ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, reinterpret_cast<::sockaddr*>(&a), sizeof a);
    if (n < 0) return FailHost();
    return static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) { return recvfrom(s, buf, len, flags, nullptr, nullptr); }

// recv is this call without an address. Datagram sockets read with MSG_TRUNC, so the host returns
// the full datagram length: a 1500-byte datagram into a 512-byte buffer leaves 512 bytes in buf, n
// = 1500, and the call fails with WSAEMSGSIZE.
int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    if (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(struct sockaddr_in))))
        return Fail(WSAEFAULT);
    bool datagram = SocketType(fd) != ::SOCK_STREAM;
    ::sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    // Zeroed so that when the host leaves the peer address unfilled, the caller gets family 0 and
    // a zero address.
    std::memset(&peer, 0, sizeof peer);
    ssize_t n = ::recvfrom(fd, buf, static_cast<size_t>(len), flags | (datagram ? MSG_TRUNC : 0),
                           reinterpret_cast<::sockaddr*>(&peer), &plen);
    if (n < 0) return FailHost();
    // The sender's address is written even when the size error follows.
    if (from != nullptr) FromHost(peer, from, fromlen);
    // A datagram larger than the buffer: its first part, and an error.
    if (datagram && n > len) return Fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

namespace {

// Int is a 4-byte int on both sides; Linger converts the Windows linger, with u_short fields, to
// the host one; TimeoutMs converts DWORD milliseconds to a timeval; Error translates the host
// errno; Raw passes the bytes unchanged.
enum class OptKind { Int, Linger, TimeoutMs, Error, Raw };
struct OptMap {
    int level, name;
    int hostLevel, hostName;
    OptKind kind;
};

// A linear search on the Windows level and name; a pair not in the table returns false, which both
// callers report as WSAENOPROTOOPT.
bool MapOption(int level, int name, OptMap* out) {
    static const OptMap table[] = {
        {SOL_SOCKET, SO_DEBUG, hx::kSolSocket, hx::kSoDebug, OptKind::Int},
        {SOL_SOCKET, SO_ACCEPTCONN, hx::kSolSocket, hx::kSoAcceptConn, OptKind::Int},
        {SOL_SOCKET, SO_REUSEADDR, hx::kSolSocket, hx::kSoReuseAddr, OptKind::Int},
        {SOL_SOCKET, SO_KEEPALIVE, hx::kSolSocket, hx::kSoKeepAlive, OptKind::Int},
        {SOL_SOCKET, SO_DONTROUTE, hx::kSolSocket, hx::kSoDontRoute, OptKind::Int},
        {SOL_SOCKET, SO_BROADCAST, hx::kSolSocket, hx::kSoBroadcast, OptKind::Int},
        {SOL_SOCKET, SO_LINGER, hx::kSolSocket, hx::kSoLinger, OptKind::Linger},
        {SOL_SOCKET, SO_OOBINLINE, hx::kSolSocket, hx::kSoOobInline, OptKind::Int},
        {SOL_SOCKET, SO_SNDBUF, hx::kSolSocket, hx::kSoSndBuf, OptKind::Int},
        {SOL_SOCKET, SO_RCVBUF, hx::kSolSocket, hx::kSoRcvBuf, OptKind::Int},
        {SOL_SOCKET, SO_SNDTIMEO, hx::kSolSocket, hx::kSoSndTimeo, OptKind::TimeoutMs},
        {SOL_SOCKET, SO_RCVTIMEO, hx::kSolSocket, hx::kSoRcvTimeo, OptKind::TimeoutMs},
        {SOL_SOCKET, SO_ERROR, hx::kSolSocket, hx::kSoError, OptKind::Error},
        {SOL_SOCKET, SO_TYPE, hx::kSolSocket, hx::kSoType, OptKind::Int},
        {IPPROTO_IP, IP_MULTICAST_IF, ::IPPROTO_IP, hx::kIpMulticastIf, OptKind::Raw},
        {IPPROTO_IP, IP_MULTICAST_TTL, ::IPPROTO_IP, hx::kIpMulticastTtl, OptKind::Int},
        {IPPROTO_IP, IP_MULTICAST_LOOP, ::IPPROTO_IP, hx::kIpMulticastLoop, OptKind::Int},
        {IPPROTO_IP, IP_ADD_MEMBERSHIP, ::IPPROTO_IP, hx::kIpAddMembership, OptKind::Raw},
        {IPPROTO_IP, IP_DROP_MEMBERSHIP, ::IPPROTO_IP, hx::kIpDropMembership, OptKind::Raw},
        {IPPROTO_IP, IP_TTL, ::IPPROTO_IP, hx::kIpTtl, OptKind::Int},
        {IPPROTO_IP, IP_TOS, ::IPPROTO_IP, hx::kIpTos, OptKind::Int},
        {IPPROTO_TCP, TCP_NODELAY, ::IPPROTO_TCP, hx::kTcpNoDelay, OptKind::Int},
    };
    for (const OptMap& m : table)
        if (m.level == level && m.name == name) {
            *out = m;
            return true;
        }
    return false;
}

}  // namespace

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    OptMap m;
    if (!MapOption(level, optname, &m)) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr || optlen == nullptr) return Fail(WSAEFAULT);
    switch (m.kind) {
    case OptKind::Int:
    case OptKind::Error: {
        // Int and Error need room for 4 bytes and always write exactly 4, setting *optlen to 4.
        if (*optlen < 4) return Fail(WSAEFAULT);
        int v = 0;
        socklen_t len = sizeof v;
        if (::getsockopt(fd, m.hostLevel, m.hostName, &v, &len) != 0) return FailHost();
        // SO_ERROR holds the pending host errno, for example ECONNREFUSED after a failed
        // non-blocking connect, which becomes WSAECONNREFUSED.
        if (m.kind == OptKind::Error && v != 0) v = WsaOfErrno(v);
        // The host type numbers for stream, datagram and raw are turned back into Windows ones;
        // any other value passes unchanged.
        if (m.level == SOL_SOCKET && m.name == SO_TYPE) {
            v = v == ::SOCK_STREAM ? SOCK_STREAM : v == ::SOCK_DGRAM ? SOCK_DGRAM : v == ::SOCK_RAW ? SOCK_RAW : v;
        }
        std::memcpy(optval, &v, 4);
        *optlen = 4;
        return 0;
    }
    case OptKind::Linger: {
        if (*optlen < static_cast<int>(sizeof(struct linger))) return Fail(WSAEFAULT);
        ::linger l;
        socklen_t len = sizeof l;
        if (::getsockopt(fd, m.hostLevel, m.hostName, &l, &len) != 0) return FailHost();
        struct linger w = {static_cast<u_short>(l.l_onoff), static_cast<u_short>(l.l_linger)};
        std::memcpy(optval, &w, sizeof w);
        *optlen = sizeof w;
        return 0;
    }
    case OptKind::TimeoutMs: {
        if (*optlen < 4) return Fail(WSAEFAULT);
        ::timeval tv;
        socklen_t len = sizeof tv;
        if (::getsockopt(fd, m.hostLevel, m.hostName, &tv, &len) != 0) return FailHost();
        // A timeval of {2, 500000} becomes 2500 ms; any part below a millisecond is dropped.
        DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(optval, &ms, 4);
        *optlen = 4;
        return 0;
    }
    case OptKind::Raw: {
        // The caller's length goes to the host, with a negative length read as 0, and the host
        // reports the length it wrote.
        socklen_t len = static_cast<socklen_t>(*optlen < 0 ? 0 : *optlen);
        if (::getsockopt(fd, m.hostLevel, m.hostName, optval, &len) != 0) return FailHost();
        *optlen = static_cast<int>(len);
        return 0;
    }
    }
    return Fail(WSAENOPROTOOPT);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    OptMap m;
    if (!MapOption(level, optname, &m)) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr) return Fail(WSAEFAULT);
    int rc;
    switch (m.kind) {
    case OptKind::Int:
    case OptKind::Error: {
        if (optlen < 1) return Fail(WSAEFAULT);
        int v = 0;
        // Four or more bytes are read as an int; one to three bytes give the first byte's value,
        // so a one-byte TTL works too.
        if (optlen >= 4)
            std::memcpy(&v, optval, 4);
        else
            v = static_cast<unsigned char>(optval[0]);
        rc = ::setsockopt(fd, m.hostLevel, m.hostName, &v, sizeof v);
        break;
    }
    case OptKind::Linger: {
        if (optlen < static_cast<int>(sizeof(struct linger))) return Fail(WSAEFAULT);
        struct linger w;
        std::memcpy(&w, optval, sizeof w);
        ::linger l = {w.l_onoff, w.l_linger};
        rc = ::setsockopt(fd, m.hostLevel, m.hostName, &l, sizeof l);
        break;
    }
    case OptKind::TimeoutMs: {
        if (optlen < 4) return Fail(WSAEFAULT);
        DWORD ms;
        std::memcpy(&ms, optval, 4);
        ::timeval tv = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        rc = ::setsockopt(fd, m.hostLevel, m.hostName, &tv, sizeof tv);
        break;
    }
    default:
        // Raw options reach the host byte for byte, so the caller's structure must match the host
        // layout.
        rc = ::setsockopt(fd, m.hostLevel, m.hostName, optval, static_cast<socklen_t>(optlen < 0 ? 0 : optlen));
        break;
    }
    if (rc != 0) return FailHost();
    return 0;
}

// Both pointers are required here. A socket with no peer gets ENOTCONN from the host, reported as
// WSAENOTCONN.
int getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr) return Fail(WSAEFAULT);
    ::sockaddr_storage a;
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<::sockaddr*>(&a), &len) != 0) return FailHost();
    return FromHost(a, name, namelen) ? 0 : SOCKET_ERROR;
}

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr) return Fail(WSAEFAULT);
    ::sockaddr_storage a;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &len) != 0) return FailHost();
    return FromHost(a, name, namelen) ? 0 : SOCKET_ERROR;
}

// FIONBIO sets O_NONBLOCK when *argp is nonzero and clears it at zero; FIONREAD stores the bytes
// waiting to be read. Any other command is WSAEINVAL.
int ioctlsocket(SOCKET s, int32_t cmd, u_long* argp) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    if (argp == nullptr) return Fail(WSAEFAULT);
    uint32_t command = static_cast<uint32_t>(cmd);
    if (command == FIONBIO) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return FailHost();
        flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (::fcntl(fd, F_SETFL, flags) != 0) return FailHost();
        return 0;
    }
    if (command == FIONREAD) {
        int n = 0;
        // The host request code comes from hx, since FIONREAD here names the Windows code.
        if (::ioctl(fd, hx::kFionRead, &n) != 0) return FailHost();
        *argp = static_cast<u_long>(n);
        return 0;
    }
    return Fail(WSAEINVAL);
}

// Only SIO_GET_INTERFACE_LIST, done at once; the overlapped and completion arguments are not used.
// The output must hold every entry, or the call fails with WSAEFAULT and writes nothing.
int WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer, LPVOID lpvOutBuffer,
             DWORD cbOutBuffer, LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    if (!Started()) return SOCKET_ERROR;
    int fd = Fd(s);
    if (fd < 0) return SOCKET_ERROR;
    // A descriptor that is no socket fails here with WSAENOTSOCK before the list is built.
    if (SocketType(fd) < 0) return Fail(WSAENOTSOCK);
    if (dwIoControlCode != SIO_GET_INTERFACE_LIST) return Fail(WSAEINVAL);
    if (lpvOutBuffer == nullptr || lpcbBytesReturned == nullptr) return Fail(WSAEFAULT);
    std::vector<net::Interface> list = net::Interfaces();
    if (list.size() * sizeof(INTERFACE_INFO) > cbOutBuffer) return Fail(WSAEFAULT);
    char* out = static_cast<char*>(lpvOutBuffer);
    for (size_t i = 0; i < list.size(); ++i) {
        INTERFACE_INFO info;
        std::memset(&info, 0, sizeof info);
        // All entries are up and multicast; loopback ones get IFF_LOOPBACK and the rest
        // IFF_BROADCAST. These are the Windows flag values, not the host ones used in Interfaces.
        info.iiFlags = IFF_UP | IFF_MULTICAST | (list[i].loopback ? IFF_LOOPBACK : IFF_BROADCAST);
        info.iiAddress.AddressIn.sin_family = AF_INET;
        info.iiAddress.AddressIn.sin_addr.S_un.S_addr = htonl(list[i].address);
        info.iiBroadcastAddress.AddressIn.sin_family = AF_INET;
        info.iiBroadcastAddress.AddressIn.sin_addr.S_un.S_addr = htonl(list[i].address | ~list[i].mask);
        info.iiNetmask.AddressIn.sin_family = AF_INET;
        info.iiNetmask.AddressIn.sin_addr.S_un.S_addr = htonl(list[i].mask);
        std::memcpy(out + i * sizeof info, &info, sizeof info);
    }
    *lpcbBytesReturned = static_cast<DWORD>(list.size() * sizeof(INTERFACE_INFO));
    return 0;
}

// Backs FD_ISSET without a Started check; the count is clamped to capacity so a bad count cannot
// read past fd_array.
int __WSAFDIsSet(SOCKET s, fd_set* set) {
    if (set == nullptr) return 0;
    u_int n = set->fd_count < WSA_FD_SETSIZE ? set->fd_count : WSA_FD_SETSIZE;
    for (u_int i = 0; i < n; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

// The host name is read into 256 bytes with a forced terminator; the caller's buffer must hold the
// whole name plus terminator, or the call fails with WSAEFAULT and writes nothing.
int gethostname(char* name, int namelen) {
    if (!Started()) return SOCKET_ERROR;
    if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) return FailHost();
    buf[sizeof buf - 1] = 0;
    if (std::strlen(buf) + 1 > static_cast<size_t>(namelen)) return Fail(WSAEFAULT);
    std::memcpy(name, buf, std::strlen(buf) + 1);
    return 0;
}

// An empty name means this machine's own name. Only IPv4 results count; h_name is the canonical
// name when the host gives one, else the name asked for, and the alias list is always empty.
// Success clears the last error.
struct hostent* gethostbyname(const char* name) {
    if (!Started()) return nullptr;
    if (name == nullptr) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    char local[256];
    if (*name == 0) {
        if (::gethostname(local, sizeof local) != 0) {
            FailHost();
            return nullptr;
        }
        local[sizeof local - 1] = 0;
        name = local;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = hx::kAfInet;
    // With the socket type fixed, getaddrinfo does not repeat each address once per socket type.
    hints.ai_socktype = ::SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* res = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) {
        Fail(WsaOfEai(rc));
        return nullptr;
    }
    HostRecord& h = t_host;
    h.name = res->ai_canonname != nullptr ? res->ai_canonname : name;
    h.aliases.clear();
    h.addresses.clear();
    for (struct addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family != hx::kAfInet) continue;
        const ::sockaddr_in* in = reinterpret_cast<const ::sockaddr_in*>(a->ai_addr);
        std::string bytes(reinterpret_cast<const char*>(&in->sin_addr.s_addr), 4);
        bool seen = false;
        // A linear scan that keeps the first occurrence of each address, in the host's order.
        for (const std::string& b : h.addresses) seen = seen || b == bytes;
        if (!seen) h.addresses.push_back(bytes);
    }
    ::freeaddrinfo(res);
    // Names that resolve only to non-IPv4 addresses end here with WSANO_DATA.
    if (h.addresses.empty()) {
        Fail(WSANO_DATA);
        return nullptr;
    }
    SetLastError(0);
    return h.Build();
}

// The first 4 bytes of addr, in network order, are looked up; a longer len is accepted.
// NI_NAMEREQD makes an address without a name an error instead of a numeric string.
struct hostent* gethostbyaddr(const char* addr, int len, int type) {
    if (!Started()) return nullptr;
    if (addr == nullptr || len < 4) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    if (type != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return nullptr;
    }
    ::sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = hx::kAfInet;
    std::memcpy(&a.sin_addr.s_addr, addr, 4);
    char host[NI_MAXHOST];
    int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        Fail(WsaOfEai(rc));
        return nullptr;
    }
    HostRecord& h = t_host;
    h.name = host;
    h.aliases.clear();
    h.addresses.assign(1, std::string(addr, 4));
    SetLastError(0);
    return h.Build();
}

namespace {

// The port is kept as the host gives it, in network order, and narrowed to short as the Windows
// servent holds it.
struct servent* CopyServ(const ::servent* s) {
    t_serv.name = s->s_name != nullptr ? s->s_name : "";
    t_serv.protocol = s->s_proto != nullptr ? s->s_proto : "";
    t_servent.s_name = &t_serv.name[0];
    t_servent.s_aliases = t_serv.Aliases(s->s_aliases);
    t_servent.s_port = static_cast<short>(s->s_port);
    t_servent.s_proto = &t_serv.protocol[0];
    return &t_servent;
}

struct protoent* CopyProto(const ::protoent* p) {
    t_proto.name = p->p_name != nullptr ? p->p_name : "";
    t_protoent.p_name = &t_proto.name[0];
    t_protoent.p_aliases = t_proto.Aliases(p->p_aliases);
    t_protoent.p_proto = static_cast<short>(p->p_proto);
    return &t_protoent;
}

}  // namespace

// A null proto matches any protocol. Each failure, a full 4096-byte buffer included, reports
// WSANO_DATA.
struct servent* getservbyname(const char* name, const char* proto) {
    if (!Started()) return nullptr;
    if (name == nullptr) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    ::servent entry, *result = nullptr;
    char buf[4096];
    if (::getservbyname_r(name, proto, &entry, buf, sizeof buf, &result) != 0 || result == nullptr) {
        Fail(WSANO_DATA);
        return nullptr;
    }
    return CopyServ(result);
}

// The port is in network order, as Windows callers pass it.
struct servent* getservbyport(int port, const char* proto) {
    if (!Started()) return nullptr;
    ::servent entry, *result = nullptr;
    char buf[4096];
    if (::getservbyport_r(port, proto, &entry, buf, sizeof buf, &result) != 0 || result == nullptr) {
        Fail(WSANO_DATA);
        return nullptr;
    }
    return CopyServ(result);
}

struct protoent* getprotobyname(const char* name) {
    if (!Started()) return nullptr;
    if (name == nullptr) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    ::protoent entry, *result = nullptr;
    char buf[4096];
    if (::getprotobyname_r(name, &entry, buf, sizeof buf, &result) != 0 || result == nullptr) {
        Fail(WSANO_DATA);
        return nullptr;
    }
    return CopyProto(result);
}

struct protoent* getprotobynumber(int number) {
    if (!Started()) return nullptr;
    ::protoent entry, *result = nullptr;
    char buf[4096];
    if (::getprotobynumber_r(number, &entry, buf, sizeof buf, &result) != 0 || result == nullptr) {
        Fail(WSANO_DATA);
        return nullptr;
    }
    return CopyProto(result);
}

// The result is in network order; a null, empty or unparsable string gives INADDR_NONE. inet_aton
// also takes shortened and hex or octal forms such as "10.1".
u_long inet_addr(const char* cp) {
    if (cp == nullptr || *cp == 0) return INADDR_NONE;
    ::in_addr a;
    if (::inet_aton(cp, &a) == 0) return INADDR_NONE;
    return a.s_addr;
}

// The bytes are printed in memory order, which is network order, so the first octet comes first.
// The text lives in this thread's buffer and the next call on the same thread overwrites it.
char* inet_ntoa(struct in_addr in) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&in.S_un.S_addr);
    std::snprintf(t_ntoa, sizeof t_ntoa, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return t_ntoa;
}

// These call the host functions through ::, since the macros of the same names were removed above.
u_short htons(u_short v) { return ::htons(v); }
u_long htonl(u_long v) { return ::htonl(v); }
u_short ntohs(u_short v) { return ::ntohs(v); }
u_long ntohl(u_long v) { return ::ntohl(v); }

}  // namespace win
