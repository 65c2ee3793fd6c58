// Stored objects the tests make in-process.
#include "engine_fixture.h"

#include "vaultkeep/vaultkeep.h"

namespace enginetest {

// Returning a value rules out the ASSERT_ macros, so a failed step is recorded and the function
// still runs on to return the id, which starts as 0.
uint32_t EngineTest::make_user(const std::string& nos_name, uint32_t attributes) {
    StoreHandle h = nullptr;
    EXPECT_EQ(SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_USER, 0, 0, 15, 0), SM_OK);
    ObjectId id = 0;
    SM_OVObjGetId(nullptr, h, &id);
    // The length counts the closing NUL, so "bob" is written with length 4.
    EXPECT_EQ(SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_STRING, OVAID_USER_NOS_NAME, 0,
                                     uint16_t(nos_name.size() + 1), nos_name.c_str()),
              SM_OK);
    uint8_t a[4] = {uint8_t(attributes), 0, 0, 0};
    EXPECT_EQ(SM_OVObjWriteAttribute(nullptr, h, 1, OV_TYPE_DWORD, OVAID_USER_ATTRIBUTES, 0, 4, a),
              SM_OK);
    SM_OVObjCloseObject(nullptr, h);
    return id;
}

} // namespace enginetest
