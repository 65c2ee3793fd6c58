// Eight threads writing, replacing, deleting, reading and searching values at
// once; afterwards every last value is there and SQLite finds the file sound.
#include "attrbase/attrbase.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(DbConcurrency, EightThreadsWriteAndReadThenIntegrityOk) {
    orvltest::TempDir dir;
    std::string folder = dir.file("Db");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    OdbHandle db;
    ASSERT_EQ(ODB_OK, OdbInitialize(&db));
    ASSERT_EQ(ODB_OK, OdbOpen(db, folder.c_str(), ODB_OPEN_CREATE));
    constexpr int kThreads = 8, kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            uint32_t obj = 0x03000100 + t;
            for (int i = 0; i < kRounds; ++i) {
                uint32_t v = i;
                if (OdbWrite(db, obj, 1000 + i % 10, i % 7, 3, 4, &v) != ODB_OK)
                    ++failures;
                uint32_t back = 0;
                uint8_t type = 0;
                uint16_t len = 0;
                if (OdbRead(db, obj, 1000 + i % 10, i % 7, 4, &type, &len, &back) != ODB_OK ||
                    back != v || type != 3 || len != 4)
                    ++failures;
                // Read a neighbour's value: present or absent, never broken.
                uint16_t r =
                    OdbRead(db, 0x03000100 + (t + 1) % kThreads, 1000, 0, 4, &type, &len, &back);
                if (r != ODB_OK && r != ODB_NOT_FOUND)
                    ++failures;
                if (i % 50 == 49) {
                    OdbSearchHandle s;
                    r = OdbBeginSearch(db, obj, 0, 0, ODB_COND_ALL_VALUES, &s);
                    uint32_t n = 0;
                    while (r == ODB_OK &&
                           OdbReadSearchResult(db, s, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr) == ODB_OK)
                        ++n;
                    if (r != ODB_OK || n == 0 || OdbEndSearch(db, s) != ODB_OK)
                        ++failures;
                }
                if (i % 3 == 0 && OdbDelete(db, obj, 2000, 0) != ODB_NOT_FOUND)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    for (int t = 0; t < kThreads; ++t) {
        uint32_t v = 0;
        ASSERT_EQ(ODB_OK, OdbRead(db, 0x03000100 + t, 1000 + (kRounds - 1) % 10, (kRounds - 1) % 7,
                                  4, nullptr, nullptr, &v));
        EXPECT_EQ(uint32_t(kRounds - 1), v);
    }
    OdbClose(db);
    OdbShutdown(db);
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    auto r = orvltest::run({"sqlite3", folder + "/" ODB_FILE_NAME,
                            "PRAGMA integrity_check; SELECT count(*) FROM attr"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("ok\n" + std::to_string(kThreads * 70) + "\n", r.out);
}

} // namespace
