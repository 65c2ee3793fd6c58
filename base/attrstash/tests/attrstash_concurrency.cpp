// Writers, readers, callbacks, enumerations and closes of one object from
// many threads at once.
#include "attrstash/attrstash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_calls{0};
void count_call(ASHandle, uint32_t, uint32_t, uint16_t) {
    ++g_calls;
}

TEST(StashConcurrency, EightThreadsOnOneObject) {
    ASSERT_EQ(AS_OK, ASInitialize());
    constexpr int kThreads = 8, kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ASHandle h = nullptr;
                if (ASOpenObject("Server", &h) != AS_OK) {
                    ++failures;
                    continue;
                }
                ASSetNotifyCallback(h, count_call);
                uint32_t v = uint32_t(i);
                // Growing values force cells to be made anew.
                uint8_t big[64] = {};
                if (ASWriteAttribute(h, 100 + t, 0, 3, 4, &v) != AS_OK ||
                    ASWriteAttribute(h, 200 + t, 0, 5, uint16_t(4 + i % 60), big) != AS_OK)
                    ++failures;
                uint32_t back = 0xFFFFFFFF;
                uint16_t r =
                    ASReadAttribute(h, 100 + (t + 1) % kThreads, 0, 4, nullptr, nullptr, &back);
                if (r != AS_OK && r != AS_NOT_FOUND)
                    ++failures;
                ASEnum e = nullptr;
                if (ASObjBeginEnum(h, 2, 0, 0, 0, 0, &e) == AS_OK) {
                    uint8_t buf[12 * 16];
                    uint16_t f = 0, res, n, s;
                    for (int k = 0; k < 10 && !(f & 1); ++k)
                        if (ASObjReadEnum(h, e, sizeof buf, &f, &res, &n, &s, buf) != AS_OK)
                            ++failures;
                    if (i % 2)
                        ASObjEndEnum(h, e); // else closing the handle ends it
                } else {
                    ++failures;
                }
                if (ASCloseObject(h) != AS_OK)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(g_calls.load(), 0);
    EXPECT_EQ(AS_OK, ASShutdown());
}

// Readers of one cell, many at a time, while a writer rewrites it with
// values of another length each time (the cell is made anew) and closes
// and opens handles: every read sees one whole value, never a mix.
TEST(StashConcurrency, ReadersOfACellBeingRewrittenSeeWholeValues) {
    ASSERT_EQ(AS_OK, ASInitialize());
    ASHandle w = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &w));
    uint8_t first[8];
    std::memset(first, 1, sizeof first);
    ASSERT_EQ(AS_OK, ASWriteAttribute(w, 300, 0, 5, sizeof first, first));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&] {
            ASHandle h = nullptr;
            if (ASOpenObject("Server", &h) != AS_OK) {
                ++torn;
                return;
            }
            uint8_t buf[64];
            while (!stop.load()) {
                uint16_t len = 0;
                uint8_t type = 0;
                if (ASReadAttribute(h, 300, 0, sizeof buf, &type, &len, buf) != AS_OK || len < 8 ||
                    len > 8 + 40) {
                    ++torn;
                    continue;
                }
                // A value of length n holds n - 7 in every byte.
                for (uint16_t i = 0; i < len; ++i)
                    if (buf[i] != uint8_t(len - 7)) {
                        ++torn;
                        break;
                    }
                ++reads;
            }
            ASCloseObject(h);
        });
    for (int i = 0; i < 4000; ++i) {
        uint8_t v[48];
        const uint16_t len = uint16_t(8 + i % 41);
        std::memset(v, len - 7, len);
        ASSERT_EQ(AS_OK, ASWriteAttribute(w, 300, 0, 5, len, v));
        if (i % 100 == 0) {
            ASHandle other = nullptr;
            ASSERT_EQ(AS_OK, ASOpenObject("Server", &other));
            ASCloseObject(other);
        }
    }
    stop.store(true);
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(reads.load(), 0);
    ASCloseObject(w);
    EXPECT_EQ(AS_OK, ASShutdown());
}

// A begin waiting for a slot while the store stops: the stop wakes it, and
// it returns without touching the stopped store's slot semaphore.
TEST(StashConcurrency, AStopWakesABeginWaitingForASlot) {
    ASSERT_EQ(AS_OK, ASInitialize());
    ASHandle h = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &h));
    uint32_t v = 1;
    ASSERT_EQ(AS_OK, ASWriteAttribute(h, 100, 0, 3, 4, &v));
    std::vector<ASEnum> held(AS_ENUM_SLOTS);
    for (ASEnum& e : held)
        ASSERT_EQ(AS_OK, ASObjBeginEnum(h, 2, 0, 0, 0, 0, &e));
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        ASEnum e = nullptr;
        started = true;
        result = ASObjBeginEnum(h, 2, 0, 0, 0, 0, &e);
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into its wait
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(AS_OK, ASShutdown());
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(AS_NOT_INITIALISED, result.load());
}

} // namespace
