// Out-of-memory injection for tests. A test program that links orvl_failalloc
// has its global operator new replaced by one that can be told to fail; the
// C allocator (and so SQLite's) is not affected.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

namespace orvltest {

// Runs `call` with its n-th C++ allocation on the calling thread failing
// (other threads allocate as usual), for n = 0, 1, ... until a run fails none,
// and hands `check` each run's n and whether an allocation failed in it.
// Returns the number of runs with a failed allocation; a call that has not
// finished after 10000 runs is reported as a test failure.
int fail_each_allocation(const std::function<void()>& call,
                         const std::function<void(long n, bool failed)>& check);

// Makes the calling thread's allocation after its next `skip` ones fail, once.
void fail_allocation_after(long skip);
// Makes every allocation of the calling thread after its next `skip` ones
// fail, until stop_failing: memory that stays short.
void fail_allocations_after(long skip);
// Ends what fail_allocation_after or fail_allocations_after armed; whether an allocation failed
// since.
bool stop_failing();

// Runs `prepare()` and then `call()` with its n-th C++ allocation on this
// thread failing, for n = 0, 1, ... until a run fails none, and hands
// `judge(n, result, failed)` each run. Returns the number of runs in which an
// allocation failed, or -1 when the call still failed one after 10000 runs.
template <class Prepare, class Call, class Judge>
int fail_each_allocation_of(Prepare&& prepare, Call&& call, Judge&& judge) {
    int failures = 0;
    for (long n = 0; n < 10000; ++n) {
        prepare();
        fail_allocation_after(n);
        const auto r = call();
        const bool failed = stop_failing();
        judge(n, r, failed);
        if (!failed)
            return failures;
        ++failures;
    }
    return -1;
}

// One exported call of a table run with each allocation failing in turn.
template <class Result> struct FailCase {
    const char* name;
    std::function<void()> prepare; // before each run
    std::function<Result()> call;
    // The answers of a run whose allocation failed, besides the usual one.
    std::vector<Result> failures;
    // Whether what a run left is right, given its answer.
    std::function<bool(Result)> left;
};

// Runs each case with every allocation failing in turn: a run answers `ok`,
// or one of the case's failures when an allocation failed in it, and leaves
// what the case's `left` accepts; with memory again it answers `ok`. A call
// that allocates nothing is one that needs no memory: it is run once more
// with every allocation failing, and must answer `ok` all the same.
// `finish(name)` checks and tidies after each case.
template <class Result>
void run_fail_cases(std::initializer_list<FailCase<Result>> cases, Result ok,
                    const std::function<void(const char* name)>& finish) {
    for (const FailCase<Result>& k : cases) {
        const int failures =
            fail_each_allocation_of(k.prepare, k.call, [&](long n, Result r, bool failed) {
                const bool failure =
                    std::find(k.failures.begin(), k.failures.end(), r) != k.failures.end();
                if (!(failed && failure)) {
                    EXPECT_EQ(ok, r) << k.name << ": allocation " << n;
                }
                EXPECT_TRUE(k.left(r)) << k.name << ": allocation " << n << " left it half done";
            });
        if (failures == 0) {
            k.prepare();
            fail_allocations_after(0);
            const Result r = k.call();
            stop_failing();
            EXPECT_EQ(ok, r) << k.name << ": with no memory at all";
            EXPECT_TRUE(k.left(r)) << k.name << ": with no memory at all";
        }
        k.prepare();
        EXPECT_EQ(ok, k.call()) << k.name;
        EXPECT_TRUE(k.left(ok)) << k.name;
        finish(k.name);
    }
}

} // namespace orvltest
