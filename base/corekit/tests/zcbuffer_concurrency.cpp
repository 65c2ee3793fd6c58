// Long streams through ZCBuffer between two threads, checked byte by byte
// and by checksum, and the handle table under concurrent use. Built for
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "corekit/corekit.h"
#include "osglue/osglue.h"

namespace {

// Deterministic byte source shared by producer and checker.
struct Bytes {
    // Must not start at 0: shifting and xoring zero gives zero, and the stream would never leave
    // it. Two objects with the same seed yield the same bytes, which is how the checker knows what
    // to expect.
    uint64_t state;
    explicit Bytes(uint64_t seed) : state(seed) {}
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint8_t>(state >> 24);
    }
};

// Takes the running hash and returns it extended, so hashing a stream in pieces gives the same sum
// as hashing it in one go. The two sides can therefore cut the stream at different places and
// still compare sums.
uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// With a time-out of 0 or 2 an extent may come back shorter than asked, or even empty; both loops
// have to cope with that.
struct StreamCase {
    uint32_t ring_size;
    uint32_t total;
    int timeout; // extent time-out of both sides
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << "ring " << c.ring_size << ", " << c.total << " bytes, time-out " << c.timeout;
}

class ExtentStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ExtentStream, EveryByteArrivesInOrder) {
    const StreamCase c = GetParam();
    ZCBuffer* r = nullptr;
    ASSERT_EQ(ZCCreate(&r, c.ring_size, nullptr), ZC_OK);
    // Written by the producer thread and read here only after join(), which is what makes a plain
    // variable enough.
    uint64_t sent_sum = 1469598103934665603ull;
    std::atomic<int> producer_errors{0};

    std::thread producer([&] {
        Bytes src(42);
        // Sizes come from a generator of their own, so drawing one does not shift the data bytes.
        // The consumer seeds its sizes differently, so the pieces of the two sides do not line up.
        Bytes sizes(7);
        uint32_t left = c.total;
        while (left > 0) {
            // Gives 1 to 5000, never 0: a draw of 255 makes 9435, the remainder is 4435, and the
            // size is 4436.
            uint32_t want = 1 + sizes.next() * 37u % 5000u;
            void* w;
            uint32_t len;
            // An empty extent is not an error: nothing is written, a commit of 0 bytes follows,
            // left stays as it was and the loop asks again.
            if (ZCPutExtent(r, &w, &len, std::min(want, left), c.timeout) != ZC_OK) {
                ++producer_errors;
                return;
            }
            auto* p = static_cast<uint8_t*>(w);
            for (uint32_t i = 0; i < len; ++i)
                p[i] = src.next();
            sent_sum = fnv(sent_sum, p, len);
            left -= len;
            // The end mark travels with the final bytes, in the same commit, so the consumer can
            // recognise its last extent.
            if (ZCPutCommit(r, len, left == 0 ? 1 : 0) != ZC_OK) {
                ++producer_errors;
                return;
            }
        }
    });

    Bytes expect(42);
    Bytes sizes(99);
    uint64_t got_sum = 1469598103934665603ull;
    uint32_t received = 0;
    uint32_t mismatches = 0;
    uint16_t last = 0;
    while (!last) {
        uint32_t want = 1 + sizes.next() * 53u % 7000u;
        void* w;
        uint32_t len;
        ASSERT_EQ(ZCGetExtent(r, &w, &len, want, c.timeout, &last), ZC_OK);
        auto* p = static_cast<uint8_t*>(w);
        // Check and hash before ZCGetCommit: once committed, the bytes count as free space and the
        // producer may overwrite them.
        for (uint32_t i = 0; i < len; ++i)
            if (p[i] != expect.next())
                ++mismatches;
        got_sum = fnv(got_sum, p, len);
        received += len;
        ASSERT_EQ(ZCGetCommit(r, len), ZC_OK);
    }
    producer.join();
    EXPECT_EQ(producer_errors.load(), 0);
    EXPECT_EQ(received, c.total);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(got_sum, sent_sum);
    EXPECT_EQ(ZCCount(r), 0u);
    ZCDestroy(r);
}

// The 4099-byte ring is lapped about 2046 times by its 8 MiB. In the ring of size 1 every byte
// wraps the offset and needs its own hand-over, hence the much shorter stream.
INSTANTIATE_TEST_SUITE_P(Rings, ExtentStream,
                         ::testing::Values(StreamCase{4099, 8u << 20, -1},
                                           StreamCase{65536, 16u << 20, -1},
                                           StreamCase{1, 20000, -1}, StreamCase{777, 4u << 20, 0},
                                           StreamCase{3000, 4u << 20, 2}));

