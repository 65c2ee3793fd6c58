// Registrations, collectors and queries of the event manager.
#include "signalhub/signalhub.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test runs against a freshly started event manager: SetUp starts it, and the EMShutdown in
// TearDown balances that start, so objects and registrations a test leaves behind don't reach the
// next one. The helpers check result codes themselves and return plain ids or word lists, which
// lets a test compare a whole query result in one line.
class Hub : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EM_OK, EMInitialize()); }
    void TearDown() override { EMShutdown(); }

    // Expects exactly one registration with a nonzero id. The EXPECTs don't stop the test, so
    // after a failed call the caller goes on with whatever id was written, 0 if none.
    uint32_t reg(uint32_t client, uint16_t kind, uint32_t object, uint32_t cls) {
        EMRegistrationSpec s{kind, object, cls};
        uint16_t n = 0;
        uint32_t id = 0;
        EXPECT_EQ(EM_OK, EMEventsRegister(client, 1, &s, &n, &id));
        EXPECT_EQ(1, n);
        EXPECT_NE(0u, id);
        return id;
    }
    // The count and collector flag start at 0xFFFF so that a call which leaves them unset shows
    // up: the list would then be 65535 words long and match no expectation. The buffer has four
    // words beyond the maximum passed to the call, so a count slightly above max still yields a
    // list that can be compared.
    std::vector<uint32_t> query(uint32_t client, uint16_t max, uint16_t* coll = nullptr,
                                uint16_t expect = EM_OK) {
        std::vector<uint32_t> w(max + 4, 0xEEEEEEEE);
        uint16_t n = 0xFFFF, c = 0xFFFF;
        EXPECT_EQ(expect, EMEventsQuery(client, max, &n, w.data(), &c));
        if (coll)
            *coll = c;
        w.resize(n);
        return w;
    }
    // An ASSERT in a helper leaves only the helper, so the test itself continues after a failed
    // open. The first ancestor is the one that counts as the parent.
    void open(uint32_t id, std::vector<uint32_t> anc) {
        ASSERT_EQ(EM_OK, EMOpenObject(id, uint16_t(anc.size()), anc.data()));
    }
};

TEST_F(Hub, KindsFireOnTheRightObjects) {
    const uint32_t P = 0x06000100, Q = 0x06000200;
    // The registration asks for class 3 under P, and the top byte of an id is its class:
    // 0x03000300 matches, 0x06000302 does not. The second row has P in its list but Q first, and
    // must stay silent because only the direct parent counts.
    struct Case {
        const char* what;
        uint32_t object;
        std::vector<uint32_t> ancestors;
        uint32_t bits;
        bool fires;
    } cases[] = {
        {"document under P", 0x03000300, {P, 0x05000000}, 2, true},
        {"document under Q", 0x03000301, {Q, P}, 2, false},
        {"folder under P", 0x06000302, {P}, 2, false},
        {"document without ancestors", 0x03000303, {}, 2, false},
    };
    for (const Case& c : cases) {
        const uint32_t client = 0x100;
        // Registered before the object is opened: a registration doesn't need its parent or
        // children to be known yet. It is taken back at the end of each round, so every row starts
        // with an unfired one.
        uint32_t id = reg(client, EM_KIND_CHILDREN, P, 0x103); // only the low byte counts
        open(c.object, c.ancestors);
        EXPECT_EQ(EM_OK, EMSignalEvent(c.object, c.bits));
        EXPECT_EQ(c.fires ? 1 : 0, EMEventsQueryStat(client)) << c.what;
        auto w = query(client, 8);
        EXPECT_EQ(c.fires ? std::vector<uint32_t>{id} : std::vector<uint32_t>{}, w) << c.what;
        EXPECT_EQ(EM_OK, EMCloseObject(c.object));
        EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &id));
    }
}

