// icmp.dll on the host's datagram ICMP socket.
//
// A handle owns one ping socket. The kernel fills in the request's
// identifier (the socket's own) and checksum, and hands this socket only the
// echo replies that carry that identifier; the sequence number, counted per
// handle, tells this request's reply from a late reply to an earlier one.
// Handles are kept in a table so that a stale or foreign value is refused
// instead of being read as a record.
#include "platform/winicmp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace win {
namespace {

struct Echoer {
    int fd = -1;
    uint16_t sequence = 0;
    std::mutex mu;  // one request at a time per handle
    ~Echoer() {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex g_mu;

std::map<HANDLE, std::shared_ptr<Echoer>>& Handles() {
    static std::map<HANDLE, std::shared_ptr<Echoer>> handles;
    return handles;
}

std::shared_ptr<Echoer> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = Handles().find(h);
    return it == Handles().end() ? nullptr : it->second;
}

DWORD Fail(ULONG status) {
    SetLastError(status);
    return 0;
}

ULONG StatusOfErrno(int e) {
    switch (e) {
    case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
    case ECONNREFUSED: return IP_DEST_HOST_UNREACHABLE;
    default: return IP_GENERAL_FAILURE;
    }
}

void StoreReply(LPVOID buffer, IPAddr from, ULONG status, ULONG rtt, const unsigned char* data, USHORT size) {
    ICMP_ECHO_REPLY reply;
    std::memset(&reply, 0, sizeof reply);
    reply.Address = from;
    reply.Status = status;
    reply.RoundTripTime = rtt;
    reply.DataSize = size;
    reply.Data = static_cast<char*>(buffer) + sizeof reply;
    // The caller's buffer need not be aligned for the record.
    std::memcpy(buffer, &reply, sizeof reply);
    if (size > 0) std::memcpy(static_cast<char*>(buffer) + sizeof reply, data, size);
}

}  // namespace

HANDLE IcmpCreateFile() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    auto e = std::make_shared<Echoer>();
    e->fd = fd;
    HANDLE h = e.get();
    std::lock_guard<std::mutex> lock(g_mu);
    Handles()[h] = e;
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL IcmpCloseHandle(HANDLE IcmpHandle) {
    std::shared_ptr<Echoer> e;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = Handles().find(IcmpHandle);
        if (it == Handles().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        e = it->second;
        Handles().erase(it);
    }
    // A request still running on another thread keeps the socket until it ends.
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) {
    std::shared_ptr<Echoer> e = Find(IcmpHandle);
    if (e == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (ReplyBuffer == nullptr || (RequestData == nullptr && RequestSize > 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize) return Fail(IP_BUF_TOO_SMALL);
    std::lock_guard<std::mutex> lock(e->mu);

    uint16_t sequence = ++e->sequence;
    std::vector<unsigned char> packet(8 + RequestSize, 0);
    packet[0] = 8;  // echo request; identifier and checksum are the kernel's
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence & 0xff);
    if (RequestSize > 0) std::memcpy(packet.data() + 8, RequestData, RequestSize);
    ::sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = DestinationAddress;

    using Clock = std::chrono::steady_clock;
    Clock::time_point sent = Clock::now();
    if (::sendto(e->fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<::sockaddr*>(&to), sizeof to) < 0)
        return Fail(StatusOfErrno(errno));
    Clock::time_point deadline = sent + std::chrono::milliseconds(Timeout);
    std::vector<unsigned char> in(65536);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd p = {e->fd, POLLIN, 0};
        int n = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(IP_GENERAL_FAILURE);
        if (n == 0) break;
        ::sockaddr_in from;
        socklen_t fromLen = sizeof from;
        ssize_t got =
            ::recvfrom(e->fd, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<::sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Fail(StatusOfErrno(errno));
        }
        if (got < 8 || in[0] != 0 || in[6] != packet[6] || in[7] != packet[7]) continue;
        auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        size_t size = static_cast<size_t>(got) - 8;
        if (size > RequestSize) size = RequestSize;
        StoreReply(ReplyBuffer, from.sin_addr.s_addr, IP_SUCCESS, static_cast<ULONG>(rtt), in.data() + 8,
                   static_cast<USHORT>(size));
        SetLastError(ERROR_SUCCESS);
        return 1;
    }
    StoreReply(ReplyBuffer, DestinationAddress, IP_REQ_TIMED_OUT, 0, nullptr, 0);
    return Fail(IP_REQ_TIMED_OUT);
}

}  // namespace win
