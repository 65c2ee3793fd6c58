// Out-of-memory at each C++ allocation of opening a session: NosInitialize
// answers NOSERR_NO_MEMORY and hands out no session, throws nothing and
// leaks nothing (the ASan build checks leaks); sessions open afterwards.
// The account calls answer NOSERR_NO_MEMORY or their usual answer, and a
// settings read that fails never answers the default.
#include "peerdir/peerdir.h"

#include "failalloc.h"
#include "netkit.h"
#include "peerdir/netsettings.h"
#include "peerdir/testhooks.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

class NosOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;

    void SetUp() override {
        netkit::set_setting("Server Mode", "0"); // the local host only: no server list
        netkit::set_setting("Port", "0");
    }

    // Opens a session with each allocation failing in turn, the first
    // session of the process or one beside `other`.
    void each_allocation(NosSession* other) {
        uint16_t r = NOS_OK;
        NosSession* s = nullptr;
        const int failures = orvltest::fail_each_allocation(
            [&] {
                s = nullptr;
                r = NosInitialize(&s);
            },
            [&](long n, bool failed) {
                if (failed && r != NOS_OK) {
                    EXPECT_EQ(NOSERR_NO_MEMORY, r) << "allocation " << n;
                    EXPECT_EQ(nullptr, s) << "allocation " << n;
                } else {
                    ASSERT_EQ(NOS_OK, r) << "allocation " << n;
                    ASSERT_NE(nullptr, s);
                    EXPECT_EQ(NOS_OK, NosShutdown(s));
                }
            });
        EXPECT_GT(failures, 0);
        // Still working, and a session beside it is untouched.
        NosSession* after = nullptr;
        ASSERT_EQ(NOS_OK, NosInitialize(&after));
        EXPECT_EQ(NOS_OK, NosShutdown(after));
        if (other) {
            uint16_t version = 7;
            int dummy = 0;
            EXPECT_EQ(NOS_OK, NosGetServerVersion(other, &dummy, &version));
        }
    }
};

TEST_F(NosOutOfMemory, FirstSession) {
    each_allocation(nullptr);
    // Every session was shut down again.
    EXPECT_EQ(NOSERR_NOT_INITIALIZED, NosShutdown(nullptr));
}

TEST_F(NosOutOfMemory, SessionBesideAnother) {
    NosSession* first = nullptr;
    ASSERT_EQ(NOS_OK, NosInitialize(&first));
    each_allocation(first);
    EXPECT_EQ(NOS_OK, NosShutdown(first));
}

