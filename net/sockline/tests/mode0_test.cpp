// Server mode 0: the same transport over Unix-domain sockets in run/.
#include "fixture.h"

#include "instance/instance.h"
#include "localsock/localsock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::string helper_path() {
    return std::string(ORVL_BINARY_DIR) + "/bin/sockline_test_helper";
}

class LocalModeTest : public TransportTest {
protected:
    void configure() override {
        netkit::set_setting("Server Mode", "0");
        netkit::set_setting("Port", "40739"); // a file name in this instance's run/
    }
};

TEST_F(LocalModeTest, ClientsReachTheServiceThroughTheRunFolderAndTheServerKnowsTheirUid) {
    uint16_t port = publish();
    EXPECT_EQ(port, 40739);
    struct stat st;
    ASSERT_EQ(lstat(localsock::socket_path(40739, SOCK_STREAM).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    ASSERT_EQ(NetConnectToService(kService, hub::on_connect), NET_OK);
    ASSERT_TRUE(hub::wait([] { return !hub::events().connected.empty(); }));
    NetConnection* c = hub::connected_at(0);
    ASSERT_NE(c, nullptr);

    hub::RxBlock rx(4096, 2);
    hub::TxBlock tx(netkit::peer_pattern(3000, 1), 3);
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&rx.bcb));
    EXPECT_EQ(rx.bcb.bytes_transferred, 3000u);
    EXPECT_TRUE(std::equal(tx.bytes.begin(), tx.bytes.end(), rx.buffer.begin()));

    NetConnection* s = accepted(0);
    uint32_t uid = 0xFFFFFFFF;
    ASSERT_EQ(NetGetPeerUid(s, &uid), NET_OK);
    EXPECT_EQ(uid, static_cast<uint32_t>(getuid()));
}

namespace {

// The peer uid of the last echo connection, taken as it is accepted (the
// echo service ends the connection once the helper has gone).
std::atomic<uint32_t> g_accepted_uid{0xFFFFFFFF};

void echo_noting_uid(NetConnection* c) {
    uint32_t uid = 0xFFFFFFFF;
    if (NetGetPeerUid(c, &uid) == NET_OK)
        g_accepted_uid = uid;
    hub::on_echo_accept(c);
}

} // namespace

TEST_F(LocalModeTest, AnotherProcessTalksOverTheUnixSocketAndItsUidIsSeen) {
    g_accepted_uid = 0xFFFFFFFF;
    uint16_t port = publish(echo_noting_uid);
    std::vector<std::string> argv = {helper_path(),        "client",    "--port",
                                     std::to_string(port), "--payload", "hello over run"};
    uint32_t want = static_cast<uint32_t>(getuid());
    if (getuid() == 0) {
        // As root, the helper turns into "nobody" before it connects, so the
        // uid the server sees cannot simply be its own.
        want = 65534;
        argv.insert(argv.end(), {"--uid", "65534"});
        const std::string socket_file = localsock::socket_path(port, SOCK_STREAM);
        const std::string run = orvl::instance::path_no_create(orvl::instance::Folder::Run);
        chmod(socket_file.c_str(), 0666);
        chmod(instance.home().c_str(), 0711);
        chmod(run.c_str(), 0711);
    }
    netkit::Child helper(argv);
    std::string line;
    ASSERT_TRUE(helper.wait_for("ECHO ", &line))
        << (helper.lines().empty() ? "" : helper.lines()[0]);
    EXPECT_EQ(line, "ECHO hello over run");
    EXPECT_EQ(helper.wait(), 0);

    ASSERT_NE(accepted(0), nullptr);
    EXPECT_EQ(g_accepted_uid.load(), want);
}

TEST_F(TransportTest, LoopbackTcpConnectionsTellTheirPeersUid) {
    uint16_t port = publish();
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    uint32_t uid = 0xFFFFFFFFu;
    EXPECT_EQ(NetGetPeerUid(c, &uid), NET_OK);
    EXPECT_EQ(uid, uint32_t(getuid()));
}

} // namespace
