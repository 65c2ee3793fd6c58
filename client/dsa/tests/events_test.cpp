// Server events: registrations, the fetch of fired registrations in batches
// of ten, the idle poll, delivery to message-bus windows and callbacks, and
// the error notice 32 when the connection drops.
#include "dsa/dsa.h"
#include "dsa/testhooks.h"

#include "dsa_fixture.h"
#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"

#include <QApplication>

#include <algorithm>
#include <set>

using dsatest::DsaPeerTest;
namespace mb = orvl::msgbus;
namespace hooks = orvl::dsa::testhooks;

namespace {

std::vector<DsaEventRegistration*> g_delivered;
std::vector<uint16_t> g_words;

void record(uint16_t word, DsaEventRegistration* r) {
    g_words.push_back(word);
    g_delivered.push_back(r);
}

struct Message {
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
};

// A window of the message bus owned by the test's main thread.
class Inbox {
public:
    Inbox() {
        orvl::guitest::app();
        handle = mb::register_window("DsaTest", "Inbox", false,
                                     [this](uint32_t m, uint64_t w, int64_t l) {
                                         got.push_back({m, w, l});
                                         return int64_t(0);
                                     });
    }
    ~Inbox() {
        if (handle)
            mb::unregister_window(handle);
    }
    bool wait(size_t n) {
        return orvl::guitest::wait_until([&] { return got.size() >= n; }, 10000);
    }
    mb::WindowHandle handle = 0;
    std::vector<Message> got;
};

class EventTest : public DsaPeerTest {
protected:
    void SetUp() override {
        g_delivered.clear();
        g_words.clear();
    }
    // Fetches of fired registrations (opcode 19, function 3) so far.
    int fetches() {
        int n = 0;
        for (const auto& r : requests())
            n += r.op == 19 && r.body.substr(0, 4) == "0300";
        return n;
    }
};

} // namespace

TEST_F(EventTest, TwelveFiredEventsComeAsTenPlusTwo) {
    login();
    std::vector<DsaEventRegistration*> regs(12);
    for (auto*& r : regs)
        ASSERT_EQ(DsaRegisterEventCallback(OBJID_IN_BOX, DSA_EVENT_OBJECT, 0, &r, record), 0);
    std::set<uint32_t> ids;
    for (auto* r : regs) {
        EXPECT_EQ(r->signature, DSA_SIG_EVENT);
        EXPECT_NE(r->server_id, 0u);
        ids.insert(r->server_id);
    }
    EXPECT_EQ(ids.size(), 12u);
    ASSERT_EQ(cmd("signal 0x06000001"), "OK signal");
    // Any request: its reply carries the events bit, which fetches 10; the
    // fetch's own reply carries it again, which fetches the last 2.
    uint16_t mode = 0;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    ASSERT_EQ(g_delivered.size(), 12u);
    EXPECT_EQ(fetches(), 2);
    std::set<DsaEventRegistration*> seen(g_delivered.begin(), g_delivered.end());
    EXPECT_EQ(seen, std::set<DsaEventRegistration*>(regs.begin(), regs.end()));
    EXPECT_TRUE(std::all_of(g_words.begin(), g_words.end(), [](uint16_t w) { return w == 0; }));
    // Nothing more is fetched when nothing fired.
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    EXPECT_EQ(fetches(), 2);
    for (auto* r : regs)
        EXPECT_EQ(DsaUnregisterEvent(r), 0);
    EXPECT_EQ(cmd("regs"), "OK 0");
}

