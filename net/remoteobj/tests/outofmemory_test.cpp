// Out of memory in the request cycle, against the independent peer: an object
// call whose allocation fails answers out of memory (or its result when the
// work got done all the same) without waiting out the reply time, and the
// calls after it get their own replies.
#include "peer_fixture.h"

#include "failalloc.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include <chrono>
#include <future>
#include <new>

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
        {"EventFunc register",
         [&] {
             const OVObjEventKey key{1, OBJID_IN_BOX, 0};
             uint16_t n = 0;
             uint32_t registration = 0;
             return NW_OVObjEventFunc(conn, OBJ_EVENT_REGISTER, 1, &key, &n, &registration);
         }},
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

// A connect with each allocation failing in turn answers out of memory (or
// that its sync objects could not be made), never that the server could not
// be reached, and leaves no connection behind; the next connect works.
TEST_F(PeerTest, AConnectThatRunsOutOfMemorySaysSo) {
    start({}, 1, 2);
    NosServerEntry e = peer->entry();
    const int runs = orvltest::fail_each_allocation(
        [&] {
            OBJ_CONN_HANDLE c = nullptr;
            const uint16_t rc = NW_OVObjConnectNamedServer(&c, &e);
            if (rc == OBJ_OK) {
                EXPECT_NE(c, nullptr);
                EXPECT_EQ(NW_OVObjDisconnectServer(c), OBJ_OK);
            } else {
                EXPECT_TRUE(rc == OBJERR_NO_MEMORY || rc == OBJERR_SYNC_OBJECTS) << rc;
                EXPECT_EQ(c, nullptr);
            }
        },
        [](long, bool) {});
    EXPECT_GT(runs, 0);
    OBJ_CONN_HANDLE c = connect();
    ASSERT_NE(c, nullptr);
    ObjectHandle h = open(OBJID_IN_BOX, 1, 0, c);
    EXPECT_NE(h, 0u);
}

// An exchange left by an out-of-memory exception (its decoding ran out)
// gives its use of the connection back: a disconnect that waits for the
// last user still ends, and so does the shutdown after it.
TEST_F(PeerTest, AnExchangeLeftByOutOfMemoryLetsTheConnectionGo) {
    start({}, 1, 2);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_NE(h, 0u);
    OBJ_CONN_HANDLE c = connect();
    ASSERT_NE(c, nullptr);
    ObjectHandle other = open(OBJID_IN_BOX, 1, 0, c);
    ASSERT_NE(other, 0u);
    orvl::remoteobj::wire::Request rq = orvl::remoteobj::req::get_id(other);
    EXPECT_THROW(
        orvl::remoteobj::exchange(
            c, rq, [](const orvl::remoteobj::Reply&) -> uint16_t { throw std::bad_alloc(); }),
        std::bad_alloc);
    auto gone = std::async(std::launch::async, [c] { return NW_OVObjDisconnectServer(c); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the disconnect waits for a use never given back";
    EXPECT_EQ(gone.get(), OBJ_OK);
    extra.clear();
}

} // namespace
