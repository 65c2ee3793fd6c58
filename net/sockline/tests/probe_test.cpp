// The server probe as an outside tool sees it: netcat sends the datagram.
#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <utility>
#include <vector>

namespace {

// Sends probe datagrams over UDP to the port number of the published service and compares what
// comes back. An accepted probe is answered with one digit taken from the server mode, followed by
// the request unchanged; others get silence. Netcat stands for an outside tool in the first test,
// while the later ones use a plain socket to try the length limits and several stored modes.
class ProbeTest : public TransportTest {
protected:
    // Mode 2 gives another digit than the '1' the peer test expects, so an answer with a fixed
    // digit would fail.
    void configure() override { netkit::set_setting("Server Mode", "2"); }

    orvltest::RunResult nc(uint16_t port, const std::string& datagram) {
        // The -w3 limit ends netcat when nothing more arrives, so a probe left unanswered gives
        // empty output.
        return orvltest::run({"nc", "-u", "-w3", "127.0.0.1", std::to_string(port)}, datagram);
    }
};

TEST_F(ProbeTest, NetcatGetsTheModeDigitAndTheEchoAndShortDatagramsGetNothing) {
    if (!orvltest::have_program("nc"))
        GTEST_FAIL() << "scripts/deps.sh installs it: netcat-openbsd is not installed";
    uint16_t port = publish();
    // The length is given because the string would otherwise stop before the zero byte that
    // belongs to the probe.
    const std::string probe("KVLNsrv\0", 8);
    // Each netcat sits out its own time limit, so the four run side by side to take about 3 s
    // instead of 12.
    auto answered = std::async(std::launch::async, [&] { return nc(port, probe); });
    auto six = std::async(std::launch::async, [&] { return nc(port, std::string("KVLNab", 6)); });
    auto tag =
        std::async(std::launch::async, [&] { return nc(port, std::string("KVLXsrv\0", 8)); });
    // 4 + 96 + 1 = 101 bytes, one more than the longest probe answered in the next test.
    auto big = std::async(std::launch::async,
                          [&] { return nc(port, "KVLN" + std::string(96, 'x') + '\0'); });
    orvltest::RunResult r = answered.get();
    EXPECT_EQ(r.out, "2" + probe);
    EXPECT_EQ(six.get().out, "") << "6 bytes are too short to be a probe";
    EXPECT_EQ(tag.get().out, "");
    EXPECT_EQ(big.get().out, "") << "101 bytes are too long";
}

TEST_F(ProbeTest, TheLongestAndShortestProbesAreAnswered) {
    uint16_t port = publish();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The two requests are 7 bytes and 4 + 95 + 1 = 100 bytes long.
    for (const std::string& request :
         {std::string("KVLNAB\0", 7), "KVLN" + std::string(95, 'n') + '\0'}) {
        ASSERT_EQ(sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof(to)),
                  static_cast<ssize_t>(request.size()));
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        // The longest answer due is 101 bytes; the spare room lets surplus bytes show in the
        // comparison instead of being cut off by recv.
        char answer[256];
        ssize_t n = recv(s, answer, sizeof(answer), 0);
        EXPECT_EQ(std::string(answer, static_cast<size_t>(n > 0 ? n : 0)), "2" + request);
    }
    close(s);
}

// The digit is '0' plus the low byte of "Server Mode" as stored, even where
// the transport itself works as mode 1 (values above 3).
TEST_F(ProbeTest, TheDigitIsZeroPlusTheLowByteOfTheStoredMode) {
    const std::string request("KVLNsrv\0", 8);
    // For "10" the digit is '0' + 10, character 58, which is ':'. For "300" the low byte is 300 -
    // 256 = 44.
    for (const auto& [stored, digit] : std::vector<std::pair<std::string, char>>{
             {"2", '2'}, {"7", '7'}, {"9", '9'}, {"10", ':'}, {"300", char('0' + 44)}}) {
        SCOPED_TRACE(stored);
        netkit::set_setting("Server Mode", stored);
        // The transport is already running here, from the set-up or the previous pass, so it must
        // stop before a start can pick up the new mode.
        ASSERT_EQ(NetShutdown(), NET_OK); // the mode is read when the transport starts
        ASSERT_EQ(NetInitialize(), NET_OK);
        uint16_t port = publish();
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof(to)),
                  static_cast<ssize_t>(request.size()));
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        char answer[256];
        ssize_t n = recv(s, answer, sizeof(answer), 0);
        close(s);
        EXPECT_EQ(std::string(answer, static_cast<size_t>(n > 0 ? n : 0)), digit + request);
        ASSERT_EQ(NetEstablishService(kService, nullptr), NET_OK);
    }
}

} // namespace
