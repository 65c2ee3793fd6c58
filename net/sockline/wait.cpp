// Waiting for a receive block on the caller's own thread: the caller reads
// the frame itself instead of waiting to be woken by the loop that read it.
#include "sockline/transport.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace orvl::sockline {
namespace {

using Clock = orvl::osglue::clock::RealClock;

bool done(const BufferControlBlock* b) {
    return !(b->flags & NET_BCB_QUEUED);
}

// Milliseconds for poll until the deadline; -1 without one.
int poll_timeout(bool limited, Clock::time_point deadline) {
    if (!limited)
        return -1;
    const auto now = Clock::now();
    if (now >= deadline)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Gives reading back to the loop, with the loop's mu held. With `park` and
// no block posted behind the one taken, the loop keeps off the socket's data
// until a block with a callback is posted: the caller posts its next block
// and waits for it as it did for this one.
void hand_back(NetConnection* c, bool park) {
    c->sync_reader = false;
    if (c->state != NET_CONN_CONNECTED)
        return;
    BufferControlBlock* next = c->receive_list.front();
    c->parked = park && !next;
    if (next && c->rx.has_buffered())
        kick(c); // frames read ahead for the blocks behind this one
    update_events(c);
}

// This thread's hold on the reading of a connection: given back on every
// way out of the wait, also when memory runs out while it reads, so the loop
// never stays kept off the socket (with the loop's mu held when it ends).
struct ReaderHold {
    NetConnection* c = nullptr;
    bool park = false;
    ReaderHold() = default;
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;
    ~ReaderHold() { give_up(); }
    void give_up() {
        if (!c)
            return;
        NetConnection* held = c;
        c = nullptr;
        hand_back(held, park);
        release_connection(held); // may free a connection terminated meanwhile
    }
};

// Becomes the connection's reader for `b`, the first posted block; false
// when another thread reads or no wake-up descriptor can be had.
bool take_reading(NetConnection* c, BufferControlBlock* b) {
    if (c->state != NET_CONN_CONNECTED || c->sync_reader || c->receive_list.front() != b)
        return false;
    if (c->wait_fd < 0)
        c->wait_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->wait_fd < 0)
        return false;
    c->sync_reader = true;
    ++c->refs; // the record stays while this thread waits unlocked
    update_events(c);
    return true;
}

uint16_t wait_block(NetConnection* handle, BufferControlBlock* b, int32_t timeout_ms) {
    Transport& t = transport();
    if (!t.started.load()) {
        NetDebugOutput("Module %s, line %u, error: %s", "servapi", unsigned(__LINE__),
                       "Wrong command sequence");
        return NETERR_INVALID_CONN_HANDLE;
    }
    const bool limited = timeout_ms >= 0;
    const Clock::time_point deadline =
        limited ? orvl::osglue::clock::deadline_after_ms(timeout_ms) : Clock::time_point{};
    LockedConnection locked = lock_connection(t, handle);
    if (!locked.c) {
        report_error("NetWaitBlock", NETERR_INVALID_CONN_HANDLE);
        return NETERR_INVALID_CONN_HANDLE;
    }
    NetConnection* c = locked.c;
    std::unique_lock<std::mutex>& lock = locked.lock;
    if (!b || b->callback || (!done(b) && !c->receive_list.contains(b))) {
        report_error("NetWaitBlock", NETERR_INVALID_PARAMETER);
        return NETERR_INVALID_PARAMETER;
    }
    Loop& l = *c->loop;
    PendingList pending = borrow_pending(&l);
    ReaderHold reader;    // set while this thread reads for the block
    bool may_read = true; // false once its own waiting failed
    bool gone = false;    // the record may be freed: not to be touched
    while (!done(b)) {
        if (!reader.c && may_read) {
            // What is there already is taken at once, without handing over.
            if (c->state == NET_CONN_CONNECTED && !c->sync_reader && c->receive_list.front() == b &&
                (!c->drained || c->rx.has_buffered()) && read_one(t, c, pending))
                continue;
            if (take_reading(c, b))
                reader.c = c;
        }
        if (!reader.c) {
            // The loop (or another waiting caller) reads the frame.
            if (c->parked) {
                c->parked = false;
                update_events(c);
            }
            ++l.sleepers;
            const bool timed_out =
                limited ? l.waiters.wait_until(lock, deadline) == std::cv_status::timeout
                        : (l.waiters.wait(lock), false);
            --l.sleepers;
            if (timed_out && !done(b))
                break;
            continue;
        }
        const int timeout = poll_timeout(limited, deadline);
        if (timeout == 0 || c->fd < 0)
            break;
        // The reader waits for readiness and then reads with the lock held,
        // rather than blocking in a read: a blocked read could not be woken
        // by a cancel, a terminate or another waiter without a signal, and
        // would fill the caller's block while it may be cancelled and freed.
        pollfd fds[2] = {{c->fd, POLLIN | POLLRDHUP, 0}, {c->wait_fd, POLLIN, 0}};
        c->sync_polling = true;
        lock.unlock();
        const int n = poll(fds, 2, timeout);
        const int err = errno;
        lock.lock();
        c->sync_polling = false;
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            while (read(c->wait_fd, &v, sizeof(v)) > 0) {
            }
        }
        if (n < 0 && err != EINTR) {
            NetDebugOutput("sockline: poll failed, errno %d", err);
            const bool live = l.connections.count(c) != 0; // the loop holds it too
            reader.give_up();
            may_read = false;
            if (!live) {
                gone = true;
                break; // terminated meanwhile: the block has completed
            }
            continue;
        }
        if (fds[0].revents != 0)
            c->drained = false;
        if (c->receive_list.front() == b)
            read_one(t, c, pending);
    }
    if (reader.c) {
        reader.park = b->completion_state == NET_BCB_COMPLETED;
        reader.give_up();
    } else if (!gone && c->state == NET_CONN_CONNECTED && !c->sync_reader && !c->parked &&
               !c->receive_list.empty() && c->rx.has_buffered()) {
        kick(c); // frames read ahead for the blocks behind this one
    }
    lock.unlock();
    run_on_loop(pending);
    recycle_pending(pending);
    return NET_OK;
}

} // namespace
} // namespace orvl::sockline

extern "C" uint16_t NetWaitBlock(NetConnection* connection, BufferControlBlock* block,
                                 int32_t timeout_ms) {
    return orvl::osglue::guarded(
        [&] { return orvl::sockline::wait_block(connection, block, timeout_ms); },
        [] {
            orvl::sockline::report_error("NetWaitBlock", NETERR_OUT_OF_MEMORY);
            return uint16_t(NETERR_OUT_OF_MEMORY);
        });
}
