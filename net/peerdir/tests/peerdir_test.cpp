// Network services: records, sessions, modes, users and the local host.
#include "peerdir/peerdir.h"

#include "netkit.h"
#include "peerdir/internal.h"
#include "peerdir/netsettings.h"
#include "peerdir/testhooks.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The buffer starts zeroed and gethostname is given one byte less than its size, so the last byte
// stays zero and the result is terminated even when the host name is cut.
std::string host_name() {
    char buf[256] = {};
    gethostname(buf, sizeof(buf) - 1);
    return buf;
}

// The sizes leave no padding: in a server entry the address starts at 50 and its 16 bytes end at
// 66, the whole size.
TEST(NosRecords, EntriesHaveTheirFixedLayout) {
    EXPECT_EQ(sizeof(NosServerEntry), 66u);
    EXPECT_EQ(offsetof(NosServerEntry, address_length), 48u);
    EXPECT_EQ(offsetof(NosServerEntry, address), 50u);
    EXPECT_EQ(sizeof(NosConnectionRecord), 130u);
    EXPECT_EQ(sizeof(NosUserRecord), 68u);

    // The family is stored low byte first (2, 0), but port and address go in network order: 40739
    // = 0x9F * 256 + 0x23, so 0x9F comes first.
    uint8_t a[16];
    NosEncodeSockAddr(0x7F000001, 40739, a);
    const uint8_t want[16] = {2, 0, 0x9F, 0x23, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(a, want, 16), 0) << "port 40739 is 0x9F 0x23 on the wire";
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_EQ(NosDecodeSockAddr(a, &ip, &port), 1);
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(port, 40739);
    // Any other family must be refused; 10 in the first byte no longer reads as an IPv4 address.
    a[0] = 10;
    EXPECT_EQ(NosDecodeSockAddr(a, &ip, &port), 0);
}

class NosTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    NosSession* session = nullptr;

    // Runs before the members are destroyed, so the session closes while the instance still
    // exists. The hooks are state outside the fixture and would otherwise carry over into the next
    // test; NssFixtureTest sets two of them and relies on this reset.
    void TearDown() override {
        if (session)
            NosShutdown(session);
        orvl::peerdir::testhooks::set_passwd_file("");
        orvl::peerdir::testhooks::set_group_file("");
        orvl::peerdir::testhooks::set_mount_table("");
    }
    // Both settings are stored before NosInitialize, so the session opens in the wanted mode. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void open_session(const char* mode) {
        netkit::set_setting("Server Mode", mode);
        netkit::set_setting("Port", "0"); // nothing answers: the local host is left out
        ASSERT_EQ(NosInitialize(&session), NOS_OK);
    }
};

TEST_F(NosTest, SessionsAreCheckedAndCounted) {
    // Has to come before open_session: this answer is the one given while no session is open.
    EXPECT_EQ(NosShutdown(nullptr), NOSERR_NOT_INITIALIZED);
    EXPECT_EQ(NosInitialize(nullptr), NOSERR_BAD_PARAMETER);
    open_session("1");
    // A handle that was never issued. It is aligned and 128 bytes long, so a check that looks
    // through the pointer reads memory the test owns.
    alignas(8) unsigned char garbage[128];
    std::memset(garbage, 0x11, sizeof(garbage));
    auto* bogus = reinterpret_cast<NosSession*>(garbage);
    EXPECT_EQ(NosShutdown(bogus), NOSERR_BAD_PARAMETER);
    char name[48];
    EXPECT_EQ(NosGetFirstServer(bogus, name), NOSERR_BAD_PARAMETER);

    // Starts at 7 so that the 0 expected below proves the call wrote it.
    uint16_t version = 7;
    int dummy = 0;
    ASSERT_EQ(NosGetServerVersion(session, &dummy, &version), NOS_OK);
    EXPECT_EQ(version, 0) << "not Windows 9x";
    EXPECT_EQ(NosGetServerVersion(session, nullptr, &version), NOSERR_BAD_PARAMETER);

    NosSession* second = nullptr;
    ASSERT_EQ(NosInitialize(&second), NOS_OK);
    EXPECT_EQ(NosShutdown(second), NOS_OK);
    // The first session is still open here, so the refusal is about this handle and differs from
    // the NOSERR_NOT_INITIALIZED at the top.
    EXPECT_EQ(NosShutdown(second), NOSERR_BAD_PARAMETER) << "a closed session is refused";
}

