// The transport: chunked requests, stored replies fetched in pieces, tokens,
// expiry, session ownership and refused input, through a loopback carrier
// that feeds the server side in the same process.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "indexfaults/isrerr.h"
#include "indexwire/indexwire.h"
#include "loopback_carrier.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

namespace {

using orvl::indexwire::ReplyStorage;
using orvl::indexwire::TransportContext;
using orvltest::LoopbackCarrier;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kEcho = 9; // test opcode: the server echoes the request body

// A request of exactly `length` bytes: header, then raw bytes 0, 1, 2, ...
IsrCSEncodeMsg make_request(int32_t length, uint32_t handle = 0x77) {
    IsrCSEncodeMsg m(kEcho, handle, length);
    Bytes body(static_cast<size_t>(length - 8));
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7 + 1);
    m.PushRawData(body.data(), static_cast<int32_t>(body.size()));
    return m;
}

class Transport : public ::testing::Test {
protected:
    // The stand-in server: records every request it answers; answers the echo
    // opcode with status 0 and `replyBody` (or the request's body when empty).
    orvl::indexwire::RequestAnswer answer() {
        return [this](IsrCSDecodeMsg* req, IsrCSEncodeMsg* reply) {
            const void* rest = nullptr;
            int32_t n = 0;
            req->PopRawRestOfData(&rest, &n);
            const auto* p = static_cast<const uint8_t*>(rest);
            received.emplace_back(p, p + n);
            receivedHandles.push_back(req->handle);
            reply->Push(0);
            if (!replyBody.empty())
                reply->PushRawData(replyBody.data(), static_cast<int32_t>(replyBody.size()));
            else
                reply->PushRawData(rest, n);
        };
    }
    std::vector<int32_t> lengths(const LoopbackCarrier& c) {
        std::vector<int32_t> v;
        for (const auto& s : c.sent)
            v.push_back(s.length);
        return v;
    }
    std::vector<int32_t> opcodes(const LoopbackCarrier& c) {
        std::vector<int32_t> v;
        for (const auto& s : c.sent)
            v.push_back(s.opcode);
        return v;
    }

    orvltest::ScopedInstance instance_;
    ReplyStorage storage;
    std::vector<Bytes> received;
    std::vector<uint32_t> receivedHandles;
    Bytes replyBody;
};

TEST_F(Transport, RequestOfExactlyMGoesWhole) {
    LoopbackCarrier c(&storage, 1, 100, answer());
    c.replyLimit = 0; // the echoed reply is longer than M; not parked here
    IsrCSEncodeMsg rq = make_request(100);
    IsrCSDecodeMsg reply;
    ASSERT_EQ(c.Send(&rq, &reply), IsrDefs::OK_STATUS);
    EXPECT_EQ(opcodes(c), (std::vector<int32_t>{kEcho}));
    EXPECT_EQ(lengths(c), (std::vector<int32_t>{100}));
}

TEST_F(Transport, ChunkSizesWithTransferSize100) {
    struct Case {
        int32_t length;
        std::vector<int32_t> opcodes;
        std::vector<int32_t> lengths; // 12 + data bytes each
    };
    const Case cases[] = {
        {101, {24, 26}, {12 + 88, 12 + 13}},
        {264, {24, 25, 26}, {12 + 88, 12 + 88, 12 + 88}},
        {265, {24, 25, 25, 26}, {100, 100, 100, 13}},
    };
    for (const Case& k : cases) {
        received.clear();
        LoopbackCarrier c(&storage, 1, 100, answer());
        c.replyLimit = 0; // the echo may be long; keep this about requests
        IsrCSEncodeMsg rq = make_request(k.length);
        IsrCSDecodeMsg reply;
        ASSERT_EQ(c.Send(&rq, &reply), IsrDefs::OK_STATUS) << k.length;
        EXPECT_EQ(opcodes(c), k.opcodes) << k.length;
        EXPECT_EQ(lengths(c), k.lengths) << k.length;
        // Every chunk carries the request's handle; the first the total.
        for (const auto& s : c.sent) {
            IsrCSDecodeMsg m(s.bytes.data(), s.length);
            EXPECT_EQ(m.handle, 0x77u);
        }
        // Golden first chunk: 24, the handle, the total, then the request's
        // own first bytes (its opcode and handle included).
        Bytes head = {24,
                      0,
                      0,
                      0,
                      0x77,
                      0,
                      0,
                      0,
                      static_cast<uint8_t>(k.length),
                      static_cast<uint8_t>(k.length >> 8),
                      0,
                      0,
                      kEcho,
                      0,
                      0,
                      0,
                      0x77,
                      0,
                      0,
                      0};
        EXPECT_EQ(Bytes(c.sent[0].bytes.begin(), c.sent[0].bytes.begin() + 20), head);
        IsrCSDecodeMsg first(c.sent[0].bytes.data(), c.sent[0].length);
        int32_t total = 0;
        first.Pop(&total);
        EXPECT_EQ(total, k.length);
        // The server answered the reassembled request exactly as it was built.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], Bytes(rq.GetBuffer() + 8, rq.GetBuffer() + k.length));
        EXPECT_EQ(receivedHandles[0], 0x77u);
        EXPECT_EQ(reply.opcode, kEcho);
        EXPECT_EQ(storage.Count(), 0u);
    }
}

