// ZCBuffer: creation, extents at the wrap, commits, end of stream, abort.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "corekit/corekit.h"
#include "osglue/osglue.h"

namespace {

// Pins down the ring's contract call by call: result codes, extent lengths, the last flag and the
// byte count. The fixture owns one ring, which make() creates and TearDown() destroys; put() and
// get() each move one whole extent and so place the offsets where a test wants them. Most tests
// stay on one thread and use time-out 0, so a call that cannot be met returns at once. A second
// thread appears only where a call has to block or be woken.
class Ring : public ::testing::Test {
protected:
    ZCBuffer* r = nullptr;
    void make(uint32_t size) { ASSERT_EQ(ZCCreate(&r, size, nullptr), ZC_OK); }
    void TearDown() override {
        if (r) {
            EXPECT_EQ(ZCDestroy(r), ZC_OK);
        }
    }
    // Writes n bytes of value v through one extent.
    void put(uint32_t n, uint8_t v, uint16_t end = 0) {
        void* w;
        uint32_t len;
        ASSERT_EQ(ZCPutExtent(r, &w, &len, n, 0), ZC_OK);
        // The n bytes must fit before the end of the memory. In a 16-byte ring, put(10) followed
        // by another put(10) would fail here with an extent of 6.
        ASSERT_EQ(len, n);
        std::memset(w, v, n);
        ASSERT_EQ(ZCPutCommit(r, n, end), ZC_OK);
    }
    // Drops n bytes without looking at them; its use is to advance the get offset.
    void get(uint32_t n) {
        void* w;
        uint32_t len;
        ASSERT_EQ(ZCGetExtent(r, &w, &len, n, 0, nullptr), ZC_OK);
        ASSERT_EQ(len, n);
        ASSERT_EQ(ZCGetCommit(r, n), ZC_OK);
    }
};

TEST(ZCCreate, SizeZeroAndNullOutAreRefused) {
    // Starts as a bogus non-null pointer, so the null check below proves that ZCCreate cleared it
    // even though it refused the size.
    ZCBuffer* r = reinterpret_cast<ZCBuffer*>(0x1);
    EXPECT_EQ(ZCCreate(&r, 0, nullptr), ZCERR_BAD_ARG);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(ZCCreate(nullptr, 16, nullptr), ZCERR_BAD_ARG);
}

TEST(ZCNull, EveryCallAnswersOne) {
    void* w;
    uint32_t len, got;
    uint16_t last;
    char buf[4];
    EXPECT_EQ(ZCDestroy(nullptr), ZCERR_NULL);
    EXPECT_EQ(ZCReset(nullptr), ZCERR_NULL);
    EXPECT_EQ(ZCPutExtent(nullptr, &w, &len, 1, 0), ZCERR_NULL);
    EXPECT_EQ(ZCPutCommit(nullptr, 0, 0), ZCERR_NULL);
    EXPECT_EQ(ZCPut(nullptr, buf, 1, 0), ZCERR_NULL);
    EXPECT_EQ(ZCGetExtent(nullptr, &w, &len, 1, 0, &last), ZCERR_NULL);
    EXPECT_EQ(ZCGetCommit(nullptr, 0), ZCERR_NULL);
    EXPECT_EQ(ZCGet(nullptr, buf, 1, &got, &last), ZCERR_NULL);
    EXPECT_EQ(ZCAbort(nullptr), ZCERR_NULL);
    // These two return a number and have no room for an error code, so a null ring reads as 0.
    EXPECT_EQ(ZCSize(nullptr), 0u);
    EXPECT_EQ(ZCCount(nullptr), 0u);
}

TEST_F(Ring, NullOutputsAnswerTwo) {
    make(16);
    void* w;
    uint32_t len;
    EXPECT_EQ(ZCPutExtent(r, nullptr, &len, 1, 0), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCPutExtent(r, &w, nullptr, 1, 0), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCGetExtent(r, nullptr, &len, 1, 0, nullptr), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCGetExtent(r, &w, nullptr, 1, 0, nullptr), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCPut(r, nullptr, 1, 0), ZCERR_BAD_ARG);
    // Only the null buffer is refused; the count and the last flag are optional outputs.
    EXPECT_EQ(ZCGet(r, nullptr, 1, nullptr, nullptr), ZCERR_BAD_ARG);
}

TEST_F(Ring, ExtentsStopAtTheEndOfTheMemory) {
    make(16);
    put(10, 1);
    get(10);
    void* w;
    uint32_t len;
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 10, 0), ZC_OK);
    // Both offsets stand at 10 in an empty ring. All 16 bytes are free, but an extent is one
    // contiguous piece, so it ends after 16 - 10 = 6.
    EXPECT_EQ(len, 6u);
    void* base = w;
    ASSERT_EQ(ZCPutCommit(r, 6, 0), ZC_OK);
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 4, 0), ZC_OK);
    EXPECT_EQ(len, 4u);
    // base is offset 10, so a distance of 10 means that the second extent starts at the beginning
    // of the memory.
    EXPECT_EQ(static_cast<uint8_t*>(base) - static_cast<uint8_t*>(w), 10) << "offset 0";
    ASSERT_EQ(ZCPutCommit(r, 4, 0), ZC_OK);
    EXPECT_EQ(ZCCount(r), 10u);
    // The consumer sees the same split: 6 bytes up to the end, then 4.
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 10, 0, nullptr), ZC_OK);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(w, base);
}

