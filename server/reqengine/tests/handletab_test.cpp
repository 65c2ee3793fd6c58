// The handle table: handles are live only for their owner and kind, the
// table holds at most its cap however the handles fall over its shards,
// and many threads add, look up and take handles at once.
#include "reqengine/handletab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using orvl::reqengine::HandleEntry;
using orvl::reqengine::HandleKind;
using orvl::reqengine::HandleTable;

// Leaves the entry's record unset, so a test that needs one has to fill it in before the add.
HandleEntry entry(HandleKind kind, uint32_t owner, uintptr_t value = 0) {
    HandleEntry e;
    e.kind = kind;
    e.owner = owner;
    e.value = value;
    return e;
}

TEST(HandleTable, AHandleIsLiveOnlyForItsOwnerAndKind) {
    auto t = std::make_unique<HandleTable>();
    const uint32_t h = t->add(entry(HandleKind::Object, 7, 42));
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(t->get(h, HandleKind::Object, 8));
    EXPECT_FALSE(t->get(h, HandleKind::Enumeration, 7));
    ASSERT_TRUE(t->get(h, HandleKind::Object, 7));
    EXPECT_EQ(t->get(h, HandleKind::Object, 7)->value, 42u);
    // A refused take must leave the entry in place: the take by owner 7 on the next line still has
    // to find it.
    EXPECT_FALSE(t->take(h, HandleKind::Object, 8));
    EXPECT_TRUE(t->take(h, HandleKind::Object, 7));
    EXPECT_FALSE(t->get(h, HandleKind::Object, 7));
    EXPECT_EQ(t->size(), 0u);
}

TEST(HandleTable, TheCapHoldsAndATakenHandleMakesRoom) {
    auto t = std::make_unique<HandleTable>();
    std::set<uint32_t> seen;
    // Each entry's value is its index, so value 5 marks exactly one registration for the lookup at
    // the end.
    for (size_t i = 0; i < HandleTable::kMaxHandles; ++i) {
        const uint32_t h = t->add(entry(HandleKind::Registration, 1, i));
        ASSERT_NE(h, 0u) << "after " << i;
        ASSERT_TRUE(seen.insert(h).second) << "handle " << h << " given twice";
    }
    EXPECT_EQ(t->size(), HandleTable::kMaxHandles);
    // A full table answers 0, which is why no live handle may ever be 0.
    EXPECT_EQ(t->add(entry(HandleKind::Object, 1)), 0u);
    const uint32_t some = *seen.begin();
    // take_any asks for neither kind nor owner, only the handle; here that is the lowest one, as
    // the set is ordered.
    ASSERT_TRUE(t->take_any(some));
    const uint32_t again = t->add(entry(HandleKind::Object, 1));
    EXPECT_NE(again, 0u);
    EXPECT_EQ(t->size(), HandleTable::kMaxHandles);
    // The expected handle comes from a plain search through get. If the entry taken above was the
    // one with value 5, the search ends in 0 and find_registration has to agree.
    EXPECT_EQ(t->find_registration(1, 5), [&] {
        for (uint32_t h : seen)
            if (auto e = t->get(h, HandleKind::Registration, 1); e && e->value == 5)
                return h;
        return 0u;
    }());
}

TEST(HandleTable, TheEnumerationsOfARecordAreTakenFromEveryShard) {
    auto t = std::make_unique<HandleTable>();
    // The table only compares the record's address: any will do.
    int somewhere = 0;
    // The pointer really leads to a local int, so nothing may read through it, and the empty
    // deleter keeps the shared pointer from freeing stack memory.
    auto record = std::shared_ptr<orvl::reqengine::ObjectRecord>(
        static_cast<orvl::reqengine::ObjectRecord*>(static_cast<void*>(&somewhere)), [](auto*) {});
    std::set<uint32_t> enums;
    for (int i = 0; i < 100; ++i) {
        HandleEntry e = entry(HandleKind::Enumeration, 3);
        e.record = record;
        enums.insert(t->add(std::move(e)));
        t->add(entry(HandleKind::Object, 3)); // stays
    }
    auto taken = t->take_enumerations(record.get());
    std::set<uint32_t> got;
    for (auto& [h, e] : taken)
        got.insert(h);
    EXPECT_EQ(got, enums);
    EXPECT_EQ(t->size(), 100u);
    // The second call finds nothing, which shows that the entries were removed and not merely
    // listed.
    EXPECT_TRUE(t->take_enumerations(record.get()).empty());
}

TEST(HandleTable, ThreadsAddLookUpAndTakeAtOnce) {
    auto t = std::make_unique<HandleTable>();
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    // Each thread adds 2000 entries and takes back 667 of them on the way, so up to 8 * 1333 =
    // 10664 are live together. The cap must leave room for that, or add answers 0 and counts as a
    // fault. The owner is captured by value because the loop changes it while the threads run.
    for (uint32_t owner = 1; owner <= 8; ++owner)
        threads.emplace_back([&, owner] {
            std::vector<uint32_t> mine;
            for (int i = 0; i < 2000; ++i) {
                const uint32_t h = t->add(entry(HandleKind::Object, owner, uintptr_t(i)));
                if (h == 0) {
                    ++faults;
                    continue;
                }
                mine.push_back(h);
                auto e = t->get(h, HandleKind::Object, owner);
                if (!e || e->value != uintptr_t(i))
                    ++faults;
                if (i % 3 == 0) {
                    if (!t->take(mine.back(), HandleKind::Object, owner))
                        ++faults;
                    mine.pop_back();
                }
            }
            for (uint32_t h : mine)
                if (!t->take_any(h))
                    ++faults;
        });
    // The threads use the table and the counter by reference, so they must be joined before either
    // is read for the verdict or destroyed.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(t->size(), 0u);
}

} // namespace
