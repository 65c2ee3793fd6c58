// Serves one Device on a Unix stream socket (protocol in README.md): one
// thread accepts, one thread per connection answers its frames in order.
// Every connection reaches the same device, but one host at a time: only
// the connection that opened the device writes, reads and resets it until
// it closes or goes; others are answered "in use" and may still send
// control commands. At most kMaxConnections are served at once, more are
// closed as they come. A client that goes away while its read
// waits stops waiting at once, so the device's next bytes go to whoever
// asks next.
#pragma once

#include "emulator/emulator.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orvl::emulator {

class SocketServer {
public:
    static constexpr int kMaxConnections = 8;

    explicit SocketServer(Device& device) : device_(device) {}
    ~SocketServer() { stop(); }
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Binds PATH (mode 0600; an old socket file there is replaced) and starts
    // accepting. False with `error` set when it cannot.
    bool start(const std::string& path, std::string& error);

    // Stops accepting, ends every connection and removes the socket file.
    void stop();

private:
    struct Conn {
        int fd = -1;
        std::thread thread;
    };

    void accept_loop();
    void serve(int fd);
    // A device read that waits in short slices and ends early when the
    // client has gone or the server stops.
    int sliced_read(int fd, std::span<std::uint8_t> buf, std::int32_t timeout_ms);
    void answer_read(int fd, std::uint32_t max, std::int32_t timeout_ms,
                     std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& reply);

    Device& device_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mu_;
    std::list<Conn> conns_;
    bool stopping_ = false;
    int host_fd_ = -1; // the connection that has the device open (mu_)
    std::atomic<bool> stopping_flag_{false};
};

} // namespace orvl::emulator