TEST(CopyStream, PutAndGetCarryAChecksummedStream) {
    ZCBuffer* r = nullptr;
    ASSERT_EQ(ZCCreate(&r, 10007, nullptr), ZC_OK);
    const uint32_t total = 12u << 20;
    uint64_t sent_sum = 0;
    std::thread producer([&] {
        Bytes src(5);
        // Chunk, ring and read sizes do not divide one another, so copies split at shifting
        // offsets. The second chunk starts at 6151, puts 3856 bytes before the end of the ring and
        // the other 2295 at its start.
        std::vector<uint8_t> chunk(6151);
        uint64_t h = 1469598103934665603ull;
        for (uint32_t left = total; left > 0;) {
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), left);
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = src.next();
            h = fnv(h, chunk.data(), n);
            left -= n;
            if (ZCPut(r, chunk.data(), n, left == 0 ? 1 : 0) != ZC_OK)
                return;
        }
        sent_sum = h;
    });
    std::vector<uint8_t> buf(9001);
    uint64_t got_sum = 1469598103934665603ull;
    uint32_t received = 0;
    uint16_t last = 0;
    while (!last) {
        uint32_t got = 0;
        ASSERT_EQ(ZCGet(r, buf.data(), static_cast<uint32_t>(buf.size()), &got, &last), ZC_OK);
        // Only got bytes are fresh; the final read is short and leaves older data in the rest of
        // buf.
        got_sum = fnv(got_sum, buf.data(), got);
        received += got;
    }
    producer.join();
    EXPECT_EQ(received, total);
    EXPECT_EQ(got_sum, sent_sum);
    ZCDestroy(r);
}

TEST(AbortStream, AbortStopsBothSidesMidStream) {
    for (int round = 0; round < 20; ++round) {
        ZCBuffer* r = nullptr;
        ASSERT_EQ(ZCCreate(&r, 512, nullptr), ZC_OK);
        std::atomic<ZCResult> put_end{0}, get_end{0};
        std::thread producer([&] {
            uint8_t chunk[300] = {};
            ZCResult res;
            // No end mark is ever sent, so an error result is the only way out of either loop.
            while ((res = ZCPut(r, chunk, sizeof chunk, 0)) == ZC_OK) {
            }
            put_end = res;
        });
        std::thread consumer([&] {
            uint8_t buf[200];
            ZCResult res;
            uint32_t got;
            while ((res = ZCGet(r, buf, sizeof buf, &got, nullptr)) == ZC_OK) {
            }
            get_end = res;
        });
        // The pause cycles through 0, 1 and 2 so that the abort lands at different points of the
        // stream.
        ThreadRelinquish(round % 3);
        ZCAbort(r);
        // Both threads must be gone before ZCDestroy, which deletes the mutex and semaphores they
        // use.
        producer.join();
        consumer.join();
        EXPECT_EQ(put_end.load(), ZCERR_ABORTED);
        EXPECT_EQ(get_end.load(), ZCERR_ABORTED);
        ZCDestroy(r);
    }
}

TEST(HandleTableConcurrency, CheckNeverSeesAHandleOfAnotherParameter) {
    ASSERT_EQ(InitializeHandleFuncs(0), 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t) {
        threads.emplace_back([t, &wrong] {
            for (uint32_t i = 0; i < 3000; ++i) {
                // Each thread has its own range, 1000000 to 1002999 for the first, so a mix-up
                // between threads shows in the value.
                uint32_t param = (t + 1) * 1000000 + i;
                uint32_t h = NewHandle(param);
                if (h == 0)
                    continue;
                if (CheckHandle(h) != param)
                    ++wrong;
                if (GetHandleByParam(param) != h)
                    ++wrong;
                // Handles of other threads come and go meanwhile.
                CheckHandle(h ^ 1);
                if (DeleteHandle(h) != param)
                    ++wrong;
                // The slot may already serve another thread, so any answer is fine except this
                // thread's old parameter.
                if (CheckHandle(h) == param)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    ShutdownHandleFuncs();
}

TEST(HandleTableConcurrency, InitAndShutdownRaceWithUse) {
    ASSERT_EQ(InitializeHandleFuncs(0), 1); // keeps the table alive
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                // Only a successful initialisation may be paired with a shutdown; an extra one
                // would use up the reference held by the main thread.
                if (InitializeHandleFuncs(0) != 1)
                    continue;
                uint32_t h = NewHandle(5);
                DeleteHandle(h);
                ShutdownHandleFuncs();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    uint32_t h = NewHandle(8);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(CheckHandle(h), 8u);
    ShutdownHandleFuncs();
    EXPECT_EQ(CheckHandle(h), 0u) << "the last user freed the table";
}

} // namespace
