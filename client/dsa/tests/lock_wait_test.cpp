// Two threads of one process against the real server: a call waiting in the
// busy retry keeps no lock that another thread's quick calls need.
#include "dsa/dsa.h"

#include "child.h"
#include "osglue/sysclock.h"
#include "remoteobj/objids.h"
#include "serverfixture.h"

#include <atomic>
#include <thread>

namespace clk = orvl::osglue::clock;

namespace {

// A quick call's bound on the process clock. The fault it catches makes a
// call wait out a retry interval (500 ms); under ThreadSanitizer one round
// trip alone may take tens of milliseconds.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kQuickMs = 250;
#else
constexpr uint64_t kQuickMs = 50;
#endif

class DsaLockWaitTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(orvltest::host_name().c_str(), "", &id, 0, 0), 0);
    }
};

} // namespace

TEST_F(DsaLockWaitTest, QuickCallAnswersWhileAnotherThreadRetries) {
    // The busy retry lasts 20 x 500 ms of the process clock: 10 s here. The
    // clock is not sped up, so a quick call's bound is in real milliseconds
    // and a loaded machine's slow round trip stays far inside it.
    clk::ScopedScale fast(1);
    dsatest::Child holder(dsatest::holder_argv(orvltest::host_name(), 0, true, true, OBJID_ROOT));
    ASSERT_EQ(holder.line(), "RESULT 0");

    std::atomic<bool> started{false}, done{false};
    DsaResult retry_rc = 0xFFFF;
    std::thread waiter([&] {
        uint32_t parent = 0;
        started = true;
        retry_rc = DsaGetParent(OBJID_ROOT, &parent);
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    // Let the first attempt be refused, so the waiter is in its sleep.
    clk::sleep_ms(1200);

    // Calls made while the other thread still retries; a loaded machine may
    // slow one round trip, never by a retry interval of 500 ms.
    int answered = 0, quick = 0;
    uint64_t slowest = 0;
    for (int i = 0; i < 20 && !done; ++i) {
        const uint64_t t0 = clk::now_ms();
        uint16_t mode = 0;
        EXPECT_EQ(DsaGetServerMode(&mode), 0);
        EXPECT_EQ(mode, 1);
        const uint64_t took = clk::now_ms() - t0;
        slowest = std::max(slowest, took);
        if (!done) {
            ++answered;
            quick += took < kQuickMs ? 1 : 0;
        }
        clk::sleep_ms(100);
    }
    waiter.join();
    EXPECT_EQ(retry_rc, DSAERR_TIMEOUT);
    EXPECT_GE(answered, 5);
    EXPECT_GE(quick, answered - 2) << "slowest " << slowest << " ms";
    EXPECT_LT(slowest, 250u);
    holder.send_line();
    EXPECT_EQ(holder.line(), "DONE");
}
