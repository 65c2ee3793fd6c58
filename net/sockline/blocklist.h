// Queue of caller-owned blocks linked through their own ListEntry (the first
// field of the block), with a tail pointer for appending.
#pragma once

#include <stddef.h>

#include "sockline/sockline.h"

// block() casts a ListEntry pointer straight to its block, which gives the right address only with
// the link at offset 0.
static_assert(offsetof(BufferControlBlock, link) == 0, "the link is the first field");

namespace orvl::sockline {

// The list allocates nothing and does no locking; a block must outlive its stay here and be on one
// list at a time, since its single link holds the neighbours.
class BlockList {
public:
    bool empty() const { return head_ == nullptr; }
    BufferControlBlock* front() const { return head_; }

    // Overwrites both link pointers, so `b` must not be queued already.
    void push_back(BufferControlBlock* b) {
        b->link.next = nullptr;
        b->link.prev = tail_ ? &tail_->link : nullptr;
        if (tail_)
            tail_->link.next = &b->link;
        else
            head_ = b;
        tail_ = b;
    }

    size_t size() const {
        size_t n = 0;
        for (BufferControlBlock* p = head_; p; p = next(p))
            ++n;
        return n;
    }

    // Compares addresses without reading `b`, so it can be asked before remove().
    bool contains(const BufferControlBlock* b) const {
        for (BufferControlBlock* p = head_; p; p = next(p))
            if (p == b)
                return true;
        return false;
    }

    // `b` must be on this list.
    void remove(BufferControlBlock* b) {
        // A null neighbour marks an end of the list, where head_ or tail_ moves instead. Removing
        // the only block sets both to null.
        BufferControlBlock* prev = block(b->link.prev);
        BufferControlBlock* nxt = next(b);
        if (prev)
            prev->link.next = nxt ? &nxt->link : nullptr;
        else
            head_ = nxt;
        if (nxt)
            nxt->link.prev = prev ? &prev->link : nullptr;
        else
            tail_ = prev;
        b->link.next = b->link.prev = nullptr;
    }

    BufferControlBlock* pop_front() {
        BufferControlBlock* b = head_;
        if (b)
            remove(b);
        return b;
    }

private:
    // A null entry gives a null block, which ends the walks.
    static BufferControlBlock* block(ListEntry* e) {
        return reinterpret_cast<BufferControlBlock*>(e); // the link is the first field
    }
    static BufferControlBlock* next(const BufferControlBlock* b) { return block(b->link.next); }

    BufferControlBlock* head_ = nullptr;
    BufferControlBlock* tail_ = nullptr;
};

} // namespace orvl::sockline
