// Connections: reading frames into posted blocks, sending queued frames,
// connect completion, drops and closing.
#include "sockline/transport.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace orvl::sockline {
namespace {

bool would_block(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int block_spans(const BufferControlBlock* b, kvln::ByteSpan spans[4]) {
    int n = std::min<int>(b->segment_count, 4);
    for (int i = 0; i < n; ++i) {
        spans[i].data = static_cast<uint8_t*>(b->segments[i].data);
        spans[i].size = b->segments[i].data ? b->segments[i].length : 0;
    }
    return n;
}

void wake_reader(NetConnection* c) {
    if (!c->sync_polling)
        return;
    uint64_t one = 1;
    if (write(c->wait_fd, &one, sizeof(one)) < 0) {
        // the counter is full: the reader is woken anyway
    }
}

void finish_receive(NetConnection* c, BufferControlBlock* b, size_t bytes, PendingList& pending) {
    wake_reader(c); // a waiting caller's block may be the one
    c->receive_list.remove(b);
    b->bytes_transferred = static_cast<uint32_t>(bytes);
    complete_block(b, NET_STATUS_OK, pending);
}

// The connection's socket as the assembler's byte source. A read that
// returned less than it asked for emptied the socket: the next one would
// only answer EAGAIN, so it is not made until the event loop reports the
// socket readable again (its events are level-triggered).
struct SocketSource {
    const SockApi* api;
    NetConnection* c;
};

ssize_t read_socket(void* context, const iovec* parts, int count) {
    auto* src = static_cast<SocketSource*>(context);
    if (src->c->drained) {
        errno = EAGAIN;
        return -1;
    }
    const ssize_t n = src->api->recv(src->c->fd, parts, count);
    if (n > 0) {
        size_t asked = 0;
        for (int i = 0; i < count; ++i)
            asked += parts[i].iov_len;
        src->c->drained = static_cast<size_t>(n) < asked;
    }
    return n;
}

} // namespace

namespace {

// The connection a thread named last, its loop, and the loop's count of
// unlinked connections then. A caller mostly makes several calls in a row
// on one connection (post, send, wait): while the loop has unlinked none
// since, the handle is still live there, and neither the process-wide
// registry nor the loop's set need be looked at. Loops live as long as the
// process, so a stale entry is only a miss.
struct LastNamed {
    const NetConnection* handle = nullptr;
    Loop* loop = nullptr;
    uint64_t unlinked = 0;
};
thread_local LastNamed t_last;

// Locks `l` when it holds `handle` live, and notes it as the last named.
bool lock_if_live_on(Loop* l, NetConnection* handle, LockedConnection& r) {
    std::unique_lock<std::mutex> lock(l->mu);
    const bool known = t_last.handle == handle && t_last.loop == l;
    if (!(known && t_last.unlinked == l->unlinked) &&
        (l->connections.find(handle) == l->connections.end() ||
         handle->signature != kConnectionSignature))
        return false;
    t_last = LastNamed{handle, l, l->unlinked};
    r.c = handle;
    r.lock = std::move(lock);
    return true;
}

} // namespace

LockedConnection lock_connection(Transport& t, NetConnection* handle) {
    LockedConnection r;
    if (!handle)
        return r;
    Loop* tried = nullptr;
    if (t_last.handle == handle) {
        tried = t_last.loop;
        if (lock_if_live_on(tried, handle, r))
            return r;
    }
    // A callback on a transport thread mostly names a connection of that
    // thread: its own loop's set tells without the process-wide registry.
    Loop* own = current_loop();
    if (own && own != tried && lock_if_live_on(own, handle, r))
        return r;
    Loop* l;
    {
        RegistryShard& shard = t.shard_of(handle);
        std::lock_guard<std::mutex> reg(shard.mu);
        auto it = shard.map.find(handle);
        if (it == shard.map.end())
            return r;
        l = it->second;
    }
    // Gone meanwhile when its loop no longer holds it.
    lock_if_live_on(l, handle, r);
    return r;
}

NetConnection* link_connection(Transport& t, std::unique_ptr<NetConnection>& owned) {
    NetConnection* c = owned.get();
    Loop* l = c->loop;
    using Slot = decltype(l->owned.begin());
    const Slot slot = l->owned.try_emplace(c).first;
    // Out of memory below, the loop forgets the connection again.
    struct Unlinked {
        Loop* l;
        NetConnection* c;
        Slot at;
        bool linked = false;
        ~Unlinked() {
            if (linked)
                return;
            l->connections.erase(c);
            ++l->unlinked;
            l->owned.erase(at);
        }
    } unlinked{l, c, slot};
    l->connections.insert(c);
    {
        RegistryShard& shard = t.shard_of(c);
        std::lock_guard<std::mutex> reg(shard.mu);
        shard.map[c] = l;
    }
    unlinked.linked = true;
    slot->second = std::move(owned);
    return c;
}

void unlink_connection(Transport& t, NetConnection* c) {
    c->loop->connections.erase(c);
    ++c->loop->unlinked;
    bool was_live;
    {
        RegistryShard& shard = t.shard_of(c);
        std::lock_guard<std::mutex> reg(shard.mu);
        was_live = shard.map.erase(c) != 0;
    }
    if (was_live) {
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        if (c->loop->load > 0)
            --c->loop->load;
    }
    c->signature = 0;
    release_connection(c);
}

void update_events(NetConnection* c) {
    if (c->fd < 0 || c->key == 0)
        return;
    uint32_t events;
    if (c->state == NET_CONN_CONNECTING) {
        events = EPOLLOUT;
    } else {
        // Readable events stay on while blocks come and go, and are turned
        // off only when data arrives with no block posted (read_step).
        events = EPOLLRDHUP;
        if (c->reading && !c->sync_reader && !c->parked)
            events |= EPOLLIN;
        if (!c->out.empty())
            events |= EPOLLOUT;
    }
    if (events != c->watched) {
        modify_watch(*c->loop, c->key, c->fd, events);
        c->watched = events;
    }
}

namespace {

// What one step of the assembler means for the connection; true when the
// block took a whole frame and reading may go on.
bool take_result(Transport& t, NetConnection* c, BufferControlBlock* b,
                 const kvln::FrameAssembler::Result& r, PendingList& pending) {
    switch (r.kind) {
    case kvln::FrameAssembler::Result::Frame:
        finish_receive(c, b, r.bytes, pending);
        return true;
    case kvln::FrameAssembler::Result::WouldBlock:
        return false;
    case kvln::FrameAssembler::Result::Overflow:
        // The block keeps what fit; the rest of the frame can not be
        // resynchronised.
        finish_receive(c, b, r.bytes, pending);
        drop_connection(t, c, "frame longer than the posted buffers", pending);
        return false;
    case kvln::FrameAssembler::Result::Closed:
        drop_connection(t, c, "closed by the peer", pending);
        return false;
    case kvln::FrameAssembler::Result::ClosedMidFrame:
        drop_connection(t, c, "closed by the peer in the middle of a frame", pending);
        return false;
    case kvln::FrameAssembler::Result::WrongTag:
        drop_connection(t, c, "frame without the KVLN tag", pending);
        return false;
    case kvln::FrameAssembler::Result::TooLong:
        drop_connection(t, c, "frame longer than the maximum payload", pending);
        return false;
    case kvln::FrameAssembler::Result::Error:
        drop_connection(t, c, "read failed", pending);
        return false;
    }
    return false;
}

kvln::FrameAssembler::Result step_front(Transport& t, NetConnection* c) {
    SocketSource source{t.api, c};
    kvln::StreamReader reader{read_socket, &source};
    BufferControlBlock* b = c->receive_list.front();
    kvln::ByteSpan spans[4];
    int n = block_spans(b, spans);
    return c->rx.step(reader, spans, n, c->max_payload);
}

} // namespace

// Takes whole frames into the posted blocks, one after the other, as long as
// blocks are posted and bytes are there.
void read_step(Transport& t, NetConnection* c, PendingList& pending) {
    if (c->receive_list.empty())
        c->reading = false; // the frame waits in the socket until a block is posted
    for (int budget = 256; budget > 0 && c->state == NET_CONN_CONNECTED; --budget) {
        if (c->receive_list.empty())
            break;
        BufferControlBlock* b = c->receive_list.front();
        if (!take_result(t, c, b, step_front(t, c), pending))
            break;
    }
    // Out of budget with frames already read and blocks waiting for them: no
    // socket event will come for bytes that are no longer in the socket.
    if (c->state == NET_CONN_CONNECTED && !c->receive_list.empty() && c->rx.has_buffered())
        kick(c);
    update_events(c);
}

bool read_one(Transport& t, NetConnection* c, PendingList& pending) {
    if (c->state != NET_CONN_CONNECTED || c->receive_list.empty())
        return false;
    BufferControlBlock* b = c->receive_list.front();
    const kvln::FrameAssembler::Result r = step_front(t, c);
    if (r.kind == kvln::FrameAssembler::Result::WouldBlock)
        return false;
    take_result(t, c, b, r, pending);
    return true;
}

void wake_sync_reader(NetConnection* c) {
    wake_reader(c);
}

// Sends queued frames while the socket takes them.
void flush_out(Transport& t, NetConnection* c, PendingList& pending) {
    while (!c->out.empty()) {
        iovec iov[16];
        int count = 0;
        size_t asked = 0;
        for (auto it = c->out.begin(); it != c->out.end() && count < 16; ++it, ++count) {
            iov[count].iov_base = it->bytes.data() + it->sent;
            iov[count].iov_len = it->bytes.size() - it->sent;
            asked += iov[count].iov_len;
        }
        ssize_t n = t.api->send(c->fd, iov, count);
        if (n < 0) {
            if (would_block(errno))
                break;
            drop_connection(t, c, "send failed", pending);
            return;
        }
        size_t left = static_cast<size_t>(n);
        while (!c->out.empty()) {
            OutFrame& f = c->out.front();
            size_t take = std::min(left, f.bytes.size() - f.sent);
            f.sent += take;
            c->out_bytes -= take;
            left -= take;
            if (f.sent < f.bytes.size())
                break;
            BufferControlBlock* b = f.block;
            uint32_t frame_length = f.frame_length;
            c->out.pop_front();
            if (b) {
                c->send_list.remove(b);
                b->bytes_transferred = frame_length;
                complete_block(b, NET_STATUS_OK, pending);
            }
        }
        if (static_cast<size_t>(n) < asked)
            break; // the socket is full
    }
    update_events(c);
}

// Sends the block's frame at once when nothing waits before it; what the
// socket does not take is kept and sent when it becomes writable.
uint16_t send_frame(Transport& t, NetConnection* c, BufferControlBlock* b, PendingList& pending) {
    kvln::ByteSpan spans[4] = {};
    int n = block_spans(b, spans);
    size_t payload = kvln::spans_size(spans, n);
    uint32_t frame_length = static_cast<uint32_t>(payload + kvln::kHeaderSize);
    uint8_t header[kvln::kHeaderSize];
    kvln::encode_header(header, static_cast<uint16_t>(payload));

    size_t sent = 0;
    uint16_t rc = NET_OK;
    if (c->out.empty()) {
        iovec iov[5];
        iov[0].iov_base = header;
        iov[0].iov_len = kvln::kHeaderSize;
        int count = 1;
        for (int i = 0; i < n; ++i)
            if (spans[i].size > 0) {
                iov[count].iov_base = spans[i].data;
                iov[count].iov_len = spans[i].size;
                ++count;
            }
        ssize_t r = t.api->send(c->fd, iov, count);
        if (r < 0 && !would_block(errno))
            rc = NETERR_INTERNAL_FAULT; // the drop follows on the transport thread
        sent = r > 0 ? static_cast<size_t>(r) : 0;
        if (sent == frame_length) {
            c->send_list.remove(b);
            b->bytes_transferred = frame_length;
            complete_block(b, NET_STATUS_OK, pending);
            return NET_OK;
        }
    }
    if (c->out_bytes + (frame_length - sent) > kMaxQueuedBytes) {
        // The peer has stopped reading: holding more would let it grow our
        // memory without bound. The block completes with 10 in the drop.
        drop_connection(t, c, "the peer does not read what is sent", pending);
        return NETERR_CONNECTION_TERMINATED;
    }
    const bool queued = orvl::osglue::guarded(
        [&] {
            OutFrame f;
            f.frame_length = frame_length;
            f.block = b;
            f.bytes.reserve(frame_length - sent);
            size_t pos = 0;
            auto append = [&](const uint8_t* p, size_t size) {
                if (pos + size > sent) {
                    size_t skip = sent > pos ? sent - pos : 0;
                    f.bytes.insert(f.bytes.end(), p + skip, p + size);
                }
                pos += size;
            };
            append(header, kvln::kHeaderSize);
            for (int i = 0; i < n; ++i)
                append(spans[i].data, spans[i].size);
            const size_t queued_bytes = f.bytes.size();
            c->out.push_back(std::move(f));
            c->out_bytes += queued_bytes;
            return true;
        },
        [] { return false; });
    if (!queued) {
        // Nothing of the frame went out: the block leaves the list and the
        // call answers out of memory, so that its caller may free it.
        if (sent == 0) {
            c->send_list.remove(b);
            throw std::bad_alloc();
        }
        // Part of it is on the wire and the rest has no room: the stream
        // cannot stay in step, so the connection goes (its blocks end with 10).
        drop_connection(t, c, "out of memory in the middle of a frame", pending);
        return NETERR_CONNECTION_TERMINATED;
    }
    update_events(c);
    return rc;
}

void cancel_receive(NetConnection* c, BufferControlBlock* b) {
    if (c->receive_list.front() == b) {
        // It may hold the first part of the current frame.
        kvln::ByteSpan spans[4];
        int n = block_spans(b, spans);
        c->rx.block_withdrawn(spans, n);
    }
    c->receive_list.remove(b);
}

void cancel_send(NetConnection* c, BufferControlBlock* b) {
    for (auto it = c->out.begin(); it != c->out.end(); ++it) {
        if (it->block != b)
            continue;
        if (it->sent == 0) {
            c->out_bytes -= it->bytes.size();
            c->out.erase(it);
        } else {
            it->block = nullptr; // partly on the wire: the rest still goes
        }
        break;
    }
    c->send_list.remove(b);
}

void connect_event(Transport& t, NetConnection* c, uint32_t events, PendingList& pending) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
        NetDebugOutput("sockline: connect failed, errno %d", err);
        drop_connection(t, c, "connect failed", pending);
        return;
    }
    c->state = NET_CONN_CONNECTED;
    t.api->local_address(c->fd, &c->local);
    update_events(c);
    queue_connection_callback(Pending::Connect, c->connect_callback, c, pending);
}

