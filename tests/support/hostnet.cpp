/*
 * Tests what the host lets the calling thread do with ICMP sockets, runs a body in a fresh network
 * namespace, and takes away the raw-socket right for a scope. It also reads the host's IPv4
 * interfaces and routes straight from the kernel. Capabilities and network namespaces here act on
 * the calling thread only. So RawSocketsRefused's constructor and destructor belong on one thread,
 * and RunInPrivateNetwork keeps its namespace on a thread of its own.
 */
#include "support/hostnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::string SocketRefusal(int type, const char* what) {
    // The socket is opened and closed at once to test the right; errno is read before anything
    // else can change it.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        ::close(fd);
        return "";
    }
    return std::string("the host refuses this process ") + what + ": " + std::strerror(errno);
}

bool ReadCaps(__user_cap_header_struct* header, __user_cap_data_struct* data) {
    std::memset(header, 0, sizeof *header);
    // Version 3 fills two data words (64 capability bits), hence the arrays of two; pid 0 means
    // the calling thread.
    header->version = _LINUX_CAPABILITY_VERSION_3;
    header->pid = 0;
    return ::syscall(SYS_capget, header, data) == 0;
}

bool SetNetRaw(bool on) {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2];
    if (!ReadCaps(&header, data)) return false;
    // Only the effective bit changes and the permitted set is kept, so the right can be raised
    // again later. CAP_NET_RAW (13) sits in word 0, bit 13.
    if (on)
        data[CAP_NET_RAW / 32].effective |= 1u << (CAP_NET_RAW % 32);
    else
        data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool HasNetRaw() {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2];
    return ReadCaps(&header, data) && (data[CAP_NET_RAW / 32].effective & (1u << (CAP_NET_RAW % 32))) != 0;
}

// In the calling thread: a new network namespace with loopback up and the
// given settings; "" or the reason it failed.
std::string EnterPrivateNetwork(const std::vector<std::pair<std::string, std::string>>& settings) {
    // A new network namespace starts with loopback down, so it is raised below.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("no private network namespace for this process: ") + std::strerror(errno);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket in the private network: ") + std::strerror(errno);
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.ifr_name, "lo");
    // The flags are read first and IFF_UP added to them, so loopback's other flags are kept.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // errno is saved here because close may change it.
    int error = errno;
    ::close(fd);
    if (!up) return std::string("loopback stays down in the private network: ") + std::strerror(error);
    for (const auto& s : settings) {
        std::string path = "/proc/sys/net/ipv4/" + s.first;
        FILE* f = std::fopen(path.c_str(), "we");
        // The write is buffered, so a failure may only show at fclose, whose result counts too;
        // the 'e' mode sets close-on-exec.
        bool ok = f != nullptr && std::fputs((s.second + "\n").c_str(), f) >= 0;
        if (f != nullptr) ok = std::fclose(f) == 0 && ok;
        if (!ok) return "cannot set " + path + " in the private network: " + std::strerror(errno);
    }
    return "";
}

}  // namespace

std::string PingSocketRefusal() {
    return SocketRefusal(SOCK_DGRAM, "a ping socket (see /proc/sys/net/ipv4/ping_group_range)");
}

std::string RawSocketRefusal() { return SocketRefusal(SOCK_RAW, "raw sockets"); }

bool RunInPrivateNetwork(const std::vector<std::pair<std::string, std::string>>& ipv4Settings,
                         const std::function<void()>& body, std::string* why) {
    std::string failure;
    // Namespaces belong to the thread that enters them; the thread ends with
    // the body, so the test's own threads stay on the host's network.
    std::thread runner([&] {
        failure = EnterPrivateNetwork(ipv4Settings);
        if (failure.empty()) body();
    });
    runner.join();
    if (why != nullptr) *why = failure;
    return failure.empty();
}

RawSocketsRefused::RawSocketsRefused() {
    // The right is dropped only when it is held, and dropped_ tells the destructor to give back
    // exactly what was taken.
    if (HasNetRaw()) dropped_ = SetNetRaw(false);
    std::string raw = RawSocketRefusal();
    // Whether raw sockets are refused is tested by opening one, not taken from the capability
    // call.
    if (raw.empty()) refusal_ = "raw sockets stay open to this thread (its CAP_NET_RAW could not be dropped)";
}

RawSocketsRefused::~RawSocketsRefused() {
    if (dropped_) SetNetRaw(true);
}

std::vector<HostInterface> HostInterfaces() {
    std::vector<HostInterface> out;
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return out;
    for (struct ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        // getifaddrs gives one entry per address, so entries that are not IPv4 or that lack an
        // address or mask are skipped.
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP)) continue;
        out.push_back({ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr),
                       ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)});
    }
    ::freeifaddrs(all);
    return out;
}

bool HostFirstRouteNextHop(uint32_t* hop) {
    FILE* f = std::fopen("/proc/net/route", "r");
    if (f == nullptr) return false;
    char line[512];
    bool any = false;
    uint32_t best = 0;
    // The first line holds the column headings and is skipped.
    if (std::fgets(line, sizeof line, f) != nullptr) {
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char name[64];
            unsigned dest, gw, flags;
            // The fields are interface, destination, gateway and flags, all in hex. Flag bit 1
            // marks a route as up; other lines are ignored.
            if (std::sscanf(line, "%63s %x %x %x", name, &dest, &gw, &flags) != 4 || !(flags & 1)) continue;
            // The hex holds each address as stored in network order, so ntohl gives host order. A
            // default route has destination 0 and wins, and a tie keeps the earlier line.
            if (!any || ntohl(dest) < best) {
                any = true;
                best = ntohl(dest);
                *hop = ntohl(gw);
            }
        }
    }
    std::fclose(f);
    return any;
}
