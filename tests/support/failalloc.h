// Out-of-memory injection for tests. A test program that links orvl_failalloc
// has its global operator new replaced by one that can be told to fail; the
// C allocator (and so SQLite's) is not affected.
#pragma once

#include <functional>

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
// Ends what fail_allocation_after armed; whether an allocation failed since.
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

} // namespace orvltest