TEST_F(Ring, ShortGetExtentAfterTimeOutZero) {
    make(16);
    put(3, 7);
    void* w;
    uint32_t len;
    // Preset to 9 so that the 0 expected below must have been written by the call.
    uint16_t last = 9;
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 8, 0, &last), ZC_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(static_cast<uint8_t*>(w)[2], 7);
}

TEST_F(Ring, PutExtentOnAFullRingTimesOutEmpty) {
    make(16);
    put(16, 1);
    void* w;
    uint32_t len = 99;
    auto t0 = std::chrono::steady_clock::now();
    // Running out of time is not an error: the result is ZC_OK and the length, here 0, tells how
    // much room there was.
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 8, 50), ZC_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(Ring, EndOfStream) {
    make(16);
    put(5, 3, 1);
    void* w;
    uint32_t len;
    EXPECT_EQ(ZCPutExtent(r, &w, &len, 1, 0), ZCERR_ENDED);
    // ZCPutCommit checks the size before the end mark, so it takes a commit of 0 bytes to get past
    // that check and see ZCERR_ENDED.
    EXPECT_EQ(ZCPutCommit(r, 0, 0), ZCERR_ENDED);
    char byte = 0;
    EXPECT_EQ(ZCPut(r, &byte, 1, 0), ZCERR_ENDED);
    uint16_t last = 0;
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 16, -1, &last), ZC_OK) << "no wait at the end";
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(last, 1);
    ASSERT_EQ(ZCGetCommit(r, 5), ZC_OK);
    last = 0;
    // A drained stream keeps answering with an empty extent and last set, even with an unlimited
    // wait, because the end mark stays until a reset.
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 16, -1, &last), ZC_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(last, 1);
}

TEST_F(Ring, PartOfTheRestIsNotLast) {
    make(16);
    put(8, 3, 1);
    void* w;
    uint32_t len;
    uint16_t last = 9;
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 4, 0, &last), ZC_OK);
    EXPECT_EQ(len, 4u);
    // last is set only when the extent covers everything still held; here 4 of 8 bytes remain
    // beyond it.
    EXPECT_EQ(last, 0);
}

