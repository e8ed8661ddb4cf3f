// Allocation failure injection: FailAllocation(n) makes the n-th allocation
// after it fail once (0: the next one).
//
// This header replaces the global operator new and delete, so include it in
// exactly one file of each test program that wants the injection, and in no
// file of the testsupport library.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_failIn{-1};

bool ShouldFail() {
    int n = g_failIn.load();
    while (n >= 0) {
        if (g_failIn.compare_exchange_weak(n, n - 1)) {
            return n == 0;
        }
    }
    return false;
}

void FailAllocation(int n) { g_failIn = n; }
}  // namespace

void* operator new(size_t n) {
    if (ShouldFail()) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return ShouldFail() ? nullptr : std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return ShouldFail() ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