TEST_F(Hub, ObjectRegistrationIsHandedOutOnce) {
    uint32_t id = reg(0x200, EM_KIND_OBJECT, 0x03000400, 0);
    open(0x03000400, {});
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000400, 2));
    // A second signal on a registration that has already fired adds nothing: the query below still
    // returns the id a single time.
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000400, 4));
    EXPECT_EQ(std::vector<uint32_t>{id}, query(0x200, 10));
    EXPECT_EQ(0, EMEventsQueryStat(0x200));
    // Handing an id out clears its fired mark but keeps the registration, so this answers EM_OK
    // with no words instead of EM_NO_REGISTRATIONS.
    EXPECT_TRUE(query(0x200, 10).empty());
    // Unknown objects fire nothing.
    EXPECT_EQ(EM_UNKNOWN_OBJECT, EMSignalEvent(0x03000999, 2));
    EXPECT_EQ(EM_OK, EMCloseObject(0x03000400));
    EXPECT_EQ(EM_UNKNOWN_OBJECT, EMCloseObject(0x03000400));
}

TEST_F(Hub, ReferenceCountKeepsObjectKnown) {
    open(0x03000500, {0x06000001});
    open(0x03000500, {0x06000002}); // the second list is not used
    // Registers under the first list's parent. Had the second open replaced the list, the signal
    // below would not reach this registration.
    uint32_t id = reg(0x300, EM_KIND_CHILDREN, 0x06000001, 3);
    // Two opens need two closes: this one leaves one reference, so the signal after it still
    // works, and the second close makes the object unknown.
    EXPECT_EQ(EM_OK, EMCloseObject(0x03000500));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000500, 1));
    EXPECT_EQ(std::vector<uint32_t>{id}, query(0x300, 4));
    EXPECT_EQ(EM_OK, EMCloseObject(0x03000500));
    EXPECT_EQ(EM_UNKNOWN_OBJECT, EMSignalEvent(0x03000500, 1));
}

TEST_F(Hub, ChangeAncestorsMovesChildRegistrations) {
    open(0x03000600, {0x06000001});
    uint32_t a = reg(0x400, EM_KIND_CHILDREN, 0x06000001, 3);
    uint32_t b = reg(0x400, EM_KIND_CHILDREN, 0x06000002, 3);
    uint32_t anc[] = {0x06000002, 0x05000000};
    EXPECT_EQ(EM_OK, EMChangeAncestors(0x03000600, 2, anc));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000600, 2));
    EXPECT_EQ(std::vector<uint32_t>{b}, query(0x400, 4));
    // A count of 0 with a null list leaves the object known but without a parent, so the next
    // signal succeeds and fires no child registration.
    EXPECT_EQ(EM_OK, EMChangeAncestors(0x03000600, 0, nullptr));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000600, 2));
    EXPECT_TRUE(query(0x400, 4).empty());
    EXPECT_EQ(EM_UNKNOWN_OBJECT, EMChangeAncestors(0x03000601, 1, anc));
    // Fires by parent and class alone, without any object id. Registration a answers although the
    // object was moved away from 0x06000001 long before.
    EXPECT_EQ(EM_OK, EMSignalEventChildIndirect(0x06000001, 3));
    EXPECT_EQ(std::vector<uint32_t>{a}, query(0x400, 4));
    EMCloseObject(0x03000600);
}

