// Requests and replies: the buffers handed to the request engine, the
// send lock and the send itself, and the values tied to a session.
#include "linkkeeper/session.h"
#include "osglue/boundary.h"

#include "osglue/sysclock.h"

#include <algorithm>
#include <chrono>

using namespace orvl::linkkeeper;

namespace {

constexpr int64_t kSendLockMs = 60000;
constexpr int64_t kSendWaitMs = 30000;

void on_sent(BufferControlBlock* block) {
    auto* st = static_cast<SendState*>(block->owner);
    std::shared_ptr<SendState> self;
    std::shared_ptr<Session> failed;
    {
        // Nothing of the state is touched after the lock: once it is done
        // its request may take it for the next frame.
        std::lock_guard<std::mutex> lock(st->mu);
        self = std::move(st->self); // the state may go with the last reference below
        st->done = true;
        st->status = block->completion_state;
        // A failed send drops the session (a cancelled one is a drop already).
        if (st->status != NET_BCB_COMPLETED && block->status != NET_STATUS_CANCELLED)
            failed = st->session.lock();
        st->cv.notify_all();
    }
    if (failed)
        drop_session(failed.get());
}

} // namespace

namespace orvl::linkkeeper {

bool SendLock::acquire(int64_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // A free lock is taken without reading the clock (its lock is the
    // whole process's).
    if (held_ && !orvl::osglue::clock::wait_ms(cv_, lock, timeout_ms, [&] { return !held_; }))
        return false;
    held_ = true;
    return true;
}

void SendLock::release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    cv_.notify_one();
}

} // namespace orvl::linkkeeper

uint16_t SMGetRequestBfr(SMRequest* request, uint8_t** buffer, uint16_t* length) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    if (!buffer || !length)
        return SMR_BAD_ARGUMENT;
    *buffer = request->buffer.data();
    *length = request->received;
    return SMR_OK;
}

uint16_t SMReleaseRequest(SMRequest* request) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    std::shared_ptr<Session> s = std::move(request->hold);
    request->hold.reset();
    request->segment_count = 0;
    if (request->holds_send_lock) {
        request->holds_send_lock = false;
        s->send_lock.release();
    }
    const uint16_t rc = repost_request(*s, *request);
    // Counted off last: a request answered on the transport's thread never
    // finds the send lock or the posting still held by this one.
    --s->in_flight;
    // `s` may hold the last reference: the session goes with it.
    return rc;
}

uint16_t SMAppendReply(SMRequest* request, const void* buffer, uint16_t length) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    Session& s = *request->hold;
    if (!request->holds_send_lock) {
        if (!s.send_lock.acquire(kSendLockMs))
            return SMR_SEND_LOCK;
        request->holds_send_lock = true;
        request->segment_count = 0;
    }
    if (request->segment_count >= 4)
        return SMR_TOO_MANY_SEGMENTS;
    request->segments[request->segment_count++] = {const_cast<void*>(buffer), length};
    return SMR_OK;
}

namespace {

// Hands the request's segments to the transport as one frame. A worker
// waits until the frame has gone out; on the transport's own thread (a
// request answered where it arrived) the wait could only delay the loop
// that sends what the socket did not take: the transport has copied those
// bytes, and a send that fails later drops the session.
// The state for the request's next frame: its last one when the transport
// has completed that (no completion of it can come any more), else a fresh
// one, so that a completion of an earlier frame still queued cannot mark
// this one done.
std::shared_ptr<SendState> next_send_state(const std::shared_ptr<Session>& s, SMRequest& request) {
    if (std::shared_ptr<SendState>& last = request.last_send) {
        std::lock_guard<std::mutex> lock(last->mu);
        if (last->done && !last->self) {
            last->block = BufferControlBlock{};
            last->done = false;
            last->status = 0;
            return last;
        }
    }
    auto st = std::make_shared<SendState>();
    st->session = s;
    request.last_send = st;
    return st;
}

uint16_t send_frame(const std::shared_ptr<Session>& s, SMRequest& request) {
    std::shared_ptr<SendState> st = next_send_state(s, request);
    BufferControlBlock& b = st->block;
    b.callback = on_sent;
    b.owner = st.get();
    b.segment_count = request.segment_count;
    for (uint16_t i = 0; i < request.segment_count; ++i)
        b.segments[i] = request.segments[i];
    st->self = st;
    const uint16_t net = NetSend(s->connection, &b);
    if (net == NETERR_OUT_OF_MEMORY) {
        // Nothing of the frame went out and the transport holds no block:
        // the session stays, the frame is not sent.
        std::lock_guard<std::mutex> lock(st->mu);
        st->self.reset();
        return SMR_NO_MEMORY;
    }
    if (net != NET_OK) {
        if (net == NETERR_INVALID_CONN_HANDLE || net == NETERR_INVALID_PARAMETER) {
            std::lock_guard<std::mutex> lock(st->mu);
            st->self.reset(); // the transport did not take the block
        }
        // Otherwise the block completes (or has completed) with an error.
        ++s->send_failures;
        drop_session(s.get());
        return SMR_TRANSPORT;
    }
    std::unique_lock<std::mutex> lock(st->mu);
    if (!st->done && in_receive_callback())
        return SMR_OK;
    // A frame the socket took at once is done here: no deadline to read.
    const bool done = st->done || orvl::osglue::clock::wait_ms(st->cv, lock, kSendWaitMs,
                                                               [&] { return st->done; });
    if (done && st->status == NET_BCB_COMPLETED)
        return SMR_OK;
    ++s->send_failures;
    lock.unlock();
    drop_session(s.get()); // failed, or still queued after the wait
    return SMR_TRANSPORT;
}

} // namespace

