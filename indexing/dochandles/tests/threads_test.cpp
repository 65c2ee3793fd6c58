// Server document handles made and destroyed on several threads at once, as
// the indexing job threads do: the shared login is taken once per burst,
// never twice, and given back when the last handle goes.
#include "server_fixture.h"

#include <atomic>
#include <thread>

using dhtest::ServerDocTest;

TEST_F(ServerDocTest, HandlesOnSeveralThreadsShareOneLogin) {
    const uint32_t id = mixed_doc("Threads");
    logout();
    const auto before = orvl::dochandles::server_login_stats();
    constexpr int kThreads = 4, kRounds = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                HYLClientDocHandle h{int32_t(id)};
                char title[48] = {};
                int32_t pages = 0;
                if (h.Exists() != 1 || h.GetDocTitle(title, sizeof title) != 0 ||
                    std::string(title) != "Threads" || h.GetNumofPages(pages) != 0 || pages != 2)
                    ++wrong;
                if ((t + r) % 3 == 0) {
                    std::unique_ptr<IsrHostDocHandle> dup(h.Duplicate());
                    if (!dup || dup->Exists() != 1)
                        ++wrong;
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto after = orvl::dochandles::server_login_stats();
    EXPECT_EQ(after.holders, 0);
    EXPECT_GE(after.logins - before.logins, 1);
    EXPECT_EQ(after.logins - before.logins, after.logouts - before.logouts);
    EXPECT_FALSE(process_logged_in());
}
