// Making, dropping and destroying sessions, and the receive completions.
#include "linkkeeper/session.h"
#include "osglue/boundary.h"

#include "osglue/debuglog.h"
#include "osglue/ovtime.h"
#include "peerdir/accountname.h"
#include "peerdir/peerdir.h"

#include <unistd.h>

#include <chrono>
#include <vector>

namespace orvl::linkkeeper {

namespace {

void on_received(BufferControlBlock* block);

// Set while a receive completion hands a frame to the sink: a sink that
// answers at once answers on the transport's thread.
thread_local bool t_receiving = false;

// Real milliseconds: the grace time of retired sessions covers the
// transport's own scheduling, which the process clock does not scale.
uint64_t real_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool is_loopback(const uint8_t ip[4], bool unix_socket) {
    return unix_socket || ip[0] == 127;
}

// Root, the server's own account and the machine's administrators hold as
// many sessions as they like.
bool account_unlimited(uint32_t uid) {
    if (uid == 0 || uid == uint32_t(geteuid()))
        return true;
    const std::string name = orvl::peerdir::account_name(uid);
    return !name.empty() && NosIsAccountAdmin(name.c_str()) == 1;
}

// The name an account's sessions are counted under: its name, so that the
// sessions of a peer that proved the account's password count with the
// local ones; "#uid" for an id without a name.
std::string account_key(uint32_t uid) {
    std::string name = orvl::peerdir::account_name(uid);
    return name.empty() ? "#" + std::to_string(uid) : name;
}

// Under Module::mu: the session no longer counts for its account.
void uncount(Module& m, Session& s) {
    if (!s.account_counted)
        return;
    auto it = m.per_account.find(s.account);
    if (it != m.per_account.end() && --it->second == 0)
        m.per_account.erase(it);
    s.account_counted = false;
}

// Under Module::mu: counts the session under `key`, moving it from the
// account it counted for before; false when `key` holds its cap already.
bool count_under(Module& m, Session& s, const std::string& key) {
    if (s.account_counted && s.account == key)
        return true;
    uint32_t& n = m.per_account[key];
    if (m.max_per_account != 0 && n >= m.max_per_account)
        return false;
    std::string name = key; // may throw: nothing is changed before it
    ++n;
    uncount(m, s);
    s.account = std::move(name);
    s.account_counted = true;
    return true;
}

// Counts the session against its account's cap; false when the account
// holds its cap already (the session is then not made).
bool count_account(Module& m, Session& s) {
    if (!s.peer.uid_known)
        return true;
    const uint32_t uid = s.peer.uid;
    if (uid == 0 || uid == uint32_t(geteuid()))
        return true;
    const std::string key = account_key(uid);
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (count_under(m, s, key))
            return true;
    }
    return s.peer.administrator;
}

} // namespace

void destroy_session(const std::shared_ptr<Session>& s) {
    std::vector<AttachedHandle> handles;
    {
        std::lock_guard<std::mutex> lock(s->handles_mu);
        handles.swap(s->handles);
    }
    for (const AttachedHandle& h : handles)
        if (h.dropped)
            h.dropped(h.value);
    {
        std::lock_guard<std::mutex> lock(s->post_mu);
        s->dropped = true; // no worker posts a buffer from here on
    }
    for (auto& r : s->requests)
        NetCancel(s->connection, &r->block);
    NetTerminateConnection(s->connection);
    Module& m = module();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!s->retire_node.empty()) {
        s->retire_node.front() = {real_ms(), s};
        m.retired.splice(m.retired.end(), s->retire_node);
    }
    if (s->counted && m.count > 0)
        --m.count;
    s->counted = false;
    uncount(m, *s);
    if (s->refusing && m.refusing > 0)
        --m.refusing;
    s->refusing = false;
}

namespace {

void on_received(BufferControlBlock* block) {
    auto* r = static_cast<SMRequest*>(block->owner);
    // The record is the session's, and a dropped session is kept for a
    // while after its drop: the session is there, but may be leaving.
    std::shared_ptr<Session> s = r->session->weak_from_this().lock();
    if (!s || s->dropped)
        return; // a completion of a session being dropped
    if (block->completion_state != NET_BCB_COMPLETED) {
        if (block->status != NET_STATUS_CANCELLED) {
            ++s->receive_failures;
            drop_session(s.get());
        }
        return;
    }
    s->last_frame = GetTime();
    r->received = static_cast<uint16_t>(block->bytes_transferred);
    r->hold = s;
    ++s->in_flight;
    Module& m = module();
    const bool outer = t_receiving;
    t_receiving = true;
    const bool taken = m.sink && m.sink(r, m.sink_context);
    t_receiving = outer;
    if (!taken) {
        // Queue full: handed back unanswered. On the transport thread no
        // accept can give the handle out again, and a handle that is gone
        // is refused by the transport.
        r->hold.reset();
        --s->in_flight;
        post_request(*s, *r);
    }
}

void on_peer_dropped(NetConnection* connection) {
    if (std::shared_ptr<Session> s = find_session(connection))
        drop_session(s.get());
}

} // namespace

Module& module() {
    static Module m;
    return m;
}

bool in_receive_callback() {
    return t_receiving;
}

std::shared_ptr<Session> find_session(NetConnection* connection) {
    Module& m = module();
    std::lock_guard<std::mutex> lock(m.mu);
    for (auto& [key, s] : m.sessions)
        if (s->connection == connection)
            return s;
    return nullptr;
}

