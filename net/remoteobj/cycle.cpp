// The request cycle shared by every operation: take the connection's lock,
// write the header, post the receive, send, wait for the reply, check it,
// let the operation read the reply body, release the lock and run the
// activity and event callbacks.
#include "remoteobj/internal.h"

#include "osglue/boundary.h"
#include "osglue/mutexguard.h"
#include "osglue/sysclock.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace orvl::remoteobj {
namespace {

// Completion of a send block: it wakes the requester only when it failed.
// Receive blocks have no callback: the requester reads its reply itself.
void block_done(BufferControlBlock* bcb) {
    Block* b = static_cast<Block*>(bcb->owner);
    bool wake = bcb->status != NET_STATUS_OK;
    SysSemaphore sem = b->semaphore;
    b->finished.store(true, std::memory_order_release);
    if (wake)
        SemSignal(sem);
    b->released.store(true, std::memory_order_release);
}

// A request's block: one of the connection's own, which goes back to the
// connection (free to take at once when the transport never took it), or a
// new one, which is freed.
struct GiveBack {
    void operator()(Block* b) const {
        if (!b->owned)
            delete b;
        else if (!b->taken)
            b->released.store(true, std::memory_order_release);
    }
};
using BlockPtr = std::unique_ptr<Block, GiveBack>;

void prepare(Block* b, ObjConnection* c, bool receive) {
    b->bcb = BufferControlBlock{};
    b->semaphore = c->reply_semaphore;
    b->is_receive = receive;
    b->taken = false;
    b->finished.store(false, std::memory_order_relaxed);
    b->released.store(false, std::memory_order_relaxed);
    b->bcb.callback = receive ? nullptr : block_done;
    b->bcb.owner = b;
}

// Lets a completion already taken off the transport's lists run: it does
// within moments.
void let_completions_run(int round) {
    orvl::osglue::clock::sleep_ms(0);
    if (round > 100) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

// Whether the block's callback is through, waiting briefly for it.
bool through(const Block* b) {
    for (int round = 0; round < 5000; ++round) {
        if (b->released.load(std::memory_order_acquire))
            return true;
        let_completions_run(round);
    }
    return b->released.load(std::memory_order_acquire);
}

// The connection's own block when its last use is through, else a new one;
// when there is no memory for one, the own block once its callback (of a
// send completed just now) is through. Null when out of memory.
BlockPtr new_block(ObjConnection* c, bool receive) {
    Block* own = receive ? c->own_receive.get() : c->own_send.get();
    if (!own || !own->released.load(std::memory_order_acquire)) {
        Block* b =
            orvl::osglue::guarded([] { return new Block(); }, []() -> Block* { return nullptr; });
        if (b) {
            prepare(b, c, receive);
            return BlockPtr(b);
        }
        if (!own || !through(own))
            return nullptr;
    }
    prepare(own, c, receive);
    return BlockPtr(own);
}

// A receive block the transport no longer holds (the call that said so took
// the connection's lock): it may be read and freed.
void receive_settled(Block* b) {
    b->finished.store(true, std::memory_order_release);
    b->released.store(true, std::memory_order_release);
}

// Waits up to `timeout` ms of the process clock (-1: no limit) for the
// reply, reading it on this thread; false when memory ran out meanwhile.
bool wait_reply(ObjConnection* c, Block* recv, int timeout) {
    const uint16_t rc = NetWaitBlock(c->net, &recv->bcb, timeout);
    // A handle no longer live had its blocks completed when it was ended.
    if (rc == NETERR_INVALID_CONN_HANDLE || recv->bcb.completion_state != NET_BCB_PENDING)
        receive_settled(recv);
    return rc != NETERR_OUT_OF_MEMORY;
}

// Room in the retired list for the new blocks among `a` and `b`, made
// before they are handed to the transport, so that dropping them never
// needs memory; false when out of memory.
bool room_to_retire(ObjConnection* c, const Block* a, const Block* b) {
    const size_t blocks = size_t(a && !a->owned) + size_t(b && !b->owned);
    if (c->retired.capacity() >= c->retired.size() + blocks)
        return true;
    return orvl::osglue::guarded(
        [&] {
            c->retired.reserve(c->retired.size() + blocks);
            return true;
        },
        [] { return false; });
}

// Frees a block whose callback is through, or keeps it until it is (in room
// made by room_to_retire). The connection's own block stays with the
// connection either way: it is taken again once its callback is through.
void drop_block(ObjConnection* c, BlockPtr& b) {
    if (b->owned || b->released.load(std::memory_order_acquire)) {
        b.reset();
        return;
    }
    c->retired.emplace_back(b.release());
}

// Takes a block back from the transport: cancelled (its callback then runs
// on this thread) unless it completed meanwhile. A block the transport
// refused never gets a callback and is freed at once.
void settle(ObjConnection* c, BlockPtr& b) {
    if (!b)
        return;
    if (!b->taken) {
        b.reset();
        return;
    }
    if (!b->finished.load(std::memory_order_acquire)) {
        // A cancel that found no memory left the block queued; it is tried
        // again, since the transport may still fill a block that is freed.
        uint16_t rc = NetCancel(c->net, &b->bcb);
        for (int i = 0; rc == NETERR_OUT_OF_MEMORY && i < 100; ++i)
            rc = NetCancel(c->net, &b->bcb);
        if (rc == NETERR_OUT_OF_MEMORY) {
            NetTerminateConnection(c->net); // its blocks complete with it
            c->flags |= kDropped;
        }
        if (b->is_receive)
            receive_settled(b.get()); // cancelled, or completed before the cancel
    }
    drop_block(c, b);
}

// Posts the fixed reply buffer, the request's buffers and spare room up to
// the connection's largest frame, so that a longer reply (a late one, or a
// faulty one) is taken whole and the stream stays in step.
// The code of the failure when the block is not posted.
uint16_t post_receive(ObjConnection* c, wire::Request& rq, Block* b) {
    const uint32_t max = NetGetMaxPacketLen(c->net);
    size_t spare = max > rq.reply_capacity() ? max - rq.reply_capacity() : 0;
    // The room made at connect covers every frame the connection may carry;
    // should the largest frame have grown since, and memory run short, the
    // room there is serves.
    if (c->spare.size() < spare)
        orvl::osglue::guarded(
            [&] {
                c->spare.resize(spare);
                return true;
            },
            [] { return false; });
    spare = std::min(spare, c->spare.size());
    memset(c->reply, 0, sizeof c->reply);
    BufferControlBlock& bcb = b->bcb;
    bcb.segment_count = 0;
    bcb.segments[bcb.segment_count++] = {c->reply, rq.reply_length()};
    for (int i = 0; i < rq.post_count(); ++i)
        bcb.segments[bcb.segment_count++] = {rq.posted(i), uint16_t(rq.posted_length(i))};
    if (spare > 0)
        bcb.segments[bcb.segment_count++] = {c->spare.data(), uint16_t(spare)};
    c->flags |= kReceivePosted;
    const uint16_t rc = NetListen(c->net, &bcb);
    b->taken = rc == NET_OK; // refused blocks stay untouched
    if (b->taken)
        return OBJ_OK;
    return rc == NETERR_OUT_OF_MEMORY ? OBJERR_NO_MEMORY : OBJERR_TRANSPORT;
}

uint32_t posted_bytes(const BufferControlBlock& bcb) {
    uint32_t n = 0;
    for (int i = 0; i < bcb.segment_count; ++i)
        n += bcb.segments[i].length;
    return n;
}

struct Outcome {
    uint16_t code = OBJ_OK;
    bool events = false;
};

// A block that ended with "terminated" means the connection is gone. The
// transport completes the blocks before it reports the drop, so the flag is
// set here too: a connection check right after the failed request sees it.
void note_terminated(ObjConnection* c, uint16_t status) {
    if (status == NET_STATUS_TERMINATED)
        c->flags |= kDropped;
}

// Sends the request and waits for its reply; on success the header is in
// `header` and the received length in `got`.
Outcome send_and_wait(ObjConnection* c, wire::Request& rq, uint16_t sequence,
                      wire::ReplyHeader* header, uint32_t* got) {
    Outcome out;
    BlockPtr send = new_block(c, false);
    BlockPtr recv = new_block(c, true);
    if (!send || !recv || !room_to_retire(c, send.get(), recv.get())) {
        out.code = OBJERR_NO_MEMORY;
        return out;
    }
    c->flags &= uint16_t(~(kReceivePosted | kSending));
    SemTake(c->reply_semaphore, 0); // a stale signal does not count

    auto fail = [&](uint16_t code) {
        settle(c, send);
        settle(c, recv);
        c->flags &= uint16_t(~(kReceivePosted | kSending));
        out.code = code;
        return out;
    };

    if (const uint16_t rc = post_receive(c, rq, recv.get()); rc != OBJ_OK)
        return fail(rc);
    BufferControlBlock& sb = send->bcb;
    sb.segment_count = 0;
    sb.segments[sb.segment_count++] = {rq.fixed(), rq.fixed_length()};
    for (int i = 0; i < rq.data_count(); ++i)
        sb.segments[sb.segment_count++] = {const_cast<void*>(rq.data(i)),
                                           uint16_t(rq.data_length(i))};
    c->flags |= kSending;
    const uint16_t sent = NetSend(c->net, &sb);
    // Refused (unknown connection, too long, out of memory) leaves the block
    // untouched.
    send->taken = sent != NETERR_INVALID_CONN_HANDLE && sent != NETERR_INVALID_PARAMETER &&
                  sent != NETERR_OUT_OF_MEMORY;
    if (sent != NET_OK) {
        if (sent == NETERR_CONNECTION_TERMINATED) // not connected any more
            c->flags |= kDropped;
        return fail(sent == NETERR_OUT_OF_MEMORY ? OBJERR_NO_MEMORY : OBJERR_TRANSPORT);
    }

    const int wait_ms = reply_wait_ms();
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        if (send && send->finished.load(std::memory_order_acquire)) {
            c->flags &= uint16_t(~kSending);
            if (send->bcb.status != NET_STATUS_OK) {
                note_terminated(c, send->bcb.status);
                return fail(OBJERR_TRANSPORT);
            }
        }
        if (recv->finished.load(std::memory_order_acquire)) {
            c->flags &= uint16_t(~kReceivePosted);
            NetCopyBcb(c->net, &recv->bcb);
            if (recv->bcb.completion_state != NET_BCB_COMPLETED) {
                note_terminated(c, recv->bcb.status);
                return fail(OBJERR_TRANSPORT);
            }
            *got = recv->bcb.bytes_transferred;
            switch (wire::check_reply(c->reply, *got, rq.reply_capacity(), posted_bytes(recv->bcb),
                                      sequence, header)) {
            case wire::ReplyCheck::Ok:
                settle(c, send);
                drop_block(c, recv);
                out.events = (header->flags & wire::kFlagEventsPending) != 0;
                return out;
            case wire::ReplyCheck::Stale:
                // The late answer to an earlier request: wait for ours.
                drop_block(c, recv);
                recv = new_block(c, true);
                if (!recv || !room_to_retire(c, send.get(), recv.get()))
                    return fail(OBJERR_NO_MEMORY);
                if (const uint16_t rc = post_receive(c, rq, recv.get()); rc != OBJ_OK)
                    return fail(rc);
                continue;
            case wire::ReplyCheck::Incomplete:
                return fail(OBJERR_TRANSPORT);
            case wire::ReplyCheck::Bad:
                return fail(OBJERR_BAD_REPLY);
            }
        }
        int timeout = -1;
        if (wait_ms >= 0) {
            uint64_t spent = orvl::osglue::clock::now_ms() - start;
            if (spent >= uint64_t(wait_ms))
                return fail(OBJERR_TIMEOUT);
            timeout = int(uint64_t(wait_ms) - spent);
        }
        // A send that fails drops the connection, which completes the
        // receive too; the loop then sees both.
        // Out of memory while waiting answers at once; the reply that comes
        // later is taken as a stale one by the next request.
        if (!wait_reply(c, recv.get(), timeout))
            return fail(OBJERR_NO_MEMORY);
    }
}

} // namespace

