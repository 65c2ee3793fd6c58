// The document server for the tests of its clients (dsa, pageops, dsalogin,
// dochandles): dsa_server_host, the server's request engine in a process of
// its own on a free port, with this instance's client settings pointed at
// it; and a fixture that holds a private instance and that server, starts
// the client API and makes and logs in the workstation's user "Orvella".
// Programs that include this link dsa and depend on dsa_server_host.
#pragma once

#include "childproc.h"
#include "dsa/dsa.h"
#include "findlogin.h"
#include "osglue/profile.h"
#include "remoteobj/objids.h"
#include "serverhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvltest {

// Named logins the server holds now (a login without a name is not one);
// 0xFFFF when the server does not answer.
inline uint16_t logins_on_server() {
    DsaAttrSet* set = nullptr;
    uint16_t n = 0xFFFF;
    if (DsaEstablishAttributeSet(OBJID_SERVER, 8, OVAID_USER_ID, 0, &set, &n) != 0)
        return 0xFFFF;
    DsaReleaseAttrSet(set);
    return n;
}

class ServerTest : public ::testing::Test {
protected:
    // Starts the server (see start_server_host) in the instance.
    void start_server(std::vector<std::string> argv = {}) {
        port = start_server_host(server, std::move(argv));
        ASSERT_NE(port, 0u) << "the server did not start";
    }
    // Starts the server and the client API.
    void start_server_and_client() {
        ASSERT_NO_FATAL_FAILURE(start_server());
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
    }
    // Logs in without a user name and makes the system user answer to
    // "Orvella" (user type 1, attributes 3), then logs out again.
    void add_system_user() {
        uint32_t id = 7;
        ASSERT_EQ(login_when_found(host_name().c_str(), "", &id), 0);
        ASSERT_EQ(id, 0u);
        DsaUserRecord sys{};
        std::strcpy(sys.nos_name, "Orvella");
        std::strcpy(sys.user_name, "Orvella");
        sys.user_type = 1;
        sys.attributes = 3;
        ASSERT_EQ(DsaCreateUser(&sys, &id), 0);
        ASSERT_EQ(id, OBJID_USER_MAIN);
        ASSERT_EQ(DsaLogoutHYL(0), 0);
    }
    // Makes the system user "Orvella" and logs in as it (user_id).
    void login_as_system_user() {
        ASSERT_NO_FATAL_FAILURE(add_system_user());
        ASSERT_EQ(login_when_found(host_name().c_str(), "Orvella", &user_id), 0);
        ASSERT_EQ(user_id, OBJID_USER_MAIN);
    }
    // Every login of the process ends, the client API stops when it was
    // started here, and the server ends.
    void TearDown() override {
        while (DsaLogoutHYL(0) == 0) {
        }
        if (started)
            DsaShutdown();
        started = false;
        server.reset();
    }

    ScopedInstance instance;
    std::unique_ptr<Child> server;
    uint16_t port = 0;
    uint32_t user_id = 0;
    bool started = false; // the client API was started by the fixture
};

} // namespace orvltest
