// The replaced global operator new behind fail_each_allocation.
#include "failalloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Allocations of this thread left before its next one fails; negative: none
// fails. Only the thread that runs the call counts, so threads it starts never
// see a failure meant for it.
thread_local long g_countdown = -1;
thread_local bool g_failed = false;
thread_local bool g_stays_short = false; // every allocation from the failed one on fails

void* allocate(std::size_t n) noexcept {
    long left = g_countdown;
    if (left >= 0) {
        if (left == 0) {
            if (!g_stays_short)
                g_countdown = -1;
            g_failed = true;
            return nullptr;
        }
        g_countdown = left - 1;
    }
    return std::malloc(n ? n : 1);
}

} // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace orvltest {

int fail_each_allocation(const std::function<void()>& call,
                         const std::function<void(long n, bool failed)>& check) {
    int runs = 0;
    for (long n = 0; n < 10000; ++n) {
        g_failed = false;
        g_countdown = n;
        call();
        g_countdown = -1;
        const bool failed = g_failed;
        check(n, failed);
        if (!failed)
            return runs;
        ++runs;
    }
    ADD_FAILURE() << "the call still fails allocations after 10000 runs";
    return runs;
}

void fail_allocation_after(long skip) {
    g_failed = false;
    g_stays_short = false;
    g_countdown = skip;
}

void fail_allocations_after(long skip) {
    fail_allocation_after(skip);
    g_stays_short = true;
}

bool stop_failing() {
    g_countdown = -1;
    g_stays_short = false;
    const bool failed = g_failed;
    g_failed = false;
    return failed;
}

} // namespace orvltest
