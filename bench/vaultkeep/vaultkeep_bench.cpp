// Attribute writes and reads per second through the object store
// (SM_OVObjWriteAttribute / SM_OVObjReadAttribute over attrbase) next to
// plain SQLite on the same table and settings (WAL, synchronous NORMAL, one
// connection per thread, prepared statements), with 1 and 8 threads. Both
// sides first run the same fixed sequence of writes and must end with the
// same values. The ratio printed is plain time / our time per operation over
// the medians of the repetitions: 1.0 is as fast as plain SQLite, the
// target is at least 0.9.
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include "../common/ratio_reporter.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// This sizes g_plain and g_ours, which the benchmarks index with thread_index(). The largest
// Threads() value registered below is 8, so indexes run 0 to 7; a higher thread count there needs
// this raised first.
constexpr int kMaxThreads = 8;
constexpr int kRepetitions = 9;
// The two counts multiply to 1024 keys per object. outputs_agree() fills exactly these before
// timing starts, so the read benchmarks find a row for each key and the write benchmarks update
// existing rows.
constexpr uint32_t kAttributes = 16, kIndexes = 64;

std::string g_home;

// The same table as the attribute database.
const char* const kSchema = "CREATE TABLE attr(obj INTEGER NOT NULL, attr INTEGER NOT NULL, "
                            "idx INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL, "
                            "PRIMARY KEY(obj, attr, idx)) WITHOUT ROWID";

// Holds one connection with its two prepared statements, for use by one thread at a time. There is
// no destructor: tear_down() frees the handles, and SQLite's finalize and close accept null for
// those that were not opened.
struct Plain {
    sqlite3* db = nullptr;
    sqlite3_stmt* write = nullptr;
    sqlite3_stmt* read = nullptr;

    bool open(const std::string& file) {
        // Without SQLITE_OPEN_CREATE the file must already exist, so set_up() creates it and its
        // table first. NOMUTEX drops SQLite's lock on the connection, which is why threads must
        // not share one.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return false;
        // WAL admits one writer at a time. With eight threads writing to the same file, a
        // connection waits up to 60 s for its turn instead of getting SQLITE_BUSY, which put()
        // would report as a failed write.
        sqlite3_busy_timeout(db, 60000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr);
        return sqlite3_prepare_v2(db,
                                  "INSERT INTO attr(obj, attr, idx, type, value) "
                                  "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(obj, attr, idx) DO "
                                  "UPDATE SET type=excluded.type, value=excluded.value",
                                  -1, &write, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db,
                                  "SELECT type, value FROM attr WHERE obj=?1 AND attr=?2 AND "
                                  "idx=?3",
                                  -1, &read, nullptr) == SQLITE_OK;
    }
    bool put(uint32_t obj, uint32_t attr, uint32_t idx, uint32_t v) {
        sqlite3_bind_int64(write, 1, obj);
        sqlite3_bind_int64(write, 2, attr);
        sqlite3_bind_int64(write, 3, idx);
        sqlite3_bind_int(write, 4, 3);
        // SQLITE_STATIC makes SQLite keep the pointer to the parameter v rather than a copy. That
        // holds because the step runs before put() returns, and the next put() binds a new address
        // before stepping again.
        sqlite3_bind_blob(write, 5, &v, 4, SQLITE_STATIC);
        int rc = sqlite3_step(write);
        // A statement must be reset before it can be bound again, so this runs on failure too. The
        // step's result is already saved in rc.
        sqlite3_reset(write);
        return rc == SQLITE_DONE;
    }
    bool get(uint32_t obj, uint32_t attr, uint32_t idx, uint32_t* v) {
        sqlite3_bind_int64(read, 1, obj);
        sqlite3_bind_int64(read, 2, attr);
        sqlite3_bind_int64(read, 3, idx);
        // Column 1 is the value. A missing row or a blob of another length counts as failure,
        // which also keeps the copy below to four existing bytes.
        bool ok = sqlite3_step(read) == SQLITE_ROW && sqlite3_column_bytes(read, 1) == 4;
        if (ok)
            std::memcpy(v, sqlite3_column_blob(read, 1), 4);
        // The reset comes after the copy because the blob pointer is valid only until the
        // statement is stepped, reset or finalized. It also ends the read, so no old WAL snapshot
        // stays held between calls.
        sqlite3_reset(read);
        return ok;
    }
};

