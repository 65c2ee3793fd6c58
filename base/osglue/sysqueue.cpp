// Bounded queue: a ring of items under a lock, with a counting semaphore that
// holds the number of items a getter may take. Getters wait on the semaphore
// outside the lock; putters never wait.
#include "osglue/sysqueue.h"

#include <memory>
#include <mutex>
#include <vector>

#include "osglue/boundary.h"
#include "sysobjects.h"

using orvl::osglue::sys::Semaphore;

struct SysQueue {
    explicit SysQueue(uint16_t n) : items(n), capacity(n), available(n) {}

    std::vector<SysQueueItem> items;
    const uint16_t capacity;
    uint16_t put = 0;
    uint16_t get = 0;
    uint16_t count = 0;
    Semaphore available; // items a getter may still take
    std::mutex lock;     // guards the indexes, the count and the items
};

extern "C" {

SysQueue* QueueCreate(uint16_t capacity) {
    if (capacity == 0)
        return nullptr;
    return orvl::osglue::guarded(
        [&] { return std::make_unique<SysQueue>(capacity).release(); }, // freed by QueueDestroy
        [] { return static_cast<SysQueue*>(nullptr); });
}

SysResult QueueDestroy(SysQueue* queue) {
    if (!queue)
        return SYSERR_BAD_HANDLE;
    delete queue;
    return SYS_OK;
}

SysResult QueuePut(SysQueue* queue, uint16_t kind, uint16_t word, uint32_t value) {
    if (!queue)
        return SYSERR_BAD_HANDLE;
    std::lock_guard lk(queue->lock);
    if (queue->count == queue->capacity)
        return SYSERR_QUEUE_FULL;
    queue->items[queue->put] = SysQueueItem{kind, word, value};
    if (++queue->put == queue->capacity)
        queue->put = 0;
    ++queue->count;
    queue->available.signal();
    return SYS_OK;
}

SysResult QueueGet(SysQueue* queue, SysQueueItem* out, int timeout) {
    if (!queue)
        return SYSERR_BAD_HANDLE;
    if (!out)
        return SYSERR_BAD_ARG2;
    SysResult r = queue->available.take(timeout < 0 ? -1 : timeout);
    if (r != SYS_OK)
        return r;
    std::lock_guard lk(queue->lock);
    if (queue->count == 0)
        return SYSERR_QUEUE_EMPTY;
    *out = queue->items[queue->get];
    if (++queue->get == queue->capacity)
        queue->get = 0;
    --queue->count;
    return SYS_OK;
}

} // extern "C"