TEST_F(Hub, CollectorOrsBitsAndHandsOutOldestPairsFirst) {
    const uint32_t client = 0x500;
    uint32_t cid = reg(client, EM_KIND_COLLECTOR, 0, 3);
    for (uint32_t i = 0; i < 5; ++i)
        open(0x03000700 + i, {});
    open(0x06000700, {});
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000700, 2));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000700, 4)); // ORed into the first pair
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_EQ(EM_OK, EMSignalEvent(0x03000700 + i, 1));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x06000700, 2)); // other class
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000701, 0)); // no bits: not collected
    // Pairs are never split: of 5 words only 4 are used, and the other three pairs stay waiting
    // for the next query. The first pair holds 2 | 4 = 6.
    uint16_t coll = 0;
    // Maximum 5 words: two pairs.
    EXPECT_EQ((std::vector<uint32_t>{0x03000700, 6, 0x03000701, 1}), query(client, 5, &coll));
    EXPECT_EQ(1, coll);
    EXPECT_EQ(1, EMEventsQueryStat(client));
    EXPECT_EQ((std::vector<uint32_t>{0x03000702, 1, 0x03000703, 1, 0x03000704, 1}),
              query(client, 100, &coll));
    EXPECT_EQ(0, EMEventsQueryStat(client));
    // With nothing collected, the query still succeeds and still reports the client as a
    // collector.
    EXPECT_TRUE(query(client, 100, &coll).empty());
    EXPECT_EQ(1, coll);
    // Two events, one query: one pair with both bits; then nothing waits.
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000703, 2));
    EXPECT_EQ(EM_OK, EMSignalEvent(0x03000703, 8));
    // 2 | 8 = 10, without the bit 1 that was handed out earlier: taking a pair clears it, and a
    // later signal starts a new one.
    EXPECT_EQ((std::vector<uint32_t>{0x03000703, 10}), query(client, 4));
    EXPECT_EQ(0, EMEventsQueryStat(client));
    EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &cid));
    query(client, 4, nullptr, EM_NO_REGISTRATIONS);
    for (uint32_t i = 0; i < 5; ++i)
        EMCloseObject(0x03000700 + i);
    EMCloseObject(0x06000700);
}

TEST_F(Hub, CollectorRules) {
    // A collector must be its client's sole registration, whether the other one is older or comes
    // in the same call. Specs are handled in order: a leading plain one stays made when the
    // collector after it is refused (made 1), while a leading collector is refused at once (made
    // 0).
    struct Case {
        const char* what;
        std::vector<EMRegistrationSpec> before; // registered first
        std::vector<EMRegistrationSpec> specs;
        uint16_t result;
        uint16_t made;
    } cases[] = {
        {"collector with another registration", {}, {{3, 0, 3}, {1, 5, 0}}, EM_REFUSED, 0},
        {"registration then collector", {}, {{1, 5, 0}, {3, 0, 3}}, EM_REFUSED, 1},
        {"collector after a registration", {{1, 5, 0}}, {{3, 0, 3}}, EM_REFUSED, 0},
        {"registration after a collector", {{3, 0, 3}}, {{1, 5, 0}}, EM_REFUSED, 0},
        {"two plain specs", {}, {{1, 5, 0}, {2, 6, 3}}, EM_OK, 2},
        {"unknown kind is made, never fires", {}, {{9, 5, 0}}, EM_OK, 1},
    };
    uint32_t client = 0x600;
    for (const Case& c : cases) {
        client += 0x40; // same bucket, fresh client
        uint32_t ids[4] = {};
        // Shared by both calls on purpose: after the first sets it to 1, a refused second call
        // must write 0 itself.
        uint16_t n = 0;
        if (!c.before.empty()) {
            ASSERT_EQ(EM_OK, EMEventsRegister(client, uint16_t(c.before.size()), c.before.data(),
                                              &n, ids));
        }
        uint32_t more[4] = {};
        EXPECT_EQ(c.result,
                  EMEventsRegister(client, uint16_t(c.specs.size()), c.specs.data(), &n, more))
            << c.what;
        EXPECT_EQ(c.made, n) << c.what;
    }
}

TEST_F(Hub, QueryOfUnknownClientAndLimits) {
    EXPECT_EQ(0, EMEventsQueryStat(0x777));
    query(0x777, 4, nullptr, EM_NO_REGISTRATIONS);
    // Fired registrations beyond the maximum stay fired for the next query.
    uint32_t a = reg(0x800, EM_KIND_OBJECT, 0x03000900, 0);
    // Both registrations watch the same object, so one signal fires both, and a maximum of 1 hands
    // them out over two queries.
    uint32_t b = reg(0x800, EM_KIND_OBJECT, 0x03000900, 0);
    open(0x03000900, {});
    EMSignalEvent(0x03000900, 2);
    EXPECT_EQ(std::vector<uint32_t>{b}, query(0x800, 1)); // newest first
    EXPECT_EQ(1, EMEventsQueryStat(0x800));
    EXPECT_EQ(std::vector<uint32_t>{a}, query(0x800, 1));
    // Unregistering a fired registration lowers the count.
    EMSignalEvent(0x03000900, 2);
    EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &a));
    EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &b));
    EXPECT_EQ(0, EMEventsQueryStat(0x800));
    query(0x800, 4, nullptr, EM_NO_REGISTRATIONS);
    EMCloseObject(0x03000900);
}

