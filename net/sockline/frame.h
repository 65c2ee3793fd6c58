// KVLN frames: "KVLN", a u16 little-endian payload length, the payload.
// Frames follow each other on a stream with nothing in between.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

namespace orvl::sockline::kvln {

inline constexpr uint8_t kTag[4] = {'K', 'V', 'L', 'N'};
inline constexpr size_t kHeaderSize = 6;
inline constexpr uint16_t kDefaultMaxPayload = 4096;

void encode_header(uint8_t out[kHeaderSize], uint16_t payload_length);

enum class HeaderCheck { Ok, WrongTag, TooLong };

// Checks a whole header against the connection's maximum payload and gives
// the payload length.
HeaderCheck check_header(const uint8_t header[kHeaderSize], uint16_t max_payload,
                         uint16_t* payload_length);

// One stretch of caller memory that receives payload bytes.
struct ByteSpan {
    uint8_t* data;
    size_t size;
};

// Fills `out` (room for `count` entries) with the parts of `spans` that
// cover bytes [offset, offset + limit) of their concatenation; returns the
// number of entries used.
int spans_to_iov(const ByteSpan* spans, int count, size_t offset, size_t limit, iovec* out);

// Total size of the spans.
size_t spans_size(const ByteSpan* spans, int count);

// The receive state of one stream: the six header bytes are gathered as they
// come, checked, and then the payload bytes are counted until the frame is
// whole. Where the payload bytes go is the caller's business.
class FrameReceiver {
public:
    enum class Step {
        NeedMore,   // the header or payload is not complete yet
        HeaderDone, // header taken, payload awaited
        FrameDone,  // the whole frame has been taken
        WrongTag,   // the stream does not carry KVLN frames
        TooLong,    // the payload length exceeds the maximum
    };

    bool reading_header() const { return header_have_ < kHeaderSize; }

    // Room for the rest of the header.
    uint8_t* header_room(size_t* size) {
        *size = kHeaderSize - header_have_;
        return header_ + header_have_;
    }

    // `n` bytes were stored into header_room().
    Step took_header_bytes(size_t n, uint16_t max_payload);

    uint16_t payload_length() const { return payload_length_; }
    size_t payload_received() const { return payload_have_; }
    size_t payload_missing() const { return payload_length_ - payload_have_; }

    // `n` payload bytes were stored (n <= payload_missing()).
    Step took_payload_bytes(size_t n);

    // Back to waiting for a header.
    void reset() {
        header_have_ = 0;
        payload_length_ = 0;
        payload_have_ = 0;
    }

private:
    uint8_t header_[kHeaderSize] = {};
    size_t header_have_ = 0;
    uint16_t payload_length_ = 0;
    size_t payload_have_ = 0;
};

} // namespace orvl::sockline::kvln
