// Operations on objects against the independent peer: opens and the open
// conflict, attributes, ids, parents, deletes, enumerations and the
// multi-attribute requests.
#include "peer_fixture.h"

#include "remoteobj/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

TEST_F(PeerTest, AttributesAreWrittenReadAndDeleted) {
    start();
    ObjectHandle h = create(OBJ_CLASS_DOCUMENT);
    ASSERT_NE(h, 0u);

    const char name[] = "Quarterly report";
    ASSERT_EQ(NW_OVObjWriteAttribute(conn, h, OBJ_ATTR_WRITE, OV_TYPE_STRING, OVAID_GIVEN_NAME, 0,
                                     sizeof name, name),
              OBJ_OK);
    char buf[64];
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_GIVEN_NAME, 0, sizeof buf, &type, &len, buf),
              OBJ_OK);
    EXPECT_EQ(type, OV_TYPE_STRING);
    EXPECT_EQ(len, sizeof name);
    EXPECT_STREQ(buf, name);

    ASSERT_EQ(write_dword(h, OVAID_JOB_TYPE, 0xA1B2C3D4), OBJ_OK);
    EXPECT_EQ(read_dword(h, OVAID_JOB_TYPE), 0xA1B2C3D4u);

    // Delete (operation 3) sends no value; a later read finds nothing (19).
    EXPECT_EQ(NW_OVObjWriteAttribute(conn, h, OBJ_ATTR_DELETE, OV_TYPE_DWORD, OVAID_JOB_TYPE, 0, 4,
                                     nullptr),
              OBJ_OK);
    uint8_t b4[4];
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_JOB_TYPE, 0, 4, nullptr, nullptr, b4), 19);
    // A zero-length write is refused before anything is sent.
    EXPECT_EQ(
        NW_OVObjWriteAttribute(conn, h, OBJ_ATTR_WRITE, OV_TYPE_DWORD, OVAID_JOB_TYPE, 0, 0, b4),
        OBJERR_BAD_PARAMETER);
    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);
}

TEST_F(PeerTest, LongStringIsCutAndTerminatedInTheCallersBuffer) {
    start();
    std::string text(40, 'w');
    ASSERT_EQ(peer->command("set 0x06000001 1014 0 4 " + text).rfind("OK", 0), 0u);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    char buf[17];
    memset(buf, 'z', sizeof buf);
    uint16_t len = 0;
    uint8_t type = 0;
    ASSERT_EQ(NW_OVObjReadAttribute(conn, h, OVAID_GIVEN_NAME, 0, 16, &type, &len, buf), OBJ_OK);
    EXPECT_EQ(type, OV_TYPE_STRING);
    EXPECT_LE(len, 16);
    EXPECT_EQ(strnlen(buf, 16), 15u); // terminated inside the 16 bytes given
    EXPECT_EQ(buf[16], 'z');          // and nothing written beyond them
}

TEST_F(PeerTest, IdsParentsAndDelete) {
    start();
    ObjectHandle h = create(OBJ_CLASS_DOCUMENT, OBJ_ACCESS_ALL);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_EQ(ObjIdClass(id), OBJ_CLASS_DOCUMENT);
    EXPECT_NE(ObjIdSerial(id), 0u);

    ASSERT_EQ(NW_OVObjSetParent(conn, h, OBJID_SCAN), OBJ_OK);
    ObjectId parent = 0;
    ASSERT_EQ(NW_OVObjGetParent(conn, h, &parent), OBJ_OK);
    EXPECT_EQ(parent, OBJID_SCAN);
    EXPECT_EQ(peer->command("parent " + std::to_string(id)), "OK 06000002");

    EXPECT_EQ(NW_OVObjGetId(conn, h, nullptr), OBJERR_BAD_PARAMETER);
    EXPECT_EQ(NW_OVObjGetParent(conn, h, nullptr), OBJERR_BAD_PARAMETER);

    EXPECT_EQ(NW_OVObjCloseObject(conn, h), OBJ_OK);

    // Delete needs access bit 4: the server's status 23 comes back unchanged.
    ObjectHandle rw = open(id, 3);
    EXPECT_EQ(NW_OVObjDeleteObject(conn, rw), 23);
    EXPECT_EQ(NW_OVObjCloseObject(conn, rw), OBJ_OK);
    ObjectHandle all = open(id, OBJ_ACCESS_ALL);
    EXPECT_EQ(NW_OVObjDeleteObject(conn, all), OBJ_OK);
    NW_OVObjCloseObject(conn, all);
    EXPECT_EQ(peer->command("exists " + std::to_string(id)).substr(0, 4), "OK 0");
}

