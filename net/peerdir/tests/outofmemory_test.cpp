// Out-of-memory at each C++ allocation of the exported calls: each answers
// NOSERR_NO_MEMORY or its usual answer, throws nothing, leaks nothing (the
// ASan build checks leaks) and leaves no half-built session or server list;
// the calls work afterwards. A settings read that fails never answers the
// default.
#include "peerdir/peerdir.h"

#include "failalloc.h"
#include "netkit.h"
#include "peerdir/netsettings.h"
#include "peerdir/testhooks.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <memory>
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

// Open file descriptors of the process.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// A server list of two probed servers (the local host and 127.0.0.1, both
// answered by the independent peer) in mode 2, with our own user files. The
// workstation user changes before each run, so that every list call builds
// the list anew while its allocations fail.
class NosListOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    std::unique_ptr<netkit::Child> answerer;
    NosSession* session = nullptr;
    int user_turn = 0;

    void SetUp() override {
        if (!netkit::have_kvln_peer())
            GTEST_FAIL() << "tests/peers/kvln_peer.py is missing";
        orvltest::write_file(dir.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n"
                                                 "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                                                 "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n");
        orvltest::write_file(dir.file("group"), "root:x:0:\nsudo:x:27:alice\n");
        orvl::peerdir::testhooks::set_passwd_file(dir.file("passwd"));
        orvl::peerdir::testhooks::set_group_file(dir.file("group"));
        orvl::peerdir::testhooks::set_workstation_user("bob");
        answerer = std::make_unique<netkit::Child>(
            std::vector<std::string>{orvltest::kPython, netkit::kvln_peer_path(), "probe-server",
                                     "--port", "0", "--server-mode", "2", "--idle", "120"});
        const uint16_t port = netkit::start_peer_server(*answerer);
        ASSERT_NE(0, port);
        netkit::set_setting("Server Mode", "2");
        netkit::set_setting("Port", std::to_string(port));
        netkit::set_setting("Servers", "127.0.0.1");
        ASSERT_EQ(NOS_OK, NosInitialize(&session));
        ASSERT_EQ(2u, listed().size());
    }
    void TearDown() override {
        if (session) {
            EXPECT_EQ(NOS_OK, NosShutdown(session));
        }
        orvl::peerdir::testhooks::set_workstation_user("");
        orvl::peerdir::testhooks::set_passwd_file("");
        orvl::peerdir::testhooks::set_group_file("");
    }

    std::vector<std::string> listed() {
        NosServerEntry entries[8] = {};
        uint16_t count = 0;
        std::vector<std::string> out;
        if (NosGetServers(session, entries, 8, &count) == NOS_OK)
            for (uint16_t i = 0; i < count; ++i)
                out.push_back(entries[i].name);
        return out;
    }

    // A workstation user not seen before, so that the list is built anew.
    void next_user() {
        orvl::peerdir::testhooks::set_workstation_user("u" + std::to_string(user_turn++));
    }

    // Runs prepare() and then call() with its n-th allocation failing, for
    // n = 0, 1, ... until a run fails none. A run answers NOSERR_NO_MEMORY
    // only when an allocation failed; any other answer is the usual one.
    void each_allocation(
        const char* name, const std::function<void()>& prepare,
        const std::function<uint16_t()>& call, const std::function<bool(uint16_t)>& usual,
        const std::function<void()>& after_no_memory = [] {}, bool allocates = true) {
        const int fds = open_descriptors();
        int failures = 0;
        for (long n = 0; n < 10000; ++n) {
            prepare();
            orvltest::fail_allocation_after(n);
            const uint16_t r = call();
            const bool failed = orvltest::stop_failing();
            if (r == NOSERR_NO_MEMORY) {
                EXPECT_TRUE(failed) << name << " " << n;
                after_no_memory();
            } else {
                EXPECT_TRUE(usual(r)) << name << ": allocation " << n << " answered " << r;
            }
            if (!failed)
                break;
            ++failures;
        }
        if (allocates) {
            EXPECT_GT(failures, 0) << name;
        }
        EXPECT_EQ(fds, open_descriptors()) << name << ": a descriptor was left open";
        // Whatever ran out, the list is whole and the call works.
        prepare();
        EXPECT_TRUE(usual(call())) << name;
        if (session) {
            EXPECT_EQ(2u, listed().size()) << name;
        }
    }
};

