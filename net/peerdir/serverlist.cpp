// The server list: the local host, the configured servers and the servers
// of mounted shares, each confirmed by the probe.
#include "peerdir/internal.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"
#include "peerdir/netsettings.h"
#include "peerdir/sockets.h"

#include <netinet/in.h>

#include <algorithm>
#include <strings.h>

namespace orvl::peerdir {
namespace {

// The address the local host is probed at and listed with. The wildcard address is one to listen
// on, not one to send to, so loopback stands in for it.
uint32_t local_server_ip() {
    uint32_t ip = setting_listen_addresses().front();
    return ip == INADDR_ANY ? INADDR_LOOPBACK : ip;
}

// The name is cut to 47 bytes so that it fits the 48-byte name buffers with its zero byte. The cut
// form is also the one that is compared for duplicates, probed and displayed.
ServerRecord make_record(const std::string& name, uint32_t ip, uint16_t port,
                         const std::string& user) {
    ServerRecord r;
    r.name = name.substr(0, orvl::osglue::utf8_fit(name, 47));
    r.ip = ip;
    r.port = port;
    r.display_name = r.name;
    r.user_name = user;
    r.connected = 1;
    return r;
}

} // namespace

namespace {

// A list built without the lock, to be installed under it.
struct BuiltList {
    std::vector<ServerRecord> servers;
    // The workstation user the list was built for; once installed, refresh_if_needed compares it
    // with the current user.
    std::string user;
    // NOSERR_NO_MEMORY comes with an empty server list, which is installed all the same.
    uint16_t status = NOS_OK;
};

// Name look-ups and probes: the slow part, run without the process lock so
// that the other calls do not wait on the network.
BuiltList build_server_list(const SockApi* api, uint32_t local_ip) {
    // Candidates are gathered in a fixed order, local host, configured servers, mounted shares,
    // and are checked afterwards. The order matters because the first of several equal names is
    // kept.
    BuiltList b;
    std::vector<ServerRecord>& servers = b.servers;
    const uint16_t port = setting_port();
    b.user = workstation_user();

    char host[64] = {};
    // When the host name cannot be had, the local host is left out and the rest of the list is
    // still built.
    if (api->gethostname(host, sizeof(host)) == 0)
        servers.push_back(make_record(host, local_ip, port, b.user));

    for (const ConfiguredServer& cs : setting_servers(port)) {
        // The port becomes part of the name only when it differs from the service port. With port
        // 40739, "srv:4000" stays "srv:4000" and "srv:40739" becomes "srv", so two services on one
        // host remain separate entries.
        std::string name = cs.port == port ? cs.host : cs.host + ":" + std::to_string(cs.port);
        uint32_t ip = 0;
        // A failed look-up costs only this entry; the loop goes on with the others.
        if (api->gethostbyname(cs.host.c_str(), &ip) != 0) {
            NetDebugOutput("removing server %s because it is not alive !!", name.c_str());
            continue;
        }
        servers.push_back(make_record(name, ip, cs.port, b.user));
    }

    std::string mounts;
    if (!read_mount_table(&mounts)) {
        NetDebugOutput("peerdir: no memory for the enumeration buffer");
        // The entries gathered so far are dropped, so no partial list is installed. As
        // refresh_if_needed takes an empty list as stale, the next refresh tries again.
        servers.clear();
        b.status = NOSERR_NO_MEMORY;
        return b;
    }
    for (const std::string& server : shares_from_mountinfo(mounts)) {
        uint32_t ip = 0;
        if (api->gethostbyname(server.c_str(), &ip) != 0) {
            NetDebugOutput("removing server %s because it is not alive !!", server.c_str());
            continue;
        }
        ServerRecord r = make_record(server, ip, port, b.user);
        // For server "srv" this gives \\srv\VANTOR_HYL. It uses the full server name, while r.name
        // may have been cut.
        r.remote_name = "\\\\" + server + "\\" NOS_SHARE_NAME;
        servers.push_back(r);
    }

    // The index moves on only when a server is kept; after an erase the next candidate already
    // sits at i.
    for (size_t i = 0; i < servers.size();) {
        // Later entries of the same name go before the probe, so a name is probed for one entry
        // only, with the address and port of its first occurrence.
        for (size_t j = i + 1; j < servers.size();) {
            if (strcasecmp(servers[j].name.c_str(), servers[i].name.c_str()) == 0) {
                NetDebugOutput("removing server %s because it is duplicated",
                               servers[j].name.c_str());
                servers.erase(servers.begin() + static_cast<long>(j));
            } else {
                ++j;
            }
        }
        // This reference is dead once an element is erased, so both removal branches write their
        // debug line first and then leave the round.
        ServerRecord& r = servers[i];
        int mode = probe_server(api, r.name, SockAddr4{r.ip, r.port});
        if (mode < 0) {
            NetDebugOutput("removing server %s because it is not alive !!", r.name.c_str());
            servers.erase(servers.begin() + static_cast<long>(i));
            continue;
        }
        if (mode == 0) {
            NetDebugOutput("removing server %s because it runs in local mode", r.name.c_str());
            servers.erase(servers.begin() + static_cast<long>(i));
            continue;
        }
        // Here mode is 1 to 255: silent servers (-1) and local-mode servers (0) have been removed
        // above.
        r.mode = static_cast<uint16_t>(mode);
        ++i;
    }
    return b;
}

// With the lock held: the new list replaces the old one, the cursors of
// every session start again, and a probed server's mode becomes the
// process's mode (the last one listed, as the probes ran in order).
void install_server_list(PeerState& st, BuiltList&& b) {
    st.servers = std::move(b.servers);
    st.last_user = std::move(b.user);
    // The cursors are indexes into the replaced list and would point at unrelated entries. An
    // enumeration under way therefore begins again at the first server.
    for (NosSession* s : st.sessions) {
        s->server_cursor = 0;
        s->connection_cursor = 0;
    }
    for (const ServerRecord& r : st.servers)
        if (r.mode > 0)
            st.mode = r.mode;
}

} // namespace

uint16_t rebuild_server_list(PeerState& st) {
    const SockApi* api;
    {
        // The lock is held just long enough to fetch the socket functions. It is recursive, so a
        // caller that already held it would not deadlock here but would block other threads
        // through all the look-ups and probes.
        std::lock_guard<std::recursive_mutex> lock(st.lock);
        api = socket_api(st);
    }
    // A std::bad_alloc thrown while the settings are read or the list is built leaves before the
    // install, so the old list stays in place.
    BuiltList b = build_server_list(api, local_server_ip());
    // Taken before b is moved from.
    const uint16_t status = b.status;
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    install_server_list(st, std::move(b));
    return status;
}

uint16_t refresh_if_needed(PeerState& st) {
    const std::string user = workstation_user(); // the user database may be remote
    {
        std::lock_guard<std::recursive_mutex> lock(st.lock);
        // An empty list never counts as current, so while no server answers, each call probes
        // again.
        if (!st.servers.empty() && st.last_user == user)
            return NOS_OK;
    }
    // The lock is free by now, so two threads may both rebuild; the list installed last stands.
    return rebuild_server_list(st);
}

// The match is exact, case and any ":port" suffix included, although duplicates are dropped
// without regard to case. The pointer is good only until the list is replaced, so keep the lock
// while using it.
const ServerRecord* find_server(const PeerState& st, const char* name) {
    if (!name)
        return nullptr;
    for (const ServerRecord& r : st.servers)
        if (r.name == name)
            return &r;
    return nullptr;
}

// An unknown session and one in local mode get the same code, so callers that must tell them apart
// look the session up again. The lock is released on return, which makes the answer a snapshot.
uint16_t network_session(PeerState& st, NosSession* session) {
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    return s->mode > 0 ? NOS_OK : NOSERR_BAD_PARAMETER;
}

} // namespace orvl::peerdir

