// The orvl-emulator program end to end: started with an argument vector,
// driven over its socket through connect_socket and through raw frames.
#include "devkit.h"
#include "emulator/socketclient.h"
#include "emulator/socketproto.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace devkit;

namespace {

std::string program() {
    return std::string(ORVL_BINARY_DIR) + "/bin/orvl-emulator";
}

// Tries `pred` until it holds or 60 s of real time have passed.
bool until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A host's connection once the program has let the last one go.
std::unique_ptr<orvl::emulator::Device> next_host(const std::string& sock) {
    std::unique_ptr<orvl::emulator::Device> dev;
    until([&] { return (dev = orvl::emulator::connect_socket(sock)) != nullptr; });
    return dev;
}

// The program with a pipe on its standard input and output.
class Served {
public:
    explicit Served(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), program());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Served() {
        close_stdin();
        if (stdout_ >= 0)
            close(stdout_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The first line of standard output, waiting at most 30 s.
    std::string first_line() {
        std::string line;
        char c;
        for (int i = 0; i < 4096; ++i) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(stdout_, &c, 1) != 1 || c == '\n')
                break;
            line.push_back(c);
        }
        return line;
    }

    void close_stdin() {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
    }

    // Exit code after the program ends (waits at most 30 s), or -1.
    int wait_exit() {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class SocketProgram : public ::testing::Test {
protected:
    void SetUp() override {
        sock_ = dir_.file("dev.sock");
        served_ = std::make_unique<Served>(
            std::vector<std::string>{"--socket", sock_, "--state-dir", dir_.file("state")});
        ASSERT_GT(served_->pid(), 0);
        ASSERT_EQ(served_->first_line(), "READY " + sock_);
    }

    orvltest::ScopedInstance instance_;
    orvltest::TempDir dir_;
    std::string sock_;
    std::unique_ptr<Served> served_;
};

int raw_connect(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SocketProgram, CommandsOverTheSocket) {
    struct stat st {};
    ASSERT_EQ(stat(sock_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto dev = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(dev);
    EXPECT_EQ(transact(*dev, bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})),
              bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF}));
    Bytes id = dev->device_id();
    ASSERT_GT(id.size(), 2u);
    EXPECT_EQ(std::size_t((id[0] << 8) | id[1]), id.size());
    EXPECT_EQ(dev->control("busy 1"), "OK");
    EXPECT_EQ(transact(*dev, bytes({0xE3, 0xA0, 0, 0x01, 0, 0, 0, 0, 0, 0})), bytes({0x14, 0x14}));
    // A read with nothing pending times out with 0.
    Bytes in(4);
    EXPECT_EQ(dev->read(in, 10), 0);
    // A second connection reaches the same device with control commands.
    namespace p = orvl::emulator::proto;
    const int other = raw_connect(sock_);
    ASSERT_GE(other, 0);
    auto control = [&](const std::string& line) {
        std::uint8_t status = 0xFF;
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(p::send_frame(other, p::kControl, Bytes(line.begin(), line.end())));
        EXPECT_TRUE(p::recv_frame(other, status, reply));
        EXPECT_EQ(status, p::kOk);
        return std::string(reply.begin(), reply.end());
    };
    EXPECT_EQ(control("history"), "OK 2 d6a00000000000000600 e3a00001000000000000");
    EXPECT_EQ(control("drop now"), "OK");
    close(other);
    EXPECT_EQ(dev->write(bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})), -1);
    dev->reset();
    EXPECT_EQ(transact(*dev, bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})), bytes({0x02, 0x02}));
    EXPECT_EQ(sense(*dev, 0xA0).code, 0x2C81u);
}

