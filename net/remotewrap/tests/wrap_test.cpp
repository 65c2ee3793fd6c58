// The wrapper classes and resource functions against the independent peer.
#include "remotewrap/remotewrap.h"

#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Opcodes of the requests in a peer trace, in order.
std::vector<int> traced_ops(const std::string& path) {
    // A trace that can't be opened gives an empty list, not an error, so callers compare counts or
    // look for particular opcodes.
    std::ifstream f(path);
    std::string line;
    std::vector<int> ops;
    while (std::getline(f, line)) {
        size_t at = line.find(" op=");
        // Only lines that begin with "REQ " count. The number starts four characters after the
        // match, past " op=", and stoi stops at the first character that is no digit.
        if (line.rfind("REQ ", 0) == 0 && at != std::string::npos)
            ops.push_back(std::stoi(line.substr(at + 4)));
    }
    return ops;
}

// Runs a test against a peer process of its own with one connection, conn, already made. Each test
// calls start() first. The members are destroyed in reverse order, so the peer goes before the
// directory that holds its trace.
class WrapTest : public ::testing::Test {
protected:
    // Extra options come before the trace and probe options added here. If the peer does not
    // start, conn stays null and TearDown skips both its peer check and the disconnect.
    void start(std::vector<std::string> options = {}) {
        options.push_back("--trace");
        options.push_back(trace_dir.file("trace"));
        options.push_back("--probe");
        peer = std::make_unique<objkit::ObjPeer>(options);
        ASSERT_TRUE(peer->started());
        // The first server of the list is the local host on this port.
        WrtProfileString("Orvella Network Services", "Port", std::to_string(peer->port()).c_str());
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_API), OBJ_OK);
        NosServerEntry e = peer->entry();
        ASSERT_EQ(NW_OVObjConnectNamedServer(&conn, &e), OBJ_OK);
    }
    void TearDown() override {
        // The peer is asked for protocol violations while the connection is still up, so a test
        // that passes its own checks still fails if the peer counted one.
        if (peer && peer->started()) {
            EXPECT_EQ(cmd("violations"), "OK 0");
        }
        if (conn) {
            // Undoes start() in reverse: the connection is closed before the client is shut down.
            NW_OVObjDisconnectServer(conn);
            NW_OVObjShutdown();
        }
    }
    std::vector<int> ops() { return traced_ops(trace_dir.file("trace")); }
    std::string cmd(const std::string& line) { return peer->command(line); }
    // Waits (briefly) until a peer count reaches the value.
    bool wait_for(const std::string& line, const std::string& answer) {
        // At most 200 tries with 10 ms between them, so about two seconds before giving up.
        // Session counts need this because the peer may notice a connect or disconnect a little
        // later than the caller.
        for (int i = 0; i < 200; ++i) {
            if (cmd(line) == answer)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir trace_dir;
    std::unique_ptr<objkit::ObjPeer> peer;
    OBJ_CONN_HANDLE conn = nullptr;
};

} // namespace

// Covers the two ways to construct an object: with a status pointer it makes and later closes its
// own connection, with a handle it borrows the caller's and must leave it open.
TEST_F(WrapTest, OwnConnectionIsMadeAndClosedWithTheObject) {
    start();
    EXPECT_TRUE(wait_for("sessions", "OK 1"));
    {
        // Preset to a value that is not OBJ_OK, so a constructor that never wrote the status would
        // be caught.
        uint16_t rc = 0xFFFF;
        NW_ObjObject own(&rc);
        ASSERT_EQ(rc, OBJ_OK);
        ASSERT_NE(own.GetConnection(), nullptr);
        EXPECT_NE(own.GetConnection(), conn);
        // The second session at the peer proves that a real connection was made, besides the
        // differing handle.
        EXPECT_TRUE(wait_for("sessions", "OK 2"));
        ASSERT_EQ(own.Open(OBJID_IN_BOX, 1), OBJ_OK);
        EXPECT_EQ(own.GetParent(), OBJID_USER_MAIN);
    }
    // Its connection is gone, the caller's stays and the client's count is back.
    EXPECT_TRUE(wait_for("sessions", "OK 1"));
    EXPECT_EQ(cmd("handles"), "OK 0");
    {
        // The cast picks the constructor that takes a status pointer, since a bare nullptr could
        // also match the one taking a connection. With nowhere to put the status, no connection is
        // made.
        NW_ObjObject none(static_cast<uint16_t*>(nullptr));
        EXPECT_EQ(none.GetConnection(), nullptr);
    }
    {
        NW_ObjObject borrowed(conn);
        ASSERT_EQ(borrowed.Open(OBJID_IN_BOX, 1), OBJ_OK);
    }
    // The borrowed object has been destroyed by now; the connection must still answer and open
    // further objects.
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJ_OK);
    NW_ObjObject again(conn);
    EXPECT_EQ(again.Open(OBJID_SCAN, 1), OBJ_OK);
}