TEST_F(EventTest, PollFetchesAt5000IdleAndNotAt4999) {
    login();
    DsaEventRegistration* r = nullptr;
    ASSERT_EQ(DsaRegisterEventCallback(OBJID_OUT_BOX, DSA_EVENT_OBJECT, 0, &r, record), 0);
    ASSERT_EQ(cmd("signal 0x06000000"), "OK signal");
    uint32_t last = hooks::last_traffic();
    EXPECT_EQ(hooks::poll_events_at(last + 4999), 0);
    EXPECT_EQ(fetches(), 0);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_EQ(hooks::poll_events_at(last + 5000), 0);
    EXPECT_EQ(fetches(), 1);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0], r);
    // The unsigned difference of ticks survives the wrap of the clock.
    ASSERT_EQ(cmd("signal 0x06000000"), "OK signal");
    last = hooks::last_traffic();
    EXPECT_EQ(hooks::poll_events_at(last - 1), 0); // 0xFFFFFFFF ms later
    EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(EventTest, PollOnTheScaledProcessClock) {
    login();
    DsaEventRegistration* r = nullptr;
    ASSERT_EQ(DsaRegisterEventCallback(0x06000004u, DSA_EVENT_OBJECT, 0, &r, record), 0);
    ASSERT_EQ(cmd("signal 0x06000004"), "OK signal");
    // Just after a request: no fetch.
    EXPECT_EQ(DsaPollEvents(), 0);
    EXPECT_TRUE(g_delivered.empty());
    orvl::osglue::clock::ScopedScale fast(1000);
    orvl::osglue::clock::sleep_ms(5000);
    EXPECT_EQ(DsaPollEvents(), 0);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0], r);
    // Once idle, a poll without a login answers the connection check.
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    logged_in = false;
    orvl::osglue::clock::sleep_ms(5000);
    EXPECT_EQ(DsaPollEvents(), DSAERR_NOT_LOGGED_IN);
}

TEST_F(EventTest, BadKindsAndArgumentsLeaveNoRegistration) {
    login();
    for (uint16_t kind : {uint16_t(0), uint16_t(3), uint16_t(0xFFFF)}) {
        DsaEventRegistration* r = reinterpret_cast<DsaEventRegistration*>(1);
        EXPECT_EQ(DsaRegisterEventCallback(OBJID_IN_BOX, kind, 6, &r, record), 1) << kind;
        EXPECT_EQ(r, nullptr);
    }
    DsaEventRegistration* r = nullptr;
    EXPECT_EQ(DsaRegisterEventCallback(OBJID_IN_BOX, 1, 0, nullptr, record), 1);
    EXPECT_EQ(DsaRegisterEventCallback(OBJID_IN_BOX, 1, 0, &r, nullptr), 1);
    EXPECT_EQ(DsaRegisterEventMsg(OBJID_IN_BOX, 1, 0, nullptr, 1, 0x400), 1);
    EXPECT_EQ(cmd("regs"), "OK 0");
    // A refusal of the server: 28 and nothing kept.
    ASSERT_EQ(cmd("status 0x8012 op=19"), "OK status");
    EXPECT_EQ(DsaRegisterEventCallback(OBJID_IN_BOX, 2, 6, &r, record), DSAERR_EVENT_FAULT);
    EXPECT_EQ(r, nullptr);
    // Handles that are not registrations.
    DsaEventRegistration forged{};
    forged.signature = DSA_SIG_EVENT;
    EXPECT_EQ(DsaUnregisterEvent(&forged), 1);
    EXPECT_EQ(DsaUnregisterEvent(nullptr), 1);
}

TEST_F(EventTest, ChildRegistrationAndCancelledIdsAreIgnored) {
    login();
    DsaEventRegistration* children = nullptr;
    DsaEventRegistration* gone = nullptr;
    ASSERT_EQ(DsaRegisterEventCallback(OBJID_USER_MAIN, DSA_EVENT_CHILDREN, OBJ_CLASS_FOLDER,
                                       &children, record),
              0);
    ASSERT_EQ(DsaRegisterEventCallback(OBJID_SCAN, DSA_EVENT_OBJECT, 0, &gone, record), 0);
    // The cancel fails at the server: the client frees the registration anyway.
    ASSERT_EQ(cmd("status 0x8007 op=19"), "OK status");
    EXPECT_EQ(DsaUnregisterEvent(gone), DSAERR_EVENT_FAULT);
    EXPECT_EQ(DsaUnregisterEvent(gone), 1);
    ASSERT_EQ(cmd("signal 0x06000002"), "OK signal");
    ASSERT_EQ(cmd("signalchild 0x05000000 6"), "OK signalchild");
    uint16_t mode = 0;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0], children);
}

