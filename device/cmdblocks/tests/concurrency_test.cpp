// Several threads drive the device at once, each through its own handle:
// the transport runs one exchange at a time, so every command gets its own
// answer.
#include "cmdblocks/cmdblocks.h"

#include "emulator/emulator.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Runs four threads of 200 commands each against one in-process emulator. Handles are opened
// before the threads start and closed after they are joined, and the threads report only through
// an atomic failure count.
TEST(RelixConcurrency, ThreadsShareTheTransport) {
    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::emulator::Config cfg;
    cfg.state_dir = state.path();
    ASSERT_EQ(orvl::portapi::install_backend(
                  orvl::portapi::make_emulator_backend(orvl::emulator::create(cfg))),
              PRB_SUCCESS);
    constexpr int kThreads = 4;
    std::vector<RelixHandle*> handles(kThreads);
    for (auto& h : handles)
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            RelixHandle* h = handles[t];
            for (int i = 0; i < 200; ++i) {
                uint8_t status = 0;
                char vendor[9], product[17], fw[5];
                // The parity of i + t mixes the two commands across threads: at i = 0, threads 1
                // and 3 ask for the scanner status while 0 and 2 ask for the fax info.
                uint16_t r = (i + t) % 2 ? RelixGetScannerStatus(h, nullptr, &status, nullptr,
                                                                 nullptr, nullptr)
                                         : RelixGetFaxInfo(h, vendor, product, fw);
                if (r != RELIXERR_SUCCESS)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto* h : handles)
        EXPECT_EQ(RelixClose(h), RELIXERR_SUCCESS);
    ParDynamicUnload();
}
