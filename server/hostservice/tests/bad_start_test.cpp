// Starts that fail: a database root that cannot be made, a start given up
// while the server still starts, a server part that does not start (its
// port is taken), and a command line that is not understood.
#include "daemon_fixture.h"

#include "hostservice/hostservice.h"
#include "osglue/profile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <chrono>

namespace hosttest {
namespace {

using namespace orvl::hostservice;

// What every failed start leaves: the failure record with data 1 after the
// start record, no start-up record, and the clean-up record.
void expect_failed_start(const std::vector<Event>& list) {
    const int failed = event_index(list, EV_START_FAILED);
    ASSERT_GE(failed, 0);
    EXPECT_EQ(list[failed].data, std::string("\x01\x00\x00\x00", 4));
    EXPECT_LT(event_index(list, EV_STARTING), failed);
    EXPECT_FALSE(has_event(list, EV_STARTED));
    EXPECT_GT(event_index(list, EV_ENDING), failed);
}

TEST_F(DaemonTest, ADatabaseRootThatCannotBeMadeFailsTheStart) {
    // The root would lie below a plain file.
    orvltest::write_file(instance.home() + "/plain", "x");
    ASSERT_EQ(WrtProfileString("Storage Manager", "Database Root",
                               (instance.home() + "/plain/db").c_str()),
              0);
    daemon.start({"--foreground", "--port", std::to_string(port)});
    EXPECT_EQ(daemon.wait_exit(), 1) << daemon.output();
    expect_failed_start(events(sink()));
    EXPECT_EQ(probe(port, std::string("KVLNsrv\0", 8), 300), "");
}

// The start wait ends (30000 ms at a scale of 1000000: 30 us) while the
// server is still starting: the daemon stops that start again and ends with
// code 1, also when the stop is not heard within its own wait.
TEST_F(DaemonTest, AStartGivenUpWhileTheServerStillStartsEndsWithCode1) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ::unlink(sink().c_str());
        Daemon d;
        d.start({"--foreground", "--port", std::to_string(port)}, 1000000);
        EXPECT_EQ(d.wait_exit(), 1) << d.output();
        expect_failed_start(events(sink()));
    }
}

// Another program holds the port for one protocol.
int hold_port(int kind, uint16_t port) {
    const int holder = socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (holder < 0 || bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (kind == SOCK_STREAM && listen(holder, 1) != 0)) {
        if (holder >= 0)
            close(holder);
        return -1;
    }
    return holder;
}

TEST_F(DaemonTest, AServerPartThatDoesNotStartFailsAfterTheStartWait) {
    const int holder = hold_port(SOCK_STREAM, port);
    ASSERT_GE(holder, 0);
    const auto begun = std::chrono::steady_clock::now();
    daemon.start({"--foreground", "--port", std::to_string(port)}, 10);
    EXPECT_EQ(daemon.wait_exit(), 1) << daemon.output();
    // The 30000-ms start wait of the daemon's clock, 3000 ms at scale 10.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2900));
    expect_failed_start(events(sink()));
    close(holder);
}

// The message and the failure record name the port, the protocol that is
// taken and the cause.
TEST_F(DaemonTest, APortThatIsTakenIsNamedWithItsCause) {
    const struct {
        int kind;
        const char* protocol;
    } cases[] = {{SOCK_STREAM, "TCP"}, {SOCK_DGRAM, "UDP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        port = free_port();
        const int holder = hold_port(c.kind, port);
        ASSERT_GE(holder, 0);
        ::unlink(sink().c_str());
        Daemon d;
        // The cause is known once the server's start reached the port: the
        // start wait (10 s at scale 3) leaves a loaded machine room for that.
        d.start({"--foreground", "--port", std::to_string(port)}, 3);
        EXPECT_EQ(d.wait_exit(), 1) << d.output();
        close(holder);
        const std::string expected = "port " + std::to_string(port) + " (" + c.protocol +
                                     " on 127.0.0.1): " + strerror(EADDRINUSE);
        EXPECT_NE(d.output().find("hostservice: the server did not start: " + expected),
                  std::string::npos)
            << d.output();
        const auto list = events(sink());
        expect_failed_start(list);
        const int failed = event_index(list, EV_START_FAILED);
        ASSERT_GE(failed, 0);
        ASSERT_EQ(list[failed].strings.size(), 1u);
        EXPECT_EQ(list[failed].strings[0], "the server did not start: " + expected);
    }
}

TEST(HostserviceOptions, ACommandLineThatIsNotUnderstoodIsRefused) {
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"--port", "5"},
                                                       {"--foreground", "--port"},
                                                       {"--foreground", "--port", "x"},
                                                       {"--foreground", "--port", "65536"},
                                                       {"--foreground", "--port", "0"},
                                                       {"--foreground", "--background"}};
    for (const auto& args : bad) {
        std::vector<std::string> argv = {HOSTSERVICE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = orvltest::run(argv);
        EXPECT_EQ(r.exit_code, 2) << argv.size();
        EXPECT_NE(r.err.find("hostservice --foreground"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace hosttest
