// Start, login and logout, server lists, server data, resources, the busy
// retry and the indexing relay, against the independent object peer.
#include "dsa/dsa.h"
#include "dsa/testhooks.h"

#include "dsa_fixture.h"
#include "osglue/sysclock.h"

#include <cstring>

using dsatest::DsaPeerTest;
using dsatest::host_name;

// Exercises starting and stopping the client library, logging in and out, and the calls that ask
// about or pass data through the server. The DsaStart tests run without a peer and cover the start
// count, profile switches and fixed ids. The DsaPeerTest ones start the peer, make API calls, then
// compare three views: the returned values, the peer's stored attributes read with cmd(), and the
// traffic recorded in requests(). The library keeps one connection per process, shared by counted
// logins, so a test that logs in or shuts down by hand also sets the fixture's logged_in and
// started flags to match.
TEST(DsaStart, LoginBeforeInitializeAndShutdownWithoutStart) {
    orvltest::ScopedInstance instance;
    uint32_t id = 7;
    EXPECT_EQ(DsaLoginHYL("anything", "Orvella", &id, 0, 0), DSAERR_NOT_INITIALIZED);
    EXPECT_EQ(DsaShutdown(), DSAERR_NOT_INITIALIZED);
    EXPECT_EQ(DsaLogoutHYL(0), DSAERR_NOT_INITIALIZED);
}

TEST(DsaStart, CountedStartsAndDirectAccessKey) {
    orvltest::ScopedInstance instance;
    // Starts are counted: two initializations take two successful shutdowns, and the third
    // shutdown finds nothing left to stop.
    EXPECT_EQ(DsaInitialize(), 0);
    EXPECT_EQ(DsaInitialize(), 0);
    EXPECT_EQ(DsaShutdown(), 0);
    EXPECT_EQ(DsaShutdown(), 0);
    EXPECT_EQ(DsaShutdown(), DSAERR_NOT_INITIALIZED);
}

TEST(DsaStart, DirectFileAccessOnlyEverTurnsOn) {
    orvltest::ScopedInstance instance;
    // Both begin as true so that the first EXPECT_FALSE pair proves the hook wrote them.
    bool read = true, write = true;
    ASSERT_EQ(DsaInitialize(), 0);
    orvl::dsa::testhooks::direct_access(&read, &write);
    EXPECT_FALSE(read);
    EXPECT_FALSE(write);
    WrtProfileInt("Common", "Direct File Access", 3);
    ASSERT_EQ(DsaInitialize(), 0);
    // The profile is read again by an initialization of an already started library. Value 3 turns
    // on writing alone; value 1, further down, adds reading.
    orvl::dsa::testhooks::direct_access(&read, &write);
    EXPECT_FALSE(read);
    EXPECT_TRUE(write);
    // Removing the key, or another value, turns nothing off.
    WrtProfileString("Common", "Direct File Access", nullptr);
    ASSERT_EQ(DsaInitialize(), 0);
    WrtProfileInt("Common", "Direct File Access", 7);
    ASSERT_EQ(DsaInitialize(), 0);
    orvl::dsa::testhooks::direct_access(&read, &write);
    EXPECT_FALSE(read);
    EXPECT_TRUE(write);
    WrtProfileInt("Common", "Direct File Access", 1);
    ASSERT_EQ(DsaInitialize(), 0);
    orvl::dsa::testhooks::direct_access(&read, &write);
    EXPECT_TRUE(read);
    EXPECT_TRUE(write);
    // Five initializations were counted above, so shutdown is repeated until it reports that none
    // is left; a single call would leave the library started.
    while (DsaShutdown() == 0) {
    }
}

