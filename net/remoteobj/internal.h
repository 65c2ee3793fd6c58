// Internal state of the client: the process-wide settings, the connection
// records behind OBJ_CONN_HANDLE, and the request cycle that every
// operation runs.
#pragma once

#include "corekit/intlist.h"
#include "osglue/syssync.h"
#include "remoteobj/remoteobj.h"
#include "remoteobj/wire.h"
#include "sockline/sockline.h"

#include <atomic>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace orvl::remoteobj {

// Connection record flags.
enum : uint16_t {
    kConnecting = 0x01,
    kDropped = 0x02,
    kReceivePosted = 0x04,
    kSending = 0x08,
    kEventsPending = 0x10,
};

// One posted send or receive block. A block stays allocated until its
// completion callback has run, so that a late completion (after a time-out
// or a cancel that came too late) never touches a later request's block.
// Each connection owns one send and one receive block, made when it
// connects, which a request takes whenever their last use is through: a
// request needs no memory for its blocks then.
struct Block {
    BufferControlBlock bcb{};
    SysSemaphore semaphore = nullptr;
    bool is_receive = false;
    bool owned = false;                // one of the connection's own two: never freed by a request
    bool taken = false;                // the transport took it, so its callback will come
    std::atomic<bool> finished{false}; // completed: its fields may be read
    std::atomic<bool> released{false}; // the callback is through: it may be freed or reused
};

} // namespace orvl::remoteobj

struct ObjConnection;

namespace orvl::remoteobj {
// Entry of the process list of connections.
struct ConnLink {
    ListEntry link;
    ObjConnection* owner;
};
} // namespace orvl::remoteobj

struct ObjConnection {
    ObjConnection() = default;
    ObjConnection(const ObjConnection&) = delete;
    ObjConnection& operator=(const ObjConnection&) = delete;
    // Closes the lock and the semaphore (connect.cpp).
    ~ObjConnection();

    orvl::remoteobj::ConnLink node{{}, this}; // in the process list of connections
    std::atomic<uint16_t> flags{0};
    std::atomic<ObjConnCallback> activity{nullptr};
    std::atomic<ObjConnCallback> event{nullptr};
    std::atomic<NetConnection*> net{nullptr};
    SysMutex lock = nullptr;                // held from a request's begin to its end
    SysSemaphore reply_semaphore = nullptr; // count 0, maximum 1
    uint8_t reply[orvl::remoteobj::wire::kMaxFixedReply] = {};
    std::vector<uint8_t> spare; // takes reply bytes beyond what a request allows (sized at connect)
    std::unique_ptr<orvl::remoteobj::Block> own_send; // the connection's own blocks
    std::unique_ptr<orvl::remoteobj::Block> own_receive;
    std::vector<std::unique_ptr<orvl::remoteobj::Block>>
        retired;   // blocks whose callback is still due (room for a few made at connect)
    int users = 0; // calls working with the record (list mutex)
};

namespace orvl::remoteobj {

// Process state (process.cpp).
bool initialized();
uint32_t client_kind();
int reply_wait_ms(); // -1: no limit
uint16_t next_sequence();

// Looks a handle up in the process list and keeps the record alive until
// release(); null when the handle is not known.
ObjConnection* acquire(OBJ_CONN_HANDLE handle);
void release(ObjConnection* c);

// The fixed reply as handed to an operation's decoder.
struct Reply {
    std::span<const uint8_t> fixed; // the fixed reply (the connection's reply buffer)
    uint32_t got;                   // bytes received in all
    uint32_t data_got;              // bytes behind the fixed reply
    wire::ReplyHeader header;
};
// The operation's reader of a reply: a reference to a callable that lives
// for the whole exchange, so that passing one needs no memory.
class Decoder {
public:
    Decoder() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Decoder>)
        Decoder(F&& f) // NOLINT: converts like std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, const Reply& r) -> uint16_t {
              return (*static_cast<std::remove_reference_t<F>*>(o))(r);
          }) {}
    explicit operator bool() const { return call_ != nullptr; }
    uint16_t operator()(const Reply& r) const { return call_(object_, r); }

private:
    void* object_ = nullptr;
    uint16_t (*call_)(void*, const Reply&) = nullptr;
};

// Runs one request on the connection: begin, send, wait, check, decode
// (with the lock held, on status 0), end (activity and event callbacks).
uint16_t exchange(OBJ_CONN_HANDLE handle, wire::Request& request, const Decoder& decode = {});

// Largest payload of the connection, 0 when not known.
uint16_t max_payload(OBJ_CONN_HANDLE handle);

// Frees blocks whose callback has run; with wait, waits (briefly) for all.
void reap_blocks(ObjConnection* c, bool wait);

// Makes the connection's own blocks, room in its retired list and its spare
// reply room (for the largest frame of the connection), so that a request of
// a fixed size needs no memory; false when out of memory.
bool reserve_for_requests(ObjConnection* c);

} // namespace orvl::remoteobj
