// The server list: configured servers and mounted shares, each confirmed
// by the probe, answered here by the independent peer.
#include "peerdir/peerdir.h"

#include "netkit.h"
#include "peerdir/testhooks.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// The buffer is zeroed and its last byte held back, so the name stays terminated even if
// gethostname cuts it short; a failed call gives an empty string.
std::string host_name() {
    char buf[256] = {};
    gethostname(buf, sizeof(buf) - 1);
    return buf;
}

struct Listed {
    std::string name;
    uint16_t port;
};

class ServerListTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    NosSession* session = nullptr;
    // Kept until the fixture is destroyed, which comes after TearDown has shut the session down.
    std::vector<std::unique_ptr<netkit::Child>> peers;

    void SetUp() override {
        if (!netkit::have_kvln_peer())
            GTEST_FAIL() << "tests/peers/kvln_peer.py is missing";
        netkit::set_setting("Port", "0");
        netkit::set_setting("Server Mode", "1");
    }
    void TearDown() override {
        if (session)
            NosShutdown(session);
        // The hooks belong to the process, not to the fixture, so a value left set would carry
        // over into the next test.
        orvl::peerdir::testhooks::set_mount_table("");
        orvl::peerdir::testhooks::set_workstation_user("");
    }

    // A probe answerer; returns its port.
    uint16_t answerer(int mode, const char* fault = "none") {
        peers.push_back(std::make_unique<netkit::Child>(std::vector<std::string>{
            orvltest::kPython, netkit::kvln_peer_path(), "probe-server", "--port", "0",
            "--server-mode", std::to_string(mode), "--probe-fault", fault, "--idle", "60"}));
        return netkit::start_peer_server(*peers.back());
    }

    // Reads the session's list in order, up to 32 entries. A failed call also gives an empty
    // vector, so a test that needs success asserts a size.
    std::vector<Listed> listed() {
        NosServerEntry entries[32] = {};
        uint16_t count = 0;
        uint16_t rc = NosGetServers(session, entries, 32, &count);
        std::vector<Listed> out;
        if (rc != NOS_OK)
            return out;
        for (int i = 0; i < count; ++i) {
            uint16_t port = 0;
            NosDecodeSockAddr(entries[i].address, nullptr, &port);
            out.push_back({entries[i].name, port});
        }
        return out;
    }
};

std::vector<std::string> names(const std::vector<Listed>& l) {
    std::vector<std::string> out;
    for (const Listed& x : l)
        out.push_back(x.name);
    return out;
}