TEST_F(Transport, StoredReplyOf101BytesIsFetchedAs84And17) {
    replyBody.assign(101 - 12, 0);
    for (size_t i = 0; i < replyBody.size(); ++i)
        replyBody[i] = static_cast<uint8_t>(200 - i);
    LoopbackCarrier c(&storage, 1, 100, answer());
    IsrCSEncodeMsg rq = make_request(12);
    IsrCSDecodeMsg reply;
    ASSERT_EQ(c.Send(&rq, &reply), IsrDefs::OK_STATUS);
    EXPECT_EQ(opcodes(c), (std::vector<int32_t>{kEcho, 27, 27}));
    // The fetch asks with the token and the client's maximum.
    IsrCSDecodeMsg fetch(c.sent[1].bytes.data(), c.sent[1].length);
    int32_t token = 0, max = 0;
    fetch.Pop(&token);
    fetch.Pop(&max);
    EXPECT_EQ(token, 1);
    EXPECT_EQ(max, 100);
    EXPECT_EQ(c.sent[1].bytes, c.sent[2].bytes); // the same fetch every time
    // The reply reads as if it had come whole.
    EXPECT_EQ(reply.opcode, kEcho);
    EXPECT_EQ(reply.handle, c.serverHandle);
    EXPECT_EQ(reply.GetSize(), 101);
    const void* rest = nullptr;
    int32_t n = 0;
    reply.PopRawRestOfData(&rest, &n);
    ASSERT_EQ(n, 89);
    EXPECT_EQ(0, std::memcmp(rest, replyBody.data(), 89));
    EXPECT_EQ(storage.Count(), 0u);

    // The pieces: drive the server handler directly to see the counts.
    TransportContext ctx{&storage, 1, 0, 100};
    IsrCSEncodeMsg big(kEcho, 0, 0);
    big.Push(0);
    big.PushRawData(replyBody.data(), 89);
    orvl::indexwire::ParkLongReply(ctx, &big);
    IsrCSDecodeMsg notice(big.GetBuffer(), big.GetUsedDataSize());
    EXPECT_EQ(notice.opcode, 28);
    ASSERT_EQ(big.GetUsedDataSize(), 20);
    // Golden notice: opcode 28, handle, status 0, token 2, total 101.
    EXPECT_EQ(Bytes(big.GetBuffer(), big.GetBuffer() + 20),
              (Bytes{28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 101, 0, 0, 0}));
    EXPECT_EQ(notice.PopStat(), IsrDefs::OK_STATUS);
    uint32_t tok = 0;
    int32_t total = 0;
    notice.Pop(&tok);
    notice.Pop(&total);
    EXPECT_EQ(total, 101);
    std::vector<int32_t> counts;
    for (int i = 0; i < 3; ++i) {
        IsrCSEncodeMsg f(27, 0, 0);
        f.Push(static_cast<int32_t>(tok));
        f.Push(100);
        IsrCSDecodeMsg fr(f.GetBuffer(), f.GetUsedDataSize());
        IsrCSEncodeMsg out(27, 0, 0);
        orvl::indexwire::HandleFetch(ctx, &fr, &out);
        IsrCSDecodeMsg piece(out.GetBuffer(), out.GetUsedDataSize());
        IsrDefs::ISTAT st = piece.PopStat();
        if (st != IsrDefs::OK_STATUS) {
            EXPECT_EQ(st, IsrDefs::PARAMETER_ERROR); // exhausted: gone, so unknown
            counts.push_back(-1);
            continue;
        }
        int32_t count = 0;
        piece.Pop(&count);
        counts.push_back(count);
        EXPECT_LE(out.GetUsedDataSize(), 100);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{84, 17, -1}));
}

