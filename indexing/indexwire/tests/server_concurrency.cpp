// Searches started, polled, taken and dropped from several client threads at
// once, with the job list cleared under them: records removed while their
// thread runs stay alive for it (run under TSan and ASan).
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "osglue/sysclock.h"
#include "server_kit.h"

namespace {

using srvtest::ServerCarrier;
using srvtest::ServerDb;

// Four clients run 15 searches each while another thread clears the job list every 15 ms or so.
// Both documents hold the searched word, so a search that ran to its end has two hits. Each round
// adds to exactly one of three counters, which lets the totals be checked although the timing
// varies.
TEST_F(ServerDb, ConcurrentSearchesTakenDroppedAndCleared) {
    doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice", "order"}));
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice"}));
    IsrQueryData query;
    query.textScope = 1;
    query.SetPatterns("INVOICE");
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);

    std::atomic<int> done{0}, dropped{0}, failed{0};
    auto client = [&](int which) {
        // Each client has a carrier and a session of its own, 1 to 4, so only the server's side is
        // shared between the threads.
        ServerCarrier carrier(4096, static_cast<orvl::indexwire::SessionKey>(which + 1));
        IsrClientApi api(&carrier);
        for (int i = 0; i < 15; ++i) {
            int32_t job = 0;
            if (api.StartSearch(&query, &all, &job) != 0) {
                ++failed;
                continue;
            }
            IsrDocRankedDomain* hits = nullptr;
            // This picks 5 of a client's 15 rounds, shifted by the client's number: client 0 takes
            // rounds 0, 3, 6, 9 and 12 at once, client 1 rounds 2, 5, 8, 11 and 14.
            if ((i + which) % 3 == 0) {
                // Taken at once: dropped while queued or stopped while running,
                // or already done.
                IsrDefs::ISTAT st = api.GetSearchResults(job, &hits);
                // Taking a job early may also answer OK without both hits; that falls to the next
                // branch and counts as dropped, not as a failure.
                if (st == 0 && hits && hits->GetNumofItems() == 2)
                    ++done;
                else if (st == 0 || st == 2 || st == 5 || st == 4)
                    ++dropped;
                else
                    ++failed;
            } else {
                AutoindexCommon::BKKGROUND_JOB_STATE state;
                IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
                for (int k = 0; k < 3000; ++k) {
                    st = api.GetBackgroundJobStatus(job, &state);
                    // The status is tested first because state has no initial value and is read
                    // only after a call that answered OK.
                    if (st != 0 || state == AutoindexCommon::JOB_SEARCH_DONE)
                        break;
                    orvl::osglue::clock::sleep_ms(2);
                }
                // Results are asked for whatever ended the polling, so a job that was cleared
                // meanwhile is still counted, by the status of this call.
                st = api.GetSearchResults(job, &hits);
                if (st == 0 && hits && hits->GetNumofItems() == 2)
                    ++done;
                else if (st == 4) // cleared by the other thread
                    ++dropped;
                else
                    ++failed;
            }
            IsrClientApi::Release(&hits);
        }
    };
    std::atomic<bool> stop{false};
    std::thread clearer([&] {
        while (!stop) {
            orvl::osglue::clock::sleep_ms(15);
            IsrServerApi::ClearAllEdmsBkgrJobs();
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back(client, t);
    for (auto& t : clients)
        t.join();
    // Clearing stops only after the clients are joined, so it goes on during all of their
    // searches; the thread sees the flag after its current sleep and one last clearing.
    stop = true;
    clearer.join();
    EXPECT_EQ(0, failed.load());
    // 4 clients with 15 rounds make 60. The last check keeps a run in which every search was
    // dropped from passing.
    EXPECT_EQ(60, done + dropped);
    EXPECT_GT(done.load(), 0);
}

// Every handle taken must be given back: 4 threads take and release 20 each, and the registered
// count has to end where it began.
TEST_F(ServerDb, HandlesTakenAndReleasedFromManyThreads) {
    std::vector<std::thread> threads;
    const size_t before = IsrServerApi::RegisteredHandleCount();
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The carrier is per thread because it keeps its reply in a member, but all four use
            // the default session, so the handles of one session come and go concurrently.
            ServerCarrier carrier(4096);
            for (int i = 0; i < 20; ++i) {
                IsrClientApi api(&carrier);
                uint32_t h = 0;
                if (api.GetEdmsHandle(&h) != 0 ||
                    api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "x") != 0)
                    ++bad;
                if (IsrClientApi::ReleaseEdmsHandle(&carrier, &h) != 0)
                    ++bad;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(before, IsrServerApi::RegisteredHandleCount());
}

} // namespace

namespace {

// Requests of one session on one handle from several threads take turns on
// the handle's connection: the indexer never sees it twice at once.
TEST_F(ServerDb, RequestsOnOneHandleAreSerialised) {
    // The workers below use this same session number, 9, with the handle opened here.
    ServerCarrier opener(4096, 9);
    uint32_t handle = 0;
    ASSERT_EQ(0, IsrClientApi(&opener).GetEdmsHandle(&handle));
    ASSERT_NE(0u, handle);

    std::mutex m;
    std::map<CDatabase*, int> inside;
    std::atomic<int> most{0}, passes{0};
    // The runner stands in for the real indexing and counts, per database connection, how many
    // calls are inside it at once; most keeps the highest count seen.
    orvl::indexwire::SetAutoIndexRunner([&](CDatabase* db, int32_t, int32_t) {
        int now;
        {
            std::lock_guard g(m);
            now = ++inside[db];
        }
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this count is stored or another
        // thread has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Staying inside for 2 ms gives overlapping calls time to meet; with an instant runner
        // they could miss each other and the test would pass by luck.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard g(m);
            --inside[db];
        }
        ++passes;
        return IsrDefs::OK_STATUS;
    });
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ServerCarrier carrier(4096, 9);
            IsrClientApi api(&carrier, handle);
            for (int i = 0; i < 10; ++i)
                if (api.DocAutoIndex(100 + t, 1, 0) != 0)
                    ++failed;
        });
    for (auto& th : threads)
        th.join();
    // The runner captures locals of this test by reference, so it is removed before they go out of
    // scope; the removal in TearDown would come too late for that.
    orvl::indexwire::SetAutoIndexRunner(nullptr);
    EXPECT_EQ(0, failed.load());
    // 4 threads with 10 requests each must all have reached the runner, otherwise a highest count
    // of 1 would prove little.
    EXPECT_EQ(40, passes.load());
    EXPECT_EQ(1, most.load());
    EXPECT_EQ(0, IsrClientApi::ReleaseEdmsHandle(&opener, &handle));
}

} // namespace
