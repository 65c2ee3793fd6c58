// Ids, the conflict rule, rights, events at close, start and the holding
// user's purge of the object store, against a real attribute database.
#include "store_fixture.h"

#include "osglue/profile.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

using vktest::StoreTest;

namespace {

TEST_F(StoreTest, SerialsStartAt256AndShareOneCounter) {
    struct Step {
        uint8_t cls;
        ObjectId want;
    } steps[] = {{OBJ_CLASS_DOCUMENT, 0x03000100},
                 {OBJ_CLASS_FOLDER, 0x06000101},
                 {OBJ_CLASS_COPY_SOURCE, 0x07000102},
                 {OBJ_CLASS_CONTACT, 0x08000103}};
    for (const Step& s : steps) {
        StoreHandle h = open_new(s.cls, SM_RIGHT_READ);
        ObjectId id = 0;
        EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
        EXPECT_EQ(s.want, id);
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    }
    EXPECT_EQ(0x104, get32(OBJID_ROOT, OVAID_NEXT_ID, 0));
    // The counter survives a restart.
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ);
    ObjectId id = 0;
    SM_OVObjGetId(nullptr, h, &id);
    EXPECT_EQ(0x03000104u, id);
    SM_OVObjCloseObject(nullptr, h);
}

// Opens of one object by two clients: the second is refused with 21 only
// when it comes from another client word and the rights collide.
TEST_F(StoreTest, OpenConflictRule) {
    struct Case {
        const char* what;
        bool first_ip;
        uint32_t first_client;
        uint8_t first_access, first_deny;
        bool second_ip;
        uint32_t second_client;
        uint8_t second_access, second_deny;
        uint16_t want;
    } cases[] = {
        {"other workstation writes what first denies", true, 0x0A000001, 1, 2, true, 0x0A000002, 2,
         0, SM_BUSY},
        {"same workstation again", true, 0x0A000001, 1, 2, true, 0x0A000001, 2, 0, SM_OK},
        {"other workstation denies what first holds", true, 0x0A000001, 3, 0, true, 0x0A000002, 1,
         2, SM_BUSY},
        {"no overlap", true, 0x0A000001, 1, 2, true, 0x0A000002, 1, 4, SM_OK},
        {"in-process form checks every record", true, 0x0A000001, 1, 2, false, 0, 2, 0, SM_BUSY},
        {"in-process opens conflict among themselves", false, 0, 1, 2, false, 0, 2, 0, SM_BUSY},
        {"in-process record against address 0", false, 0, 1, 2, true, 0, 2, 0, SM_OK},
        {"in-process record against a workstation", false, 0, 1, 2, true, 0x0A000003, 2, 0,
         SM_BUSY},
    };
    StoreConn c1 = nullptr, c2 = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjConnectServer(&c1));
    ASSERT_EQ(SM_OK, SM_OVObjConnectServer(&c2));
    for (const Case& c : cases) {
        const ObjectId id = OBJID_IN_BOX;
        StoreHandle a = nullptr, b = nullptr;
        uint16_t r1 = c.first_ip
                          ? SM_OVObjOpenObjectWithIP(c1, &a, 2, 0, id, 0, c.first_access,
                                                     c.first_deny, c.first_client)
                          : SM_OVObjOpenObject(c1, &a, 2, 0, id, 0, c.first_access, c.first_deny);
        ASSERT_EQ(SM_OK, r1) << c.what;
        uint16_t r2 = c.second_ip
                          ? SM_OVObjOpenObjectWithIP(c2, &b, 2, 0, id, 0, c.second_access,
                                                     c.second_deny, c.second_client)
                          : SM_OVObjOpenObject(c2, &b, 2, 0, id, 0, c.second_access, c.second_deny);
        EXPECT_EQ(c.want, r2) << c.what;
        if (r2 != SM_OK) {
            EXPECT_EQ(nullptr, b);
        } else {
            EXPECT_EQ(SM_OK, SM_OVObjCloseObject(c2, b));
        }
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(c1, a));
    }
    // Disconnecting closes what the connection holds: no conflict after it.
    StoreHandle a = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObjectWithIP(c1, &a, 2, 0, OBJID_IN_BOX, 0, 1, 2, 1));
    EXPECT_EQ(SM_OK, SM_OVObjDisconnectServer(c1));
    EXPECT_EQ(SM_BAD_CONNECTION, SM_OVObjTestConnection(c1));
    EXPECT_EQ(SM_BAD_CONNECTION, SM_OVObjCloseObject(c1, a));
    StoreHandle b = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObjectWithIP(c2, &b, 2, 0, OBJID_IN_BOX, 0, 2, 0, 2));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(c2, b));
    EXPECT_EQ(SM_OK, SM_OVObjDisconnectServer(c2));
}