// The argument is the current mode, the fallback. In the first two checks it differs from the
// expected answer (2 against 1, then 1 against 3), so the stored setting must have decided.
TEST_F(NosTest, ServerModeSevenIsReadAsOne) {
    netkit::set_setting("Server Mode", "7");
    EXPECT_EQ(orvl::peerdir::setting_server_mode(2), 1);
    netkit::set_setting("Server Mode", "3");
    EXPECT_EQ(orvl::peerdir::setting_server_mode(1), 3);
    netkit::set_setting("Server Mode", "");
    EXPECT_EQ(orvl::peerdir::setting_server_mode(2), 2)
        << "the current mode when nothing is stored";
}

// In mode 1 the user asked for does not matter: "anyone" yields the built-in administrator's
// record, with type 1. Login and logout also accept a server that is not listed, which mode 2
// refuses.
TEST_F(NosTest, SharedUserModeHasOnlyTheBuiltInAdministrator) {
    open_session("1");
    char user[64];
    ASSERT_EQ(NosGetFirstUserName(session, "srv", user), NOS_OK);
    EXPECT_STREQ(user, "Orvella");
    EXPECT_EQ(NosGetNextUserName(session, user), NOSERR_NO_MORE_USERS);
    NosUserRecord rec{};
    ASSERT_EQ(NosGetUserAttributes(session, "srv", "anyone", &rec), NOS_OK);
    EXPECT_STREQ(rec.user_name, "Orvella");
    EXPECT_EQ(rec.user_type, 1u);
    EXPECT_EQ(NosLogin(session, "not listed", "u", "secret"), NOS_OK);
    EXPECT_EQ(NosLogOut(session, "not listed"), NOS_OK);
}

TEST_F(NosTest, LocalModeOffersTheLocalHostAlone) {
    open_session("0");
    NosServerEntry entries[4] = {};
    uint16_t count = 9;
    EXPECT_EQ(NosGetServers(session, entries, 0, &count), NOSERR_BAD_PARAMETER);
    ASSERT_EQ(NosGetServers(session, entries, 4, &count), NOS_OK);
    ASSERT_EQ(count, 1);
    // A server name field has 48 bytes, terminator included, so a longer host name is expected cut
    // to 47 characters. NosGetLocalHostName below fills a larger buffer and is compared with the
    // full name.
    EXPECT_EQ(std::string(entries[0].name), host_name().substr(0, 47));
    EXPECT_EQ(entries[0].address_length, 16);
    // Both start at 1 so that the zeros expected below must come from the decoding.
    uint32_t ip = 1;
    uint16_t port = 1;
    ASSERT_EQ(NosDecodeSockAddr(entries[0].address, &ip, &port), 1);
    EXPECT_EQ(ip, 0u) << "local sockets have no host part";
    EXPECT_EQ(port, 0) << "the configured port";

    NosConnectionRecord rec{};
    ASSERT_EQ(NosGetFirstConnection(session, &rec), NOS_OK);
    EXPECT_STREQ(rec.user_name, "Orvella");
    EXPECT_EQ(rec.connected, 1);
    EXPECT_EQ(NosGetNextConnection(session, &rec), NOSERR_NO_MORE_CONNECTIONS);
    char name[48];
    ASSERT_EQ(NosGetFirstServer(session, name), NOS_OK);
    EXPECT_EQ(std::string(name), host_name().substr(0, 47));
    EXPECT_EQ(NosGetNextServer(session, name), NOSERR_NO_MORE_SERVERS);
    char local[64];
    ASSERT_EQ(NosGetLocalHostName(session, local, sizeof(local)), NOS_OK);
    EXPECT_EQ(std::string(local), host_name());
    EXPECT_EQ(NosGetLocalHostName(session, local, 0), NOSERR_BAD_PARAMETER);
}

