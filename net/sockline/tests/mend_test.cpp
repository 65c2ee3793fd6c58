// Faults mended in the transport: short sends, one shared frame buffer,
// the listening address, and the connection cap under many attempts.
#include "fixture.h"

#include "peerdir/peerdir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Checks the transport from outside, mostly against plain sockets that can misbehave in ways a
// transport peer would not: not reading for a while, or never reading at all. raw_listener() and
// raw_connect() provide those peers, read_all() collects exact byte counts from them, and
// bound_addresses() asks the kernel where the service really listens. The fixtures change one
// setting each, the echo maximum or the listen addresses, before publish() starts the service.
// Results come back through the hub's recorded events, so the tests wait for them instead of
// sleeping.
int raw_listener(uint16_t* port, int rcvbuf = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // Set before listen, because accepted sockets inherit the buffer size from the listener.
    if (rcvbuf > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(s, 16);
    socklen_t len = sizeof(sin);
    // The bind asked for port 0, so the port the kernel picked has to be read back.
    getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len);
    *port = ntohs(sin.sin_port);
    return s;
}

// Takes the address in host byte order. On failure the socket is closed and -1 returned, so the
// caller has nothing to clean up.
int raw_connect(uint32_t ip, uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(ip);
    if (connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A stream read may return less than asked for, so it repeats until size bytes are there. End of
// stream or an error before that gives false.
bool read_all(int fd, uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Local addresses of the sockets listening (TCP) or bound (UDP) on a port,
// as the kernel lists them in /proc/net/tcp and /proc/net/udp.
std::vector<std::string> bound_addresses(const char* table, uint16_t port, bool listening_only) {
    std::ifstream f(table);
    std::string line;
    // Skips the heading line of the table.
    std::getline(f, line);
    std::vector<std::string> out;
    while (std::getline(f, line)) {
        std::istringstream w(line);
        std::string slot, local, remote, state;
        w >> slot >> local >> remote >> state;
        unsigned ip = 0, p = 0;
        // Address and port are in hexadecimal: a port of 8080 appears as 1F90.
        if (std::sscanf(local.c_str(), "%8X:%4X", &ip, &p) != 2 || p != port)
            continue;
        // 0A is the kernel's code for a TCP socket in the listen state. UDP has no such state, so
        // callers pass false for that table.
        if (listening_only && state != "0A")
            continue;
        // Only sockets waiting for anyone: other tests' connected sockets may
        // have the same local port.
        if (remote != "00000000:0000")
            continue;
        in_addr a;
        a.s_addr = ip; // the table shows the address as the kernel stores it
        // inet_ntoa reuses a static buffer, so the text is copied into a string before the next
        // call.
        out.push_back(inet_ntoa(a));
    }
    return out;
}

TEST_F(TransportTest, AShortSendFinishesWhenTheSocketIsWritableAgain) {
    uint16_t port = 0;
    // A small receive buffer makes the sender run out of room early.
    int listener = raw_listener(&port, 4096);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);

    // Far more than the socket buffers hold while nobody reads.
    constexpr int kFrames = 160;
    // 160 frames of 60000 bytes and a 6-byte header come to 9600960 bytes.
    constexpr size_t kSize = 60000;
    // Held by pointer so that the blocks stay in place while the vector grows: the transport still
    // uses them after NetSend returns.
    std::vector<std::unique_ptr<hub::TxBlock>> blocks;
    for (int i = 0; i < kFrames; ++i) {
        // Between 1 and 4 segments, so that a send cut short can stop inside blocks of different
        // layouts.
        blocks.push_back(std::make_unique<hub::TxBlock>(netkit::peer_pattern(kSize, i), 1 + i % 4));
        ASSERT_EQ(NetSend(c, &blocks.back()->bcb), NET_OK) << i;
    }
    EXPECT_FALSE(hub::is_completed(&blocks.back()->bcb)) << "the socket cannot have taken it all";

    std::vector<uint8_t> frame(6 + kSize);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(read_all(peer, frame.data(), frame.size())) << i;
        ASSERT_EQ(std::string(frame.begin(), frame.begin() + 4), "KVLN") << i;
        // The length is little-endian: 60000 is 0xEA60, sent as 0x60 and then 0xEA.
        ASSERT_EQ(frame[4] | (frame[5] << 8), static_cast<int>(kSize)) << i;
        ASSERT_TRUE(std::equal(frame.begin() + 6, frame.end(), blocks[i]->bytes.begin())) << i;
    }
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(wait_completed(&blocks[i]->bcb)) << i;
        EXPECT_EQ(blocks[i]->bcb.status, NET_STATUS_OK);
        // For a send the count includes the header, here 60006; the echo test below compares a
        // receive's count with the payload alone.
        EXPECT_EQ(blocks[i]->bcb.bytes_transferred, kSize + 6);
    }

    // The connection still sends afterwards.
    hub::TxBlock last({9, 8, 7});
    ASSERT_EQ(NetSend(c, &last.bcb), NET_OK);
    uint8_t tail[9];
    ASSERT_TRUE(read_all(peer, tail, sizeof(tail)));
    EXPECT_EQ(std::vector<uint8_t>(tail + 6, tail + 9), last.bytes);
    close(peer);
    close(listener);
}

