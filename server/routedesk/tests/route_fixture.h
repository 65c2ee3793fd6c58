// A started object store (with the event manager), scheduler and attribute
// store in a fresh instance folder, with helpers for users with typed
// folders, jobs in the Out Box and their attributes. Objects are made and
// read through vaultwrap on the store's own connection.
#pragma once

#include "routedesk/router.h"
#include "vaultwrap/vaultwrap.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace rdtest {

using orvl::vaultwrap::NW_ObjObject;

// The store's own connection.
inline const StoreConn kStore = nullptr;

struct TestUser {
    ObjectId id = 0;
    std::map<uint16_t, ObjectId> folders; // by folder type
};

class RouteTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A user under the root with name (2000), sub-address (1315, none when
    // null) and one folder of each given type.
    TestUser user(const char* name, const char* sub_address,
                  std::initializer_list<uint16_t> folder_types = {2, 3, 4});
    // A job of the type in the Out Box (no type attribute when 0).
    ObjectId job(uint32_t type);

    void put_str(ObjectId id, uint32_t attribute, const char* text);
    void put32(ObjectId id, uint32_t attribute, uint32_t value);
    // "" with *found false when the attribute does not read.
    std::string str(ObjectId id, uint32_t attribute, bool* found = nullptr);
    // -1 when absent.
    int64_t get32(ObjectId id, uint32_t attribute);
    int get16(ObjectId id, uint32_t attribute);
    bool has_time(ObjectId id, uint32_t attribute);
    ObjectId parent(ObjectId id);

    // Server mode (attribute 6011 of the attribute-store object "Server").
    void set_mode(uint16_t mode);

    // Opens the job and routes it as the routing thread does.
    orvl::routedesk::RouteResult route(ObjectId job, bool standalone);

    orvltest::ScopedInstance inst_;
    bool em_ = false, store_ = false, planner_ = false, stash_ = false;
    void* server_ = nullptr; // ASHandle on "Server"
};

} // namespace rdtest
