// The reply storage under many request workers at once: every token is
// handed out once and every stored reply comes back whole to its session.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "indexwire/indexwire.h"

namespace {

TEST(StorageConcurrency, WorkersParkAndFetchInParallel) {
    orvl::indexwire::ReplyStorage storage;
    constexpr int kThreads = 8, kRounds = 200;
    // Sized before any thread starts, so each worker appends only to its own element and needs no
    // lock.
    std::vector<std::vector<uint32_t>> tokens(kThreads);
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // Captured by value because the loop changes t while earlier workers still run.
        workers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The limit of 64 is below the 212-byte reply, so every reply is parked and
                // replaced by a notice holding status and token.
                orvl::indexwire::TransportContext ctx{&storage, static_cast<uint64_t>(t + 1), 0,
                                                      64};
                IsrCSEncodeMsg reply(9, 0, 0);
                reply.Push(0);
                std::vector<uint8_t> body(200, static_cast<uint8_t>(t));
                reply.PushRawData(body.data(), 200);
                orvl::indexwire::ParkLongReply(ctx, &reply);
                IsrCSDecodeMsg notice(reply.GetBuffer(), reply.GetUsedDataSize());
                uint32_t token = 0;
                if (notice.PopStat() != 0 || notice.Pop(&token) != 0) {
                    ++bad;
                    continue;
                }
                tokens[t].push_back(token);
                std::vector<uint8_t> all, piece;
                // Reading ends on the first failure: a fully read reply is gone, so its token is
                // then unknown.
                while (storage.Read(ctx.session, token, 48, &piece) == IsrDefs::OK_STATUS)
                    all.insert(all.end(), piece.begin(), piece.end());
                // 8 bytes of opcode and handle, 4 of status and 200 of body make 212; offset 20
                // lies inside the body.
                if (all.size() != 212 || all[20] != static_cast<uint8_t>(t))
                    ++bad;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(bad.load(), 0);
    std::set<uint32_t> unique;
    for (auto& v : tokens)
        unique.insert(v.begin(), v.end());
    // A token given out twice would leave fewer than 8 * 200 = 1600 entries.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(storage.Count(), 0u);
}

} // namespace