class LargeEchoTest : public TransportTest {
protected:
    uint16_t echo_max() const override { return 65535; }
};

TEST_F(LargeEchoTest, ConnectionsWithDifferentMaximaNeverCutEachOthersFrames) {
    uint16_t port = publish();
    NetConnection* big = hub::connect_to(port);
    NetConnection* small = hub::connect_to(port);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(NetSetMaxPacketLen(big, 65535), NET_OK);

    for (unsigned round = 0; round < 6; ++round) {
        // The blocks of each round live on the stack and may get the addresses of the last
        // round's, whose entries would pass for completions.
        hub::forget_blocks();
        hub::RxBlock big_rx(65535, 2), small_rx(4096);
        hub::TxBlock big_tx(netkit::peer_pattern(60000 + round, round), 3);
        hub::TxBlock small_tx(netkit::peer_pattern(4096, round + 100), 2);
        ASSERT_EQ(NetListen(big, &big_rx.bcb), NET_OK);
        ASSERT_EQ(NetListen(small, &small_rx.bcb), NET_OK);
        // Alternate which connection changes its maximum last.
        if (round % 2) {
            // In odd rounds the small maximum is the latest one set when the big frame goes out;
            // it must not shorten that frame.
            ASSERT_EQ(NetSetMaxPacketLen(small, 4096), NET_OK);
        }
        ASSERT_EQ(NetSend(big, &big_tx.bcb), NET_OK);
        ASSERT_EQ(NetSend(small, &small_tx.bcb), NET_OK);
        ASSERT_TRUE(wait_completed(&big_rx.bcb));
        ASSERT_TRUE(wait_completed(&small_rx.bcb));
        ASSERT_EQ(big_rx.bcb.bytes_transferred, big_tx.bytes.size());
        EXPECT_TRUE(std::equal(big_tx.bytes.begin(), big_tx.bytes.end(), big_rx.buffer.begin()));
        ASSERT_EQ(small_rx.bcb.bytes_transferred, 4096u);
        EXPECT_TRUE(
            std::equal(small_tx.bytes.begin(), small_tx.bytes.end(), small_rx.buffer.begin()));
    }
}

