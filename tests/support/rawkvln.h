// A raw KVLN client for tests: plain TCP or Unix stream sockets, frames
// written and read by hand, so a test controls every byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawkvln {

class Client {
public:
    Client() = default;
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    // To 127.0.0.1, or to the IPv4 address `ip` (host order).
    bool connect_tcp(uint16_t port, uint32_t ip = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    bool connect_unix(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool send_frame(const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> f = {
            'K', 'V', 'L', 'N', uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
        f.insert(f.end(), payload.begin(), payload.end());
        return write_all(f.data(), f.size());
    }
    bool write_all(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    // One frame's payload; false on a close, an error or `timeout_ms` of
    // silence (real time).
    bool read_frame(std::vector<uint8_t>* payload, int timeout_ms = 20000) {
        uint8_t head[6];
        if (!read_all(head, 6, timeout_ms) || std::memcmp(head, "KVLN", 4) != 0)
            return false;
        payload->resize(size_t(head[4] | (head[5] << 8)));
        return read_all(payload->data(), payload->size(), timeout_ms);
    }
    // True when the server closed the connection within the time.
    bool closed_by_peer(int timeout_ms = 20000) {
        uint8_t b;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        return ::recv(fd_, &b, 1, 0) <= 0;
    }
    // True when nothing arrives within the time (and the socket is open).
    bool silent_for(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 0;
    }

private:
    bool read_all(uint8_t* p, size_t n, int timeout_ms) {
        while (n > 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, timeout_ms) <= 0)
                return false;
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    int fd_ = -1;
};

} // namespace rawkvln
