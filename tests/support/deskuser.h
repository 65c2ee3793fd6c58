// Test step of the desktop programs' fixtures: a new database on the server
// the client is set up for, with the user "Orvella" ("Orvella Desk"), and the
// client logged in as it. Includers link dsa and dsalogin.
#pragma once

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "findlogin.h"
#include "serverhost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace orvltest {

inline void login_new_desk_user(uint32_t* user_id) {
    uint32_t id = 7;
    ASSERT_EQ(login_when_found(host_name().c_str(), "", &id), 0);
    ASSERT_EQ(NuInitializeDB(), 1u);
    DsaUserRecord r{};
    std::strcpy(r.nos_name, "Orvella");
    std::strcpy(r.user_name, "Orvella Desk");
    ASSERT_EQ(NuAddUser(&r, user_id), 1u);
    ASSERT_EQ(DsaLogoutHYL(0), 0);
    orvl::dsalogin::testhooks::reset_caches();
    ASSERT_EQ(login_when_found(host_name().c_str(), "Orvella", user_id), 0);
}

} // namespace orvltest
