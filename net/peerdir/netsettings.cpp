// Reads the network settings.
#include "peerdir/netsettings.h"

#include "osglue/profile.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <new>
#include <string>

namespace orvl::peerdir {
namespace {

// Empty pieces are dropped, so "a, b;;c" gives a, b and c, and a text of separators alone gives an
// empty list.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
        if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Profile integers are decimal texts taken modulo 65536.
bool parse_u16(const std::string& text, uint16_t* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "80x" counts as 80. The mask below
    // turns 70000 into 4464.
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // Without any digit the output stays untouched; callers rely on this to keep the default they
    // stored there.
    if (end == text.c_str())
        return false;
    *out = static_cast<uint16_t>(v & 0xFFFF);
    return true;
}

} // namespace

std::string read_setting(const char* key) {
    std::string value;
    // A store that cannot be read is no empty setting: the caller would go
    // on with a default (another port, other addresses) as if configured.
    if (osglue::read_profile_text(kSection, key, &value) == osglue::ProfileRead::Failed)
        throw std::bad_alloc();
    return value;
}

uint16_t setting_server_mode_stored(uint16_t default_mode) {
    uint16_t mode = default_mode;
    // The result is ignored on purpose: an absent or non-numeric text leaves the default in mode.
    parse_u16(read_setting("Server Mode"), &mode);
    return mode;
}

uint16_t setting_server_mode(uint16_t default_mode) {
    const uint16_t mode = setting_server_mode_stored(default_mode);
    // The limit applies to the caller's default too, not just to a stored value.
    return mode > 3 ? 1 : mode;
}

uint16_t setting_port() {
    uint16_t port = 40739;
    parse_u16(read_setting("Port"), &port);
    return port;
}

std::vector<uint32_t> setting_listen_addresses() {
    std::vector<uint32_t> out;
    for (const std::string& item : split_list(read_setting("Listen Addresses"))) {
        in_addr a{};
        // Only numeric IPv4 addresses pass, host names do not. The result is in network order,
        // hence the ntohl for the host-order list.
        if (inet_pton(AF_INET, item.c_str(), &a) == 1)
            out.push_back(ntohl(a.s_addr));
    }
    // Keeps the list from ever being empty, which local_server_ip needs when it takes the first
    // element.
    if (out.empty())
        out.push_back(INADDR_LOOPBACK);
    return out;
}

std::vector<ConfiguredServer> setting_servers(uint16_t default_port) {
    std::vector<ConfiguredServer> out;
    for (const std::string& item : split_list(read_setting("Servers"))) {
        ConfiguredServer s{item, default_port};
        // The last colon splits the entry: "srv:4000" gives host "srv" and port 4000.
        size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            uint16_t port = 0;
            // An entry with a colon but no number after it, such as "srv:", is dropped and does
            // not fall back to the default port.
            if (!parse_u16(item.substr(colon + 1), &port))
                continue;
            s.host = item.substr(0, colon);
            s.port = port;
        }
        // Drops entries such as ":4000" that name a port but no host.
        if (!s.host.empty())
            out.push_back(s);
    }
    return out;
}

std::vector<std::string> setting_admin_groups() {
    return split_list(read_setting("Admin Group"));
}

} // namespace orvl::peerdir
