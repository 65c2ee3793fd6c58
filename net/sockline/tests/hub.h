// Records what the transport calls back, for tests that wait for it, and an
// echo service built on the transport's callbacks.
#pragma once

#include "sockline/sockline.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hub {

struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<NetConnection*> accepted;
    std::vector<NetConnection*> connected; // null entries: failed connects
    std::vector<NetConnection*> dropped;
    std::vector<BufferControlBlock*> completed;
};

Events& events();
void reset();
// Forgets completed blocks (blocks on the stack reuse addresses).
void forget_blocks();

// Waits until pred() holds (checked under the lock); false after timeout.
bool wait(const std::function<bool()>& pred, int timeout_ms = 10000);

void on_accept(NetConnection* c);
void on_connect(NetConnection* c);
void on_drop(NetConnection* c);
void on_block(BufferControlBlock* b);

// Connects to 127.0.0.1:port (or the local socket of port in mode 0) and
// waits for the connection; null when it failed.
NetConnection* connect_to(uint16_t port, int timeout_ms = 10000);

// A receive block with its own buffer.
struct RxBlock {
    BufferControlBlock bcb{};
    std::vector<uint8_t> buffer;
    explicit RxBlock(size_t size, int segments = 1);
};

// A send block over the caller's bytes, split into `segments` parts.
struct TxBlock {
    BufferControlBlock bcb{};
    std::vector<uint8_t> bytes;
    TxBlock(const std::vector<uint8_t>& payload, int segments = 1);
};

// With the lock held (inside wait()).
bool completed(const BufferControlBlock* b);
// Taking the lock.
bool is_completed(const BufferControlBlock* b);
size_t accepted_count();
NetConnection* accepted_at(size_t index); // null when there is none
size_t dropped_count();
NetConnection* connected_at(size_t index);
size_t connected_count();

// Echo service: every accepted connection gets its maximum payload set to
// `max_payload`, a drop callback and a posted receive; each frame received
// is sent back and the receive posted again. A dropped connection is ended
// (NetTerminateConnection) and its record freed.
void start_echo(uint16_t max_payload = NET_DEFAULT_MAX_PAYLOAD);
void stop_echo(); // releases the per-connection records
size_t echo_frames();
// Echo connections held (dropped ones are ended and freed).
size_t echo_connections();
void on_echo_accept(NetConnection* c);

} // namespace hub