uint16_t post_request(Session& s, SMRequest& r) {
    BufferControlBlock& b = r.block;
    b = BufferControlBlock{};
    b.callback = on_received;
    b.owner = &r;
    b.segment_count = 1;
    b.segments[0].data = r.buffer.data();
    b.segments[0].length = static_cast<uint16_t>(r.buffer.size());
    return NetListen(s.connection, &b) == NET_OK ? SMR_OK : SMR_TRANSPORT;
}

uint16_t repost_request(Session& s, SMRequest& r) {
    std::lock_guard<std::mutex> lock(s.post_mu);
    if (s.dropped || s.receive_failures != 0)
        return SMR_OK;
    return post_request(s, r);
}

bool make_session(NetConnection* connection) {
    Module& m = module();
    std::shared_ptr<Session> s;
    // Not made: the slot counted at the accept is given back.
    if (!orvl::osglue::guarded(
            [&] {
                s = std::make_shared<Session>();
                s->retire_node.emplace_back();
                return true;
            },
            [] { return false; })) {
        std::lock_guard<std::mutex> lock(m.mu);
        --m.count;
        return false;
    }
    s->connection = connection;
    s->last_frame = GetTime();
    uint32_t uid = 0;
    s->peer.uid_known = NetGetPeerUid(connection, &uid) == NET_OK;
    s->peer.uid = uid;
    uint8_t local[4] = {};
    NetGetIPByConnHandle(connection, s->peer.ip, local);
    // A mode-0 connection tells its peer's user id; only Unix sockets do.
    s->peer.loopback = is_loopback(s->peer.ip, s->peer.uid_known);
    s->peer.administrator = s->peer.uid_known && account_unlimited(uid);
    if (!count_account(m, *s)) {
        // Over the cap: the session is made to answer its first request
        // with a refusal, unless enough refusals wait already.
        bool answered;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            answered = m.refusing < m.max_per_account;
            if (answered) {
                ++m.refusing;
                s->refusing = true;
                s->peer.over_cap = true;
            } else {
                --m.count;
            }
        }
        LogPrintf(LogOpen("linkkeeper"), "Account %u holds %u sessions: connection %s\n", uid,
                  m.max_per_account, answered ? "refused" : "closed unanswered");
        if (!answered)
            return false;
    }
    const uint16_t payload = NetGetMaxPacketLen(connection);
    s->max_packet = payload;
    // The receive buffers are made before the session is listed: a stop
    // drops every listed session, and its drop walks them.
    // Short of memory the session is listed all the same, and ended below.
    bool ok = payload != 0 && orvl::osglue::guarded(
                                  [&] {
                                      for (uint16_t i = 0; i <= m.max_requests; ++i) {
                                          auto r = std::make_unique<SMRequest>();
                                          r->session = s.get();
                                          r->buffer.resize(payload);
                                          s->requests.push_back(std::move(r));
                                      }
                                      return true;
                                  },
                                  [] { return false; });
    {
        std::lock_guard<std::mutex> lock(m.mu);
        s->id = m.next_id++;
        if (m.next_id == 0)
            m.next_id = 1;
        m.sessions[s.get()] = s;
    }
    if (ok && NetRegisterDropCallback(connection, on_peer_dropped) != NET_OK)
        ok = false;
    // A drop may start as soon as the drop callback is registered: posting
    // stops once it has begun.
    for (auto& r : s->requests)
        if (ok && repost_request(*s, *r) != SMR_OK)
            ok = false;
    if (!ok) {
        bool mine;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            mine = m.sessions.erase(s.get()) == 1;
            s->dropped = true;
        }
        // A drop that came first (the peer left at once) destroys it itself.
        if (mine)
            destroy_session(s);
        return true;
    }
    return true;
}

void drop_session(Session* session) {
    Module& m = module();
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        auto it = m.sessions.find(session);
        if (it == m.sessions.end())
            return; // only a session still in the list is dropped
        s = it->second;
        m.sessions.erase(it);
        s->dropped = true;
    }
    end_session_later(s);
}

void free_retired(uint64_t grace_ms) {
    Module& m = module();
    // Moved out under the lock, freed after it (a session's end may take
    // locks of its own); moving list nodes needs no memory.
    std::list<Retired> done;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        const uint64_t now = real_ms();
        for (auto it = m.retired.begin(); it != m.retired.end();) {
            auto next = std::next(it);
            if (grace_ms == 0 || now - it->since >= grace_ms)
                done.splice(done.end(), m.retired, it);
            it = next;
        }
    }
    // Sessions still held by a worker's request go when it hands it back.
}

} // namespace orvl::linkkeeper

uint16_t SMCountForAccount(SMRequest* request, const char* account) {
    using namespace orvl::linkkeeper;
    using orvl::peerdir::account_name;
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    if (!account || !*account)
        return SMR_BAD_ARGUMENT;
    const std::string name = account;
    // The accounts that have no cap on this machine have none from afar.
    if (name == account_name(0) || name == account_name(uint32_t(geteuid())) ||
        NosIsAccountAdmin(account) == 1)
        return SMR_OK;
    Session& s = *request->hold;
    Module& m = module();
    bool counted;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        counted = count_under(m, s, name);
    }
    if (!counted)
        LogPrintf(LogOpen("linkkeeper"), "Account %s holds %u sessions: login refused\n", account,
                  m.max_per_account);
    return counted ? SMR_OK : SMR_BAD_ARGUMENT;
}
