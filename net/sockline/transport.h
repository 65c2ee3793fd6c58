// Process-wide state of the transport and the records behind its handles.
//
// The sockets are spread over several event loops, each a thread with its
// own epoll descriptor. A connection belongs to one loop for its whole life:
// its record, its watch and its blocks are guarded by that loop's `mu`, and
// its callbacks run one at a time under that loop's callback lock. Callbacks
// are collected while `mu` is held and called after it is released.
//
// Lock order: Transport::mu, then a loop's mu (loop 0 before another when
// an accept hands a connection over), then Transport::reg_mu or a registry
// shard's mu (never both). No transport
// lock is held while a callback runs.
#pragma once

#include "localsock/sockapi.h"
#include "sockline/assembler.h"
#include "sockline/blocklist.h"
#include "sockline/frame.h"
#include "sockline/sockline.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvl::sockline {

inline constexpr uint16_t kConnectionSignature = 0x82A7;
inline constexpr uint16_t kServiceSignature = 0x89A7;
// Event loops a run of the transport starts at most.
inline constexpr size_t kMaxEventThreads = 64;
// Loops of a process that serves, where "Event Threads" leaves the count
// open: sessions up to this many each get a loop of their own, so that a
// reply never waits behind the other sessions of its loop.
inline constexpr size_t kServingEventThreads = kMaxEventThreads;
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

struct Loop;

} // namespace orvl::sockline

struct NetConnection {
    uint16_t signature = orvl::sockline::kConnectionSignature;
    orvl::sockline::Loop* loop = nullptr; // the event loop that serves it, for its whole life
    uint64_t key = 0;                     // names the socket in the event loop
    int fd = -1;
    NetDropCallback drop_callback = nullptr;
    NetConnectCallback connect_callback = nullptr;
    orvl::sockline::BlockList send_list;
    orvl::sockline::BlockList receive_list;
    uint8_t state = NET_CONN_CONNECTING;
    uint8_t outgoing = 0;
    SockAddr4 peer{};
    SockAddr4 local{};
    // The peer's user id, looked up on the first NetGetPeerUid (for loopback
    // TCP that reads the kernel's whole connection table, too slow to do for
    // every connection on an event thread).
    bool peer_uid_looked_up = false;
    bool peer_uid_known = false;
    uint32_t peer_uid = 0;
    uint16_t max_payload = NET_DEFAULT_MAX_PAYLOAD;

    orvl::sockline::kvln::FrameAssembler rx; // fills the first posted block
    std::deque<orvl::sockline::OutFrame> out;
    size_t out_bytes = 0; // bytes of `out` not yet sent
    uint32_t watched = 0; // epoll events asked for
    bool reading = false; // readable events wanted: a block was posted since the last idle read
    bool drained = false; // the last read emptied the socket; no read until it is readable again
    bool counted = false; // counted in the connection count
    int refs = 1;         // the loop's reference plus one per pending callback or waiter
    // A caller's thread reads the connection for the block it waits for
    // (NetWaitBlock). Reads are made with `loop->mu` held, by that thread or
    // the loop, never by both at once; while the reader polls the socket
    // unlocked (`sync_polling`), whoever completes a block or closes the
    // connection wakes it through `wait_fd`.
    bool sync_reader = false;
    bool sync_polling = false;
    // The last frame went to a waiting caller and the first posted block has
    // no callback: the loop leaves the socket's data for the next wait (it
    // still reads and drops when the peer hangs up).
    bool parked = false;
    int wait_fd = -1; // eventfd that wakes the reader; made on its first wait

    NetConnection() = default;
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;
    ~NetConnection();
};

namespace orvl::sockline {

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

// Callbacks of one loop's connections, called under that loop's callback lock.
struct PendingList {
    Loop* loop = nullptr;
    std::vector<Pending> items;
    bool wake_waiters = false; // a block without a callback completed
};

// One run of a loop's thread, with the descriptors it owns; the thread keeps
// it alive until it ends.
struct LoopRun {
    int epoll_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false}; // set under Loop::mu
    std::thread thread;
    ~LoopRun();
};

