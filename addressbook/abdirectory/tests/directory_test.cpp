// The directory for mail programs, asked with OpenLDAP's own tools against
// the real server: searches, groups, refused writes, other accounts,
// changes seen at once, bad filters and bases, and slapd ending.
#include "dsalogin/dsalogin.h"

#include "server_fixture.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using orvltest::run;

// Runs the real abdirectory program and questions it with the OpenLDAP command line tools,
// comparing exit codes and LDIF output with what was stored through the client API. The fixture
// brings up a server, logs in, stores a contact with a fax number, one without and a group of
// both, and only then starts the directory on a free loopback port. The tests share the ids, the
// login and the child process through the fixture's fields, and TearDown drops the directory
// before it logs out. One test outside the fixture starts the directory with no server behind it.
uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port asked for is 0 and the kernel picks an unused one;
    // getsockname then tells which.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    // Once the socket is closed another process may take the port before the child binds it, which
    // is why start_directory tries more than once.
    close(s);
    return ntohs(a.sin_port);
}

// Gives the same eight digits as entry_dn, so a test can build the uid of an entry from its id.
std::string hex(uint32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", id);
    return b;
}

class DirectoryTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        if (!orvltest::have_program("/usr/sbin/slapd") || !orvltest::have_program("ldapsearch"))
            GTEST_SKIP() << "slapd and ldap-utils are not installed";
        ASSERT_NO_FATAL_FAILURE(nutest::NuServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init_database());
        ASSERT_EQ(NuLogin(&me, &login, 0), 0);
        ASSERT_TRUE(NuGetPrivateAddressBook(me, &book));
        smith = contact("Smith", "Anna", "555-1234");
        nofax = contact("Nofax", "Nora", "");
        DsaNameRecord g{};
        std::strcpy(g.name, "Team");
        ASSERT_EQ(DsaCreateGroup(&g, book, &team), 0);
        DsaLock* lock = nullptr;
        // The read hands out the lock that DsaWriteGroup needs, so the new group is read once
        // before its members are written.
        ASSERT_EQ(DsaReadGroup(team, &g, &lock, 0, nullptr, nullptr), 0);
        uint32_t members[2] = {smith, nofax};
        ASSERT_EQ(DsaWriteGroup(lock, &g, 2, members), 0);
        ASSERT_NO_FATAL_FAILURE(start_directory());
    }
    void TearDown() override {
        directory.reset();
        // GoogleTest calls TearDown even when SetUp was skipped or failed, so the login may never
        // have been made.
        if (login)
            NuLogout(login);
        nutest::NuServerTest::TearDown();
    }
    // Each contact carries the text "secret", which searches must not show. The strings have to
    // fit the record's fields, because strcpy does not check. The result is tested with EXPECT
    // since the ASSERT macros cannot be used in a function that returns a value.
    uint32_t contact(const char* last, const char* first, const char* fax) {
        DsaContactRecord c{};
        std::strcpy(c.last_name, last);
        std::strcpy(c.first_name, first);
        std::strcpy(c.fax_number, fax);
        std::strcpy(c.text3016, "secret"); // the sub-address password
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
        return id;
    }
    // The child prints READY and its port when it can be asked. After any other line, such as the
    // "eof" of a child that has ended, it is dropped and a new port tried, five attempts in all.
    void start_directory() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = free_port();
            directory = std::make_unique<orvltest::Child>(std::vector<std::string>{
                orvltest::bin_path("abdirectory"), "--port", std::to_string(port)});
            const std::string l = directory->line();
            if (l == "READY " + std::to_string(port))
                return;
            directory.reset();
        }
        FAIL() << "abdirectory did not start";
    }
    // The prefix goes in front of ldapsearch, so that the same search can run under a command such
    // as setpriv. Line wrapping is off because a long dn split over two lines would be missed by
    // the substring checks in the tests.
    orvltest::RunResult search(const std::string& base, const std::string& filter,
                               std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = std::move(prefix);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
        for (const std::string& a :
             {std::string("ldapsearch"), std::string("-x"), std::string("-LLL"), std::string("-o"),
              std::string("ldif-wrap=no"), std::string("-H"), url, std::string("-b")})
            argv.push_back(a);
        argv.push_back(base);
        argv.push_back(filter);
        return run(argv);
    }

    uint32_t me = 0, book = 0, smith = 0, nofax = 0, team = 0;
    NuLoginHandle* login = nullptr;
    uint16_t port = 0;
    std::unique_ptr<orvltest::Child> directory;
};