TEST_F(StoreTest, RightsOfAHandle) {
    struct Case {
        const char* what;
        uint8_t access;
        bool write; // else read
        uint32_t attribute;
        uint16_t want;
    } cases[] = {
        {"write without right 2", SM_RIGHT_READ, true, 1014, SM_NO_RIGHT},
        {"read without right 1", SM_RIGHT_WRITE, false, 1014, SM_NO_RIGHT},
        {"read of 6506 without right 1", SM_RIGHT_WRITE, false, OVAID_DATA_FILE, SM_NO_RIGHT},
        {"write with right 2", SM_RIGHT_WRITE, true, 1014, SM_OK},
        {"delete right alone", SM_RIGHT_DELETE, true, 1014, SM_NO_RIGHT},
        {"read with right 1", SM_RIGHT_READ, false, 1014, SM_OK},
    };
    for (const Case& c : cases) {
        StoreHandle h = open_id(OBJID_SCAN, c.access);
        char buf[16] = "name";
        uint16_t r = c.write ? SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING,
                                                      c.attribute, 0, 5, buf)
                             : SM_OVObjReadAttribute(nullptr, h, c.attribute, 0, sizeof buf,
                                                     nullptr, nullptr, buf);
        EXPECT_EQ(c.want, r) << c.what;
        SM_OVObjCloseObject(nullptr, h);
    }
}

TEST_F(StoreTest, AttributeOperationsAndValues) {
    StoreHandle h = open_id(OBJID_SCAN, SM_RIGHT_READ | SM_RIGHT_WRITE);
    const char name[] = "Scans";
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_STRING, 1014, 0, 6, name));
    char buf[48];
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_EQ(SM_OK, SM_OVObjReadAttribute(nullptr, h, 1014, 0, sizeof buf, &type, &len, buf));
    EXPECT_EQ(OV_TYPE_STRING, type);
    EXPECT_EQ(6, len);
    EXPECT_STREQ("Scans", buf);
    EXPECT_EQ(SM_NOT_SUPPORTED, SM_OVObjWriteAttribute(nullptr, h, 2, 4, 1014, 0, 6, name));
    EXPECT_EQ(SM_INVALID, SM_OVObjWriteAttribute(nullptr, h, 4, 4, 1014, 0, 6, name));
    EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, 3, 0, 1014, 0, 0, nullptr));
    EXPECT_EQ(SM_DB_FAILURE,
              SM_OVObjReadAttribute(nullptr, h, 1014, 0, sizeof buf, nullptr, nullptr, buf));
    EXPECT_EQ(SM_DB_FAILURE, SM_OVObjWriteAttribute(nullptr, h, 3, 0, 1014, 0, 0, nullptr));
    // 6506 without a data context: an empty path reads back; a write has
    // no working file to replace.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SM_OK,
              SM_OVObjReadAttribute(nullptr, h, OVAID_DATA_FILE, 0, sizeof buf, &type, &len, buf));
    EXPECT_EQ(OV_TYPE_STRING, type);
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(SM_DATA_STATE, SM_OVObjWriteAttribute(nullptr, h, 1, 4, OVAID_DATA_FILE, 0, 6, name));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(StoreTest, ArgumentChecks) {
    StoreHandle h = reinterpret_cast<StoreHandle>(0x1234);
    EXPECT_EQ(SM_INVALID, SM_OVObjOpenObject(nullptr, nullptr, 2, 0, OBJID_SCAN, 0, 1, 0));
    EXPECT_EQ(SM_INVALID, SM_OVObjOpenObject(nullptr, &h, 3, 0, OBJID_SCAN, 0, 1, 0));
    EXPECT_EQ(nullptr, h);
    int junk[16] = {};
    auto bogus_conn = reinterpret_cast<StoreConn>(junk);
    auto bogus_handle = reinterpret_cast<StoreHandle>(junk);
    EXPECT_EQ(SM_BAD_CONNECTION, SM_OVObjOpenObject(bogus_conn, &h, 2, 0, OBJID_SCAN, 0, 1, 0));
    EXPECT_EQ(SM_INVALID, SM_OVObjCloseObject(nullptr, bogus_handle));
    EXPECT_EQ(SM_INVALID, SM_OVObjReadAttribute(nullptr, bogus_handle, 1, 0, 0, 0, 0, 0));
    h = open_id(OBJID_SCAN, 1);
    ObjectId id = 0;
    EXPECT_EQ(SM_INVALID, SM_OVObjGetId(nullptr, h, nullptr));
    // A handle belongs to the connection that opened it.
    StoreConn c = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjConnectServer(&c));
    EXPECT_EQ(SM_INVALID, SM_OVObjGetId(c, h, &id));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    EXPECT_EQ(SM_INVALID, SM_OVObjCloseObject(nullptr, h));
    EXPECT_EQ(SM_BAD_CONNECTION, SM_OVObjDisconnectServer(nullptr));
    EXPECT_EQ(SM_OK, SM_OVObjDisconnectServer(c));
}