TEST_F(EventTest, FiredEventsArePostedToTheirWindow) {
    Inbox inbox;
    ASSERT_NE(inbox.handle, 0u);
    login();
    DsaEventRegistration* r = nullptr;
    ASSERT_EQ(DsaRegisterEventMsg(OBJID_IN_BOX, DSA_EVENT_OBJECT, 0, &r, inbox.handle, 0x4F0), 0);
    EXPECT_EQ(r->flags, DSA_EVENT_BY_MESSAGE);
    ASSERT_EQ(cmd("signal 0x06000001"), "OK signal");
    uint16_t mode = 0;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    ASSERT_TRUE(inbox.wait(1));
    EXPECT_EQ(inbox.got[0].msg, 0x4F0u);
    EXPECT_EQ(inbox.got[0].wparam, 0u);
    EXPECT_EQ(inbox.got[0].lparam, int64_t(reinterpret_cast<intptr_t>(r)));
    // A window that went away is skipped.
    mb::unregister_window(inbox.handle);
    inbox.handle = 0;
    ASSERT_EQ(cmd("signal 0x06000001"), "OK signal");
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    orvl::guitest::spin(50);
    EXPECT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(r->flags & DSA_EVENT_POST_FAILED, 0);
    // Logout cancels the registrations at the server.
    EXPECT_EQ(cmd("regs"), "OK 1");
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    logged_in = false;
    EXPECT_EQ(cmd("regs"), "OK 0");
}

TEST_F(EventTest, DroppedConnectionPostsNotice32) {
    Inbox inbox;
    Inbox other;
    login();
    ASSERT_EQ(DsaRegisterErrorNotification(inbox.handle, DSAERR_COMMUNICATION_LOST, 0x500), 0);
    // A second registration of the same window and code only replaces the message.
    ASSERT_EQ(DsaRegisterErrorNotification(inbox.handle, DSAERR_COMMUNICATION_LOST, 0x501), 0);
    ASSERT_EQ(DsaRegisterErrorNotification(other.handle, DSAERR_COMMUNICATION_LOST, 0x502), 0);
    ASSERT_EQ(DsaUnRegisterErrorNotification(other.handle, 0), 0);
    ASSERT_EQ(cmd("dropall"), "OK dropall");
    uint16_t mode = 0;
    EXPECT_EQ(DsaGetServerMode(&mode), DSAERR_DATABASE_FAULT);
    ASSERT_TRUE(inbox.wait(1));
    orvl::guitest::spin(50);
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0].msg, 0x501u);
    EXPECT_EQ(inbox.got[0].wparam, uint64_t(DSAERR_COMMUNICATION_LOST));
    EXPECT_EQ(inbox.got[0].lparam, 0);
    EXPECT_TRUE(other.got.empty());
    // Other failures notify nothing: a refused argument, a call without a
    // login and a login that finds no server, with the notice registered.
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    logged_in = false;
    ASSERT_EQ(DsaLoginHYL(dsatest::host_name().c_str(), "Orvella", &user_id, 0, 0), 0);
    ASSERT_EQ(DsaRegisterErrorNotification(inbox.handle, DSAERR_COMMUNICATION_LOST, 0x503), 0);
    EXPECT_EQ(DsaGetServerMode(nullptr), DSAERR_INVALID_PARAMETER);
    ASSERT_EQ(DsaLogoutHYL(1), 0); // the notice registration stays
    EXPECT_EQ(DsaGetServerMode(&mode), DSAERR_NOT_LOGGED_IN);
    uint32_t nobody = 0;
    EXPECT_EQ(DsaLoginHYL("no-such-server", "Orvella", &nobody, 0, 0), DSAERR_CANNOT_CONNECT);
    orvl::guitest::spin(50);
    EXPECT_EQ(inbox.got.size(), 1u);
    EXPECT_TRUE(other.got.empty());
}

TEST_F(EventTest, ServerStoppingMidCallPostsNoticeAndAnswersItsOwnCode) {
    Inbox inbox;
    login();
    ASSERT_EQ(DsaRegisterErrorNotification(inbox.handle, DSAERR_COMMUNICATION_LOST, 0x510), 0);
    // The reply never comes whole: the connection closes in the middle.
    ASSERT_EQ(cmd("closemid op=16"), "OK closemid");
    DsaSet* set = nullptr;
    EXPECT_EQ(DsaEstablishSet(OBJ_CLASS_FOLDER, OBJID_USER_MAIN, 0, &set, nullptr),
              DSAERR_DATABASE_FAULT);
    EXPECT_EQ(set, nullptr);
    ASSERT_TRUE(inbox.wait(1));
    EXPECT_EQ(inbox.got[0].wparam, uint64_t(DSAERR_COMMUNICATION_LOST));
}
