// Callback recorder and echo service of the transport tests.
#include "hub.h"

#include "peerdir/peerdir.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <list>

namespace hub {

// Collects the transport's callbacks into one shared Events record and lets test threads wait on
// it. The callbacks append through record(), which takes the lock, changes a list and wakes the
// waiters; wait() checks its condition under that same lock. RxBlock and TxBlock build the blocks
// whose completion is recorded. The echo service further down keeps its own connection records
// under a second mutex and adds to Events only its accepted and dropped connections.
Events& events() {
    static Events e;
    return e;
}

void reset() {
    Events& e = events();
    std::lock_guard<std::mutex> lock(e.mu);
    e.accepted.clear();
    e.connected.clear();
    e.dropped.clear();
    e.completed.clear();
}

// The predicate runs with the mutex held and so must read events() directly. Calling a locking
// reader such as is_completed() or accepted_count() from it would lock the same non-recursive
// mutex twice.
bool wait(const std::function<bool()>& pred, int timeout_ms) {
    Events& e = events();
    std::unique_lock<std::mutex> lock(e.mu);
    return e.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

void forget_blocks() {
    std::lock_guard<std::mutex> lock(events().mu);
    events().completed.clear();
}

namespace {
// The change is made under the lock so that a waiter cannot check its predicate, miss the change
// and then sleep through the notification.
template <class F> void record(F f) {
    Events& e = events();
    {
        std::lock_guard<std::mutex> lock(e.mu);
        f(e);
    }
    e.cv.notify_all();
}
} // namespace

void on_accept(NetConnection* c) {
    // Registered before the connection is recorded, so a test that sees it in the list can already
    // count on its drop being noted.
    NetRegisterDropCallback(c, on_drop);
    record([&](Events& e) { e.accepted.push_back(c); });
}
void on_connect(NetConnection* c) {
    record([&](Events& e) { e.connected.push_back(c); });
}
void on_drop(NetConnection* c) {
    record([&](Events& e) { e.dropped.push_back(c); });
}
void on_block(BufferControlBlock* b) {
    record([&](Events& e) { e.completed.push_back(b); });
}

// Takes the first entry added after the call as its own, so two connects must not overlap. Both a
// timeout and a recorded null give null.
NetConnection* connect_to(uint16_t port, int timeout_ms) {
    uint8_t address[18];
    address[0] = 16;
    address[1] = 0;
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    // Counted before the connect starts, since the callback may run before that call returns.
    size_t before;
    {
        std::lock_guard<std::mutex> lock(events().mu);
        before = events().connected.size();
    }
    if (NetConnectToServiceByAddress(on_connect, address) != NET_OK)
        return nullptr;
    NetConnection* c = nullptr;
    wait(
        [&] {
            if (events().connected.size() <= before)
                return false;
            c = events().connected[before];
            return true;
        },
        timeout_ms);
    return c;
}

// Equal parts, with the last taking the remainder: 65535 bytes in 2 segments become 32767 and
// 32768. Each part must fit 16 bits. The segments point into this object's buffer, so a copied
// block would still point at the original's.
RxBlock::RxBlock(size_t size, int segments) : buffer(size) {
    bcb.callback = on_block;
    bcb.segment_count = static_cast<uint16_t>(segments);
    size_t part = segments > 0 ? size / static_cast<size_t>(segments) : 0;
    size_t pos = 0;
    for (int i = 0; i < segments; ++i) {
        size_t len = i == segments - 1 ? size - pos : part;
        bcb.segments[i].data = buffer.data() + pos;
        bcb.segments[i].length = static_cast<uint16_t>(len);
        pos += len;
    }
}

// Keeps its own copy of the payload, which has to live until the send completes and lets a test
// compare the echo with it. 60001 bytes in 3 segments become 20000, 20000 and 20001.
TxBlock::TxBlock(const std::vector<uint8_t>& payload, int segments) : bytes(payload) {
    bcb.callback = on_block;
    bcb.segment_count = static_cast<uint16_t>(segments);
    size_t part = segments > 0 ? bytes.size() / static_cast<size_t>(segments) : 0;
    size_t pos = 0;
    for (int i = 0; i < segments; ++i) {
        size_t len = i == segments - 1 ? bytes.size() - pos : part;
        bcb.segments[i].data = bytes.data() + pos;
        bcb.segments[i].length = static_cast<uint16_t>(len);
        pos += len;
    }
}

// Blocks are matched by address alone, so an old entry would make a new block at the same address
// look finished.
bool completed(const BufferControlBlock* b) {
    for (BufferControlBlock* x : events().completed)
        if (x == b)
            return true;
    return false;
}

bool is_completed(const BufferControlBlock* b) {
    std::lock_guard<std::mutex> lock(events().mu);
    return completed(b);
}

size_t accepted_count() {
    std::lock_guard<std::mutex> lock(events().mu);
    return events().accepted.size();
}

NetConnection* accepted_at(size_t index) {
    std::lock_guard<std::mutex> lock(events().mu);
    return index < events().accepted.size() ? events().accepted[index] : nullptr;
}

size_t dropped_count() {
    std::lock_guard<std::mutex> lock(events().mu);
    return events().dropped.size();
}

NetConnection* connected_at(size_t index) {
    std::lock_guard<std::mutex> lock(events().mu);
    return index < events().connected.size() ? events().connected[index] : nullptr;
}

size_t connected_count() {
    std::lock_guard<std::mutex> lock(events().mu);
    return events().connected.size();
}

// Echo service ------------------------------------------------------------

namespace {

struct EchoConn {
    NetConnection* connection = nullptr;
    BufferControlBlock rx{};
    std::vector<uint8_t> buffer;
};

// One per echoed frame, on the heap, as several sends may be under way at once. The block's owner
// points back here so that echo_sent can free it.
struct EchoTx {
    BufferControlBlock bcb{};
    std::vector<uint8_t> bytes;
};

// Guards g_conns only. It is never held together with the Events mutex here, so the two need no
// locking order.
std::mutex g_echo_mu;
std::list<std::unique_ptr<EchoConn>> g_conns;
std::atomic<uint16_t> g_max{NET_DEFAULT_MAX_PAYLOAD};
std::atomic<size_t> g_frames{0};

void echo_sent(BufferControlBlock* b) {
    delete static_cast<EchoTx*>(b->owner);
}

void echo_received(BufferControlBlock* b) {
    auto* ec = static_cast<EchoConn*>(b->owner);
    // A failed receive is not posted again; the record stays until the drop callback or stop_echo
    // removes it.
    if (b->status != NET_STATUS_OK)
        return;
    ++g_frames;
    auto* tx = new EchoTx;
    // The payload is copied out before the receive is posted again, because the next frame may
    // overwrite the buffer from then on.
    tx->bytes.assign(ec->buffer.begin(), ec->buffer.begin() + b->bytes_transferred);
    tx->bcb.owner = tx;
    tx->bcb.callback = echo_sent;
    tx->bcb.segment_count = 1;
    tx->bcb.segments[0].data = tx->bytes.data();
    tx->bcb.segments[0].length = static_cast<uint16_t>(tx->bytes.size());
    NetListen(ec->connection, &ec->rx);
    uint16_t rc = NetSend(ec->connection, &tx->bcb);
    if (rc == NETERR_INVALID_CONN_HANDLE || rc == NETERR_INVALID_PARAMETER)
        delete tx; // refused before it was queued
}

// A dropped echo connection is recorded, then ended and its record freed:
// the transport has completed its blocks before it reports the drop.
void on_echo_drop(NetConnection* c) {
    on_drop(c);
    NetTerminateConnection(c);
    std::lock_guard<std::mutex> lock(g_echo_mu);
    g_conns.remove_if([c](const std::unique_ptr<EchoConn>& ec) { return ec->connection == c; });
}

} // namespace

void on_echo_accept(NetConnection* c) {
    auto ec = std::make_unique<EchoConn>();
    ec->connection = c;
    ec->buffer.resize(g_max.load());
    ec->rx.owner = ec.get();
    ec->rx.callback = echo_received;
    ec->rx.segment_count = 1;
    ec->rx.segments[0].data = ec->buffer.data();
    ec->rx.segments[0].length = g_max.load();
    // Moving the unique_ptr into the list leaves the object where it is, so this pointer and those
    // stored in rx stay valid.
    EchoConn* raw = ec.get();
    {
        std::lock_guard<std::mutex> lock(g_echo_mu);
        g_conns.push_back(std::move(ec));
    }
    NetSetMaxPacketLen(c, g_max.load());
    NetRegisterDropCallback(c, on_echo_drop);
    record([&](Events& e) { e.accepted.push_back(c); });
    // Posted last: a frame may complete at once, and by then the record, the maximum and the drop
    // callback have to be in place.
    NetListen(c, &raw->rx);
}

// A new maximum applies to connections accepted afterwards; buffers already allocated keep their
// size.
void start_echo(uint16_t max_payload) {
    g_max = max_payload;
    g_frames = 0;
}

void stop_echo() {
    std::lock_guard<std::mutex> lock(g_echo_mu);
    g_conns.clear();
}

size_t echo_connections() {
    std::lock_guard<std::mutex> lock(g_echo_mu);
    return g_conns.size();
}

size_t echo_frames() {
    return g_frames.load();
}

} // namespace hub