// Clients 0x900 and 0x901 share a bucket: each way of firing tells the one
// that was fired, not its neighbour, until its events are taken.
TEST_F(Hub, TheStatTellsTheFiredClientOnly) {
    const uint32_t fired = 0x900, neighbour = 0x901, folder = 0x06000A00, doc = 0x03000A01;
    struct Case {
        const char* what;
        uint16_t kind;
        uint32_t object;
        // Takes both ids so that one signature fits every row; each lambda uses just the one it
        // signals.
        void (*fire)(uint32_t folder, uint32_t doc);
    } cases[] = {
        {"object signal", EM_KIND_OBJECT, doc, [](uint32_t, uint32_t d) { EMSignalEvent(d, 2); }},
        {"child signal", EM_KIND_CHILDREN, folder,
         [](uint32_t, uint32_t d) { EMSignalEvent(d, 2); }},
        {"indirect child signal", EM_KIND_CHILDREN, folder,
         [](uint32_t f, uint32_t) { EMSignalEventChildIndirect(f, 3); }},
        {"collected signal", EM_KIND_COLLECTOR, 0,
         [](uint32_t, uint32_t d) { EMSignalEvent(d, 2); }},
    };
    open(doc, {folder});
    // Gives the neighbour a registration of its own, on an object that is never signalled, so its
    // stat must stay 0 throughout.
    const uint32_t other = reg(neighbour, EM_KIND_OBJECT, 0x03000AFF, 0);
    for (const Case& c : cases) {
        const uint32_t id = reg(fired, c.kind, c.object, 3);
        EXPECT_EQ(0, EMEventsQueryStat(fired)) << c.what;
        c.fire(folder, doc);
        EXPECT_EQ(1, EMEventsQueryStat(fired)) << c.what;
        EXPECT_EQ(0, EMEventsQueryStat(neighbour)) << c.what;
        // Checks only that something came, because a collector returns pairs and the other kinds
        // return registration ids.
        EXPECT_FALSE(query(fired, 8).empty()) << c.what;
        EXPECT_EQ(0, EMEventsQueryStat(fired)) << c.what;
        // Fired again and unregistered unread: nothing is left to tell.
        c.fire(folder, doc);
        EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &id)) << c.what;
        EXPECT_EQ(0, EMEventsQueryStat(fired)) << c.what;
    }
    EXPECT_EQ(EM_OK, EMEventsUnRegister(1, &other));
    EMCloseObject(doc);
}

// Uses no fixture, since the start itself is under test; the first line needs the event manager to
// be stopped at this point.
TEST(HubLife, CallsBeforeStartAndCountedStart) {
    EXPECT_EQ(EM_MUTEX_FAILED, EMOpenObject(1, 0, nullptr));
    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(EM_OK, EMInitialize());
    EXPECT_EQ(EM_OK, EMOpenObject(1, 0, nullptr));
    // Two starts need two stops. The first stop only lowers the count and keeps object 1 known;
    // the second frees the tables.
    EMShutdown();
    EXPECT_EQ(EM_OK, EMSignalEvent(1, 1)); // still started once
    EMShutdown();
    EXPECT_EQ(EM_MUTEX_FAILED, EMSignalEvent(1, 1));
    ASSERT_EQ(EM_OK, EMInitialize());
    EXPECT_EQ(EM_UNKNOWN_OBJECT, EMSignalEvent(1, 1)); // everything was freed
    EMShutdown();
}

} // namespace