TEST(DsaStart, NoServerKnown) {
    orvltest::ScopedInstance instance;
    // Nothing answers the probe on this port.
    WrtProfileInt("Orvella Network Services", "Port", 9);
    std::vector<NosServerEntry> list(4);
    // Starts at 5 to show that an empty result is written as 0 and not just left alone.
    uint32_t count = 5;
    EXPECT_EQ(DsaGetServersList(list.data(), 4, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DsaGetZprServerNosName(), DSAERR_CANNOT_CONNECT);
    EXPECT_EQ(DsaShutdownZprServer(), DSAERR_GENERAL_FAULT);
    char name[48];
    DsaUserRecord rec{};
    EXPECT_EQ(DsaGetNosUserInfo(name, &rec), DSAERR_NOT_LOGGED_IN);
    EXPECT_FALSE(DsaCheckIfUsersLoggedIn());
}

TEST(DsaStart, WellKnownIdsAndObjectType) {
    struct Case {
        uint32_t selector;
        uint32_t id;
        DsaResult rc;
    } cases[] = {{0, 0xFF000000u, 0},
                 {10, 0x05000000u, 0},
                 {11, 0x0500000Fu, 0},
                 {20, 0x06000001u, 0},
                 {21, 0x06000000u, 0},
                 {22, 0x06000005u, 0},
                 {30, 0x0600000Fu, 0},
                 {5, 0, 1},
                 {31, 0, 1}};
    for (const Case& c : cases) {
        // The preset value shows that a failing lookup also writes its output: for the unlisted
        // selectors 5 and 31 the id becomes 0 and the result is 1.
        uint32_t id = 0xDEAD;
        EXPECT_EQ(DsaGetWellKnownId(c.selector, &id), c.rc) << c.selector;
        EXPECT_EQ(id, c.id) << c.selector;
    }
    EXPECT_EQ(DsaGetWellKnownId(0, nullptr), 1);
    uint32_t out = 9;
    // The output changes from 9 to 0, which is the selector paired with 0xFF000000 in the table
    // above.
    EXPECT_EQ(DsaIsIdWellKnown(0xFF000000u, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(DsaIsIdWellKnown(0x06000001u, nullptr), 1);
    uint8_t cls = 0;
    // The class is the top byte of the id: 0x0E000123 gives 0x0E.
    EXPECT_EQ(DsaGetObjectType(0x0E000123u, &cls), 0);
    EXPECT_EQ(cls, 0x0E);
    EXPECT_EQ(DsaGetObjectType(1, nullptr), 1);
}

TEST_F(DsaPeerTest, UnknownServerAndOverlongNamesGiveFive) {
    start();
    uint32_t id = 0;
    EXPECT_EQ(DsaLoginHYL("no-such-server", "Orvella", &id, 0, 0), DSAERR_CANNOT_CONNECT);
    std::string long_host = host_name() + std::string(48, 'x');
    EXPECT_EQ(DsaLoginHYL(long_host.c_str(), "Orvella", &id, 0, 0), DSAERR_CANNOT_CONNECT);
    // A user name of 48 characters never equals a stored (47-character) name.
    std::string long_user(48, 'O');
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), long_user.c_str(), &id, 0, 0),
              DSAERR_CANNOT_CONNECT);
    // Nothing stays open after a failed login.
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
    EXPECT_EQ(DsaGetConnection(), nullptr);
}

