// The test seams: the fault seam every counted call passes through (armed
// by testing::FailNth or WIN_FAULT), its counts, and the scaling of
// time-outs for slow runs.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win.h"
#include "platform/winhost.h"

namespace win {

int TimeoutMs(int ms) {
    if (ms <= 0) return ms;
    const char* s = std::getenv("WIN_TIMEOUT_SCALE");
    if (!s || !*s) return ms;
    char* end = nullptr;
    double scale = std::strtod(s, &end);
    if (end == s || !(scale > 0) || !std::isfinite(scale)) return ms;
    double v = std::floor(ms * scale + 0.5);
    if (v < 1) return 1;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<int>(v);
}

namespace host {

namespace {

constexpr int kOps = testing::kOpCount;

struct FaultState {
    std::mutex mu;
    std::atomic<int> counts[kOps]{};
    struct Pending {
        int op;
        int remaining;
        int errnum;
        // Calls that fail from the first on: 1 for one, 0 for every later one.
        int times;
    };
    std::vector<Pending> pending;
    bool envRead = false;
    // The environment read and nothing pending: a call is only counted, with
    // no lock taken.
    std::atomic<bool> quiet{false};
};

FaultState& Faults() {
    static FaultState* s = new FaultState;  // used from static destructors too
    return *s;
}

int OpIndex(testing::Op op) { return static_cast<int>(op); }

// Where the counts go at a normal exit (WIN_FAULT_COUNTS), read once.
std::string& CountsFile() {
    static std::string* path = new std::string;
    return *path;
}

void WriteCounts() {
    FILE* out = std::fopen(CountsFile().c_str(), "w");
    if (out == nullptr) return;
    for (const testing::OpName& kind : testing::kOpNames)
        std::fprintf(out, "%s %d\n", kind.name, Faults().counts[OpIndex(kind.op)].load());
    std::fclose(out);
}

void ReadFaultEnv(FaultState& s) {
    if (s.envRead) return;
    s.envRead = true;
    const char* counts = std::getenv("WIN_FAULT_COUNTS");
    if (counts != nullptr && *counts != '\0') {
        CountsFile() = counts;
        std::atexit(WriteCounts);
    }
    const char* env = std::getenv("WIN_FAULT");
    if (!env) return;
    std::string all(env);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        size_t c1 = item.find(':');
        size_t c2 = c1 == std::string::npos ? std::string::npos : item.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        size_t c3 = item.find(':', c2 + 1);
        std::string name = Lower(item.substr(0, c1));
        int n = std::atoi(item.substr(c1 + 1, c2 - c1 - 1).c_str());
        int e = std::atoi(item.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1).c_str());
        int times = c3 == std::string::npos ? 1 : std::atoi(item.substr(c3 + 1).c_str());
        for (const testing::OpName& kind : testing::kOpNames)
            if (name == kind.name && n > 0 && e > 0 && times >= 0) s.pending.push_back({OpIndex(kind.op), n, e, times});
    }
}

}  // namespace

int Fault(testing::Op op) {
    FaultState& s = Faults();
    int idx = OpIndex(op);
    s.counts[idx]++;
    if (s.quiet.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(s.mu);
    ReadFaultEnv(s);
    int e = 0;
    for (size_t i = 0; i < s.pending.size(); ++i) {
        auto& p = s.pending[i];
        if (p.op != idx) continue;
        if (--p.remaining == 0) {
            e = p.errnum;
            // The next call of the kind fails too while calls are left.
            if (p.times != 1) {
                p.remaining = 1;
                if (p.times > 1) --p.times;
            } else {
                s.pending.erase(s.pending.begin() + static_cast<long>(i));
            }
            break;
        }
    }
    s.quiet.store(s.pending.empty(), std::memory_order_release);
    return e;
}

}  // namespace host

namespace testing {

void FailNth(Op op, int n, int errnum) {
    host::FaultState& s = host::Faults();
    std::lock_guard<std::mutex> lock(s.mu);
    host::ReadFaultEnv(s);
    if (n > 0) s.pending.push_back({static_cast<int>(op), n, errnum, 1});
    s.quiet.store(s.pending.empty(), std::memory_order_release);
}

void ClearFaults() {
    host::FaultState& s = host::Faults();
    std::lock_guard<std::mutex> lock(s.mu);
    s.envRead = true;
    s.pending.clear();
    s.quiet.store(true, std::memory_order_release);
}

int CallCount(Op op) { return host::Faults().counts[static_cast<int>(op)].load(); }

void ResetCounts() {
    for (auto& c : host::Faults().counts) c = 0;
}

}  // namespace testing
}  // namespace win
