// Out of memory in the request cycle, against the independent peer: an object
// call whose allocation fails answers out of memory (or its result when the
// work got done all the same) without waiting out the reply time, and the
// calls after it get their own replies.
#include "peer_fixture.h"

#include "failalloc.h"

namespace {

TEST_F(PeerTest, EachFailedAllocationOfACallAnswersAndTheNextCallWorks) {
    start({}, 1, 2); // Timeout 2 s: a call that waited it out answers 6
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_NE(h, 0u);
    struct Case {
        const char* name;
        std::function<uint16_t()> call;
    };
    ObjectId id = 0;
    ObjectId parent = 0;
    const Case cases[] = {
        {"GetId", [&] { return NW_OVObjGetId(conn, h, &id); }},
        {"GetParent", [&] { return NW_OVObjGetParent(conn, h, &parent); }},
        {"NegoPacketLen", [&] { return OVObjNegoPacketLen(conn); }},
    };
    for (const Case& k : cases) {
        uint16_t rc = 0;
        const int runs = orvltest::fail_each_allocation(
            [&] { rc = k.call(); },
            [&](long n, bool failed) {
                if (failed) {
                    EXPECT_TRUE(rc == OBJ_OK || rc == OBJERR_NO_MEMORY)
                        << k.name << ", allocation " << n << ": " << rc;
                } else {
                    EXPECT_EQ(rc, OBJ_OK) << k.name;
                }
                // Memory is back: the next calls get their own replies.
                id = parent = 0;
                EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK) << k.name << ", allocation " << n;
                EXPECT_EQ(id, OBJID_IN_BOX) << k.name << ", allocation " << n;
                EXPECT_EQ(NW_OVObjGetParent(conn, h, &parent), OBJ_OK)
                    << k.name << ", allocation " << n;
                EXPECT_EQ(parent, OBJID_USER_MAIN) << k.name << ", allocation " << n;
            });
        EXPECT_GT(runs, 0) << k.name;
    }
}

} // namespace
