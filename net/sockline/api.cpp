// The exported calls of the transport.
#include "sockline/transport.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "peerdir/netsettings.h"
#include "peerdir/peerdir.h"
#include "peerdir/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace orvl::sockline {

Transport& transport() {
    static Transport* t = new Transport; // lives as long as the process
    return *t;
}

const char* error_name(uint16_t code) {
    switch (code) {
    case NETERR_INVALID_CONN_HANDLE:
        return "NETERR_INVALID_CONN_HANDLE";
    case NETERR_INVALID_PARAMETER:
        return "NETERR_INVALID_PARAMETER";
    case NETERR_START_FAILED:
        return "NETERR_START_FAILED";
    case NETERR_SERVICE_IN_USE:
        return "NETERR_SERVICE_IN_USE";
    case NETERR_SERVICE_NOT_IN_USE:
        return "NETERR_SERVICE_NOT_IN_USE";
    case NETERR_OUT_OF_MEMORY:
        return "NETERR_OUT_OF_MEMORY";
    case NETERR_INTERNAL_FAULT:
        return "NETERR_INTERNAL_FAULT";
    case NETERR_CONNECTION_TERMINATED:
        return "NETERR_CONNECTION_TERMINATED";
    case NETERR_CANCEL_FAILED:
        return "NETERR_CANCEL_FAILED";
    case NETERR_NAME_TOO_LONG:
        return "NETERR_NAME_TOO_LONG";
    case NETERR_NETWORK_FAILURE:
        return "NETERR_NETWORK_FAILURE";
    case NETERR_CONNECT_FAILURE:
        return "NETERR_CONNECT_FAILURE";
    default:
        return "unknown error";
    }
}

void report_error(const char* call, uint16_t code) {
    NetDebugOutput("In %s, ERROR: %s", call, error_name(code));
}

} // namespace orvl::sockline

using namespace orvl::sockline;

