// Host network facilities for tests of the probes (loopback only): whether
// the host grants ICMP sockets, a private network namespace to run a test
// body in, and a scope without the right to raw sockets; and the host's own
// view of its interfaces and routes, read independently of the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Empty when the calling thread may open a host datagram ICMP ("ping")
// socket, else the reason it may not.
std::string PingSocketRefusal();
// Empty when the calling thread may open a host raw ICMP socket, else the
// reason it may not.
std::string RawSocketRefusal();

// Runs body on a thread of its own inside a fresh network namespace that
// holds only loopback (up), after writing each value to
// /proc/sys/net/ipv4/<name> of that namespace (the host's settings stay as
// they are). False with the reason, body not run, where the process may not
// make such a namespace.
bool RunInPrivateNetwork(const std::vector<std::pair<std::string, std::string>>& ipv4Settings,
                         const std::function<void()>& body, std::string* why);

// While it lives, the thread that made it may not open raw sockets: the
// right to them (CAP_NET_RAW) is taken from its effective capabilities and
// given back by the destructor. Refusal() is empty when raw sockets are now
// refused to the thread, else the reason they are not.
class RawSocketsRefused {
public:
    RawSocketsRefused();
    ~RawSocketsRefused();
    RawSocketsRefused(const RawSocketsRefused&) = delete;
    RawSocketsRefused& operator=(const RawSocketsRefused&) = delete;
    const std::string& Refusal() const { return refusal_; }

private:
    bool dropped_ = false;
    std::string refusal_;
};

// An IPv4 interface of the host that is up (host byte order).
struct HostInterface {
    uint32_t address;
    uint32_t mask;
};
// The host's interfaces that are up, in getifaddrs order.
std::vector<HostInterface> HostInterfaces();
// The next hop of the up route with the lowest destination in
// /proc/net/route: true with *hop set, false without such a route.
bool HostFirstRouteNextHop(uint32_t* hop);
