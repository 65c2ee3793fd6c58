// KVLN header coding and the receive state fed in pieces.
#include "sockline/assembler.h"
#include "sockline/frame.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kvln = orvl::sockline::kvln;

namespace {

using Step = kvln::FrameReceiver::Step;

// Exercises the frame layer from the bottom up: header bytes, the FrameReceiver state, the cutting
// of spans, then the FrameAssembler. The receiver tests build a stream with frame() and push it
// through feed(), which hands the receiver a few bytes at a time and gathers the payloads itself.
// The assembler tests turn this round: the assembler pulls its bytes through a StreamReader
// callback, backed by ByteStream, which answers EAGAIN once its bytes run out. Both halves vary
// the size of the pieces, since a frame has to come out the same however the stream is divided.
TEST(KvlnFrame, HeaderCarriesTheTagAndALittleEndianLength) {
    uint8_t h[6];
    kvln::encode_header(h, 0x1234);
    EXPECT_EQ(std::memcmp(h, "KVLN\x34\x12", 6), 0);
    uint16_t len = 0;
    EXPECT_EQ(kvln::check_header(h, 0x1234, &len), kvln::HeaderCheck::Ok);
    EXPECT_EQ(len, 0x1234);
    // The limit is inclusive: a length of 0x1234 passes with a maximum of 0x1234 and is refused
    // with 0x1233.
    EXPECT_EQ(kvln::check_header(h, 0x1233, &len), kvln::HeaderCheck::TooLong);
    // With the maximum at 0xFFFF no 16-bit length can be too long, so only the damaged tag can
    // cause this refusal.
    h[3] = 'X';
    EXPECT_EQ(kvln::check_header(h, 0xFFFF, &len), kvln::HeaderCheck::WrongTag);
}

// Feeds a stream to a receiver `chunk` bytes at a time and collects the
// payloads of whole frames, as the transport does.
struct Fed {
    std::vector<std::vector<uint8_t>> frames;
    // The step reported for the last bytes fed. After an early return it tells why the receiver
    // stopped.
    Step last = Step::NeedMore;
};

// The receiver only counts payload bytes, so the bytes themselves are gathered here. A wrong tag
// or an overlong length ends the feed at once, with the frames finished before it still in the
// result.
Fed feed(const std::vector<uint8_t>& stream, size_t chunk, uint16_t max) {
    Fed out;
    kvln::FrameReceiver rx;
    std::vector<uint8_t> payload;
    size_t pos = 0;
    while (pos < stream.size()) {
        size_t n = std::min(chunk, stream.size() - pos);
        if (rx.reading_header()) {
            size_t room;
            uint8_t* dst = rx.header_room(&room);
            // Without this cap a large chunk would run past the header and copy payload bytes
            // beyond the room the receiver offered.
            n = std::min(n, room);
            std::memcpy(dst, stream.data() + pos, n);
            pos += n;
            out.last = rx.took_header_bytes(n, max);
            if (out.last == Step::WrongTag || out.last == Step::TooLong)
                return out;
            // A frame of length zero is done as soon as its header is, so it never reaches the
            // payload branch and its empty payload is added here.
            if (out.last == Step::FrameDone) {
                out.frames.emplace_back();
                rx.reset();
            }
            continue;
        }
        // Stops at the end of this frame, so that the next frame's header is not swallowed as
        // payload.
        n = std::min(n, rx.payload_missing());
        payload.insert(payload.end(), stream.begin() + pos, stream.begin() + pos + n);
        pos += n;
        out.last = rx.took_payload_bytes(n);
        if (out.last == Step::FrameDone) {
            out.frames.push_back(payload);
            payload.clear();
            // Each finished frame needs a reset before the next byte, which is the first of a new
            // header.
            rx.reset();
        }
    }
    return out;
}

// The length is cast to 16 bits, so a payload must not exceed 65535 bytes or the header would
// disagree with it.
std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(6);
    kvln::encode_header(f.data(), static_cast<uint16_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(KvlnFrame, ReceiverTakesFramesWhateverTheirSplit) {
    // An empty payload comes first, and 300 (0x012C) needs both length bytes. With four headers
    // the stream is 24 + 304 = 328 bytes.
    std::vector<std::vector<uint8_t>> payloads = {{}, {1}, std::vector<uint8_t>(300, 7), {1, 2, 3}};
    std::vector<uint8_t> stream;
    for (const auto& p : payloads) {
        auto f = frame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Chunks of 5, 6 and 7 fall just below, on and just above the header size; 100000 offers more
    // than the whole stream.
    for (size_t chunk : {1u, 2u, 5u, 6u, 7u, 64u, 100000u}) {
        Fed fed = feed(stream, chunk, 4096);
        EXPECT_EQ(fed.frames, payloads) << "chunk " << chunk;
    }
}

TEST(KvlnFrame, ReceiverStopsAtAWrongTagOrAnOverlongLength) {
    std::vector<uint8_t> good = frame({1, 2});
    std::vector<uint8_t> bad = {'K', 'V', 'L', 'X', 1, 0, 9};
    std::vector<uint8_t> stream = good;
    stream.insert(stream.end(), bad.begin(), bad.end());
    // In threes, the good frame goes in as 3 + 3 header bytes and 2 payload bytes; the bad header
    // then fills in two steps and fails on its fourth byte, leaving one whole frame.
    Fed fed = feed(stream, 3, 4096);
    EXPECT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.last, Step::WrongTag);

    std::vector<uint8_t> longlen = {'K', 'V', 'L', 'N', 0xFF, 0xFF, 1, 2, 3};
    fed = feed(longlen, 1, 4096);
    EXPECT_EQ(fed.last, Step::TooLong);
    // The same bytes with a maximum of 65535: the length is now allowed, and 3 of 65535 payload
    // bytes have come, so no frame is finished.
    fed = feed(longlen, 1, 0xFFFF);
    EXPECT_EQ(fed.last, Step::NeedMore) << "a short payload waits for the rest";
    EXPECT_TRUE(fed.frames.empty());
}

TEST(KvlnFrame, SpansAreCutAtAnOffsetAndLimit) {
    uint8_t a[4], b[3], c[5];
    kvln::ByteSpan spans[3] = {{a, 4}, {b, 3}, {c, 5}};
    EXPECT_EQ(kvln::spans_size(spans, 3), 12u);
    struct Case {
        size_t offset, limit;
        std::vector<std::pair<uint8_t*, size_t>> want;
    };
    // The offset counts over all spans together. With offset 2 and limit 3, two bytes of a are
    // skipped, its last two taken and one byte of b added. An offset on a span's edge, such as 4,
    // must yield no empty entry for the span before it.
    const Case cases[] = {
        {0, 12, {{a, 4}, {b, 3}, {c, 5}}},
        {2, 3, {{a + 2, 2}, {b, 1}}},
        {4, 100, {{b, 3}, {c, 5}}},
        {7, 2, {{c, 2}}},
        {12, 5, {}},
        {3, 0, {}},
    };
    for (const Case& k : cases) {
        iovec iov[3];
        int n = kvln::spans_to_iov(spans, 3, k.offset, k.limit, iov);
        // The loop below indexes the wanted list by n, so a differing count has to end the test
        // here.
        ASSERT_EQ(n, static_cast<int>(k.want.size())) << k.offset << "/" << k.limit;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(iov[i].iov_base, k.want[i].first);
            EXPECT_EQ(iov[i].iov_len, k.want[i].second);
        }
    }
}

} // namespace