// An event loop. The records live as long as the process; a run of the
// transport starts a thread on the first `Transport::loop_count` of them.
struct Loop {
    size_t index = 0;
    std::mutex mu;                    // guards the fields below and every connection of the loop
    std::recursive_mutex callback_mu; // its connections call back one at a time
    std::condition_variable waiters;  // NetWaitBlock callers whose block the loop fills
    size_t sleepers = 0;              // callers waiting on `waiters` just now
    std::shared_ptr<LoopRun> run;     // null while no thread runs
    uint64_t next_key = 1;
    std::unordered_map<uint64_t, Watch> watches;
    std::unordered_set<NetConnection*> connections; // the live ones
    uint64_t unlinked = 0;                          // connections taken out of `connections` so far
    // Every connection of the loop until its last reference goes (dropped
    // ones stay while callbacks naming them wait).
    std::unordered_map<NetConnection*, std::unique_ptr<NetConnection>> owned;
    std::vector<uint64_t> kicks;     // connections with frames read ahead for new blocks
    std::vector<Pending> deferred;   // callbacks handed over by another loop's callback
    std::atomic<bool> kicked{false}; // kicks or deferred is not empty
    bool rescan = false;             // a kick found no room in `kicks`: look at every connection
    size_t load = 0;                 // connections assigned (guarded by Transport::reg_mu)
};

// Live handles and their loops, spread over shards by address so that
// callers of different connections do not meet on one lock in every call.
struct RegistryShard {
    alignas(64) std::mutex mu;
    std::unordered_map<NetConnection*, Loop*> map;
};
inline constexpr size_t kRegistryShards = 32;

struct Transport {
    RegistryShard registry[kRegistryShards];
    RegistryShard& shard_of(const NetConnection* c) {
        return registry[(reinterpret_cast<uintptr_t>(c) >> 6) % kRegistryShards];
    }

    std::mutex mu; // start and stop, the services, the settings below
    std::atomic<bool> started{false};
    int init_count = 0;
    const SockApi* api = nullptr;
    uint16_t server_mode = 1;                 // 0 to 3: which socket layer
    uint16_t probe_mode = 1;                  // "Server Mode" as stored: the probe's digit
    std::vector<std::unique_ptr<Loop>> loops; // never shrinks: stale handles may still look
    size_t loop_count = 0;                    // loops running (also under reg_mu)
    std::vector<std::unique_ptr<NetService>> services; // sockets on loop 0, under its mu too
    int spare_fd = -1; // given up to accept one connection when descriptors run out (loop 0)

    std::shared_mutex reg_mu; // guards the loops' load and the two below
    uint16_t connection_count = 0;
    size_t next_loop = 0; // where the search for the least loaded loop starts
};

Transport& transport();

// Event loops (loop.cpp).
// "Event Threads" in [Orvella Network Services], or one per processor.
size_t setting_event_threads();
// "Event Threads" when it is set, otherwise 0.
size_t configured_event_threads();
// With Transport::mu held and the loops running: starts loops until
// `count` run (at most kMaxEventThreads, and no more than take an eighth of
// the process's descriptors). A loop that cannot start ends the
// growth; those running keep serving. Allocates only under osglue::guarded.
void grow_loops(Transport& t, size_t count);
// With Transport::mu held; none runs when it fails (out of memory: throws
// std::bad_alloc).
bool start_loops(Transport& t, size_t count);
// With Transport::mu held on entry; released and taken again around the
// joins. Loops are detached instead when called from a callback. Callbacks
// still waiting for a loop stay in its `deferred`. Allocates nothing.
void stop_loops(Transport& t);
// The least loaded running loop, counted as holding one more connection.
Loop* assign_loop(Transport& t); // with reg_mu held exclusively
// With the loop's mu held.
uint64_t add_watch(Loop& l, int fd, Watch w, uint32_t events);
void modify_watch(Loop& l, uint64_t key, int fd, uint32_t events);
void remove_watch(Loop& l, uint64_t key, int fd);
bool on_loop_thread(const Loop& l);
Loop* current_loop(); // the loop whose thread is calling; null on other threads
// Has the loop look at a connection again (read-ahead frames for a new block).
// Never fails: without room to note the connection the loop looks at all.
void kick(NetConnection* c) noexcept;

