// Fuzz target of the receive side of a connection (FrameAssembler): a byte
// stream that arrives in arbitrary pieces, read into blocks of arbitrary
// segments that are sometimes taken back mid-frame, must give exactly the
// frames of a plain front-to-back reading of the same stream.
//
// Input: u16 maximum payload, a byte choosing the piece sizes, a byte
// choosing the segment sizes, a byte choosing when blocks are taken back,
// then the stream.
#include "sockline/assembler.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvln = orvl::sockline::kvln;

namespace {

enum class End { Closed, ClosedMidFrame, WrongTag, TooLong, Overflow };

struct Outcome {
    std::vector<std::vector<uint8_t>> frames;
    End end = End::Closed;
    std::vector<uint8_t> overflow; // what the block of an overlong frame got
};

// The reading everybody agrees on.
Outcome reference(const uint8_t* s, size_t n, uint16_t max, size_t capacity) {
    Outcome r;
    size_t pos = 0;
    for (;;) {
        if (pos == n) {
            r.end = End::Closed;
            return r;
        }
        if (n - pos < kvln::kHeaderSize) {
            r.end = End::ClosedMidFrame;
            return r;
        }
        uint16_t len = 0;
        kvln::HeaderCheck c = kvln::check_header(s + pos, max, &len);
        if (c == kvln::HeaderCheck::WrongTag) {
            r.end = End::WrongTag;
            return r;
        }
        if (c == kvln::HeaderCheck::TooLong) {
            r.end = End::TooLong;
            return r;
        }
        const uint8_t* p = s + pos + kvln::kHeaderSize;
        size_t avail = n - pos - kvln::kHeaderSize;
        if (len > capacity) {
            r.end = avail >= capacity ? End::Overflow : End::ClosedMidFrame;
            if (avail >= capacity)
                r.overflow.assign(p, p + capacity);
            return r;
        }
        if (avail < len) {
            r.end = End::ClosedMidFrame;
            return r;
        }
        r.frames.emplace_back(p, p + len);
        pos += kvln::kHeaderSize + len;
    }
}

// The stream in pieces; between pieces the reader has nothing for a while.
class PieceReader {
public:
    PieceReader(const uint8_t* s, size_t n, uint8_t seed) : s_(s), n_(n), state_(seed | 1u) {}

    static ssize_t read_fn(void* self, const iovec* parts, int count) {
        return static_cast<PieceReader*>(self)->read(parts, count);
    }

    ssize_t read(const iovec* parts, int count) {
        if (pos_ == n_)
            return 0;
        if (left_in_piece_ == 0) {
            if (!paused_) {
                paused_ = true;
                errno = EAGAIN;
                return -1;
            }
            paused_ = false;
            state_ = state_ * 1103515245u + 12345u;
            left_in_piece_ = 1 + (state_ >> 16) % 97;
        }
        size_t budget = std::min(left_in_piece_, n_ - pos_);
        size_t done = 0;
        for (int i = 0; i < count && done < budget; ++i) {
            size_t take = std::min(parts[i].iov_len, budget - done);
            memcpy(parts[i].iov_base, s_ + pos_ + done, take);
            done += take;
        }
        pos_ += done;
        left_in_piece_ -= done;
        return static_cast<ssize_t>(done);
    }

private:
    const uint8_t* s_;
    size_t n_;
    size_t pos_ = 0;
    unsigned state_;
    size_t left_in_piece_ = 0;
    bool paused_ = false;
};

struct Block {
    std::vector<std::vector<uint8_t>> storage;
    kvln::ByteSpan spans[4];
    int count = 0;

    Block(const size_t sizes[4], int n) : storage(static_cast<size_t>(n)), count(n) {
        for (int i = 0; i < n; ++i) {
            storage[static_cast<size_t>(i)].assign(sizes[i], 0xCD);
            spans[i] = {storage[static_cast<size_t>(i)].data(), sizes[i]};
        }
    }
    std::vector<uint8_t> first(size_t bytes) const {
        std::vector<uint8_t> out;
        for (int i = 0; i < count && out.size() < bytes; ++i) {
            size_t take = std::min(spans[i].size, bytes - out.size());
            out.insert(out.end(), spans[i].data, spans[i].data + take);
        }
        return out;
    }
};

Outcome assembled(const uint8_t* s, size_t n, uint16_t max, uint8_t piece_seed,
                  const size_t sizes[4], int count, uint8_t cancel_seed) {
    Outcome r;
    PieceReader pieces(s, n, piece_seed);
    kvln::StreamReader reader{PieceReader::read_fn, &pieces};
    kvln::FrameAssembler rx;
    Block block(sizes, count);
    unsigned waits = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        kvln::FrameAssembler::Result res = rx.step(reader, block.spans, block.count, max);
        switch (res.kind) {
        case kvln::FrameAssembler::Result::Frame:
            r.frames.push_back(block.first(res.bytes));
            block = Block(sizes, count);
            continue;
        case kvln::FrameAssembler::Result::WouldBlock:
            // Now and then the owner takes its block back and posts another.
            if (cancel_seed && (++waits % (1 + cancel_seed % 7)) == 0) {
                rx.block_withdrawn(block.spans, block.count);
                block = Block(sizes, count);
            }
            continue;
        case kvln::FrameAssembler::Result::Overflow:
            r.end = End::Overflow;
            r.overflow = block.first(res.bytes);
            return r;
        case kvln::FrameAssembler::Result::Closed:
            r.end = End::Closed;
            return r;
        case kvln::FrameAssembler::Result::ClosedMidFrame:
            r.end = End::ClosedMidFrame;
            return r;
        case kvln::FrameAssembler::Result::WrongTag:
            r.end = End::WrongTag;
            return r;
        case kvln::FrameAssembler::Result::TooLong:
            r.end = End::TooLong;
            return r;
        case kvln::FrameAssembler::Result::Error:
            std::abort(); // the reader never fails
        }
    }
    std::abort(); // no progress
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const uint16_t max = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint8_t seg = data[3];
    int count = 1 + (seg & 3);
    size_t sizes[4] = {};
    size_t capacity = 0;
    for (int i = 0; i < count; ++i) {
        sizes[i] = static_cast<size_t>(((seg >> 2) * (i + 3) * 37) % 700);
        capacity += sizes[i];
    }
    const uint8_t* stream = data + 5;
    const size_t n = size - 5;
    Outcome want = reference(stream, n, max, capacity);
    Outcome got = assembled(stream, n, max, data[2], sizes, count, data[4]);
    if (got.frames != want.frames)
        std::abort();
    // A block taken back in the middle of an overlong frame delays the
    // overflow until the whole frame is in: the stream may end first.
    bool same_end =
        got.end == want.end || (want.end == End::Overflow && got.end == End::ClosedMidFrame);
    if (!same_end || (got.end == End::Overflow && got.overflow != want.overflow))
        std::abort();
    return 0;
}
