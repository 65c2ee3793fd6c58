// NuLogin's rights check with the users of the server's PC (server mode 2):
// a workstation user who is no network administrator needs the rights bits
// of his user record. Also the limit of 63 servers that the selection
// offers.
#include "rights_accounts.h"

#include <cstring>

using nutest::Accounts;
using nutest::Child;
using nutest::shared;
using nutest::Shared;

namespace {

constexpr unsigned kAdminGid = 3000;
constexpr unsigned kUsersGid = 100;

class RightsTest : public nutest::AccountsServerTest {
protected:
    void SetUp() override {
        AccountsServerTest::SetUp();
        if (HasFatalFailure())
            return;
        // Nobody has this process's uid: the workstation's user is the one
        // the environment names (USER).
        const std::string passwd = nutest::passwd_line("ann", 2001, kAdminGid) +
                                   nutest::passwd_line("bob", 2002, kUsersGid);
        plain = write_accounts("plain", passwd, "faxadmins:x:3000:\nusers:x:100:\n");
        bob_admin = write_accounts("admin", passwd, "faxadmins:x:3000:bob\nusers:x:100:\n");
        ASSERT_NO_FATAL_FAILURE(start_server(plain));
        ASSERT_NO_FATAL_FAILURE(log_in());
        ASSERT_EQ(NuInitializeDB(), 1u);
        ASSERT_NO_FATAL_FAILURE(add_user("bob", &bob));
        ASSERT_NO_FATAL_FAILURE(add_user("ghost", &ghost));
    }

    void add_user(const char* name, uint32_t* id) {
        DsaUserRecord r{};
        strcpy(r.nos_name, name);
        ASSERT_EQ(NuAddUser(&r, id), 1u);
    }

    void set_flags(uint32_t user, uint32_t flags) {
        DsaUserRecord r{};
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadUserAttributes(user, &r, &lock), 0);
        r.attributes = flags;
        ASSERT_EQ(DsaWriteUserAttributes(lock, &r), 0);
    }

    // A program of the workstation run by `user` with these accounts.
    std::unique_ptr<Child> workstation(const Accounts& a, const std::string& user, uint16_t flags) {
        return std::make_unique<Child>(
            a.command({nutest::bin("dsalogin_client"), std::to_string(flags)},
                      {"USER=" + user, "LOGNAME=" + user}));
    }

    // Takes permission `kind` from another workstation: "RESULT 0" when it
    // was free.
    static std::string other_holder(uint16_t kind) {
        Child holder(dsatest::holder_argv(nutest::host_name(), kind, true, true));
        return holder.line();
    }

    Accounts plain, bob_admin;
    uint32_t bob = 0, ghost = 0;
};

// The shared login state of the workstation as it is before any program
// logged in.
void fresh_workstation() {
    const int32_t zero = 0;
    ASSERT_EQ(SD_SetConnectionInfo(&zero, &zero, "", ""), 0);
}

} // namespace