TEST_F(Transport, ReplyOfExactlyTheLimitIsSentAndLimitZeroNeverParks) {
    replyBody.assign(100 - 12, 1);
    LoopbackCarrier c(&storage, 1, 100, answer());
    IsrCSEncodeMsg rq = make_request(12);
    IsrCSDecodeMsg reply;
    ASSERT_EQ(c.Send(&rq, &reply), IsrDefs::OK_STATUS);
    EXPECT_EQ(opcodes(c), (std::vector<int32_t>{kEcho}));

    TransportContext ctx{&storage, 1, 0, 0};
    IsrCSEncodeMsg big(kEcho, 0, 0);
    Bytes mb(5000, 3);
    big.PushRawData(mb.data(), 5000);
    orvl::indexwire::ParkLongReply(ctx, &big);
    EXPECT_EQ(big.GetUsedDataSize(), 5008);
    EXPECT_EQ(storage.Count(), 0u);
}

TEST_F(Transport, SmallestUsableTransferSize) {
    // M = 21: one data byte per fetch... of M - 16 = 5, nine per chunk.
    replyBody.assign(40, 0x5A);
    LoopbackCarrier c(&storage, 1, 21, answer());
    IsrCSEncodeMsg rq = make_request(50);
    IsrCSDecodeMsg reply;
    ASSERT_EQ(c.Send(&rq, &reply), IsrDefs::OK_STATUS);
    EXPECT_EQ(reply.GetSize(), 52);
    for (const auto& s : c.sent)
        EXPECT_LE(s.length, 21);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 42u);
}

TEST_F(Transport, TransferSizeOf20OrLessIsRefused) {
    for (int32_t m : {-5, 0, 1, 12, 13, 20}) {
        LoopbackCarrier c(&storage, 1, m, answer());
        IsrCSEncodeMsg rq = make_request(8);
        IsrCSDecodeMsg reply;
        EXPECT_EQ(c.Send(&rq, &reply), IsrDefs::CS_CONNECTION_FAILURE) << m;
        EXPECT_TRUE(c.sent.empty()) << m;
    }
}

TEST_F(Transport, TokenWrapsAfter0x9FFFFFFF) {
    storage.SetNextTokenForTest(0x9FFFFFFE);
    uint32_t t[3] = {};
    for (uint32_t& x : t)
        ASSERT_EQ(storage.Create(1, 4, &x), IsrDefs::OK_STATUS);
    EXPECT_EQ(t[0], 0x9FFFFFFEu);
    EXPECT_EQ(t[1], 0x9FFFFFFFu);
    EXPECT_EQ(t[2], 1u);
}

