// The socket server: accepting, per-connection request handling, stopping.
#include "emulator/socketserver.h"

#include "emulator/socketproto.h"
#include "emulator/wire.h"
#include "osglue/sysclock.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvl::emulator {

bool SocketServer::start(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        error = "socket path empty or too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "not a socket: " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const mode_t old = ::umask(0177);
    const int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    if (rc != 0 || ::listen(listen_fd_, 16) != 0) {
        error = std::strerror(errno);
        return false;
    }
    path_ = path;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void SocketServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Connections that ended are joined here, so the list stays short.
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (it->fd < 0) {
                it->thread.join();
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
        if (conns_.size() >= static_cast<std::size_t>(kMaxConnections)) {
            ::close(fd); // the client sees its connection end
            continue;
        }
        Conn& c = conns_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, fd] { serve(fd); });
    }
}

// Waits in short slices so that a stop does not wait for a long time-out.
int SocketServer::sliced_read(int fd, std::span<std::uint8_t> buf, std::int32_t timeout_ms) {
    constexpr std::int64_t kSlice = 50;
    const std::uint64_t end =
        orvl::osglue::clock::now_ms() + static_cast<std::uint64_t>(std::max(timeout_ms, 0));
    for (;;) {
        const std::uint64_t now = orvl::osglue::clock::now_ms();
        const auto left = static_cast<std::int64_t>(end > now ? end - now : 0);
        const int n = device_.read(buf, static_cast<int>(std::min(left, kSlice)));
        if (n != 0 || left <= kSlice || stopping_flag_.load())
            return n;
        // A client that has gone no longer waits for this answer: the bytes
        // stay with the device for whoever asks next.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return 0;
    }
}

// Carries out the device read of a read request (u32 max, i32 time-out)
// and appends its answer (i32 result, the bytes) to REPLY.
void SocketServer::answer_read(int fd, std::uint32_t max, std::int32_t timeout_ms,
                               std::vector<std::uint8_t>& scratch,
                               std::vector<std::uint8_t>& reply) {
    if (scratch.size() < max)
        scratch.resize(max);
    const int n = sliced_read(fd, std::span(scratch.data(), max), timeout_ms);
    const std::size_t at = reply.size();
    reply.resize(at + 4);
    store_be32(reply, at, static_cast<std::uint32_t>(n));
    if (n > 0)
        reply.insert(reply.end(), scratch.begin(), scratch.begin() + n);
}

namespace {
constexpr std::size_t kBatchBytes = 64 * 1024;
} // namespace

void SocketServer::serve(int fd) {
    bool opened = false;
    std::uint8_t op = 0;
    std::span<const std::uint8_t> req;
    proto::FrameReader frames;
    // Replies collect here and go out in one send once no further request
    // is already waiting in the buffer.
    std::vector<std::uint8_t> out, reply, scratch;
    while (frames.next(fd, op, req)) {
        reply.clear();
        std::uint8_t status = proto::kOk;
        const bool needs_open = op == proto::kWrite || op == proto::kRead ||
                                op == proto::kWriteRead || op == proto::kDeviceId ||
                                op == proto::kReset;
        if (needs_open && !opened) {
            status = proto::kNotOpen;
        } else {
            switch (op) {
            case proto::kOpen: {
                std::lock_guard lock(mu_);
                if (host_fd_ < 0 || host_fd_ == fd) {
                    host_fd_ = fd;
                    opened = true;
                } else {
                    status = proto::kInUse;
                }
                break;
            }
            case proto::kClose: {
                std::lock_guard lock(mu_);
                if (host_fd_ == fd)
                    host_fd_ = -1;
                opened = false;
                break;
            }
            case proto::kWrite: {
                reply.resize(4);
                store_be32(reply, 0, static_cast<std::uint32_t>(device_.write(req)));
                break;
            }
            case proto::kRead: {
                if (req.size() != 8 || load_be32(req, 0) > proto::kMaxRead) {
                    status = proto::kMalformed;
                    break;
                }
                answer_read(fd, load_be32(req, 0), static_cast<std::int32_t>(load_be32(req, 4)),
                            scratch, reply);
                break;
            }
            case proto::kWriteRead: {
                if (req.size() < 8 || load_be32(req, 0) > proto::kMaxRead) {
                    status = proto::kMalformed;
                    break;
                }
                const auto data = req.subspan(8);
                const int wrote = device_.write(data);
                reply.resize(4);
                store_be32(reply, 0, static_cast<std::uint32_t>(wrote));
                // The read follows only a write the device took whole, as a
                // host would not read the answer of a command it could not send.
                if (wrote == static_cast<int>(data.size())) {
                    answer_read(fd, load_be32(req, 0), static_cast<std::int32_t>(load_be32(req, 4)),
                                scratch, reply);
                } else {
                    reply.resize(8);
                    store_be32(reply, 4, 0);
                }
                break;
            }
            case proto::kDeviceId:
                reply = device_.device_id();
                break;
            case proto::kReset:
                device_.reset();
                break;
            case proto::kControl: {
                std::string answer = device_.control(std::string(req.begin(), req.end()));
                reply.assign(answer.begin(), answer.end());
                break;
            }
            default:
                status = proto::kUnknownOp;
                break;
            }
        }
        proto::append_frame(out, status, reply);
        // Held back only while small: a peer that sends many requests and
        // reads no replies meets the socket's back-pressure, not our memory.
        if (frames.has_frame() && out.size() < kBatchBytes)
            continue;
        if (!proto::send_bytes(fd, out))
            break;
        out.clear();
    }
    std::lock_guard lock(mu_);
    if (host_fd_ == fd)
        host_fd_ = -1; // the device is free for the next host
    for (auto& c : conns_)
        if (c.fd == fd)
            c.fd = -1;
    ::close(fd);
}

void SocketServer::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_ || listen_fd_ < 0)
            return;
        stopping_ = true;
        stopping_flag_ = true;
        for (auto& c : conns_)
            if (c.fd >= 0)
                ::shutdown(c.fd, SHUT_RDWR);
    }
    if (wake_[1] >= 0 && ::write(wake_[1], "x", 1) < 0) {
        // The acceptor also ends when the listening socket is shut down.
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<Conn> conns;
    {
        std::lock_guard lock(mu_);
        conns.swap(conns_);
    }
    for (auto& c : conns)
        if (c.thread.joinable())
            c.thread.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
    for (int& f : wake_) {
        if (f >= 0)
            ::close(f);
        f = -1;
    }
    ::unlink(path_.c_str());
}

} // namespace orvl::emulator