// A registration of every event of class `cls`, and what it collected.
struct Collector {
    explicit Collector(uint8_t cls, uint32_t client = 0x77) : client(client) {
        EMRegistrationSpec s{EM_KIND_COLLECTOR, 0, cls};
        uint16_t n = 0;
        EXPECT_EQ(EM_OK, EMEventsRegister(client, 1, &s, &n, &id));
    }
    ~Collector() { EMEventsUnRegister(1, &id); }
    std::vector<uint32_t> take() {
        uint32_t w[64];
        uint16_t n = 0, c = 0;
        EMEventsQuery(client, 64, &n, w, &c);
        return std::vector<uint32_t>(w, w + n);
    }
    uint32_t client, id = 0;
};

TEST_F(StoreTest, EventAtClose) {
    struct Case {
        const char* what;
        uint8_t access;
        int attribute_writes;
        bool delete_one;
        std::vector<uint32_t> want; // (id, kind) pairs collected at close
    } cases[] = {
        {"read-only handle", SM_RIGHT_READ, 0, false, {}},
        {"write handle without writes", SM_RIGHT_WRITE, 0, false, {}},
        {"two attribute writes: one event", SM_RIGHT_WRITE, 2, false, {OBJID_SCAN, 2}},
        {"attribute delete", SM_RIGHT_WRITE, 1, true, {OBJID_SCAN, 2}},
    };
    for (const Case& c : cases) {
        Collector col(OBJ_CLASS_FOLDER);
        StoreHandle h = open_id(OBJID_SCAN, c.access);
        col.take(); // the linking of a parentless object is not the handle's event
        for (int i = 0; i < c.attribute_writes; ++i)
            put32(h, 5000 + i, 0, i);
        if (c.delete_one) {
            EXPECT_EQ(SM_OK, SM_OVObjWriteAttribute(nullptr, h, 3, 0, 5000, 0, 0, nullptr));
        }
        EXPECT_TRUE(col.take().empty()) << c.what; // nothing before the close
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
        EXPECT_EQ(c.want, col.take()) << c.what;
    }
}

