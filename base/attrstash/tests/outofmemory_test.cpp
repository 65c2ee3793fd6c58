// Out of memory at each C++ allocation of the attribute store's calls: each
// call answers its code with the store as it was (no half-made object, cell
// or enumeration), a write that succeeds is always notified, a delete always
// deletes, and nothing leaks (the ASan build checks leaks).
#include "attrstash/attrstash.h"

#include "failalloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Counts the notifications that reach the listener handle, while the calls under test go through a
// second handle of the same object. Most tests here hand fail_each_allocation_of a step that
// prepares the store, the call to try and a check of its result, and the count is set to 0 at the
// end of the preparation where it matters. The checks then compare the result code, what can be
// read back and this count. The number of failures returned at the end shows whether any
// allocation was really refused.
std::atomic<int> g_notified{0};

void count_notify(ASHandle, uint32_t, uint32_t, uint16_t) {
    ++g_notified;
}

class StashOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ASInitialize(), AS_OK);
        ASSERT_EQ(ASOpenObject("Server", &writer), AS_OK);
        ASSERT_EQ(ASOpenObject("Server", &listener), AS_OK);
        ASSERT_EQ(ASSetNotifyCallback(listener, count_notify), AS_OK);
    }
    void TearDown() override {
        ASCloseObject(listener);
        ASCloseObject(writer);
        ASShutdown();
    }
    // The value of (id, 0) as a string, or "-" when there is none.
    std::string value(uint32_t id) {
        // Larger than the longest value written here (200 bytes), so nothing is cut off. The
        // string is built from the stored length because the values are written without a closing
        // zero.
        char buf[300] = {};
        uint16_t len = 0;
        if (ASReadAttribute(writer, id, 0, sizeof buf, nullptr, &len, buf) != AS_OK)
            return "-";
        return std::string(buf, len);
    }
    ASHandle writer = nullptr;
    ASHandle listener = nullptr;
};

TEST_F(StashOutOfMemory, AWriteIsMadeAndNotifiedOrLeavesTheOldValue) {
    const std::string small = "old", large(200, 'n');
    // From no cell to 3 bytes, from 3 to 200, which can't fit the old cell, and from 200 to 3,
    // which can.
    struct Case {
        const char* what;
        uint32_t id;
        const std::string* before; // null: no cell yet
        const std::string* written;
    } cases[] = {
        {"new cell", 20, nullptr, &small},
        {"cell that must grow", 21, &small, &large},
        {"cell rewritten in place", 22, &large, &small},
    };
    for (const Case& c : cases) {
        const int failures = orvltest::fail_each_allocation_of(
            [&] {
                // Each round needs a cell of the right size. Without the delete, a cell grown to
                // 200 bytes in an earlier round would have room for the next large write, and the
                // growing case would turn into a rewrite in place.
                ASDeleteAttribute(writer, c.id, 0);
                if (c.before)
                    ASSERT_EQ(ASWriteAttribute(writer, c.id, 0, 4, uint16_t(c.before->size()),
                                               c.before->data()),
                              AS_OK);
                // Reset last, because the delete and the write above notify the listener too.
                g_notified = 0;
            },
            [&] {
                return ASWriteAttribute(writer, c.id, 0, 4, uint16_t(c.written->size()),
                                        c.written->data());
            },
            [&](long n, uint16_t rc, bool failed) {
                // A write may succeed although an allocation failed. It then has to be complete:
                // the new value is readable and the listener was told exactly once.
                if (rc == AS_OK) {
                    EXPECT_EQ(value(c.id), *c.written) << c.what << ", allocation " << n;
                    EXPECT_EQ(g_notified.load(), 1) << c.what << ", allocation " << n;
                } else {
                    // A refusal is only allowed in a round where an allocation did fail.
                    EXPECT_TRUE(failed);
                    EXPECT_EQ(rc, AS_NO_MEMORY) << c.what << ", allocation " << n;
                    EXPECT_EQ(value(c.id), c.before ? *c.before : "-")
                        << c.what << ", allocation " << n;
                    // Told of the failed write when its listener list was made.
                    EXPECT_LE(g_notified.load(), 1) << c.what << ", allocation " << n;
                }
            });
        // With no failure at all, the refusal checks above would never have run and the case would
        // prove nothing.
        EXPECT_GT(failures, 0) << c.what;
    }
}

TEST_F(StashOutOfMemory, AnInPlaceWriteWithoutListenersAllocatesNothing) {
    // A null callback takes the listener away. The 4-byte rewrite of a 4-byte cell then needs
    // neither a new cell nor a list of listeners, so there is nothing to fail and the count must
    // be 0.
    ASSERT_EQ(ASSetNotifyCallback(listener, nullptr), AS_OK);
    ASSERT_EQ(ASWriteAttribute(writer, 25, 0, 3, 4, "1234"), AS_OK);
    const int failures = orvltest::fail_each_allocation_of(
        [] {}, [&] { return ASWriteAttribute(writer, 25, 0, 3, 4, "5678"); },
        [](long n, uint16_t rc, bool) { EXPECT_EQ(rc, AS_OK) << "allocation " << n; });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(value(25), "5678");
}

