// The daemon starts on its port, answers the server probe, publishes its
// start attributes on the server object, tells systemd it is ready, and
// stops on SIGTERM with its start and stop records in the event log.
#include "corekit/byteorder.h"
#include "daemon_fixture.h"
#include "objclient.h"

#include "hostservice/hostservice.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cstring>
#include <ctime>

namespace hosttest {
namespace {

using namespace orvl::hostservice;

const std::string kProbe("KVLNsrv\0", 8);

TEST_F(DaemonTest, StartsAnswersTheProbeAndPublishesTheStartAttributes) {
    WrtProfileString("Orvella Network Services", "Port", "40739");
    const time_t before = time(nullptr);
    daemon.start({"--foreground", "--port", std::to_string(port)});
    ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    // The device host says what the device side runs.
    EXPECT_NE(daemon.output().find("devhost: "), std::string::npos) << daemon.output();
    // The digit is the stored server mode (1 when none is stored).
    EXPECT_EQ(probe(port, kProbe), "1" + kProbe);

    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        uint8_t buf[64] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        ASSERT_EQ(s.read(6008, buf, sizeof buf, &type, &len), 0);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(len, 2);
        EXPECT_EQ(orvl::corekit::load_le16(buf), 0);
        ASSERT_EQ(s.read(6000, buf, sizeof buf, &type, &len), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(buf), "(Oct 30 2000 10:51:31)");
        ASSERT_EQ(s.read(6001, buf, sizeof buf, &type, &len), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(buf), "Vantor Quaddle Server");
        ASSERT_EQ(s.read(1008, buf, sizeof buf, &type, &len), 0);
        EXPECT_EQ(type, 5);
        ASSERT_EQ(len, 16);
        OvDatetime dt{};
        OvDatetimeUnpack(buf, &dt);
        const CUTime started = ConvertToCUTime(&dt);
        EXPECT_GE(started + 2, CUTime(before));
        EXPECT_LE(started, CUTime(time(nullptr)) + 2);
    }
    // An interrogation reports the state again and changes nothing.
    daemon.signal(SIGUSR1);
    auto runnings = [&] {
        const std::string out = daemon.output();
        size_t n = 0;
        for (size_t at = out.find("RUNNING"); at != std::string::npos;
             at = out.find("RUNNING", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 500 && runnings() < 2; ++i)
        usleep(10000);
    EXPECT_EQ(runnings(), 2u) << daemon.output();
    EXPECT_TRUE(daemon.running());
    // While it runs, the instance's clients find it on the port given.
    EXPECT_EQ(ReadProfileInt("Orvella Network Services", "Port", 0), port);

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
    const auto list = events(sink());
    const uint32_t order[] = {EV_STARTING,     EV_STARTED, EV_STORE_STARTED,
                              EV_STOP_CONTROL, EV_ENDING,  EV_STOPPED};
    int last = -1;
    for (uint32_t id : order) {
        const int at = event_index(list, id);
        EXPECT_GT(at, last) << std::hex << id;
        last = at;
    }
    EXPECT_FALSE(has_event(list, EV_START_FAILED));
    // The configured port is back.
    char text[16] = {};
    ReadProfileStr("Orvella Network Services", "Port", text, sizeof text, "");
    EXPECT_STREQ(text, "40739");
    EXPECT_EQ(probe(port, kProbe, 300), "") << "nobody answers after the stop";
}

TEST_F(DaemonTest, NetcatGetsTheProbeAnswer) {
    if (!orvltest::have_program("nc"))
        GTEST_FAIL() << "nc is missing (scripts/deps.sh installs netcat-openbsd)";
    daemon.start({"--foreground", "--port", std::to_string(port)});
    ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    const auto r = orvltest::run({"nc", "-u", "-w1", "127.0.0.1", std::to_string(port)}, kProbe);
    EXPECT_EQ(r.out, "1" + kProbe);
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait_exit(), 0);
}

// Under systemd (Type=notify) the manager hears READY=1 once the server
// runs, WATCHDOG=1 while it runs, and STOPPING=1 when it stops.
TEST_F(DaemonTest, TellsTheServiceManagerWhenReadyAndWhenStopping) {
    const std::string path = instance.home() + "/notify.sock";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    daemon.start({"--foreground", "--port", std::to_string(port)}, 10,
                 {"NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=20000000"});
    std::string heard;
    auto listen_for = [&](const std::string& what) {
        for (int i = 0; i < 600 && heard.find(what) == std::string::npos; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buf[512];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0)
                    heard.append(buf, size_t(n)).push_back('|');
            }
        }
        return heard.find(what) != std::string::npos;
    };
    EXPECT_TRUE(listen_for("READY=1")) << heard;
    EXPECT_NE(probe(port, kProbe), "") << "ready means listening";
    // The watchdog thread keeps the service manager's watchdog fed.
    EXPECT_TRUE(listen_for("WATCHDOG=1")) << heard;
    daemon.signal(SIGTERM);
    EXPECT_TRUE(listen_for("STOPPING=1")) << heard;
    EXPECT_EQ(daemon.wait_exit(), 0);
    EXPECT_LT(heard.find("STATUS=Starting"), heard.find("READY=1"));
    close(fd);
}

} // namespace
} // namespace hosttest
