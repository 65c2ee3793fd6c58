// Workers copying into one folder at once take turns at naming: every
// copy gets a name of its own.
#include "links_fixture.h"

#include "osglue/sysclock.h"

#include <set>
#include <thread>

using vktest::TreeTest;

namespace {

TEST_F(TreeTest, ConcurrentCopiesGetDistinctNames) {
    // The naming turns' pauses run faster, with room left for a busy
    // machine: twelve copies take turns within the 10 s of retries.
    orvl::osglue::clock::set_scale(2);
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    ObjectId src = document("Report", a, 1);
    constexpr int kThreads = 4, kEach = 3;
    std::vector<uint16_t> results(kThreads * kEach, 0xFFFF);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            StoreConn conn = nullptr;
            if (SM_OVObjConnectServer(&conn) != SM_OK)
                return;
            StoreHandle s = nullptr;
            if (SM_OVObjOpenObject(conn, &s, SM_OPEN_BY_ID, 0, src, 0, SM_RIGHT_READ, 0) == SM_OK) {
                for (int i = 0; i < kEach; ++i) {
                    ObjectId copy = 0;
                    results[t * kEach + i] = OVObjDoCopyDocument(conn, s, 0, b, 1, &copy);
                }
                SM_OVObjCloseObject(conn, s);
            }
            SM_OVObjDisconnectServer(conn);
        });
    for (std::thread& w : workers)
        w.join();
    orvl::osglue::clock::set_scale(1);
    for (uint16_t r : results)
        EXPECT_EQ(SM_OK, r);
    std::vector<ObjectId> copies = children(b, OBJ_CLASS_DOCUMENT);
    ASSERT_EQ(size_t(kThreads * kEach), copies.size());
    std::set<std::string> names;
    for (ObjectId c : copies)
        names.insert(name_of(c));
    EXPECT_EQ(copies.size(), names.size());
    EXPECT_EQ(1u, names.count("Report"));
    EXPECT_EQ(1u, names.count("Report (11)"));
}

} // namespace
