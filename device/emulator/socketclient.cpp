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

class SocketDevice final : public Device {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override {
        std::vector<std::uint8_t> reply;
        exchange(proto::kClose, {}, reply);
        ::close(fd_);
    }

    bool open() {
        std::vector<std::uint8_t> reply;
        return exchange(proto::kOpen, {}, reply) == proto::kOk;
    }

    int write(std::span<const std::uint8_t> data) override {
        std::vector<std::uint8_t> reply;
        if (data.size() > proto::kMaxPayload ||
            exchange(proto::kWrite, data, reply) != proto::kOk || reply.size() != 4)
            return -1;
        return static_cast<int>(load_be32(reply, 0));
    }

    int read(std::span<std::uint8_t> out, int timeout_ms) override {
        std::vector<std::uint8_t> req(8), reply;
        store_be32(req, 0,
                   static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), proto::kMaxRead)));
        store_be32(req, 4, static_cast<std::uint32_t>(timeout_ms));
        if (exchange(proto::kRead, req, reply) != proto::kOk || reply.size() < 4)
            return -1;
        const auto result = static_cast<std::int32_t>(load_be32(reply, 0));
        if (result <= 0)
            return result;
        const auto n = static_cast<std::size_t>(result);
        if (n != reply.size() - 4 || n > out.size())
            return -1;
        std::memcpy(out.data(), reply.data() + 4, n);
        return result;
    }

    std::vector<std::uint8_t> device_id() override {
        std::vector<std::uint8_t> reply;
        if (exchange(proto::kDeviceId, {}, reply) != proto::kOk)
            return {};
        return reply;
    }

    void reset() override {
        std::vector<std::uint8_t> reply;
        exchange(proto::kReset, {}, reply);
    }

    std::string control(const std::string& line) override {
        std::vector<std::uint8_t> reply;
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        if (exchange(proto::kControl, bytes, reply) != proto::kOk)
            return "ERR connection lost";
        return {reply.begin(), reply.end()};
    }

private:
    // Status of the reply, or 0xFF when the connection is gone.
    int exchange(std::uint8_t op, std::span<const std::uint8_t> payload,
                 std::vector<std::uint8_t>& reply) {
        std::lock_guard lock(mu_);
        if (broken_)
            return 0xFF;
        std::uint8_t status = 0;
        if (!proto::send_frame(fd_, op, payload) || !proto::recv_frame(fd_, status, reply)) {
            broken_ = true;
            return 0xFF;
        }
        return status;
    }

    int fd_;
    std::mutex mu_;
    bool broken_ = false;
};

} // namespace

std::unique_ptr<Device> connect_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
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
