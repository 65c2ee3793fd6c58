// The server through the real transport, driven by the client library
// remoteobj: objects, attributes, the server object, events, several
// attributes at once, the user and server lists and the packet length.
#include "engine_fixture.h"

#include "remoteobj/remoteobj.h"

#include "osglue/ovtime.h"

#include <pwd.h>

#include <cstring>

namespace enginetest {
namespace {

// Runs the server in earnest over TCP and checks, call by call, the status codes and values that
// the client library hands back. The fixture opens one session in conn before a test starts, and
// connect() adds further sessions where a test needs a second client; all of them are kept in
// conns for TearDown. Tests that open folders or documents must call login_own_user() first, while
// the server object is opened and written without a login. Handles, registrations and enumerations
// belong to the session that made them, so several tests try them from another connection as well.
class ClientTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER), OBJ_OK);
        // The session of a peer that is no administrator.
        SocketsOwnedBy nobody(kNobody);
        // The local above lives until SetUp returns, so of all the connect() calls only this first
        // one runs during its lifetime. Sessions a test opens later are made without it.
        conn = connect();
        ASSERT_NE(conn, nullptr);
    }
    // Connections go before the library's shutdown, and the library before the server fixture.
    // GoogleTest also runs this when SetUp ended in a fatal failure; conns may then be empty and
    // the loop does nothing.
    void TearDown() override {
        for (OBJ_CONN_HANDLE c : conns)
            NW_OVObjDisconnectServer(c);
        NW_OVObjShutdown();
        EngineTest::TearDown();
    }
    // Returns nullptr when the server cannot be reached, and records only connections that
    // succeeded. TearDown disconnects every recorded handle, so a test must not disconnect one
    // itself.
    OBJ_CONN_HANDLE connect() {
        NosServerEntry e{};
        std::strcpy(e.name, "test");
        e.address_length = 16;
        // The first argument is the IPv4 loopback address written as one number, most significant
        // byte first; the port is that of the fixture's server.
        NosEncodeSockAddr(0x7F000001u, port, e.address);
        OBJ_CONN_HANDLE c = nullptr;
        if (NW_OVObjConnectNamedServer(&c, &e) != OBJ_OK)
            return nullptr;
        conns.push_back(c);
        return c;
    }
    // The session logs in as the user of its own account: a session
    // without a login opens no stored object.
    void login_own_user() {
        // The same uid that SetUp gives the socket of conn, so the login name matches the peer's
        // account. The result is null for a uid without an entry and points to storage a later
        // getpwuid call may overwrite, so it is used at once.
        const passwd* pw = getpwuid(kNobody);
        ASSERT_NE(pw, nullptr);
        const uint32_t user = make_user(pw->pw_name);
        // A fatal assertion leaves only this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(user, 0u);
        ObjectHandle reg = 0;
        ASSERT_EQ(NW_OVObjOpenObject(conn, &reg, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0), OBJ_OK);
        const uint32_t kind = 2, zero = 0;
        // The login takes two writes on the registration object: kind 2 in attribute 100, then
        // attribute 6004. The user's id travels as the index of 6004; its value is just zero.
        ASSERT_EQ(NW_OVObjWriteAttribute(conn, reg, 1, OV_TYPE_DWORD, 100, 0, 4, &kind), OBJ_OK);
        ASSERT_EQ(NW_OVObjWriteAttribute(conn, reg, 1, OV_TYPE_DWORD, 6004, user, 4, &zero),
                  OBJ_OK);
    }
    ObjectHandle open_server(OBJ_CONN_HANDLE c) {
        ObjectHandle h = 0;
        // GoogleTest's fatal assertions need a function returning void, so a failed open is only
        // recorded here and the test goes on with whatever is in h, which starts as 0.
        EXPECT_EQ(NW_OVObjOpenObject(c, &h, 1, OBJ_CLASS_SERVER, 0, 0, 3, 0), OBJ_OK);
        return h;
    }

    OBJ_CONN_HANDLE conn = nullptr;
    std::vector<OBJ_CONN_HANDLE> conns;
};