TEST_F(DsaPeerTest, TwoLoginsShareOneUserAndTheThirdLogoutAnswersTwelve) {
    start();
    uint32_t first = 0, second = 0;
    // The lower-case name finds the same main user that "Orvella" finds in other tests, while
    // DsaGetCurrentUserInfo below reports the name as it was typed here.
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "orvella", &first, 0, 0), 0);
    EXPECT_EQ(first, OBJID_USER_MAIN);
    // The second login shares the first, whatever names it gives.
    ASSERT_EQ(DsaLoginHYL("other", "someone", &second, 0, 0), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(cmd("sessions"), "OK 1");
    int session_opens = 0;
    // Looks at the recorded opens (opcode 3), because a second session open would also betray a
    // login that was not shared.
    for (const auto& r : requests())
        if (r.op == 3 && r.body.substr(0, 4) == "0101")
            ++session_opens;
    EXPECT_EQ(session_opens, 1);
    // ...and the login record of the user on the server object.
    EXPECT_EQ(cmd("get 0x02000000 6004 0x05000000").rfind("OK 5 22", 0), 0u);
    char name[48] = {};
    uint32_t id = 0;
    ASSERT_EQ(DsaGetCurrentUserInfo(name, &id), 0);
    EXPECT_STREQ(name, "orvella");
    EXPECT_EQ(id, first);
    char server[48] = {};
    // The returned length counts the terminating zero.
    EXPECT_EQ(DsaGetServerName(server), host_name().size() + 1);
    EXPECT_EQ(server, host_name());

    // Two logins need two logouts: the first leaves the connection in place, the second closes it
    // and removes the login record.
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_NE(DsaGetConnection(), nullptr);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaGetConnection(), nullptr);
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
    EXPECT_EQ(cmd("get 0x02000000 6004 0x05000000"), "ERR missing");
    EXPECT_EQ(DsaLogoutHYL(0), DSAERR_NOT_LOGGED_IN);
    EXPECT_EQ(DsaGetCurrentUserInfo(name, &id), DSAERR_NOT_LOGGED_IN);
}

TEST_F(DsaPeerTest, EmptyUserNameGivesIdZeroAndNoLoginRecord) {
    start();
    uint32_t id = 99;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    logged_in = true;
    EXPECT_EQ(id, 0u);
    for (const auto& r : requests()) {
        if (r.op == 5) {
            // Bodies are hex text, two characters a byte, so character 12 is byte 6. There the
            // attribute number stands in little-endian order: 74 17 00 00 is 0x1774, or 6004.
            EXPECT_NE(r.body.substr(12, 8), "74170000") << "a 6004 write was sent";
        }
    }
    EXPECT_EQ(cmd("get 0x02000000 6004 0"), "ERR missing");
    // The client type 2 was registered on the session.
    bool type_written = false;
    // Attribute 100 is 64 00 00 00 on the wire and its value starts at character 32, byte 16. The
    // flag is assigned, not accumulated, so the last such write decides.
    for (const auto& r : requests())
        if (r.op == 5 && r.body.substr(12, 8) == "64000000")
            type_written = r.body.substr(32, 8) == "02000000";
    EXPECT_TRUE(type_written);
}

TEST_F(DsaPeerTest, ServerShuttingDownDuringLoginAnswers36) {
    start();
    uint32_t id = 0;
    // The server starts shutting down: the client-type write is refused.
    ASSERT_EQ(cmd("set 0x02000000 6008 0 2 1"), "OK set");
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), DSAERR_SERVER_SHUTTING_DOWN);
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
    // The flag is cleared first so that the next refusal can come from the injected status alone.
    ASSERT_EQ(cmd("set 0x02000000 6008 0 2 0"), "OK set");
    // The same answer injected into the write of a running login.
    ASSERT_EQ(cmd("status 0x8020 op=5"), "OK status");
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), DSAERR_SERVER_SHUTTING_DOWN);
    EXPECT_EQ(DsaGetConnection(), nullptr);
    // Any other refusal of the write is a database fault.
    ASSERT_EQ(cmd("status 0x8009 op=5"), "OK status");
    EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), DSAERR_DATABASE_FAULT);
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
}

TEST_F(DsaPeerTest, LocalLoginWritesTypeSixAndNoLoginRecord) {
    start();
    uint32_t id = 0;
    // The last argument of 1 makes this a local login: the user id is still resolved, but client
    // type 6 is written in place of 2 and no login record appears.
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 1), 0);
    logged_in = true;
    EXPECT_EQ(id, OBJID_USER_MAIN);
    EXPECT_EQ(cmd("get 0x02000000 6004 0x05000000"), "ERR missing");
    bool type6 = false;
    for (const auto& r : requests())
        if (r.op == 5 && r.body.substr(12, 8) == "64000000")
            type6 = r.body.substr(32, 8) == "06000000";
    EXPECT_TRUE(type6);
    // A second login of the process shares the connection.
    uint32_t again = 0;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &again, 0, 1), 0);
    EXPECT_EQ(cmd("sessions"), "OK 1");
}