TEST_F(StoreTest, EventKindOneRegistrationAndChildrenOfParent) {
    // Registrations for the object and for document children of the folder.
    EMRegistrationSpec specs[] = {{EM_KIND_OBJECT, OBJID_SCAN, 0},
                                  {EM_KIND_CHILDREN, OBJID_USER_MAIN, OBJ_CLASS_FOLDER}};
    uint32_t ids[2];
    uint16_t n = 0;
    ASSERT_EQ(EM_OK, EMEventsRegister(0x99, 2, specs, &n, ids));
    StoreHandle h = open_id(OBJID_SCAN, SM_RIGHT_READ | SM_RIGHT_WRITE);
    uint32_t w[8];
    uint16_t cnt = 0, coll = 0;
    // The write-open linked the folder under its default parent 0x05000000.
    EXPECT_EQ(0x05000000, get32(OBJID_SCAN, OVAID_PARENT_ID, 0));
    EXPECT_EQ(0, get32(OBJID_USER_MAIN, OVAID_CHILDREN, OBJID_SCAN));
    EXPECT_EQ(int64_t(OBJID_ROOT), get32(OBJID_USER_MAIN, OVAID_PARENT_ID, 0));
    ASSERT_EQ(EM_OK, EMEventsQuery(0x99, 8, &cnt, w, &coll));
    ASSERT_EQ(1, cnt);
    EXPECT_EQ(ids[1], w[0]);
    put32(h, 4000, 0, 3);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    ASSERT_EQ(EM_OK, EMEventsQuery(0x99, 8, &cnt, w, &coll));
    // Both fire: the object's own, and the folder under 0x05000000.
    EXPECT_EQ(2, cnt);
    EMEventsUnRegister(2, ids);
}

TEST_F(StoreTest, OpenByIdOfAbsentObjects) {
    // Reading works and finds nothing; the class argument is only a hint.
    StoreHandle h = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, 2, OBJ_CLASS_COPY_SOURCE, 0x03000500, 0,
                                        SM_RIGHT_READ, 0));
    ObjectId id = 0;
    EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
    EXPECT_EQ(0x03000500u, id);
    uint32_t v;
    EXPECT_EQ(SM_DB_FAILURE, SM_OVObjReadAttribute(nullptr, h, 1014, 0, 4, 0, 0, &v));
    SM_OVObjCloseObject(nullptr, h);
    // A write-open must not bring an id from the counter's range into being.
    struct Case {
        ObjectId id;
        uint8_t access;
        uint16_t want;
    } cases[] = {{0x03000500, SM_RIGHT_WRITE, SM_INVALID},
                 {0x06000100, SM_RIGHT_READ | SM_RIGHT_WRITE, SM_INVALID},
                 {0x06FFFFFF, SM_RIGHT_WRITE, SM_INVALID},
                 {0x03000500, SM_RIGHT_DELETE, SM_OK},
                 {OBJID_SENT_FAX, SM_RIGHT_WRITE, SM_OK},
                 {0x060000FF, SM_RIGHT_WRITE, SM_OK}};
    for (const Case& c : cases) {
        h = reinterpret_cast<StoreHandle>(1);
        EXPECT_EQ(c.want, SM_OVObjOpenObject(nullptr, &h, 2, 0, c.id, 0, c.access, 0)) << c.id;
        if (c.want == SM_OK) {
            SM_OVObjCloseObject(nullptr, h);
        } else {
            EXPECT_EQ(nullptr, h);
            EXPECT_EQ(-1, get32(c.id, OVAID_PARENT_ID, 0)) << c.id;
        }
    }
    // A new object the counter made can be write-opened by id later.
    h = open_new(OBJ_CLASS_FOLDER, SM_RIGHT_WRITE);
    SM_OVObjGetId(nullptr, h, &id);
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, 2, 0, id, 0, SM_RIGHT_WRITE, 0));
    SM_OVObjCloseObject(nullptr, h);
}