TEST_F(StashOutOfMemory, ADeleteAlwaysDeletes) {
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            ASSERT_EQ(ASWriteAttribute(writer, 30, 0, 4, 3, "abc"), AS_OK);
            g_notified = 0;
        },
        [&] { return ASDeleteAttribute(writer, 30, 0); },
        [&](long n, uint16_t rc, bool failed) {
            // A delete answers AS_OK and removes the cell even when an allocation failed. What is
            // lost in that round is the notification, so the count is 0 instead of 1.
            EXPECT_EQ(rc, AS_OK) << "allocation " << n;
            EXPECT_EQ(value(30), "-") << "allocation " << n;
            EXPECT_EQ(g_notified.load(), failed ? 0 : 1) << "allocation " << n;
        });
    EXPECT_GT(failures, 0);
}

TEST_F(StashOutOfMemory, AnOpenGivesAWorkingHandleOrNoneAndNoObject) {
    ASHandle h = nullptr;
    const int failures = orvltest::fail_each_allocation_of(
        [&] { h = nullptr; }, [&] { return ASOpenObject("Device", &h); },
        [&](long n, uint16_t rc, bool) {
            if (rc != AS_OK) {
                EXPECT_EQ(rc, AS_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(h, nullptr) << "allocation " << n;
                return;
            }
            ASSERT_NE(h, nullptr);
            // A second handle sees what the first writes: one object.
            ASHandle other = nullptr;
            ASSERT_EQ(ASOpenObject("device", &other), AS_OK);
            EXPECT_EQ(ASWriteAttribute(h, 5, 0, 3, 4, "wxyz"), AS_OK);
            char back[4] = {};
            EXPECT_EQ(ASReadAttribute(other, 5, 0, 4, nullptr, nullptr, back), AS_OK);
            EXPECT_EQ(std::memcmp(back, "wxyz", 4), 0);
            // Closing both handles ends the object with its cell 5, so the next round has to make
            // "Device" anew.
            ASCloseObject(other);
            ASCloseObject(h);
        });
    EXPECT_GT(failures, 0);
    // A failed open left no object behind: the next one starts empty.
    ASSERT_EQ(ASOpenObject("Device", &h), AS_OK);
    char back[4];
    EXPECT_EQ(ASReadAttribute(h, 5, 0, 4, nullptr, nullptr, back), AS_NOT_FOUND);
    ASCloseObject(h);
}

TEST_F(StashOutOfMemory, AnEnumerationWithoutMemoryGivesItsSlotBack) {
    // Forty cells give the snapshot entries to hold, so that making it has to allocate and can be
    // made to fail.
    for (uint32_t id = 1; id <= 40; ++id)
        ASSERT_EQ(ASWriteAttribute(writer, id, 0, 3, 4, "1234"), AS_OK);
    ASEnum en = nullptr;
    int snapshot_failures = 0;
    const int failures = orvltest::fail_each_allocation_of(
        [&] { en = nullptr; }, [&] { return ASObjBeginEnum(writer, 2, 0, 0, 0, 0, &en); },
        [&](long n, uint16_t rc, bool) {
            if (rc == AS_OK) {
                ASSERT_NE(en, nullptr);
                // Ends the enumeration at once, so that a successful round doesn't keep a slot
                // from the rounds after it.
                EXPECT_EQ(ASObjEndEnum(writer, en), AS_OK);
            } else {
                // Taking the slot mutex without memory fails as a take does
                // (12); the snapshot without memory gives 14.
                EXPECT_TRUE(rc == AS_SNAPSHOT_FAILED || rc == AS_SLOT_TIMEOUT)
                    << "allocation " << n << ": " << rc;
                // Counted apart from the slot failures: `failures` alone could be above 0 without
                // the snapshot ever having run out of memory.
                snapshot_failures += rc == AS_SNAPSHOT_FAILED;
                EXPECT_EQ(en, nullptr) << "allocation " << n;
            }
        });
    EXPECT_GT(snapshot_failures, 0);
    // Every slot is free again: all of them can be taken at once.
    std::vector<ASEnum> all(AS_ENUM_SLOTS);
    // Had a failed begin kept its slot, this loop would find too few free, and a begin would wait
    // and then answer AS_SLOT_TIMEOUT.
    for (ASEnum& e : all)
        ASSERT_EQ(ASObjBeginEnum(writer, 2, 0, 0, 0, 0, &e), AS_OK);
    for (ASEnum e : all)
        EXPECT_EQ(ASObjEndEnum(writer, e), AS_OK);
}

// Runs without the fixture because each round has to begin with a stopped store. A start that
// worked is therefore stopped again in the check.
TEST(StashStartOutOfMemory, AStartThatRanOutLeavesTheStoreStopped) {
    const int failures = orvltest::fail_each_allocation_of(
        [] {}, [] { return ASInitialize(); },
        [](long n, uint16_t rc, bool) {
            if (rc == AS_OK) {
                EXPECT_EQ(ASShutdown(), AS_OK);
            } else {
                EXPECT_EQ(rc, AS_SYNC_FAILED) << "allocation " << n;
                // A failed start must not be counted: had it been, this stop would find a store to
                // stop and answer AS_OK.
                EXPECT_EQ(ASShutdown(), AS_NOT_INITIALISED) << "allocation " << n;
            }
        });
    EXPECT_GT(failures, 0);
}

} // namespace
