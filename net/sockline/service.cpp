// Published services: the listening stream sockets, accepting connections,
// and the UDP server probe answered on the same port.
#include "sockline/transport.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "peerdir/netsettings.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace orvl::sockline {
namespace {

constexpr int kBacklog = 128;
constexpr size_t kProbeMin = 7;
constexpr size_t kProbeMax = 100;

bool would_block(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Runs `undo` when the scope ends, by return or by exception, unless kept.
template <class F> struct UndoUnlessKept {
    F undo;
    bool kept = false;
    explicit UndoUnlessKept(F f) : undo(std::move(f)) {}
    UndoUnlessKept(const UndoUnlessKept&) = delete;
    UndoUnlessKept& operator=(const UndoUnlessKept&) = delete;
    ~UndoUnlessKept() {
        if (!kept)
            undo();
    }
};

// Binds one stream and one datagram socket to the address; `port` 0 takes
// the port the system gives the stream socket.
bool open_pair(Transport& t, NetService* s, uint32_t ip, uint16_t* port) {
    const SockApi* api = t.api;
    int ls = api->socket(SOCK_STREAM);
    int ds = api->socket(SOCK_DGRAM);
    bool ok = ls >= 0 && ds >= 0 && api->bind(ls, SockAddr4{ip, *port}) == 0;
    if (ok && *port == 0) {
        SockAddr4 bound{};
        ok = api->local_address(ls, &bound) == 0;
        *port = bound.port;
    }
    ok = ok && api->bind(ds, SockAddr4{ip, *port}) == 0;
    if (ok) {
        api->set_nodelay(ls);
        ok = api->listen(ls, kBacklog) == 0;
    }
    Loop& l0 = *t.loops[0];
    uint64_t lkey = 0, dkey = 0;
    auto undo = [&] {
        int err = errno;
        remove_watch(l0, lkey, ls);
        remove_watch(l0, dkey, ds);
        if (ls >= 0)
            api->closesocket(ls);
        if (ds >= 0)
            api->closesocket(ds);
        errno = err;
    };
    // Out of memory part-way, the sockets bound so far are closed too: a
    // port left bound would refuse every later start.
    UndoUnlessKept undo_unless_kept(undo);
    if (ok) {
        s->listeners.reserve(s->listeners.size() + 1);
        s->probes.reserve(s->probes.size() + 1);
        lkey = add_watch(l0, ls, Watch{Watch::Listener, nullptr, s, ls}, EPOLLIN);
        dkey = add_watch(l0, ds, Watch{Watch::Probe, nullptr, s, ds}, EPOLLIN);
        ok = lkey != 0 && dkey != 0;
    }
    if (!ok)
        return false;
    undo_unless_kept.kept = true;
    s->listeners.push_back({ls, lkey});
    s->probes.push_back({ds, dkey});
    return true;
}

} // namespace

NetService* find_service(Transport& t, const char* name) {
    for (auto& s : t.services)
        if (strcasecmp(s->name.c_str(), name) == 0)
            return s.get();
    return nullptr;
}

void close_service_sockets(Transport& t, NetService* s) {
    Loop& l0 = *t.loops[0];
    for (auto& sock : s->listeners) {
        remove_watch(l0, sock.key, sock.fd);
        t.api->closesocket(sock.fd);
    }
    for (auto& sock : s->probes) {
        remove_watch(l0, sock.key, sock.fd);
        t.api->closesocket(sock.fd);
    }
    s->listeners.clear();
    s->probes.clear();
}

// Listens on every configured address (one Unix socket pair in mode 0), all
// on the same port.
uint16_t open_service_sockets(Transport& t, NetService* s) {
    std::vector<uint32_t> addresses;
    if (t.server_mode == 0)
        addresses.push_back(0);
    else
        addresses = orvl::peerdir::setting_listen_addresses();
    const uint16_t wanted = orvl::peerdir::setting_port();
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint16_t port = wanted;
        bool ok = true;
        for (uint32_t ip : addresses) {
            if (!open_pair(t, s, ip, &port)) {
                NetDebugOutput("sockline: listening on %u.%u.%u.%u port %u failed, errno %d",
                               ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, port,
                               errno);
                ok = false;
                break;
            }
        }
        if (ok) {
            s->port = port;
            return NET_OK;
        }
        close_service_sockets(t, s);
        if (wanted != 0)
            break; // a chosen port may be taken for UDP only: try another
    }
    return NETERR_CONNECT_FAILURE;
}

