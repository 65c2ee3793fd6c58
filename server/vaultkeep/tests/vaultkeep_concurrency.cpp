// Eight threads opening objects and writing and reading their attributes at
// once through the store; afterwards every value is right and sqlite3 finds
// the database sound.
#include "store_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using vktest::StoreTest;

namespace {

TEST_F(StoreTest, EightThreadsWriteAndReadAttributes) {
    constexpr int kThreads = 8, kRounds = 150;
    std::atomic<int> failures{0};
    std::vector<ObjectId> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            StoreConn c = nullptr;
            if (SM_OVObjConnectServer(&c) != SM_OK) {
                ++failures;
                return;
            }
            StoreHandle h = nullptr;
            // Each thread makes a folder of its own (well-known, so that it
            // stays after a restart) and writes into it.
            ObjectId id = ObjIdMake(OBJ_CLASS_FOLDER, 0x10 + t);
            ids[t] = id;
            if (SM_OVObjOpenObjectWithIP(c, &h, 2, 0, id, 0, 3, 0, 0x0A000000 + t) != SM_OK) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                uint32_t v = uint32_t(i);
                if (SM_OVObjWriteAttribute(c, h, 1, OV_TYPE_DWORD, 5000 + i % 5, i, 4, &v) != SM_OK)
                    ++failures;
                uint32_t back = ~0u;
                if (SM_OVObjReadAttribute(c, h, 5000 + i % 5, i, 4, nullptr, nullptr, &back) !=
                        SM_OK ||
                    back != v)
                    ++failures;
                // A short-lived open of a shared object by every thread.
                StoreHandle s = nullptr;
                if (SM_OVObjOpenObjectWithIP(c, &s, 2, 0, OBJID_IN_BOX, 0, 3, 0, 0x0A000000 + t) !=
                    SM_OK) {
                    ++failures;
                    continue;
                }
                if (SM_OVObjWriteAttribute(c, s, 1, OV_TYPE_DWORD, 6000 + t, 0, 4, &v) != SM_OK)
                    ++failures;
                if (SM_OVObjCloseObject(c, s) != SM_OK)
                    ++failures;
                if (i % 25 == 0) { // new objects from the one counter
                    StoreHandle n = nullptr;
                    if (SM_OVObjOpenObject(c, &n, 1, OBJ_CLASS_DOCUMENT, 0, 0, 3, 0) != SM_OK ||
                        SM_OVObjCloseObject(c, n) != SM_OK)
                        ++failures;
                }
            }
            if (SM_OVObjCloseObject(c, h) != SM_OK || SM_OVObjDisconnectServer(c) != SM_OK)
                ++failures;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(kRounds - 1, get32(ids[t], 5000 + (kRounds - 1) % 5, kRounds - 1));
        EXPECT_EQ(kRounds - 1, get32(OBJID_IN_BOX, 6000 + t, 0));
    }
    // Every new object got its own serial: 8 threads x 6 documents.
    EXPECT_EQ(256 + kThreads * 6, get32(OBJID_ROOT, OVAID_NEXT_ID, 0));
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    started_ = false;
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    auto r = orvltest::run({"sqlite3", db_file(), "PRAGMA integrity_check"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("ok\n", r.out);
}

} // namespace
