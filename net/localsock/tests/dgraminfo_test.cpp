// localsock datagrams: pending count, readiness and the sender's port and uid.
#include "localsock/dgraminfo.h"
#include "localsock/localsock.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace {

// Checks the datagram helpers between two real sockets of one process, made through the local
// socket table inside a scoped instance. Each test binds a receiver to a port, sends to that port,
// polls until the datagram is there, and compares what recvfrom_sender tells of the sender. As
// both ends belong to this process, the expected uid and pid are its own.
class DgramInfoTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    const SockApi* api = LocalSockApi();

    int bound(uint16_t port) {
        int s = api->socket(SOCK_DGRAM);
        EXPECT_GE(s, 0);
        EXPECT_EQ(api->bind(s, SockAddr4{0, port}), 0);
        return s;
    }
    void send(int from, uint16_t port, const std::string& bytes) {
        SockPeer to;
        // A failed ASSERT ends only this helper, not the test that called it.
        ASSERT_EQ(api->peer_of(SockAddr4{0, port}, &to), 0);
        ASSERT_EQ(api->sendto(from, bytes.data(), bytes.size(), &to),
                  static_cast<ssize_t>(bytes.size()));
    }
};

TEST_F(DgramInfoTest, PendingCountIsTheNextDatagramAndReadinessFollowsIt) {
    int rx = bound(41001);
    int tx = bound(41002);
    ASSERT_EQ(localsock::enable_sender_credentials(rx), 0);
    EXPECT_EQ(localsock::pending_count(rx), 0);
    int fd = localsock::readiness_fd(rx);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 asks for the present state without waiting.
    EXPECT_EQ(poll(&p, 1, 0), 0);

    send(tx, 41001, std::string(730, 'a'));
    send(tx, 41001, std::string(8, 'b'));
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    // 738 bytes wait in two datagrams, but the count covers the first alone.
    EXPECT_EQ(localsock::pending_count(rx), 730);

    char buf[1024];
    localsock::DgramSender from;
    EXPECT_EQ(localsock::recvfrom_sender(rx, buf, sizeof(buf), &from), 730);
    EXPECT_EQ(from.port, 41002);
    EXPECT_EQ(from.uid, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(from.pid, static_cast<int32_t>(getpid()));
    EXPECT_EQ(localsock::pending_count(rx), 8);
    // A datagram longer than the buffer still tells its full length.
    EXPECT_EQ(localsock::recvfrom_sender(rx, buf, 4, &from), 8);
    // The 4 bytes that did not fit went with the read, so nothing is left over.
    EXPECT_EQ(localsock::pending_count(rx), 0);
    // The socket is non-blocking, so an empty queue fails at once.
    EXPECT_EQ(localsock::recvfrom_sender(rx, buf, sizeof(buf), &from), -1);
    api->closesocket(rx);
    api->closesocket(tx);
}

TEST_F(DgramInfoTest, UnboundSenderHasNoPortAndBadSocketsFail) {
    int rx = bound(41003);
    localsock::enable_sender_credentials(rx);
    int tx = api->socket(SOCK_DGRAM);
    send(tx, 41003, "x");
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c;
    localsock::DgramSender from;
    EXPECT_EQ(localsock::recvfrom_sender(rx, &c, 1, &from), 1);
    // Sending gave tx an abstract name, which holds no port.
    EXPECT_EQ(from.port, 0);
    EXPECT_EQ(localsock::pending_count(-1), -1);
    EXPECT_EQ(localsock::readiness_fd(-1), -1);
    api->closesocket(rx);
    api->closesocket(tx);
}

} // namespace
