// The ring: offsets, count and wants under one mutex; two semaphores of
// maximum 1 wake the consumer (data) and the producer (space). Each side
// discards a stale signal under the lock before deciding to wait, so a
// signal raised after that point is never lost. Copying happens outside the
// lock: the bytes of an extent belong to the side that holds it.
#include "corekit/zcbuffer.h"
#include "osglue/boundary.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "osglue/mutexguard.h"
#include "osglue/osglue.h"

namespace {

enum : uint32_t { kEnded = 1, kAborted = 2 };

} // namespace

struct ZCBuffer {
    ZCBuffer() = default;
    ZCBuffer(const ZCBuffer&) = delete;
    ZCBuffer& operator=(const ZCBuffer&) = delete;
    ~ZCBuffer() {
        if (lock)
            MutexDestroy(lock);
        if (data_signal)
            SemDestroy(data_signal);
        if (space_signal)
            SemDestroy(space_signal);
    }

    uint32_t flags = 0;
    std::unique_ptr<uint8_t[]> owned; // the bytes, unless the caller gave its own
    uint8_t* memory = nullptr;
    uint32_t size = 0;
    uint32_t count = 0;
    uint32_t put = 0;
    uint32_t get = 0;
    SysMutex lock = nullptr;
    SysSemaphore data_signal = nullptr;
    SysSemaphore space_signal = nullptr;
    uint32_t consumer_want = 0;
    uint32_t producer_want = 0;
    // Bytes of the last extent handed to each side and not yet committed: a
    // commit may not claim more than its side was given.
    uint32_t producer_extent = 0;
    uint32_t consumer_extent = 0;

    uint32_t free_space() const { return size - count; }
    // Free bytes from the put offset up to the end of the memory.
    uint32_t put_room() const { return std::min(size - put, free_space()); }
    // Held bytes from the get offset up to the end of the memory.
    uint32_t get_room() const { return std::min(size - get, count); }
};

namespace {

// Under the lock: the consumer's extent and whether it holds the rest.
void fill_get_extent(ZCBuffer* r, void** where, uint32_t* length, uint16_t* last) {
    *where = r->memory + r->get;
    *length = std::min(r->consumer_want, r->get_room());
    r->consumer_extent = *length;
    if (last)
        *last = (r->flags & kEnded) && *length == r->count ? 1 : 0;
}

// A new buffer of `size` bytes over `memory` (made here when null) in *out.
ZCResult create(ZCBuffer** out, uint32_t size, void* memory) {
    auto r = std::make_unique<ZCBuffer>();
    if (!memory) {
        r->owned = std::make_unique_for_overwrite<uint8_t[]>(size);
        memory = r->owned.get();
    }
    r->memory = static_cast<uint8_t*>(memory);
    r->size = size;
    r->lock = MutexCreate();
    r->data_signal = SemCreate(1);
    r->space_signal = SemCreate(1);
    if (!r->lock || !r->data_signal || !r->space_signal)
        return ZCERR_SYNC;
    *out = r.release(); // the caller's handle until ZCDestroy
    return ZC_OK;
}

} // namespace

