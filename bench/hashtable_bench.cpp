// Inserts and looks up 1,000,000 text keys in a StringMap and in a
// std::unordered_map<std::string, std::string>, and prints the time ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/hashtable.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since start on the steady clock, in seconds.
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Insert and lookup times are kept apart. Total picks the best run, so both printed columns come
// from one run.
struct Timing {
    double insert;
    double lookup;
    double Total() const { return insert + lookup; }
};

// A fresh map per call, so every run starts empty. Keys go in in generation order and are looked
// up in the shuffled order.
Timing RunStringMap(const std::vector<std::string>& keys, const std::vector<size_t>& order, size_t* found) {
    Timing t;
    StringMap map(7, 0.75f);
    Clock::time_point start = Clock::now();
    for (const std::string& k : keys) {
        // Each value equals its key, which the first-character check below relies on.
        map.Insert(k.c_str(), k.c_str());
    }
    t.insert = Seconds(start);
    start = Clock::now();
    size_t n = 0;
    for (size_t i : order) {
        const char* v = map.Find(keys[i].c_str());
        // Adds 1 only for a non-null value whose first character matches the key's first
        // character.
        n += v && v[0] == keys[i][0];
    }
    t.lookup = Seconds(start);
    *found = n;
    return t;
}

// The same steps as RunStringMap, so the two timings compare like with like.
Timing RunUnorderedMap(const std::vector<std::string>& keys, const std::vector<size_t>& order, size_t* found) {
    Timing t;
    std::unordered_map<std::string, std::string> map;
    Clock::time_point start = Clock::now();
    for (const std::string& k : keys) {
        map.emplace(k, k);
    }
    t.insert = Seconds(start);
    start = Clock::now();
    size_t n = 0;
    for (size_t i : order) {
        auto it = map.find(keys[i]);
        n += it != map.end() && it->second[0] == keys[i][0];
    }
    t.lookup = Seconds(start);
    *found = n;
    return t;
}

}  // namespace

int main() {
    const size_t count = 1000000;
    std::vector<std::string> keys;
    keys.reserve(count);
    // A fixed seed gives the same keys and order on every run.
    std::mt19937 rng(12345);
    for (size_t i = 0; i < count; ++i) {
        // Mixed lengths: short keys stay inline in the table, long ones do not.
        std::string k = "pkg/" + std::to_string(rng()) + "/" + std::to_string(i);
        // Every third key (i = 0, 3, 6, ...) gets the long suffix. The trailing index keeps all
        // keys distinct.
        if (i % 3 == 0) {
            k += "/component-file-name.ext";
        }
        keys.push_back(k);
    }
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    // Shuffled with the same generator after the keys, so lookups do not follow insertion order.
    std::shuffle(order.begin(), order.end(), rng);

    // Best of three runs each, alternating.
    Timing best[2] = {{1e9, 1e9}, {1e9, 1e9}};
    // Overwritten by every run; the check below sees only the last run's counts.
    size_t found[2] = {0, 0};
    for (int run = 0; run < 3; ++run) {
        Timing a = RunStringMap(keys, order, &found[0]);
        Timing b = RunUnorderedMap(keys, order, &found[1]);
        if (a.Total() < best[0].Total()) best[0] = a;
        if (b.Total() < best[1].Total()) best[1] = b;
    }
    // Every key was inserted, so all 1,000,000 lookups must hit in both maps.
    if (found[0] != count || found[1] != count) {
        std::printf("lookup mismatch: StringMap %zu, unordered_map %zu of %zu\n", found[0], found[1], count);
        return 1;
    }
    std::printf("%zu keys     insert (s)  lookup (s)  total (s)\n", count);
    std::printf("StringMap      %9.3f  %10.3f  %9.3f\n", best[0].insert, best[0].lookup, best[0].Total());
    std::printf("unordered_map  %9.3f  %10.3f  %9.3f\n", best[1].insert, best[1].lookup, best[1].Total());
    // A ratio below 1 means StringMap was faster.
    std::printf("ratio StringMap / unordered_map: insert %.2f, lookup %.2f, total %.2f\n",
                best[0].insert / best[1].insert, best[0].lookup / best[1].lookup, best[0].Total() / best[1].Total());
    return 0;
}