TEST_F(LargeEchoTest, APeerThatNeverReadsIsDroppedInsteadOfGrowingTheQueue) {
    uint16_t port = publish();
    int raw = raw_connect(INADDR_LOOPBACK, port);
    ASSERT_GE(raw, 0);
    NetConnection* s = accepted(0);
    ASSERT_NE(s, nullptr);

    // Requests keep coming, echoes are never read: the server's output can
    // only pile up. 64 MiB is far beyond the socket buffers and the limit.
    std::vector<uint8_t> frame = {'K', 'V', 'L', 'N', 0xFF, 0xFF};
    std::vector<uint8_t> payload = netkit::peer_pattern(65535, 1);
    frame.insert(frame.end(), payload.begin(), payload.end());
    size_t written = 0;
    bool refused = false;
    // 64 MiB is reached after 1024 whole frames if the server never resets the connection.
    while (written < (size_t(64) << 20) && !refused) {
        size_t off = 0;
        while (off < frame.size()) {
            pollfd p{raw, POLLOUT, 0};
            // A reset also wakes poll, so a drop shows up in the send below and only a server that
            // neither reads nor closes runs into the 30 seconds.
            ASSERT_EQ(poll(&p, 1, 30000), 1) << "the server stopped reading after " << written;
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test process.
            ssize_t n = send(raw, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
            if (n < 0) {
                refused = true; // reset by the server
                break;
            }
            off += static_cast<size_t>(n);
        }
        written += off;
    }
    EXPECT_TRUE(wait_dropped(s)) << written << " bytes written and still connected";
    close(raw);
}

TEST_F(TransportTest, TheServiceListensOnLoopbackOnlyByDefault) {
    uint16_t port = publish();
    EXPECT_EQ(bound_addresses("/proc/net/tcp", port, true), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(bound_addresses("/proc/net/udp", port, false), std::vector<std::string>{"127.0.0.1"});
}

class ListenAddressTest : public TransportTest {
protected:
    void configure() override { netkit::set_setting("Listen Addresses", "127.0.0.2, 127.0.0.3"); }
};

TEST_F(ListenAddressTest, TheServiceListensOnTheConfiguredAddresses) {
    uint16_t port = publish();
    std::vector<std::string> tcp = bound_addresses("/proc/net/tcp", port, true);
    // The order of the rows in the kernel's table is not part of the check.
    std::sort(tcp.begin(), tcp.end());
    EXPECT_EQ(tcp, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    int ok = raw_connect(0x7F000002, port);
    EXPECT_GE(ok, 0);
    int refused = raw_connect(INADDR_LOOPBACK, port);
    EXPECT_LT(refused, 0);
    if (ok >= 0)
        close(ok);
}

TEST_F(TransportTest, OutgoingConnectsStopAtTheCapWhileIncomingOnesAreStillTaken) {
    uint16_t port = publish();
    // Each connection to our own service counts twice: both ends.
    std::vector<NetConnection*> clients;
    for (int i = 0; i < NET_MAX_CONNECTION_COUNT / 2; ++i) {
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr) << i;
        clients.push_back(c);
    }
    // The client's callback may come before the one for the accepting end, so the server side has
    // to catch up before the cap is tested.
    ASSERT_TRUE(
        hub::wait([] { return hub::events().accepted.size() == NET_MAX_CONNECTION_COUNT / 2; }));

    uint8_t address[18] = {16, 0};
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    // Every attempt over the cap has to be refused by the call itself. The two connect functions
    // report it with different codes.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(NetConnectToServiceByAddress(hub::on_connect, address), NETERR_INTERNAL_FAULT);
    EXPECT_EQ(NetConnectToService(kService, hub::on_connect), NETERR_OUT_OF_MEMORY);

    int raw = raw_connect(INADDR_LOOPBACK, port);
    ASSERT_GE(raw, 0);
    // The plain socket takes up no client end in this process, so exactly one more accepted
    // connection is expected, although the cap is reached.
    ASSERT_TRUE(hub::wait(
        [] { return hub::events().accepted.size() == NET_MAX_CONNECTION_COUNT / 2 + 1; }));
    // The newest entry is the raw socket's, as nothing else connects at this point.
    NetConnection* raw_side = hub::accepted_at(hub::accepted_count() - 1);
    close(raw);
    ASSERT_TRUE(wait_dropped(raw_side));
    // The echo service ends a dropped connection itself.
    EXPECT_TRUE(hub::wait([&] { return NetGetMaxPacketLen(raw_side) == 0; }));

    // Closing one frees room for the next.
    ASSERT_EQ(NetTerminateConnection(clients.back()), NET_OK);
    clients.pop_back();
    EXPECT_NE(hub::connect_to(port), nullptr);
}

} // namespace
