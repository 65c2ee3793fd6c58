// The emulator socket client against a recording peer that answers each
// reply one byte at a time: one frame each way per command, the gathered
// bytes of a transfer carried with the request for its answer, replies
// split at every byte.
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "portapi/prb.h"
#include "portapi/socket_device.h"

#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvl::portapi;

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t op;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(Bytes& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes be(uint32_t x) {
    Bytes v;
    put_be32(v, x);
    return v;
}

// Tries `pred` until it holds or 60 s of real time have passed.
bool until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Serves one connection on a Unix socket: records every request frame and
// answers it, sending each reply byte by byte, the next byte only once the
// client has read the last (the socket's unread output is 0).
class RecordingPeer {
public:
    static inline const Bytes kAnswer = {0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF};

    explicit RecordingPeer(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1))
            ADD_FAILURE() << "cannot listen on " << path;
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingPeer() {
        shutdown(listen_, SHUT_RDWR);
        {
            std::lock_guard lock(mu_);
            if (conn_ >= 0)
                shutdown(conn_, SHUT_RDWR);
        }
        thread_.join();
        close(listen_);
    }

    std::vector<Frame> frames() {
        std::lock_guard lock(mu_);
        return frames_;
    }

    // The write result the next write-read answers (its byte count: -2).
    void set_write_result(int n) { write_result_ = n; }

private:
    bool read_exact(int fd, uint8_t* p, size_t n) {
        while (n) {
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    bool send_bytewise(int fd, const Bytes& reply) {
        for (uint8_t c : reply) {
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

    Bytes answer(const Frame& f) {
        Bytes r;
        switch (f.op) {
        case 3: // write: all taken
            put_be32(r, uint32_t(f.payload.size()));
            break;
        case 4: // read: nothing pending
            put_be32(r, 0);
            break;
        case 8: { // write-read: the canned answer, at most as much as asked
            const uint32_t max = be32(f.payload.data());
            const int set = write_result_.load();
            const int wrote = set == -2 ? int(f.payload.size() - 8) : set;
            put_be32(r, uint32_t(wrote));
            if (wrote != int(f.payload.size() - 8)) {
                put_be32(r, 0);
                break;
            }
            const uint32_t n = std::min<uint32_t>(max, uint32_t(kAnswer.size()));
            put_be32(r, n);
            r.insert(r.end(), kAnswer.begin(), kAnswer.begin() + n);
            break;
        }
        default:
            break;
        }
        Bytes frame = {0};
        put_be32(frame, uint32_t(r.size()));
        return cat(frame, r);
    }

    void serve() {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(mu_);
            conn_ = fd;
        }
        uint8_t head[5];
        while (read_exact(fd, head, 5)) {
            Frame f{head[0], Bytes(be32(head + 1))};
            if (!read_exact(fd, f.payload.data(), f.payload.size()))
                break;
            {
                std::lock_guard lock(mu_);
                frames_.push_back(f);
            }
            if (!send_bytewise(fd, answer(f)))
                break;
        }
        std::lock_guard lock(mu_);
        close(fd);
        conn_ = -1;
    }

    int listen_ = -1;
    int conn_ = -1;
    std::atomic<int> write_result_{-2};
    std::thread thread_;
    std::mutex mu_;
    std::vector<Frame> frames_;
};

const Bytes kCommand = {0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0};

TEST(SocketDevice, WriteAndReadInOneFrameEachWay) {
    orvltest::ScopedInstance instance;
    const std::string path = instance.home() + "/peer.sock";
    RecordingPeer peer(path);
    auto dev = connect_emulator_socket(path);
    ASSERT_TRUE(dev);
    Bytes out(16);
    const auto r = dev->write_read(kCommand, out, 1000);
    EXPECT_EQ(r.wrote, 10);
    ASSERT_EQ(r.read, 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), RecordingPeer::kAnswer);
    // A short buffer asks for no more than it holds.
    Bytes small(3);
    const auto s = dev->write_read(kCommand, small, 0);
    EXPECT_EQ(s.read, 3);
    EXPECT_EQ(small, Bytes(RecordingPeer::kAnswer.begin(), RecordingPeer::kAnswer.begin() + 3));
    const std::vector<Frame> want = {
        {1, {}},
        {8, cat(cat(be(16), be(1000)), kCommand)},
        {8, cat(cat(be(3), be(0)), kCommand)},
    };
    EXPECT_EQ(peer.frames(), want);
}

// Through the port layer: a transfer's command and data segments go out in
// the frame that asks for the response, and a write the device does not
// take fails at the last write segment without a read.
TEST(SocketDevice, TransferCarriesItsBytesWithTheReadRequest) {
    orvltest::ScopedInstance instance;
    const std::string path = instance.home() + "/peer.sock";
    RecordingPeer peer(path);
    ParDynamicUnload();
    WrtProfileString("Device", "PortType", "emulator");
    WrtProfileString("Device", "EmulatorSocket", path.c_str());
    ASSERT_EQ(ParOpen(0, 0), PRB_SUCCESS);

    Bytes command = kCommand, data = {1, 2, 3, 4}, response(16);
    PRB* p = ParRequestAllocate(3);
    ParRequestInit(p, PRB_FN_TRANSFER, 0, 0, 1, nullptr, 0);
    set_segment(*p, 0, PRB_SUB_WRITE, command.data(), uint32_t(command.size()));
    set_segment(*p, 1, PRB_SUB_WRITE, data.data(), uint32_t(data.size()));
    set_segment(*p, 2, PRB_SUB_READ, response.data(), uint32_t(response.size()));
    set_seg16(*p, 2, kSegTimeout, 700);
    put16(*p, kSegmentCount, 3);
    EXPECT_EQ(ParRequestStart(p, 3), PRB_SUCCESS);
    EXPECT_EQ(seg32(*p, 0, kSegCount), 10u);
    EXPECT_EQ(seg32(*p, 1, kSegCount), 4u);
    EXPECT_EQ(seg32(*p, 2, kSegCount), 8u);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 8), RecordingPeer::kAnswer);

    // The device takes 3 of the 14 bytes: a time-out at segment 1.
    peer.set_write_result(3);
    EXPECT_EQ(ParRequestStart(p, 3), PRB_ERR_TIMEOUT);
    EXPECT_EQ(get16(*p, kCurrentSegment), 1);
    // Offline: the write fails as the device's write would.
    peer.set_write_result(-1);
    EXPECT_EQ(ParRequestStart(p, 3), PRB_ERR_DEVICE_OFFLINE);
    EXPECT_EQ(get16(*p, kCurrentSegment), 1);
    peer.set_write_result(-2);

    // A transfer without a read sends its bytes as a write of their own.
    put16(*p, kSegmentCount, 2);
    EXPECT_EQ(ParRequestStart(p, 3), PRB_SUCCESS);
    ParRequestFree(p);
    const Bytes payload = cat(command, data);
    EXPECT_TRUE(until([&] { return peer.frames().size() == 5; })) << peer.frames().size();
    const std::vector<Frame> want = {
        {1, {}},
        {8, cat(cat(be(16), be(700)), payload)},
        {8, cat(cat(be(16), be(700)), payload)},
        {8, cat(cat(be(16), be(700)), payload)},
        {3, payload},
    };
    EXPECT_EQ(peer.frames(), want);
    EXPECT_EQ(ParClose(0), PRB_SUCCESS);
    ParDynamicUnload();
}

} // namespace