TEST_F(Transport, IdleBufferExpiresAfter300SecondsOfScaledTime) {
    uint32_t old = 0, fresh = 0;
    ASSERT_EQ(storage.Create(1, 4, &old), IsrDefs::OK_STATUS);
    ASSERT_EQ(storage.Append(1, old, "abcd", 4), IsrDefs::OK_STATUS);
    {
        // 301 s of the process clock pass in about 30 ms.
        orvl::osglue::clock::ScopedScale fast(10000);
        orvl::osglue::clock::sleep_ms(301 * 1000);
    }
    // Made just now: not idle.
    ASSERT_EQ(storage.Create(1, 4, &fresh), IsrDefs::OK_STATUS);
    // Nothing is swept until a chunked request begins.
    EXPECT_EQ(storage.Count(), 2u);
    // A new chunked request sweeps the storage first.
    TransportContext ctx{&storage, 1, 0, 0};
    IsrCSEncodeMsg first(24, 0, 0);
    first.Push(4);
    first.PushRawData("wxyz", 4);
    IsrCSDecodeMsg fr(first.GetBuffer(), first.GetUsedDataSize());
    IsrCSEncodeMsg out(24, 0, 0);
    orvl::indexwire::HandleFirstChunk(ctx, &fr, &out);
    IsrCSDecodeMsg r(out.GetBuffer(), out.GetUsedDataSize());
    EXPECT_EQ(r.PopStat(), IsrDefs::OK_STATUS);
    std::vector<uint8_t> piece;
    EXPECT_EQ(storage.Read(1, old, 100, &piece), IsrDefs::PARAMETER_ERROR); // expired
    EXPECT_EQ(storage.Append(1, fresh, "1234", 4), IsrDefs::OK_STATUS);     // still there
    EXPECT_EQ(storage.Count(), 2u);
}

