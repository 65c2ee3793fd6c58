// The account behind a loopback TCP peer, asked of the kernel or read from
// its connection table: real connections on 127.0.0.1 (one from a child of
// another account), and tables that show the traps.
#include "peerdir/sockets.h"
#include "peerdir/tcpowner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>

#include <sstream>

namespace {

constexpr char kTitles[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

std::string row(int sl, const char* local, const char* remote, const char* st, unsigned uid) {
    char b[256];
    snprintf(b, sizeof(b),
             "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 1234 1 "
             "0000000000000000 20 4 30 10 -1\n",
             sl, local, remote, st, uid);
    return b;
}

TEST(TcpOwnerTest, AddressesAreWrittenAsTheKernelPrintsThem) {
    EXPECT_EQ(orvl::peerdir::tcp_table_address4(htonl(0x7F000001), 8080), "0100007F:1F90");
    in6_addr one{};
    one.s6_addr[15] = 1;
    EXPECT_EQ(orvl::peerdir::tcp_table_address6(one.s6_addr, 443),
              "00000000000000000000000001000000:01BB");
    in6_addr mapped{};
    inet_pton(AF_INET6, "::ffff:127.0.0.2", &mapped);
    EXPECT_EQ(orvl::peerdir::tcp_table_address6(mapped.s6_addr, 1),
              "0000000000000000FFFF00000200007F:0001");
}

TEST(TcpOwnerTest, OnlyOneEstablishedOwnerIsBelieved) {
    const char* a = "0100007F:9C40"; // the peer's own end
    const char* b = "0100007F:1F90"; // ours
    struct Case {
        std::string table;
        bool found;
        uint32_t uid;
    } cases[] = {
        {row(0, b, "00000000:0000", "0A", 0) + row(1, a, b, "01", 1000), true, 1000},
        // A socket in TIME_WAIT shows uid 0: never taken for the superuser.
        {row(0, a, b, "06", 0), false, 0},
        {row(0, a, b, "06", 0) + row(1, a, b, "01", 1001), true, 1001},
        // The addresses reversed are our own socket, not the peer's.
        {row(0, b, a, "01", 1002), false, 0},
        // Two accounts claiming the same pair: unknown.
        {row(0, a, b, "01", 1003) + row(1, a, b, "01", 1004), false, 0},
        {row(0, a, "0100007F:1F91", "01", 1005), false, 0},
        {"garbage line\n", false, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(kTitles + c.table);
        uint32_t uid = 77;
        EXPECT_EQ(orvl::peerdir::find_tcp_owner(in, a, b, &uid), c.found) << c.table;
        EXPECT_EQ(uid, c.found ? c.uid : 77u) << c.table;
    }
}

// A listening socket on 127.0.0.1 and a free port (in *where); -1 on failure.
int listen_on_loopback(const SockApi* api, SockAddr4* where) {
    const int s = api->socket(SOCK_STREAM);
    if (s >= 0 && api->bind(s, SockAddr4{0x7F000001, 0}) == 0 && api->listen(s, 4) == 0 &&
        api->local_address(s, where) == 0)
        return s;
    if (s >= 0)
        api->closesocket(s);
    return -1;
}

TEST(TcpOwnerTest, BothEndsOfALoopbackConnectionKnowTheOtherAccount) {
    const SockApi* api = NosSystemSockApi();
    SockAddr4 where{};
    const int listener = listen_on_loopback(api, &where);
    ASSERT_GE(listener, 0);

    const int client = api->socket(SOCK_STREAM);
    ASSERT_GE(client, 0);
    const int rc = api->connect(client, where);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const int server = api->accept(listener, nullptr);
    ASSERT_GE(server, 0);
    pollfd q{client, POLLOUT, 0};
    ASSERT_EQ(poll(&q, 1, 10000), 1);

    uint32_t uid = 12345;
    ASSERT_EQ(api->peer_uid(server, &uid), 0) << strerror(errno);
    EXPECT_EQ(uid, uint32_t(getuid()));
    uid = 12345;
    ASSERT_EQ(api->peer_uid(client, &uid), 0) << strerror(errno);
    EXPECT_EQ(uid, uint32_t(getuid()));
    // A listening socket has no peer.
    EXPECT_EQ(api->peer_uid(listener, &uid), -1);

    api->closesocket(client);
    api->closesocket(server);
    api->closesocket(listener);
}

// A child of another account connects: both ways of asking name that
// account, not ours, for the server's end, and the client's end names us.
TEST(TcpOwnerTest, APeerOfAnotherAccountIsNamedByBothWays) {
    ASSERT_EQ(getuid(), 0u) << "the test runs as root to make a peer of another account";
    using orvl::peerdir::TcpOwnerLookup;
    const SockApi* api = NosSystemSockApi();
    SockAddr4 where{};
    const int listener = listen_on_loopback(api, &where);
    ASSERT_GE(listener, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Connects as nobody and stays until the parent closes the pipe.
        close(ready[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(where.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            _exit(3);
        char b;
        (void)!read(ready[0], &b, 1);
        _exit(0);
    }
    close(ready[0]);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    const int server = api->accept(listener, nullptr);
    ASSERT_GE(server, 0);
    for (TcpOwnerLookup how : {TcpOwnerLookup::Query, TcpOwnerLookup::Table, TcpOwnerLookup::Any}) {
        uint32_t uid = 12345;
        EXPECT_EQ(orvl::peerdir::tcp_loopback_peer_uid(server, &uid, how), 0)
            << int(how) << " " << strerror(errno);
        EXPECT_EQ(uid, 65534u) << int(how);
    }
    close(ready[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's socket is gone: nothing may be named for it now (a
    // closing socket or the listener are not believed).
    uint32_t uid = 12345;
    EXPECT_EQ(orvl::peerdir::tcp_loopback_peer_uid(server, &uid, TcpOwnerLookup::Query), -1);
    EXPECT_EQ(uid, 12345u);
    api->closesocket(server);
    api->closesocket(listener);
}

} // namespace
