// A flood of connections against a server that runs out of descriptors.
#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string helper_path() {
    return std::string(ORVL_BINARY_DIR) + "/bin/sockline_test_helper";
}

TEST(Flood, AThousandConnectionAttemptsLeaveTheServerAnswering) {
    orvltest::ScopedInstance instance;
    netkit::set_setting("Port", "0");
    netkit::Child server({helper_path(), "serve", "--fd-limit", "64"});
    uint16_t port = netkit::start_peer_server(server);
    ASSERT_NE(port, 0);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> socks;
    for (int i = 0; i < 1000; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        socks.push_back(s);
    }
    for (int s : socks)
        close(s);

    // The server still answers a probe and echoes a frame.
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    const std::string probe("KVLNxy\0", 7);
    ASSERT_EQ(
        sendto(u, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)),
        static_cast<ssize_t>(probe.size()));
    pollfd p{u, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char answer[16] = {};
    EXPECT_EQ(recv(u, answer, sizeof(answer), 0), 8);
    EXPECT_EQ(std::string(answer, 8), "1" + probe);
    close(u);

    // Until the server has seen the flood's connections close it may still
    // be out of descriptors and turn a new connection away: try again then.
    const unsigned char frame[] = {'K', 'V', 'L', 'N', 3, 0, 'a', 'b', 'c'};
    bool echoed = false;
    for (int attempt = 0; attempt < 250 && !echoed; ++attempt) {
        if (attempt > 0)
            usleep(20000);
        const int t = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(t, 0);
        if (connect(t, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0 &&
            write(t, frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame))) {
            unsigned char back[9] = {};
            size_t got = 0;
            while (got < sizeof(back)) {
                pollfd q{t, POLLIN, 0};
                if (poll(&q, 1, 10000) != 1)
                    break;
                const ssize_t n = read(t, back + got, sizeof(back) - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            if (got == sizeof(back)) {
                // A whole answer must be the frame itself: no retry for a wrong one.
                EXPECT_EQ(std::string(back, back + 9), std::string(frame, frame + 9));
                echoed = true;
            }
        }
        close(t);
    }
    EXPECT_TRUE(echoed) << "the server never echoed a frame after the flood";

    server.close_input();
    EXPECT_EQ(server.wait(10000), 0) << "the server stops cleanly";
}

} // namespace
