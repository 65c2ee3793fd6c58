// Request workers call the scheduler at the same time: desktops hand jobs
// over while devices take and report them. Every job is handed out once,
// and all end finished.
#include "planner_fixture.h"

#include "osglue/sysclock.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace jptest {
namespace {

TEST_F(PlannerTest, ConcurrentHandOversTakesAndReports) {
    // 2 desks with 12 jobs each make 24 jobs, the number that ends the device loops and is checked
    // after them.
    constexpr int kDesks = 2, kDevices = 3, kJobsPerDesk = 12;
    std::vector<std::vector<ObjectId>> made(kDesks);
    for (int d = 0; d < kDesks; ++d) {
        // Desks use sessions 100 and 101, devices 1 to 3, so no two clients share one. All jobs
        // and clients exist before the first thread starts; the threads only read the lists in
        // made.
        client(100 + d, 2);
        for (int i = 0; i < kJobsPerDesk; ++i)
            made[d].push_back(job(i % 2 ? SI_JOB_FAX_SEND : SI_JOB_PRINT, 1));
    }
    for (int v = 0; v < kDevices; ++v)
        client(1 + v, SI_CLIENT_DEVICE);

    std::mutex seen_lock;
    // A multiset, so that a job handed out twice shows as a count of 2 instead of vanishing in a
    // set.
    std::multiset<ObjectId> taken;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDesks; ++d)
        threads.emplace_back([&, d] {
            for (ObjectId id : made[d])
                EXPECT_EQ(SI_OK, SIForwardJob(100 + d, id));
        });
    for (int v = 0; v < kDevices; ++v)
        threads.emplace_back([&, v] {
            // The time limit of two minutes turns a lost job into a failed count below instead of
            // a test that never ends.
            for (uint64_t limit = orvl::osglue::clock::now_ms() + 120000;
                 finished < kDesks * kJobsPerDesk && orvl::osglue::clock::now_ms() < limit;) {
                ObjectId id = 0;
                // The first device takes only faxes while the others take both kinds, so requests
                // with different masks compete for one queue. A failed ASSERT leaves only this
                // thread's function.
                ASSERT_EQ(SI_OK,
                          SIGetNextJob(1 + v, v == 0 ? uint32_t(SI_JOB_FAX_SEND) : 0xFFu, &id));
                // Nothing to hand out does not mean finished: a desk may still be handing jobs
                // over, or another device may hold the last ones.
                if (id == 0) {
                    std::this_thread::yield();
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(seen_lock);
                    taken.insert(id);
                }
                // Finished without result; kept because it has a page.
                ASSERT_EQ(SI_OK, SIForwardJob(1 + v, id));
                // Counted after the report, so the loops can not end while a job is taken but not
                // yet reported.
                ++finished;
            }
        });
    // After the joins no thread touches taken any more, so it is read below without the lock.
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(kDesks * kJobsPerDesk, finished.load());
    for (const auto& list : made)
        for (ObjectId id : list) {
            EXPECT_EQ(1u, taken.count(id));
            EXPECT_EQ(int64_t(SI_STATE_NO_RESULT), get32(id, OVAID_SCH_JOB_STATE));
        }
    // Starts at 1 so that the 0 checked below must have been written by the call.
    ObjectId none = 1;
    EXPECT_EQ(SI_OK, SIGetNextJob(1, 0xFF, &none));
    EXPECT_EQ(0u, none);
}

} // namespace
} // namespace jptest