// The filter has "smi" in lower case while the stored name is Smith, so this also checks that
// matching ignores case.
TEST_F(DirectoryTest, SubstringSearchFindsTheContactWithItsFaxNumber) {
    auto r = search("ou=Personal,o=Orvella", "(cn=*smi*)");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("dn: uid=" + hex(smith) + ",ou=Personal,o=Orvella"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cn: Smith, Anna"), std::string::npos);
    EXPECT_NE(r.out.find("sn: Smith"), std::string::npos);
    EXPECT_NE(r.out.find("givenName: Anna"), std::string::npos);
    EXPECT_NE(r.out.find("facsimileTelephoneNumber: 555-1234"), std::string::npos);
    EXPECT_EQ(r.out.find("Nofax"), std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

// Nofax has no entry of its own for want of a fax number, yet the group must still name its dn as
// a member.
TEST_F(DirectoryTest, AContactWithoutFaxIsOnlyItsGroupsMember) {
    auto r = search("ou=Personal,o=Orvella", "(objectClass=*)");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("dn: uid=" + hex(nofax)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("objectClass: groupOfNames"), std::string::npos);
    EXPECT_NE(r.out.find("member: uid=" + hex(nofax) + ",ou=Personal,o=Orvella"),
              std::string::npos);
    EXPECT_NE(r.out.find("member: uid=" + hex(smith) + ",ou=Personal,o=Orvella"),
              std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    // The same through the ldapi socket in run/.
    char* home = getenv("ORVL_HOME");
    ASSERT_NE(home, nullptr);
    // An ldapi URL carries the socket path in place of the host, so its slashes are escaped:
    // /run/ldapi becomes %2Frun%2Fldapi.
    std::string sock = std::string(home) + "/run/ldapi", esc;
    for (char c : sock)
        esc += c == '/' ? std::string("%2F") : std::string(1, c);
    auto l = run({"ldapsearch", "-x", "-LLL", "-H", "ldapi://" + esc, "-b", "o=Orvella",
                  "(cn=Smith, Anna)", "cn"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(l.out.find("cn: Smith, Anna"), std::string::npos) << l.out;
}

// The tools exit with the LDAP result code: 8 asks for stronger authentication and 53 means
// unwilling to perform. The contact is read back through the client API to show that the refused
// delete left it in place.
TEST_F(DirectoryTest, WritesAreRefused) {
    const std::string ldif = "dn: uid=x,ou=Personal,o=Orvella\nobjectClass: inetOrgPerson\n"
                             "uid: x\ncn: X\nsn: X\n";
    auto r = run({"ldapadd", "-x", "-H", "ldap://127.0.0.1:" + std::to_string(port)}, ldif);
    // Anonymous writes need authentication; the database itself is read-only.
    EXPECT_TRUE(r.exit_code == 8 || r.exit_code == 53) << r.exit_code << " " << r.err;
    auto d = run({"ldapdelete", "-x", "-H", "ldap://127.0.0.1:" + std::to_string(port),
                  "uid=" + hex(smith) + ",ou=Personal,o=Orvella"});
    EXPECT_NE(d.exit_code, 0);
    DsaContactRecord c{};
    EXPECT_EQ(DsaReadContact(smith, &c, nullptr), 0);
    EXPECT_STREQ(c.last_name, "Smith");
}

// Only the search runs as uid and gid 65534 with no supplementary groups; the directory itself
// keeps the account of the test.
TEST_F(DirectoryTest, AnotherAccountGetsNothing) {
    if (getuid() != 0 || !orvltest::have_program("setpriv"))
        GTEST_SKIP() << "changing the account needs root and setpriv";
    auto r = search("ou=Personal,o=Orvella", "(cn=*)",
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(r.out.find("Smith"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 50) << r.err; // insufficient access
    // And our own account still does.
    auto mine = search("ou=Personal,o=Orvella", "(cn=*)");
    EXPECT_NE(mine.out.find("Smith"), std::string::npos);
}

TEST_F(DirectoryTest, OneEntryIsFoundByItsDn) {
    const std::string dn = "uid=" + hex(smith) + ",ou=Personal,o=Orvella";
    auto r = run({"ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:" + std::to_string(port),
                  "-s", "base", "-b", dn, "(objectClass=*)", "facsimileTelephoneNumber"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("facsimileTelephoneNumber: 555-1234"), std::string::npos) << r.out;
    // There, but not matching: no entry and no error.
    auto n = run({"ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:" + std::to_string(port),
                  "-s", "base", "-b", dn, "(cn=nobody)"});
    EXPECT_EQ(n.exit_code, 0) << n.err;
    EXPECT_EQ(n.out, "");
}

// Nothing waits between the write and the search, so the directory has to answer with the new
// title and number at once.
TEST_F(DirectoryTest, AChangeThroughTheClientApiShowsInTheNextSearch) {
    DsaContactRecord c{};
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadContact(smith, &c, &lock), 0);
    std::strcpy(c.fax_number, "555-9999");
    std::strcpy(c.title, "Director");
    ASSERT_EQ(DsaWriteContact(lock, &c), 0);
    auto r = search("o=Orvella", "(&(objectClass=inetOrgPerson)(title=director))");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("facsimileTelephoneNumber: 555-9999"), std::string::npos) << r.out;
}

// Filters and bases the directory does not serve.
TEST_F(DirectoryTest, BadFiltersAndBases) {
    // The entries flag says whether a uid entry is expected, apart from the exit code. An unknown
    // attribute matches nothing but is no error, so its negation does return entries. 32 is no
    // such object, and the filter of 5005 characters is refused with 53.
    const struct {
        const char* what;
        std::string base, filter;
        int exit_code;
        bool entries;
    } cases[] = {
        {"unknown attribute", "o=Orvella", "(shoeSize=*)", 0, false},
        {"unknown attribute negated", "ou=Personal,o=Orvella", "(!(shoeSize=1))", 0, true},
        {"base outside", "o=Elsewhere", "(objectClass=*)", 32, false},
        {"unknown unit", "ou=Other,o=Orvella", "(objectClass=*)", 32, false},
        {"long filter", "o=Orvella", "(cn=" + std::string(5000, 'a') + ")", 53, false},
        {"missing entry", "uid=0fffffff,ou=Personal,o=Orvella", "(objectClass=*)", 32, false},
    };
    for (const auto& c : cases) {
        auto r = search(c.base, c.filter);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.find("dn: uid=") != std::string::npos, c.entries)
            << c.what << ": " << r.out;
    }
}

// SIGKILL gives slapd no chance to end in order, so the directory has to notice the loss by
// itself. Exit code 3 tells this case from a failed login, which gives 2.
TEST_F(DirectoryTest, TheDirectoryEndsWhenSlapdEnds) {
    char* home = getenv("ORVL_HOME");
    ASSERT_NE(home, nullptr);
    const std::string pid = orvltest::read_file(std::string(home) + "/run/abdirectory/slapd.pid");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::atoi(pid.c_str()), SIGKILL), 0);
    EXPECT_EQ(directory->line(), "eof");
    EXPECT_EQ(directory->stop(60000), 3);
}

} // namespace

namespace {

// Without a server to log in to, the directory does not start and shows
// nothing: its logon has no dialog.
TEST(DirectoryLogin, AFailedLoginEndsTheDirectory) {
    if (!orvltest::have_program("/usr/sbin/slapd"))
        GTEST_SKIP() << "slapd is not installed";
    orvltest::ScopedInstance instance;
    // Nothing is expected to listen on a port that free_port has just released, so the login finds
    // no server.
    WrtProfileInt("Orvella Network Services", "Port", free_port());
    WrtProfileInt("Object API", "Timeout", 2);
    orvltest::Child d({orvltest::bin_path("abdirectory"), "--port", std::to_string(free_port())});
    EXPECT_EQ(d.line(), "eof");
    EXPECT_EQ(d.stop(60000), 2);
}

} // namespace
