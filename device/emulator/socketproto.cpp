// Frame reading and writing on a stream socket.
#include "emulator/socketproto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvl::emulator::proto {

namespace {

// Bytes asked of the socket at a time beyond what the frame in hand needs.
constexpr std::size_t kStep = 64 * 1024;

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

std::uint32_t load_length(const std::uint8_t* h) {
    return (std::uint32_t{h[1]} << 24) | (std::uint32_t{h[2]} << 16) | (std::uint32_t{h[3]} << 8) |
           h[4];
}

} // namespace

void append_frame(std::vector<std::uint8_t>& out, std::uint8_t code,
                  std::span<const std::uint8_t> payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t head[kHeader] = {
        code, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), head, head + kHeader);
    out.insert(out.end(), payload.begin(), payload.end());
}

bool send_bytes(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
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

bool send_frame(int fd, std::uint8_t code, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(kHeader + payload.size());
    append_frame(frame, code, payload);
    return send_bytes(fd, frame);
}

bool recv_frame(int fd, std::uint8_t& code, std::vector<std::uint8_t>& payload) {
    std::uint8_t head[kHeader];
    if (!read_all(fd, head, kHeader))
        return false;
    code = head[0];
    const std::uint32_t n = load_length(head);
    if (n > kMaxPayload)
        return false;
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

bool FrameReader::has_frame() const {
    const std::size_t have = end_ - begin_;
    return have >= kHeader && load_length(buf_.data() + begin_) <= have - kHeader;
}

bool FrameReader::next(int fd, std::uint8_t& code, std::span<const std::uint8_t>& payload) {
    for (;;) {
        const std::size_t have = end_ - begin_;
        std::size_t need = kHeader;
        if (have >= kHeader) {
            const std::uint32_t n = load_length(buf_.data() + begin_);
            if (n > kMaxPayload)
                return false;
            need = kHeader + n;
            if (have >= need) {
                code = buf_[begin_];
                payload = std::span<const std::uint8_t>(buf_.data() + begin_ + kHeader, n);
                begin_ += need;
                return true;
            }
        }
        // Move what is left of the stream to the front, then make room for
        // the rest of this frame, but never more than one step beyond what
        // has arrived.
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, have);
            begin_ = 0;
            end_ = have;
        }
        const std::size_t room = std::clamp(need - have, kStep / 4, kStep);
        if (buf_.size() < end_ + room)
            buf_.resize(end_ + room);
        // Waiting in poll for input only: the peer taking our last bytes
        // (room to write) does not wake this thread for nothing, as it
        // would a thread blocked in recv. Between request and reply the
        // bytes are never there yet, so the poll comes first.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t k = ::recv(fd, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (k <= 0)
            return false;
        end_ += static_cast<std::size_t>(k);
    }
}

} // namespace orvl::emulator::proto