// The handle is opened on one object, so put() and get() need no object argument. The id is kept
// for the plain side, which passes it as obj to address the same keys.
struct Ours {
    StoreConn conn = nullptr;
    StoreHandle h = nullptr;
    ObjectId id = 0;
    bool put(uint32_t attr, uint32_t idx, uint32_t v) {
        return SM_OVObjWriteAttribute(conn, h, 1, OV_TYPE_DWORD, attr, idx, 4, &v) == SM_OK;
    }
    bool get(uint32_t attr, uint32_t idx, uint32_t* v) {
        return SM_OVObjReadAttribute(conn, h, attr, idx, 4, nullptr, nullptr, v) == SM_OK;
    }
};

Plain g_plain[kMaxThreads];
Ours g_ours[kMaxThreads];

// One operation's key for step i of thread t.
inline void key(int64_t i, uint32_t* attr, uint32_t* idx) {
    *attr = 5000 + uint32_t(i % kAttributes);
    *idx = uint32_t((i / kAttributes) % kIndexes);
}

void BM_Ours_Write(benchmark::State& state) {
    Ours& o = g_ours[state.thread_index()];
    int64_t i = 0;
    for (auto _ : state) {
        uint32_t a, x;
        // The attribute moves fastest: i = 0 gives (5000, 0), i = 15 gives (5015, 0), i = 16 gives
        // (5000, 1) and i = 1023 gives (5015, 63). At i = 1024 the sequence starts over.
        key(i, &a, &x);
        // The value argument advances i, after key() has used it in the statement before. Threads
        // start at the same i but write to different objects, so they compete for the database and
        // not for a row.
        if (!o.put(a, x, uint32_t(i++)))
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Plain_Write(benchmark::State& state) {
    Plain& p = g_plain[state.thread_index()];
    uint32_t obj = g_ours[state.thread_index()].id;
    int64_t i = 0;
    for (auto _ : state) {
        uint32_t a, x;
        key(i, &a, &x);
        if (!p.put(obj, a, x, uint32_t(i++)))
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Ours_Read(benchmark::State& state) {
    Ours& o = g_ours[state.thread_index()];
    int64_t i = 0;
    for (auto _ : state) {
        uint32_t a, x, v;
        key(i++, &a, &x);
        if (!o.get(a, x, &v))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Plain_Read(benchmark::State& state) {
    Plain& p = g_plain[state.thread_index()];
    uint32_t obj = g_ours[state.thread_index()].id;
    int64_t i = 0;
    for (auto _ : state) {
        uint32_t a, x, v;
        key(i++, &a, &x);
        if (!p.get(obj, a, x, &v))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time is used because waits for locks and disk do not show up in CPU time. These settings
// become part of the run name, as in BM_Ours_Write/repeats:9/real_time/threads:8, which main()
// rebuilds to look up the medians.
BENCHMARK(BM_Ours_Write)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Plain_Write)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Ours_Read)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Plain_Read)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(kRepetitions);

// Keeps every repetition's time per operation (wall time over the
// operations of all threads), so that medians are compared.
class MedianReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Failed runs and the library's own aggregate rows (mean, median, deviation) are left out,
        // so the lists hold measured repetitions alone. The times are in nanoseconds, the
        // library's default unit, as no benchmark here sets another.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0)
                all_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        RatioReporter::ReportRuns(runs);
    }
    // Speed of ours relative to the anchor: anchor time / our time.
    void print_speed(const std::string& ours, const std::string& anchor) const {
        // A median of 0 means no run of that name was kept, for instance because a filter excluded
        // it. The line is then left out, which also avoids dividing by zero.
        double a = median(ours), b = median(anchor);
        if (a <= 0 || b <= 0)
            return;
        // With 2000 ns for ours and 1900 ns for plain, this prints 0.95 with 2.00 us and 1.90 us,
        // and the target counts as met.
        std::printf("speed %s vs %s = %.2f of plain SQLite (median %.2f us vs %.2f us per op); "
                    "target 0.90: %s\n",
                    ours.c_str(), anchor.c_str(), b / a, a / 1000.0, b / 1000.0,
                    b / a >= 0.9 ? "met" : "MISSED");
    }

private:
    double median(const std::string& name) const {
        auto it = all_.find(name);
        if (it == all_.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        // Nine repetitions give v[4]. If one failed and eight remain, the result is the mean of
        // v[3] and v[4].
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> all_;
};

bool set_up() {
    char tmpl[] = "/tmp/orvl-vaultkeep-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_home = tmpl;
    // The variable is set before the first library call, so that anything reading ORVL_HOME during
    // start-up finds the fresh directory.
    setenv("ORVL_HOME", g_home.c_str(), 1);
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK)
        return false;
    std::string plain_file = g_home + "/plain.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(plain_file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_close(db);
    // Eight pairs are opened here even for the single-thread runs, which keeps connecting and
    // preparing out of the timed loops. Object numbers run from 0x20 to 0x27, one per thread.
    for (int t = 0; t < kMaxThreads; ++t) {
        Ours& o = g_ours[t];
        o.id = ObjIdMake(OBJ_CLASS_FOLDER, 0x20 + t);
        if (SM_OVObjConnectServer(&o.conn) != SM_OK ||
            SM_OVObjOpenObjectWithIP(o.conn, &o.h, 2, 0, o.id, 0, 3, 0, t + 1) != SM_OK ||
            !g_plain[t].open(plain_file))
            return false;
    }
    return true;
}

// Both sides run the same writes and must then hold the same values.
bool outputs_agree() {
    for (int t = 0; t < kMaxThreads; ++t)
        for (int64_t i = 0; i < kAttributes * kIndexes; ++i) {
            uint32_t a, x;
            key(i, &a, &x);
            // Thread 3 at i = 100 writes 703, while thread 4 writes 704 under the same attribute
            // and index. A write that lands in another thread's object therefore leaves a wrong
            // value there.
            uint32_t v = uint32_t(i * 7 + t);
            if (!g_ours[t].put(a, x, v) || !g_plain[t].put(g_ours[t].id, a, x, v))
                return false;
        }
    // Reading starts after the writes of all eight objects, so damage done to an earlier object by
    // a later one is seen too.
    for (int t = 0; t < kMaxThreads; ++t)
        for (int64_t i = 0; i < kAttributes * kIndexes; ++i) {
            // The two results start out different, so outputs left untouched by both reads would
            // not pass as equal.
            uint32_t a, x, ours = 0, plain = 1;
            key(i, &a, &x);
            if (!g_ours[t].get(a, x, &ours) || !g_plain[t].get(g_ours[t].id, a, x, &plain) ||
                ours != plain)
                return false;
        }
    return true;
}

// Objects close before their connections and statements before their database, because
// sqlite3_close() refuses to close while statements are open. The directory goes last, once both
// stores are shut. main() also calls this when set_up() stopped part way.
void tear_down() {
    for (int t = 0; t < kMaxThreads; ++t) {
        SM_OVObjCloseObject(g_ours[t].conn, g_ours[t].h);
        SM_OVObjDisconnectServer(g_ours[t].conn);
        sqlite3_finalize(g_plain[t].write);
        sqlite3_finalize(g_plain[t].read);
        sqlite3_close(g_plain[t].db);
    }
    SM_OVObjShutdown();
    EMShutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

} // namespace

int main(int argc, char** argv) {
    // Repetitions of ours and of the anchor take turns, so that the load of
    // a shared machine falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // The flag goes right after the program name, so the same flag given by the user is parsed
    // later and wins.
    args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!set_up()) {
        std::fprintf(stderr, "setting up the store or the plain database failed\n");
        tear_down();
        return 1;
    }
    // This check is also a needed preparation: it writes the rows that the read benchmarks look
    // up.
    if (!outputs_agree()) {
        std::fprintf(stderr, "the store and plain SQLite disagree on the values\n");
        tear_down();
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const char* op : {"Write", "Read"})
        for (int threads : {1, 8}) {
            std::string suffix = "/repeats:" + std::to_string(kRepetitions) +
                                 "/real_time/threads:" + std::to_string(threads);
            reporter.print_speed(std::string("BM_Ours_") + op + suffix,
                                 std::string("BM_Plain_") + op + suffix);
        }
    benchmark::Shutdown();
    tear_down();
    return 0;
}
