// Out of memory at each C++ allocation of the event manager's calls: a call
// whose allocation failed throws nothing, leaks nothing (the ASan build checks
// leaks) and answers EM_NO_MEMORY (EM_MUTEX_FAILED for the start), or success
// when the work got done all the same; registrations made before the failure
// are counted and can be taken back, and events still reach them afterwards.
#include "signalhub/signalhub.h"

#include "failalloc.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr uint32_t kParent = 0x06000100, kDoc = 0x03000200, kOther = 0x03000300,
                   kClient = 0x0A000001;

struct Call {
    const char* name;
    std::function<uint16_t()> run;
    std::function<void()> after = [] {}; // with memory again, after each run
    uint16_t no_memory = EM_NO_MEMORY;
};

class HubOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(EM_OK, EMInitialize());
        ASSERT_EQ(EM_OK, EMOpenObject(kParent, 0, nullptr));
        ASSERT_EQ(EM_OK, EMOpenObject(kOther, 0, nullptr));
    }
    void TearDown() override { EMShutdown(); }

    static void fail_each(const Call& c) {
        EXPECT_EQ(EM_OK, c.run()) << c.name << " without a failure";
        c.after();
        uint16_t r = EM_OK;
        const int runs =
            orvltest::fail_each_allocation([&] { r = c.run(); },
                                           [&](long n, bool failed) {
                                               if (failed)
                                                   EXPECT_TRUE(r == c.no_memory || r == EM_OK)
                                                       << c.name << ", allocation " << n << ": "
                                                       << r;
                                               else
                                                   EXPECT_EQ(EM_OK, r) << c.name;
                                               c.after();
                                           });
        EXPECT_GT(runs, 0) << c.name << " allocates nothing";
    }
};

TEST_F(HubOutOfMemory, ObjectRegistrationAndCollectorCalls) {
    const uint32_t ancestors[2] = {kParent, 0x06000001};
    std::vector<uint32_t> made(2);
    uint16_t count = 0, started = EM_OK;
    const EMRegistrationSpec specs[2] = {{EM_KIND_OBJECT, kDoc, 0}, {EM_KIND_CHILDREN, kParent, 3}};
    const EMRegistrationSpec collect = {EM_KIND_COLLECTOR, 0, 3};
    const std::vector<Call> calls = {
        {"EMOpenObject", [&] { return EMOpenObject(kDoc, 2, ancestors); },
         [] {
             // Opened or not, the object is unknown again after each run.
             while (EMCloseObject(kDoc) == EM_OK) {
             }
         }},
        {"EMChangeAncestors", [&] { return EMChangeAncestors(kOther, 2, ancestors); },
         [] {
             while (EMCloseObject(kOther) == EM_OK) {
             }
             EXPECT_EQ(EM_OK, EMOpenObject(kOther, 0, nullptr));
         }},
        {"EMEventsRegister",
         [&] { return EMEventsRegister(kClient, 2, specs, &count, made.data()); },
         [&] {
             EXPECT_LE(count, 2);
             EXPECT_EQ(EM_OK, EMEventsUnRegister(count, made.data()));
             EXPECT_EQ(EM_NO_REGISTRATIONS, EMEventsQuery(kClient, 0, nullptr, nullptr, nullptr));
         }},
        {"EMEventsRegister of a collector",
         [&] { return EMEventsRegister(kClient, 1, &collect, &count, made.data()); },
         [&] { EXPECT_EQ(EM_OK, EMEventsUnRegister(count, made.data())); }},
        {"EMInitialize",
         [&] {
             // The start after a stop makes the tables anew.
             EMShutdown();
             return started = EMInitialize();
         },
         [&] {
             if (started != EM_OK)
                 EXPECT_EQ(EM_OK, EMInitialize());
             EXPECT_EQ(EM_OK, EMOpenObject(kParent, 0, nullptr));
         },
         EM_MUTEX_FAILED},
    };
    for (const Call& c : calls)
        fail_each(c);

    // A collector whose growth runs out of memory collects again later.
    uint32_t col = 0;
    ASSERT_EQ(EM_OK, EMEventsRegister(kClient, 1, &collect, &count, &col));
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 40; ++i) {
        ids.push_back(kDoc + 1 + i);
        ASSERT_EQ(EM_OK, EMOpenObject(ids.back(), 2, ancestors));
    }
    size_t i = 0;
    orvltest::fail_each_allocation(
        [&] {
            for (; i < ids.size(); ++i)
                if (EMSignalEvent(ids[i], 1) != EM_OK)
                    break;
        },
        [&](long, bool) {});
    uint16_t n = 0, is_collector = 0;
    std::vector<uint32_t> words(200);
    ASSERT_EQ(EM_OK,
              EMEventsQuery(kClient, uint16_t(words.size()), &n, words.data(), &is_collector));
    EXPECT_EQ(1, is_collector);
    EXPECT_EQ(2u * ids.size(), n); // every object's pair, once
    EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &col));
}

} // namespace
