// Completing blocks and calling the callbacks once the lock is released.
//
// The callbacks of one loop's connections run one at a time under the loop's
// callback lock, which the thread holding it may take again. A callback that
// makes a call completing blocks of another loop's connection takes that
// loop's lock too; to keep two such threads from waiting on each other,
// a thread waits only for a lock of a higher-numbered loop than those it
// holds, and otherwise hands the callbacks to the other loop's thread when
// the lock is busy.
#include "sockline/transport.h"

#include "osglue/boundary.h"

#include <unistd.h>

#include <algorithm>
#include <new>

namespace orvl::sockline {

namespace {
thread_local std::vector<Loop*> t_held; // callback locks held, in the order taken
thread_local int t_depth = 0;           // callbacks running on this thread

struct CallbackScope {
    CallbackScope() { ++t_depth; }
    ~CallbackScope() { --t_depth; }
};

// Takes the loop's callback lock; false when the ordering forbids waiting
// for it (or the caller does) and it is busy.
bool take_callback_lock(Loop& l, bool may_wait) {
    bool wait = may_wait;
    if (std::find(t_held.begin(), t_held.end(), &l) == t_held.end())
        for (Loop* h : t_held)
            wait = wait && h->index < l.index;
    t_held.reserve(t_held.size() + 1); // no memory: nothing is locked yet
    if (wait)
        l.callback_mu.lock();
    else if (!l.callback_mu.try_lock())
        return false;
    t_held.push_back(&l);
    return true;
}

void drop_callback_lock(Loop& l) {
    t_held.pop_back();
    l.callback_mu.unlock();
}

// Hands the callbacks to the loop's thread; false when it does not run.
bool hand_over(Loop& l, PendingList& pending) {
    std::lock_guard<std::mutex> lock(l.mu);
    if (!l.run || l.run->stop.load())
        return false;
    l.deferred.insert(l.deferred.end(), pending.items.begin(), pending.items.end());
    l.kicked.store(true);
    uint64_t one = 1;
    if (write(l.run->wake_fd, &one, sizeof(one)) < 0) {
        // the counter is full: the loop is awake anyway
    }
    return true;
}
} // namespace

bool in_callback() {
    return t_depth > 0;
}

void complete_block(BufferControlBlock* b, uint16_t status, PendingList& pending) {
    b->flags &= static_cast<uint16_t>(~(NET_BCB_QUEUED | NET_BCB_POSTED));
    b->status = status;
    b->completion_state = status == NET_STATUS_OK ? NET_BCB_COMPLETED : NET_BCB_COMPLETED_ERROR;
    if (b->callback) {
        Pending p;
        p.kind = Pending::Block;
        p.block = b;
        p.block_fn = b->callback;
        pending.items.push_back(p);
    } else if (pending.loop && pending.loop->sleepers > 0) {
        // A caller may be waiting for it. One that comes to wait later looks
        // at the block under the same lock first and finds it done.
        pending.wake_waiters = true;
    }
}

void queue_connection_callback(Pending::Kind kind, void (*fn)(NetConnection*), NetConnection* c,
                               PendingList& pending) {
    if (!fn)
        return;
    Pending p;
    p.kind = kind;
    p.connection = c;
    p.connection_fn = fn;
    if (c)
        ++c->refs;
    pending.items.push_back(p);
}

void release_connection(NetConnection* c) {
    if (--c->refs == 0)
        c->loop->owned.erase(c);
}

namespace {
// Storage of pending lists given back on this thread, for the next call.
thread_local std::vector<std::vector<Pending>> t_spare_lists;

void notify_waiters(PendingList& pending) {
    if (!pending.wake_waiters)
        return;
    pending.wake_waiters = false;
    // The block changed under the loop's lock, which a waiter holds while it
    // looks: the notice cannot come between its look and its wait.
    pending.loop->waiters.notify_all();
}
} // namespace

PendingList borrow_pending(Loop* l) {
    PendingList p;
    p.loop = l;
    if (!t_spare_lists.empty()) {
        p.items = std::move(t_spare_lists.back());
        t_spare_lists.pop_back();
    }
    return p;
}

void recycle_pending(PendingList& pending) {
    pending.items.clear();
    if (pending.items.capacity() == 0 || t_spare_lists.size() >= 8)
        return;
    // Without room the storage goes: the next call makes its own.
    orvl::osglue::guarded([&] { t_spare_lists.push_back(std::move(pending.items)); }, [] {});
}

void run_on_loop(PendingList& pending) {
    notify_waiters(pending);
    if (pending.items.empty())
        return;
    if (hand_over(*pending.loop, pending)) {
        pending.items.clear();
        return;
    }
    run_pending(pending);
}

void run_pending(PendingList& pending, bool may_wait) {
    notify_waiters(pending);
    if (pending.items.empty())
        return;
    Loop& l = *pending.loop;
    const bool locked = take_callback_lock(l, may_wait);
    if (!locked && hand_over(l, pending)) {
        pending.items.clear(); // the loop calls them and releases the references
        return;
    }
    // Unlocked only when the loop has stopped and a callback of this thread
    // holds the locks in the other order: nothing else calls back then but
    // a callback that is about to return.
    {
        CallbackScope scope;
        for (const Pending& p : pending.items) {
            if (p.kind == Pending::Block)
                p.block_fn(p.block);
            else
                p.connection_fn(p.connection);
        }
    }
    if (locked)
        drop_callback_lock(l);
    bool holds = false;
    for (const Pending& p : pending.items)
        holds = holds || (p.kind != Pending::Block && p.connection);
    if (holds) {
        std::lock_guard<std::mutex> lock(l.mu);
        for (const Pending& p : pending.items)
            if (p.kind != Pending::Block && p.connection)
                release_connection(p.connection);
    }
    pending.items.clear();
}

} // namespace orvl::sockline