TEST_F(DsaPeerTest, ServerListAndServerUp) {
    start({"--server", "ALPHA=127.0.0.1:1", "--server", "Beta=127.0.0.1:2"});
    std::vector<NosServerEntry> entries(32);
    uint32_t found = 0;
    // No login: a temporary connection to the local object service.
    ASSERT_EQ(DsaGetHYLServerList(entries.data(), 32, &found), 0);
    // The two configured servers follow one entry at index 0. With a capacity of 2, below, the
    // count is what fitted and not the total.
    EXPECT_EQ(found, 3u);
    EXPECT_STREQ(entries[1].name, "ALPHA");
    EXPECT_STREQ(entries[2].name, "Beta");
    ASSERT_EQ(DsaGetHYLServerList(entries.data(), 2, &found), 0);
    EXPECT_EQ(found, 2u);
    // Names are matched without regard to case, and the empty name on the next line counts as a
    // server that is up.
    EXPECT_TRUE(DsaIsHYLServerUp("beta"));
    EXPECT_TRUE(DsaIsHYLServerUp(""));
    EXPECT_FALSE(DsaIsHYLServerUp("gamma"));
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
}

TEST_F(DsaPeerTest, ServerDataModeAndShutDownFlag) {
    login();
    uint16_t mode = 9;
    ASSERT_EQ(DsaGetServerMode(&mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(DsaGetServerMode(nullptr), 1);
    EXPECT_EQ(DsaCheckServerShutDown(), 0);
    // A stored 2 is reported as 1, so the answer says whether the flag is set and does not pass
    // its value on.
    ASSERT_EQ(cmd("set 0x02000000 6008 0 2 2"), "OK set");
    EXPECT_EQ(DsaCheckServerShutDown(), 1);
    ASSERT_EQ(cmd("set 0x02000000 6008 0 2 0"), "OK set");
    const char title[] = "Front desk";
    // The size includes the terminating zero, 11 bytes for ten characters.
    ASSERT_EQ(DsaSetServerData(6001, 0, OV_TYPE_STRING, sizeof title, title), 0);
    char back[64] = {};
    ASSERT_EQ(DsaGetServerData(6001, 0, OV_TYPE_STRING, sizeof back, back), 0);
    EXPECT_STREQ(back, title);
    EXPECT_EQ(DsaGetServerData(6001, 0, OV_TYPE_STRING, 0, back), 1);
    EXPECT_EQ(DsaGetServerData(6001, 0, OV_TYPE_STRING, 8, nullptr), 1);
    // A missing attribute of the server object.
    EXPECT_EQ(DsaGetServerData(6123, 0, OV_TYPE_DWORD, 4, back), DSAERR_DATABASE_FAULT);
}

TEST_F(DsaPeerTest, ResourcesPassThroughAndFailWith18) {
    login();
    ASSERT_EQ(DsaWriteRscDword(300, 2, 0xA1B2C3D4u), 0);
    uint32_t v = 0;
    ASSERT_EQ(DsaReadRscDword(300, 2, &v), 0);
    EXPECT_EQ(v, 0xA1B2C3D4u);
    ASSERT_EQ(DsaWriteRscString(17, 0, "Unnamed"), 0);
    char s[48] = {};
    ASSERT_EQ(DsaReadRscString(17, 0, sizeof s, s), 0);
    EXPECT_STREQ(s, "Unnamed");
    const uint8_t rec[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(DsaWriteRscStruct(301, 0, sizeof rec, rec), 0);
    uint8_t got[8] = {};
    uint16_t len = 0;
    ASSERT_EQ(DsaReadRscStruct(301, 0, sizeof got, &len, got), 0);
    // The length output is the stored size, 5, not the buffer's 8.
    EXPECT_EQ(len, 5);
    EXPECT_EQ(memcmp(got, rec, 5), 0);
    EXPECT_EQ(DsaReadRscDword(302, 0, &v), DSAERR_DATABASE_FAULT);
    // Type mismatch: a string read as a dword.
    EXPECT_EQ(DsaReadRscDword(17, 0, &v), DSAERR_DATABASE_FAULT);
}

TEST_F(DsaPeerTest, BusyRetryEndsIn21AfterTwentyAttempts) {
    // Each connection stands for a workstation of its own.
    login("Orvella", {"--conflict", "session"});
    // Runs the waits between attempts on a scaled clock, so that using up the retries does not
    // hold up the test in real time.
    orvl::osglue::clock::ScopedScale fast(100);
    // Another connection holds the In Box open and denies everything.
    NosServerEntry e = peer->entry();
    OBJ_CONN_HANDLE other = nullptr;
    ASSERT_EQ(NW_OVObjConnectNamedServer(&other, &e), OBJ_OK);
    ObjectHandle held = 0;
    ASSERT_EQ(
        NW_OVObjOpenObject(other, &held, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, OBJID_IN_BOX, 0, 255, 255),
        OBJ_OK);
    // One attempt is one open request (opcode 3), so the difference in the count is the number of
    // attempts.
    int before = count_op(3);
    uint32_t parent = 0;
    EXPECT_EQ(DsaGetParent(OBJID_IN_BOX, &parent), DSAERR_TIMEOUT);
    EXPECT_EQ(count_op(3) - before, 20);
    EXPECT_EQ(parent, 0u);
    // Released while the retries run: the open goes through.
    std::thread releaser([&] {
        // The close must come after the first refusal and before the twentieth attempt; later than
        // that, the call would end in the timeout tested above.
        orvl::osglue::clock::sleep_ms(1600);
        NW_OVObjCloseObject(other, held);
    });
    EXPECT_EQ(DsaGetParent(OBJID_IN_BOX, &parent), 0);
    // The thread uses other and held by reference, so it has to finish before the connection is
    // dropped.
    releaser.join();
    EXPECT_EQ(parent, OBJID_USER_MAIN);
    NW_OVObjDisconnectServer(other);
    // Any other failure of the open is a database fault.
    EXPECT_EQ(DsaGetParent(OBJID_IN_BOX, &parent), 0);
    // The same call has just succeeded, so the fault that follows comes from the injected status.
    ASSERT_EQ(cmd("status 0x8009 op=3"), "OK status");
    EXPECT_EQ(DsaGetParent(OBJID_IN_BOX, &parent), DSAERR_DATABASE_FAULT);
}

TEST_F(DsaPeerTest, IndexingRelayChecksTheLengthBeforeSending) {
    login();
    uint16_t max = 0;
    ASSERT_EQ(DsaGetMaxTransferSize(&max), 0);
    EXPECT_EQ(max, NW_OVObjGetMaxDataLen(DsaGetConnection()));
    ASSERT_GT(max, 100);
    // One byte more than the connection can carry, so the call must answer 1 and the count of
    // opcode 27 must not move.
    std::vector<uint8_t> request(size_t(max) + 1, 0x5A);
    std::vector<uint8_t> reply(4096);
    uint16_t got = 0;
    int before = count_op(27);
    EXPECT_EQ(DsaEdmsRequest(request.data(), uint16_t(max + 1), reply.data(), 4096, &got), 1);
    EXPECT_EQ(count_op(27), before);
    const uint8_t msg[6] = {1, 0, 2, 0, 9, 9};
    // The peer sends the request back unchanged, which lets the reply be compared with what was
    // sent.
    ASSERT_EQ(DsaEdmsRequest(msg, sizeof msg, reply.data(), 4096, &got), 0);
    ASSERT_EQ(got, sizeof msg);
    EXPECT_EQ(memcmp(reply.data(), msg, sizeof msg), 0);
    ASSERT_EQ(cmd("status 0x8005 op=27"), "OK status");
    EXPECT_EQ(DsaEdmsRequest(msg, sizeof msg, reply.data(), 4096, &got), DSAERR_INTERNAL_FAULT);
}

TEST_F(DsaPeerTest, NetworkUserListWalksTheServersUsers) {
    login("Orvella", {"--server-mode", "2", "--user", "alice:1", "--user", "bob:0"});
    DsaNosUserList* list = nullptr;
    ASSERT_EQ(DsaBeginNosUserList(host_name().c_str(), &list), 0);
    DsaUserRecord rec{};
    ASSERT_EQ(DsaGetNosUser(list, &rec), 0);
    EXPECT_STREQ(rec.nos_name, "alice");
    EXPECT_STREQ(rec.user_name, "alice");
    EXPECT_EQ(rec.attributes, 1u);
    ASSERT_EQ(DsaGetNosUser(list, &rec), 0);
    EXPECT_STREQ(rec.nos_name, "bob");
    EXPECT_EQ(rec.attributes, 0u);
    EXPECT_EQ(DsaGetNosUser(list, &rec), DSAERR_NOS_END_OF_LIST);
    EXPECT_EQ(DsaEndNosUserList(list), 0);
    // An ended list is recognised as such: ending it again or reading from it gives 1, not the
    // end-of-list code.
    EXPECT_EQ(DsaEndNosUserList(list), 1);
    EXPECT_EQ(DsaGetNosUser(list, &rec), 1);
}

TEST_F(DsaPeerTest, ShutdownRequestAndNetworkConnections) {
    login();
    ASSERT_EQ(DsaShutdownZprServer(), 0);
    bool sent = false;
    // Character 2 is byte 1 of the body and character 32 is byte 16. The value 01 00 is a 16-bit
    // 1, the same value that makes the peer refuse logins when it is set in attribute 6008.
    for (const auto& r : requests())
        if (r.op == 5 && r.body.substr(12, 8) == "78170000") // 6008
            sent = r.body.substr(2, 2) == "02" && r.body.substr(32, 4) == "0100";
    EXPECT_TRUE(sent);
    std::vector<NosConnectionRecord> list(8);
    uint32_t found = 0;
    ASSERT_EQ(DsaGetNOSConnectionList(list.data(), 8, &found), 0);
    ASSERT_GE(found, 1u);
    EXPECT_EQ(list[0].display_name, host_name());
    EXPECT_TRUE(DsaCheckIfUsersLoggedIn());
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    logged_in = false;
    EXPECT_FALSE(DsaCheckIfUsersLoggedIn());
}

TEST_F(DsaPeerTest, ShutdownLogsOutWhatIsLeft) {
    login();
    uint32_t id = 0;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), 0);
    // One shutdown with two logins outstanding must drop both and take the login record away, with
    // no logout call made.
    ASSERT_EQ(DsaShutdown(), 0);
    started = false;
    logged_in = false;
    EXPECT_TRUE(wait_for("sessions", "OK 0"));
    EXPECT_EQ(cmd("get 0x02000000 6004 0x05000000"), "ERR missing");
}
TEST_F(DsaPeerTest, NetworkUserInfoOfTheLogin) {
    login();
    char name[48] = {};
    DsaUserRecord rec;
    // The non-zero fill makes stale bytes visible; with a cleared record the title check below
    // would prove nothing.
    memset(&rec, 0x55, sizeof rec);
    ASSERT_EQ(DsaGetNosUserInfo(name, &rec), 0);
    EXPECT_EQ(name, host_name());
    EXPECT_STREQ(rec.nos_name, "Orvella");
    EXPECT_STREQ(rec.user_name, "Orvella");
    EXPECT_EQ(rec.title[0], 0); // the record was zeroed first
    EXPECT_EQ(DsaGetNosUserInfo(nullptr, nullptr), 0);
}