uint16_t SMSendReply(SMRequest* request) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    std::shared_ptr<Session> s = request->hold;
    uint16_t rc;
    if (!request->holds_send_lock || request->segment_count == 0) {
        rc = SMR_NOTHING_TO_SEND;
    } else if (s->dropped) {
        rc = SMR_TRANSPORT;
    } else {
        // Out of memory, nothing was handed to the transport; the request is
        // released below all the same.
        rc = orvl::osglue::guarded([&] { return send_frame(s, *request); },
                                   [] { return uint16_t(SMR_NO_MEMORY); });
        // A session over its account's cap ends once its refusal went out.
        if (rc == SMR_OK && s->peer.over_cap)
            drop_session(s.get());
    }
    SMReleaseRequest(request);
    return rc;
}

uint16_t SMGetMaxPacketLen(SMRequest* request) {
    if (!request || !request->session)
        return 0;
    Session& s = *request->session;
    // A session being dropped asks its connection, as it may be gone.
    if (const uint16_t known = s.max_packet.load(); known != 0 && !s.dropped)
        return known;
    return NetGetMaxPacketLen(s.connection);
}

uint16_t SMNegoPacketLen(SMRequest* request, uint16_t wanted, uint16_t* granted) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    if (!granted)
        return SMR_BAD_ARGUMENT;
    NetConnection* c = request->hold->connection;
    const uint16_t current = NetGetMaxPacketLen(c);
    // The receive buffers were sized when the session was made: never grant more.
    const uint16_t limit =
        std::min<uint16_t>(current, static_cast<uint16_t>(request->buffer.size()));
    *granted = std::min(wanted, limit);
    const uint16_t rc = NetSetMaxPacketLen(c, *granted);
    if (rc == NET_OK)
        request->hold->max_packet = *granted;
    return rc;
}

uint32_t SMGetClientHandle(SMRequest* request) {
    if (!request || !request->session)
        return 0;
    return request->session->id;
}

uint16_t SMSetSessionWatchFlag(SMRequest* request, uint16_t state) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    request->hold->state = state;
    return SMR_OK;
}

uint16_t SMAttachHandle(SMRequest* request, uint32_t value, SMHandleDropCallback dropped) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    Session& s = *request->hold;
    std::lock_guard<std::mutex> lock(s.handles_mu);
    if (s.dropped)
        return SMR_NO_SESSION; // the drop has taken the list already
    return orvl::osglue::guarded(
        [&] {
            s.handles.push_back({value, dropped});
            return uint16_t(SMR_OK);
        },
        [] { return uint16_t(SMR_NO_MEMORY); });
}

uint16_t SMRemoveHandle(SMRequest* request, uint32_t value) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    Session& s = *request->hold;
    std::lock_guard<std::mutex> lock(s.handles_mu);
    auto it = std::find_if(s.handles.begin(), s.handles.end(),
                           [&](const AttachedHandle& h) { return h.value == value; });
    if (it == s.handles.end())
        return SMR_BAD_FIRST;
    s.handles.erase(it);
    return SMR_OK;
}

bool SMIsOnlyRequest(SMRequest* request) {
    // A refusal of a session over its cap goes through a worker, which
    // waits for the send before the session ends.
    return request && request->hold && request->hold->in_flight.load() == 1 &&
           !request->hold->peer.over_cap;
}

uint16_t SMGetPeerInfo(SMRequest* request, SMPeerInfo* out) {
    if (!request || !request->session)
        return SMR_BAD_FIRST;
    if (!out)
        return SMR_BAD_ARGUMENT;
    *out = request->session->peer;
    return SMR_OK;
}

uint16_t SMSetOwnClient(SMRequest* request) {
    if (!request || !request->hold)
        return SMR_BAD_FIRST;
    Session& s = *request->hold;
    Module& m = module();
    std::lock_guard<std::mutex> lock(m.mu);
    if (s.counted && m.count > 0)
        --m.count;
    s.counted = false;
    return SMR_OK;
}
