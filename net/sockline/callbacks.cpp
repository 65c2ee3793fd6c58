// Completing blocks and calling the callbacks once the lock is released.
#include "sockline/transport.h"

namespace sockline {

namespace {
thread_local int t_callback_depth = 0;

struct CallbackScope {
    CallbackScope() { ++t_callback_depth; }
    ~CallbackScope() { --t_callback_depth; }
};
} // namespace

bool in_callback() {
    return t_callback_depth > 0;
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
        pending.push_back(p);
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
    pending.push_back(p);
}

void release_connection(Transport&, NetConnection* c) {
    if (--c->refs == 0)
        delete c;
}

void run_pending(PendingList& pending) {
    if (pending.empty())
        return;
    Transport& t = transport();
    {
        std::lock_guard<std::recursive_mutex> calls(t.callback_mu);
        CallbackScope scope;
        for (const Pending& p : pending) {
            if (p.kind == Pending::Block)
                p.block_fn(p.block);
            else
                p.connection_fn(p.connection);
        }
    }
    bool holds = false;
    for (const Pending& p : pending)
        holds = holds || (p.kind != Pending::Block && p.connection);
    if (holds) {
        std::lock_guard<std::mutex> lock(t.mu);
        for (const Pending& p : pending)
            if (p.kind != Pending::Block && p.connection)
                release_connection(t, p.connection);
    }
    pending.clear();
}

} // namespace sockline