TEST_F(ClientTest, AStoredObjectIsOpenedWrittenReadAndClosed) {
    ASSERT_NO_FATAL_FAILURE(login_own_user());
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(conn, &h, 1, OBJ_CLASS_FOLDER, 0, 0, 15, 0), OBJ_OK);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    // The id carries the object's class, which is why the open by id further down can pass
    // OBJ_CLASS_ANY.
    EXPECT_EQ(ObjIdClass(id), OBJ_CLASS_FOLDER);
    const char name[] = "Letters";
    // sizeof counts the terminator, so 8 bytes are stored for the 7 letters and the value reads
    // back as a complete string.
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, h, 1, OV_TYPE_STRING, 4001, 0, sizeof(name), name),
              OBJ_OK);
    char back[32] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, 4001, 0, sizeof(back), &type, &len, back), OBJ_OK);
    EXPECT_STREQ(back, "Letters");
    EXPECT_EQ(type, OV_TYPE_STRING);
    // A missing attribute of a stored object is the store's code.
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, 4999, 0, sizeof(back), &type, &len, back), 19);
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), 0x8007); // closed twice
    // Opened again by id with class byte 4: the value was kept.
    ASSERT_EQ(NW_OVObjOpenObject(conn, &h, 2, OBJ_CLASS_ANY, id, 0, 1, 0), OBJ_OK);
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, 4001, 0, sizeof(back), &type, &len, back), OBJ_OK);
    EXPECT_STREQ(back, "Letters");
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
}

TEST_F(ClientTest, TheServerObjectAnswersTheDateAndRefusesWhatIsNotItsClients) {
    ObjectHandle h = open_server(conn);
    uint8_t buf[16];
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_CURRENT_DATE_TIME, 0, 16, &type, &len, buf),
              OBJ_OK);
    EXPECT_EQ(len, 16);
    OvDatetime dt{};
    OvDatetimeUnpack(buf, &dt);
    EXPECT_GE(dt.year, 2024);
    // The value needs 16 bytes. A limit of 8 gives ST_READ_FAILED, not a shortened date.
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_CURRENT_DATE_TIME, 0, 8, &type, &len, buf),
              0x800E);
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_CURRENT_DATE_TIME, 1, 16, &type, &len, buf),
              0x8008);
    // This must come before the write of 6001 below, as it relies on the attribute being absent.
    // The server object answers with the engine's own ST_NOT_FOUND, unlike a stored object, whose
    // missing attribute gave the store's code 19.
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, 6001, 0, 16, &type, &len, buf), 0x8014);
    // Only the server's own operations change its records, and this
    // session (a peer account that is no administrator, not logged in) is
    // no administrator.
    const uint32_t one = 1;
    // The check accepts any status from 0x8000 up, so it holds whichever refusal an attribute
    // gets; the attribute number is printed when one is accepted.
    for (uint32_t attr : {102u, 6004u, 6005u, 6011u, 6008u, 6006u, 6007u})
        EXPECT_GE(NW_OVObjWriteAttribute(conn, h, 1, OV_TYPE_DWORD, attr, 0, 4, &one), 0x8000u)
            << attr;
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_SHUT_DOWN, 0, 16, &type, &len, buf), 0x8014);
    // Other attributes are the clients'.
    const char title[] = "Front desk";
    EXPECT_EQ(NW_OVObjWriteAttribute(conn, h, 1, OV_TYPE_STRING, 6001, 0, sizeof(title), title),
              OBJ_OK);
    char back[32] = {};
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, 6001, 0, sizeof(back), &type, &len, back), OBJ_OK);
    EXPECT_STREQ(back, "Front desk");
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
}

