// Frame reading and writing on a stream socket.
#include "emulator/socketproto.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace orvl::emulator::proto {

namespace {

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool read_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace

bool send_frame(int fd, std::uint8_t code, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(5);
    frame[0] = code;
    const auto n = static_cast<std::uint32_t>(payload.size());
    frame[1] = static_cast<std::uint8_t>(n >> 24);
    frame[2] = static_cast<std::uint8_t>(n >> 16);
    frame[3] = static_cast<std::uint8_t>(n >> 8);
    frame[4] = static_cast<std::uint8_t>(n);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return write_all(fd, frame.data(), frame.size());
}

bool recv_frame(int fd, std::uint8_t& code, std::vector<std::uint8_t>& payload) {
    std::uint8_t head[5];
    if (!read_all(fd, head, 5))
        return false;
    code = head[0];
    const std::uint32_t n = (std::uint32_t{head[1]} << 24) | (std::uint32_t{head[2]} << 16) |
                            (std::uint32_t{head[3]} << 8) | head[4];
    if (n > kMaxPayload)
        return false;
    // The buffer grows as the bytes arrive: a peer that announces a large
    // frame and sends nothing holds no more than one step of it.
    constexpr std::size_t kStep = 64 * 1024;
    payload.clear();
    while (payload.size() < n) {
        const std::size_t at = payload.size();
        const std::size_t step = std::min<std::size_t>(kStep, n - at);
        payload.resize(at + step);
        if (!read_all(fd, payload.data() + at, step))
            return false;
    }
    return true;
}

} // namespace orvl::emulator::proto