// End to end: the client's parked reply expires before its first fetch; the
// fetch is answered "unknown token", which the client reports as 6.
TEST_F(Transport, ExpiredStoredReplyFailsTheFetch) {
    replyBody.assign(300, 4);
    struct Slow : LoopbackCarrier {
        using LoopbackCarrier::LoopbackCarrier;
        ReplyStorage* st = nullptr;
        IsrDefs::ISTAT Transmit(const void* m, int32_t l, const void** r, int32_t* rl) override {
            IsrDefs::ISTAT s = LoopbackCarrier::Transmit(m, l, r, rl);
            if (sent.size() == 1) {
                {
                    orvl::osglue::clock::ScopedScale fast(10000);
                    orvl::osglue::clock::sleep_ms(301 * 1000);
                }
                // Another client's chunked request begins and sweeps.
                TransportContext other{st, 99, 0, 0};
                IsrCSEncodeMsg first(24, 0, 0);
                first.Push(0);
                IsrCSDecodeMsg fr(first.GetBuffer(), first.GetUsedDataSize());
                IsrCSEncodeMsg out(24, 0, 0);
                orvl::indexwire::HandleFirstChunk(other, &fr, &out);
            }
            return s;
        }
    } slow(&storage, 1, 100, answer());
    slow.st = &storage;
    IsrCSEncodeMsg rq = make_request(12);
    IsrCSDecodeMsg reply;
    EXPECT_EQ(slow.Send(&rq, &reply), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(opcodes(slow), (std::vector<int32_t>{kEcho, 27}));
}

TEST_F(Transport, BuffersBelongToTheirSession) {
    uint32_t tok = 0;
    ASSERT_EQ(storage.Create(7, 8, &tok), IsrDefs::OK_STATUS);
    std::vector<uint8_t> got;
    EXPECT_EQ(storage.Append(8, tok, "abcd", 4), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(storage.Take(8, tok, &got), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(storage.Remove(8, tok), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(storage.Append(7, tok, "abcdefgh", 8), IsrDefs::OK_STATUS);
    EXPECT_EQ(storage.Read(8, tok, 100, &got), IsrDefs::PARAMETER_ERROR);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(storage.Read(7, tok, 100, &got), IsrDefs::OK_STATUS);
    EXPECT_EQ(got.size(), 8u);

    // End to end: session 2 fetching session 1's parked reply gets "unknown",
    // which the client reports as a failed fetch (6).
    replyBody.assign(300, 9);
    LoopbackCarrier owner(&storage, 1, 100, answer());
    LoopbackCarrier thief(&storage, 2, 100, answer());
    IsrCSEncodeMsg rq = make_request(12);
    IsrCSDecodeMsg reply;
    owner.failAfter = 1; // the owner never gets to fetch
    EXPECT_EQ(owner.Send(&rq, &reply), IsrDefs::INTERNAL_ERROR);
    ASSERT_EQ(storage.Count(), 1u);
    IsrCSEncodeMsg f(27, 0, 0);
    f.Push(static_cast<int32_t>(tok + 1)); // the owner's token
    f.Push(100);
    const void* bytes = nullptr;
    int32_t n = 0;
    ASSERT_EQ(thief.Transmit(f.GetBuffer(), f.GetUsedDataSize(), &bytes, &n), IsrDefs::OK_STATUS);
    IsrCSDecodeMsg answerMsg(bytes, n);
    EXPECT_EQ(answerMsg.PopStat(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(storage.Count(), 1u);
}

TEST_F(Transport, BadChunksAreRefused) {
    TransportContext ctx{&storage, 1, 0, 0};
    auto run = [&](int32_t opcode, std::initializer_list<int32_t> ws, const Bytes& raw) {
        IsrCSEncodeMsg m(opcode, 0, 0);
        for (int32_t w : ws)
            m.Push(w);
        if (!raw.empty())
            m.PushRawData(raw.data(), static_cast<int32_t>(raw.size()));
        IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
        IsrCSEncodeMsg out(33, 0, 0);
        orvl::indexwire::TransportRespond(ctx, &r, &out, answer());
        IsrCSDecodeMsg back(out.GetBuffer(), out.GetUsedDataSize());
        return back.PopStat();
    };
    Bytes four(4, 1);
    // Totals above 16,777,215 (and negative ones) become 0: the first part
    // does not fit.
    EXPECT_EQ(run(24, {0x1000000}, four), IsrDefs::CALL_ERROR);
    EXPECT_EQ(run(24, {-1}, four), IsrDefs::CALL_ERROR);
    EXPECT_EQ(run(24, {0x7FFFFFFF}, four), IsrDefs::CALL_ERROR);
    EXPECT_EQ(storage.Count(), 0u);
    // More data than announced.
    EXPECT_EQ(run(24, {3}, four), IsrDefs::CALL_ERROR);
    // Missing words.
    EXPECT_EQ(run(24, {}, {}), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(run(25, {}, {}), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(run(26, {}, {}), IsrDefs::CS_CORRUPTED_MESSAGE);
    EXPECT_EQ(run(27, {5}, {}), IsrDefs::CS_CORRUPTED_MESSAGE);
    // Unknown tokens.
    EXPECT_EQ(run(25, {12345}, four), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(run(26, {12345}, four), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(run(27, {12345, 100}, {}), IsrDefs::PARAMETER_ERROR);

    // A chunk for a token that is already complete: 5.
    uint32_t tok = 0;
    ASSERT_EQ(storage.Create(1, 4, &tok), IsrDefs::OK_STATUS);
    ASSERT_EQ(storage.Append(1, tok, "abcd", 4), IsrDefs::OK_STATUS);
    EXPECT_EQ(run(25, {static_cast<int32_t>(tok)}, four), IsrDefs::CALL_ERROR);
    // Reading a buffer still being filled: 5.
    uint32_t partial = 0;
    ASSERT_EQ(storage.Create(1, 16, &partial), IsrDefs::OK_STATUS);
    ASSERT_EQ(storage.Append(1, partial, "abcd", 4), IsrDefs::OK_STATUS);
    EXPECT_EQ(run(27, {static_cast<int32_t>(partial), 100}, {}), IsrDefs::CALL_ERROR);
    // The last chunk while the request is incomplete: 5, and it is dropped.
    EXPECT_EQ(run(26, {static_cast<int32_t>(partial)}, four), IsrDefs::CALL_ERROR);
    EXPECT_EQ(run(25, {static_cast<int32_t>(partial)}, four), IsrDefs::PARAMETER_ERROR);
    // A fetch whose maximum leaves no room.
    EXPECT_EQ(run(27, {static_cast<int32_t>(tok), 16}, {}), IsrDefs::PARAMETER_ERROR);
    // Opcode 28 as a request: opcode and handle only.
    EXPECT_EQ(run(28, {1, 2}, {}), IsrDefs::CS_CORRUPTED_MESSAGE);
}

TEST_F(Transport, ClientStopsAtTheFirstFailingChunk) {
    IsrCSEncodeMsg rq = make_request(400);
    IsrCSDecodeMsg reply;
    // The server forgets the partial request right after the first chunk, so
    // the second one names an unknown token.
    struct Hooked : LoopbackCarrier {
        using LoopbackCarrier::LoopbackCarrier;
        ReplyStorage* st = nullptr;
        IsrDefs::ISTAT Transmit(const void* m, int32_t l, const void** r, int32_t* rl) override {
            IsrDefs::ISTAT s = LoopbackCarrier::Transmit(m, l, r, rl);
            if (sent.size() == 1)
                st->Clear();
            return s;
        }
    } hooked(&storage, 1, 100, answer());
    hooked.st = &storage;
    hooked.replyLimit = 0;
    EXPECT_EQ(hooked.Send(&rq, &reply), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(opcodes(hooked), (std::vector<int32_t>{24, 25}));
    EXPECT_TRUE(received.empty());
}

// A carrier that answers with scripted messages, for replies the server
// side would never build.
class Scripted : public IsrCSSender {
public:
    int32_t GetMaxTransferSize() override { return 100; }
    IsrCSSender* Duplicate() override { return new Scripted; }
    IsrDefs::ISTAT Transmit(const void*, int32_t, const void** reply, int32_t* n) override {
        ++calls;
        if (script.empty())
            return IsrDefs::CS_CONNECTION_FAILURE;
        current = script.front();
        script.pop_front();
        *reply = current.data();
        *n = static_cast<int32_t>(current.size());
        return IsrDefs::OK_STATUS;
    }
    std::deque<Bytes> script;
    Bytes current;
    int calls = 0;
};

Bytes msg(std::initializer_list<int64_t> ws, size_t raw = 0) {
    Bytes b;
    for (int64_t w : ws)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(w) >> (8 * i)));
    b.insert(b.end(), raw, 0x11);
    return b;
}

TEST(TransportClient, BadStoredReplyNoticesAndPieces) {
    struct Case {
        const char* name;
        std::vector<Bytes> script;
        IsrDefs::ISTAT want;
        int calls;
    };
    const Case cases[] = {
        {"total -1", {msg({28, 0, 0, 1, -1})}, IsrDefs::CS_CORRUPTED_MESSAGE, 1},
        {"total 2^30", {msg({28, 0, 0, 1, 1 << 30})}, IsrDefs::CS_CORRUPTED_MESSAGE, 1},
        {"total above limit", {msg({28, 0, 0, 1, 0x1000000})}, IsrDefs::CS_CORRUPTED_MESSAGE, 1},
        {"notice without total", {msg({28, 0, 0, 1})}, IsrDefs::CS_CORRUPTED_MESSAGE, 1},
        {"count differs",
         {msg({28, 0, 0, 1, 30}), msg({27, 0, 0, 10}, 12)},
         IsrDefs::CS_CORRUPTED_MESSAGE,
         2},
        {"piece longer than missing",
         {msg({28, 0, 0, 1, 30}), msg({27, 0, 0, 40}, 40)},
         IsrDefs::CS_CORRUPTED_MESSAGE,
         2},
        {"piece without data",
         {msg({28, 0, 0, 1, 30}), msg({27, 0, 0, 0})},
         IsrDefs::CS_CORRUPTED_MESSAGE,
         2},
        {"fetch refused", {msg({28, 0, 0, 1, 30}), msg({27, 0, 4})}, IsrDefs::INTERNAL_ERROR, 2},
        {"transmission fails during fetch", {msg({28, 0, 0, 1, 30})}, IsrDefs::INTERNAL_ERROR, 2},
        {"server status", {msg({9, 0, 16})}, IsrDefs::DATABASE_ACCESS_ERROR, 1},
        {"reply without status", {msg({9, 0})}, IsrDefs::CS_CORRUPTED_MESSAGE, 1},
        {"stored reply status",
         {msg({28, 0, 0, 1, 12}), msg({27, 0, 0, 12, 9, 0, 5})},
         IsrDefs::CALL_ERROR,
         2},
    };
    for (const Case& k : cases) {
        Scripted s;
        s.script.assign(k.script.begin(), k.script.end());
        IsrCSEncodeMsg rq(9, 0, 0);
        IsrCSDecodeMsg reply;
        EXPECT_EQ(s.Send(&rq, &reply), k.want) << k.name;
        EXPECT_EQ(s.calls, k.calls) << k.name;
    }
}

} // namespace
