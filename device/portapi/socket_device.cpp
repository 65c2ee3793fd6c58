// Client of the emulator program's socket protocol.
#include "portapi/socket_device.h"

#include "corekit/byteorder.h"
#include "emulator/socketproto.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvl::portapi {

namespace {

namespace proto = emulator::proto;

class SocketDevice : public emulator::Device {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override {
        if (fd_ >= 0) {
            call(proto::kClose, {});
            ::close(fd_);
        }
    }

    bool open() { return call(proto::kOpen, {}); }

    // The write's answer is collected with the next request, so that a
    // write on its own costs no round trip: a write the device refused
    // shows as a failed read.
    int write(std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex_);
        if (!drain() || !send_frame(proto::kWrite, {}, data))
            return -1;
        pending_write_ = true;
        pending_size_ = data.size();
        return int(data.size());
    }

    int read(std::span<uint8_t> out, int timeout_ms) override {
        const uint32_t max = read_max(out);
        uint8_t req[8];
        corekit::store_be32({req, 8}, 0, max);
        corekit::store_be32({req, 8}, 4, uint32_t(int32_t(timeout_ms)));
        std::lock_guard lock(mutex_);
        if (broken_ || !send_frame(proto::kRead, req, {}))
            return -1;
        const bool wrote = drain();
        std::span<const uint8_t> reply;
        if (!recv_reply(reply) || reply.size() < 4 || !wrote)
            return -1;
        return take_read(int32_t(corekit::load_be32(reply, 0)), reply.subspan(4), max, out);
    }

    // One frame out, one frame back: the bytes and the request for their
    // answer together.
    WriteRead write_read(std::span<const uint8_t> data, std::span<uint8_t> out,
                         int timeout_ms) override {
        WriteRead r;
        const uint32_t max = read_max(out);
        uint8_t req[8];
        corekit::store_be32({req, 8}, 0, max);
        corekit::store_be32({req, 8}, 4, uint32_t(int32_t(timeout_ms)));
        std::lock_guard lock(mutex_);
        if (broken_ || data.size() > proto::kMaxPayload - 8 ||
            !send_frame(proto::kWriteRead, req, data))
            return r;
        const bool wrote = drain();
        std::span<const uint8_t> reply;
        if (!recv_reply(reply) || reply.size() < 8 || !wrote)
            return r;
        r.wrote = int32_t(corekit::load_be32(reply, 0));
        r.read = take_read(int32_t(corekit::load_be32(reply, 4)), reply.subspan(8), max, out);
        if (r.read < 0)
            r.wrote = -1; // a broken answer: neither half can be trusted
        return r;
    }

    std::vector<uint8_t> device_id() override {
        std::lock_guard lock(mutex_);
        std::span<const uint8_t> reply;
        if (!exchange(proto::kDeviceId, {}, reply))
            return {};
        return {reply.begin(), reply.end()};
    }

    void reset() override { call(proto::kReset, {}); }

    std::string control(const std::string& line) override {
        std::lock_guard lock(mutex_);
        std::span<const uint8_t> reply;
        if (!exchange(proto::kControl,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()),
                                               line.size()),
                      reply))
            return "ERR connection lost";
        return std::string(reply.begin(), reply.end());
    }

private:
    static uint32_t read_max(std::span<uint8_t> out) {
        return uint32_t(std::min<size_t>(out.size(), proto::kMaxRead));
    }

    // The read result N with its bytes: never more than asked for nor more
    // than came.
    static int take_read(int32_t n, std::span<const uint8_t> bytes, uint32_t max,
                         std::span<uint8_t> out) {
        if (n <= 0)
            return n;
        if (uint32_t(n) > max || bytes.size() < uint32_t(n))
            return -1;
        std::memcpy(out.data(), bytes.data(), size_t(n));
        return n;
    }

    // One frame whose payload is HEAD then BODY, in one send.
    bool send_frame(uint8_t op, std::span<const uint8_t> head, std::span<const uint8_t> body) {
        if (broken_)
            return false;
        out_.clear();
        const auto n = uint32_t(head.size() + body.size());
        out_.push_back(op);
        out_.resize(proto::kHeader);
        corekit::store_be32(out_, 1, n);
        out_.insert(out_.end(), head.begin(), head.end());
        out_.insert(out_.end(), body.begin(), body.end());
        if (!proto::send_bytes(fd_, out_))
            broken_ = true;
        return !broken_;
    }

    // The next reply (valid until the next one); false when the connection
    // broke or the status is not 0.
    bool recv_reply(std::span<const uint8_t>& reply) {
        if (broken_)
            return false;
        uint8_t status = 0xFF;
        if (!frames_.next(fd_, status, reply)) {
            broken_ = true;
            return false;
        }
        return status == proto::kOk;
    }

    // Collects the answer of a write still outstanding: false when the
    // device did not take all of it.
    bool drain() {
        if (!pending_write_)
            return !broken_;
        pending_write_ = false;
        std::span<const uint8_t> reply;
        if (!recv_reply(reply) || reply.size() < 4)
            return false;
        return int32_t(corekit::load_be32(reply, 0)) == int32_t(pending_size_);
    }

    // One request and its reply, after any outstanding write's answer.
    bool exchange(uint8_t op, std::span<const uint8_t> payload, std::span<const uint8_t>& reply) {
        drain();
        return send_frame(op, payload, {}) && recv_reply(reply);
    }

    bool call(uint8_t op, std::span<const uint8_t> payload) {
        std::lock_guard lock(mutex_);
        std::span<const uint8_t> reply;
        return exchange(op, payload, reply);
    }

    int fd_;
    std::mutex mutex_;
    bool broken_ = false;
    bool pending_write_ = false; // a write's answer not yet collected
    size_t pending_size_ = 0;
    std::vector<uint8_t> out_;  // the frame being sent
    proto::FrameReader frames_; // replies as they arrive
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
