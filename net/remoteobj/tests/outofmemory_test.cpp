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
#include <thread>

namespace {

TEST_F(PeerTest, EachFailedAllocationOfACallAnswersAndTheNextCallWorks) {
    start({}, 1, 2); // Timeout 2 s: a call that waited it out answers 6
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_NE(h, 0u);
    ObjectHandle w = open(OBJID_IN_BOX, 3);
    ASSERT_NE(w, 0u);
    struct Case {
        const char* name;
        std::function<uint16_t()> call;
        bool allocates; // false: a fixed request, which needs no memory
    };
    ObjectId id = 0;
    ObjectId parent = 0;
    const std::vector<uint8_t> long_value(200, 0x41);
    const Case cases[] = {
        {"GetId", [&] { return NW_OVObjGetId(conn, h, &id); }, false},
        {"GetParent", [&] { return NW_OVObjGetParent(conn, h, &parent); }, false},
        {"NegoPacketLen", [&] { return OVObjNegoPacketLen(conn); }, false},
        {"EventFunc register",
         [&] {
             const OVObjEventKey key{1, OBJID_IN_BOX, 0};
             uint16_t n = 0;
             uint32_t registration = 0;
             return NW_OVObjEventFunc(conn, OBJ_EVENT_REGISTER, 1, &key, &n, &registration);
         },
         true},
        {"WriteAttribute of 200 bytes",
         [&] {
             return NW_OVObjWriteAttribute(conn, w, OBJ_ATTR_WRITE, OV_TYPE_STRUCT, 0x7001, 0,
                                           uint16_t(long_value.size()), long_value.data());
         },
         true},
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
        if (k.allocates) {
            EXPECT_GT(runs, 0) << k.name;
        } else {
            EXPECT_EQ(runs, 0) << k.name;
        }
    }
}

// The requests that end or undo what an earlier one began need no memory of
// their own: with every allocation of the calling thread failing from any
// point of the call on, each reaches the server and answers its result, and
// the server holds nothing of what it ended (no handle, enumeration or data
// context). A job's signal and poll are judged the same way.
TEST_F(PeerTest, RequestsThatEndSomethingNeedNoMemory) {
    start({}, 1, 2);
    const auto handles = [&] { return peer->command("handles"); };
    const std::string idle = handles();
    const std::string idle_regs = peer->command("regs");
    uint32_t registration = 0;
    ObjectHandle h = 0;
    uint32_t e = 0;
    ObjectId id = 0;
    uint16_t state = 0;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<uint16_t()> call;
        std::function<bool()> ended; // the server holds nothing of it any more
    };
    const Case cases[] = {
        {"CloseObject", [&] { h = open(OBJID_IN_BOX, 1); },
         [&] { return NW_OVObjCloseObject(conn, h); }, [&] { return handles() == idle; }},
        {"EndEnum",
         [&] {
             h = open(OBJID_USER_MAIN, 1);
             ASSERT_EQ(NW_OVObjBeginEnum(conn, h, OBJ_ENUM_CHILDREN, OBJ_CLASS_FOLDER, 0, 0, 0, &e),
                       OBJ_OK);
         },
         [&] { return NW_OVObjEndEnum(conn, h, e); },
         [&] {
             const bool gone = NW_OVObjEndEnum(conn, h, e) != OBJ_OK;
             return NW_OVObjCloseObject(conn, h) == OBJ_OK && gone && handles() == idle;
         }},
        {"EndDataContext",
         [&] {
             h = create(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL);
             ASSERT_EQ(NW_OVObjSetDataContext(conn, h, 1, 1, OBJ_DATA_WRITE), OBJ_OK);
         },
         [&] { return NW_OVObjEndDataContext(conn, h); },
         [&] {
             uint8_t record[OBJ_DATA_CONTEXT_RECORD_SIZE];
             const bool gone = NW_OVObjGetDataContext(conn, h, record) == 22;
             return NW_OVObjDeleteObject(conn, h) == OBJ_OK &&
                    NW_OVObjCloseObject(conn, h) == OBJ_OK && gone && handles() == idle;
         }},
        {"DeleteObject",
         [&] {
             h = create(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL);
             ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
         },
         [&] { return NW_OVObjDeleteObject(conn, h); },
         [&] {
             NW_OVObjCloseObject(conn, h);
             return peer->command("exists " + std::to_string(id)).substr(0, 4) == "OK 0" &&
                    handles() == idle;
         }},
        {"SignalEvent", [&] { h = open(OBJID_IN_BOX, 1); },
         [&] { return NW_OVObjSignalEvent(conn, h, 0, 0); },
         [&] { return NW_OVObjCloseObject(conn, h) == OBJ_OK && handles() == idle; }},
        {"EventFunc unregister",
         [&] {
             const OVObjEventKey key{1, OBJID_IN_BOX, 0};
             uint16_t n = 0;
             ASSERT_EQ(NW_OVObjEventFunc(conn, OBJ_EVENT_REGISTER, 1, &key, &n, &registration),
                       OBJ_OK);
         },
         [&] {
             uint16_t n = 0;
             return NW_OVObjEventFunc(conn, OBJ_EVENT_UNREGISTER, 1, &registration, &n, nullptr);
         },
         [&] { return peer->command("regs") == idle_regs; }},
        {"PollJob", [] {},
         [&] { return OVObjPollJob(conn, OBJOP_IS_COPY_DATA_COMPLETE, 0, &state, nullptr); },
         [&] { return handles() == idle; }},
    };
    for (const Case& k : cases) {
        for (long n = 0; n < 1000; ++n) {
            ASSERT_NO_FATAL_FAILURE(k.prepare());
            orvltest::fail_allocations_after(n);
            const uint16_t rc = k.call();
            const bool failed = orvltest::stop_failing();
            EXPECT_EQ(rc, OBJ_OK) << k.name << ", allocations failing from " << n;
            EXPECT_TRUE(k.ended()) << k.name << ", allocations failing from " << n;
            if (!failed)
                break;
        }
    }
}

// A connection's own send block whose last callback is still due is not
// taken: the request takes a new block, or, with no memory for one, waits for
// the callback and then takes its own.
TEST_F(PeerTest, ARequestWhoseOwnBlockIsStillHeldTakesANewOneOrWaitsForIt) {
    start({}, 1, 2);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_NE(h, 0u);
    ObjConnection* c = orvl::remoteobj::acquire(conn);
    ASSERT_NE(c, nullptr);
    orvl::remoteobj::Block* own = c->own_send.get();
    orvl::remoteobj::release(c);
    ASSERT_NE(own, nullptr);
    const auto get_id = [&] {
        ObjectId id = 0;
        return NW_OVObjGetId(conn, h, &id) == OBJ_OK && id == OBJID_IN_BOX;
    };

    own->released.store(false); // as while the transport still calls back
    EXPECT_TRUE(get_id()) << "with memory, a new block";
    EXPECT_TRUE(get_id()) << "with memory, a new block";
    EXPECT_FALSE(own->released.load()) << "the held block was taken";

    std::promise<void> asking;
    std::thread callback([&] {
        asking.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        own->released.store(true);
    });
    orvltest::fail_allocations_after(0);
    asking.set_value();
    const bool answered = get_id();
    const bool failed = orvltest::stop_failing();
    callback.join();
    EXPECT_TRUE(answered) << "without memory, the own block once its callback is through";
    EXPECT_TRUE(failed) << "a new block was not asked for";
    orvltest::fail_allocations_after(0);
    EXPECT_TRUE(get_id());
    EXPECT_FALSE(orvltest::stop_failing());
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
