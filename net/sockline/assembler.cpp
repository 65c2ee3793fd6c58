// Frame reassembly into posted blocks.
#include "sockline/assembler.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace orvl::sockline::kvln {

// Puts the assembler back before the first header of a stream. in_ is left with size zero, so the
// next step() grows it again before reading.
void FrameAssembler::reset() {
    rx_.reset();
    in_pos_ = in_end_ = 0;
    stashing_ = false;
    // Zero is below kHeaderAloneFrom, so the first header is read with the whole buffer on offer.
    last_payload_ = 0;
    // The connection is closed: its buffers go now, not when it is freed.
    std::vector<uint8_t>().swap(in_);
    std::vector<uint8_t>().swap(stash_);
}

// Moves at most `want` bytes and returns how many, which may be fewer: with 40 buffered and 100
// wanted it copies 40. Header bytes come through here too.
size_t FrameAssembler::take_buffered(uint8_t* dst, size_t want) {
    size_t n = std::min(want, buffered());
    memcpy(dst, in_.data() + in_pos_, n);
    in_pos_ += n;
    if (in_pos_ == in_end_)
        in_pos_ = in_end_ = 0;
    return n;
}

void FrameAssembler::block_withdrawn(const ByteSpan* spans, int count) {
    // During a header the block holds no payload yet, and once stashing_ is set the payload is
    // already in stash_, so copying from the block would overwrite good bytes.
    if (rx_.reading_header() || stashing_)
        return;
    size_t have = rx_.payload_received();
    // Sized for the whole payload because step() goes on writing at offset `have`. Of 1000 bytes
    // with 400 received, 400 are copied here and 600 follow later.
    stash_.resize(rx_.payload_length());
    iovec iov[4];
    int n = spans_to_iov(spans, count, 0, have, iov);
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        memcpy(stash_.data() + pos, iov[i].iov_base, iov[i].iov_len);
        pos += iov[i].iov_len;
    }
    stashing_ = true;
}

FrameAssembler::Result FrameAssembler::step(StreamReader& reader, const ByteSpan* spans, int count,
                                            uint16_t max_payload) {
    const size_t room = std::max(kMinReadAhead, kHeaderSize + max_payload);
    if (in_.size() < room)
        in_.resize(room); // keeps what is buffered at the same offsets
    const size_t capacity = spans_size(spans, count);
    for (;;) {
        if (rx_.reading_header()) {
            if (buffered() == 0) {
                size_t ask = in_.size();
                // After a large payload header_room() cuts the request down to the header bytes
                // still missing; otherwise the whole buffer is offered.
                if (last_payload_ >= kHeaderAloneFrom)
                    rx_.header_room(&ask);
                iovec iov{in_.data(), ask};
                ssize_t n = reader.read(reader.context, &iov, 1);
                if (n < 0) {
                    int err = errno;
                    // No receive state has changed yet, so a later call resumes at the same place.
                    // An interrupted read is reported the same way.
                    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                        return {Result::WouldBlock};
                    return {Result::Error, 0, err};
                }
                if (n == 0) {
                    size_t room;
                    rx_.header_room(&room);
                    // A full header's room left means that no byte of a next frame had arrived.
                    return {room == kHeaderSize ? Result::Closed : Result::ClosedMidFrame};
                }
                in_pos_ = 0;
                in_end_ = static_cast<size_t>(n);
            }
            size_t room;
            uint8_t* dst = rx_.header_room(&room);
            size_t got = take_buffered(dst, room);
            switch (rx_.took_header_bytes(got, max_payload)) {
            case FrameReceiver::Step::NeedMore:
                continue;
            case FrameReceiver::Step::WrongTag:
                return {Result::WrongTag};
            case FrameReceiver::Step::TooLong:
                return {Result::TooLong};
            // The header alone completed the frame, so the block is used up with 0 payload bytes.
            case FrameReceiver::Step::FrameDone:
                rx_.reset();
                last_payload_ = 0;
                return {Result::Frame, 0};
            case FrameReceiver::Step::HeaderDone:
                stashing_ = false;
                continue;
            }
        }

        const size_t len = rx_.payload_length();
        const size_t have = rx_.payload_received();
        if (stashing_) {
            // Complete the kept payload first, then hand it to the block.
            if (have < len) {
                // Buffered bytes precede in the stream whatever a read would return, so they go
                // first. The read below happens only once the buffer is empty and may fill it from
                // offset 0.
                size_t got = take_buffered(stash_.data() + have, len - have);
                if (got == 0) {
                    iovec iov[2] = {{stash_.data() + have, len - have}, {in_.data(), in_.size()}};
                    ssize_t n = reader.read(reader.context, iov, 2);
                    if (n < 0) {
                        int err = errno;
                        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                            return {Result::WouldBlock};
                        return {Result::Error, 0, err};
                    }
                    if (n == 0)
                        return {Result::ClosedMidFrame};
                    // With 300 bytes lacking and 500 read, 300 have landed in stash_ and 200 at
                    // the start of in_.
                    got = std::min(static_cast<size_t>(n), len - have);
                    in_pos_ = 0;
                    in_end_ = static_cast<size_t>(n) - got;
                }
                rx_.took_payload_bytes(got);
                continue;
            }
            // Spreads the payload over the new block's segments. A payload of 300 into segments of
            // 100 and 150 stores 250 and gives Overflow.
            size_t stored = 0;
            for (int i = 0; i < count && stored < len; ++i) {
                size_t take = std::min(spans[i].size, len - stored);
                memcpy(spans[i].data, stash_.data() + stored, take);
                stored += take;
            }
            stashing_ = false;
            stash_.clear();
            rx_.reset();
            last_payload_ = len;
            return {stored < len ? Result::Overflow : Result::Frame, stored};
        }

        // Checked before the subtraction below, which would wrap if a block smaller than `have`
        // were passed. A payload of 250 for a block of 100 fills it first, then returns here on
        // the next pass.
        if (have >= capacity && len > capacity)
            return {Result::Overflow, capacity};
        const size_t want = std::min(len, capacity) - have;
        iovec iov[5];
        int parts = spans_to_iov(spans, count, have, want, iov);
        size_t got = 0;
        if (buffered() > 0) {
            // A segment is left partly filled only when the buffer runs out, so the bytes stay
            // contiguous and the next pass resumes at the new `have`.
            for (int i = 0; i < parts && buffered() > 0; ++i)
                got += take_buffered(static_cast<uint8_t*>(iov[i].iov_base), iov[i].iov_len);
        } else {
            // Straight into the segments, the next frame's start behind them.
            iov[parts].iov_base = in_.data();
            iov[parts].iov_len = in_.size();
            ssize_t n = reader.read(reader.context, iov, parts + 1);
            if (n < 0) {
                int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                    return {Result::WouldBlock};
                return {Result::Error, 0, err};
            }
            if (n == 0)
                return {Result::ClosedMidFrame};
            // Bytes beyond `want` are in in_: the next frame's start, or more of this payload when
            // the block is too small.
            got = std::min(static_cast<size_t>(n), want);
            in_pos_ = 0;
            in_end_ = static_cast<size_t>(n) - got;
        }
        if (rx_.took_payload_bytes(got) == FrameReceiver::Step::FrameDone) {
            rx_.reset();
            last_payload_ = len;
            return {Result::Frame, len};
        }
    }
}

} // namespace orvl::sockline::kvln