// A passwd and a group file of our own, read instead of the system's.
class NssFixtureTest : public NosTest {
protected:
    orvltest::TempDir dir;
    void SetUp() override {
        // The accounts cover each way to be an administrator: alice is in sudo's list, bob in that
        // of faxadmins, and carol has group 50 (faxadmins) only as her primary group. Root, daemon
        // and nobody, with uids 0, 1 and 65534, are there to be left out of the user listing.
        orvltest::write_file(dir.file("passwd"),
                             "root:x:0:0:root:/root:/bin/bash\n"
                             "daemon:x:1:1:daemon:/:/usr/sbin/nologin\n"
                             "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                             "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
                             "carol:x:1002:50:Carol:/home/carol:/bin/bash\n"
                             "nobody:x:65534:65534:nobody:/:/usr/sbin/nologin\n");
        orvltest::write_file(dir.file("group"), "root:x:0:\n"
                                                "sudo:x:27:alice\n"
                                                "faxadmins:x:50:bob\n"
                                                "alice:x:1000:\n"
                                                "bob:x:1001:\n");
        // Set before the test body opens its session; NosTest::TearDown clears both hooks before
        // the directory is removed.
        orvl::peerdir::testhooks::set_passwd_file(dir.file("passwd"));
        orvl::peerdir::testhooks::set_group_file(dir.file("group"));
    }
};

TEST_F(NssFixtureTest, ServerUsersModeListsTheOrdinaryAccounts) {
    open_session("2");
    std::vector<std::string> names;
    char user[64];
    uint16_t rc = NosGetFirstUserName(session, "srv", user);
    while (rc == NOS_OK) {
        names.push_back(user);
        rc = NosGetNextUserName(session, user);
    }
    // Tells the regular end of the list from an error that would also stop the loop.
    EXPECT_EQ(rc, NOSERR_NO_MORE_USERS);
    // Comparing vectors also checks the order, which is that of the passwd file, and would show a
    // name listed twice.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST_F(NssFixtureTest, AdministratorsAreMembersOfTheAdministratorsGroup) {
    open_session("2");
    struct Case {
        const char* admin_group;
        const char* user;
        uint16_t rc;
        uint32_t type;
    };
    const Case cases[] = {
        {"", "alice", NOS_OK, 1}, // sudo lists her
        {"", "bob", NOS_OK, 0},
        {"", "root", NOS_OK, 1}, // the superuser
        {"", "mallory", NOSERR_USER_QUERY, 0},
        {"faxadmins", "bob", NOS_OK, 1},   // member by the group's list
        {"faxadmins", "carol", NOS_OK, 1}, // member by her primary group
        {"faxadmins", "alice", NOS_OK, 0}, // the configured group replaces sudo
    };
    for (const Case& k : cases) {
        // The group changes while the session stays open, so each query must use the current
        // setting: bob is type 0 at first and type 1 once faxadmins is configured.
        netkit::set_setting("Admin Group", k.admin_group);
        NosUserRecord rec{};
        // 99 is no expected type, so the 0 wanted for mallory shows that a failed query also
        // writes the field.
        rec.user_type = 99;
        EXPECT_EQ(NosGetUserAttributes(session, "srv", k.user, &rec), k.rc) << k.user;
        EXPECT_EQ(rec.user_type, k.type) << k.admin_group << " " << k.user;
        if (k.rc == NOS_OK) {
            EXPECT_STREQ(rec.user_name, k.user);
        }
    }
}

TEST_F(NosTest, ServerUsersComeFromTheSystemsUserDatabase) {
    if (!orvltest::have_program("getent"))
        GTEST_FAIL() << "scripts/deps.sh installs it: getent is not installed";
    open_session("2");
    // The judge: getent's list of accounts in the login.defs range.
    unsigned lo = 1000, hi = 60000;
    std::istringstream defs(orvltest::read_file("/etc/login.defs"));
    std::string key;
    unsigned long value;
    std::string line;
    while (std::getline(defs, line)) {
        std::istringstream w(line);
        // Only lines with a word followed by a number get through: "UID_MIN 1000" does, while a
        // comment or a setting with a text value fails to parse and is skipped.
        if (w >> key >> value) {
            if (key == "UID_MIN")
                lo = static_cast<unsigned>(value);
            if (key == "UID_MAX")
                hi = static_cast<unsigned>(value);
        }
    }
    // Sets, because the order of the accounts and repeated entries do not matter in this
    // comparison.
    std::set<std::string> want;
    std::istringstream out(orvltest::run({"getent", "passwd"}).out);
    while (std::getline(out, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ':'))
            f.push_back(field);
        // Field 0 is the name and field 2 the uid, so a line with fewer than three fields cannot
        // be judged.
        if (f.size() >= 3) {
            unsigned uid = static_cast<unsigned>(std::stoul(f[2]));
            if (uid >= lo && uid <= hi)
                want.insert(f[0]);
        }
    }
    std::set<std::string> got;
    char user[64];
    uint16_t rc = NosGetFirstUserName(session, "srv", user);
    while (rc == NOS_OK) {
        got.insert(user);
        rc = NosGetNextUserName(session, user);
    }
    EXPECT_EQ(rc, NOSERR_NO_MORE_USERS);
    EXPECT_EQ(got, want);
}

