// Ports held by a test: bound on 127.0.0.1 and listening until released.
// Tests of the port search hold ports that they found free themselves, on
// loopback only and away from the host's ephemeral range (other test
// programs run at the same time and take ephemeral ports). Needs the
// transport started.
#pragma once

#include <map>
#include <random>

#include "common/threads.h"
#include "common/transport.h"
#include "platform/winsock.h"

class PortHolder {
public:
    PortHolder() = default;
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder() {
        for (auto& held : sockets_) SocketClose(held.second);
    }

    // True when the port was free and is now held.
    bool Hold(int port) {
        win::sockaddr address;
        if (MakeSockAddr("127.0.0.1", win::AF_INET, port, &address) != 0) return false;
        int s = SocketCreate(win::AF_INET, win::SOCK_STREAM, 0);
        if (s == -1) return false;
        if (SocketBind(s, &address, static_cast<int>(sizeof address)) != 0 || SocketListen(s, 1) != 0) {
            SocketClose(s);
            return false;
        }
        sockets_[port] = s;
        return true;
    }
    // Holds a fixed port that other test programs may hold for a moment too
    // (65535, 1024): true when it was held within three seconds.
    bool HoldShared(int port) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (Hold(port)) return true;
            SleepMs(100);
        }
        return false;
    }
    void Release(int port) {
        auto it = sockets_.find(port);
        if (it == sockets_.end()) return;
        SocketClose(it->second);
        sockets_.erase(it);
    }
    // Holds `count` consecutive free ports and answers the first, -1 when no
    // such run was found.
    int HoldRun(int count) {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> pick(20000, 30000);
        for (int attempt = 0; attempt < 200; ++attempt) {
            int first = pick(random);
            int n = 0;
            while (n < count && Hold(first + n)) ++n;
            if (n == count) return first;
            for (int i = 0; i < n; ++i) Release(first + i);
        }
        return -1;
    }

private:
    std::map<int, int> sockets_;
};
