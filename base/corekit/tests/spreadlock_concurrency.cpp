// SpreadSharedMutex: a writer shuts out the readers of every thread, and
// readers on many threads never see a write half done.
#include "corekit/spreadlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using orvl::corekit::SpreadSharedMutex;

constexpr int kThreads = 64; // twice the slots: every slot has readers

TEST(SpreadLock, AWriterShutsOutTheReadersOfEveryThread) {
    SpreadSharedMutex mu;
    std::atomic<int> got_in{0}, shut_out{0};
    {
        std::lock_guard<SpreadSharedMutex> write(mu);
        std::vector<std::thread> readers;
        for (int i = 0; i < kThreads; ++i)
            readers.emplace_back([&] {
                if (mu.try_lock_shared()) {
                    ++got_in;
                    mu.unlock_shared();
                } else {
                    ++shut_out;
                }
            });
        for (std::thread& t : readers)
            t.join();
    }
    EXPECT_EQ(got_in.load(), 0);
    EXPECT_EQ(shut_out.load(), kThreads);
    // Once the writer is gone every thread reads again.
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; ++i)
        readers.emplace_back([&] {
            std::shared_lock<SpreadSharedMutex> read(mu, std::try_to_lock);
            if (read.owns_lock())
                ++got_in;
        });
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(got_in.load(), kThreads);
}

TEST(SpreadLock, ReadersOnManyThreadsSeeEveryWriteWhole) {
    SpreadSharedMutex mu;
    long first = 0, second = 0; // equal outside a write
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                {
                    std::shared_lock<SpreadSharedMutex> read(mu);
                    if (first != second)
                        ++torn;
                    ++reads;
                }
                std::this_thread::yield(); // room for the writer
            }
        });
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            std::lock_guard<SpreadSharedMutex> write(mu);
            ++first;
            std::this_thread::yield();
            ++second;
        }
    });
    writer.join();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(first, 500);
    EXPECT_EQ(second, 500);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

} // namespace
