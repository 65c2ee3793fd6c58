// Settings of the network services and the transport, section
// [Orvella Network Services] of the profile store. A store that cannot be
// read (memory running out included) throws std::bad_alloc from each of
// these: a failed read never answers the default.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace orvl::peerdir {

inline constexpr const char* kSection = "Orvella Network Services";

// "Server Mode": the stored value, or `default_mode` when there is none;
// values above 3 are taken as 1.
uint16_t setting_server_mode(uint16_t default_mode);

// "Server Mode" as stored (default `default_mode`), not limited: the probe
// answers with '0' plus its low byte.
uint16_t setting_server_mode_stored(uint16_t default_mode);

// "Port": TCP and UDP port of the service (default 40739; 0 lets the system
// choose a free one).
uint16_t setting_port();

// "Listen Addresses": IPv4 addresses (host byte order) the server listens
// on; default loopback only. Entries that are not addresses are skipped.
std::vector<uint32_t> setting_listen_addresses();

// "Servers": servers to offer besides the local host, "host" or
// "host:port", separated by commas, semicolons or blanks.
struct ConfiguredServer {
    std::string host;
    uint16_t port;
};
std::vector<ConfiguredServer> setting_servers(uint16_t default_port);

// "Admin Group": names of the groups whose members are administrators.
std::vector<std::string> setting_admin_groups();

// The raw text of one key ("" when absent).
std::string read_setting(const char* key);

} // namespace orvl::peerdir