TEST_F(NosListOutOfMemory, ListCalls) {
    const std::string local = [] {
        char host[256] = {};
        gethostname(host, sizeof(host) - 1);
        return std::string(host);
    }();
    char name[48];
    char user[64];
    NosConnectionRecord rec;
    NosServerEntry entries[4];
    uint16_t count = 0;
    const auto is_ok = [](uint16_t r) { return r == NOS_OK; };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<uint16_t()> call;
        std::function<bool(uint16_t)> usual;
        bool allocates = true; // some calls work in the caller's buffers only
    };
    const Case cases[] = {
        {"NosGetServers", [&] { next_user(); },
         [&] {
             count = 9;
             return NosGetServers(session, entries, 4, &count);
         },
         [&](uint16_t r) { return r == NOS_OK && count == 2 && local == entries[0].name; }},
        // A refresh said to be done has built the whole list: the next server
        // after it (read without a rebuild) is the first of the list.
        {"NosRefreshServerList", [] {}, [] { return NosRefreshServerList(); },
         [&](uint16_t r) {
             std::memset(name, 0, sizeof name);
             return r == NOS_OK && NosGetNextServer(session, name) == NOS_OK && local == name;
         }},
        {"NosGetFirstServer", [&] { next_user(); },
         [&] {
             std::memset(name, 0, sizeof name);
             return NosGetFirstServer(session, name);
         },
         [&](uint16_t r) { return r == NOS_OK && local == name; }},
        {"NosGetNextServer",
         [&] {
             next_user();
             ASSERT_EQ(NOS_OK, NosGetFirstServer(session, name));
         },
         [&] { return NosGetNextServer(session, name); },
         [&](uint16_t r) { return r == NOS_OK && std::strcmp(name, "127.0.0.1") == 0; }, false},
        {"NosGetFirstConnection", [&] { next_user(); },
         [&] {
             rec = NosConnectionRecord{};
             return NosGetFirstConnection(session, &rec);
         },
         [&](uint16_t r) { return r == NOS_OK && local == rec.display_name && rec.connected; }},
        {"NosGetNextConnection",
         [&] {
             next_user();
             ASSERT_EQ(NOS_OK, NosGetFirstConnection(session, &rec));
         },
         [&] { return NosGetNextConnection(session, &rec); },
         [&](uint16_t r) { return r == NOS_OK && std::strcmp(rec.display_name, "127.0.0.1") == 0; },
         false},
        {"NosGetFirstUserName", [] {},
         [&] {
             std::memset(user, 0, sizeof user);
             return NosGetFirstUserName(session, "127.0.0.1", user);
         },
         [&](uint16_t r) { return r == NOS_OK && std::strcmp(user, "alice") == 0; }},
        {"NosGetNextUserName",
         [&] { ASSERT_EQ(NOS_OK, NosGetFirstUserName(session, "127.0.0.1", user)); },
         [&] { return NosGetNextUserName(session, user); },
         [&](uint16_t r) { return r == NOS_OK && std::strcmp(user, "bob") == 0; }, false},
        {"NosLogin", [] {},
         [&] {
             return NosLogin(session, "127.0.0.1", "a user name longer than a short one", "pw");
         },
         [&](uint16_t r) {
             NosConnectionRecord c{};
             return r == NOS_OK && NosGetFirstConnection(session, &c) == NOS_OK &&
                    NosGetNextConnection(session, &c) == NOS_OK &&
                    std::strcmp(c.user_name, "a user name longer than a short one") == 0;
         }},
        {"NosLogOut", [] {}, [&] { return NosLogOut(session, "127.0.0.1"); }, is_ok, false},
        {"NosGetLocalHostName", [] {},
         [&] {
             std::memset(name, 0, sizeof name);
             return NosGetLocalHostName(session, name, sizeof name);
         },
         [&](uint16_t r) { return r == NOS_OK && local.compare(0, 47, name) == 0; }, false},
        {"NosShareDirectory", [] {},
         [&] { return NosShareDirectory(session, "/srv/fax", "FAX", "remark"); }, is_ok, false},
        {"NosUnShareDirectory", [] {}, [&] { return NosUnShareDirectory(session, "FAX"); }, is_ok,
         false},
        {"NosMapShare", [] {}, [] { return NosMapShare(0, nullptr); }, is_ok, false},
    };
    for (const Case& k : cases)
        each_allocation(
            k.name, k.prepare, k.call, k.usual, [] {}, k.allocates);
}

// A first session in network mode builds the list: out of memory there
// hands out no session and leaves none behind.
TEST_F(NosListOutOfMemory, FirstNetworkSession) {
    ASSERT_EQ(NOS_OK, NosShutdown(session));
    session = nullptr;
    NosSession* s = nullptr;
    each_allocation(
        "NosInitialize", [&] { s = nullptr; }, [&] { return NosInitialize(&s); },
        [&](uint16_t r) {
            // The session's list is whole.
            NosServerEntry entries[4];
            uint16_t count = 0;
            const bool whole =
                r == NOS_OK && NosGetServers(s, entries, 4, &count) == NOS_OK && count == 2;
            EXPECT_EQ(NOS_OK, NosShutdown(s));
            return whole;
        },
        [&] {
            EXPECT_EQ(nullptr, s);
            // No session was left open.
            EXPECT_EQ(NOSERR_NOT_INITIALIZED, NosShutdown(nullptr));
        });
}

} // namespace
