// localsock: Unix-domain sockets standing in for TCP and UDP in mode 0.
#include "localsock/localsock.h"

#include "instance/instance.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Drives the local socket table end to end over real sockets, with a ScopedInstance in each test
// so that port files don't carry over. The helpers wrap a poll and a one-part send and receive;
// since the sockets are non-blocking, a test waits for readability before it accepts or reads. The
// tests follow a port's file from bind to close, the refusal or reuse of a port already on disk,
// and the way a datagram's answer finds its sender.
bool wait_readable(int fd, int ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up also makes poll return 1, which the end-of-stream check below needs; a timeout or
    // an error gives false.
    return poll(&p, 1, ms) == 1;
}

ssize_t send_text(const SockApi* api, int s, const std::string& text) {
    // iovec has no const form; sending only reads the bytes.
    iovec iov{const_cast<char*>(text.data()), text.size()};
    return api->send(s, &iov, 1);
}

std::string recv_text(const SockApi* api, int s, size_t max = 256) {
    std::string buf(max, '\0');
    iovec iov{buf.data(), buf.size()};
    ssize_t n = api->recv(s, &iov, 1);
    // End of stream and a failed read both come back as empty text.
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

class LocalSockTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    const SockApi* api = LocalSockApi();
};

TEST_F(LocalSockTest, EveryHostIsTheZeroAddressAndTheHostHasAName) {
    // Starts non-zero, so that the check proves the call wrote the 0.
    uint32_t ip = 123;
    ASSERT_EQ(api->gethostbyname("some.host.example", &ip), 0);
    EXPECT_EQ(ip, 0u);
    char name[64] = {};
    ASSERT_EQ(api->gethostname(name, sizeof(name)), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_STREQ(api->library, "localsock");
}

TEST_F(LocalSockTest, StreamConnectionCarriesBytesAndTheClientsUid) {
    int server = api->socket(SOCK_STREAM);
    ASSERT_GE(server, 0);
    ASSERT_EQ(api->bind(server, SockAddr4{0, 40739}), 0);
    ASSERT_EQ(api->listen(server, 5), 0);
    std::string path = localsock::socket_path(40739, SOCK_STREAM);
    EXPECT_EQ(path, orvl::instance::path(orvl::instance::Folder::Run) + "/kvln-40739.stream");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    int client = api->socket(SOCK_STREAM);
    ASSERT_GE(client, 0);
    int rc = api->connect(client, SockAddr4{0x7F000001, 40739}); // the host part is ignored
    // SockApi allows a connect that is still under way, so both outcomes pass.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    // A listener turns readable when a connection waits to be accepted.
    ASSERT_TRUE(wait_readable(server));
    SockAddr4 peer{1, 1};
    int accepted = api->accept(server, &peer);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer.ip, 0u);

    EXPECT_EQ(send_text(api, client, "0123456789"), 10);
    ASSERT_TRUE(wait_readable(accepted));
    EXPECT_EQ(recv_text(api, accepted), "0123456789");

    uint32_t uid = 0xFFFFFFFF;
    ASSERT_EQ(api->peer_uid(accepted, &uid), 0);
    EXPECT_EQ(uid, static_cast<uint32_t>(getuid()));

    SockAddr4 local{};
    ASSERT_EQ(api->local_address(accepted, &local), 0);
    // The accepted socket reports the listener's path as its local name, hence the listener's
    // port.
    EXPECT_EQ(local.port, 40739);

    // Closing one end is seen as end of stream at the other; the listener's
    // file stays while it listens.
    api->closesocket(client);
    ASSERT_TRUE(wait_readable(accepted));
    EXPECT_EQ(recv_text(api, accepted), "");
    api->closesocket(accepted);
    // Closing the accepted socket, which shares this path, must not have removed the file.
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    api->closesocket(server);
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "closing the listener frees the port";
}

TEST_F(LocalSockTest, APortHeldByALiveListenerIsRefusedAndAStaleFileIsReclaimed) {
    int first = api->socket(SOCK_STREAM);
    ASSERT_EQ(api->bind(first, SockAddr4{0, 5000}), 0);
    // ls_bind probes the file with a connect, and a stream socket answers that only once it
    // listens.
    ASSERT_EQ(api->listen(first, 5), 0);
    int second = api->socket(SOCK_STREAM);
    EXPECT_EQ(api->bind(second, SockAddr4{0, 5000}), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    api->closesocket(second);

    // A process that ended without closing leaves its file behind.
    ::close(first);
    int third = api->socket(SOCK_STREAM);
    // With the owner closed the probe is refused, so ls_bind removes the file and makes a new one.
    EXPECT_EQ(api->bind(third, SockAddr4{0, 5000}), 0);
    api->closesocket(third);
}

TEST_F(LocalSockTest, ConnectToAPortNobodyListensOnFails) {
    int client = api->socket(SOCK_STREAM);
    ASSERT_GE(client, 0);
    // No file exists for the port, so the connect fails at once instead of starting.
    EXPECT_EQ(api->connect(client, SockAddr4{0, 4242}), -1);
    api->closesocket(client);
}

TEST_F(LocalSockTest, DatagramsAreAnsweredToTheirSender) {
    int server = api->socket(SOCK_DGRAM);
    ASSERT_EQ(api->bind(server, SockAddr4{0, 40739}), 0);
    int client = api->socket(SOCK_DGRAM);
    SockPeer to{};
    ASSERT_EQ(api->peer_of(SockAddr4{0, 40739}, &to), 0);
    // Seven bytes are the six letters and the literal's closing zero, which the comparison below
    // includes.
    ASSERT_EQ(api->sendto(client, "KVLNab", 7, &to), 7);

    ASSERT_TRUE(wait_readable(server));
    char buf[128];
    SockPeer from{};
    ASSERT_EQ(api->recvfrom(server, buf, sizeof(buf), &from), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("KVLNab\0", 7));
    // The client never bound, so its address is the abstract name that its first send gave it, not
    // the server's path.
    EXPECT_FALSE(api->same_peer(&from, &to));
    ASSERT_EQ(api->sendto(server, "1KVLNab", 8, &from), 8);

    ASSERT_TRUE(wait_readable(client));
    SockPeer back{};
    ASSERT_EQ(api->recvfrom(client, buf, sizeof(buf), &back), 8);
    EXPECT_TRUE(api->same_peer(&back, &to)) << "the answer comes from the probed port";
    api->closesocket(client);
    api->closesocket(server);
}

TEST_F(LocalSockTest, ADatagramToAPortHeldOnlyByAStreamSocketFails) {
    int stream = api->socket(SOCK_STREAM);
    ASSERT_EQ(api->bind(stream, SockAddr4{0, 6000}), 0);
    ASSERT_EQ(api->listen(stream, 5), 0);
    int client = api->socket(SOCK_DGRAM);
    SockPeer to{};
    // peer_of only builds the address and does not look for a socket there; the missing ".dgram"
    // file shows up in the send.
    ASSERT_EQ(api->peer_of(SockAddr4{0, 6000}, &to), 0);
    EXPECT_EQ(api->sendto(client, "KVLNab", 7, &to), -1);
    api->closesocket(client);
    api->closesocket(stream);
}

} // namespace
