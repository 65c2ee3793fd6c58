/*
 * Starts the event manager before the store and stops them in reverse order around each test. The
 * open and write helpers record a bad status as a non-fatal failure and carry on, while get32
 * reports a failed open or read through its return value.
 */
#include "store_fixture.h"

namespace vktest {

void StoreTest::SetUp() {
    ASSERT_EQ(EM_OK, EMInitialize());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    started_ = true;
}

void StoreTest::TearDown() {
    // gtest runs TearDown even after a fatal failure in SetUp, so the flag limits shutdown to a
    // store that did start.
    if (started_) {
        EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    }
    EMShutdown();
}

std::string StoreTest::server_dir() const {
    return inst_.home() + "/server";
}

std::string StoreTest::db_file() const {
    return server_dir() + "/Db/attributes.db";
}

StoreHandle StoreTest::open_id(ObjectId id, uint8_t access, uint8_t deny, StoreConn conn) {
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(conn, &h, SM_OPEN_BY_ID, 0, id, 0, access, deny));
    // The handle stays open for the caller to close; after a failed open the test still continues
    // with it.
    return h;
}

StoreHandle StoreTest::open_new(uint8_t cls, uint8_t access, uint8_t deny) {
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, cls, 0, 0, access, deny));
    return h;
}

void StoreTest::put32(StoreHandle h, uint32_t attr, uint32_t idx, uint32_t v) {
    EXPECT_EQ(SM_OK,
              SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_DWORD, attr, idx, 4, &v));
}

int64_t StoreTest::get32(ObjectId id, uint32_t attr, uint32_t idx) {
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_READ, 0) != SM_OK)
        return -2;
    uint32_t v = 0;
    uint8_t type = 0;
    uint16_t len = 0;
    uint16_t r = SM_OVObjReadAttribute(nullptr, h, attr, idx, 4, &type, &len, &v);
    // Closed before the status is checked, so a failed read does not leave the object open.
    SM_OVObjCloseObject(nullptr, h);
    if (r != SM_OK)
        return -1;
    EXPECT_EQ(OV_TYPE_DWORD, type);
    EXPECT_EQ(4, len);
    // The 64-bit result keeps a stored 0xFFFFFFFF as 4294967295, distinct from -1 for a failed
    // read and -2 for a failed open.
    return v;
}

} // namespace vktest
