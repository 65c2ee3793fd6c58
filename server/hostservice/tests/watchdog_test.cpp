// The watchdog's passes while the shut-down state is 0: the device side is
// asked to run again every 5000 ms, and the job executor stopped by a power
// suspend is started again by the watchdog's message.
#include "hostservice/watchdog.h"

#include "attrstash/attrstash.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using orvl::hostservice::Watchdog;

bool eventually(const std::function<bool()>& pred, int real_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST(WatchdogTest, AsksTheDeviceSideToRunEveryPassWhileTheStateIsZero) {
    orvl::osglue::clock::ScopedScale scale{100}; // a pass is 50 ms
    Watchdog::SetShutDownState(0);
    std::atomic<int> passes{0};
    std::atomic<int64_t> first{0}, fourth{0};
    Watchdog w([&] {
        const int n = ++passes;
        if (n == 1)
            first = orvl::osglue::clock::now_ms();
        if (n == 4)
            fourth = orvl::osglue::clock::now_ms();
    });
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(eventually([&] { return passes.load() >= 4; }));
    w.Stop();
    // Three periods of 5000 ms (on the scaled clock) between passes 1 and 4.
    EXPECT_GE(fourth.load() - first.load(), 3 * 5000 - 100);
    const int after = passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(after, passes.load()); // a stopped watchdog sends nothing
}

TEST(WatchdogTest, RestartsTheJobExecutorAfterAPowerSuspendAndResume) {
    orvltest::ScopedInstance instance;
    // Stop Timeout (30 s) is 3 s here: on a loaded machine the loop may take
    // longer than a third of a second to end, and a stop that timed out
    // leaves nothing for the resume to restart. A pass is 500 ms.
    orvl::osglue::clock::ScopedScale scale{10};
    ASSERT_EQ(AS_OK, ASInitialize());
    ASHandle dev = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Device", &dev));
    // The loop never connects to a server in this test.
    const uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(AS_OK, ASWriteAttribute(dev, 10017, 0, 3, 4, zero));
    ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    intptr_t r = 0;
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 4, 0, &r)); // suspend
    ASSERT_EQ(0, JobExecSendMessage(JOBEXEC_WM_POWERBROADCAST, 7, 0, &r)); // resumed
    EXPECT_EQ(JOBEXEC_NOT_RUNNING, JobExecStop());

    Watchdog::SetShutDownState(0);
    std::atomic<int> restarted{0}, passes{0};
    Watchdog w([&] {
        ++passes;
        if (orvl::hostservice::SendDeviceResume() == 1)
            ++restarted;
    });
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(eventually([&] { return passes.load() >= 3; }));
    w.Stop();
    EXPECT_EQ(1, restarted.load());       // once, then nothing is pending
    EXPECT_EQ(JOBEXEC_OK, JobExecStop()); // the loop was running again
    EXPECT_EQ(JOBEXEC_OK, JobExecShutdown());
    // Without an executor the message goes nowhere.
    EXPECT_EQ(-1, orvl::hostservice::SendDeviceResume());
    ASCloseObject(dev);
    ASShutdown();
}

} // namespace