namespace {

// A stream of fixed bytes read as a socket would give them.
struct ByteStream {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    static ssize_t read(void* context, const iovec* parts, int count) {
        auto* s = static_cast<ByteStream*>(context);
        // An exhausted stream reports EAGAIN, as a quiet non-blocking socket does; returning 0
        // would mean that the peer had closed.
        if (s->at == s->bytes.size()) {
            errno = EAGAIN;
            return -1;
        }
        size_t done = 0;
        for (int i = 0; i < count && s->at < s->bytes.size(); ++i) {
            size_t n = std::min(parts[i].iov_len, s->bytes.size() - s->at);
            memcpy(parts[i].iov_base, s->bytes.data() + s->at, n);
            s->at += n;
            done += n;
        }
        return ssize_t(done);
    }
};

} // namespace

// A connection dropped in the middle of a frame gives its read-ahead buffer
// and the part of the frame it kept back at once.
TEST(KvlnAssembler, ResetFreesTheBuffers) {
    ByteStream stream;
    stream.bytes.resize(kvln::kHeaderSize);
    kvln::encode_header(stream.bytes.data(), 3000);
    stream.bytes.insert(stream.bytes.end(), 1000, 0x5A); // a third of the payload
    kvln::StreamReader reader{&ByteStream::read, &stream};
    std::vector<uint8_t> block(4096);
    kvln::ByteSpan span{block.data(), block.size()};
    kvln::FrameAssembler a;
    // The stream runs dry after the 6 header bytes and 1000 of the 3000 payload bytes, so the step
    // cannot finish the frame.
    EXPECT_EQ(a.step(reader, &span, 1, 4096).kind, kvln::FrameAssembler::Result::WouldBlock);
    a.block_withdrawn(&span, 1); // the part read so far is kept
    EXPECT_GE(a.held_bytes(), kvln::FrameAssembler::kMinReadAhead);
    a.reset();
    EXPECT_EQ(a.held_bytes(), 0u);
    EXPECT_FALSE(a.has_buffered());
}

