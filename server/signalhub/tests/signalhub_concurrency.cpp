// Signals, registrations and queries from many threads at once: no event a
// registration was waiting for is lost, and counts stay consistent.
#include "signalhub/signalhub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(HubConcurrency, SignalsAndQueriesFromEightThreads) {
    ASSERT_EQ(EM_OK, EMInitialize());
    constexpr int kThreads = 8, kRounds = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            uint32_t client = 0x1000 + 4 * t;
            uint32_t obj = 0x03000100 + t;
            uint32_t parent = 0x06000100;
            EMRegistrationSpec s{EM_KIND_CHILDREN, parent, 3};
            uint32_t id = 0;
            uint16_t n = 0;
            if (EMEventsRegister(client, 1, &s, &n, &id) != EM_OK)
                ++failures;
            for (int i = 0; i < kRounds; ++i) {
                if (EMOpenObject(obj, 1, &parent) != EM_OK)
                    ++failures;
                if (EMSignalEvent(obj, 2) != EM_OK)
                    ++failures;
                // Our own signal fired our registration: it is waiting now
                // unless another thread's query was ours (it is not: own client).
                if (EMEventsQueryStat(client) != 1)
                    ++failures;
                uint32_t w[4];
                uint16_t cnt = 0, col = 0;
                if (EMEventsQuery(client, 4, &cnt, w, &col) != EM_OK || cnt != 1 || w[0] != id)
                    ++failures;
                if (EMCloseObject(obj) != EM_OK)
                    ++failures;
            }
            EMEventsUnRegister(1, &id);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EMShutdown();
}

} // namespace
