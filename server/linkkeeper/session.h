// Sessions and request records of the session manager, shared by its
// source files.
#pragma once

#include "linkkeeper/linkkeeper.h"
#include "sockline/sockline.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvl::linkkeeper {

struct Session;

// A dropped session kept until late transport completions are over, and
// when it was dropped.
struct Retired {
    uint64_t since = 0;
    std::shared_ptr<Session> session;
};

struct AttachedHandle {
    uint32_t value;
    SMHandleDropCallback dropped;
};

// One reply frame handed to the transport: its block and the state its
// completion touches. It keeps itself alive (`self`) until the transport
// has completed the block, so a completion that comes after the sender
// stopped waiting, or after the session went, finds it alive.
struct SendState {
    BufferControlBlock block{};
    std::weak_ptr<Session> session; // dropped when the send fails
    std::shared_ptr<SendState> self;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    uint16_t status = 0;
};

// The send lock of a session: taken by the first reply segment of a
// request, given up when the request is released (waits on the process
// clock).
class SendLock {
public:
    bool acquire(int64_t timeout_ms);
    void release();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};

struct Session : std::enable_shared_from_this<Session> {
    uint32_t id = 0;
    NetConnection* connection = nullptr;
    std::atomic<uint16_t> state{SM_STATE_WATCHED};
    std::atomic<uint32_t> last_frame{0};
    std::atomic<uint32_t> receive_failures{0};
    std::atomic<uint32_t> send_failures{0};
    std::atomic<bool> dropped{false}; // set under Module::mu as it leaves the list
    // Under Module::mu: the session holds one of the Max Clients slots (the
    // server's own clients do not).
    bool counted = true;
    // Under Module::mu: the session counts against the cap of `account`.
    bool account_counted = false;
    std::string account;
    // Under Module::mu: a session over its account's cap, counted among
    // the refusals that wait for their answer.
    bool refusing = false;
    // Requests handed to the request engine and not yet handed back.
    std::atomic<int> in_flight{0};
    SMPeerInfo peer;
    // The connection's largest payload as this session last set it: asked
    // by every reply, and changed only by a negotiation of the session.
    std::atomic<uint16_t> max_packet{0};

    std::vector<std::unique_ptr<SMRequest>> requests;
    // Held by a worker while it posts a buffer again, and by the drop
    // before the connection is closed: no buffer is posted on a connection
    // handle that the transport may have freed and given out again.
    std::mutex post_mu;

    SendLock send_lock;

    std::mutex handles_mu;
    std::vector<AttachedHandle> handles;

    // The session's place on the retired list, made with the session so
    // that retiring it needs no memory.
    std::list<Retired> retire_node;
};

} // namespace orvl::linkkeeper

// A receive buffer with its transport block.
struct SMRequest {
    BufferControlBlock block{};
    orvl::linkkeeper::Session* session = nullptr;
    // Keeps the session alive from the frame's arrival until release.
    std::shared_ptr<orvl::linkkeeper::Session> hold;
    std::vector<uint8_t> buffer;
    uint16_t received = 0;
    bool holds_send_lock = false;
    NetSegment segments[4] = {};
    uint16_t segment_count = 0;
    // The state of this request's last reply frame, taken again for the
    // next one once the transport has completed it.
    std::shared_ptr<orvl::linkkeeper::SendState> last_send;
};

namespace orvl::linkkeeper {

struct Module {
    std::mutex mu; // session list, count, retired list
    std::map<Session*, std::shared_ptr<Session>> sessions;
    // Dropped sessions kept until late transport completions are over.
    std::list<Retired> retired;
    uint16_t count = 0; // sessions made or being made, but the server's own
    uint16_t max_clients = 105;
    uint16_t max_requests = 1;
    SMRequestSink sink = nullptr;
    void* sink_context = nullptr;
    uint32_t next_id = 1;
    uint32_t check_interval_ms = 1000;
    uint32_t alive_interval_ms = 300000;
    // Live sessions by account name, and the cap on them (0: none).
    std::map<std::string, uint32_t> per_account;
    uint32_t max_per_account = 16;
    // Sessions over their account's cap not yet ended (at most the cap).
    uint32_t refusing = 0;
    bool running = false;
};

Module& module();

// Makes the session of an accepted connection (its slot is counted
// already). A session that fails half-way is destroyed with its connection;
// false only when nothing was made (the caller closes the connection).
bool make_session(NetConnection* connection);
// Unlinks the session and has a drop thread end it.
void drop_session(Session* session);
// Hands attached values to their callbacks and closes the connection.
void destroy_session(const std::shared_ptr<Session>& s);
// The drop threads: started with the module, stopped (after ending what is
// queued) at its shutdown. Without them a session is ended at once on the
// caller's thread.
void start_drop_threads();
void stop_drop_threads();
void end_session_later(const std::shared_ptr<Session>& s);
// The live session of a connection, or null.
std::shared_ptr<Session> find_session(NetConnection* connection);
// True on a transport thread while it hands a received frame to the sink.
bool in_receive_callback();
// Posts the request's buffer for the next frame.
uint16_t post_request(Session& s, SMRequest& r);
// Posts it again unless the session is being dropped (workers).
uint16_t repost_request(Session& s, SMRequest& r);
// Frees retired sessions older than the grace time (all of them with 0).
void free_retired(uint64_t grace_ms);
// What SMGetStartFailure tells: why the service did not listen (`err` the
// errno of the failed publication), or nothing after a start.
void note_start_failure(int err);
void clear_start_failure();

} // namespace orvl::linkkeeper