// For a client (the form with a client word) an id the store does not hold
// opens nothing, whatever the rights: one that was deleted, one never
// given, one whose creator closed it empty. Well-known ids still open.
TEST_F(StoreTest, AClientOpensNoIdTheStoreDoesNotHold) {
    auto client_open = [](ObjectId id, uint8_t access, StoreHandle* h) {
        *h = reinterpret_cast<StoreHandle>(1);
        return SM_OVObjOpenObjectWithIP(nullptr, h, 2, 0, id, 0, access, 0, 0x0A000001);
    };
    StoreHandle h = nullptr;
    for (uint8_t access : {SM_RIGHT_READ, SM_RIGHT_WRITE, SM_RIGHT_DELETE, SM_RIGHT_SET_PARENT}) {
        EXPECT_EQ(SM_INVALID, client_open(0x03000500, access, &h)) << int(access);
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(SM_INVALID, client_open(0x0D00ABCD, access, &h)) << int(access);
    }
    ASSERT_EQ(SM_OK, client_open(OBJID_IN_BOX, SM_RIGHT_READ, &h));
    SM_OVObjCloseObject(nullptr, h);
    ASSERT_EQ(SM_OK, client_open(0x030000F0, SM_RIGHT_READ, &h));
    SM_OVObjCloseObject(nullptr, h);

    // A new object that holds nothing yet opens while its creator has it
    // open, and not once it is closed.
    StoreHandle made = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ);
    ObjectId empty = 0;
    SM_OVObjGetId(nullptr, made, &empty);
    ASSERT_EQ(SM_OK, client_open(empty, SM_RIGHT_READ, &h));
    SM_OVObjCloseObject(nullptr, h);
    SM_OVObjCloseObject(nullptr, made);
    EXPECT_EQ(SM_INVALID, client_open(empty, SM_RIGHT_READ, &h));

    // A deleted object: not while the deleting handle is still open, nor
    // after; the server's own parts still look at it and find nothing.
    StoreHandle del = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_WRITE | SM_RIGHT_DELETE);
    ObjectId gone = 0;
    SM_OVObjGetId(nullptr, del, &gone);
    ASSERT_EQ(SM_OK, client_open(gone, SM_RIGHT_READ, &h));
    SM_OVObjCloseObject(nullptr, h);
    ASSERT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, del));
    EXPECT_EQ(SM_INVALID, client_open(gone, SM_RIGHT_READ, &h));
    SM_OVObjCloseObject(nullptr, del);
    EXPECT_EQ(SM_INVALID, client_open(gone, SM_RIGHT_READ | SM_RIGHT_WRITE, &h));
    EXPECT_EQ(-1, get32(gone, OVAID_PARENT_ID, 0));
}

TEST_F(StoreTest, DefaultParents) {
    struct Case {
        uint8_t cls;
        ObjectId parent;
    } cases[] = {
        {OBJ_CLASS_DOCUMENT, OBJID_TEMP_FOLDER}, {OBJ_CLASS_COPY_SOURCE, OBJID_TEMP_FOLDER},
        {OBJ_CLASS_FOLDER, OBJID_USER_HOLD},     {OBJ_CLASS_USER, OBJID_ROOT},
        {OBJ_CLASS_CONTACT, 0x0A00000F},         {OBJ_CLASS_ADDRESS_BOOK, OBJID_USER_HOLD},
        {OBJ_CLASS_DEVICE, OBJID_ROOT}};
    for (const Case& c : cases) {
        StoreHandle h = open_new(c.cls, SM_RIGHT_WRITE);
        ObjectId id = 0;
        SM_OVObjGetId(nullptr, h, &id);
        SM_OVObjCloseObject(nullptr, h);
        EXPECT_EQ(int64_t(c.parent), get32(id, OVAID_PARENT_ID, 0)) << int(c.cls);
        EXPECT_EQ(0, get32(c.parent, OVAID_CHILDREN, id)) << int(c.cls);
    }
    // The chain of default parents came into being upwards.
    EXPECT_EQ(int64_t(OBJID_USER_HOLD), get32(OBJID_TEMP_FOLDER, OVAID_PARENT_ID, 0));
    EXPECT_EQ(int64_t(OBJID_USER_HOLD), get32(0x0A00000F, OVAID_PARENT_ID, 0));
    EXPECT_EQ(int64_t(OBJID_ROOT), get32(OBJID_USER_HOLD, OVAID_PARENT_ID, 0));
    // A class the root does not take can not be linked: the open fails.
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_LINK_FAILED,
              SM_OVObjOpenObject(nullptr, &h, 2, 0, 0x01000001, 0, SM_RIGHT_WRITE, 0));
    EXPECT_EQ(nullptr, h);
}

