// Eight threads writing, replacing, deleting, reading and searching values at
// once; afterwards every last value is there and SQLite finds the file sound.
#include "attrbase/attrbase.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Every thread that touches the database gets a connection of its own; it
// is closed when the thread ends, so short-lived threads leave no
// descriptors behind. A thread that outlives the database's close, and one
// that ends after the handle was shut down, are harmless too.
TEST(DbConcurrency, ThreadsThatEndCloseTheirConnections) {
    orvltest::TempDir dir;
    std::string folder = dir.file("Db");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    OdbHandle db;
    ASSERT_EQ(ODB_OK, OdbInitialize(&db));
    ASSERT_EQ(ODB_OK, OdbOpen(db, folder.c_str(), ODB_OPEN_CREATE));
    uint32_t v = 7;
    ASSERT_EQ(ODB_OK, OdbWrite(db, 0x03000001, 1000, 0, 3, 4, &v));
    auto touch = [db](uint32_t i) {
        uint32_t back = 0;
        EXPECT_EQ(ODB_OK, OdbRead(db, 0x03000001, 1000, 0, 4, nullptr, nullptr, &back));
        EXPECT_EQ(ODB_OK, OdbWrite(db, 0x03000002, 1000, i % 4, 3, 4, &i));
    };
    // The first threads' connections open the write-ahead files as well;
    // SQLite keeps the descriptor of a file closed while another connection
    // of the process held a lock on it, for its next open to reuse.
    {
        std::thread a(touch, 0), b(touch, 1);
        a.join();
        b.join();
    }
    const int before = open_descriptors();
    for (uint32_t i = 1; i <= 500; ++i) {
        std::thread t(touch, i);
        t.join();
    }
    // Two at a time as well: one thread ends while another holds its lock.
    for (uint32_t i = 0; i < 50; ++i) {
        std::thread a(touch, i), b(touch, i + 1);
        a.join();
        b.join();
    }
    // (Each thread's connection holds two or three descriptors: 550 threads
    // would leave well over a thousand. SQLite may keep a few for reuse.)
    EXPECT_LE(open_descriptors(), before + 3);

    // A thread that still holds a connection when the database closes.
    std::mutex mu;
    std::condition_variable cv;
    int step = 0;
    std::thread late([&] {
        touch(1);
        std::unique_lock<std::mutex> l(mu);
        step = 1;
        cv.notify_all();
        cv.wait(l, [&] { return step == 2; });
    });
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return step == 1; });
    }
    OdbClose(db);
    OdbShutdown(db);
    {
        std::lock_guard<std::mutex> l(mu);
        step = 2;
        cv.notify_all();
    }
    late.join();
    EXPECT_GT(before, open_descriptors());
}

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
