// Requests about the server against the independent peer: the server list,
// users, indexing messages, the negotiated packet length, unsupported
// functions, the client word, and connecting through the server list.
#include "peer_fixture.h"

#include "remoteobj/wire.h"

#include <cstring>
#include <fstream>
#include <sstream>

// The peer lists itself at index 0 under its --host-name, and the --server options follow in the
// order given, so the two options here make index 3 the first one past the end.
TEST_F(PeerTest, ServerListEntriesAndTheEnd) {
    std::string long_name(60, 'L');
    start({"--host-name", "ORVHOST", "--server", "ALPHA=10.1.2.3:40739", "--server",
           long_name + "=10.9.9.9:1234"});
    NosServerEntry e;
    // Filling the entry with 'x' means the name comparison passes only if the call writes the
    // terminator itself.
    memset(&e, 'x', sizeof e);
    ASSERT_EQ(NW_OVObjGetServerByIndex(conn, 0, &e), OBJ_OK);
    EXPECT_STREQ(e.name, "ORVHOST");
    // The 16 bytes are laid out as an IPv4 socket address: family 2 in byte 0, the port in bytes 2
    // and 3 with the high byte first, the address in bytes 4 to 7. The loopback address therefore
    // starts with 127.
    EXPECT_EQ(e.address_length, 16);
    EXPECT_EQ(e.address[0], 2);
    EXPECT_EQ((e.address[2] << 8) | e.address[3], peer->port());
    EXPECT_EQ(e.address[4], 127);

    // Entry 0 is good enough to connect with.
    OBJ_CONN_HANDLE again = nullptr;
    ASSERT_EQ(NW_OVObjConnectNamedServer(&again, &e), OBJ_OK);
    // This connection was not opened through connect(), so it is added to the list by hand;
    // TearDown then disconnects it before shutting the client down.
    extra.push_back(again);

    ASSERT_EQ(NW_OVObjGetServerByIndex(conn, 1, &e), OBJ_OK);
    EXPECT_STREQ(e.name, "ALPHA");
    EXPECT_EQ(e.address[4], 10);
    EXPECT_EQ(e.address[7], 3);
    // A 60-character name fills the 48-byte field: terminated in the entry.
    ASSERT_EQ(NW_OVObjGetServerByIndex(conn, 2, &e), OBJ_OK);
    EXPECT_LT(strnlen(e.name, sizeof e.name), sizeof e.name);
    EXPECT_EQ(std::string(e.name).substr(0, 10), long_name.substr(0, 10));
    // Past the end: the server's 0x8013 becomes 34.
    EXPECT_EQ(NW_OVObjGetServerByIndex(conn, 3, &e), OBJERR_NO_MORE_SERVERS);
    EXPECT_EQ(NW_OVObjGetServerByIndex(conn, 0, nullptr), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, UserTypesAndUserNames) {
    std::string long_user(70, 'u');
    start(
        {"--server-mode", "2", "--user", "alice:1", "--user", "bob:0", "--user", long_user + ":0"});
    NosUserRecord rec;
    memset(&rec, 0, sizeof rec);
    // 77 is neither of the types configured below, so reading 1 proves the call stored a value.
    // Set again before the unknown user, it shows that a failed lookup leaves the record's type
    // alone.
    rec.user_type = 77;
    ASSERT_EQ(OVObjGetUserAttr(conn, "ORVPEER", "alice", &rec), OBJ_OK);
    EXPECT_EQ(rec.user_type, 1u);
    ASSERT_EQ(OVObjGetUserAttr(conn, "ORVPEER", "bob", &rec), OBJ_OK);
    EXPECT_EQ(rec.user_type, 0u);
    rec.user_type = 77;
    EXPECT_EQ(OVObjGetUserAttr(conn, "ORVPEER", "nobody", &rec), 16);
    EXPECT_EQ(rec.user_type, 77u);

    std::vector<std::string> names;
    char name[64];
    uint32_t ctx = 0;
    ASSERT_EQ(OVObjGetFirstUserName(conn, "ORVPEER", name, sizeof name, &ctx), OBJ_OK);
    names.push_back(name);
    uint16_t rc;
    // The loop ends on any status other than OBJ_OK, so the status is checked afterwards to tell
    // the end of the list from a real failure.
    while ((rc = OVObjGetNextUserName(conn, ctx, name, sizeof name)) == OBJ_OK)
        names.push_back(name);
    EXPECT_EQ(rc, 13); // end of the list, passed through
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "alice");
    EXPECT_EQ(names[1], "bob");
    // The 64-byte field arrives full and unterminated: cut inside the buffer.
    EXPECT_EQ(names[2], long_user.substr(0, 63));

    // Four bytes hold three characters and the terminator, so "alice" comes back as "ali", and the
    // cut still counts as success.
    char tiny[4];
    ASSERT_EQ(OVObjGetFirstUserName(conn, "ORVPEER", tiny, sizeof tiny, &ctx), OBJ_OK);
    EXPECT_STREQ(tiny, "ali");
    EXPECT_EQ(OVObjGetFirstUserName(conn, "ORVPEER", tiny, 0, &ctx), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, IndexingMessagesAreRelayed) {
    start();
    const char msg[] = "index me";
    char reply[64];
    uint16_t len = 0;
    // Until told otherwise the peer echoes the message. The length sent is sizeof msg, which
    // includes the terminator, so the reply can be compared as a string.
    ASSERT_EQ(NW_OVObjEdmsRequest(conn, msg, sizeof msg, reply, sizeof reply, &len), OBJ_OK);
    ASSERT_EQ(len, sizeof msg);
    EXPECT_STREQ(reply, msg);
    // This replaces the echo with a fixed five-byte reply, whatever message is sent.
    ASSERT_EQ(peer->command("edms 0102030405"), "OK edms");
    ASSERT_EQ(NW_OVObjEdmsRequest(conn, msg, sizeof msg, reply, sizeof reply, &len), OBJ_OK);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(reply[4], 5);
    // A reply longer than the caller's capacity is the server's 0x8005.
    EXPECT_EQ(NW_OVObjEdmsRequest(conn, msg, sizeof msg, reply, 2, &len), 0x8005);
    EXPECT_EQ(NW_OVObjEdmsRequest(conn, msg, 0, reply, sizeof reply, &len), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, NegotiatedPacketLength2048GivesDataLength2026) {
    start({"--max-payload", "2048"});
    // Data length is the payload less 22 bytes: 4074 matches a payload of 4096 before negotiation,
    // and 2048 - 22 gives 2026 after it. Stream data has 4 bytes less, 2022.
    EXPECT_EQ(NW_OVObjGetMaxDataLen(conn), 4074);
    ASSERT_EQ(OVObjNegoPacketLen(conn), OBJ_OK);
    EXPECT_EQ(NW_OVObjGetMaxDataLen(conn), 2026);
    EXPECT_EQ(OVObjGetMaxStreamDataLen(conn), 2022);
    EXPECT_EQ(peer->command("maxpayload"), "OK 2048");

    // Blocks of the new size go through; a larger one is refused before sending.
    ObjectHandle h = create(OBJ_CLASS_DOCUMENT);
    std::vector<uint8_t> block(2026, 0x5A);
    ASSERT_EQ(NW_OVObjSetDataContext(conn, h, 1, 1, OBJ_DATA_WRITE), OBJ_OK);
    EXPECT_EQ(NW_OVObjWriteData(conn, h, 2026, block.data()), OBJ_OK);
    block.resize(2027);
    EXPECT_EQ(NW_OVObjWriteData(conn, h, 2027, block.data()), OBJERR_BAD_PARAMETER);
    EXPECT_EQ(NW_OVObjEndDataContext(conn, h), OBJ_OK);
}

TEST_F(PeerTest, UnsupportedFunctionsPassTheServerStatusThrough) {
    start();
    uint16_t result = 0;
    uint8_t data[2] = {1, 2};
    uint8_t reply[8];
    EXPECT_EQ(NW_OVObjExtendedFunc(conn, 1, 2, sizeof data, data, sizeof reply, &result, reply),
              0x8008);
    // With a data length of 0 the same call gives the client's parameter error instead of the
    // server's 0x8008.
    EXPECT_EQ(NW_OVObjExtendedFunc(conn, 1, 2, 0, data, sizeof reply, &result, reply),
              OBJERR_BAD_PARAMETER);
    uint32_t resume = 0, a = 0, b = 0;
    uint8_t buffer[64];
    EXPECT_EQ(NW_OVObjNetUserEnum(conn, 0, 0, &resume, buffer, sizeof buffer, &a, &b), 0x8001);
}

namespace {

// Joins the eight characters after " word=" of each request line, each followed by a space, so a
// comparison checks the number of requests as well as their words.
std::string words_of(const std::string& path) {
    std::ifstream f(path);
    std::string line, out;
    while (std::getline(f, line)) {
        size_t at = line.find(" word=");
        if (line.rfind("REQ ", 0) == 0 && at != std::string::npos)
            out += line.substr(at + 6, 8) + " ";
    }
    return out;
}

} // namespace

TEST_F(PeerTest, ClientKindOneSendsTheLocalAddress) {
    orvltest::TempDir dir;
    start({"--trace", dir.file("t")}, OBJ_CLIENT_KIND_API);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    NW_OVObjCloseObject(conn, h);
    EXPECT_EQ(words_of(dir.file("t")), "7f000001 7f000001 ");
}

TEST_F(PeerTest, ClientKindTwoSendsZero) {
    orvltest::TempDir dir;
    start({"--trace", dir.file("t")}, OBJ_CLIENT_KIND_WRAPPER);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    NW_OVObjCloseObject(conn, h);
    EXPECT_EQ(words_of(dir.file("t")), "00000000 00000000 ");
}

// start() is not used because the peer's port must be in the profile before the client is
// initialised, and it is known only once the peer runs. conn stays null, so the calls below pass
// c.
TEST_F(PeerTest, ConnectServerTakesTheFirstServerOfTheList) {
    // The local host is the first entry of the list; let it name the peer's
    // port, which the peer also answers the probe on.
    peer = std::make_unique<objkit::ObjPeer>(std::vector<std::string>{"--probe"});
    ASSERT_TRUE(peer->started());
    WrtProfileString("Orvella Network Services", "Port", std::to_string(peer->port()).c_str());
    WrtProfileInt("Object API", "Timeout", 20);
    ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_API), OBJ_OK);
    // TearDown shuts the client down only when this is set, which start() would otherwise do.
    initialized = true;
    EXPECT_EQ(NW_OVObjConnectServer(nullptr), OBJERR_BAD_PARAMETER);
    OBJ_CONN_HANDLE c = nullptr;
    ASSERT_EQ(NW_OVObjConnectServer(&c), OBJ_OK);
    extra.push_back(c);
    EXPECT_TRUE(peer_says("sessions", "OK 1"));
    ObjectId parent = 0;
    ObjectHandle h = 0;
    ASSERT_EQ(NW_OVObjOpenObject(c, &h, 2, 4, OBJID_IN_BOX, 0, 1, 0), OBJ_OK);
    ASSERT_EQ(NW_OVObjGetParent(c, h, &parent), OBJ_OK);
    EXPECT_EQ(parent, OBJID_USER_MAIN);
}