TEST_F(RightsTest, RightsComeFromTheNetworkAdministratorGroupOrTheUserFlags) {
    struct Case {
        const char* user;
        uint32_t record_flags;
        bool network_admin; // a member of the administrators' group
        uint16_t login_flags;
        int message; // 0: logged in
        uint16_t result;
    } cases[] = {
        {"bob", 0, false, NU_LOGIN_ADMIN, 52, NUERR_NO_RIGHTS},
        {"bob", 2, false, NU_LOGIN_ADMIN, 52, NUERR_NO_RIGHTS},
        {"bob", 0, false, NU_LOGIN_FAXCLERK, 53, NUERR_NO_RIGHTS},
        {"bob", 0, false, 0, 0, 0},
        {"bob", 1, false, NU_LOGIN_ADMIN, 0, 0},
        {"bob", 1, false, NU_LOGIN_FAXCLERK, 0, 0},
        {"bob", 2, false, NU_LOGIN_FAXCLERK, 0, 0},
        {"bob", 0, true, NU_LOGIN_ADMIN, 0, 0},
        {"bob", 0, true, NU_LOGIN_FAXCLERK, 0, 0},
        // Known to the server, unknown to this PC's accounts.
        {"ghost", 3, false, NU_LOGIN_ADMIN, 63, NUERR_NOS_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " flags " + std::to_string(c.record_flags) +
                     (c.network_admin ? " network administrator" : "") + " login " +
                     std::to_string(c.login_flags));
        const uint32_t user = std::string(c.user) == "bob" ? bob : ghost;
        ASSERT_NO_FATAL_FAILURE(set_flags(user, c.record_flags));
        ASSERT_NO_FATAL_FAILURE(fresh_workstation());
        auto program = workstation(c.network_admin ? bob_admin : plain, c.user, c.login_flags);
        if (c.message) {
            EXPECT_EQ(program->line(), "MESSAGE " + std::to_string(c.message));
            EXPECT_EQ(program->line(), "RESULT " + std::to_string(c.result) + " 0 ");
            EXPECT_EQ(program->line(), "eof");
            // The login gave the shared state back and left nothing behind.
            Shared s = shared();
            EXPECT_EQ(s.in_progress, 0);
            EXPECT_EQ(s.logged_in, 0);
            EXPECT_STREQ(s.user, "");
            continue;
        }
        EXPECT_EQ(program->line(), "RESULT 0 " + std::to_string(user) + " " + nutest::host_name());
        Shared s = shared();
        EXPECT_EQ(s.logged_in, 1);
        EXPECT_STREQ(s.user, c.user);
        const uint16_t kind = c.login_flags & NU_LOGIN_ADMIN      ? 1
                              : c.login_flags & NU_LOGIN_FAXCLERK ? 2
                                                                  : 0;
        if (kind) {
            EXPECT_NE(other_holder(kind), "RESULT 0"); // held by the program
        }
        program->send_line();
        EXPECT_EQ(program->line(), "LOGOUT 0");
        EXPECT_EQ(program->line(), "DONE");
        if (kind) {
            EXPECT_EQ(other_holder(kind), "RESULT 0"); // given back at logout
        }
    }
}

// At most 63 of the workstation's network connections are offered, in list
// order, and the caller's 64th entry is not written; every server offered
// can be logged in to by its name.
class ServerChoiceTest : public nutest::NuServerTest {};

TEST_F(ServerChoiceTest, SelectionOffersAtMost63Servers) {
    const std::string lib = nutest::nss_wrapper_library();
    ASSERT_FALSE(lib.empty())
        << "libnss_wrapper.so is missing: install the Debian package libnss-wrapper";
    // 70 more names of this server, from the hosts file of the workstation.
    std::string hosts, servers;
    for (int i = 1; i <= 70; ++i) {
        char name[16];
        snprintf(name, sizeof name, "srv%02d", i);
        hosts += std::string("127.0.0.1 ") + name + "\n";
        servers += std::string(servers.empty() ? "" : ",") + name;
    }
    Accounts a;
    a.hosts = instance.home() + "/hosts";
    orvltest::write_file(a.hosts, hosts);
    WrtProfileString("Orvella Network Services", "Servers", servers.c_str());

    struct Case {
        std::string preferred;
        int pick;
        std::string dialog;
        std::string result;
    } cases[] = {
        {"SRV50", 61, "DIALOG 63 50 " + nutest::host_name() + " srv62", "RESULT 0 61 srv61"},
        // srv63 is not offered: the first entry is preselected.
        {"srv63", 62, "DIALOG 63 0 " + nutest::host_name() + " srv62", "RESULT 0 62 srv62"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        Child program(a.command(
            {nutest::bin("dsalogin_rights_select"), c.preferred, std::to_string(c.pick)}));
        EXPECT_EQ(program.line(), "CONNECTIONS 71");
        EXPECT_EQ(program.line(), c.dialog);
        EXPECT_EQ(program.line(), c.result);
        EXPECT_EQ(program.line(), "SPARE 1");
        EXPECT_EQ(program.line(), "LOGIN 0");
    }
}
