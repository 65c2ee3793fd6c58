// Names added by several threads at once, each over its own connection and
// name-list object, get distinct ids.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "istest.h"

namespace {

using istest::IndexDb;

// Six threads add 25 differently named keywords each to one table, and the ids handed out as well
// as the rows stored must show no id or position used twice.
TEST_F(IndexDb, ConcurrentAddsGetDistinctIds) {
    constexpr int kThreads = 6, kEach = 25;
    std::vector<std::unique_ptr<CDatabase>> conns;
    for (int t = 0; t < kThreads; ++t) {
        // Connections are opened on the main thread, where a failed assertion can end the test
        // before any thread starts.
        conns.push_back(connect());
        ASSERT_TRUE(conns.back());
    }
    // Sized before the threads start; each thread appends to its own vector, so no lock is needed.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            IsrDBNameList list(IsrDefs::TABLE_KEYWORDS, conns[t].get());
            for (int i = 0; i < kEach; ++i) {
                int32_t id = 0;
                const std::string name = "t" + std::to_string(t) + "n" + std::to_string(i);
                if (list.Add(name.c_str(), &id, -1) == IsrDefs::OK_STATUS)
                    ids[t].push_back(id);
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<int32_t> all;
    for (const auto& v : ids) {
        EXPECT_EQ(size_t(kEach), v.size());
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(size_t(kThreads * kEach), all.size());
    // Ids start at 2 in an empty keyword table.
    EXPECT_EQ(2, *all.begin());
    const auto rows =
        orvltest::run({"sqlite3", file_,
                       "SELECT count(*), count(DISTINCT ID), count(DISTINCT Location) FROM "
                       "KEYWORD"});
    // 6 times 25 names make 150 rows.
    EXPECT_EQ("150|150|150\n", rows.out);
}

} // namespace
