// KVLN header coding and the per-stream receive state.
#include "sockline/frame.h"

#include "corekit/byteorder.h"
#include <string.h>

namespace orvl::sockline::kvln {

// The length goes in little-endian at offset 4, right after the tag: a payload of 300 (0x012C)
// ends the header with 2C 01.
void encode_header(uint8_t out[kHeaderSize], uint16_t payload_length) {
    memcpy(out, kTag, 4);
    corekit::store_le16({out, kHeaderSize}, 4, payload_length);
}

HeaderCheck check_header(const uint8_t header[kHeaderSize], uint16_t max_payload,
                         uint16_t* payload_length) {
    if (memcmp(header, kTag, 4) != 0)
        return HeaderCheck::WrongTag;
    uint16_t len = corekit::load_le16({header, kHeaderSize}, 4);
    // Stored before the limit is tested, so the length is known for TooLong too; on WrongTag it
    // stays untouched.
    if (payload_length)
        *payload_length = len;
    return len > max_payload ? HeaderCheck::TooLong : HeaderCheck::Ok;
}

int spans_to_iov(const ByteSpan* spans, int count, size_t offset, size_t limit, iovec* out) {
    int used = 0;
    for (int i = 0; i < count && limit > 0; ++i) {
        size_t size = spans[i].size;
        // Empty spans land here too, so no zero-length entry is made. With spans of 4 and 10,
        // offset 6 and limit 5, the first is skipped, offset drops to 2, and one entry covers
        // bytes 2 to 6 of the second.
        if (offset >= size) {
            offset -= size;
            continue;
        }
        size_t take = size - offset;
        if (take > limit)
            take = limit;
        out[used].iov_base = spans[i].data + offset;
        out[used].iov_len = take;
        ++used;
        limit -= take;
        offset = 0;
    }
    return used;
}

size_t spans_size(const ByteSpan* spans, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += spans[i].size;
    return total;
}

FrameReceiver::Step FrameReceiver::took_header_bytes(size_t n, uint16_t max_payload) {
    header_have_ += n;
    if (header_have_ < kHeaderSize)
        return Step::NeedMore;
    uint16_t len = 0;
    switch (check_header(header_, max_payload, &len)) {
    case HeaderCheck::WrongTag:
        return Step::WrongTag;
    case HeaderCheck::TooLong:
        return Step::TooLong;
    case HeaderCheck::Ok:
        break;
    }
    payload_length_ = len;
    payload_have_ = 0;
    // An empty frame is done here, as no payload byte follows to finish it.
    return len == 0 ? Step::FrameDone : Step::HeaderDone;
}

FrameReceiver::Step FrameReceiver::took_payload_bytes(size_t n) {
    payload_have_ += n;
    // The counts stay as they are until reset(), which must come before the next header.
    return payload_have_ >= payload_length_ ? Step::FrameDone : Step::NeedMore;
}

} // namespace orvl::sockline::kvln