// Closes the socket and completes every block with status 10.
void close_connection(Transport& t, NetConnection* c, PendingList& pending) {
    wake_sync_reader(c);
    if (c->fd >= 0) {
        remove_watch(*c->loop, c->key, c->fd);
        t.api->closesocket(c->fd);
        c->fd = -1;
        c->key = 0;
        c->watched = 0;
    }
    if (c->counted) {
        c->counted = false;
        std::unique_lock<std::shared_mutex> reg(t.reg_mu);
        --t.connection_count;
    }
    // Closing never stops half-way for want of memory: a block whose
    // callback finds no room completes without it.
    auto terminated = [&](BufferControlBlock* b) {
        orvl::osglue::guarded(
            [&] { complete_block(b, NET_STATUS_TERMINATED, pending); },
            [] { NetDebugOutput("sockline: no memory to call back a closed block"); });
    };
    while (BufferControlBlock* b = c->send_list.pop_front())
        terminated(b);
    while (BufferControlBlock* b = c->receive_list.pop_front())
        terminated(b);
    c->out.clear(); // the deque's memory goes with the record
    c->out_bytes = 0;
    c->rx.reset();
}

void drop_connection(Transport& t, NetConnection* c, const char* reason, PendingList& pending) {
    if (c->state == NET_CONN_DROPPED)
        return;
    NetDebugOutput("sockline: connection dropped: %s", reason);
    if (c->state == NET_CONN_CONNECTING) {
        if (c->outgoing)
            queue_connection_callback(Pending::Connect, c->connect_callback, nullptr, pending);
        close_connection(t, c, pending);
        c->state = NET_CONN_DROPPED;
        unlink_connection(t, c);
        return;
    }
    close_connection(t, c, pending);
    c->state = NET_CONN_DROPPED;
    queue_connection_callback(Pending::Drop, c->drop_callback, c, pending);
}

} // namespace orvl::sockline

NetConnection::~NetConnection() {
    if (wait_fd >= 0)
        close(wait_fd);
}
