// The monitor thread on the process clock: a pass every 2000 ms, changes
// of the store indexed as they come, and a prompt stop.
#include "watch_fixture.h"

#include "osglue/sysclock.h"

#include <chrono>
#include <thread>

namespace iwtest {
namespace {

// Tries up to 2000 times with 5 ms between, so it gives up after about 10 seconds of real time,
// with one last try after the final sleep.
template <class Pred> bool wait_for(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST_F(WatchTest, ThreadIndexesChangesAsTheyCome) {
    orvl::osglue::clock::ScopedScale fast(100); // a pass every 20 ms of real time
    RecordingServer server;
    HubEvents hub;
    ObjectApiClient client(orvl::vaultwrap::InProcess());
    uint32_t handle = 0;
    ASSERT_EQ(0, hub.Register(OBJID_ROOT, OBJ_CLASS_DOCUMENT, &handle));
    Monitor m(orvl::vaultwrap::InProcess(), server, hub, client);
    ASSERT_TRUE(m.Start());
    EXPECT_FALSE(m.Start()); // one thread at a time

    ObjectId d = doc(ann_in_);
    ASSERT_TRUE(wait_for([&] { return !server.calls_of("auto").empty(); }));
    // Read before the touch, so that the higher count below can only come from later passes.
    uint32_t passes = m.Passes();
    touch(d);
    ASSERT_TRUE(wait_for([&] { return server.calls_of("auto").size() >= 2; }));
    EXPECT_GT(m.Passes(), passes);
    // Making the document and renaming it both count as attribute changes, hence mask 1 in the
    // foreground and no background call.
    for (const Call& c : server.calls_of("auto")) {
        EXPECT_EQ(d, c.document);
        EXPECT_EQ(1, c.mask);
        EXPECT_EQ(0, c.flag);
    }
    ObjectId ignored = doc(system_other_);
    touch(ignored);
    // A poll that finds nothing does not raise Passes(), so the count is moved by passes that
    // fetched events, such as that of the ignored document.
    ASSERT_TRUE(wait_for([&] { return m.Passes() >= passes + 2; }));
    EXPECT_TRUE(m.Stop(30000));
    for (const Call& c : server.calls_of("auto"))
        EXPECT_NE(ignored, c.document);
    EXPECT_TRUE(m.Finish());
    EXPECT_EQ(0, hub.Unregister(handle));
}

TEST_F(WatchTest, ThreadWithoutEventsStopsPromptly) {
    orvl::osglue::clock::ScopedScale fast(100);
    RecordingServer server;
    ScriptedEvents events;
    ObjectApiClient client(orvl::vaultwrap::InProcess());
    Monitor m(orvl::vaultwrap::InProcess(), server, events, client);
    ASSERT_TRUE(m.Start());
    // At scale 100, 50 ms are 5000 ms of the process clock, enough for two polls. They find no
    // events, so no pass is counted and the server is never called. The second Stop shows that
    // stopping a stopped monitor succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m.Stop(30000));
    EXPECT_EQ(0u, m.Passes());
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(m.Stop(30000));
}

} // namespace
} // namespace iwtest
