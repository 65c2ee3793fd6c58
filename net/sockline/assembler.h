// Reassembles KVLN frames from a byte stream into the segments of posted
// blocks: the receive side of one connection, apart from any socket.
//
// Bytes are read ahead into a buffer of the connection (room for one frame
// of the connection's maximum), so that a frame, or several, come in with
// one read; what a frame still lacks then is read straight into the block's
// segments, with the buffer behind them for the start of the next frame.
#pragma once

#include "sockline/frame.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <vector>

namespace orvl::sockline::kvln {

// Where the bytes come from: like readv on a non-blocking socket (bytes
// read, 0 at the end of the stream, -1 with errno, EAGAIN when none wait).
struct StreamReader {
    ssize_t (*read)(void* context, const iovec* parts, int count);
    void* context;
};

class FrameAssembler {
public:
    // The read-ahead buffer holds at least this, and grows to one whole
    // frame of the connection's maximum payload.
    static constexpr size_t kMinReadAhead = 8192;
    // After a frame of at least this payload the next header is read alone,
    // so that the next payload, likely as large, is read straight into the
    // block: one more read costs less than copying it out of the buffer.
    static constexpr size_t kHeaderAloneFrom = 16384;

    struct Result {
        enum Kind {
            Frame,          // a whole frame is in the block: `bytes` payload bytes
            Overflow,       // the block is full (`bytes`) and the frame goes on
            WouldBlock,     // nothing more to read now
            Closed,         // the stream ended between frames
            ClosedMidFrame, // the stream ended inside a frame
            WrongTag,
            TooLong, // the header's length is over the maximum
            Error,   // the read failed (`error` holds errno)
        } kind;
        size_t bytes = 0;
        int error = 0;
    };

    // Takes the next frame into the block described by `spans` (the first
    // posted block; the same block until it is given a Frame or Overflow, or
    // withdrawn with block_withdrawn()).
    Result step(StreamReader& reader, const ByteSpan* spans, int count, uint16_t max_payload);

    // The block being filled is taken back: the part of the current frame
    // it holds is kept for the next block.
    void block_withdrawn(const ByteSpan* spans, int count);

    // Bytes have been read that no block has taken yet.
    bool has_buffered() const { return in_end_ > in_pos_; }

    // Forgets everything and frees the buffers (the connection is closed).
    void reset();

    // Bytes of buffer memory held (read-ahead and stash).
    size_t held_bytes() const { return in_.capacity() + stash_.capacity(); }

private:
    size_t buffered() const { return in_end_ - in_pos_; }
    // Payload of the current frame from the read-ahead buffer into `dst`.
    size_t take_buffered(uint8_t* dst, size_t want);

    FrameReceiver rx_;
    std::vector<uint8_t> in_; // read-ahead buffer
    size_t in_pos_ = 0;
    size_t in_end_ = 0;
    bool stashing_ = false;   // the current payload is kept in stash_
    size_t last_payload_ = 0; // payload length of the last frame taken
    std::vector<uint8_t> stash_;
};

} // namespace orvl::sockline::kvln