// Commits beyond what an extent can cover are refused and change nothing.
TEST_F(Ring, OversizedCommitsAreRefused) {
    make(16);
    put(10, 1);
    void* w;
    uint32_t len;
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 16, 0), ZC_OK);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(ZCPutCommit(r, 7, 0), ZCERR_BAD_ARG) << "only 6 free bytes";
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 16, 0, nullptr), ZC_OK);
    ASSERT_EQ(len, 10u);
    EXPECT_EQ(ZCGetCommit(r, 11), ZCERR_BAD_ARG) << "only 10 held";
    EXPECT_EQ(ZCCount(r), 10u);
    ASSERT_EQ(ZCGetCommit(r, 10), ZC_OK);
    // put = get = 10, empty: 16 bytes free, but only 6 before the end.
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 16, 0), ZC_OK);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(ZCPutCommit(r, 7, 0), ZCERR_BAD_ARG);
    // All 16 bytes are free, yet the commit is refused, because it would carry the put offset past
    // the end of the memory.
    EXPECT_EQ(ZCPutCommit(r, 16, 0), ZCERR_BAD_ARG);
    ASSERT_EQ(ZCPutCommit(r, 6, 0), ZC_OK);
    put(4, 3);
    // 10 held, but only 6 of them before the end of the memory.
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 16, 0, nullptr), ZC_OK);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(ZCGetCommit(r, 10), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCCount(r), 10u);
    EXPECT_EQ(ZCGetCommit(r, 6), ZC_OK);
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 16, 0, nullptr), ZC_OK);
    EXPECT_EQ(ZCGetCommit(r, 4), ZC_OK);
    EXPECT_EQ(ZCCount(r), 0u);
    // The size is compared before it is added to an offset or the count, so a huge value cannot
    // wrap them around.
    EXPECT_EQ(ZCPutCommit(r, 0xFFFFFFFFu, 0), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCGetCommit(r, 0xFFFFFFFFu), ZCERR_BAD_ARG);
}

TEST_F(Ring, CommitsStayWithinTheExtentHandedOut) {
    make(64);
    void* w;
    uint32_t len;
    EXPECT_EQ(ZCPutCommit(r, 1, 0), ZCERR_BAD_ARG) << "no extent was handed out";
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 8, 0), ZC_OK);
    ASSERT_EQ(len, 8u);
    EXPECT_EQ(ZCPutCommit(r, 9, 0), ZCERR_BAD_ARG) << "room for 64, but 8 were handed out";
    EXPECT_EQ(ZCPutCommit(r, 5, 0), ZC_OK);
    // A commit uses up part of the allowance: 8 handed out, less 5, leaves exactly these 3, and
    // the next single byte is refused.
    EXPECT_EQ(ZCPutCommit(r, 3, 0), ZC_OK) << "the rest of the same extent";
    EXPECT_EQ(ZCPutCommit(r, 1, 0), ZCERR_BAD_ARG) << "the extent is used up";
    EXPECT_EQ(ZCCount(r), 8u);
    EXPECT_EQ(ZCGetCommit(r, 1), ZCERR_BAD_ARG) << "no extent was handed out";
    ASSERT_EQ(ZCGetExtent(r, &w, &len, 4, 0, nullptr), ZC_OK);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(ZCGetCommit(r, 5), ZCERR_BAD_ARG) << "8 held, but 4 were handed out";
    EXPECT_EQ(ZCGetCommit(r, 4), ZC_OK);
    EXPECT_EQ(ZCCount(r), 4u);
}

TEST_F(Ring, ShortExtentAfterTimeOutLimitsTheCommit) {
    make(16);
    put(16, 1);
    void* w;
    uint32_t len;
    ASSERT_EQ(ZCPutExtent(r, &w, &len, 8, 10), ZC_OK);
    ASSERT_EQ(len, 0u);
    // The producer asked for 8 but was handed 0, and the commit is held to what was handed out.
    EXPECT_EQ(ZCPutCommit(r, 1, 0), ZCERR_BAD_ARG);
    EXPECT_EQ(ZCCount(r), 16u);
}

TEST_F(Ring, AbortWakesAWaitingConsumerAndResetClearsIt) {
    make(16);
    ZCResult got = 0;
    std::thread consumer([&] {
        void* w;
        uint32_t len;
        got = ZCGetExtent(r, &w, &len, 4, -1, nullptr);
    });
    // Gives the consumer time to block. Should the abort come first, the result is the same, since
    // ZCGetExtent checks the flag before it waits.
    ThreadRelinquish(20);
    EXPECT_EQ(ZCAbort(r), ZC_OK);
    consumer.join();
    EXPECT_EQ(got, ZCERR_ABORTED);
    void* w;
    uint32_t len;
    // The abort sticks: later calls on both sides fail too, until ZCReset clears the flag.
    EXPECT_EQ(ZCPutExtent(r, &w, &len, 1, 0), ZCERR_ABORTED);
    EXPECT_EQ(ZCGetExtent(r, &w, &len, 1, 0, nullptr), ZCERR_ABORTED);
    EXPECT_EQ(ZCReset(r), ZC_OK);
    EXPECT_EQ(ZCPutExtent(r, &w, &len, 1, 0), ZC_OK);
    EXPECT_EQ(len, 1u);
}

