// Fixture of the login helper tests: a private instance, the document
// server's request engine in a process of its own on a free port, the
// machine listed as a server under its host name (and, on request, a second
// time as "127.0.0.1"), and the messages of the helpers recorded.
#pragma once

#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"

#include "child.h"
#include "crossproc/crossproc.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace nutest {

using dsatest::Child;
using orvltest::host_name;

inline std::string bin(const char* name) {
    return orvltest::bin_path(name);
}

// The login state the workstation's processes share.
struct Shared {
    int32_t in_progress = -1;
    int32_t logged_in = -1;
    char server[SD_NAME_SIZE] = {};
    char user[SD_NAME_SIZE] = {};
};
inline Shared shared() {
    Shared s;
    SD_GetConnectionInfo(&s.in_progress, &s.logged_in, s.server, s.user);
    return s;
}

class NuServerTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::dsalogin::testhooks::reset_caches();
        orvl::dsalogin::testhooks::on_message([this](int id) { messages.push_back(id); });
        orvl::dsalogin::testhooks::on_dialog({});
        ASSERT_NO_FATAL_FAILURE(start_server());
        NosRefreshServerList();
    }
    void TearDown() override {
        orvl::dsalogin::testhooks::on_message({});
        orvl::dsalogin::testhooks::on_dialog({});
        server.reset();
    }

    // The machine a second time, under another name: two connections.
    void second_server() {
        WrtProfileString("Orvella Network Services", "Servers", "127.0.0.1");
        NosRefreshServerList();
    }

    // Sets the database up as the server's start does and adds the
    // workstation's user "Orvella" with the given user flags.
    void init_database(uint32_t user_flags = 0) {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        r.attributes = user_flags;
        ASSERT_EQ(NuAddUser(&r, &orvella), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }

    // The login client program with its arguments.
    std::unique_ptr<Child> client(std::vector<std::string> args) {
        args.insert(args.begin(), bin("dsalogin_client"));
        return std::make_unique<Child>(args);
    }

    uint32_t orvella = 0;
    std::vector<int> messages;
};

} // namespace nutest