namespace {

// Gives an accepted socket a connection on the least loaded loop (with loop
// 0's mu held; another loop's is taken here) and queues the accept callback.
void adopt(Transport& t, NetService* s, int cfd, const SockAddr4& peer,
           std::vector<PendingList>& handed) {
    Loop* l;
    {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        l = assign_loop(t);
    }
    std::unique_lock<std::mutex> lock(l->mu, std::defer_lock);
    if (l->index != 0)
        lock.lock();
    // Out of memory the socket is closed and the loop keeps no watch of it.
    std::unique_ptr<NetConnection> owned;
    NetConnection* c = orvl::osglue::guarded(
        [&]() -> NetConnection* {
            owned = std::make_unique<NetConnection>();
            owned->loop = l;
            owned->fd = cfd;
            owned->state = NET_CONN_CONNECTED;
            owned->outgoing = 0;
            owned->peer = peer;
            t.api->local_address(cfd, &owned->local);
            owned->key =
                add_watch(*l, cfd, Watch{Watch::Connection, owned.get(), nullptr, cfd}, EPOLLRDHUP);
            if (owned->key == 0)
                return nullptr;
            owned->watched = EPOLLRDHUP;
            return link_connection(t, owned);
        },
        [&]() -> NetConnection* {
            if (owned && owned->key != 0)
                remove_watch(*l, owned->key, cfd);
            return nullptr;
        });
    if (!c)
        owned.reset();
    if (!c) {
        t.api->closesocket(cfd);
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        --l->load;
        return;
    }
    c->counted = true;
    {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        ++t.connection_count;
    }
    auto it = std::find_if(handed.begin(), handed.end(),
                           [&](const PendingList& p) { return p.loop == l; });
    if (it == handed.end()) {
        handed.push_back(PendingList{l, {}});
        it = handed.end() - 1;
    }
    queue_connection_callback(Pending::Accept, s->accept, c, *it);
}

} // namespace

void accept_event(Transport& t, NetService* s, int fd, std::vector<PendingList>& handed) {
    for (int i = 0; i < 64; ++i) {
        SockAddr4 peer{};
        int cfd = t.api->accept(fd, &peer);
        if (cfd < 0) {
            int err = errno;
            if (would_block(err))
                break;
            if (err == ECONNABORTED || err == EPROTO)
                continue;
            if ((err == EMFILE || err == ENFILE) && t.spare_fd >= 0) {
                // Out of descriptors: take the waiting connection with the
                // spare one and close it, so the event does not come back
                // for ever.
                close(t.spare_fd);
                int x = accept(fd, nullptr, nullptr);
                if (x >= 0)
                    close(x);
                t.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                NetDebugOutput("sockline: no descriptors left, incoming connection refused");
                continue;
            }
            NetDebugOutput("sockline: accept failed, errno %d", err);
            break;
        }
        t.api->set_nodelay(cfd);
        adopt(t, s, cfd, peer, handed);
    }
}

// "KVLN", a name and a zero byte (7 to 100 bytes) is answered with the
// server mode digit followed by the whole request.
void probe_event(Transport& t, int fd) {
    for (int i = 0; i < 64; ++i) {
        uint8_t request[kProbeMax + 1];
        SockPeer from{};
        ssize_t n = t.api->recvfrom(fd, request, sizeof(request), &from);
        if (n < 0)
            break;
        size_t len = static_cast<size_t>(n);
        if (len < kProbeMin || len > kProbeMax || memcmp(request, kvln::kTag, 4) != 0) {
            NetDebugOutput("sockline: probe datagram of %zu bytes ignored", len);
            continue;
        }
        uint8_t answer[kProbeMax + 1];
        answer[0] = static_cast<uint8_t>('0' + (t.probe_mode & 0xFF));
        memcpy(answer + 1, request, len);
        if (t.api->sendto(fd, answer, len + 1, &from) < 0)
            NetDebugOutput("sockline: probe answer not sent, errno %d", errno);
    }
}

} // namespace orvl::sockline