TEST_F(NosTest, TheWorkstationUserAndHostAreReported) {
    open_session("2");
    char server[64], user[64];
    uint16_t admin = 9;
    ASSERT_EQ(NosIsUserLocalAdmin(session, server, user, &admin), NOS_OK);
    std::string me = orvltest::run({"id", "-un"}).out;
    // Strips the trailing newline. If the output held nothing else, the search gives npos, npos +
    // 1 wraps to 0 and the whole string is erased.
    me.erase(me.find_last_not_of("\n") + 1);
    EXPECT_EQ(std::string(user), me);
    EXPECT_EQ(std::string(server), host_name());
    // Only for the superuser is the answer known in advance; for other users the test just
    // requires NosGetDomainInfo to agree with it below.
    if (getuid() == 0) {
        EXPECT_EQ(admin, 1) << "the superuser";
    }

    char domain[64], logon[64], user2[64], local[64];
    uint16_t controller = 9, admin2 = 9;
    ASSERT_EQ(NosGetDomainInfo(session, domain, logon, user2, local, &controller, &admin2), NOS_OK);
    EXPECT_EQ(std::string(user2), me);
    EXPECT_EQ(std::string(local), host_name());
    EXPECT_EQ(controller, 0);
    EXPECT_EQ(admin2, admin);
    EXPECT_GT(std::strlen(domain), 0u);
}

TEST_F(NosTest, SharesHaveNoMeaningHereAndAnswerSuccess) {
    open_session("2");
    EXPECT_EQ(NosShareDirectory(session, "/srv/x", "X", "remark"), NOS_OK);
    EXPECT_EQ(NosUnShareDirectory(session, "X"), NOS_OK);
    EXPECT_EQ(NosMapShare(0, nullptr), NOS_OK);
    // The share calls do nothing, yet the session is still checked.
    EXPECT_EQ(NosShareDirectory(nullptr, "/srv/x", "X", "remark"), NOSERR_BAD_PARAMETER);
    // In mode 2 the server must be in the list, unlike in mode 1, where the same login succeeds.
    EXPECT_EQ(NosLogin(session, "not listed", "u", "p"), NOSERR_SERVER_NOT_LISTED);
    EXPECT_EQ(NosLogOut(session, "not listed"), NOSERR_SERVER_NOT_LISTED);
}

TEST(NosMounts, SharesNamedVantorHylNameTheirServers) {
    // File system type and source follow the lone "-", whose position shifts with optional fields
    // such as "shared:1". Rows 1, 3 and 5 match: the share name is compared without regard to case
    // and may have a subdirectory after it. Row 2 has another share, row 4 is NFS and row 6 a
    // local disk.
    const std::string table =
        "36 25 0:50 / /mnt/a rw,relatime shared:1 - cifs //SRV1/vantor_hyl rw,vers=3.0\n"
        "37 25 0:51 / /mnt/b rw - cifs //SRV1/data rw\n"
        "38 25 0:52 / /mnt/c rw - smb3 //srv2/VANTOR_HYL/sub rw\n"
        "39 25 0:53 / /mnt/d rw - nfs srv3:/VANTOR_HYL rw\n"
        "40 25 0:54 / /mnt/my\\040drive rw - cifs //srv\\0404/Vantor_Hyl rw\n"
        "41 25 8:1 / / rw - ext4 /dev/sda1 rw\n";
    // Servers come in table order with their case kept. In "srv\0404" the escape is exactly three
    // octal digits, \040 for a space, and the 4 after it is part of the name: "srv 4".
    EXPECT_EQ(orvl::peerdir::shares_from_mountinfo(table),
              (std::vector<std::string>{"SRV1", "srv2", "srv 4"}));
}

} // namespace
