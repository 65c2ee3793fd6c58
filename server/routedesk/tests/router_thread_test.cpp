// The routing thread over the real scheduler, in process: jobs the
// scheduler makes ready for the router are filed and handed back, and the
// scheduler finishes them.
#include "route_fixture.h"

#include "jobplanner/jobplanner.h"
#include "osglue/sysclock.h"
#include "routedesk/server_mode.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace rdtest {
namespace {

using orvl::routedesk::JobFeed;
using orvl::routedesk::Router;

constexpr uint32_t kRouterSession = 77;
constexpr uint32_t kOtherSession = 78;

// The scheduler's next job for a router session, as request processing
// serves OpenObject mode 3, and the hand-back its close of a signalled job
// does.
class PlannerFeed : public JobFeed {
public:
    bool OpenNext(::NW_ObjObject& job) override {
        ++asked;
        ObjectId id = 0;
        if (SIGetNextJob(kRouterSession, 0xFFFFFFFFu, &id) != SI_OK || id == 0)
            return false;
        return job.Open(id, 15, 0) == 0;
    }
    void HandBack(::NW_ObjObject& job) override {
        ObjectId id = job.GetId();
        job.Signal();
        job.Close();
        SIForwardJob(kRouterSession, id);
    }
    std::atomic<int> asked{0};
};

class RouterThreadTest : public RouteTest {
protected:
    void SetUp() override {
        RouteTest::SetUp();
        JobClientRecord router{SI_CLIENT_ROUTER, 0x0100007F};
        ASSERT_EQ(SI_OK, SIRegisterClient(kRouterSession, &router));
        JobClientRecord device{SI_CLIENT_DEVICE, 0x0100007F};
        ASSERT_EQ(SI_OK, SIRegisterClient(kOtherSession, &device));
    }
    // A received fax with a page, handed to the scheduler.
    ObjectId received_fax(const char* sub_address) {
        ObjectId id = job(8);
        put32(id, OVAID_TOTAL_IMAGE_PAGES, 1);
        put_str(id, OVAID_FAX_SUB_ADDRESS, sub_address);
        EXPECT_EQ(SI_OK, SIForwardJob(kOtherSession, id));
        return id;
    }
    template <class Pred> bool wait_for(Pred pred) {
        for (int i = 0; i < 2000; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    orvl::osglue::clock::ScopedScale fast_{100};
};

TEST_F(RouterThreadTest, ReadyJobsAreFiledAndFinished) {
    set_mode(2);
    TestUser bob = user("bob", "1234");
    PlannerFeed feed;
    Router router(orvl::vaultwrap::InProcess(), feed, &orvl::routedesk::ServerIsStandalone);
    ASSERT_TRUE(router.Start());
    ObjectId a = received_fax("12 34");
    ObjectId b = received_fax("none");
    ASSERT_TRUE(wait_for([&] { return router.Routed() == 2; }));
    EXPECT_EQ(bob.folders[2], parent(a));
    EXPECT_EQ(OBJID_IN_BOX, parent(b));
    // The scheduler marked both done.
    EXPECT_EQ(int64_t(SI_STATE_DONE), get32(a, OVAID_SCH_JOB_STATE) & SI_STATE_MASK);
    EXPECT_EQ(int64_t(SI_STATE_DONE), get32(b, OVAID_SCH_JOB_STATE) & SI_STATE_MASK);
    // Nothing more for the router: it keeps asking, about once a second of
    // the process clock, and stops when asked.
    int before = feed.asked;
    ASSERT_TRUE(wait_for([&] { return feed.asked > before + 2; }));
    EXPECT_TRUE(router.Stop(30000));
    EXPECT_EQ(2u, router.Routed());
}

TEST_F(RouterThreadTest, StandaloneModeIsReadForEveryJob) {
    TestUser local = user("Orvella", nullptr);
    TestUser bob = user("bob", "1234");
    PlannerFeed feed;
    Router router(orvl::vaultwrap::InProcess(), feed, &orvl::routedesk::ServerIsStandalone);
    ASSERT_TRUE(router.Start());
    ObjectId a = received_fax("1234");
    ASSERT_TRUE(wait_for([&] { return router.Routed() == 1; }));
    set_mode(3);
    ObjectId b = received_fax("1234");
    ASSERT_TRUE(wait_for([&] { return router.Routed() == 2; }));
    EXPECT_TRUE(router.Stop(30000));
    EXPECT_EQ(local.folders[2], parent(a));
    EXPECT_EQ(bob.folders[2], parent(b));
}

TEST_F(RouterThreadTest, StopWhileIdleEndsPromptly) {
    PlannerFeed feed;
    Router router(orvl::vaultwrap::InProcess(), feed, &orvl::routedesk::ServerIsStandalone);
    ASSERT_TRUE(router.Start());
    EXPECT_FALSE(router.Start()); // one thread at a time
    ASSERT_TRUE(wait_for([&] { return feed.asked > 0; }));
    EXPECT_TRUE(router.Stop(30000));
    EXPECT_EQ(0u, router.Routed());
    EXPECT_TRUE(router.Stop(30000)); // a second stop has nothing to do
}

} // namespace
} // namespace rdtest