// Each read of a configured setting, with its allocations failing in turn,
// either throws std::bad_alloc or answers what is stored: a default (the
// service's usual port, loopback only) would put the server elsewhere.
TEST(NosSettingsOutOfMemory, AFailedReadIsNoDefault) {
    orvltest::ScopedInstance instance;
    netkit::set_setting("Port", "5555");
    netkit::set_setting("Listen Addresses", "127.0.0.2");
    netkit::set_setting("Server Mode", "2");
    struct Case {
        const char* name;
        std::function<bool()> configured; // the read answers the stored value
    };
    const Case cases[] = {
        {"Port", [] { return orvl::peerdir::setting_port() == 5555; }},
        {"Listen Addresses",
         [] {
             return orvl::peerdir::setting_listen_addresses() == std::vector<uint32_t>{0x7F000002u};
         }},
        {"Server Mode", [] { return orvl::peerdir::setting_server_mode(1) == 2; }},
    };
    for (const Case& k : cases) {
        bool ok = false;
        bool threw = false;
        const int failures = orvltest::fail_each_allocation(
            [&] {
                ok = threw = false;
                try {
                    ok = k.configured();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            },
            [&](long n, bool failed) {
                if (threw) {
                    EXPECT_TRUE(failed) << k.name << " " << n;
                } else {
                    EXPECT_TRUE(ok) << k.name << ": allocation " << n << " answered another value";
                }
            });
        EXPECT_GT(failures, 0) << k.name;
        EXPECT_TRUE(k.configured()) << k.name;
    }
}

// A passwd and a group file of our own; bob is an administrator only by the
// configured group, so a default in place of that setting shows.
class NosAccountsOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    NosSession* session = nullptr;

    void SetUp() override {
        orvltest::write_file(dir.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n"
                                                 "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                                                 "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n");
        orvltest::write_file(dir.file("group"), "root:x:0:\n"
                                                "sudo:x:27:alice\n"
                                                "faxadmins:x:50:bob\n");
        orvl::peerdir::testhooks::set_passwd_file(dir.file("passwd"));
        orvl::peerdir::testhooks::set_group_file(dir.file("group"));
        orvl::peerdir::testhooks::set_workstation_user("bob");
        netkit::set_setting("Server Mode", "2");
        netkit::set_setting("Port", "0"); // nothing answers: the local host is left out
        netkit::set_setting("Admin Group", "faxadmins");
        ASSERT_EQ(NOS_OK, NosInitialize(&session));
    }
    void TearDown() override {
        if (session) {
            EXPECT_EQ(NOS_OK, NosShutdown(session));
        }
        orvl::peerdir::testhooks::set_workstation_user("");
        orvl::peerdir::testhooks::set_passwd_file("");
        orvl::peerdir::testhooks::set_group_file("");
    }

    // Runs `call` with each allocation failing in turn: it answers
    // NOSERR_NO_MEMORY (only when one failed) or NOS_OK with `usual()` true.
    void each_allocation(const char* name, const std::function<uint16_t()>& call,
                         const std::function<bool()>& usual,
                         const std::function<bool()>& untouched) {
        uint16_t r = NOS_OK;
        const int failures =
            orvltest::fail_each_allocation([&] { r = call(); },
                                           [&](long n, bool failed) {
                                               if (r == NOSERR_NO_MEMORY) {
                                                   EXPECT_TRUE(failed) << name << " " << n;
                                                   EXPECT_TRUE(untouched()) << name << " " << n;
                                               } else {
                                                   ASSERT_EQ(NOS_OK, r) << name << " " << n;
                                                   EXPECT_TRUE(usual())
                                                       << name << ": allocation " << n;
                                               }
                                           });
        EXPECT_GT(failures, 0) << name;
        ASSERT_EQ(NOS_OK, call()) << name;
        EXPECT_TRUE(usual()) << name;
    }
};

TEST_F(NosAccountsOutOfMemory, UserAttributes) {
    NosUserRecord rec{};
    each_allocation(
        "NosGetUserAttributes",
        [&] {
            rec = NosUserRecord{};
            rec.user_type = 99;
            return NosGetUserAttributes(session, "srv", "bob", &rec);
        },
        [&] { return rec.user_type == 1 && std::strcmp(rec.user_name, "bob") == 0; },
        [&] { return rec.user_name[0] == 0; });
}

TEST_F(NosAccountsOutOfMemory, LocalAdministrator) {
    char server[64], user[64];
    uint16_t admin = 9;
    each_allocation(
        "NosIsUserLocalAdmin",
        [&] {
            std::memset(server, 0, sizeof server);
            std::memset(user, 0, sizeof user);
            admin = 9;
            return NosIsUserLocalAdmin(session, server, user, &admin);
        },
        [&] { return admin == 1 && std::strcmp(user, "bob") == 0 && server[0] != 0; },
        [&] { return admin == 9 && user[0] == 0 && server[0] == 0; });
}

TEST_F(NosAccountsOutOfMemory, DomainInfo) {
    char domain[64], logon[64], user[64], local[64];
    uint16_t controller = 9, admin = 9;
    each_allocation(
        "NosGetDomainInfo",
        [&] {
            for (char* out : {domain, logon, user, local})
                std::memset(out, 'x', 64);
            controller = admin = 9;
            return NosGetDomainInfo(session, domain, logon, user, local, &controller, &admin);
        },
        [&] {
            return admin == 1 && controller == 0 && std::strcmp(user, "bob") == 0 &&
                   domain[0] != 0 && logon[0] != 0 && std::strcmp(logon, local) == 0;
        },
        [&] {
            return admin == 0 && controller == 0 && !domain[0] && !logon[0] && !user[0] &&
                   !local[0];
        });
}

} // namespace
