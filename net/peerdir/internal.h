// Process-wide state of the network services, shared by their source files.
#pragma once

#include "localsock/sockapi.h"
#include "peerdir/peerdir.h"

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

inline constexpr uint16_t kNosSessionSignature = 2321;

struct NosSession {
    uint16_t signature = kNosSessionSignature;
    size_t connection_cursor = 0;
    size_t server_cursor = 0;
    uint16_t win9x = 0;
    std::string user_server; // server of the running user enumeration
    size_t user_index = 0;
    std::vector<std::string> users;
    bool users_running = false;
    uint16_t mode = 1;
};

namespace orvl::peerdir {

// One server of the list.
struct ServerRecord {
    std::string name;
    uint32_t ip = 0;
    uint16_t port = 0;
    std::string display_name;
    std::string user_name;
    uint16_t connected = 0;
    std::string remote_name; // \\server\VANTOR_HYL for a mounted share
    uint16_t mode = 0;       // from the probe
};

struct PeerState {
    std::recursive_mutex lock; // the list, its cursors and the sessions
    std::unordered_set<NosSession*> sessions;
    uint16_t mode = 1; // the process's server mode
    const SockApi* api = nullptr;
    std::string local_name; // stored by the first session
    std::vector<ServerRecord> servers;
    std::string last_user; // workstation user at the last rebuild
};

PeerState& state();

// With the lock held.
NosSession* find_session(PeerState& st, NosSession* handle);
const SockApi* socket_api(PeerState& st);
const ServerRecord* find_server(const PeerState& st, const char* name);

std::string workstation_user();

// Without the lock held: name look-ups and probes run unlocked, and the
// lock is taken only to read the settings in use and to install the list.
uint16_t rebuild_server_list(PeerState& st);
// Rebuilds when the list is empty or the workstation user changed.
uint16_t refresh_if_needed(PeerState& st);
// 0 when the session is known and works over the network (mode above 0).
uint16_t network_session(PeerState& st, NosSession* session);

// Copies text into a fixed buffer, cut at a character boundary, always
// zero-terminated.
void copy_name(char* out, size_t size, const std::string& text);

// Probe of one server: its mode (the answer's digit minus '0', 0 to 255),
// or -1 when it did not answer.
int probe_server(const SockApi* api, const std::string& name, SockAddr4 address);

// Servers named by mounted "VANTOR_HYL" shares in a mount table
// (/proc/self/mountinfo format), in table order.
std::vector<std::string> shares_from_mountinfo(const std::string& text);
// Reads the mount table; false when the enumeration had no room for its
// buffer (a test hook makes it so).
bool read_mount_table(std::string* text);

// Users (NSS).
std::vector<std::string> normal_accounts();
bool user_exists(const std::string& user);
bool user_is_admin(const std::string& user);

} // namespace orvl::peerdir
