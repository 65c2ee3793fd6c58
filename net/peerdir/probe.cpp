// Client side of the UDP server probe.
#include "peerdir/internal.h"

#include "localsock/debugout.h"
#include "peerdir/testhooks.h"

#include <poll.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace orvl::peerdir {
namespace {

std::mutex g_probe_filter_mu;
std::function<bool(const std::string&)> g_probe_filter;

bool probe_lost(const std::string& name) {
    std::function<bool(const std::string&)> filter;
    {
        std::lock_guard<std::mutex> lock(g_probe_filter_mu);
        filter = g_probe_filter;
    }
    return filter && !filter(name);
}

constexpr int kTries = 2;
constexpr int kWaitsPerTry = 2;
// A network round trip, in real time: a sped-up product clock (tests) must
// not shorten the time a busy server has to answer.
constexpr std::chrono::milliseconds kWait{100};

// A valid answer: the mode digit and the request repeated (case ignored,
// the zero byte not compared), from the address that was probed. The digit
// is '0' plus the low byte of the server's mode, so the mode is the first
// byte minus '0' (modulo 256), whatever its value.
int answer_mode(const uint8_t* answer, size_t size, const std::string& request) {
    if (size != request.size() + 1)
        return -1;
    if (strncasecmp(reinterpret_cast<const char*>(answer) + 1, request.data(),
                    request.size() - 1) != 0)
        return -1;
    return static_cast<uint8_t>(answer[0] - '0');
}

} // namespace

int probe_server(const SockApi* api, const std::string& name, SockAddr4 address) {
    if (probe_lost(name))
        return -1;
    std::string request = "KVLN" + name;
    request.push_back('\0');
    if (request.size() > 100)
        return -1;
    SockPeer to{};
    if (api->peer_of(address, &to) != 0)
        return -1;
    int s = api->socket(SOCK_DGRAM);
    if (s < 0)
        return -1;
    // Closed on every way out, running out of memory included.
    struct Closer {
        const SockApi* api;
        int s;
        ~Closer() { api->closesocket(s); }
    } closer{api, s};
    int mode = -1;
    for (int attempt = 0; attempt < kTries && mode < 0; ++attempt) {
        if (api->sendto(s, request.data(), request.size(), &to) < 0)
            break;
        for (int wait = 0; wait < kWaitsPerTry && mode < 0; ++wait) {
            using steady = std::chrono::steady_clock;
            const steady::time_point end = steady::now() + kWait;
            for (;;) {
                const steady::time_point now = steady::now();
                if (now >= end)
                    break;
                pollfd p{s, POLLIN, 0};
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
                if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                    continue;
                uint8_t answer[160];
                SockPeer from{};
                ssize_t n = api->recvfrom(s, answer, sizeof(answer), &from);
                if (n < 0)
                    continue;
                if (!api->same_peer(&from, &to)) {
                    NetDebugOutput("peerdir: probe answer from another address ignored");
                    continue;
                }
                mode = answer_mode(answer, static_cast<size_t>(n), request);
                if (mode >= 0)
                    break;
                NetDebugOutput("peerdir: probe answer of %zd bytes for %s ignored", n,
                               name.c_str());
            }
        }
    }
    return mode;
}

namespace testhooks {

void set_probe_filter(std::function<bool(const std::string& server)> filter) {
    std::lock_guard<std::mutex> lock(g_probe_filter_mu);
    g_probe_filter = std::move(filter);
}

} // namespace testhooks

} // namespace orvl::peerdir
