// The reply storage of the indexing transport.
#include "indexwire/replystorage.h"

#include "osglue/boundary.h"

#include <cstring>
#include <new>

#include "indexwire/transportdefs.h"
#include "osglue/sysclock.h"

namespace orvl::indexwire {

// The caller must hold mutex_, and the iterator is good only while it does. Token and session must
// both match; empty entries are skipped.
ReplyStorage::List::iterator ReplyStorage::find(SessionKey session, uint32_t token) {
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
        if (*it && (*it)->token == token && (*it)->session == session)
            return it;
    return buffers_.end();
}

IsrDefs::ISTAT ReplyStorage::Create(SessionKey session, int32_t total, uint32_t* token) {
    if (total < 0 || total > kMaxStoredTotal)
        total = 0;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The buffer is allocated and zero-filled before the lock is taken, so a large one
            // does not hold up other sessions.
            auto s = std::make_unique<Stored>();
            s->session = session;
            s->total = total;
            s->data.assign(static_cast<size_t>(total), 0);
            s->lastUseMs = orvl::osglue::clock::now_ms();
            std::lock_guard<std::mutex> lock(mutex_);
            s->token = nextToken_;
            // Tokens run from 1 to kMaxToken and then start again at 1, so 0 is never handed out.
            nextToken_ = nextToken_ >= kMaxToken ? 1 : nextToken_ + 1;
            if (token)
                *token = s->token;
            buffers_.push_back(std::move(s));
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT ReplyStorage::Append(SessionKey session, uint32_t token, const void* bytes,
                                    int32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(session, token);
    if (it == buffers_.end())
        return IsrDefs::PARAMETER_ERROR;
    Stored& s = **it;
    // Subtracting keeps the test free of overflow, as position never exceeds total. With a total
    // of 10 and 8 bytes filled, 3 more are refused and change nothing, while 2 complete the
    // buffer.
    if (n < 0 || s.complete || s.total - s.position < n)
        return IsrDefs::CALL_ERROR;
    if (n > 0)
        std::memcpy(s.data.data() + s.position, bytes, static_cast<size_t>(n));
    s.position += n;
    s.lastUseMs = orvl::osglue::clock::now_ms();
    // From here position counts bytes read instead of bytes filled. A buffer with a total of 0 is
    // completed only by an Append of 0 bytes.
    if (s.position == s.total) {
        s.complete = true;
        s.position = 0;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT ReplyStorage::Read(SessionKey session, uint32_t token, int32_t max,
                                  std::vector<uint8_t>* out) {
    out->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(session, token);
    if (it == buffers_.end())
        return IsrDefs::PARAMETER_ERROR;
    Stored& s = **it;
    if (!s.complete || s.position >= s.total)
        return IsrDefs::CALL_ERROR;
    // With a total of 10 and a max of 4, successive reads give 4, 4 and 2 bytes. A negative max
    // counts as 0.
    int32_t n = s.total - s.position;
    if (max < n)
        n = max < 0 ? 0 : max;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // The copy comes before position moves, so a read that runs out of memory can be
            // repeated without losing bytes. The erase comes last because s refers into the entry
            // it destroys.
            out->assign(s.data.begin() + s.position, s.data.begin() + s.position + n);
            s.position += n;
            s.lastUseMs = orvl::osglue::clock::now_ms();
            if (s.position >= s.total)
                buffers_.erase(it);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT ReplyStorage::Take(SessionKey session, uint32_t token, std::vector<uint8_t>* data) {
    std::unique_ptr<Stored> s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = find(session, token);
        if (it == buffers_.end())
            return IsrDefs::PARAMETER_ERROR;
        // Unlinked under the lock but freed or moved out after it. An incomplete buffer is gone
        // too, and *data is then left untouched.
        s = std::move(*it);
        buffers_.erase(it);
    }
    if (!s->complete)
        return IsrDefs::CALL_ERROR;
    *data = std::move(s->data);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT ReplyStorage::Remove(SessionKey session, uint32_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(session, token);
    if (it == buffers_.end())
        return IsrDefs::PARAMETER_ERROR;
    buffers_.erase(it);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT ReplyStorage::Expire() {
    uint64_t now = orvl::osglue::clock::now_ms();
    List dropped; // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        // Buffers already moved to dropped are still freed on this return.
        if (!*it)
            return IsrDefs::INTERNAL_ERROR;
        // now is read before the lock, so another thread may have stored a later lastUseMs; adding
        // on the left avoids an unsigned difference wrapping to a huge idle time. A buffer idle
        // for exactly the timeout is kept.
        if ((*it)->lastUseMs + static_cast<uint64_t>(kIdleTimeoutMs) < now) {
            // The successor is taken first, because after the splice the iterator belongs to
            // dropped. Splicing moves the node without allocating.
            auto next = std::next(it);
            dropped.splice(dropped.end(), buffers_, it);
            it = next;
        } else {
            ++it;
        }
    }
    return IsrDefs::OK_STATUS;
}

void ReplyStorage::Clear() {
    // Declared before the guard, so it is destroyed after the unlock and the buffers are freed
    // outside the lock.
    List dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(buffers_);
}

void ReplyStorage::RemoveSession(SessionKey session) {
    List dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        auto next = std::next(it);
        if ((*it)->session == session)
            dropped.splice(dropped.end(), buffers_, it);
        it = next;
    }
}

size_t ReplyStorage::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_.size();
}

void ReplyStorage::SetNextTokenForTest(uint32_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A token outside 1 to kMaxToken becomes 1, which keeps the range Create relies on.
    nextToken_ = (token == 0 || token > kMaxToken) ? 1 : token;
}

ReplyStorage& process_reply_storage() {
    static ReplyStorage storage;
    return storage;
}

} // namespace orvl::indexwire
