// Why the service could not listen: the port, the protocol and the
// system's cause, found by binding the configured port once more the way
// the transport does.
#include "linkkeeper/linkkeeper.h"
#include "linkkeeper/session.h"

#include "localsock/sockapi.h"
#include "osglue/debuglog.h"
#include "peerdir/netsettings.h"
#include "peerdir/sockets.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace orvl::linkkeeper {

namespace {

// Guards g_failure. note_start_failure fills the text, clear_start_failure empties it and
// SMGetStartFailure copies it out, each under this lock.
std::mutex g_mu;
std::string g_failure;

std::string address_text(uint32_t ip) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
             ip & 0xFF);
    return text;
}

// The first socket of the port that cannot be bound, as "port N (TCP on
// a.b.c.d): cause"; empty when every one binds now.
std::string find_taken(uint16_t mode, uint16_t port) {
    const SockApi* api = NosSocketApi(mode);
    if (!api)
        return {};
    std::vector<uint32_t> addresses;
    // Mode 0 makes a single pass with address 0, which is left out of the text.
    if (mode == 0)
        addresses.push_back(0);
    else
        addresses = orvl::peerdir::setting_listen_addresses();
    for (uint32_t ip : addresses) {
        for (int kind : {SOCK_STREAM, SOCK_DGRAM}) {
            const int s = api->socket(kind);
            int err = errno;
            bool ok = s >= 0;
            if (ok) {
                ok = api->bind(s, SockAddr4{ip, port}) == 0;
                // Saved before closesocket, which may overwrite errno.
                err = errno;
                api->closesocket(s);
            }
            if (ok)
                continue;
            const char* what = kind == SOCK_STREAM ? (mode == 0 ? "local stream" : "TCP")
                                                   : (mode == 0 ? "local datagram" : "UDP");
            std::string where = mode == 0 ? std::string() : " on " + address_text(ip);
            return "port " + std::to_string(port) + " (" + what + where + "): " + strerror(err);
        }
    }
    return {};
}

} // namespace

void note_start_failure(int err) {
    const uint16_t mode = orvl::peerdir::setting_server_mode(1);
    const uint16_t port = orvl::peerdir::setting_port();
    std::string text = find_taken(mode, port);
    // Nothing is taken now, or there was no socket interface to ask, so the caller's error has to
    // serve as the cause.
    if (text.empty())
        text = "port " + std::to_string(port) + ": " +
               (err ? strerror(err) : "the service could not be published");
    LogPrintf(LogOpen("linkkeeper"), "The object service does not listen: %s\n", text.c_str());
    // Locked only after the socket calls and the logging, so readers do not wait for them.
    std::lock_guard<std::mutex> lock(g_mu);
    g_failure = text;
}

void clear_start_failure() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_failure.clear();
}

} // namespace orvl::linkkeeper

uint16_t SMGetStartFailure(char* text, uint16_t size) {
    std::lock_guard<std::mutex> lock(orvl::linkkeeper::g_mu);
    const std::string& f = orvl::linkkeeper::g_failure;
    if (text && size > 0) {
        // Leaves room for the terminator: with size 8, a text of 20 characters is cut to 7.
        const size_t n = std::min<size_t>(f.size(), size - 1u);
        memcpy(text, f.data(), n);
        text[n] = 0;
    }
    // The full length, not the copied one, so a caller can tell that the text was cut; a null text
    // just asks for the length.
    return uint16_t(std::min<size_t>(f.size(), 0xFFFF));
}
