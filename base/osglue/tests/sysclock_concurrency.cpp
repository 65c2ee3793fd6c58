// The process clock read by many threads while another changes its scale:
// every reader's ticks go forward, and never jump by more than the time
// that passed at the fastest scale.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "osglue/sysclock.h"

namespace {

namespace clk = orvl::osglue::clock;
using Real = std::chrono::steady_clock;

TEST(ClockConcurrency, ReadersNeverSeeTheTickGoBackOrJumpWhileTheScaleChanges) {
    const double before = clk::scale();
    std::atomic<bool> stop{false};
    std::atomic<int> back{0}, jumps{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            Real::time_point last_before = Real::now();
            uint64_t last = clk::now_ms();
            while (!stop.load()) {
                const Real::time_point before = Real::now();
                const uint64_t now = clk::now_ms();
                const Real::time_point after = Real::now();
                if (now < last)
                    back.fetch_add(1);
                // At most 1000 process milliseconds per real millisecond
                // between the two readings, and a tick of rounding.
                const double real_ms =
                    std::chrono::duration<double, std::milli>(after - last_before).count();
                if (double(now - last) > 1000.0 * real_ms + 1.0)
                    jumps.fetch_add(1);
                last = now;
                last_before = before;
                reads.fetch_add(1);
            }
        });
    // The scale flips between 1 and 1000 and the clock is moved on, so that
    // a reading that mixed two writers' anchors would be far off.
    const auto end = Real::now() + std::chrono::milliseconds(300);
    int flips = 0;
    while (Real::now() < end) {
        clk::set_scale(flips % 2 ? 1.0 : 1000.0);
        if (flips % 16 == 0)
            clk::advance_for_test(0);
        ++flips;
    }
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    clk::set_scale(before);
    EXPECT_GT(reads.load(), 1000);
    EXPECT_EQ(back.load(), 0);
    EXPECT_EQ(jumps.load(), 0);
}

} // namespace