using namespace orvl::peerdir;

namespace {

uint16_t no_memory() {
    return NOSERR_NO_MEMORY;
}

// Out of memory while the list is rebuilt leaves the list as it was.
uint16_t refresh_server_list() {
    PeerState& st = state();
    bool network;
    {
        std::lock_guard<std::recursive_mutex> lock(st.lock);
        // Mode and socket functions are read anew only while no session exists, so open sessions
        // do not have them exchanged underneath. Without a stored setting the present mode is
        // kept.
        if (st.sessions.empty()) {
            const uint16_t mode = setting_server_mode(st.mode);
            st.api = NosSocketApi(mode);
            st.mode = mode;
        }
        network = st.mode > 0;
    }
    // The status is not passed on: a list emptied for want of the enumeration buffer still answers
    // NOS_OK here.
    if (network)
        rebuild_server_list(st);
    return NOS_OK;
}

uint16_t get_servers(NosSession* session, NosServerEntry* entries, uint16_t max_entries,
                     uint16_t* count) {
    PeerState& st = state();
    // This code is held back until the session's own mode is known, because a local-mode session
    // fails this test and is still answered below.
    uint16_t rc = network_session(st, session);
    if (rc == NOS_OK)
        rc = refresh_if_needed(st);
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    // The lock was free during the refresh, so the session may have been shut down meanwhile and
    // must be looked up again.
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    *count = 0;
    // Local mode never consults the server list; it answers one entry built from the stored local
    // name.
    if (s->mode == 0) {
        if (max_entries == 0)
            return NOSERR_BAD_PARAMETER;
        uint32_t ip = 0;
        if (socket_api(st)->gethostbyname(st.local_name.c_str(), &ip) != 0)
            return NOSERR_NO_LOCAL_ADDRESS;
        const uint16_t port = setting_port();
        NosServerEntry& e = entries[0];
        copy_name(e.name, sizeof(e.name), st.local_name);
        e.address_length = 16;
        NosEncodeSockAddr(ip, port, e.address);
        *count = 1;
        return NOS_OK;
    }
    if (rc != NOS_OK)
        return rc;
    // A longer list is cut without notice: with room for 2 and 5 servers known, 2 entries and
    // NOS_OK come back.
    size_t n = std::min<size_t>(max_entries, st.servers.size());
    for (size_t i = 0; i < n; ++i) {
        const ServerRecord& r = st.servers[i];
        NosServerEntry& e = entries[i];
        copy_name(e.name, sizeof(e.name), r.name);
        e.address_length = 16;
        NosEncodeSockAddr(r.ip, r.port, e.address);
    }
    *count = static_cast<uint16_t>(n);
    // No room gives the same answer as no servers, since n is 0 in both cases.
    return n == 0 ? NOSERR_NO_MORE_SERVERS : NOS_OK;
}

uint16_t next_server(NosSession* session, char* name, bool first) {
    PeerState& st = state();
    if (!name)
        return NOSERR_BAD_PARAMETER;
    uint16_t refreshed = NOS_OK;
    // Only the first call refreshes. A refresh in a later call could install a new list and set
    // the cursor back in mid-enumeration.
    if (first && network_session(st, session) == NOS_OK)
        refreshed = refresh_if_needed(st);
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    // A list left empty for want of memory is not "no servers".
    if (refreshed == NOSERR_NO_MEMORY)
        return refreshed;
    if (s->mode == 0) {
        // Local mode has a single server, so any further call ends the enumeration and no cursor
        // is needed.
        if (!first)
            return NOSERR_NO_MORE_SERVERS;
        copy_name(name, 48, st.local_name);
        return NOS_OK;
    }
    if (first)
        s->server_cursor = 0;
    // This test also covers an empty list, where the cursor is 0 and the size is 0.
    if (s->server_cursor >= st.servers.size())
        return NOSERR_NO_MORE_SERVERS;
    // The cursor moves past the entry just copied; after the last of 3 servers it is 3, and the
    // next call reports the end.
    copy_name(name, 48, st.servers[s->server_cursor++].name);
    return NOS_OK;
}

uint16_t next_connection(NosSession* session, NosConnectionRecord* record, bool first) {
    PeerState& st = state();
    if (!record)
        return NOSERR_BAD_PARAMETER;
    uint16_t refreshed = NOS_OK;
    if (first && network_session(st, session) == NOS_OK)
        refreshed = refresh_if_needed(st);
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    // Tested before the refresh result is used; for such a session no refresh was run.
    if (s->mode == 0) {
        if (!first)
            return NOSERR_NO_MORE_CONNECTIONS;
        copy_name(record->display_name, sizeof(record->display_name), st.local_name);
        copy_name(record->user_name, sizeof(record->user_name), NOS_BUILTIN_USER);
        record->connected = 1;
        return NOS_OK;
    }
    if (first) {
        if (refreshed != NOS_OK)
            return refreshed;
        // Separate from server_cursor, so a session can walk servers and connections at the same
        // time.
        s->connection_cursor = 0;
    }
    if (s->connection_cursor >= st.servers.size())
        return NOSERR_NO_MORE_CONNECTIONS;
    const ServerRecord& r = st.servers[s->connection_cursor++];
    copy_name(record->display_name, sizeof(record->display_name), r.display_name);
    // A server in this mode has all workstations work under the built-in user, so that name is
    // reported and not the workstation user in the record.
    if (r.mode == NOS_MODE_SHARED_USER) {
        copy_name(record->user_name, sizeof(record->user_name), NOS_BUILTIN_USER);
        record->connected = 1;
    } else {
        copy_name(record->user_name, sizeof(record->user_name), r.user_name);
        record->connected = r.connected;
    }
    return NOS_OK;
}

} // namespace

