/*
 * Starts the event manager, object store, scheduler and attribute store for each test and stops
 * them in reverse order. The helpers in between build users, folders and jobs straight in the
 * store and read single attributes back, each through its own local NW_ObjObject on kStore. Since
 * ASSERT_EQ leaves SetUp at the first failure, each flag is raised only after its service has
 * started, and TearDown undoes just what was reached.
 */
#include "route_fixture.h"

#include "attrstash/attrstash.h"
#include "jobplanner/jobplanner.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include <cstring>

namespace rdtest {

void RouteTest::SetUp() {
    ASSERT_EQ(EM_OK, EMInitialize());
    em_ = true;
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    store_ = true;
    ASSERT_EQ(SI_OK, SIInitialize());
    planner_ = true;
    ASSERT_EQ(AS_OK, ASInitialize());
    stash_ = true;
    ASHandle h = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &h));
    server_ = h;
}

void RouteTest::TearDown() {
    // The handle came from the attribute store, so it is closed before that store stops.
    if (server_)
        ASCloseObject(static_cast<ASHandle>(server_));
    if (stash_)
        ASShutdown();
    if (planner_) {
        EXPECT_EQ(SI_OK, SIShutdown());
    }
    if (store_) {
        EXPECT_EQ(SM_OK, SM_OVObjShutdown());
    }
    if (em_)
        EMShutdown();
}

TestUser RouteTest::user(const char* name, const char* sub_address,
                         std::initializer_list<uint16_t> folder_types) {
    TestUser u;
    NW_ObjObject o(kStore);
    EXPECT_EQ(0, o.OpenNew(OBJ_CLASS_USER, 15, 0));
    u.id = o.GetId();
    EXPECT_EQ(0, o.SetParent(OBJID_ROOT));
    EXPECT_EQ(0, o.WriteAttrStr(OVAID_USER_NOS_NAME, 0, name));
    // Null leaves the attribute absent, while "" writes an empty one; routing tests need both
    // kinds of user.
    if (sub_address) {
        EXPECT_EQ(0, o.WriteAttrStr(OVAID_FAX_SUB_ADDRESS, 0, sub_address));
    }
    o.Close();
    for (uint16_t type : folder_types) {
        NW_ObjObject f(kStore);
        EXPECT_EQ(0, f.OpenNew(OBJ_CLASS_FOLDER, 15, 0));
        EXPECT_EQ(0, f.SetParent(u.id));
        EXPECT_EQ(0, f.WriteAttrWord(OVAID_FOLDER_TYPE, 0, type));
        // Starts at 0 so that a test can see a filing, which leaves 1 here after the first job.
        EXPECT_EQ(0, f.WriteAttrWord(4001, 0, 0));
        u.folders[type] = f.GetId();
    }
    return u;
}

ObjectId RouteTest::job(uint32_t type) {
    NW_ObjObject o(kStore);
    EXPECT_EQ(0, o.OpenNew(OBJ_CLASS_DOCUMENT, 15, 0));
    ObjectId id = o.GetId();
    EXPECT_EQ(0, o.SetParent(OBJID_OUT_BOX));
    if (type != 0) {
        EXPECT_EQ(0, o.WriteAttrDword(OVAID_JOB_TYPE, 0, type));
    }
    return id;
}

void RouteTest::put_str(ObjectId id, uint32_t attribute, const char* text) {
    NW_ObjObject o(kStore);
    ASSERT_EQ(0, o.Open(id, 2, 0));
    ASSERT_EQ(0, o.WriteAttrStr(attribute, 0, text));
}

void RouteTest::put32(ObjectId id, uint32_t attribute, uint32_t value) {
    NW_ObjObject o(kStore);
    ASSERT_EQ(0, o.Open(id, 2, 0));
    ASSERT_EQ(0, o.WriteAttrDword(attribute, 0, value));
}

// An attribute holding "" and one that does not read both return "", so only *found tells them
// apart.
std::string RouteTest::str(ObjectId id, uint32_t attribute, bool* found) {
    NW_ObjObject o(kStore);
    char buf[512] = {};
    bool ok = o.Open(id, 1, 0) == 0 && o.ReadAttrStr(attribute, 0, sizeof buf, buf) == 0;
    if (found)
        *found = ok;
    return ok ? std::string(buf) : std::string();
}

// The wider return type keeps -1 apart from stored values: 0xFFFFFFFF comes back as 4294967295.
int64_t RouteTest::get32(ObjectId id, uint32_t attribute) {
    NW_ObjObject o(kStore);
    uint32_t v = 0;
    if (o.Open(id, 1, 0) != 0 || o.ReadAttrDword(attribute, 0, &v) != 0)
        return -1;
    return v;
}

int RouteTest::get16(ObjectId id, uint32_t attribute) {
    NW_ObjObject o(kStore);
    uint16_t v = 0;
    if (o.Open(id, 1, 0) != 0 || o.ReadAttrWord(attribute, 0, &v) != 0)
        return -1;
    return v;
}

bool RouteTest::has_time(ObjectId id, uint32_t attribute) {
    NW_ObjObject o(kStore);
    uint8_t b[16];
    return o.Open(id, 1, 0) == 0 && o.ReadAttrStruct(attribute, 0, sizeof b, b) == 0;
}

ObjectId RouteTest::parent(ObjectId id) {
    NW_ObjObject o(kStore);
    if (o.Open(id, 1, 0) != 0)
        return 0;
    return o.GetParent();
}

void RouteTest::set_mode(uint16_t mode) {
    // Low byte first: mode 3 is written as the bytes 3, 0.
    uint8_t b[2] = {uint8_t(mode), uint8_t(mode >> 8)};
    ASSERT_EQ(AS_OK, ASWriteAttribute(static_cast<ASHandle>(server_), 6011, 0, 2, sizeof b, b));
}

// The handle stays open for the whole of RouteJob; tests check the outcome afterwards through
// handles of their own.
orvl::routedesk::RouteResult RouteTest::route(ObjectId id, bool standalone) {
    NW_ObjObject o(kStore);
    EXPECT_EQ(0, o.Open(id, 15, 0));
    return orvl::routedesk::RouteJob(orvl::vaultwrap::InProcess(), o, standalone);
}

} // namespace rdtest