TEST_F(ClientTest, AWriteOnTheServerObjectFiresARegistrationOfAnotherSession) {
    OBJ_CONN_HANDLE other = connect();
    ASSERT_NE(other, nullptr);
    const OVObjEventKey key{1, OBJID_SERVER, 0};
    uint16_t n = 0;
    uint32_t reg = 0;
    // The second argument selects the operation: 1 registers keys, 2 removes handles and 3 fetches
    // what has fired. The third is the number of entries passed in or, for a fetch, the room in
    // the result array.
    ASSERT_EQ(NW_OVObjEventFunc(conn, 1, 1, &key, &n, &reg), OBJ_OK);
    ASSERT_EQ(n, 1);
    EXPECT_NE(reg, 0u);
    // Nothing fired yet.
    uint32_t fired[4] = {};
    // An empty fetch here shows that registering does not itself fire, so the single event fetched
    // later comes from the other session's write.
    ASSERT_EQ(NW_OVObjEventFunc(conn, 3, 4, nullptr, &n, fired), OBJ_OK);
    EXPECT_EQ(n, 0);

    ObjectHandle h = open_server(other);
    const char title[] = "x";
    ASSERT_EQ(NW_OVObjWriteAttribute(other, h, 1, OV_TYPE_STRING, 6001, 0, 2, title), OBJ_OK);
    ASSERT_EQ(NW_OVObjEventFunc(conn, 3, 4, nullptr, &n, fired), OBJ_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(fired[0], reg); // the registration's handle, not the manager's id
    // Another session cannot remove this session's registration.
    EXPECT_EQ(NW_OVObjEventFunc(other, 2, 1, &reg, &n, nullptr), 0x8007);
    // The owner can still remove the registration, so the refused attempt from the other session
    // left it in place. Once removed, the same handle is unknown and gives ST_BAD_HANDLE.
    EXPECT_EQ(NW_OVObjEventFunc(conn, 2, 1, &reg, &n, nullptr), OBJ_OK);
    EXPECT_EQ(NW_OVObjEventFunc(conn, 2, 1, &reg, &n, nullptr), 0x8007);
    NW_OVObjCloseObject(other, h);
}

TEST_F(ClientTest, SeveralAttributesAreWrittenAndReadInOneRequest) {
    const uint32_t a = 11, b = 22;
    // No count is passed to the library; the all-zero entry ends the list. The read list below
    // ends the same way.
    const OVObjWriteItem items[] = {{1, OV_TYPE_DWORD, 4, 6100, 0, &a},
                                    {1, OV_TYPE_DWORD, 4, 6101, 3, &b},
                                    {0, 0, 0, 0, 0, nullptr}};
    ObjectHandle h = 0;
    // With OBJ_MULT_OPEN_BY_ID the third argument is an object id, not a handle, and 3 is the
    // access to open with. The new handle comes back in h and stays open for the read that
    // follows.
    ASSERT_EQ(NW_OVObjWriteMultAttr(conn, OBJ_MULT_OPEN_BY_ID, OBJID_SERVER, 3, 0, &h, items),
              OBJ_OK);
    ASSERT_NE(h, 0u);
    uint32_t ra = 0, rb = 0, rc = 0;
    uint8_t sa = 0, sb = 0, sc = 0;
    // 6102 was not written. It is asked for to show that one missing item does not fail the whole
    // request.
    OVObjReadItem reads[] = {{6100, 0, OV_TYPE_DWORD, 0, 4, &sa, nullptr, &ra},
                             {6101, 3, OV_TYPE_DWORD, 0, 4, &sb, nullptr, &rb},
                             {6102, 0, OV_TYPE_DWORD, 0, 4, &sc, nullptr, &rc},
                             {0, 0, 0, 0, 0, nullptr, nullptr, nullptr}};
    ObjectHandle same = h;
    ASSERT_EQ(
        NW_OVObjReadMultAttr(conn, OBJ_MULT_ON_HANDLE | OBJ_MULT_CLOSE, h, 0, 0, &same, reads),
        OBJ_OK);
    EXPECT_EQ(ra, 11u);
    EXPECT_EQ(rb, 22u);
    EXPECT_EQ(sa & OBJ_ITEM_HAS_VALUE, OBJ_ITEM_HAS_VALUE);
    // Each item reports for itself: the request returned OBJ_OK, yet this item lacks the value
    // bit. A caller must test the bit before using the value.
    EXPECT_EQ(sc & OBJ_ITEM_HAS_VALUE, 0);
    EXPECT_EQ(same, 0u); // closed with the last item
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), 0x8007);
}

