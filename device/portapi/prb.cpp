// Port request blocks: allocation, layout rule and field access.
#include "portapi/prb.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"

#include <algorithm>
#include <memory>
#include <new>

namespace orvl::portapi {

// Keeps a request block as a plain byte image that the functions here and the engine reach through
// the same offsets. ParRequestAllocate makes a zeroed image, ParRequestInit fills the header and
// the first segment, and the accessors check each field against the image size. Buffer pointers go
// into a side table, and the image holds only their numbers. Blocks have at least 108 bytes: one
// segment needs 36 + 36 = 72, so it gets 108, which is room for two.
uint16_t block_size(uint16_t segments) {
    uint32_t n = 36u + 36u * segments;
    uint16_t size = static_cast<uint16_t>(n);
    return std::max<uint16_t>(size, kMinBlockSize);
}

uint16_t capacity(const PRB& b) {
    if (b.image.size() < kHeaderSize)
        return 0;
    return static_cast<uint16_t>((b.image.size() - kHeaderSize) / kSegmentSize);
}

// Field access checks the offset against the image: a field outside it
// reads as 0 and is not written.
uint16_t get16(const PRB& b, size_t o) {
    return o + 2 > b.image.size() ? 0 : corekit::load_le16(b.image, o);
}

uint32_t get32(const PRB& b, size_t o) {
    return o + 4 > b.image.size() ? 0 : corekit::load_le32(b.image, o);
}

void put16(PRB& b, size_t o, uint16_t v) {
    if (o + 2 <= b.image.size())
        corekit::store_le16(b.image, o, v);
}

void put32(PRB& b, size_t o, uint32_t v) {
    if (o + 4 <= b.image.size())
        corekit::store_le32(b.image, o, v);
}

// The index is checked only through the image size: in a 108-byte block, segment 2 would start at
// offset 108, so its fields read as 0.
uint16_t seg16(const PRB& b, uint16_t i, size_t f) {
    return get16(b, segment_offset(i) + f);
}
uint32_t seg32(const PRB& b, uint16_t i, size_t f) {
    return get32(b, segment_offset(i) + f);
}
void set_seg16(PRB& b, uint16_t i, size_t f, uint16_t v) {
    put16(b, segment_offset(i) + f, v);
}
void set_seg32(PRB& b, uint16_t i, size_t f, uint32_t v) {
    put32(b, segment_offset(i) + f, v);
}

bool set_segment(PRB& b, uint16_t index, uint16_t subcode, const void* buffer, uint32_t length) {
    // Refused before the buffer table is touched, so a failed call changes nothing.
    if (index >= capacity(b))
        return false;
    uint32_t ref = 0;
    if (buffer) {
        b.buffers.push_back(const_cast<void*>(buffer));
        // Taken after the push, so the first buffer gets number 1 and 0 stays free to mean no
        // buffer.
        ref = static_cast<uint32_t>(b.buffers.size());
    }
    set_seg16(b, index, kSegSubcode, subcode);
    set_seg32(b, index, kSegBuffer, ref);
    set_seg32(b, index, kSegLength, length);
    return true;
}

uint8_t* segment_buffer(const PRB& b, uint16_t index) {
    uint32_t ref = seg32(b, index, kSegBuffer);
    if (ref == 0 || ref > b.buffers.size())
        return nullptr;
    return static_cast<uint8_t*>(b.buffers[ref - 1]);
}

void clear(PRB& b, size_t bytes) {
    std::fill(b.image.begin(), b.image.begin() + std::min(bytes, b.image.size()), uint8_t(0));
    b.buffers.clear();
}

} // namespace orvl::portapi

using namespace orvl::portapi;

PRB* ParRequestAllocate(uint16_t segments) {
    return orvl::osglue::guarded(
        [&]() -> PRB* {
            auto b = std::make_unique<PRB>();
            b->image.assign(block_size(segments), 0);
            return b.release(); // the caller's until ParRequestFree
        },
        [] { return nullptr; });
}

void ParRequestFree(PRB* block) {
    delete block;
}

void ParRequestInit(PRB* b, uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                    void* buffer, uint32_t length) {
    if (!b)
        return;
    // Clears the header and two segments; in a larger block, later segments keep their bytes, but
    // the buffer table is emptied for all.
    clear(*b, kMinBlockSize);
    put16(*b, kFunction, function);
    put16(*b, kFlags, flags);
    put16(*b, kPort, port);
    // Without a buffer, the sub-code and length are not stored and the segment count stays 0.
    if (buffer) {
        set_segment(*b, 0, subcode, buffer, length);
        put16(*b, kSegmentCount, 1);
    }
}

// Does nothing to the block and reports success, so ParRequestStart goes on.
int ParRequestLock(PRB*) {
    return 1;
}
int ParRequestUnlock(PRB*) {
    return 1;
}

// Only marks the block. ParRequestStart returns after the request has ended, so the backend is not
// asked to stop anything, and the result is PRB_ERR_INVALID_COMMAND even for a null block.
uint16_t ParRequestAbort(PRB* b) {
    if (b) {
        put16(*b, kState, PRB_STATE_ENDED_EARLY);
        put16(*b, kResult, PRB_ERR_INVALID_COMMAND);
    }
    return PRB_ERR_INVALID_COMMAND;
}
