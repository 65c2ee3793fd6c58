// What one client can not take from the others: descriptors left by
// dropped sessions, the shared enumeration slots, workstation records,
// registrations refused part way.
#include "engine_fixture.h"

#include "osglue/sysclock.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

using LimitsTest = EngineTest;

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

template <class F> bool wait_for(F f, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A session that writes a page into a new document and leaves with the
// page unfinished: its drop commits the page, writing the page attributes
// on the thread that ends the session.
void write_and_leave(uint16_t port) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    uint16_t st = 0;
    const uint32_t h = r.open(1, 3, 0, 15, &st);
    ASSERT_EQ(st, 0);
    // The page record: resolution codes, width, height, colour, bits.
    std::vector<uint8_t> record;
    for (uint32_t v : {2u, 2u, 128u, 16u, 1u, 1u})
        put32(record, record.size(), v);
    ASSERT_EQ(r.write(h, 1012, 1, 5, record), 0);
    auto set = packet(8, 32);
    put32(set, 16, h);
    put32(set, 20, 64); // a bilevel page image
    put32(set, 24, 0);
    put32(set, 28, 2); // append a page
    ASSERT_EQ(r.call(set).status(), 0);
    auto data = packet(10, 22);
    put32(data, 16, h);
    put16(data, 20, 256);
    data.resize(22 + 256, 0x10);
    seal(data);
    ASSERT_EQ(r.call(data).status(), 0);
}

TEST_F(LimitsTest, FiveHundredDroppedSessionsLeaveNoDescriptorBehind) {
    for (int i = 0; i < 8; ++i)
        write_and_leave(port);
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    const int before = open_descriptors();
    for (int i = 0; i < 500; ++i) {
        write_and_leave(port);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    // Closed connections go as their drops finish.
    EXPECT_TRUE(wait_for([&] { return open_descriptors() <= before; }, 10))
        << before << " before, " << open_descriptors() << " after";
}

} // namespace
} // namespace enginetest