TEST(WrapStandalone, OwnConnectionThatFailsShutsTheClientDown) {
    orvltest::ScopedInstance instance;
    // Nothing answers the probe on this port, so the server list is empty.
    WrtProfileString("Orvella Network Services", "Port", "1");
    // Starts as 0 so that the expected failure code can only come from the constructor.
    uint16_t rc = 0;
    {
        NW_ObjObject own(&rc);
        EXPECT_EQ(rc, OBJERR_CONNECT_FAILED);
        EXPECT_EQ(own.GetConnection(), nullptr);
    }
    // Were the failed object's initialization still counted, this shutdown would succeed. The
    // not-initialized answer shows that nothing was left behind.
    EXPECT_EQ(NW_OVObjShutdown(), OBJERR_NOT_INITIALIZED);
}

TEST_F(WrapTest, TypedReadsCheckTypeAndLength) {
    start();
    NW_ObjObject o(conn);
    ASSERT_EQ(o.OpenNew(OBJ_CLASS_DOCUMENT, 3), OBJ_OK);
    ASSERT_EQ(o.WriteAttrWord(1001, 0, 0xBEEF), OBJ_OK);
    ASSERT_EQ(o.WriteAttrDword(1002, 0, 0x01020304), OBJ_OK);
    uint16_t w = 0;
    uint32_t d = 0;
    EXPECT_EQ(o.ReadAttrWord(1001, 0, &w), OBJ_OK);
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(o.ReadAttrDword(1002, 0, &d), OBJ_OK);
    EXPECT_EQ(d, 0x01020304u);
    // A word read as a dword: the type is checked first (31).
    EXPECT_EQ(o.ReadAttrDword(1001, 0, &d), OBJERR_WRONG_TYPE);
    // A type-3 value stored with 2 bytes: 32.
    const uint8_t two[2] = {1, 2};
    // The raw call gets past WriteAttrDword to store two bytes under the dword type. The type
    // check then passes, and the length check alone has to refuse the value.
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, o.GetHandle(), 1, OV_TYPE_DWORD, 1003, 0, 2, two),
              OBJ_OK);
    EXPECT_EQ(o.ReadAttrDword(1003, 0, &d), OBJERR_WRONG_LENGTH);

    ASSERT_EQ(o.WriteAttrStr(OVAID_GIVEN_NAME, 0, "0123456789"), OBJ_OK);
    // Ten digits are stored as 11 bytes, 30 to 39 in hex and then 00, so the terminator is part of
    // the value.
    EXPECT_EQ(cmd("get " + std::to_string(o.GetId()) + " 1014 0"),
              "OK 4 11 3031323334353637383900");
    char text[48];
    EXPECT_EQ(o.ReadAttrStr(OVAID_GIVEN_NAME, 0, sizeof text, text), OBJ_OK);
    EXPECT_STREQ(text, "0123456789");
    EXPECT_EQ(o.ReadAttrStr(1002, 0, sizeof text, text), OBJERR_WRONG_TYPE);

    uint8_t rec[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(o.WriteAttrStruct(OVAID_LRI_ATTRIBUTES, 0, sizeof rec, rec), OBJ_OK);
    uint8_t back[11] = {};
    EXPECT_EQ(o.ReadAttrStruct(OVAID_LRI_ATTRIBUTES, 0, sizeof back, back), OBJ_OK);
    EXPECT_EQ(0, memcmp(rec, back, sizeof rec));
    uint8_t bigger[16];
    // The size must match exactly: 11 stored bytes read into 16 are refused. NW_ObjReadRscStruct
    // differs, as it accepts the larger buffer and reports the stored length.
    EXPECT_EQ(o.ReadAttrStruct(OVAID_LRI_ATTRIBUTES, 0, sizeof bigger, bigger),
              OBJERR_WRONG_LENGTH);
    EXPECT_EQ(o.ReadAttrWord(4242, 0, &w), 19); // missing: the server's status
}

