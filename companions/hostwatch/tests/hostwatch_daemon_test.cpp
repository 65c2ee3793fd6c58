// The shut-down command of the server status window against the real
// hostservice daemon: Yes to both questions stops the daemon; a write the
// server refuses (a session of an ordinary account) shows string 61224.
#include "hostwatch/hostwatch_window.h"

#include "daemon_fixture.h"
#include "guitest/guitest.h"
#include "hostservice/hostservice.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "remoteobj/objids.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

using namespace orvl::hostwatch;
namespace gt = orvl::guitest;

class HostwatchDaemonTest : public hosttest::DaemonTest {
protected:
    void SetUp() override {
        gt::app();
        DaemonTest::SetUp();
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
        WrtProfileInt("Orvella Network Services", "Port", port);
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER), OBJ_OK);
        initialised = true;
        prompts.ask = [this](const std::string& t) {
            asked.push_back(t);
            return true;
        };
        prompts.tell = [this](const std::string& t) { told.push_back(t); };
    }
    void TearDown() override {
        window.reset();
        for (auto& [c, server] : sessions) {
            if (server)
                NW_OVObjCloseObject(c, server);
            NW_OVObjDisconnectServer(c);
        }
        if (initialised)
            NW_OVObjShutdown();
        DaemonTest::TearDown();
    }
    // A registered client's connection with the Server object opened for
    // writing; the handle, 0 on failure. With `fsuid`, the connection's
    // socket is made by that account (a socket belongs to the file-system
    // uid of the thread that makes it), so the server sees it as the peer.
    ObjectHandle connect(OBJ_CONN_HANDLE* c, int fsuid = -1) {
        NosServerEntry e{};
        std::strcpy(e.name, "hostservice");
        e.address_length = 16;
        NosEncodeSockAddr(0x7F000001u, port, e.address);
        if (fsuid >= 0 && setfsuid(uid_t(fsuid)) < 0)
            return 0;
        const bool changed = fsuid < 0 || setfsuid(uid_t(-1)) == fsuid;
        const uint16_t rc = NW_OVObjConnectNamedServer(c, &e);
        if (fsuid >= 0)
            setfsuid(getuid());
        if (!changed || rc != OBJ_OK)
            return 0;
        ObjectHandle client = 0, server = 0;
        const uint32_t kind = 2;
        if (NW_OVObjOpenObject(*c, &client, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0) != OBJ_OK ||
            NW_OVObjWriteAttribute(*c, client, 1, OV_TYPE_DWORD, 100, 0, 4, &kind) != OBJ_OK ||
            NW_OVObjOpenObject(*c, &server, 1, OBJ_CLASS_SERVER, 0, 0, 3, 0) != OBJ_OK)
            server = 0;
        sessions.emplace_back(*c, server);
        return server;
    }
    void open(OBJ_CONN_HANDLE c, ObjectHandle server) {
        // Shown as an administrator: the server alone decides on the write.
        window = std::make_unique<HostwatchWindow>(c, server, 0, true, prompts);
        window->on_end = [this] { ++ends; };
        window->Refresh();
    }

    bool initialised = false;
    HostPrompts prompts;
    std::vector<std::string> asked, told;
    int ends = 0;
    std::vector<std::pair<OBJ_CONN_HANDLE, ObjectHandle>> sessions;
    std::unique_ptr<HostwatchWindow> window;
};

TEST_F(HostwatchDaemonTest, YesToBothQuestionsStopsTheServer) {
    // The test's own account is the server's: an administrator peer.
    OBJ_CONN_HANDLE c = nullptr;
    const ObjectHandle server = connect(&c);
    ASSERT_NE(server, 0u);
    open(c, server);
    window->Command(32786);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(ends, 1) << "the window ends after the write";
    // The watchdog stops the daemon at its next pass (every 5000 ms of the
    // daemon's clock): a clean exit with the service's own stop control.
    EXPECT_EQ(daemon.wait_exit(120000), 0) << daemon.output();
    const auto list = hosttest::events(sink());
    EXPECT_TRUE(hosttest::has_event(list, orvl::hostservice::EV_STOP_CONTROL));
    EXPECT_LT(hosttest::event_index(list, orvl::hostservice::EV_STOP_CONTROL),
              hosttest::event_index(list, orvl::hostservice::EV_STOPPED));
}

TEST_F(HostwatchDaemonTest, ARefusedWriteShows61224AndTheServerRunsOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a session of another account needs root to make";
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // A session of the account "nobody": no administrator for the server.
    OBJ_CONN_HANDLE c = nullptr;
    const ObjectHandle server = connect(&c, int(pw->pw_uid));
    ASSERT_NE(server, 0u);
    open(c, server);
    window->Command(32786);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], HostString(61224));
    EXPECT_EQ(told[0],
              "Server cannot be shut down from Quaddle Server Status Screen.\nPlease shut down the "
              "server manually.");
    EXPECT_EQ(ends, 0) << "the window stays";
    EXPECT_FALSE(window->ended());
    // Nothing was written: an administrator's session reads 6008 as 0.
    OBJ_CONN_HANDLE admin = nullptr;
    const ObjectHandle admin_server = connect(&admin);
    ASSERT_NE(admin_server, 0u);
    uint8_t v[2] = {9, 9};
    uint16_t len = 0;
    ASSERT_EQ(NW_OVObjReadAttribute(admin, admin_server, 6008, 0, 2, nullptr, &len, v), OBJ_OK);
    EXPECT_EQ(v[0] | v[1] << 8, 0);
    EXPECT_TRUE(daemon.running());
}

} // namespace
