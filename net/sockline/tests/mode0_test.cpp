// Server mode 0: the same transport over Unix-domain sockets in run/.
#include "fixture.h"

#include "instance/instance.h"
#include "localsock/localsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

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

// Many plain clients at once: every connection is accepted and echoes its
// first frame, its peer's uid is given when asked (and kept once the client
// has gone), and a connection closed before anyone asked answers 9.
// Echoes, and keeps the connection (its handle stays live) when it drops.
void echo_keeping_dropped(NetConnection* c) {
    hub::on_echo_accept(c);
    NetRegisterDropCallback(c, hub::on_drop);
}

TEST_F(TransportTest, ManyLoopbackConnectionsEchoAndTellTheirUidWhenAsked) {
    constexpr size_t kCount = 64;
    uint16_t port = publish(echo_keeping_dropped);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> socks;
    for (size_t i = 0; i < kCount; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        socks.push_back(s);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    }
    for (size_t i = 0; i < kCount; ++i) {
        const unsigned char frame[] = {'K', 'V', 'L', 'N',
                                       2,   0,   'n', static_cast<unsigned char>(i)};
        ASSERT_EQ(write(socks[i], frame, sizeof(frame)), static_cast<ssize_t>(sizeof(frame)));
    }
    for (size_t i = 0; i < kCount; ++i) {
        unsigned char back[8] = {};
        size_t got = 0;
        while (got < sizeof(back)) {
            pollfd p{socks[i], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1) << "connection " << i;
            ssize_t n = read(socks[i], back + got, sizeof(back) - got);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(back[7], static_cast<unsigned char>(i));
    }
    ASSERT_TRUE(hub::wait([&] { return hub::events().accepted.size() == kCount; }));

    // All but the last are asked, before and after their clients go.
    for (size_t i = 0; i + 1 < kCount; ++i) {
        uint32_t uid = 0xFFFFFFFFu;
        EXPECT_EQ(NetGetPeerUid(hub::accepted_at(i), &uid), NET_OK) << i;
        EXPECT_EQ(uid, uint32_t(getuid()));
    }
    for (int s : socks)
        close(s);
    ASSERT_TRUE(hub::wait([&] { return hub::events().dropped.size() == kCount; }));
    for (size_t i = 0; i + 1 < kCount; ++i) {
        uint32_t uid = 0xFFFFFFFFu;
        EXPECT_EQ(NetGetPeerUid(hub::accepted_at(i), &uid), NET_OK) << i;
        EXPECT_EQ(uid, uint32_t(getuid()));
    }
    uint32_t uid = 0xFFFFFFFFu;
    EXPECT_EQ(NetGetPeerUid(hub::accepted_at(kCount - 1), &uid), NETERR_INTERNAL_FAULT);
    EXPECT_EQ(uid, 0xFFFFFFFFu);
}

} // namespace