// The writes of one request on a stored object are committed when the
// request is answered: sqlite3, reading the database file beside the
// server, sees them all; a refused item ends the request with its code and
// keeps the items before it, as single writes would.
TEST_F(ClientTest, AStoredObjectsWritesOfOneRequestAreCommittedTogether) {
    ASSERT_NO_FATAL_FAILURE(login_own_user());
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(conn, &h, 1, OBJ_CLASS_FOLDER, 0, 0, 15, 0), OBJ_OK);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    const uint32_t a = 11, b = 22, c = 33;
    const OVObjWriteItem items[] = {{1, OV_TYPE_DWORD, 4, 6100, 0, &a},
                                    {1, OV_TYPE_DWORD, 4, 6101, 3, &b},
                                    {1, OV_TYPE_DWORD, 4, 6102, 0, &c},
                                    {0, 0, 0, 0, 0, nullptr}};
    ObjectHandle same = h;
    ASSERT_EQ(NW_OVObjWriteMultAttr(conn, OBJ_MULT_ON_HANDLE, h, 0, 0, &same, items), OBJ_OK);
    const std::string db = instance.home() + "/server/Db/attributes.db";
    // Counts the rows of this object only, so attributes of other objects in the same database
    // cannot change the result. The sqlite3 tool ends its output with a newline, hence "3\n".
    auto seen = [&](const char* attrs) {
        const auto r = orvltest::run({"sqlite3", db,
                                      "SELECT count(*) FROM attr WHERE obj=" + std::to_string(id) +
                                          " AND attr IN (" + attrs + ");"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    };
    EXPECT_EQ("3\n", seen("6100,6101,6102"));

    // The second item starts with 2 where the others have 1, and that is the one refused. Of the
    // three, 6110 is kept, 6111 is refused and 6112 is not reached, so one row is counted.
    const OVObjWriteItem refused[] = {{1, OV_TYPE_DWORD, 4, 6110, 0, &a},
                                      {2, OV_TYPE_DWORD, 4, 6111, 0, &b},
                                      {1, OV_TYPE_DWORD, 4, 6112, 0, &c},
                                      {0, 0, 0, 0, 0, nullptr}};
    same = h;
    EXPECT_NE(NW_OVObjWriteMultAttr(conn, OBJ_MULT_ON_HANDLE, h, 0, 0, &same, refused), OBJ_OK);
    EXPECT_EQ("1\n", seen("6110,6111,6112"));
    // A single write afterwards is committed by itself.
    ObjectHandle again = 0;
    // The folder is opened anew by its id, so this write does not depend on what the failed
    // request did to h.
    ASSERT_EQ(NW_OVObjOpenObject(conn, &again, 2, OBJ_CLASS_ANY, id, 0, 3, 0), OBJ_OK);
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, again, 1, OV_TYPE_DWORD, 6120, 0, 4, &c), OBJ_OK);
    EXPECT_EQ("1\n", seen("6120"));
    EXPECT_EQ(NW_OVObjCloseObject(conn, again), OBJ_OK);
}

TEST_F(ClientTest, TheServerObjectsAttributesAreEnumerated) {
    ObjectHandle h = open_server(conn);
    const uint32_t v = 5;
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, h, 1, OV_TYPE_DWORD, 6200, 1, 4, &v), OBJ_OK);
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, h, 1, OV_TYPE_DWORD, 6200, 2, 4, &v), OBJ_OK);
    uint32_t e = 0;
    // Kind 2 enumerates attributes, here limited to 6200, under which two indexes were just
    // written.
    ASSERT_EQ(NW_OVObjBeginEnum(conn, h, 2, 0, 0, 6200, 0, &e), OBJ_OK);
    uint8_t buf[120];
    uint16_t flags = 0, count = 0, size = 0;
    ASSERT_EQ(NW_OVObjReadEnum(conn, h, e, sizeof(buf), &flags, nullptr, &count, &size, buf),
              OBJ_OK);
    ASSERT_EQ(size, 12);
    ASSERT_EQ(count, 2);
    uint32_t idx[2];
    // Records are 12 bytes, with the attribute at offset 4 and the index at offset 8. For i = 1
    // they are read from bytes 16 and 20. memcpy is used because a byte buffer promises no
    // alignment.
    for (int i = 0; i < 2; ++i) {
        uint32_t attr;
        std::memcpy(&attr, buf + 12 * i + 4, 4);
        std::memcpy(&idx[i], buf + 12 * i + 8, 4);
        EXPECT_EQ(attr, 6200u);
    }
    // Only the sum 1 + 2 is checked, so the test does not depend on the order of the records.
    EXPECT_EQ(idx[0] + idx[1], 3u);
    // The enumeration handle is this session's alone.
    OBJ_CONN_HANDLE other = connect();
    // A valid object handle of the other session, so that the refusals below can only be due to
    // the enumeration handle.
    ObjectHandle oh = open_server(other);
    EXPECT_EQ(NW_OVObjReadEnum(other, oh, e, sizeof(buf), &flags, nullptr, &count, &size, buf),
              0x8007);
    EXPECT_EQ(NW_OVObjEndEnum(other, oh, e), 0x8007);
    EXPECT_EQ(NW_OVObjEndEnum(conn, h, e), OBJ_OK);
    EXPECT_EQ(NW_OVObjEndEnum(conn, h, e), 0x8007);
    NW_OVObjCloseObject(other, oh);
    NW_OVObjCloseObject(conn, h);
}