TEST_F(WrapTest, IdsParentsDeleteAndSignal) {
    start();
    NW_ObjObject o(conn);
    EXPECT_EQ(o.GetParent(), 0u); // nothing open
    EXPECT_EQ(o.GetId(), 0u);
    ASSERT_EQ(o.OpenNew(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL), OBJ_OK);
    ObjectId id = o.GetId();
    EXPECT_EQ(ObjIdClass(id), OBJ_CLASS_DOCUMENT);
    // This second call must be answered from the id the object kept; otherwise the count of traced
    // requests below would be 2.
    EXPECT_EQ(o.GetId(), id);
    int asked = 0;
    for (int op : ops())
        asked += op == OBJOP_GET_ID;
    EXPECT_EQ(asked, 1); // asked once, then kept
    ASSERT_EQ(o.SetParent(OBJID_SCAN), OBJ_OK);
    EXPECT_EQ(o.GetParent(), OBJID_SCAN);
    EXPECT_EQ(o.Signal(), OBJ_OK);
    EXPECT_EQ(o.Signal(5), OBJ_OK);
    EXPECT_EQ(o.Signal(5, 6), OBJ_OK);
    EXPECT_EQ(o.Delete(), OBJ_OK);
    // Delete clears both the handle and the kept id, so the wrapper looks like one that has
    // nothing open.
    EXPECT_EQ(o.GetHandle(), 0u);
    EXPECT_EQ(o.GetId(), 0u);
    // Only the first four characters are compared, because the peer's answer may carry more after
    // the count.
    EXPECT_EQ(cmd("exists " + std::to_string(id)).substr(0, 4), "OK 0");
    EXPECT_EQ(cmd("handles"), "OK 0");

    // Opening another object while one is open closes the first.
    ASSERT_EQ(o.Open(OBJID_IN_BOX, 1), OBJ_OK);
    ASSERT_EQ(o.Open(OBJID_SCAN, 1), OBJ_OK);
    EXPECT_EQ(cmd("handles"), "OK 1");
    // The id kept for the first object must not survive the second Open.
    EXPECT_EQ(o.GetId(), OBJID_SCAN);
}

