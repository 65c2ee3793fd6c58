// Out of memory at each C++ allocation of the scheduler's exported calls: a
// call whose allocation failed throws nothing, leaks nothing (the ASan build
// checks leaks) and answers SI_NO_MEMORY, or success when the work got done
// all the same; no job handed to the scheduler is lost on the way.
#include "failalloc.h"
#include "planner_fixture.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace jptest {
namespace {

constexpr uint32_t kDesk = 10, kDevice = 1;

struct Call {
    const char* name;
    std::function<uint16_t()> run;
    std::function<void()> after = [] {}; // with memory again, after each run
};

class PlannerOutOfMemory : public PlannerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PlannerTest::SetUp());
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE, 0x0A00A8C0);
    }
    static void fail_each(const Call& c) {
        EXPECT_EQ(SI_OK, c.run()) << c.name << " without a failure";
        c.after();
        uint16_t r = SI_OK;
        const int runs =
            orvltest::fail_each_allocation([&] { r = c.run(); },
                                           [&](long n, bool failed) {
                                               if (failed)
                                                   EXPECT_TRUE(r == SI_NO_MEMORY || r == SI_OK)
                                                       << c.name << ", allocation " << n << ": "
                                                       << r;
                                               else
                                                   EXPECT_EQ(SI_OK, r) << c.name;
                                               c.after();
                                           });
        EXPECT_GT(runs, 0) << c.name << " allocates nothing";
    }
};

TEST_F(PlannerOutOfMemory, ClientAndStartCalls) {
    const std::vector<Call> calls = {
        {"SIRegisterClient and SIUnregisterClient",
         [] {
             JobClientRecord rec{SI_CLIENT_ROUTER, 0};
             uint16_t r = SIRegisterClient(77, &rec);
             if (r == SI_OK)
                 r = SIUnregisterClient(77);
             return r;
         },
         [] { SIUnregisterClient(77); }},
    };
    for (const Call& c : calls)
        fail_each(c);
    // A restart reads the queue afresh and drops the clients.
    fail_each({"SIInitialize", [] { return SIInitialize(); },
               [this] {
                   SIUnregisterClient(kDesk);
                   SIUnregisterClient(kDevice);
                   client(kDesk, 2);
                   client(kDevice, SI_CLIENT_DEVICE, 0x0A00A8C0);
               }});
    const ObjectId last = job(SI_JOB_FAX_SEND, 1);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, last));
    std::set<ObjectId> offered;
    for (ObjectId id; (id = next(kDevice, 0xFFFFFFFF)) != 0;)
        offered.insert(id);
    EXPECT_EQ(1u, offered.count(last));
}

// The case waits for the job's reload to tell a job that is gone from a
// store read that ran out of memory: today SIForwardJob then drops the job
// from the queue (or finishes it without result) and answers SI_OK; run it
// with --gtest_also_run_disabled_tests.
TEST_F(PlannerOutOfMemory, JobCalls) {
    std::set<ObjectId> filed, taken;
    ObjectId pending = job(SI_JOB_PRINT, 1);
    ObjectId got = 0;
    uint16_t forwarded = SI_OK;
    const std::vector<Call> calls = {
        {"SIForwardJob", [&] { return forwarded = SIForwardJob(kDesk, pending); },
         [&] {
             // A job the scheduler did not take is handed over again once
             // memory is there.
             if (forwarded != SI_OK)
                 EXPECT_EQ(SI_OK, SIForwardJob(kDesk, pending));
             filed.insert(pending);
             pending = job(SI_JOB_PRINT, 1);
         }},
        {"SIGetNextJob", [&] { return SIGetNextJob(kDevice, 0xFFFFFFFF, &got); },
         [&] {
             if (got)
                 taken.insert(got);
             got = 0;
             const ObjectId more = job(SI_JOB_PRINT, 1);
             EXPECT_EQ(SI_OK, SIForwardJob(kDesk, more));
             filed.insert(more);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
    // Every job filed went to the device once: none lost, none twice.
    for (ObjectId id; (id = next(kDevice, 0xFFFFFFFF)) != 0;)
        EXPECT_TRUE(taken.insert(id).second) << "job " << id << " handed out twice";
    for (ObjectId id : filed)
        if (!taken.count(id))
            ADD_FAILURE() << "job " << id << " lost, state " << get32(id, OVAID_SCH_JOB_STATE);
    EXPECT_EQ(filed, taken);
}

} // namespace
} // namespace jptest