bool reserve_for_requests(ObjConnection* c) {
    return orvl::osglue::guarded(
        [&] {
            for (auto* own : {&c->own_send, &c->own_receive}) {
                *own = std::make_unique<Block>();
                (*own)->owned = true;
                (*own)->released.store(true, std::memory_order_relaxed); // free to take
            }
            c->retired.reserve(4);
            c->spare.resize(NetGetMaxPacketLen(c->net));
            return true;
        },
        [] { return false; });
}

void reap_blocks(ObjConnection* c, bool wait) {
    for (int round = 0;; ++round) {
        auto& v = c->retired;
        for (size_t i = 0; i < v.size();) {
            if (v[i]->released.load(std::memory_order_acquire)) {
                v[i] = std::move(v.back());
                v.pop_back();
            } else {
                ++i;
            }
        }
        // A completion already taken off the transport's lists runs within
        // moments; one that never comes is left behind rather than freed.
        if (!wait || v.empty() || round == 5000)
            return;
        let_completions_run(round);
    }
}

namespace {

// What the connection asks for once its lock is given back.
struct AfterExchange {
    bool events = false;
    ObjConnCallback activity = nullptr;
    ObjConnCallback event = nullptr;
};

// The exchange proper, with the connection's lock held by the caller.
uint16_t exchange_locked(ObjConnection* c, wire::Request& rq, const Decoder& decode,
                         AfterExchange* after) {
    c->flags &= uint16_t(~kEventsPending);
    reap_blocks(c, false);

    uint16_t code = OBJ_OK;
    uint8_t peer[4];
    uint8_t local[4];
    uint16_t max = NetGetMaxPacketLen(c->net);
    if (rq.total_length() > max || rq.reply_capacity() > 0xFFFFu) {
        // No packet length known: the transport does not know the connection.
        code = max == 0 ? OBJERR_LOCK : OBJERR_BAD_PARAMETER;
    } else if (NetGetIPByConnHandle(c->net, peer, local) != NET_OK) {
        code = OBJERR_LOCK; // the local address cannot be had
    } else {
        static const uint8_t kNoWord[4] = {0, 0, 0, 0};
        uint16_t sequence = next_sequence();
        rq.finish(sequence, client_kind() == OBJ_CLIENT_KIND_API ? local : kNoWord);
        wire::ReplyHeader header;
        uint32_t got = 0;
        Outcome out = send_and_wait(c, rq, sequence, &header, &got);
        code = out.code;
        if (out.events)
            c->flags |= kEventsPending;
        if (code == OBJ_OK && header.status != 0) {
            code = header.status;
        } else if (code == OBJ_OK) {
            if (got < rq.min_reply()) {
                code = OBJERR_BAD_REPLY;
            } else if (decode) {
                Reply r{c->reply, got, got > rq.reply_length() ? got - rq.reply_length() : 0,
                        header};
                code = decode(r);
            }
        }
    }

    after->events = (c->flags & kEventsPending) != 0;
    after->activity = c->activity;
    after->event = c->event;
    return code;
}

} // namespace

uint16_t exchange(OBJ_CONN_HANDLE handle, wire::Request& rq, const Decoder& decode) {
    // The use is given back on every way out, an out-of-memory exception
    // from the exchange included: a disconnect waits for the last user.
    struct Use {
        ObjConnection* c;
        ~Use() {
            if (c)
                release(c);
        }
    } use{acquire(handle)};
    ObjConnection* c = use.c;
    if (!c)
        return OBJERR_BAD_HANDLE;
    if (!rq.valid())
        return rq.out_of_memory() ? OBJERR_NO_MEMORY : OBJERR_BAD_PARAMETER;
    AfterExchange after;
    uint16_t code = OBJ_OK;
    {
        const osglue::MutexGuard guard(c->lock);
        if (!guard.ok())
            return OBJERR_LOCK;
        code = exchange_locked(c, rq, decode, &after);
    }
    release(c);
    use.c = nullptr;
    if (after.activity)
        after.activity(handle);
    if (after.events && after.event)
        after.event(handle);
    return code;
}

} // namespace orvl::remoteobj
