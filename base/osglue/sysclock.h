// The process clock behind every wait, time-out, sleep and millisecond tick.
//
// The clock runs ORVL_TIME_SCALE times faster than real time (default 1), so
// that a 30 s time-out lasts 30 ms with ORVL_TIME_SCALE=1000. Every library
// that waits or measures intervals uses these functions instead of calling
// std::chrono or sleep directly. Calendar time (CUTime) is not scaled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvl::osglue::clock {

using RealClock = std::chrono::steady_clock;

// Current speed-up factor (at least 1).
double scale();

// Sets the factor; values below 1 or not finite are taken as 1. The clock
// goes on from its current reading without a jump.
void set_scale(double factor);

// Reads ORVL_TIME_SCALE again and applies it (1 when unset or unusable).
void reload_from_env();

// Milliseconds of the process clock since an arbitrary fixed start.
uint64_t now_ms();

// Real time that `ms` milliseconds of the process clock take (ms >= 0).
std::chrono::nanoseconds real_duration(int64_t ms);

// Real deadline `ms` process-clock milliseconds from now (ms >= 0).
RealClock::time_point deadline_after_ms(int64_t ms);

// Sleeps `ms` process-clock milliseconds; 0 or less only yields.
void sleep_ms(int64_t ms);

// Moves the process clock forward by `ms` (for tests of tick wrap-around).
void advance_for_test(int64_t ms);

// Waits on `cv` until `pred()` holds or the time-out ends; returns pred().
// timeout_ms < 0 waits without limit, 0 only tests.
template <class Pred>
bool wait_ms(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeout_ms,
             Pred pred) {
    if (timeout_ms < 0) {
        cv.wait(lock, pred);
        return true;
    }
    if (timeout_ms == 0)
        return pred();
    return cv.wait_until(lock, deadline_after_ms(timeout_ms), pred);
}

// Sets the factor for the lifetime of the object (tests).
class ScopedScale {
public:
    explicit ScopedScale(double factor) : old_(scale()) { set_scale(factor); }
    ~ScopedScale() { set_scale(old_); }
    ScopedScale(const ScopedScale&) = delete;
    ScopedScale& operator=(const ScopedScale&) = delete;

private:
    double old_;
};

} // namespace orvl::osglue::clock
