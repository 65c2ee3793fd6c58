// A confirmed shut-down written to 6008 by an administrator's session stops
// the daemon through its watchdog; an ordinary user's write is refused and
// the server runs on.
#include "corekit/byteorder.h"
#include "daemon_fixture.h"
#include "objclient.h"
#include "objrequest.h"

#include "hostservice/hostservice.h"
#include "instance/instance.h"
#include "osglue/profile.h"
#include "startstop/dsaclientapi.h"
#include "startstop/startstop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace hosttest {
namespace {

using namespace orvl::hostservice;

class ShutdownTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    }
};

// A session of its own, made by hand on a raw socket: the request header
// (length, tag, sequence, client word, opcode) and the operations' fields.
class RawSession {
public:
    ~RawSession() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connect(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // OpenObject: the handle, 0 on failure.
    uint32_t open(uint8_t mode, uint8_t cls, uint8_t access) {
        std::vector<uint8_t> p = header(3, 28);
        p[16] = mode;
        p[17] = cls;
        p[26] = access;
        std::vector<uint8_t> r;
        if (!call(p, &r) || status(r) != 0 || r.size() < 20)
            return 0;
        return orvl::corekit::load_le32(r, 16);
    }
    uint16_t write(uint32_t h, uint32_t attr, uint32_t index, uint8_t type,
                   const std::vector<uint8_t>& value) {
        std::vector<uint8_t> r;
        return call(obj_write_request(++sequence_, kClientWord, h, attr, index, type, value), &r)
                   ? status(r)
                   : 0xFFFF;
    }

private:
    static uint16_t status(const std::vector<uint8_t>& r) {
        return r.size() >= 16 ? orvl::corekit::load_le16(r, 14) : 0xFFFF;
    }
    static constexpr uint32_t kClientWord = 0x0B00000Bu;
    std::vector<uint8_t> header(uint16_t opcode, size_t size) {
        return obj_request(opcode, size, ++sequence_, kClientWord);
    }
    bool call(const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply) {
        std::vector<uint8_t> f = {
            'K', 'V', 'L', 'N', uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
        f.insert(f.end(), payload.begin(), payload.end());
        if (send(fd_, f.data(), f.size(), MSG_NOSIGNAL) != ssize_t(f.size()))
            return false;
        uint8_t head[6];
        if (!read_all(head, 6) || std::memcmp(head, "KVLN", 4) != 0)
            return false;
        reply->resize(orvl::corekit::load_le16(head, 4));
        return read_all(reply->data(), reply->size());
    }
    bool read_all(uint8_t* p, size_t n) {
        while (n > 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (poll(&pf, 1, 20000) <= 0)
                return false;
            const ssize_t r = recv(fd_, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    int fd_ = -1;
    uint16_t sequence_ = 0;
};

TEST_F(ShutdownTest, AnAdministratorsConfirmedShutDownStopsTheDaemon) {
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    const uint32_t admin = s.make_user("Administrator", 1);
    ASSERT_NE(admin, 0u);
    ASSERT_EQ(s.login(admin), 0);
    const auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(s.write_u16(6008, 2), 0);
    // The watchdog looks every 5000 ms of the daemon's clock (500 ms here);
    // the real 5000 ms allowed leave room for a loaded machine.
    const int code = daemon.wait_exit(5000);
    const auto took = std::chrono::steady_clock::now() - written;
    EXPECT_EQ(code, 0) << daemon.output();
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    const auto list = events(sink());
    EXPECT_LT(event_index(list, EV_STORE_STARTED), event_index(list, EV_STOP_CONTROL));
    EXPECT_LT(event_index(list, EV_STOP_CONTROL), event_index(list, EV_STOPPED));
}

TEST_F(ShutdownTest, AnOrdinaryUsersShutDownIsRefusedAndTheServerRunsOn) {
    uint32_t user = 0;
    {
        ObjSession s;
        ASSERT_TRUE(s.connect(port));
        // The account of the child below (nobody when the test runs as
        // root), without the administrator bit.
        const passwd* pw = getpwuid(getuid() == 0 ? 65534 : getuid());
        ASSERT_NE(pw, nullptr);
        user = s.make_user(pw->pw_name, 0);
        ASSERT_NE(user, 0u);
    }
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fd[0]);
        // As root every local peer might count as an administrator: the
        // session comes from the unprivileged account instead.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        uint16_t st[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        RawSession r;
        if (r.connect(port)) {
            const uint32_t client = r.open(1, 1, 3);
            st[0] = client ? r.write(client, 100, 0, 3, {2, 0, 0, 0}) : 0xFFFE;
            st[1] = r.write(client, 6004, user, 3, {0, 0, 0, 0});
            const uint32_t server = r.open(1, 2, 3);
            st[2] = server ? r.write(server, 6008, 0, 2, {2, 0}) : 0xFFFE;
        }
        const ssize_t w = ::write(pipe_fd[1], st, sizeof st);
        _exit(w == ssize_t(sizeof st) ? 0 : 4);
    }
    close(pipe_fd[1]);
    uint16_t st[3] = {};
    const ssize_t n = read(pipe_fd[0], st, sizeof st);
    close(pipe_fd[0]);
    int child_status = 0;
    waitpid(child, &child_status, 0);
    ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
    ASSERT_EQ(n, ssize_t(sizeof st));
    EXPECT_EQ(st[0], 0) << "registered";
    EXPECT_EQ(st[1], 0) << "logged in";
    EXPECT_GE(st[2], 0x8000) << "the write of 6008 is refused";

    // Several watchdog passes later the daemon still runs, and 6008 is 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(daemon.running());
    EXPECT_NE(probe(port, std::string("KVLNsrv\0", 8)), "");
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    uint8_t buf[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(s.read(6008, buf, sizeof buf, &type, &len), 0);
    EXPECT_EQ(orvl::corekit::load_le16(buf), 0);
    EXPECT_FALSE(has_event(events(sink()), EV_STOP_CONTROL));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
}

// The real question of CheckServer over the client API of this process: the
// answer waits until the daemon's watchdog has looked at the open question
// (state 1) three times, 10 s of its clock at least, then says No.
class SlowNo : public orvl::startstop::DsaClientApi {
public:
    explicit SlowNo(std::function<bool()> waited) : waited_(std::move(waited)) {}
    int AskYesNo(const std::string& text, const std::string&) override {
        asked = text;
        waited = waited_();
        return SS_IDNO;
    }
    std::string asked;
    bool waited = false;

private:
    std::function<bool()> waited_;
};

TEST_F(DaemonTest, AQuestionAnsweredNoLeavesTheServerRunning) {
    // The watchdog's passes are counted in the daemon's debug log.
    ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), 0);
    ASSERT_EQ(WrtProfileString("Debug Log/hostservice", "Log File", "hostservice.log"), 0);
    ASSERT_EQ(WrtProfileInt("Debug Log/hostservice", "Log Append", 1), 0);
    daemon.start({"--foreground", "--port", std::to_string(port)});
    ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
    const std::string log = orvl::instance::path(orvl::instance::Folder::Log) + "/hostservice.log";
    auto passes_on = [&] {
        const std::string text = orvltest::read_file(log);
        size_t n = 0;
        const std::string line = "Shut-down state 1: the service runs on";
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    auto three_passes = [&] {
        for (int i = 0; i < 6000; ++i) {
            if (passes_on() >= 3)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    SlowNo api(three_passes);
    orvl::startstop::SetClientApi(&api);
    int others = 7;
    const int answer = CheckServer(1, &others);
    orvl::startstop::SetClientApi(nullptr);
    EXPECT_EQ(answer, SS_IDNO);
    EXPECT_TRUE(api.waited) << orvltest::read_file(log) << daemon.output();
    EXPECT_FALSE(api.asked.empty());

    // Back at 0: the daemon runs on and answers.
    EXPECT_TRUE(daemon.running());
    EXPECT_FALSE(has_event(events(sink()), EV_STOP_CONTROL)) << orvltest::read_file(log);
    ObjSession s;
    ASSERT_TRUE(s.connect(port));
    uint8_t buf[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(s.read(6008, buf, sizeof buf, &type, &len), 0);
    EXPECT_EQ(orvl::corekit::load_le16(buf), 0);
    EXPECT_EQ(orvltest::read_file(log).find("stopping the service"), std::string::npos);

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
}

} // namespace
} // namespace hosttest
