// Client side of the socket protocol: one request frame, one reply frame,
// one exchange at a time.
#include "emulator/socketclient.h"

#include "emulator/socketproto.h"
#include "emulator/wire.h"
#include "osglue/boundary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvl::emulator {

namespace {

// Turns each device call into one request frame on a connected stream socket and waits for its
// reply. Public methods build the request and hand it to the exchange functions, which send it,
// read the reply frame and return its status; the methods then decode the payload. One mutex
// covers the whole round trip, because the send buffer, the frame reader and the broken flag are
// shared and replies carry no request number. Callers that use a reply must copy it out before
// unlocking, since it points into the reader's buffer.
class SocketDevice final : public Device {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override {
        Span reply;
        exchange(proto::kClose, {}, {}, reply);
        ::close(fd_);
    }

    bool open() {
        Span reply;
        return exchange(proto::kOpen, {}, {}, reply) == proto::kOk;
    }

    int write(std::span<const std::uint8_t> data) override {
        Span reply;
        std::lock_guard lock(mu_);
        // The size is checked before sending because the server's frame reader drops the
        // connection on a payload above kMaxPayload.
        if (data.size() > proto::kMaxPayload ||
            exchange_locked(proto::kWrite, {}, data, reply) != proto::kOk || reply.size() != 4)
            return -1;
        return static_cast<int>(load_be32(reply, 0));
    }

    int read(std::span<std::uint8_t> out, int timeout_ms) override {
        std::uint8_t req[8];
        store_read_request(req, out, timeout_ms);
        Span reply;
        std::lock_guard lock(mu_);
        if (exchange_locked(proto::kRead, req, {}, reply) != proto::kOk || reply.size() < 4)
            return -1;
        return take_read(static_cast<std::int32_t>(load_be32(reply, 0)), reply.subspan(4), out);
    }

    // The bytes and the request for their answer in one frame each way.
    WriteRead write_read(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                         int timeout_ms) override {
        std::uint8_t req[8];
        store_read_request(req, out, timeout_ms);
        Span reply;
        WriteRead r;
        std::lock_guard lock(mu_);
        // The 8-byte read request shares the payload with the data, so the data may fill at most
        // kMaxPayload - 8 bytes.
        if (data.size() > proto::kMaxPayload - 8 ||
            exchange_locked(proto::kWriteRead, req, data, reply) != proto::kOk || reply.size() < 8)
            return r;
        r.wrote = static_cast<std::int32_t>(load_be32(reply, 0));
        r.read = take_read(static_cast<std::int32_t>(load_be32(reply, 4)), reply.subspan(8), out);
        // A failed read marks the write as failed too, even if the device took the bytes. A short
        // write comes back with a read result of 0, so its count survives.
        if (r.read < 0)
            r.wrote = -1;
        return r;
    }

    std::vector<std::uint8_t> device_id() override {
        Span reply;
        std::lock_guard lock(mu_);
        if (exchange_locked(proto::kDeviceId, {}, {}, reply) != proto::kOk)
            return {};
        return {reply.begin(), reply.end()};
    }

    void reset() override {
        Span reply;
        exchange(proto::kReset, {}, {}, reply);
    }

    // Works without a successful open, as the server does not ask for one before control commands.
    std::string control(const std::string& line) override {
        Span reply;
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        std::lock_guard lock(mu_);
        if (exchange_locked(proto::kControl, bytes, {}, reply) != proto::kOk)
            return "ERR connection lost";
        return {reply.begin(), reply.end()};
    }

private:
    using Span = std::span<const std::uint8_t>;

    // Caps the request at kMaxRead, above which the server answers kMalformed: a 2 MiB buffer asks
    // for 1 MiB. A negative time-out crosses as its two's complement bits, and the server waits as
    // for 0.
    static void store_read_request(std::uint8_t (&req)[8], std::span<std::uint8_t> out,
                                   int timeout_ms) {
        store_be32(req, 0,
                   static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), proto::kMaxRead)));
        store_be32(req, 4, static_cast<std::uint32_t>(timeout_ms));
    }

    static int take_read(std::int32_t result, Span bytes, std::span<std::uint8_t> out) {
        if (result <= 0)
            return result;
        const auto n = static_cast<std::size_t>(result);
        // The count must match the bytes that came and fit the caller's buffer: a result of 5 with
        // 4 bytes gives -1 and copies nothing.
        if (n != bytes.size() || n > out.size())
            return -1;
        std::memcpy(out.data(), bytes.data(), n);
        return result;
    }

    // Status of the reply, or 0xFF when the connection is gone; for
    // requests whose reply is not looked at.
    int exchange(std::uint8_t op, Span head, Span body, Span& reply) {
        std::lock_guard lock(mu_);
        return exchange_locked(op, head, body, reply);
    }

    // The same with mu_ held: the reply stays valid while it is.
    int exchange_locked(std::uint8_t op, Span head, Span body, Span& reply) {
        // Once an exchange has failed, the stream may stand in mid-frame and a late reply could be
        // taken for the next one, so nothing more is sent.
        if (broken_)
            return 0xFF;
        out_.clear();
        const auto n = static_cast<std::uint32_t>(head.size() + body.size());
        out_.push_back(op);
        // Leaves four bytes after the op for the length, which counts head and body but not the
        // header: an 8-byte head and 3 data bytes give n = 11 and a 16-byte frame.
        out_.resize(proto::kHeader);
        store_be32(out_, 1, n);
        out_.insert(out_.end(), head.begin(), head.end());
        out_.insert(out_.end(), body.begin(), body.end());
        std::uint8_t status = 0;
        if (!proto::send_bytes(fd_, out_) || !frames_.next(fd_, status, reply)) {
            broken_ = true;
            return 0xFF;
        }
        return status;
    }

    int fd_;
    std::mutex mu_;
    bool broken_ = false;
    std::vector<std::uint8_t> out_;
    // Lives as long as the connection, since it may hold bytes received beyond the last frame.
    proto::FrameReader frames_;
};

} // namespace

std::unique_ptr<Device> connect_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating NUL needs the last byte of sun_path.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return nullptr;
    }
    return orvl::osglue::guarded(
        [&]() -> std::unique_ptr<Device> {
            auto dev = std::make_unique<SocketDevice>(fd);
            // On refusal the device's destructor closes the descriptor; the close request it sends
            // first leaves another connection's hold on the device alone.
            if (!dev->open())
                return nullptr;
            return dev;
        },
        [&] {
            ::close(fd);
            return nullptr;
        });
}

} // namespace orvl::emulator