// Ten entries are configured and three survive: the first mention of the good server, the mode-2
// one and the late one. The others fall out as a duplicate, a silent peer, a faulty answer, a
// local-mode server or a name that does not resolve.
TEST_F(ServerListTest, ConfiguredServersThatAnswerAreListedOnceAndSilentOnesAreLeftOut) {
    const uint16_t good = answerer(1);
    const uint16_t second = answerer(2);
    const uint16_t silent = answerer(1, "silent");
    const uint16_t other = answerer(1, "othername");
    const uint16_t local = answerer(0);
    const uint16_t longer = answerer(1, "long");
    const uint16_t shorter = answerer(1, "short");
    const uint16_t late = answerer(1, "skip1");
    auto at = [](uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    netkit::set_setting("Servers", at(good) + ", " + at(good) +
                                       "; localhost:" + std::to_string(second) + " " + at(silent) +
                                       "," + at(other) + "," + at(local) + "," + at(longer) + "," +
                                       at(shorter) + "," + at(late) + ", nosuchhost.invalid");
    // The capture and the variable surround NosInitialize because the list is built and probed
    // inside it: the removal messages checked below come from that call.
    testing::internal::CaptureStderr();
    setenv("ORVL_DEBUG_OUTPUT", "1", 1);
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    unsetenv("ORVL_DEBUG_OUTPUT");
    std::string log = testing::internal::GetCapturedStderr();

    std::vector<Listed> l = listed();
    // Kept entries show the text as configured, so localhost is not turned into an address, and
    // they stay in the configured order.
    EXPECT_EQ(names(l), (std::vector<std::string>{at(good), "localhost:" + std::to_string(second),
                                                  at(late)}));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].port, good);
    EXPECT_EQ(l[1].port, second);
    EXPECT_NE(log.find("removing server " + at(good) + " because it is duplicated"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("removing server " + at(silent) + " because it is not alive !!"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("removing server " + at(local) + " because it runs in local mode"),
              std::string::npos)
        << log;

    // The mode-1 server works as the shared user; the mode-2 one as ourselves.
    NosConnectionRecord rec{};
    // The records follow the list's order: good, second, late, then the end code. The user name
    // depends on the mode each server answered, not on one mode for the whole list.
    ASSERT_EQ(NosGetFirstConnection(session, &rec), NOS_OK);
    EXPECT_STREQ(rec.user_name, "Orvella");
    EXPECT_EQ(rec.connected, 1);
    ASSERT_EQ(NosGetNextConnection(session, &rec), NOS_OK);
    EXPECT_EQ(std::string(rec.display_name), "localhost:" + std::to_string(second));
    EXPECT_STRNE(rec.user_name, "Orvella");
    ASSERT_EQ(NosGetNextConnection(session, &rec), NOS_OK);
    EXPECT_EQ(NosGetNextConnection(session, &rec), NOSERR_NO_MORE_CONNECTIONS);

    char name[48];
    ASSERT_EQ(NosGetFirstServer(session, name), NOS_OK);
    EXPECT_EQ(std::string(name), at(good));
    uint16_t n = 0;
    NosServerEntry one{};
    // Room for one entry while three are listed: the call fills what fits and reports 1 instead of
    // failing.
    ASSERT_EQ(NosGetServers(session, &one, 1, &n), NOS_OK);
    EXPECT_EQ(n, 1);
}

// SetUp sets Server Mode to 1 and the only server answers 2; the error from the user query shows
// that the answer, not the setting, decides how a later session works.
TEST_F(ServerListTest, AProbeAnswerSetsTheProcessMode) {
    const uint16_t two = answerer(2);
    netkit::set_setting("Servers", "127.0.0.1:" + std::to_string(two));
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    ASSERT_EQ(listed().size(), 1u);
    // A later session works in mode 2: users come from the user database.
    NosSession* later = nullptr;
    // Opened after the probe has set the mode, and shut down in the body because TearDown only
    // knows the fixture's session.
    ASSERT_EQ(NosInitialize(&later), NOS_OK);
    NosUserRecord rec{};
    EXPECT_EQ(NosGetUserAttributes(later, "srv", "no-such-user-here", &rec), NOSERR_USER_QUERY);
    NosShutdown(later);
}

// The mode is the answer's first byte minus '0': any mode above 0 keeps the
// server ('4' to '9' and beyond too); '0' (here 256, whose low byte is 0)
// means local mode. The last server probed sets the process's mode.
TEST_F(ServerListTest, ProbeAnswersOfAnyModeAboveZeroSucceed) {
    std::vector<uint16_t> ports;
    std::string servers;
    // By the rule above, mode 10 is sent as byte 48 + 10 = 58, and 256 as 304, whose low byte 48
    // is '0' again. The dropped server stands last, so the indexes of the list and of ports still
    // agree in the loop below.
    for (int mode : {4, 7, 9, 10, 256}) {
        ports.push_back(answerer(mode));
        servers += "127.0.0.1:" + std::to_string(ports.back()) + ",";
    }
    netkit::set_setting("Servers", servers);
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    std::vector<Listed> l = listed();
    ASSERT_EQ(l.size(), 4u) << "256 answers '0': local mode";
    for (size_t i = 0; i < l.size(); ++i)
        EXPECT_EQ(l[i].port, ports[i]);
    // Above mode 1 every server works with the workstation's own user.
    NosConnectionRecord rec{};
    ASSERT_EQ(NosGetFirstConnection(session, &rec), NOS_OK);
    EXPECT_STRNE(rec.user_name, "Orvella");
}

// A list call rebuilds the list once the workstation's user has changed.
TEST_F(ServerListTest, TheListIsRebuiltWhenTheUserChanges) {
    const uint16_t first = answerer(2);
    const uint16_t second = answerer(2);
    orvl::peerdir::testhooks::set_workstation_user("alice");
    netkit::set_setting("Servers", "127.0.0.1:" + std::to_string(first));
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    char name[48];
    ASSERT_EQ(NosGetFirstServer(session, name), NOS_OK);
    EXPECT_EQ(std::string(name), "127.0.0.1:" + std::to_string(first));
    // A changed setting alone does not touch a list already built.
    netkit::set_setting("Servers", "127.0.0.1:" + std::to_string(second));
    ASSERT_EQ(NosGetFirstServer(session, name), NOS_OK);
    EXPECT_EQ(std::string(name), "127.0.0.1:" + std::to_string(first)) << "same user: kept";

    // The new user makes the next list call read the setting again, which is when the second
    // server appears.
    orvl::peerdir::testhooks::set_workstation_user("bob");
    ASSERT_EQ(NosGetFirstServer(session, name), NOS_OK);
    EXPECT_EQ(std::string(name), "127.0.0.1:" + std::to_string(second));
    NosConnectionRecord rec{};
    ASSERT_EQ(NosGetFirstConnection(session, &rec), NOS_OK);
    EXPECT_STREQ(rec.user_name, "bob");
    // Connection calls check the user too, so the record is right without a server call in
    // between.
    orvl::peerdir::testhooks::set_workstation_user("carol");
    ASSERT_EQ(NosGetFirstConnection(session, &rec), NOS_OK);
    EXPECT_STREQ(rec.user_name, "carol");
}

// Probes of silent servers take their waits without the process lock:
// other calls go on meanwhile.
TEST_F(ServerListTest, OtherCallsDoNotWaitForTheProbes) {
    ASSERT_EQ(NosInitialize(&session), NOS_OK); // no servers yet: quick
    std::string servers;
    for (int i = 0; i < 3; ++i)
        servers += "127.0.0.1:" + std::to_string(answerer(1, "silent")) + ",";
    // Set only after NosInitialize, so the silent servers are first probed by the refresh on the
    // other thread.
    netkit::set_setting("Servers", servers);
    std::atomic<bool> done{false};
    std::thread rebuild([&] {
        NosRefreshServerList();
        done = true;
    });
    // The first silent server has the first probe: the rebuild now waits.
    ASSERT_TRUE(peers[0]->wait_for("PROBE"));
    // The rebuild is now waiting for an answer that will not come; a process lock held during that
    // wait would block both calls below.
    uint16_t version = 9;
    EXPECT_EQ(NosGetServerVersion(session, &version, &version), NOS_OK);
    char host[64];
    EXPECT_EQ(NosGetLocalHostName(session, host, sizeof host), NOS_OK);
    // Must be read before the join: false here means both calls returned while the rebuild was
    // still running.
    EXPECT_FALSE(done.load()) << "the calls waited for the probes";
    rebuild.join();
}

TEST_F(ServerListTest, AnswersFromAnotherAddressAreIgnored) {
    // A server that never answers itself; a neighbour answers for it.
    int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    // Never bound, so the system gives it a port of its own at the first send.
    int spoofer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname reads back the number to configure.
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    socklen_t len = sizeof(sin);
    getsockname(quiet, reinterpret_cast<sockaddr*>(&sin), &len);
    const uint16_t port = ntohs(sin.sin_port);
    std::atomic<bool> stop{false};
    std::atomic<int> spoofed{0};
    std::thread t([&] {
        while (!stop) {
            // The 50 ms limit lets the loop notice stop even when no probe arrives; otherwise the
            // join could hang.
            pollfd p{quiet, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            char req[256];
            sockaddr_in from{};
            socklen_t flen = sizeof(from);
            ssize_t n =
                recvfrom(quiet, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n <= 0)
                continue;
            // Mode byte '1', then the request echoed back. The reply leaves through the other
            // socket, so the prober sees a source port it did not probe.
            std::string answer = "1" + std::string(req, static_cast<size_t>(n));
            sendto(spoofer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   flen);
            ++spoofed;
        }
    });
    netkit::set_setting("Servers", "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    EXPECT_TRUE(listed().empty());
    stop = true;
    t.join();
    // Without this check an empty list could also mean that no probe was ever sent.
    EXPECT_GT(spoofed.load(), 0) << "the spoofed answers were sent";
    close(quiet);
    close(spoofer);
}

TEST_F(ServerListTest, MountedSharesAddTheirServersOnce) {
    const uint16_t port = answerer(1);
    // The mount lines name a host but no port, so the answerer's port has to become the general
    // one, replacing SetUp's 0.
    netkit::set_setting("Port", std::to_string(port));
    orvltest::TempDir dir;
    // The first two mounts share a server; the different case of the share name and the extra /sub
    // make no second entry. The third mount's server is not in the expected list.
    orvltest::write_file(dir.file("mountinfo"),
                         "36 25 0:50 / /mnt/a rw - cifs //127.0.0.1/vantor_hyl rw\n"
                         "37 25 0:51 / /mnt/b rw - cifs //127.0.0.1/VANTOR_HYL/sub rw\n"
                         "38 25 0:52 / /mnt/c rw - cifs //127.0.0.2/data rw\n");
    orvl::peerdir::testhooks::set_mount_table(dir.file("mountinfo"));
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    // The local host answers on the port too (the same answerer).
    EXPECT_EQ(names(listed()), (std::vector<std::string>{host_name().substr(0, 47), "127.0.0.1"}));
}

// The hook fails one buffer, so it is armed anew for each build that has to fail. The refresh
// answers NOS_OK and leaves an empty list; NosGetServers then has to build the list itself and
// passes the second failure on.
TEST_F(ServerListTest, NoMemoryForTheEnumerationBufferIsAnsweredWithACode) {
    const uint16_t port = answerer(1);
    netkit::set_setting("Servers", "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(NosInitialize(&session), NOS_OK);
    NosServerEntry entries[4];
    uint16_t count = 0;
    ASSERT_EQ(NosRefreshServerList(), NOS_OK);
    orvl::peerdir::testhooks::fail_next_enum_buffer();
    ASSERT_EQ(NosRefreshServerList(), NOS_OK) << "the failed build leaves the list empty";
    orvl::peerdir::testhooks::fail_next_enum_buffer();
    EXPECT_EQ(NosGetServers(session, entries, 4, &count), NOSERR_NO_MEMORY);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(NosGetServers(session, entries, 4, &count), NOS_OK) << "the next call builds it";
    EXPECT_EQ(count, 1);
}

} // namespace