// Frames large and small in a row, the stream giving at most `chunk` bytes a
// read: after a large frame the next header is read on its own and the
// payload straight into the block; every payload arrives whole, in order.
TEST(KvlnAssembler, LargeAndSmallFramesInARowArriveWhole) {
    // The sizes run from an empty payload to 65535, the most a 16-bit length can express, and
    // change between large and small so that one assembler meets both in turn.
    const size_t sizes[] = {20000, 10, 0, 30000, 65535, 16384, 5, 16383, 40000, 1};
    for (size_t chunk : {size_t(1) << 20, size_t(7), size_t(4096), size_t(16390)}) {
        struct Capped {
            ByteStream stream;
            size_t chunk;
            static ssize_t read(void* context, const iovec* parts, int count) {
                auto* c = static_cast<Capped*>(context);
                iovec capped[8];
                // The cap covers the whole read, not each part: with a chunk of 4096, parts of 6
                // and 65535 bytes become 6 and 4090.
                size_t left = c->chunk;
                int n = 0;
                for (int i = 0; i < count && i < 8 && left > 0; ++i, ++n) {
                    capped[i] = parts[i];
                    capped[i].iov_len = std::min(parts[i].iov_len, left);
                    left -= capped[i].iov_len;
                }
                return ByteStream::read(&c->stream, capped, n);
            }
        } source{{}, chunk};
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::vector<uint8_t> payload(sizes[i]);
            for (size_t j = 0; j < payload.size(); ++j)
                payload[j] = uint8_t(i * 37 + j * 11);
            uint8_t header[kvln::kHeaderSize];
            kvln::encode_header(header, uint16_t(payload.size()));
            source.stream.bytes.insert(source.stream.bytes.end(), header, header + sizeof(header));
            source.stream.bytes.insert(source.stream.bytes.end(), payload.begin(), payload.end());
            sent.push_back(std::move(payload));
        }
        kvln::StreamReader reader{&Capped::read, &source};
        // One assembler serves the whole stream, so bytes it reads beyond one frame have to turn
        // up in the next.
        kvln::FrameAssembler a;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Two segments, cut where no frame boundary falls.
            std::vector<uint8_t> first(12345, 0xEE), second(65535 - 12345, 0xEE);
            // The segments hold 12345 and 53190 bytes, 65535 together. A payload of 20000 fills
            // the first and puts 7655 bytes in the second.
            kvln::ByteSpan spans[2] = {{first.data(), first.size()},
                                       {second.data(), second.size()}};
            kvln::FrameAssembler::Result r{kvln::FrameAssembler::Result::WouldBlock};
            // The bound makes a stuck assembler fail instead of hanging. In reads of 7 bytes the
            // largest frame takes roughly 9400, well below it.
            for (int step = 0; step < 100000 && r.kind == kvln::FrameAssembler::Result::WouldBlock;
                 ++step)
                r = a.step(reader, spans, 2, 65535);
            ASSERT_EQ(r.kind, kvln::FrameAssembler::Result::Frame) << "chunk " << chunk;
            ASSERT_EQ(r.bytes, sent[i].size()) << "chunk " << chunk << " frame " << i;
            std::vector<uint8_t> got(first);
            got.insert(got.end(), second.begin(), second.end());
            // Cuts off the 0xEE filler behind the payload before comparing.
            got.resize(r.bytes);
            ASSERT_EQ(got, sent[i]) << "chunk " << chunk << " frame " << i;
        }
        EXPECT_FALSE(a.has_buffered());
    }
}