TEST_F(WrapTest, EnumerationsAndCloseEndsTheEnumerationFirst) {
    start();
    NW_ObjObject user(conn);
    ASSERT_EQ(user.Open(OBJID_USER_MAIN, 1), OBJ_OK);
    ASSERT_EQ(user.BeginEnum(OBJ_CLASS_FOLDER), OBJ_OK);
    std::vector<uint32_t> all;
    // Six folders read four at a time need at least two rounds. The limit of ten keeps a missing
    // end flag from looping forever.
    for (int i = 0; i < 10; ++i) {
        uint32_t ids[4];
        uint16_t flags = 0, n = 0;
        ASSERT_EQ(user.ReadEnum(4, &flags, nullptr, &n, ids), OBJ_OK);
        // Only the first n entries were filled. They are added before the end flag is tested,
        // since the last ids can arrive together with it.
        all.insert(all.end(), ids, ids + n);
        if (flags & OBJ_ENUM_END)
            break;
    }
    EXPECT_EQ(all.size(), 6u);
    EXPECT_NE(std::find(all.begin(), all.end(), OBJID_TRASH), all.end());

    // The enumeration is deliberately left open here, so that Close has to end it. The trace is
    // read before and after to single out the requests Close sends.
    std::vector<int> before = ops();
    EXPECT_EQ(user.Close(), OBJ_OK);
    std::vector<int> after = ops();
    // Exactly two more requests, and the order matters: the enumeration ends while its object is
    // still open, then the object is closed.
    ASSERT_EQ(after.size(), before.size() + 2);
    EXPECT_EQ(after[after.size() - 2], OBJOP_END_ENUM);
    EXPECT_EQ(after.back(), OBJOP_CLOSE_OBJECT);

    // By key: the members of a group.
    NW_ObjObject group(conn);
    ASSERT_EQ(group.OpenNew(OBJ_CLASS_GROUP, 3), OBJ_OK);
    // Each member is stored at an index equal to its own id, so the keys listed below give the
    // members without reading a value.
    ASSERT_EQ(group.WriteAttrDword(OVAID_GROUP_MEMBER, 0x08000101, 0x08000101), OBJ_OK);
    ASSERT_EQ(group.WriteAttrDword(OVAID_GROUP_MEMBER, 0x08000105, 0x08000105), OBJ_OK);
    ASSERT_EQ(group.BeginEnum(8, OVAID_GROUP_MEMBER, 0), OBJ_OK);
    OVENUM_ATTR_KEY keys[8];
    uint16_t n = 0;
    ASSERT_EQ(group.ReadEnum(8, nullptr, nullptr, &n, keys), OBJ_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(keys[0].attribute, OVAID_GROUP_MEMBER);
    EXPECT_EQ(keys[1].index, 0x08000105u);
    EXPECT_EQ(group.EndEnum(), OBJ_OK);
    uint32_t ids[2];
    EXPECT_EQ(group.ReadEnum(0, nullptr, nullptr, &n, ids), OBJERR_BAD_PARAMETER);
}

// The same wrapper first fails to open anything and then succeeds, which shows that a failed
// OpenByFilter leaves it usable.
TEST_F(WrapTest, OpenByFilterTakesTheNextQueuedJob) {
    start();
    NW_ObjObject job(conn);
    EXPECT_EQ(job.OpenByFilter(OBJ_CLASS_DOCUMENT, 0xFFFFFFFF), 0x800C); // nothing queued
    NW_ObjObject maker(conn);
    ASSERT_EQ(maker.OpenNew(OBJ_CLASS_DOCUMENT, 3), OBJ_OK);
    ASSERT_EQ(maker.WriteAttrDword(OVAID_JOB_TYPE, 0, 4), OBJ_OK);
    ObjectId id = maker.GetId();
    ASSERT_EQ(maker.Close(), OBJ_OK);
    // rfind with position 0 tests for a prefix: the answer only has to begin with "OK".
    ASSERT_EQ(cmd("queuejob " + std::to_string(id)).rfind("OK", 0), 0u);
    ASSERT_EQ(job.OpenByFilter(OBJ_CLASS_DOCUMENT, 0xFFFFFFFF), OBJ_OK);
    EXPECT_EQ(job.GetId(), id);
}

TEST_F(WrapTest, ClientLogsInAndOut) {
    start();
    {
        NW_ObjClient client(conn);
        ASSERT_EQ(client.Login(2), OBJ_OK);
        EXPECT_TRUE(client.LoggedIn());
        EXPECT_NE(client.GetHandle(), 0u);
        // A login holds one open object at the peer; the counts here follow it through logout and
        // destruction.
        EXPECT_EQ(cmd("handles"), "OK 1");
        EXPECT_EQ(client.Logout(), OBJ_OK);
        EXPECT_FALSE(client.LoggedIn());
        EXPECT_EQ(cmd("handles"), "OK 0");
        // Logs in again on the same client and leaves it so, to give the destructor something to
        // log out.
        ASSERT_EQ(client.Login(7), OBJ_OK);
    } // the destructor logs out
    EXPECT_EQ(cmd("handles"), "OK 0");

    // While a shut-down is pending the server refuses the client type: the
    // write's code comes back and the session object is closed again.
    ASSERT_EQ(cmd("set 0x02000000 6008 0 2 1").rfind("OK", 0), 0u);
    NW_ObjClient late(conn);
    EXPECT_EQ(late.Login(2), 0x8020);
    EXPECT_FALSE(late.LoggedIn());
    // The failed login must not leave a handle in the wrapper, and the peer's count below confirms
    // that none stayed open there either.
    EXPECT_EQ(late.GetHandle(), 0u);
    EXPECT_EQ(cmd("handles"), "OK 0");
}

TEST_F(WrapTest, ResourcesOfTheRootObject) {
    start();
    // Resource 0x10017 is attribute 0xFFFE0017 of the root.
    ASSERT_EQ(NW_ObjWriteRscDword(conn, 0x10017, 0, 0x0A0B0C0D), OBJ_OK);
    // Asking the peer directly bypasses the read functions and shows the stored form: type 3, four
    // bytes, lowest byte first.
    EXPECT_EQ(cmd("get 0xFF000000 0xFFFE0017 0"), "OK 3 4 0d0c0b0a");
    uint32_t v = 0;
    ASSERT_EQ(NW_ObjReadRscDword(conn, 0x10017, 0, &v), OBJ_OK);
    EXPECT_EQ(v, 0x0A0B0C0Du);

    ASSERT_EQ(NW_ObjWriteRscString(conn, 5, 0, "Vantor Ltd"), OBJ_OK);
    char text[32];
    ASSERT_EQ(NW_ObjReadRscString(conn, 5, 0, sizeof text, text), OBJ_OK);
    EXPECT_STREQ(text, "Vantor Ltd");
    // Resource 5 holds a string, so the read itself succeeds and the type comparison turns it into
    // the error.
    EXPECT_EQ(NW_ObjReadRscDword(conn, 5, 0, &v), OBJERR_RSC_WRONG_TYPE);

    const uint8_t rec[6] = {9, 8, 7, 6, 5, 4};
    ASSERT_EQ(NW_ObjWriteRscStruct(conn, 30, 2, sizeof rec, rec), OBJ_OK);
    uint8_t back[16] = {};
    uint16_t len = 0;
    // The buffer has room for 16 bytes but 6 are stored; len tells the caller how many of them
    // count.
    ASSERT_EQ(NW_ObjReadRscStruct(conn, 30, 2, sizeof back, &len, back), OBJ_OK);
    EXPECT_EQ(len, sizeof rec);
    EXPECT_EQ(0, memcmp(back, rec, sizeof rec));
    EXPECT_EQ(NW_ObjReadRscString(conn, 30, 2, sizeof text, text), OBJERR_RSC_WRONG_TYPE);
    // The server's status comes through as it is, because the type is not compared after a failed
    // read.
    EXPECT_EQ(NW_ObjReadRscDword(conn, 99, 0, &v), 19); // missing
    EXPECT_EQ(cmd("handles"), "OK 0");                  // the root is closed every time
}
