// Client of the emulator program's socket protocol.
#include "portapi/socket_device.h"

#include "corekit/byteorder.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace orvl::portapi {

namespace {

enum Op : uint8_t {
    kOpen = 1,
    kClose = 2,
    kWrite = 3,
    kRead = 4,
    kDeviceId = 5,
    kReset = 6,
    kControl = 7
};

constexpr uint32_t kMaxReply = 1048576 + 8;

// Appends a big-endian u32 to a frame.
void append_be32(std::vector<uint8_t>& v, uint32_t x) {
    v.resize(v.size() + 4);
    corekit::store_be32(v, v.size() - 4, x);
}

class SocketDevice : public emulator::Device {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override {
        if (fd_ >= 0) {
            std::vector<uint8_t> reply;
            call(kClose, {}, reply);
            ::close(fd_);
        }
    }

    bool open() {
        std::vector<uint8_t> reply;
        return call(kOpen, {}, reply);
    }

    // The write's answer is collected with the next request, so that a
    // command and the read of its response cost one round trip: a write the
    // device refused shows as a failed read.
    int write(std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex_);
        if (!drain() || !send_frame(kWrite, data))
            return -1;
        pending_write_ = true;
        pending_size_ = data.size();
        return int(data.size());
    }

    int read(std::span<uint8_t> out, int timeout_ms) override {
        std::vector<uint8_t> req;
        uint32_t max = uint32_t(std::min<size_t>(out.size(), 1048576));
        append_be32(req, max);
        append_be32(req, uint32_t(int32_t(timeout_ms)));
        std::lock_guard lock(mutex_);
        if (broken_ || !send_frame(kRead, req))
            return -1;
        const bool wrote = drain();
        std::vector<uint8_t> reply;
        if (!recv_reply(reply) || reply.size() < 4 || !wrote)
            return -1;
        int32_t n = int32_t(corekit::load_be32(reply, 0));
        if (n <= 0)
            return n;
        // Never more than asked for nor more than came.
        if (uint32_t(n) > max || reply.size() - 4 < uint32_t(n))
            return -1;
        std::memcpy(out.data(), reply.data() + 4, size_t(n));
        return n;
    }

    std::vector<uint8_t> device_id() override {
        std::vector<uint8_t> reply;
        if (!call(kDeviceId, {}, reply))
            return {};
        return reply;
    }

    void reset() override {
        std::vector<uint8_t> reply;
        call(kReset, {}, reply);
    }

    std::string control(const std::string& line) override {
        std::vector<uint8_t> reply;
        if (!call(kControl,
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()),
                                           line.size()),
                  reply))
            return "ERR connection lost";
        return std::string(reply.begin(), reply.end());
    }

private:
    bool send_all(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    bool recv_all(uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    bool send_frame(uint8_t op, std::span<const uint8_t> payload) {
        if (broken_)
            return false;
        std::vector<uint8_t> frame;
        frame.reserve(5 + payload.size());
        frame.push_back(op);
        append_be32(frame, uint32_t(payload.size()));
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (!send_all(frame.data(), frame.size()))
            broken_ = true;
        return !broken_;
    }

    // The next reply; false when the connection broke or the status is not 0.
    bool recv_reply(std::vector<uint8_t>& reply) {
        if (broken_)
            return false;
        uint8_t head[5];
        if (!recv_all(head, 5)) {
            broken_ = true;
            return false;
        }
        uint32_t len = corekit::load_be32(head, 1);
        if (len > kMaxReply) {
            broken_ = true;
            return false;
        }
        reply.resize(len);
        if (len && !recv_all(reply.data(), len)) {
            broken_ = true;
            return false;
        }
        return head[0] == 0;
    }

    // Collects the answer of a write still outstanding: false when the
    // device did not take all of it.
    bool drain() {
        if (!pending_write_)
            return !broken_;
        pending_write_ = false;
        std::vector<uint8_t> reply;
        if (!recv_reply(reply) || reply.size() < 4)
            return false;
        return int32_t(corekit::load_be32(reply, 0)) == int32_t(pending_size_);
    }

    // One request and its reply, after any outstanding write's answer.
    bool call(uint8_t op, std::span<const uint8_t> payload, std::vector<uint8_t>& reply) {
        std::lock_guard lock(mutex_);
        drain();
        return send_frame(op, payload) && recv_reply(reply);
    }

    int fd_;
    std::mutex mutex_;
    bool broken_ = false;
    bool pending_write_ = false; // a write's answer not yet collected
    size_t pending_size_ = 0;
};

} // namespace

std::unique_ptr<emulator::Device> connect_emulator_socket(const std::string& path) {
    sockaddr_un sun{};
    if (path.empty() || path.size() >= sizeof(sun.sun_path))
        return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sun.sun_family = AF_UNIX;
    std::memcpy(sun.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof(sun)) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto dev = std::make_unique<SocketDevice>(fd);
    if (!dev->open())
        return nullptr;
    return dev;
}

} // namespace orvl::portapi