TEST_F(ClientTest, UsersAndServersComeFromTheNetworkServices) {
    char name[64] = {};
    uint32_t ctx = 0;
    ASSERT_EQ(OVObjGetFirstUserName(conn, "", name, sizeof(name), &ctx), OBJ_OK);
    EXPECT_STREQ(name, NOS_BUILTIN_USER); // mode 1: the shared user only
    EXPECT_EQ(OVObjGetNextUserName(conn, ctx, name, sizeof(name)), NOSERR_NO_MORE_USERS);
    // The enumeration ended with its last name.
    EXPECT_EQ(OVObjGetNextUserName(conn, ctx, name, sizeof(name)), 0x8007);

    NosUserRecord rec{};
    ASSERT_EQ(OVObjGetUserAttr(conn, "", NOS_BUILTIN_USER, &rec), OBJ_OK);
    EXPECT_EQ(rec.user_type, 1u);

    NosServerEntry self{};
    ASSERT_EQ(NW_OVObjGetServerByIndex(conn, 0, &self), OBJ_OK);
    EXPECT_GT(std::strlen(self.name), 0u);
    uint32_t ip = 0;
    uint16_t p = 0;
    // Entry 0 is the answering server itself: its decoded port must be the one the fixture
    // connected to.
    ASSERT_EQ(NosDecodeSockAddr(self.address, &ip, &p), 1);
    EXPECT_EQ(p, port);
    NosServerEntry past{};
    EXPECT_EQ(NW_OVObjGetServerByIndex(conn, 200, &past), OBJERR_NO_MORE_SERVERS);
}

TEST_F(ClientTest, ThePacketLengthIsNegotiatedDownNeverUp) {
    const uint16_t before = NW_OVObjGetMaxDataLen(conn);
    ASSERT_EQ(OVObjNegoPacketLen(conn), OBJ_OK);
    // An unchanged length passes too; only growth would be wrong.
    EXPECT_LE(NW_OVObjGetMaxDataLen(conn), before);
    // The session still works at the negotiated length.
    ObjectHandle h = open_server(conn);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
}

TEST_F(ClientTest, AnOperationTheClassDoesNotOfferIsRefusedAndTheHandleStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(login_own_user());
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(conn, &h, 1, OBJ_CLASS_FOLDER, 0, 0, 15, 0), OBJ_OK);
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    // The server object offers no data, no parent and no id.
    ObjectHandle s = open_server(conn);
    EXPECT_GE(NW_OVObjGetId(conn, s, &id), 0x8000);
    ObjectId parent = 0;
    EXPECT_GE(NW_OVObjGetParent(conn, s, &parent), 0x8000);
    EXPECT_GE(NW_OVObjSetDataContext(conn, s, 1, 1, 1), 0x8000);
    // Closing succeeds only on an open handle, so this shows that the three refusals above left s
    // open.
    EXPECT_EQ(NW_OVObjCloseObject(conn, s), OBJ_OK);
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
}

TEST_F(ClientTest, StoredObjectsAreLinkedAndEnumerated) {
    ASSERT_NO_FATAL_FAILURE(login_own_user());
    ObjectHandle folder = 0, doc = 0;
    ASSERT_EQ(NW_OVObjOpenObject(conn, &folder, 1, OBJ_CLASS_FOLDER, 0, 0, 15, 0), OBJ_OK);
    ObjectId fid = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, folder, &fid), OBJ_OK);
    ASSERT_EQ(NW_OVObjOpenObject(conn, &doc, 1, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0), OBJ_OK);
    ASSERT_EQ(NW_OVObjSetParent(conn, doc, fid), OBJ_OK);
    ObjectId parent = 0;
    ASSERT_EQ(NW_OVObjGetParent(conn, doc, &parent), OBJ_OK);
    EXPECT_EQ(parent, fid);
    ObjectId did = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, doc, &did), OBJ_OK);
    uint32_t e = 0;
    // Kind 1 enumerates child objects, here only those of the document class. The link was made
    // from the child's side by NW_OVObjSetParent.
    ASSERT_EQ(NW_OVObjBeginEnum(conn, folder, 1, OBJ_CLASS_DOCUMENT, 0, 0, 0, &e), OBJ_OK);
    uint8_t buf[64];
    uint16_t flags = 0, count = 0, size = 0;
    ASSERT_EQ(NW_OVObjReadEnum(conn, folder, e, sizeof(buf), &flags, nullptr, &count, &size, buf),
              OBJ_OK);
    ASSERT_EQ(count, 1);
    ObjectId child = 0;
    // A child's record begins with its 4-byte object id.
    std::memcpy(&child, buf, 4);
    EXPECT_EQ(child, did);
    EXPECT_EQ(NW_OVObjEndEnum(conn, folder, e), OBJ_OK);
    EXPECT_EQ(NW_OVObjDeleteObject(conn, doc), OBJ_OK);
    // Deleting the object does not use up its handle, which still has to be closed and closes
    // normally.
    EXPECT_EQ(NW_OVObjCloseObject(conn, doc), OBJ_OK);
    EXPECT_EQ(NW_OVObjCloseObject(conn, folder), OBJ_OK);
}

} // namespace
} // namespace enginetest