extern "C" uint16_t NosRefreshServerList(void) {
    // The settings readers throw std::bad_alloc, which must not leave a C function; no_memory
    // supplies the code to return instead.
    return orvl::osglue::guarded(refresh_server_list, no_memory);
}

extern "C" uint16_t NosGetServers(NosSession* session, NosServerEntry* entries,
                                  uint16_t max_entries, uint16_t* count) {
    // A null array is accepted when max_entries is 0; count is always required.
    if (!count || (max_entries > 0 && !entries))
        return NOSERR_BAD_PARAMETER;
    return orvl::osglue::guarded([&] { return get_servers(session, entries, max_entries, count); },
                                 no_memory);
}

extern "C" uint16_t NosGetFirstServer(NosSession* session, char* name) {
    // True makes this call refresh the list if needed and rewind the cursor, so it may wait on the
    // network.
    return orvl::osglue::guarded([&] { return next_server(session, name, true); }, no_memory);
}

extern "C" uint16_t NosGetNextServer(NosSession* session, char* name) {
    // False continues from the session's cursor on the installed list, without look-ups or probes.
    // Called before NosGetFirstServer, it does not build a list.
    return orvl::osglue::guarded([&] { return next_server(session, name, false); }, no_memory);
}

extern "C" uint16_t NosGetFirstConnection(NosSession* session, NosConnectionRecord* record) {
    return orvl::osglue::guarded([&] { return next_connection(session, record, true); }, no_memory);
}

extern "C" uint16_t NosGetNextConnection(NosSession* session, NosConnectionRecord* record) {
    return orvl::osglue::guarded([&] { return next_connection(session, record, false); },
                                 no_memory);
}
