// Process-wide state of the transport and the records behind its handles.
// Everything here is guarded by Transport::mu; callbacks are collected while
// it is held and called after it is released (callbacks.h).
#pragma once

#include "localsock/sockapi.h"
#include "sockline/assembler.h"
#include "sockline/blocklist.h"
#include "sockline/frame.h"
#include "sockline/sockline.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sockline {

inline constexpr uint16_t kConnectionSignature = 0x82A7;
inline constexpr uint16_t kServiceSignature = 0x89A7;
// Output a connection may hold for a peer that does not read; a send beyond
// it drops the connection.
inline constexpr size_t kMaxQueuedBytes = 16u << 20;

// Bytes of one frame still to go out, copied so that the caller's segments
// are free once the frame is queued.
struct OutFrame {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    uint32_t frame_length = 0;
    BufferControlBlock* block = nullptr; // null once cancelled
};

} // namespace sockline

struct NetConnection {
    uint16_t signature = sockline::kConnectionSignature;
    uint64_t key = 0; // names the socket in the event loop
    int fd = -1;
    NetDropCallback drop_callback = nullptr;
    NetConnectCallback connect_callback = nullptr;
    sockline::BlockList send_list;
    sockline::BlockList receive_list;
    uint8_t state = NET_CONN_CONNECTING;
    uint8_t outgoing = 0;
    SockAddr4 peer{};
    SockAddr4 local{};
    bool peer_uid_known = false; // local sockets tell the peer's user id
    uint32_t peer_uid = 0;
    uint16_t max_payload = NET_DEFAULT_MAX_PAYLOAD;

    kvln::FrameAssembler rx; // fills the first posted block
    std::deque<sockline::OutFrame> out;
    size_t out_bytes = 0; // bytes of `out` not yet sent
    uint32_t watched = 0; // epoll events asked for
    bool reading = false; // readable events wanted: a block was posted since the last idle read
    bool counted = false; // counted in the connection count
    int refs = 1;         // the list's reference plus one per pending callback
};

namespace sockline {

struct NetService {
    uint16_t signature = kServiceSignature;
    std::string name;
    NetAcceptCallback accept = nullptr;
    uint16_t port = 0;
    struct Socket {
        int fd;
        uint64_t key;
    };
    std::vector<Socket> listeners; // one stream socket per listening address
    std::vector<Socket> probes;    // one datagram socket per listening address
};

// What a key of the event loop stands for.
struct Watch {
    enum Kind { Wake, Connection, Listener, Probe } kind;
    NetConnection* connection = nullptr;
    NetService* service = nullptr;
    int fd = -1;
};

// A callback to call once the lock is released.
struct Pending {
    enum Kind { Block, Connect, Accept, Drop } kind;
    BufferControlBlock* block = nullptr;
    NetCompletionCallback block_fn = nullptr;
    NetConnection* connection = nullptr; // holds a reference while pending
    void (*connection_fn)(NetConnection*) = nullptr;
};
using PendingList = std::vector<Pending>;

// One run of the event loop thread, with the descriptors it owns.
struct Loop {
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Loop();
};

struct Transport {
    std::mutex mu;
    std::recursive_mutex callback_mu; // calls back one at a time, like one window thread
    int init_count = 0;
    const SockApi* api = nullptr;
    uint16_t server_mode = 1; // 0 to 3: which socket layer
    uint16_t probe_mode = 1;  // "Server Mode" as stored: the probe's digit
    std::shared_ptr<Loop> loop;
    uint64_t next_key = 1;
    std::unordered_map<uint64_t, Watch> watches;
    std::unordered_set<NetConnection*> connections;
    std::vector<std::unique_ptr<NetService>> services;
    uint16_t connection_count = 0;
    int spare_fd = -1;               // given up to accept one connection when descriptors run out
    std::vector<uint64_t> kicks;     // connections with frames read ahead for new blocks
    std::atomic<bool> kicked{false}; // kicks is not empty
};

Transport& transport();

// Event loop (loop.cpp).
bool start_loop(Transport& t);
void stop_loop(Transport& t, PendingList& pending);
uint64_t add_watch(Transport& t, int fd, Watch w, uint32_t events);
void modify_watch(Transport& t, uint64_t key, int fd, uint32_t events);
void remove_watch(Transport& t, uint64_t key, int fd);
bool on_loop_thread(const Transport& t);
// Has the loop look at a connection again (read-ahead frames for a new block).
void kick(Transport& t, NetConnection* c);

// Callbacks (callbacks.cpp). run_pending takes the callback lock; never call
// it with Transport::mu held.
void complete_block(BufferControlBlock* b, uint16_t status, PendingList& pending);
void queue_connection_callback(Pending::Kind kind, void (*fn)(NetConnection*), NetConnection* c,
                               PendingList& pending);
void run_pending(PendingList& pending);
void release_connection(Transport& t, NetConnection* c); // with mu held
bool in_callback();                                      // the calling thread is running a callback

// Connections (connection.cpp), all with mu held.
NetConnection* find_connection(Transport& t, NetConnection* handle);
void update_events(Transport& t, NetConnection* c);
void read_step(Transport& t, NetConnection* c, PendingList& pending);
void flush_out(Transport& t, NetConnection* c, PendingList& pending);
void connect_event(Transport& t, NetConnection* c, uint32_t events, PendingList& pending);
void drop_connection(Transport& t, NetConnection* c, const char* reason, PendingList& pending);
void close_connection(Transport& t, NetConnection* c, PendingList& pending);
void unlink_connection(Transport& t, NetConnection* c);
void link_connection(Transport& t, NetConnection* c);
uint16_t send_frame(Transport& t, NetConnection* c, BufferControlBlock* b, PendingList& pending);
void cancel_receive(NetConnection* c, BufferControlBlock* b);
void cancel_send(NetConnection* c, BufferControlBlock* b);

// Services (service.cpp), with mu held.
NetService* find_service(Transport& t, const char* name);
uint16_t open_service_sockets(Transport& t, NetService* s);
void close_service_sockets(Transport& t, NetService* s);
void accept_event(Transport& t, NetService* s, int fd, PendingList& pending);
void probe_event(Transport& t, int fd);

// Diagnostics.
void report_error(const char* call, uint16_t code);
const char* error_name(uint16_t code);

} // namespace sockline