TEST_F(StoreTest, StartEmptiesTheHoldingUser) {
    // Under construction: a document in the temporary folder and a folder
    // with a document of its own, all below 0x0500000F.
    StoreHandle doc = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_WRITE);
    StoreHandle folder = open_new(OBJ_CLASS_FOLDER, SM_RIGHT_WRITE);
    ObjectId doc_id = 0, folder_id = 0;
    SM_OVObjGetId(nullptr, doc, &doc_id);
    SM_OVObjGetId(nullptr, folder, &folder_id);
    put32(doc, 1000, 0, 1);
    // A kept object elsewhere.
    StoreHandle inbox = open_id(OBJID_IN_BOX, SM_RIGHT_WRITE);
    put32(inbox, 4000, 0, 2);
    for (StoreHandle h : {doc, folder, inbox})
        SM_OVObjCloseObject(nullptr, h);
    // The document's data file and the directories on its way.
    std::string dir = server_dir() + "/Root/_u00000f/_f00000f";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(server_dir() + "/Root/_u00000f/_f000101");
    char name[32];
    snprintf(name, sizeof name, "/_j%06x.qcd", ObjIdSerial(doc_id));
    orvltest::write_file(dir + name, "data");
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    for (ObjectId gone :
         {doc_id, folder_id, ObjectId(OBJID_TEMP_FOLDER), ObjectId(OBJID_USER_HOLD)})
        EXPECT_EQ(-1, get32(gone, OVAID_PARENT_ID, 0)) << gone;
    EXPECT_EQ(-1, get32(OBJID_ROOT, OVAID_CHILDREN, OBJID_USER_HOLD));
    EXPECT_EQ(-1, get32(doc_id, 1000, 0));
    struct stat st;
    EXPECT_NE(0, stat((server_dir() + "/Root/_u00000f").c_str(), &st));
    EXPECT_EQ(2, get32(OBJID_IN_BOX, 4000, 0));
    EXPECT_EQ(int64_t(OBJID_USER_MAIN), get32(OBJID_IN_BOX, OVAID_PARENT_ID, 0));
    // The counter is not reset by the purge.
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_READ);
    ObjectId id = 0;
    SM_OVObjGetId(nullptr, h, &id);
    EXPECT_GT(ObjIdSerial(id), ObjIdSerial(folder_id));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(StoreTest, StartIsCounted) {
    EXPECT_EQ(SM_OK, SM_OVObjInitialize(2));
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    StoreConn c = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjConnectServer(&c)); // still started
    EXPECT_EQ(SM_OK, SM_OVObjDisconnectServer(c));
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    started_ = false;
    EXPECT_EQ(SM_NOT_STARTED, SM_OVObjShutdown());
    EXPECT_EQ(SM_NOT_STARTED, SM_OVObjConnectServer(&c));
    StoreHandle h;
    EXPECT_EQ(SM_BAD_CONNECTION, SM_OVObjOpenObject(nullptr, &h, 2, 0, 1, 0, 1, 0));
}

// A start that can not use its database fails with 3 and leaves the file
// as it was.
class BadStart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EM_OK, EMInitialize()); }
    void TearDown() override { EMShutdown(); }
    orvltest::ScopedInstance inst_;
};

TEST_F(BadStart, UnusableRootCorruptOrReadOnlyDatabase) {
    std::string server = inst_.home() + "/server";
    // A root that can not be a directory.
    orvltest::write_file(inst_.home() + "/plainfile", "x");
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Database Root",
                                  (inst_.home() + "/plainfile/sub").c_str()));
    EXPECT_EQ(SM_START_FAILED, SM_OVObjInitialize(2));
    EXPECT_EQ(SM_NOT_STARTED, SM_OVObjShutdown());
    // The configured root with backslashes and a trailing separator.
    std::string custom = inst_.home() + "\\custom\\";
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Database Root", custom.c_str()));
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    std::string file = inst_.home() + "/custom/Db/attributes.db";
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // A damaged file.
    std::string content = orvltest::read_file(file);
    ASSERT_GT(content.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
        content[i] = char(0x5A);
    orvltest::write_file(file, content);
    EXPECT_EQ(SM_START_FAILED, SM_OVObjInitialize(2));
    EXPECT_EQ(content, orvltest::read_file(file));
    // A read-only file.
    unlink(file.c_str());
    unlink((file + "-wal").c_str());
    unlink((file + "-shm").c_str());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    std::string good = orvltest::read_file(file);
    ASSERT_EQ(0, chmod(file.c_str(), 0444));
    EXPECT_EQ(SM_START_FAILED, SM_OVObjInitialize(2));
    EXPECT_EQ(good, orvltest::read_file(file));
    chmod(file.c_str(), 0600);
    EXPECT_EQ(SM_OK, SM_OVObjInitialize(2));
    EXPECT_EQ(SM_OK, SM_OVObjShutdown());
}

} // namespace
