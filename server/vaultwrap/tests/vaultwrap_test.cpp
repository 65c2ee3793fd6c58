// The wrapper classes of the second build, in process over the object
// store: a client with its own connection, objects opened, written, read,
// moved, enumerated and deleted through NW_ObjObject, and the resource
// functions.
#include "vaultwrap/vaultwrap.h"

#include "signalhub/signalhub.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using orvl::vaultwrap::NW_ObjClient;
using orvl::vaultwrap::NW_ObjObject;

class WrapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EM_OK, EMInitialize()); }
    void TearDown() override { EMShutdown(); }
    orvltest::ScopedInstance inst_;
};

TEST_F(WrapTest, ObjectsThroughTheClientsConnection) {
    uint16_t result = 99;
    NW_ObjClient client(&result);
    ASSERT_EQ(0, result);
    ASSERT_NE(nullptr, client.GetConnection());
    // Sessions belong to request processing; the store has none to open.
    EXPECT_EQ(SM_INVALID, client.Login(5));
    EXPECT_FALSE(client.LoggedIn());

    NW_ObjObject folder(client.GetConnection());
    ASSERT_EQ(0, folder.OpenNew(OBJ_CLASS_FOLDER, 15, 0));
    ObjectId fid = folder.GetId();
    EXPECT_EQ(OBJ_CLASS_FOLDER, ObjIdClass(fid));
    EXPECT_EQ(0, folder.WriteAttrStr(OVAID_GIVEN_NAME, 0, "Letters"));
    EXPECT_EQ(0, folder.WriteAttrWord(4001, 0, 1));
    EXPECT_EQ(0, folder.SetParent(OBJID_USER_MAIN));
    EXPECT_EQ(OBJID_USER_MAIN, folder.GetParent());
    EXPECT_EQ(0, folder.Close());
    EXPECT_EQ(nullptr, folder.GetHandle());

    NW_ObjObject doc(client.GetConnection());
    ASSERT_EQ(0, doc.OpenNew(OBJ_CLASS_DOCUMENT, 15, 0));
    ObjectId did = doc.GetId();
    EXPECT_EQ(0, doc.WriteAttrDword(1000, 0, 0x12345678));
    const uint8_t rec[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, doc.WriteAttrStruct(1012, 1, sizeof rec, rec));
    EXPECT_EQ(0, doc.SetParent(fid));
    uint32_t v = 0;
    EXPECT_EQ(0, doc.ReadAttrDword(1000, 0, &v));
    EXPECT_EQ(0x12345678u, v);
    uint16_t w = 0;
    // A value that does not fit the buffer is the store's refusal; another
    // type or length that fits is the wrapper's.
    EXPECT_EQ(SM_DB_FAILURE, doc.ReadAttrWord(1000, 0, &w));
    EXPECT_EQ(0, doc.WriteAttrWord(1001, 0, 7));
    EXPECT_EQ(OBJERR_WRONG_TYPE, doc.ReadAttrDword(1001, 0, &v));
    uint8_t back[8];
    EXPECT_EQ(OBJERR_WRONG_LENGTH, doc.ReadAttrStruct(1012, 1, sizeof back, back));
    doc.Close();

    ASSERT_EQ(0, folder.Open(fid, 1));
    char name[8];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(0, folder.ReadAttrStr(OVAID_GIVEN_NAME, 0, sizeof name, name));
    EXPECT_STREQ("Letters", name);
    EXPECT_EQ(0, folder.ReadAttrWord(4001, 0, &w));
    EXPECT_EQ(1, w);
    // A text cut to a small buffer still ends inside it.
    char small[4];
    EXPECT_EQ(0, folder.ReadAttrStr(OVAID_GIVEN_NAME, 0, sizeof small, small));
    EXPECT_EQ('\0', small[3]);

    ASSERT_EQ(0, folder.BeginEnum(OBJ_CLASS_DOCUMENT));
    uint16_t flags = 0, word = 9, n = 0;
    uint32_t ids[10] = {};
    ASSERT_EQ(0, folder.ReadEnum(10, &flags, &word, &n, ids));
    EXPECT_EQ(1, n);
    EXPECT_EQ(did, ids[0]);
    EXPECT_TRUE(flags & 1);
    EXPECT_EQ(0, word);
    ASSERT_EQ(0, folder.BeginEnum(8, OVAID_CHILDREN, 0));
    OVENUM_ATTR_KEY keys[4] = {};
    ASSERT_EQ(0, folder.ReadEnum(4, &flags, nullptr, &n, keys));
    ASSERT_EQ(1, n);
    EXPECT_EQ(fid, keys[0].object);
    EXPECT_EQ(uint32_t(OVAID_CHILDREN), keys[0].attribute);
    EXPECT_EQ(did, keys[0].index);
    EXPECT_EQ(0, folder.EndEnum());
    // Children of a class a folder can not hold.
    EXPECT_EQ(SM_NO_SUCH_CHILDREN, folder.BeginEnum(OBJ_CLASS_USER));
    folder.Close();

    ASSERT_EQ(0, doc.Open(did, 4));
    EXPECT_EQ(0, doc.Delete());
    EXPECT_EQ(nullptr, doc.GetHandle());
    ASSERT_EQ(0, doc.Open(did, 1));
    EXPECT_EQ(SM_DB_FAILURE, doc.ReadAttrDword(1000, 0, &v));
}

TEST_F(WrapTest, OpenRulesOfTheStoreHold) {
    uint16_t r1 = 1, r2 = 1;
    NW_ObjObject a(&r1), b(&r2);
    ASSERT_EQ(0, r1);
    ASSERT_EQ(0, r2);
    ASSERT_EQ(0, a.Open(OBJID_IN_BOX, 2)); // flags 14 deny writing to others
    EXPECT_EQ(SM_BUSY, b.Open(OBJID_IN_BOX, 2));
    EXPECT_EQ(0, b.Open(OBJID_IN_BOX, 1, 0));
    EXPECT_EQ(0, b.Signal());
    // Mode 3 is the scheduler's, and session objects are not stored.
    EXPECT_EQ(SM_INVALID, b.OpenByFilter(OBJ_CLASS_DOCUMENT, 0xFFFFFFFF));
    EXPECT_EQ(SM_INVALID, b.OpenNew(OBJ_CLASS_CLIENT, 3));
    EXPECT_EQ(SM_INVALID, b.Signal()); // no object open any more
}

TEST_F(WrapTest, ResourceFunctionsOnTheStoresOwnConnection) {
    uint16_t r = 1;
    NW_ObjObject owner(&r); // starts the store
    ASSERT_EQ(0, r);
    EXPECT_EQ(0, orvl::vaultwrap::NW_ObjWriteRscDword(nullptr, 21, 0, 5));
    EXPECT_EQ(0, orvl::vaultwrap::NW_ObjWriteRscString(nullptr, 5, 0, "Company"));
    uint32_t v = 0;
    EXPECT_EQ(0, orvl::vaultwrap::NW_ObjReadRscDword(nullptr, 21, 0, &v));
    EXPECT_EQ(5u, v);
    char text[16] = {};
    EXPECT_EQ(0, orvl::vaultwrap::NW_ObjReadRscString(nullptr, 5, 0, sizeof text, text));
    EXPECT_STREQ("Company", text);
    EXPECT_EQ(OBJERR_RSC_WRONG_TYPE,
              orvl::vaultwrap::NW_ObjReadRscString(nullptr, 21, 0, sizeof text, text));
}

} // namespace
