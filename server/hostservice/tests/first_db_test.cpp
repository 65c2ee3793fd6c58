// The daemon started on a fresh instance prepares the first users and
// folders through the client API (the built-in local user "Orvella" with its
// In Box, which document routing delivers to), leaves a prepared database
// alone at the next start, and answers the question before a shut-down
// through the server object's shut-down state and login records.
#include "corekit/byteorder.h"
#include "daemon_fixture.h"
#include "objclient.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "remoteobj/objids.h"
#include "startstop/dsaclientapi.h"
#include "startstop/startstop.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace hosttest {
namespace {

std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

class FirstDbTest : public DaemonTest {
protected:
    void start() {
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    }
    void stop() {
        daemon.signal(SIGTERM);
        ASSERT_EQ(daemon.wait_exit(), 0) << daemon.output();
    }
    // Logs in as "Orvella"; its id.
    uint32_t login() {
        uint32_t id = 0;
        EXPECT_EQ(DsaInitialize(), 0);
        EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), 0) << daemon.output();
        return id;
    }
    void logout() {
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
    }
    std::vector<uint32_t> root_users() {
        std::vector<uint32_t> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(DsaEstablishSet(OBJ_CLASS_USER, OBJID_ROOT, 0, &set, &n), 0);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            EXPECT_EQ(DsaGetMember(set, i, &id), 0);
            out.push_back(id);
        }
        DsaReleaseSet(set);
        return out;
    }
};

TEST_F(FirstDbTest, AFreshInstanceGetsTheLocalUserWithItsFoldersOnce) {
    start();
    const uint32_t id = login();
    ASSERT_NE(id, 0u);
    DsaUserRecord me{};
    ASSERT_EQ(DsaReadUserAttributes(id, &me, nullptr), 0);
    EXPECT_STREQ(me.nos_name, "Orvella");
    uint32_t in_box = 0;
    ASSERT_EQ(NuGetUserFolderByType(id, DSA_FOLDER_IN_BOX, &in_box), 1u);
    EXPECT_NE(in_box, 0u);
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(in_box, &parent), 0);
    EXPECT_EQ(parent, id);
    // The system user of the new database, with its public folder.
    uint32_t system = 0;
    ASSERT_EQ(NuGetUserByType(1, &system), 1u);
    EXPECT_NE(system, id);
    const std::vector<uint32_t> users = root_users();
    EXPECT_GE(users.size(), 2u);
    logout();
    stop();

    // The next start finds the users and makes none: the same "Orvella"
    // and system user, and no user that was not there before.
    start();
    EXPECT_EQ(login(), id);
    uint32_t system_again = 0;
    ASSERT_EQ(NuGetUserByType(1, &system_again), 1u);
    EXPECT_EQ(system_again, system);
    for (uint32_t u : root_users())
        EXPECT_NE(std::find(users.begin(), users.end(), u), users.end()) << "new user " << u;
    logout();
    stop();
}

TEST_F(FirstDbTest, CheckServerCountsTheLoginsAndAConfirmedShutDownStopsTheDaemon) {
    using namespace orvl::startstop;
    start();
    SetClientApi(&TheDsaClientApi());
    auto shut_down_state = [&] {
        ObjSession s;
        uint8_t b[8] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (!s.connect(port) || s.read(6008, b, sizeof b, &type, &len) != 0)
            return -1;
        return int(orvl::corekit::load_le16(b));
    };

    // Nobody logged in, and no user interface here to say Yes: No, and the
    // server runs on with the state back at 0.
    int others = 7;
    EXPECT_EQ(CheckServer(1, &others), SS_IDNO);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(shut_down_state(), 0);

    // A user's login record makes the other-clients flag.
    login();
    EXPECT_EQ(CheckServer(1, &others), SS_IDNO);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(shut_down_state(), 0);
    logout();

    // Without asking: confirmed, and the daemon stops itself.
    EXPECT_EQ(CheckServer(0, &others), SS_IDYES);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
    SetClientApi(nullptr);
}

} // namespace
} // namespace hosttest