TEST_F(SocketProgram, RawFrames) {
    int fd = raw_connect(sock_);
    ASSERT_GE(fd, 0);
    namespace p = orvl::emulator::proto;
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> reply;
    // Write before open is refused.
    ASSERT_TRUE(p::send_frame(fd, p::kWrite, bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kNotOpen);
    // Control needs no open.
    const std::string line = "state";
    ASSERT_TRUE(p::send_frame(fd, p::kControl, Bytes(line.begin(), line.end())));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kOk);
    EXPECT_EQ(std::string(reply.begin(), reply.end()).rfind("OK receive-mode=0", 0), 0u);
    ASSERT_TRUE(p::send_frame(fd, 0x42, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kUnknownOp);
    ASSERT_TRUE(p::send_frame(fd, p::kOpen, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kOk);
    // Write: i32 result; read: i32 result then the bytes.
    ASSERT_TRUE(p::send_frame(fd, p::kWrite, bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(reply, bytes({0, 0, 0, 10}));
    ASSERT_TRUE(p::send_frame(fd, p::kRead, bytes({0, 0, 0, 3, 0, 0, 0x13, 0x88})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(reply, bytes({0, 0, 0, 3, 0x06, 0x06, 0x00}));
    ASSERT_TRUE(p::send_frame(fd, p::kRead, bytes({0, 0, 0, 16, 0, 0, 0, 0})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(reply, bytes({0, 0, 0, 5, 0x01, 0, 0, 0, 0xFF}));
    // A read request of the wrong size.
    ASSERT_TRUE(p::send_frame(fd, p::kRead, bytes({0, 0, 0, 3})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kMalformed);
    // An oversized frame ends the connection.
    ASSERT_TRUE(p::send_frame(fd, p::kWrite, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    const std::uint8_t huge[5] = {p::kWrite, 0x7F, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(send(fd, huge, 5, MSG_NOSIGNAL), 5);
    EXPECT_FALSE(p::recv_frame(fd, status, reply));
    close(fd);
}

// The command and the request for its answer in one frame; the read
// follows only a write the device took.
TEST_F(SocketProgram, WriteAndReadInOneExchange) {
    auto dev = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(dev);
    const Bytes block = bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0});
    Bytes out(16);
    auto r = dev->write_read(block, out, 5000);
    EXPECT_EQ(r.wrote, 10);
    ASSERT_EQ(r.read, 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF}));
    // Asked for 3: the rest stays with the device for the next read.
    Bytes three(3);
    r = dev->write_read(block, three, 5000);
    EXPECT_EQ(r.read, 3);
    EXPECT_EQ(three, bytes({0x06, 0x06, 0x00}));
    EXPECT_EQ(dev->read(out, 1000), 5);
    EXPECT_EQ(dev->control("offline 1"), "OK");
    r = dev->write_read(block, out, 1000);
    EXPECT_EQ(r.wrote, -1);
    EXPECT_EQ(r.read, 0);
    EXPECT_EQ(dev->control("offline 0"), "OK");
    EXPECT_EQ(dev->control("history"), "OK 2 d6a00000000000000600 d6a00000000000000600");
}

TEST_F(SocketProgram, StopsWhenStandardInputCloses) {
    auto dev = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(dev);
    served_->close_stdin();
    EXPECT_EQ(served_->wait_exit(), 0);
    struct stat st {};
    EXPECT_NE(stat(sock_.c_str(), &st), 0) << "the socket file is removed";
    EXPECT_EQ(dev->write(bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})), -1);
    EXPECT_EQ(dev->control("state"), "ERR connection lost");
    EXPECT_TRUE(dev->device_id().empty());
    EXPECT_FALSE(orvl::emulator::connect_socket(sock_));
}

TEST_F(SocketProgram, StopsOnSigterm) {
    kill(served_->pid(), SIGTERM);
    EXPECT_EQ(served_->wait_exit(), 0);
}

TEST_F(SocketProgram, StopsDuringALongRead) {
    auto dev = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(dev);
    std::atomic<int> result{1};
    std::thread reader([&] {
        Bytes in(8);
        result = dev->read(in, 600000);
    });
    // Let the read reach the program, then stop it: the program ends well
    // before the read's ten minutes.
    usleep(200000);
    kill(served_->pid(), SIGTERM);
    EXPECT_EQ(served_->wait_exit(), 0);
    reader.join();
    EXPECT_EQ(result, -1);
}

// One host at a time: while a connection has the device open, another's
// open is answered "in use" (its control commands still work); the device
// is free again once the host closes it, or once the host's connection ends.
TEST_F(SocketProgram, OneHostAtATime) {
    namespace p = orvl::emulator::proto;
    auto first = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(first);
    EXPECT_FALSE(orvl::emulator::connect_socket(sock_)) << "a second host was let in";
    const int fd = raw_connect(sock_);
    ASSERT_GE(fd, 0);
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(p::send_frame(fd, p::kOpen, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kInUse);
    ASSERT_TRUE(p::send_frame(fd, p::kWrite, bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kNotOpen);
    const std::string line = "model";
    ASSERT_TRUE(p::send_frame(fd, p::kControl, Bytes(line.begin(), line.end())));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kOk);
    // The first host closes: the waiting connection opens and is served.
    first.reset();
    ASSERT_TRUE(p::send_frame(fd, p::kOpen, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kOk);
    ASSERT_TRUE(p::send_frame(fd, p::kWrite, bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    EXPECT_EQ(status, p::kOk);
    EXPECT_FALSE(orvl::emulator::connect_socket(sock_));
    // This host goes away without closing: the next one gets in once the
    // program has seen the connection end.
    close(fd);
    EXPECT_TRUE(next_host(sock_));
}

// A client that goes away while its read waits: the program stops that
// read, and the device's answer to the next client goes to that client.
TEST_F(SocketProgram, AVanishedReaderLeavesTheAnswerToTheNextClient) {
    namespace p = orvl::emulator::proto;
    int fd = raw_connect(sock_);
    ASSERT_GE(fd, 0);
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(p::send_frame(fd, p::kOpen, {}));
    ASSERT_TRUE(p::recv_frame(fd, status, reply));
    // A read of ten minutes, then the client is gone.
    ASSERT_TRUE(p::send_frame(fd, p::kRead, bytes({0, 0, 0, 16, 0, 0x09, 0x27, 0xC0})));
    usleep(100000);
    close(fd);
    // The device is free for the next host once the vanished reader's read
    // has stopped (not after its ten minutes).
    auto dev = next_host(sock_);
    ASSERT_TRUE(dev);
    for (int i = 0; i < 5; ++i) {
        const Bytes answer = transact(*dev, bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0}));
        ASSERT_EQ(answer.size(), 8u) << i; // status word and the 6 bytes asked
        EXPECT_EQ(answer[0], 0x06);
        EXPECT_EQ(answer[1], 0x06);
    }
}

// At most eight connections are served; the next is closed at once, and a
// place is free again when one of the eight has ended.
TEST_F(SocketProgram, ConnectionsAreBounded) {
    namespace p = orvl::emulator::proto;
    std::vector<int> fds;
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> reply;
    const std::string line = "model";
    for (int i = 0; i < 8; ++i) {
        fds.push_back(raw_connect(sock_));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(p::send_frame(fds.back(), p::kControl, Bytes(line.begin(), line.end())));
        ASSERT_TRUE(p::recv_frame(fds.back(), status, reply)) << i;
    }
    int ninth = raw_connect(sock_);
    ASSERT_GE(ninth, 0);
    p::send_frame(ninth, p::kControl, Bytes(line.begin(), line.end()));
    EXPECT_FALSE(p::recv_frame(ninth, status, reply));
    close(ninth);
    close(fds[0]);
    auto dev = next_host(sock_); // once the program has let the first go
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->control("model").rfind("OK ", 0), 0u);
    for (size_t i = 1; i < fds.size(); ++i)
        close(fds[i]);
}

long resident_kb(pid_t pid) {
    std::string status = orvltest::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A frame announced as 1 MiB and never sent holds only what arrived.
TEST_F(SocketProgram, AnAnnouncedFrameHoldsOnlyWhatArrived) {
    const long before = resident_kb(served_->pid());
    ASSERT_GT(before, 0);
    std::vector<int> fds;
    const std::uint8_t head[5] = {0x07, 0x00, 0x10, 0x00, 0x00}; // control, 1 MiB
    for (int i = 0; i < 7; ++i) {
        fds.push_back(raw_connect(sock_));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(send(fds.back(), head, 5, MSG_NOSIGNAL), 5);
        ASSERT_EQ(send(fds.back(), "model", 5, MSG_NOSIGNAL), 5);
    }
    usleep(300000);
    const long after = resident_kb(served_->pid());
    EXPECT_LT(after - before, 3 * 1024) << before << " -> " << after; // not 7 MiB
    for (int fd : fds)
        close(fd);
}

// The reply text of sd-reply is decoded in one pass: a long text of escapes
// is taken at once.
TEST_F(SocketProgram, ALongSystemDataReplyIsTakenAtOnce) {
    auto dev = orvl::emulator::connect_socket(sock_);
    ASSERT_TRUE(dev);
    std::string line = "sd-reply ";
    for (int i = 0; i < 200000; ++i) // just under the largest frame
        line += "K\\r\\n";
    EXPECT_EQ(dev->control(line), "OK");
    EXPECT_EQ(dev->control("sd-reply default"), "OK");
}

// Sends BYTES one at a time, each only once the peer has read the one
// before (the socket's unread output is 0), so that every byte arrives in a
// read of its own.
bool send_bytewise(int fd, const Bytes& b) {
    for (std::uint8_t c : b) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1)
            return false;
        const bool taken = until([&] {
            int left = -1;
            return ioctl(fd, SIOCOUTQ, &left) != 0 || left == 0;
        });
        if (!taken)
            return false;
    }
    return true;
}

// Frames split at every byte, and a frame larger than one read step, parse
// as the whole frames they are; an announced length above the largest
// payload ends the stream.
TEST(FrameReader, FramesSplitAtEveryByte) {
    namespace p = orvl::emulator::proto;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Bytes big(100000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7 + 3);
    Bytes stream;
    p::append_frame(stream, p::kOpen, {});
    p::append_frame(stream, p::kControl, bytes({'s', 't', 'a', 't', 'e'}));
    p::append_frame(stream, p::kWriteRead, bytes({0, 0, 0, 16, 0, 0, 0, 9, 0xD6}));
    const std::size_t small = stream.size();
    p::append_frame(stream, p::kWrite, big);
    p::append_frame(stream, p::kClose, {});
    std::atomic<bool> sent{false};
    std::thread writer([&] {
        // The small frames byte by byte, the large one in pieces of 997.
        bool ok = send_bytewise(sv[0], Bytes(stream.begin(), stream.begin() + small));
        for (std::size_t at = small; ok && at < stream.size(); at += 997)
            ok = p::send_bytes(sv[0], std::span(stream).subspan(
                                          at, std::min<std::size_t>(997, stream.size() - at)));
        const std::uint8_t huge[5] = {p::kControl, 0x00, 0x10, 0x00, 0x09};
        ok = ok && send_bytewise(sv[0], Bytes(huge, huge + 5));
        sent = ok;
    });
    p::FrameReader frames;
    std::uint8_t op = 0;
    std::span<const std::uint8_t> payload;
    const std::vector<std::pair<std::uint8_t, Bytes>> want = {
        {p::kOpen, {}},
        {p::kControl, bytes({'s', 't', 'a', 't', 'e'})},
        {p::kWriteRead, bytes({0, 0, 0, 16, 0, 0, 0, 9, 0xD6})},
        {p::kWrite, big},
        {p::kClose, {}},
    };
    for (const auto& [code, body] : want) {
        ASSERT_TRUE(frames.next(sv[1], op, payload)) << int(code);
        EXPECT_EQ(op, code);
        EXPECT_EQ(Bytes(payload.begin(), payload.end()), body) << int(code);
    }
    EXPECT_FALSE(frames.next(sv[1], op, payload)) << "a frame above the largest payload";
    writer.join();
    EXPECT_TRUE(sent);
    close(sv[0]);
    close(sv[1]);
}

TEST(SocketProgramArgs, DeviceIdArgumentAndUsage) {
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    const std::string sock = dir.file("d.sock");
    Served s({"--socket", sock, "--device-id", "MFG:Vantor;MDL:XD-HQ;"});
    ASSERT_EQ(s.first_line(), "READY " + sock);
    auto dev = orvl::emulator::connect_socket(sock);
    ASSERT_TRUE(dev);
    const std::string text = "MFG:Vantor;MDL:XD-HQ;";
    EXPECT_EQ(dev->device_id(), cat(bytes({0, 23}), Bytes(text.begin(), text.end())));
    auto r = orvltest::run({program()});
    EXPECT_EQ(r.exit_code, 2);
    r = orvltest::run({program(), "--socket"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(orvl::emulator::connect_socket(dir.file("none.sock")));
}

} // namespace