namespace {

// Calls made before the transport starts (or after it stopped) do nothing.
// They answer 0, except the calls that would report success for a block
// that never completes or addresses never written (NetSend, NetListen,
// NetGetIPByConnHandle): no connection can be live then, so they answer 1.
void not_started(int line) {
    NetDebugOutput("Module %s, line %u, error: %s", "servapi", static_cast<unsigned>(line),
                   "Wrong command sequence");
}

uint16_t fail(const char* call, uint16_t code) {
    report_error(call, code);
    return code;
}

bool on_block_list(const NetConnection* c, const BufferControlBlock* b) {
    return c->send_list.contains(b) || c->receive_list.contains(b);
}

void put_ip(uint8_t* out, uint32_t ip) {
    uint32_t be = htonl(ip);
    memcpy(out, &be, 4);
}

// Runs an exported call; running out of memory anywhere in it is reported
// as NETERR_OUT_OF_MEMORY instead of leaving the library.
template <class F> uint16_t guarded(const char* call, F&& body) {
    return orvl::osglue::guarded(body,
                                 [&]() -> uint16_t { return fail(call, NETERR_OUT_OF_MEMORY); });
}

// How an exported call on a connection begins.
struct Preamble {
    const char* call;
    int line;                // the caller's, for the log
    bool needs_start = true; // before NetInitialize: logged, and `stopped` answered
    uint16_t stopped = NET_OK;
    bool report_bad_handle = true; // a handle that is not live is logged
    // False: callbacks go to the loop's thread when it is calling back just
    // then, instead of being waited for.
    bool wait_for_callbacks = true;
};

// The opening every call on a connection shares: the transport must be
// started and the handle live. `body(c, pending)` runs with the connection's
// loop locked; the callbacks it queued run after the lock is released.
template <class F> uint16_t on_connection(const Preamble& p, NetConnection* handle, F&& body) {
    return guarded(p.call, [&]() -> uint16_t {
        Transport& t = transport();
        if (p.needs_start && !t.started.load()) {
            not_started(p.line);
            return p.stopped;
        }
        uint16_t rc;
        PendingList pending;
        {
            LockedConnection locked = lock_connection(t, handle);
            if (!locked.c)
                return p.report_bad_handle ? fail(p.call, NETERR_INVALID_CONN_HANDLE)
                                           : uint16_t(NETERR_INVALID_CONN_HANDLE);
            pending = borrow_pending(locked.c->loop);
            rc = body(*locked.c, pending);
        }
        run_pending(pending, p.wait_for_callbacks);
        recycle_pending(pending);
        return rc;
    });
}

// The socket of a new outgoing connection, connecting; -1 when it could
// not be started.
int start_connect(Transport& t, const SockAddr4& peer) {
    int fd = t.api->socket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    t.api->set_nodelay(fd);
    if (t.api->connect(fd, peer) != 0 && errno != EINPROGRESS) {
        NetDebugOutput("sockline: connect failed at once, errno %d", errno);
        t.api->closesocket(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" uint16_t NetInitialize(void) {
    return guarded("NetInitialize", [] {
        Transport& t = transport();
        std::lock_guard<std::mutex> lock(t.mu);
        if (t.init_count > 0) {
            ++t.init_count;
            return uint16_t(NET_OK);
        }
        t.server_mode = orvl::peerdir::setting_server_mode(1);
        t.probe_mode = orvl::peerdir::setting_server_mode_stored(1);
        t.api = NosSocketApi(t.server_mode);
        {
            std::unique_lock<std::shared_mutex> reg(t.reg_mu);
            t.connection_count = 0;
        }
        if (!start_loops(t, setting_event_threads()))
            return fail("NetInitialize", NETERR_START_FAILED);
        {
            std::lock_guard<std::mutex> l0(t.loops[0]->mu);
            t.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        t.init_count = 1;
        t.started.store(true);
        return uint16_t(NET_OK);
    });
}

namespace {

// Room for the completions of every block of the loop's connections; the
// closing goes on without it (a block then completes without its callback).
void reserve_completions(Loop& l, PendingList& p) {
    size_t blocks = 0;
    for (NetConnection* c : l.connections)
        blocks += c->send_list.size() + c->receive_list.size();
    orvl::osglue::guarded(
        [&] { p.items.reserve(blocks); },
        [] { NetDebugOutput("sockline: no memory for the completions of the shutdown"); });
}

} // namespace

// The last call closes every connection, service and descriptor and joins
// every loop before it answers, also when memory runs out on the way.
extern "C" uint16_t NetShutdown(void) {
    return guarded("NetShutdown", [] {
        Transport& t = transport();
        PendingList closed[kMaxEventThreads]; // completions of the closing, per loop
        Loop* loops[kMaxEventThreads] = {};
        size_t count = 0;
        {
            std::unique_lock<std::mutex> lock(t.mu);
            if (t.init_count == 0) {
                not_started(__LINE__);
                return uint16_t(NET_OK);
            }
            if (--t.init_count > 0)
                return uint16_t(NET_OK);
            t.started.store(false);
            count = std::min(t.loop_count, kMaxEventThreads);
            for (size_t i = 0; i < count; ++i) {
                Loop& l = *t.loops[i];
                loops[i] = &l;
                std::lock_guard<std::mutex> ll(l.mu);
                PendingList& p = closed[i];
                p.loop = &l;
                reserve_completions(l, p);
                while (!l.connections.empty()) {
                    NetConnection* c = *l.connections.begin();
                    close_connection(t, c, p);
                    c->state = NET_CONN_DROPPED;
                    unlink_connection(t, c);
                }
                if (i == 0) {
                    for (auto& s : t.services)
                        close_service_sockets(t, s.get());
                    t.services.clear();
                    if (t.spare_fd >= 0)
                        close(t.spare_fd);
                    t.spare_fd = -1;
                }
            }
            stop_loops(t);
            std::unique_lock<std::shared_mutex> reg(t.reg_mu);
            t.connection_count = 0;
        }
        // Then the callbacks that were still waiting for a loop.
        PendingList waiting[kMaxEventThreads];
        for (size_t i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> ll(loops[i]->mu);
            waiting[i].loop = loops[i];
            waiting[i].items.swap(loops[i]->deferred);
        }
        for (size_t i = 0; i < count; ++i) {
            run_pending(closed[i]);
            run_pending(waiting[i]);
        }
        return uint16_t(NET_OK);
    });
}

extern "C" uint16_t NetEstablishService(const char* name, NetAcceptCallback accept) {
    const uint16_t rc = guarded("NetEstablishService", [&]() -> uint16_t {
        Transport& t = transport();
        std::lock_guard<std::mutex> lock(t.mu);
        if (t.init_count == 0) {
            not_started(__LINE__);
            return NET_OK;
        }
        if (!name)
            return fail("NetEstablishService", NETERR_INVALID_PARAMETER);
        // A process that serves takes many sessions: unless the count is
        // set, it gets more loops than one per processor.
        if (accept && configured_event_threads() == 0)
            grow_loops(t, kServingEventThreads);
        // The services' sockets are watched by loop 0.
        std::lock_guard<std::mutex> l0(t.loops[0]->mu);
        if (!accept) {
            for (auto it = t.services.begin(); it != t.services.end(); ++it) {
                if (strcasecmp((*it)->name.c_str(), name) == 0) {
                    close_service_sockets(t, it->get());
                    t.services.erase(it);
                    return NET_OK;
                }
            }
            return fail("NetEstablishService", NETERR_SERVICE_NOT_IN_USE);
        }
        if (strlen(name) >= NET_SERVICE_NAME_SIZE)
            return fail("NetEstablishService", NETERR_NAME_TOO_LONG);
        if (find_service(t, name))
            return fail("NetEstablishService", NETERR_SERVICE_IN_USE);
        auto s = std::make_unique<NetService>();
        s->name = name;
        s->accept = accept;
        if (open_service_sockets(t, s.get()) != NET_OK)
            return fail("NetEstablishService", NETERR_NETWORK_FAILURE);
        t.services.push_back(std::move(s));
        return NET_OK;
    });
    if (rc == NET_OK && name && accept && transport().started.load())
        NosRefreshServerList(); // the local host can now answer the probe
    return rc;
}

extern "C" uint16_t NetEstablishServiceByName(const char* name, NetAcceptCallback accept) {
    return NetEstablishService(name, accept);
}

namespace {

uint16_t connect_to_service(NetConnectCallback connected) {
    Transport& t = transport();
    if (!t.started.load()) {
        not_started(__LINE__);
        return NET_OK;
    }
    if (!connected)
        return fail("NetConnectToService", NETERR_INVALID_PARAMETER);
    {
        std::shared_lock<std::shared_mutex> reg(t.reg_mu);
        if (t.connection_count >= NET_MAX_CONNECTION_COUNT)
            return fail("NetConnectToService", NETERR_OUT_OF_MEMORY);
    }
    // Finding the first server out of memory is no missing server.
    NosSession* session = nullptr;
    uint16_t rc = NosInitialize(&session);
    if (rc != NOS_OK)
        return fail("NetConnectToService",
                    rc == NOSERR_NO_MEMORY ? NETERR_OUT_OF_MEMORY : NETERR_INTERNAL_FAULT);
    NosServerEntry entry{};
    uint16_t count = 0;
    rc = NosGetServers(session, &entry, 1, &count);
    NosShutdown(session);
    if (rc == NOSERR_NO_MEMORY)
        return fail("NetConnectToService", NETERR_OUT_OF_MEMORY);
    if (rc != NOS_OK || count != 1)
        return fail("NetConnectToService", NETERR_INTERNAL_FAULT);
    return NetConnectToServiceByAddress(connected, &entry.address_length);
}

uint16_t connect_to_address(NetConnectCallback connected, const void* address) {
    Transport& t = transport();
    if (!t.started.load()) {
        not_started(__LINE__);
        return NET_OK;
    }
    if (!connected || !address)
        return fail("NetConnectToServiceByAddress", NETERR_INVALID_PARAMETER);
    // A u16 length, then the 16-byte socket address.
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!NosDecodeSockAddr(static_cast<const uint8_t*>(address) + 2, &ip, &port))
        return fail("NetConnectToServiceByAddress", NETERR_CONNECT_FAILURE);
    // The connection counts from here; a failure below gives its place back.
    Loop* l;
    {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        if (t.loop_count == 0)
            return NET_OK; // stopped meanwhile
        if (t.connection_count >= NET_MAX_CONNECTION_COUNT)
            return fail("NetConnectToServiceByAddress", NETERR_INTERNAL_FAULT);
        l = assign_loop(t);
        ++t.connection_count;
    }
    auto give_back = [&] {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        --t.connection_count;
        --l->load;
    };
    std::unique_ptr<NetConnection> c =
        orvl::osglue::guarded([] { return std::make_unique<NetConnection>(); },
                              [] { return std::unique_ptr<NetConnection>(); });
    if (!c) {
        give_back();
        return fail("NetConnectToServiceByAddress", NETERR_OUT_OF_MEMORY);
    }
    c->loop = l;
    c->state = NET_CONN_CONNECTING;
    c->outgoing = 1;
    c->connect_callback = connected;
    c->peer = SockAddr4{ip, port};
    int fd = start_connect(t, c->peer);
    std::lock_guard<std::mutex> lock(l->mu);
    // A shutdown that has not yet closed this loop's connections sees this
    // one; one that has cleared `started` first.
    if (fd >= 0 && !t.started.load()) {
        t.api->closesocket(fd);
        fd = -1;
    }
    bool no_memory = false;
    if (fd >= 0) {
        // Out of memory in add_watch or link_connection leaves nothing of
        // the connection behind but the watch, taken back here.
        const bool linked = orvl::osglue::guarded(
            [&] {
                c->key =
                    add_watch(*l, fd, Watch{Watch::Connection, c.get(), nullptr, fd}, EPOLLOUT);
                if (c->key == 0)
                    return false;
                c->fd = fd;
                c->watched = EPOLLOUT;
                c->counted = true;
                link_connection(t, c);
                return true;
            },
            [&] {
                no_memory = true;
                remove_watch(*l, c->key, fd);
                return false;
            });
        if (linked)
            return NET_OK;
        t.api->closesocket(fd);
    }
    give_back();
    return fail("NetConnectToServiceByAddress",
                no_memory ? NETERR_OUT_OF_MEMORY : NETERR_CONNECT_FAILURE);
}

} // namespace

extern "C" uint16_t NetConnectToService(const char*, NetConnectCallback connected) {
    return guarded("NetConnectToService", [&] { return connect_to_service(connected); });
}

extern "C" uint16_t NetConnectToServiceByAddress(NetConnectCallback connected,
                                                 const void* address) {
    return guarded("NetConnectToServiceByAddress",
                   [&] { return connect_to_address(connected, address); });
}

extern "C" uint16_t NetTerminateConnection(NetConnection* connection) {
    return on_connection({"NetTerminateConnection", __LINE__}, connection,
                         [&](NetConnection& c, PendingList& pending) -> uint16_t {
                             if (c.state != NET_CONN_DROPPED)
                                 close_connection(transport(), &c, pending);
                             c.state = NET_CONN_DROPPED;
                             unlink_connection(transport(), &c);
                             return NET_OK;
                         });
}

extern "C" uint16_t NetRegisterDropCallback(NetConnection* connection, NetDropCallback dropped) {
    return on_connection({"NetRegisterDropCallback", __LINE__}, connection,
                         [&](NetConnection& c, PendingList& pending) -> uint16_t {
                             c.drop_callback = dropped;
                             if (c.state == NET_CONN_DROPPED && dropped)
                                 queue_connection_callback(Pending::Drop, dropped, &c, pending);
                             return NET_OK;
                         });
}

extern "C" uint16_t NetGetMaxPacketLen(NetConnection* connection) {
    uint16_t length = 0;
    on_connection({"NetGetMaxPacketLen", __LINE__, false, NET_OK, false}, connection,
                  [&](NetConnection& c, PendingList&) -> uint16_t {
                      length = c.max_payload;
                      return NET_OK;
                  });
    return length;
}

extern "C" uint16_t NetSetMaxPacketLen(NetConnection* connection, uint16_t length) {
    return on_connection({"NetSetMaxPacketLen", __LINE__, false}, connection,
                         [&](NetConnection& c, PendingList&) -> uint16_t {
                             c.max_payload = length;
                             return NET_OK;
                         });
}

// Marks a block queued or posted for the transport.
static void take_block(BufferControlBlock* block) {
    block->flags = NET_BCB_QUEUED | NET_BCB_POSTED;
    block->completion_state = NET_BCB_PENDING;
    block->status = NET_STATUS_OK;
    block->bytes_transferred = 0;
}

extern "C" uint16_t NetSend(NetConnection* connection, BufferControlBlock* block) {
    // No connection lives before the start: the block is untouched then.
    bool sent = false; // the send was tried: its result is reported
    const uint16_t rc = on_connection(
        {"NetSend", __LINE__, true, NETERR_INVALID_CONN_HANDLE}, connection,
        [&](NetConnection& c, PendingList& pending) -> uint16_t {
            if (!block || block->segment_count > 4 || on_block_list(&c, block))
                return fail("NetSend", NETERR_INVALID_PARAMETER);
            size_t payload = 0;
            for (int i = 0; i < block->segment_count; ++i)
                payload += block->segments[i].data ? block->segments[i].length : 0;
            if (payload > c.max_payload) {
                // Never cut a frame: the caller learns that it does not fit.
                NetDebugOutput("sockline: frame of %zu bytes over the maximum of %u refused",
                               payload, c.max_payload);
                return fail("NetSend", NETERR_INVALID_PARAMETER);
            }
            // The completion's room is had before the block is taken, so that
            // a frame sent at once always gets its callback; out of memory
            // answers 8 with the block off the lists, for its caller to free.
            pending.items.reserve(pending.items.size() + 1);
            take_block(block);
            c.send_list.push_back(block);
            sent = true;
            if (c.state != NET_CONN_CONNECTED) {
                c.send_list.remove(block);
                complete_block(block, NET_STATUS_TERMINATED, pending);
                return NETERR_CONNECTION_TERMINATED;
            }
            return send_frame(transport(), &c, block, pending);
        });
    if (sent && rc != NET_OK)
        report_error("NetSend", rc);
    return rc;
}

extern "C" uint16_t NetListen(NetConnection* connection, BufferControlBlock* block) {
    // No connection lives before the start: the block is untouched then. A
    // caller may post blocks under a lock that its callbacks also take: the
    // completion of a block posted on a connection no longer connected
    // never waits for the loop's callbacks.
    return on_connection({"NetListen", __LINE__, true, NETERR_INVALID_CONN_HANDLE, true, false},
                         connection, [&](NetConnection& c, PendingList& pending) -> uint16_t {
                             if (!block || on_block_list(&c, block))
                                 return fail("NetListen", NETERR_INVALID_PARAMETER);
                             take_block(block);
                             if (c.state != NET_CONN_CONNECTED) {
                                 complete_block(block, NET_STATUS_TERMINATED, pending);
                                 return NET_OK;
                             }
                             // Nothing past this point allocates: a listed block
                             // always stays posted.
                             c.receive_list.push_back(block);
                             c.reading = true;
                             if (block->callback)
                                 c.parked = false; // the loop reads for callbacks
                             update_events(&c);
                             if (c.rx.has_buffered())
                                 kick(&c); // frames already read wait for this block
                             return NET_OK;
                         });
}

extern "C" uint16_t NetCancel(NetConnection* connection, BufferControlBlock* block) {
    return on_connection({"NetCancel", __LINE__}, connection,
                         [&](NetConnection& c, PendingList& pending) -> uint16_t {
                             if (!block || !(block->flags & NET_BCB_QUEUED))
                                 return fail("NetCancel", NETERR_CANCEL_FAILED);
                             // Room for the completion first: out of memory
                             // answers 8 with the block still queued.
                             pending.items.reserve(pending.items.size() + 1);
                             if (c.receive_list.contains(block))
                                 cancel_receive(&c, block);
                             else if (c.send_list.contains(block))
                                 cancel_send(&c, block);
                             else
                                 return fail("NetCancel", NETERR_CANCEL_FAILED);
                             complete_block(block, NET_STATUS_CANCELLED, pending);
                             wake_sync_reader(&c);
                             update_events(&c);
                             return NET_OK;
                         });
}

extern "C" uint16_t NetGetIPByConnHandle(NetConnection* connection, uint8_t* peer, uint8_t* local) {
    // No connection lives before the start: nothing to report then.
    return on_connection({"NetGetIPByConnHandle", __LINE__, true, NETERR_INVALID_CONN_HANDLE},
                         connection, [&](NetConnection& c, PendingList&) -> uint16_t {
                             if (peer)
                                 put_ip(peer, c.peer.ip);
                             if (local)
                                 put_ip(local, c.local.ip);
                             return NET_OK;
                         });
}

extern "C" uint16_t NetCopyBcb(NetConnection*, BufferControlBlock*) {
    return NET_OK;
}

extern "C" uint16_t NetGetServicePort(const char* name, uint16_t* port) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!name || !port)
        return NETERR_INVALID_PARAMETER;
    NetService* s = t.init_count > 0 ? find_service(t, name) : nullptr;
    if (!s)
        return NETERR_SERVICE_NOT_IN_USE;
    *port = s->port;
    return NET_OK;
}

extern "C" uint16_t NetGetPeerUid(NetConnection* connection, uint32_t* uid) {
    // The lookup runs on a duplicate of the socket with no lock held, so
    // that the connection's event thread keeps serving meanwhile; the answer
    // is kept for later calls.
    const Preamble preamble{"NetGetPeerUid", __LINE__, false, NET_OK, false};
    const SockApi* api = nullptr;
    int fd = -1;
    uint64_t key = 0; // the same connection when the answer is kept
    uint16_t rc =
        on_connection(preamble, connection, [&](NetConnection& c, PendingList&) -> uint16_t {
            if (!uid)
                return NETERR_INVALID_PARAMETER;
            if (c.peer_uid_looked_up) {
                if (!c.peer_uid_known)
                    return NETERR_INTERNAL_FAULT;
                *uid = c.peer_uid;
                return NET_OK;
            }
            if (c.fd < 0)
                return NETERR_INTERNAL_FAULT;
            fd = fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
            api = transport().api;
            key = c.key;
            return fd < 0 ? NETERR_INTERNAL_FAULT : NET_OK;
        });
    if (fd < 0)
        return rc;
    uint32_t found = 0;
    const bool known = api->peer_uid(fd, &found) == 0;
    close(fd);
    on_connection(preamble, connection, [&](NetConnection& c, PendingList&) -> uint16_t {
        if (c.key != key)
            return NET_OK;
        c.peer_uid_looked_up = true;
        c.peer_uid_known = known;
        c.peer_uid = found;
        return NET_OK;
    });
    if (!known)
        return NETERR_INTERNAL_FAULT;
    *uid = found;
    return NET_OK;
}
