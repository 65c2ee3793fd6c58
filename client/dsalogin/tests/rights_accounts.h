// Accounts of the server's PC for the tests of rights and of a new database:
// passwd, group and hosts files in the instance folder, which the server and
// the workstation programs read through nss_wrapper (preloaded into those
// child processes only), so the machine's own accounts are never touched.
// The server runs in mode 2 (the users of the server's PC) and counts the
// members of the group "faxadmins" as network administrators.
#pragma once

#include "server_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace nutest {

// The administrators' group named in the network settings.
inline constexpr const char* kAdminGroup = "faxadmins";

// Path of the preloadable nss_wrapper library; "" when it is not installed.
inline std::string nss_wrapper_library() {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                            "/usr/lib/i386-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::string path = std::string(dir) + "/libnss_wrapper.so";
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return {};
}

// One account database in files of nss_wrapper's formats.
struct Accounts {
    std::string passwd; // "name:x:uid:gid:gecos:home:shell" lines
    std::string group;  // "name:x:gid:member,member" lines
    std::string hosts;  // "address name" lines; optional

    // The command line that runs argv with these accounts, adding the
    // environment entries given ("NAME=value").
    std::vector<std::string> command(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env = {}) const {
        std::string preload = nss_wrapper_library();
        if (const char* old = getenv("LD_PRELOAD"); old && *old)
            preload += std::string(":") + old;
        // A sanitised program refuses a library preloaded ahead of its runtime.
        std::string asan = "verify_asan_link_order=0";
        if (const char* old = getenv("ASAN_OPTIONS"); old && *old)
            asan = std::string(old) + ":" + asan;
        // Nor may it load the C library with RTLD_DEEPBIND, as nss_wrapper
        // otherwise does.
        std::vector<std::string> out = {"/usr/bin/env", "LD_PRELOAD=" + preload,
                                        "ASAN_OPTIONS=" + asan, "NSS_WRAPPER_DISABLE_DEEPBIND=1"};
        if (!passwd.empty())
            out.push_back("NSS_WRAPPER_PASSWD=" + passwd);
        if (!group.empty())
            out.push_back("NSS_WRAPPER_GROUP=" + group);
        if (!hosts.empty())
            out.push_back("NSS_WRAPPER_HOSTS=" + hosts);
        out.insert(out.end(), env.begin(), env.end());
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
};

// A passwd line of an ordinary account.
inline std::string passwd_line(const std::string& name, unsigned uid, unsigned gid) {
    return name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + name +
           ":/nonexistent:/usr/sbin/nologin\n";
}

// The fixture: a private instance, the account files written into it, and
// the document server in mode 2 running with those accounts.
class AccountsServerTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        // A program that ended early must fail the test, not kill it on the
        // next line written to it.
        signal(SIGPIPE, SIG_IGN);
        orvl::guitest::app();
        orvl::dsalogin::testhooks::reset_caches();
        orvl::dsalogin::testhooks::on_message([this](int id) { messages.push_back(id); });
        ASSERT_FALSE(nss_wrapper_library().empty())
            << "libnss_wrapper.so is missing: install the Debian package libnss-wrapper";
    }
    void TearDown() override {
        while (DsaLogoutHYL(0) == 0) {
        }
        while (DsaShutdown() == 0) {
        }
        orvl::dsalogin::testhooks::on_message({});
        server.reset();
    }

    // Writes the files into the instance folder and returns them.
    Accounts write_accounts(const std::string& tag, const std::string& passwd,
                            const std::string& group) {
        Accounts a;
        a.passwd = instance.home() + "/" + tag + ".passwd";
        a.group = instance.home() + "/" + tag + ".group";
        orvltest::write_file(a.passwd, passwd);
        orvltest::write_file(a.group, group);
        return a;
    }

    // Starts the server in mode 2 with the accounts; the members of
    // kAdminGroup are its network administrators.
    void start_server(const Accounts& accounts) {
        WrtProfileString("Orvella Network Services", "Admin Group", kAdminGroup);
        ASSERT_NO_FATAL_FAILURE(
            ServerTest::start_server(accounts.command({bin("dsa_server_host"), "2"})));
        NosRefreshServerList();
    }

    // This process logs in to the server without a user, as its start does.
    void log_in() {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    }

    std::vector<int> messages;
};

} // namespace nutest
