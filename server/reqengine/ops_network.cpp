// The server and user lists of the network services (opcodes 24, 26, 30
// and 31). The user enumeration's cursor stays on the server, behind a
// handle of the session that began it.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/handletab.h"

#include "linkkeeper/linkkeeper.h"
#include "osglue/ovtime.h"
#include "peerdir/peerdir.h"

#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace orvl::reqengine {

namespace {

// Answers questions about the servers and users of the network services. Index 0 returns this
// server's own entry and renews a list shared by all sessions when it is too old; higher indexes
// only read that list, so a client asks for 0 first. A user enumeration spans requests: the first
// name creates a handle that owns the network session, and later requests go on from it until a
// call fails or the client's session ends.
constexpr uint32_t kRefreshMs = 10000;
constexpr uint16_t kMaxServers = 32;
// 48 bytes of name, 2 of address length and 16 of address, as put_entry lays them out.
constexpr size_t kEntrySize = 66;

// One list for the whole process. `mu` guards the other three fields, and `last` means something
// only once `refreshed` is set.
struct ServerList {
    std::mutex mu;
    std::vector<NosServerEntry> entries;
    bool refreshed = false;
    uint32_t last = 0;
};

ServerList& server_list() {
    static ServerList l;
    return l;
}

void put_entry(uint8_t* out, const NosServerEntry& e) {
    std::memcpy(out, e.name, sizeof(e.name));
    // Ends the name whatever the source held, at the cost of its 48th byte.
    out[47] = 0;
    corekit::store_le16({out, 50}, 48, e.address_length);
    std::memcpy(out + 50, e.address, sizeof(e.address));
}

void drop_user_enum(uint32_t handle) {
    handles().take_any(handle); // closed when no request uses it any more
}

} // namespace

void OpGetServerByIndex(Call& c) {
    if (!GetRequestOfLength(c, 18))
        return;
    const uint16_t index = c.u16(16);
    std::vector<uint8_t> reply = BeginReply(16 + kEntrySize);
    ServerList& l = server_list();
    if (index == 0) {
        NosSession* s = nullptr;
        if (NosInitialize(&s) != NOS_OK) {
            SendStatusReply(c, ST_SERVER_FAILURE);
            return;
        }
        // Shut down on every way out, memory running out in the list too.
        const std::unique_ptr<NosSession, uint16_t (*)(NosSession*)> session(s, NosShutdown);
        char host[48] = {};
        if (NosGetLocalHostName(s, host, sizeof(host)) != NOS_OK) {
            SendStatusReply(c, ST_SERVER_FAILURE);
            return;
        }
        host[47] = 0;
        {
            // Held during the network query as well, so requests arriving together wait and then
            // find the new list instead of each asking again.
            std::lock_guard<std::mutex> lock(l.mu);
            const uint32_t now = GetTime();
            // The unsigned difference stays right when the clock wraps: now 5 and last 0xFFFFFFF0
            // give 21.
            if (!l.refreshed || now - l.last > kRefreshMs) {
                std::vector<NosServerEntry> entries(kMaxServers);
                uint16_t n = 0;
                if (NosGetServers(s, entries.data(), kMaxServers, &n) == NOS_OK) {
                    entries.resize(std::min(n, kMaxServers));
                    l.entries = std::move(entries);
                    l.refreshed = true;
                    l.last = now;
                } else {
                    // `last` stays as it was, so the next request for index 0 tries again. Until
                    // then higher indexes answer ST_SERVER_INDEX, while index 0 still gets its own
                    // entry.
                    l.entries.clear();
                }
            }
        }
        // This server itself: its name and its service on the loopback address.
        NosServerEntry self{};
        std::memcpy(self.name, host, sizeof(self.name));
        self.address_length = 16;
        NosEncodeSockAddr(INADDR_LOOPBACK, SMGetServicePort(), self.address);
        put_entry(reply.data() + 16, self);
        FinishReply(c, ST_OK, reply);
        return;
    }
    std::lock_guard<std::mutex> lock(l.mu);
    // Indexes count from 1 here: with three entries, 3 is the last valid one and reads entries[2].
    if (index > l.entries.size()) {
        SendStatusReply(c, ST_SERVER_INDEX);
        return;
    }
    put_entry(reply.data() + 16, l.entries[index - 1]);
    FinishReply(c, ST_OK, reply);
}

void OpGetUserAttr(Call& c) {
    if (!GetRequestOfLength(c, 144))
        return;
    const std::string user = TextField(c, 16, 64), server = TextField(c, 80, 64);
    NosSession* s = nullptr;
    uint16_t rc = NosInitialize(&s);
    if (rc != NOS_OK) {
        SendStatusReply(c, rc);
        return;
    }
    // Starts zeroed, because the type byte is sent even when the call fails, with its result as
    // the status.
    NosUserRecord rec{};
    rc = NosGetUserAttributes(s, server.c_str(), user.c_str(), &rec);
    NosShutdown(s);
    std::vector<uint8_t> reply = BeginReply(21);
    reply[20] = uint8_t(rec.user_type);
    FinishReply(c, rc, reply);
}

void OpGetFirstUserName(Call& c) {
    if (!GetRequestOfLength(c, 80))
        return;
    const std::string server = TextField(c, 16, 64);
    std::vector<uint8_t> reply = BeginReply(92); // before the session it would leak
    NosSession* s = nullptr;
    uint16_t rc = NosInitialize(&s);
    if (rc != NOS_OK) {
        SendStatusReply(c, rc);
        return;
    }
    char name[64] = {};
    rc = NosGetFirstUserName(s, server.c_str(), name);
    if (rc != NOS_OK) {
        // Until the entry below owns the session, each way out has to shut it down by hand.
        NosShutdown(s);
        SendStatusReply(c, rc);
        return;
    }
    HandleEntry e;
    e.kind = HandleKind::UserEnum;
    e.owner = c.client;
    // From here the last copy of the pointer shuts the session down. That also covers the failure
    // below, where `e` is the only owner left once the handle is taken back.
    e.nos = std::shared_ptr<NosSession>(s, [](NosSession* n) { NosShutdown(n); });
    const uint32_t h = handles().add(e);
    if (h == 0 || c.port.attach(h, drop_user_enum) != 0) {
        if (h)
            handles().take_any(h);
        SendStatusReply(c, ST_NO_HANDLE);
        return;
    }
    name[63] = 0;
    corekit::store_le32(reply, 20, h);
    std::memcpy(reply.data() + 28, name, sizeof(name));
    FinishReply(c, ST_OK, reply);
}

void OpGetNextUserName(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    const uint32_t h = c.u32(16);
    std::optional<HandleEntry> e = handles().get(h, HandleKind::UserEnum, c.client);
    if (!e) {
        SendStatusReply(c, ST_BAD_HANDLE);
        return;
    }
    char name[64] = {};
    // `e` holds the enumeration: a drop of the session meanwhile only
    // takes the handle away.
    const uint16_t rc = NosGetNextUserName(e->nos.get(), name);
    if (rc != NOS_OK) {
        // Any failure, the end of the list included, ends the enumeration. The port is told only
        // if this call took the handle, since another may have removed it first.
        if (handles().take(h, HandleKind::UserEnum, c.client))
            c.port.remove(h);
        SendStatusReply(c, rc);
        return;
    }
    name[63] = 0;
    std::vector<uint8_t> reply = BeginReply(88);
    std::memcpy(reply.data() + 24, name, sizeof(name));
    FinishReply(c, ST_OK, reply);
}

} // namespace orvl::reqengine