// Callbacks (callbacks.cpp). run_pending takes the loop's callback lock;
// never call it with a transport lock held.
void complete_block(BufferControlBlock* b, uint16_t status, PendingList& pending);
void queue_connection_callback(Pending::Kind kind, void (*fn)(NetConnection*), NetConnection* c,
                               PendingList& pending);
// With `may_wait` false the callbacks go to the loop's thread when it is
// calling back just then, instead of waiting for it.
void run_pending(PendingList& pending, bool may_wait = true);
void release_connection(NetConnection* c); // with its loop's mu held; frees it at 0
bool in_callback();                        // the calling thread is running a callback
// Callbacks that belong on the loop's thread (drops and completions met by a
// caller reading for itself) go there; run here when the loop has stopped.
void run_on_loop(PendingList& pending);
// An empty pending list for `l` whose storage is reused on this thread, so
// that a call allocates nothing for it; given back with recycle_pending.
PendingList borrow_pending(Loop* l);
void recycle_pending(PendingList& pending);

// Connections (connection.cpp), all with the connection's loop's mu held.
// A live connection and its loop, locked; empty when the handle is not live.
struct LockedConnection {
    NetConnection* c = nullptr;
    std::unique_lock<std::mutex> lock;
};
LockedConnection lock_connection(Transport& t, NetConnection* handle); // no lock held
void update_events(NetConnection* c);
void read_step(Transport& t, NetConnection* c, PendingList& pending);
// Takes the next frame into the first posted block only; false when the
// socket has no more for it now (nothing changed but bytes read ahead).
bool read_one(Transport& t, NetConnection* c, PendingList& pending);
// Wakes a caller's thread that waits on the connection's socket.
void wake_sync_reader(NetConnection* c);
void flush_out(Transport& t, NetConnection* c, PendingList& pending);
void connect_event(Transport& t, NetConnection* c, uint32_t events, PendingList& pending);
void drop_connection(Transport& t, NetConnection* c, const char* reason, PendingList& pending);
void close_connection(Transport& t, NetConnection* c, PendingList& pending);
void unlink_connection(Transport& t, NetConnection* c);
// Makes a new connection live on its loop, which owns it from here.
// Takes the connection into its loop and the registry; out of memory it
// throws std::bad_alloc with nothing changed and `c` still owning it.
NetConnection* link_connection(Transport& t, std::unique_ptr<NetConnection>& c);
uint16_t send_frame(Transport& t, NetConnection* c, BufferControlBlock* b, PendingList& pending);
void cancel_receive(NetConnection* c, BufferControlBlock* b);
void cancel_send(NetConnection* c, BufferControlBlock* b);

// Services (service.cpp), with Transport::mu or loop 0's mu held (both
// to change them); the sockets with loop 0's mu held.
NetService* find_service(Transport& t, const char* name);
uint16_t open_service_sockets(Transport& t, NetService* s);
void close_service_sockets(Transport& t, NetService* s);
// Each accepted connection goes to the least loaded loop; its accept
// callback is queued in `handed` (one list per loop it went to).
void accept_event(Transport& t, NetService* s, int fd, std::vector<PendingList>& handed);
void probe_event(Transport& t, int fd);

// Diagnostics.
void report_error(const char* call, uint16_t code);
const char* error_name(uint16_t code);

} // namespace orvl::sockline