extern "C" {

ZCResult ZCCreate(ZCBuffer** out, uint32_t size, void* memory) {
    if (!out)
        return ZCERR_BAD_ARG;
    *out = nullptr;
    if (size == 0)
        return ZCERR_BAD_ARG;
    return orvl::osglue::guarded([&] { return create(out, size, memory); },
                                 [] { return ZCResult(ZCERR_NO_MEMORY); });
}

ZCResult ZCDestroy(ZCBuffer* ring) {
    if (!ring)
        return ZCERR_NULL;
    delete ring;
    return ZC_OK;
}

ZCResult ZCReset(ZCBuffer* ring) {
    if (!ring)
        return ZCERR_NULL;
    orvl::osglue::MutexGuard lk(ring->lock);
    ring->flags &= ~(kEnded | kAborted);
    ring->count = ring->put = ring->get = 0;
    ring->producer_extent = ring->consumer_extent = 0;
    return ZC_OK;
}

ZCResult ZCPutExtent(ZCBuffer* ring, void** where, uint32_t* length, uint32_t wanted, int timeout) {
    if (!ring)
        return ZCERR_NULL;
    if (!where || !length)
        return ZCERR_BAD_ARG;
    {
        orvl::osglue::MutexGuard lk(ring->lock);
        if (!lk.ok())
            return ZCERR_ABORTED;
        if (ring->flags & kEnded)
            return ZCERR_ENDED;
        SemTake(ring->space_signal, 0); // discard a stale wake-up
        ring->producer_want = std::min(wanted, ring->size - ring->put);
        if (ring->flags & kAborted)
            return ZCERR_ABORTED;
        if (ring->put_room() >= ring->producer_want) { // no need to wait
            *where = ring->memory + ring->put;
            *length = ring->producer_extent = ring->producer_want;
            return ZC_OK;
        }
    }
    SemTake(ring->space_signal, timeout); // a time-out just gives a shorter extent
    orvl::osglue::MutexGuard lk(ring->lock);
    if (!lk.ok() || (ring->flags & kAborted))
        return ZCERR_ABORTED;
    *where = ring->memory + ring->put;
    *length = ring->producer_extent = std::min(ring->producer_want, ring->put_room());
    return ZC_OK;
}

ZCResult ZCPutCommit(ZCBuffer* ring, uint32_t n, uint16_t end) {
    if (!ring)
        return ZCERR_NULL;
    orvl::osglue::MutexGuard lk(ring->lock);
    if (!lk.ok())
        return ZCERR_ABORTED;
    if (n > std::min(ring->producer_extent, ring->put_room()))
        return ZCERR_BAD_ARG;
    if (ring->flags & kEnded)
        return ZCERR_ENDED;
    ring->producer_extent -= n;
    ring->put += n;
    if (ring->put == ring->size)
        ring->put = 0;
    ring->count += n;
    bool ended_now = (end & 1) != 0;
    if (ended_now)
        ring->flags |= kEnded;
    if (ring->count >= ring->consumer_want || ended_now)
        SemSignal(ring->data_signal); // at most one pending; surplus raises are dropped
    return ZC_OK;
}

ZCResult ZCGetExtent(ZCBuffer* ring, void** where, uint32_t* length, uint32_t wanted, int timeout,
                     uint16_t* last) {
    if (!ring)
        return ZCERR_NULL;
    if (!where || !length)
        return ZCERR_BAD_ARG;
    {
        orvl::osglue::MutexGuard lk(ring->lock);
        if (!lk.ok())
            return ZCERR_ABORTED;
        SemTake(ring->data_signal, 0); // discard a stale wake-up
        ring->consumer_want = std::min(wanted, ring->size - ring->get);
        if (ring->flags & kAborted)
            return ZCERR_ABORTED;
        if (ring->count >= ring->consumer_want || (ring->flags & kEnded)) { // no need to wait
            fill_get_extent(ring, where, length, last);
            return ZC_OK;
        }
    }
    SemTake(ring->data_signal, timeout);
    orvl::osglue::MutexGuard lk(ring->lock);
    if (!lk.ok() || (ring->flags & kAborted))
        return ZCERR_ABORTED;
    fill_get_extent(ring, where, length, last);
    return ZC_OK;
}

ZCResult ZCGetCommit(ZCBuffer* ring, uint32_t n) {
    if (!ring)
        return ZCERR_NULL;
    orvl::osglue::MutexGuard lk(ring->lock);
    if (!lk.ok())
        return ZCERR_ABORTED;
    if (n > std::min(ring->consumer_extent, ring->get_room()))
        return ZCERR_BAD_ARG;
    ring->consumer_extent -= n;
    ring->get += n;
    if (ring->get == ring->size)
        ring->get = 0;
    ring->count -= n;
    if (ring->free_space() >= ring->producer_want)
        SemSignal(ring->space_signal);
    return ZC_OK;
}

ZCResult ZCPut(ZCBuffer* ring, const void* data, uint32_t n, uint16_t end) {
    if (!ring)
        return ZCERR_NULL;
    if (!data)
        return ZCERR_BAD_ARG;
    const auto* src = static_cast<const uint8_t*>(data);
    uint32_t left = n;
    while (left > 0) {
        void* where;
        uint32_t len;
        ZCResult r = ZCPutExtent(ring, &where, &len, left, -1);
        if (r != ZC_OK)
            return r;
        len = std::min(len, left);
        std::memcpy(where, src, len);
        src += len;
        left -= len;
        r = ZCPutCommit(ring, len, (end & 1) && left == 0 ? 1 : 0);
        if (r != ZC_OK)
            return r;
    }
    return ZC_OK;
}

ZCResult ZCGet(ZCBuffer* ring, void* buffer, uint32_t n, uint32_t* got, uint16_t* last) {
    if (!ring)
        return ZCERR_NULL;
    if (!buffer)
        return ZCERR_BAD_ARG;
    auto* dst = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    uint16_t at_end = 0;
    if (got)
        *got = 0;
    do {
        void* where;
        uint32_t len;
        ZCResult r = ZCGetExtent(ring, &where, &len, n - total, -1, &at_end);
        if (r != ZC_OK) {
            if (got)
                *got = total;
            return r;
        }
        std::memcpy(dst + total, where, len);
        total += len;
        if (got)
            *got = total;
        r = ZCGetCommit(ring, len);
        if (r != ZC_OK)
            return r;
    } while (total < n && !at_end);
    if (last)
        *last = at_end;
    return ZC_OK;
}

ZCResult ZCAbort(ZCBuffer* ring) {
    if (!ring)
        return ZCERR_NULL;
    orvl::osglue::MutexGuard lk(ring->lock);
    ring->flags |= kAborted;
    SemSignal(ring->data_signal);
    SemSignal(ring->space_signal);
    return ZC_OK;
}

uint32_t ZCSize(ZCBuffer* ring) {
    return ring ? ring->size : 0;
}

uint32_t ZCCount(ZCBuffer* ring) {
    if (!ring)
        return 0;
    orvl::osglue::MutexGuard lk(ring->lock);
    return ring->count;
}

} // extern "C"