TEST_F(Ring, AbortWakesAWaitingProducer) {
    make(8);
    put(8, 1);
    ZCResult got = 0;
    std::thread producer([&] {
        char data[4] = {};
        // The ring is full, so ZCPut waits without a time limit and only the abort lets it return.
        got = ZCPut(r, data, 4, 0);
    });
    ThreadRelinquish(20);
    ZCAbort(r);
    producer.join();
    EXPECT_EQ(got, ZCERR_ABORTED);
}

TEST_F(Ring, ResetStartsANewStream) {
    make(16);
    put(9, 1, 1);
    ASSERT_EQ(ZCReset(r), ZC_OK);
    EXPECT_EQ(ZCCount(r), 0u);
    // Needs the end mark gone and the offset back at 0: from offset 9 an extent could cover only 7
    // bytes.
    put(16, 2);
    EXPECT_EQ(ZCCount(r), 16u);
}

class ZCGetStream : public Ring, public ::testing::WithParamInterface<bool> {};

TEST_P(ZCGetStream, CopiesAcrossPiecesAndStopsAtTheEnd) {
    const bool end_early = GetParam();
    // Smaller than the 100 bytes of the long case, so there the producer must wait for space and
    // the single ZCGet has to gather several extents.
    make(64);
    std::thread producer([&] {
        std::vector<uint8_t> data(100);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        ZCPut(r, data.data(), 30, 0);
        ZCPut(r, data.data() + 30, 30, end_early ? 1 : 0);
        // After an early end this put would be refused with ZCERR_ENDED.
        if (!end_early)
            ZCPut(r, data.data() + 60, 40, 1);
    });
    std::vector<uint8_t> out(100, 0xEE);
    uint32_t got = 0;
    uint16_t last = 0;
    ASSERT_EQ(ZCGet(r, out.data(), 100, &got, &last), ZC_OK);
    producer.join();
    EXPECT_EQ(got, end_early ? 60u : 100u);
    EXPECT_EQ(last, 1);
    for (uint32_t i = 0; i < got; ++i)
        ASSERT_EQ(out[i], i);
}

INSTANTIATE_TEST_SUITE_P(EndAfter60Or100, ZCGetStream, ::testing::Bool());

TEST_F(Ring, PutOfZeroBytesDoesNotEndTheStream) {
    make(16);
    char byte = 0;
    // ZCPut commits only while bytes are left, so with n = 0 the end mark never reaches the ring.
    // ZCPutCommit with 0 bytes and the mark set does end a stream.
    EXPECT_EQ(ZCPut(r, &byte, 0, 1), ZC_OK);
    void* w;
    uint32_t len;
    EXPECT_EQ(ZCPutExtent(r, &w, &len, 4, 0), ZC_OK);
    EXPECT_EQ(len, 4u);
    uint16_t last = 9;
    EXPECT_EQ(ZCGetExtent(r, &w, &len, 4, 0, &last), ZC_OK);
    EXPECT_EQ(last, 0);
}

TEST(ZCCallerMemory, RingWorksInTheCallersBytes) {
    std::vector<uint8_t> mem(32, 0);
    ZCBuffer* r = nullptr;
    ASSERT_EQ(ZCCreate(&r, 32, mem.data()), ZC_OK);
    EXPECT_EQ(ZCSize(r), 32u);
    const char text[] = "hello ring";
    ASSERT_EQ(ZCPut(r, text, sizeof text, 1), ZC_OK);
    EXPECT_EQ(std::memcmp(mem.data(), text, sizeof text), 0);
    char out[32] = {};
    uint32_t got = 0;
    // Asks for 32 bytes but returns with 11, the text and its terminator, because the stream has
    // ended.
    ASSERT_EQ(ZCGet(r, out, sizeof out, &got, nullptr), ZC_OK);
    EXPECT_EQ(got, sizeof text);
    EXPECT_STREQ(out, text);
    EXPECT_EQ(ZCDestroy(r), ZC_OK); // must not free the caller's memory (ASan checks)
}

} // namespace