namespace {

// A second workstation: a plain TCP connection to the peer whose requests
// carry another client word. It opens one object by id and keeps it open
// while it lives.
class OtherWorkstation {
public:
    explicit OtherWorkstation(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OtherWorkstation() {
        if (fd_ >= 0)
            close(fd_);
    }
    // Opcode 3 by id with class 4; answers the reply status (0xFFFF on a
    // transport failure).
    uint16_t open(uint32_t id, uint8_t access, uint8_t deny) {
        uint8_t rq[6 + 28] = {'K', 'V', 'L', 'N', 28, 0};
        const std::span<uint8_t> p(rq + 6, 28);
        store_le16(p, 0, 28);
        store_le16(p, 2, orvl::remoteobj::wire::kMagic);
        store_le16(p, 8, 7);
        const uint8_t word[4] = {10, 0, 0, 2};
        memcpy(p.data() + 10, word, 4);
        store_le16(p, 14, 3);
        p[16] = OBJ_OPEN_BY_ID;
        p[17] = OBJ_CLASS_ANY;
        store_le32(p, 18, id);
        p[26] = access;
        p[27] = deny;
        if (fd_ < 0 || write(fd_, rq, sizeof rq) != ssize_t(sizeof rq))
            return 0xFFFF;
        uint8_t reply[6 + 20];
        size_t got = 0;
        while (got < sizeof reply) {
            ssize_t n = read(fd_, reply + got, sizeof reply - got);
            if (n <= 0)
                return 0xFFFF;
            got += size_t(n);
            if (got >= 6 + 16 && load_le16(reply, 4) + 6u == got)
                break; // a status-only reply
        }
        return load_le16(reply, 6 + 14);
    }

private:
    int fd_ = -1;
};

} // namespace

// The server's rule: opens of one client word never conflict, whatever
// connection they come by; an open from another client word is refused
// with 21 while a conflicting open is held.
TEST_F(PeerTest, ConflictingOpenIsAnsweredWithObjectBusy) {
    start();
    OBJ_CONN_HANDLE second = connect();
    ASSERT_NE(second, nullptr);
    // Access 1 with deny 255 held by one connection...
    ObjectHandle held = open(OBJID_PERM_ADMIN, 1, 255);
    ASSERT_NE(held, 0u);
    // ...does not stop another connection of this workstation...
    ObjectHandle h = 0;
    EXPECT_EQ(NW_OVObjOpenObject(second, &h, OBJ_OPEN_BY_ID, OBJ_CLASS_PERMISSION, OBJID_PERM_ADMIN,
                                 0, 1, 255),
              OBJ_OK);
    EXPECT_NE(h, 0u);
    // ...but refuses another workstation with status 21.
    OtherWorkstation other(peer->port());
    EXPECT_EQ(other.open(OBJID_PERM_ADMIN, 1, 0), 21);
    EXPECT_EQ(NW_OVObjCloseObject(conn, held), OBJ_OK);
    EXPECT_EQ(NW_OVObjCloseObject(second, h), OBJ_OK);
    EXPECT_EQ(other.open(OBJID_PERM_ADMIN, 1, 0), OBJ_OK);
    // Now the other workstation holds it: this one is refused, outputs untouched.
    OtherWorkstation holder(peer->port());
    EXPECT_EQ(holder.open(OBJID_PERM_ADMIN, 1, 255), OBJ_OK);
    h = 0;
    EXPECT_EQ(NW_OVObjOpenObject(second, &h, OBJ_OPEN_BY_ID, OBJ_CLASS_PERMISSION, OBJID_PERM_ADMIN,
                                 0, 1, 0),
              21);
    EXPECT_EQ(h, 0u);
}

TEST_F(PeerTest, EnumerationOfChildrenAndByKey) {
    start();
    ObjectHandle user = open(OBJID_USER_MAIN, 1);
    uint32_t e = 0;
    ASSERT_EQ(NW_OVObjBeginEnum(conn, user, OBJ_ENUM_CHILDREN, OBJ_CLASS_FOLDER, 0, 0, 0, &e),
              OBJ_OK);
    EXPECT_NE(e, 0u);
    std::vector<ObjectId> ids;
    for (int round = 0; round < 20; ++round) {
        uint8_t buf[3 * 4];
        uint16_t flags = 0, word = 0xFFFF, count = 0, size = 0;
        ASSERT_EQ(NW_OVObjReadEnum(conn, user, e, sizeof buf, &flags, &word, &count, &size, buf),
                  OBJ_OK);
        for (uint16_t i = 0; i < count; ++i)
            ids.push_back(load_le32(buf, 4 * i));
        if (count) {
            EXPECT_EQ(size, 4);
        }
        if (flags & OBJ_ENUM_END)
            break;
    }
    EXPECT_EQ(NW_OVObjEndEnum(conn, user, e), OBJ_OK);
    std::sort(ids.begin(), ids.end());
    std::vector<ObjectId> want = {OBJID_OUT_BOX,  OBJID_IN_BOX, OBJID_SCAN,
                                  OBJID_SENT_FAX, OBJID_TRASH,  OBJID_EVENT_LOG};
    EXPECT_EQ(ids, want);
    EXPECT_EQ(NW_OVObjBeginEnum(conn, user, 1, 6, 0, 0, 0, nullptr), OBJERR_BAD_PARAMETER);

    // By key: every index of attribute 3500 of a group, 12-byte entries.
    ObjectHandle group = create(OBJ_CLASS_GROUP);
    ASSERT_EQ(write_dword(group, OVAID_GROUP_MEMBER, 0x08000101, 0x08000101), OBJ_OK);
    ASSERT_EQ(write_dword(group, OVAID_GROUP_MEMBER, 0x08000102, 0x08000102), OBJ_OK);
    ASSERT_EQ(NW_OVObjBeginEnum(conn, group, OBJ_ENUM_BY_KEY, 0, 8, OVAID_GROUP_MEMBER, 0, &e),
              OBJ_OK);
    uint8_t keys[12 * 4];
    uint16_t flags = 0, count = 0, size = 0;
    ASSERT_EQ(NW_OVObjReadEnum(conn, group, e, sizeof keys, &flags, nullptr, &count, &size, keys),
              OBJ_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(load_le32(keys, 4), OVAID_GROUP_MEMBER);
    EXPECT_EQ(NW_OVObjEndEnum(conn, group, e), OBJ_OK);
}

namespace {

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Request bodies of one opcode from the peer's trace (hex of bytes 16..79).
std::vector<std::string> traced_bodies(const std::string& trace, int opcode) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    std::string key = " op=" + std::to_string(opcode) + " ";
    while (std::getline(in, line)) {
        if (line.rfind("REQ ", 0) == 0 && line.find(key) != std::string::npos)
            out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
}

// Hex text without blanks.
std::string squeeze(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ')
            out += ch;
    return out;
}

} // namespace

TEST_F(PeerTest, WriteMultAttrSpreadsOverThreePacketsWithModes01_02_12) {
    orvltest::TempDir dir;
    std::string trace = dir.file("trace.txt");
    start({"--max-payload", "64", "--trace", trace});
    // The peer grants 64 bytes: 38 bytes of room, two 16-byte items a packet.
    ASSERT_EQ(OVObjNegoPacketLen(conn), OBJ_OK);
    ASSERT_EQ(NW_OVObjGetMaxDataLen(conn), 64 - 22);

    uint32_t v[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
    OVObjWriteItem items[6] = {};
    for (int i = 0; i < 5; ++i)
        items[i] = {OBJ_ATTR_WRITE, OV_TYPE_DWORD, 4, uint32_t(1000 + i), 0, &v[i]};
    ObjectHandle h = 0xDEAD;
    ASSERT_EQ(NW_OVObjWriteMultAttr(conn, 0x11, OBJID_IN_BOX, 3, 0, &h, items), OBJ_OK);
    EXPECT_EQ(h, 0u); // the last packet closed the object

    std::vector<std::string> bodies = traced_bodies(read_text(trace), 21);
    ASSERT_EQ(bodies.size(), 3u);
    // Packet 1: mode 0x01 (close bit cleared), the id, access 3, two items.
    EXPECT_EQ(bodies[0], squeeze("0100 01000006 03 00 0200"
                                 " 01 03 0400 e8030000 00000000 11111111"
                                 " 01 03 0400 e9030000 00000000 22222222"));
    // Packets 2 and 3 address the handle the first returned.
    std::string handle_hex = bodies[1].substr(4, 8);
    EXPECT_NE(handle_hex, "00000000");
    EXPECT_EQ(bodies[1], squeeze("0200" + handle_hex + "03 00 0200" +
                                 " 01 03 0400 ea030000 00000000 33333333" +
                                 " 01 03 0400 eb030000 00000000 44444444"));
    EXPECT_EQ(bodies[2], squeeze("1200" + handle_hex + "03 00 0100" +
                                 " 01 03 0400 ec030000 00000000 55555555"));
    EXPECT_EQ(peer->command("get 0x06000001 1004 0"), "OK 3 4 55555555");
    EXPECT_EQ(peer->command("handles"), "OK 0");

    // An item longer than the largest payload − 38 is refused up front.
    uint8_t big[27] = {};
    OVObjWriteItem one[2] = {{OBJ_ATTR_WRITE, OV_TYPE_STRUCT, 27, 1025, 0, big}, {}};
    EXPECT_EQ(NW_OVObjWriteMultAttr(conn, 0x11, OBJID_IN_BOX, 3, 0, nullptr, one),
              OBJERR_BAD_PARAMETER);
    one[0].length = 26;
    EXPECT_EQ(NW_OVObjWriteMultAttr(conn, 0x11, OBJID_IN_BOX, 3, 0, nullptr, one), OBJ_OK);
    EXPECT_EQ(NW_OVObjWriteMultAttr(conn, 0x10, OBJID_IN_BOX, 3, 0, nullptr, one),
              OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, ReadMultAttrDeliversValuesOverSeveralPackets) {
    start({"--max-payload", "80"});
    ASSERT_EQ(OVObjNegoPacketLen(conn), OBJ_OK);
    ObjectHandle doc = create(OBJ_CLASS_DOCUMENT);
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(write_dword(doc, 1000 + i, 0x100 + i), OBJ_OK);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, doc, &id), OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(conn, doc), OBJ_OK);

    uint32_t values[6] = {};
    uint8_t status[6] = {};
    uint16_t lengths[6] = {};
    OVObjReadItem items[7] = {};
    for (int i = 0; i < 6; ++i)
        items[i] = {uint32_t(1000 + i), 0,           OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4,
                    &status[i],         &lengths[i], &values[i]};
    ObjectHandle h = 0xDEAD;
    ASSERT_EQ(NW_OVObjReadMultAttr(conn, 0x11, id, 1, 0, &h, items), OBJ_OK);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(values[i], 0x100u + i) << i; // little-endian host
        EXPECT_EQ(lengths[i], 4);
        EXPECT_TRUE(status[i] & OBJ_ITEM_HAS_VALUE);
    }
    EXPECT_EQ(h, 0u); // closed with the last packet
    EXPECT_EQ(peer->command("handles"), "OK 0");
}

TEST_F(PeerTest, ReadMultAttrMissingRequiredAttributeGives33AndClosesTheObject) {
    start();
    uint32_t a = 0, b = 0;
    OVObjReadItem items[3] = {};
    items[0] = {OVAID_FOLDER_TYPE, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, nullptr, nullptr, &a};
    items[1] = {OVAID_COMMENTS, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, nullptr, nullptr, &b};
    ObjectHandle h = 0;
    EXPECT_EQ(NW_OVObjReadMultAttr(conn, OBJ_MULT_OPEN_BY_ID, OBJID_IN_BOX, 1, 0, &h, items),
              OBJERR_REQUIRED_MISSING);
    EXPECT_EQ(a, 2u); // In Box folder type, delivered before the missing one
    EXPECT_EQ(peer->command("handles"), "OK 0");

    // Not required: the status byte says "no value".
    uint8_t st = 0xFF;
    items[1].flags = 0;
    items[1].status = &st;
    ASSERT_EQ(NW_OVObjReadMultAttr(conn, 0x11, OBJID_IN_BOX, 1, 0, &h, items), OBJ_OK);
    EXPECT_EQ(st & OBJ_ITEM_HAS_VALUE, 0);
}
