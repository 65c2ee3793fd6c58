// The indexing server through the client API over an in-process carrier:
// handles, name tables and links, document records, searches as background
// jobs, automatic indexing jobs and parking of long replies.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "osglue/sysclock.h"
#include "server_kit.h"

namespace {

using srvtest::ServerCarrier;
using srvtest::ServerDb;
using State = AutoindexCommon::BKKGROUND_JOB_STATE;

// The total includes the two dot entries and the descriptor that reads the directory itself, so
// only the difference between two calls means something. Where the directory cannot be opened the
// result is 0.
int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Waits (bounded: a minute at the normal clock) until the predicate holds.
template <typename F> bool wait_for(F pred) {
    for (int i = 0; i < 6000; ++i) {
        if (pred())
            return true;
        orvl::osglue::clock::sleep_ms(10);
    }
    // One more look after the last pause, so that a condition which came true during those final
    // 10 ms still counts.
    return pred();
}

// A latch the job threads wait on.
struct Gate {
    // Guards `open` and `entered`. One condition variable serves both directions, job threads
    // waiting for the gate and the test waiting for arrivals, which is why notify_all is used
    // throughout.
    std::mutex m;
    std::condition_variable cv;
    // Never set back to false: after `release` each later `pass` goes straight through, so a
    // release that comes before a thread arrives is not lost.
    bool open = false;
    int entered = 0;
    void pass() {
        std::unique_lock l(m);
        // Counted before the wait, so the test can learn that a thread has arrived while that
        // thread is still held.
        ++entered;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    bool wait_entered(int n) {
        std::unique_lock l(m);
        // Gives up after 60 seconds with false, so a job that never starts fails the test and does
        // not hang it.
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return entered >= n; });
    }
};

TEST_F(ServerDb, HandlesNameTablesAndLinksThroughTheClient) {
    ServerCarrier carrier(4096);
    // Taken before the client exists, so the count afterwards shows that client and call together
    // registered exactly one handle.
    const size_t before = IsrServerApi::RegisteredHandleCount();
    IsrClientApi api(&carrier);
    uint32_t handle = 0;
    ASSERT_EQ(0, api.GetEdmsHandle(&handle));
    EXPECT_NE(0u, handle);
    EXPECT_EQ(before + 1, IsrServerApi::RegisteredHandleCount());

    int32_t active = 0;
    ASSERT_EQ(0, api.IsEdmsActive(&active));
    EXPECT_EQ(1, active);

    int32_t invoice = 0, order = 0, alice = 0;
    ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "invoice", &invoice, -1));
    ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "order", &order, -1));
    ASSERT_EQ(0, api.AddDBTableName(IsrDefs::STRING_TABLE_TYPE(1), "alice", &alice, -1));
    int32_t dup = 0;
    // Names differ only in case from "invoice", so the add is refused with 4, and the look-up in
    // capitals below finds the same id.
    EXPECT_EQ(4, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "Invoice", &dup, -1));
    EXPECT_EQ(invoice, api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "INVOICE"));
    char name[32];
    ASSERT_EQ(0, api.GetDBTableName(IsrDefs::TABLE_KEYWORDS, order, sizeof name, name));
    EXPECT_STREQ("order", name);
    // Tables outside 0..2 are refused.
    int32_t id = 0;
    EXPECT_EQ(4, api.AddDBTableName(IsrDefs::STRING_TABLE_TYPE(3), "x", &id, -1));
    EXPECT_EQ(0, api.GetDBTableId(IsrDefs::STRING_TABLE_TYPE(3), "x"));

    doc(40, alice, 1, 0, 1234);
    ASSERT_EQ(0, api.AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 40, order));
    ASSERT_EQ(0, api.AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 40, invoice));
    // Table 1 takes no links: the creator is a field of the record. That is also why the user
    // count for "alice" below is 1 although this link was refused.
    EXPECT_EQ(4, api.AddDocDBTableLink(IsrDefs::STRING_TABLE_TYPE(1), 40, alice));
    int32_t count = 0;
    const int32_t* items = nullptr;
    ASSERT_EQ(0, api.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, 40, &count, &items));
    ASSERT_EQ(2, count);
    // "order" was linked first, yet the smaller id is expected in front: the items come sorted by
    // id and not in the order in which they were linked.
    EXPECT_EQ(std::min(invoice, order), items[0]);
    IsrClientApi::Release(&items);
    EXPECT_EQ(1, api.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, invoice));
    EXPECT_EQ(1, api.GetNameNumofUsers(IsrDefs::STRING_TABLE_TYPE(1), alice));

    char creator[50], owner[50];
    const char* keywords = nullptr;
    int32_t created = 0;
    ASSERT_EQ(0, api.GetDocStringFields(40, sizeof creator, creator, sizeof owner, owner, &keywords,
                                        &created));
    EXPECT_STREQ("alice", creator);
    // The record was made with owner id 1, whose name reads "Unknown". The keywords come as one
    // text joined with commas.
    EXPECT_STREQ("Unknown", owner);
    EXPECT_STREQ("invoice,order", keywords);
    EXPECT_EQ(1234, created);
    IsrClientApi::Release(&keywords);

    int32_t c = 0, o = 0, t = 0, when = 0;
    ASSERT_EQ(0, api.ChangeDocRec(40, 99, alice, alice));
    ASSERT_EQ(0, api.GetDocFields(40, &c, &o, &t, &when));
    EXPECT_EQ(alice, o);
    EXPECT_EQ(99, when);
    // Starts at 9 so that an answer which never sets it would be seen. This record was made
    // without any word list and reads 1.
    uint32_t mask = 9;
    ASSERT_EQ(0, api.GetDocIndexingStatusMask(40, &mask));
    EXPECT_EQ(1u, mask);
    EXPECT_EQ(1, api.IndexingRecExists(40));

    ASSERT_EQ(0, api.EraseEDMSDoc(40, 0));
    EXPECT_EQ(0, api.IndexingRecExists(40));
    // Erasing the record took its keyword links along: the user count falls from 1 to 0 while the
    // keyword itself was not removed.
    EXPECT_EQ(0, api.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, invoice));

    ASSERT_EQ(0, IsrClientApi::ReleaseEdmsHandle(&carrier, &handle));
    EXPECT_EQ(before, IsrServerApi::RegisteredHandleCount());
    // The released handle is now refused.
    IsrClientApi stale(&carrier, 0x7fff0000u);
    EXPECT_EQ(0, stale.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "invoice"));
    uint32_t again = 0x7fff0000u;
    EXPECT_EQ(4, IsrClientApi::ReleaseEdmsHandle(&carrier, &again));
}

TEST_F(ServerDb, RequestsWithoutHandleDoNotPileUpConnections) {
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier, 0);
    int32_t id = 0;
    ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "fax", &id, -1));
    // Both starting values are taken after a first request, so what the server opens once and
    // keeps is already counted.
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    const int fds = open_fds();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(id, api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "fax"));
    EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount());
    // Allows a difference of 2, far below the 300 that one descriptor left open per request would
    // give.
    EXPECT_LE(open_fds(), fds + 2);
}

TEST_F(ServerDb, RawRepliesForUnknownAndNoticeOpcodes) {
    IsrServerApi server(4096, 0);
    // The reply starts out as kNoMessage and has to come back with the request's own opcode.
    // Opcodes 28 and 99 are answered with 8 bytes, opcode 0 with 16.
    struct Case {
        int32_t opcode;
        int32_t length;
    } cases[] = {{28, 8}, {99, 8}, {0, 16}};
    for (const Case& c : cases) {
        IsrCSEncodeMsg req(c.opcode, 0);
        IsrCSDecodeMsg in(req.GetBuffer(), req.GetUsedDataSize());
        IsrCSEncodeMsg out(IsrCSMsgHeader::kNoMessage, 0);
        server.Respond(&in, &out);
        EXPECT_EQ(c.length, out.GetUsedDataSize()) << c.opcode;
        IsrCSDecodeMsg back(out.GetBuffer(), out.GetUsedDataSize());
        EXPECT_EQ(c.opcode, back.opcode);
    }
    // A handle the registry does not hold: refused with 4.
    IsrServerApi refused(4096, 0x12345);
    // The table number and the name are pushed in the order in which the server reads them. The
    // same handle value stands in the request and in the server object.
    IsrCSEncodeMsg req(7, 0x12345);
    req.Push(0);
    req.PushString("fax");
    IsrCSDecodeMsg in(req.GetBuffer(), req.GetUsedDataSize());
    IsrCSEncodeMsg out(IsrCSMsgHeader::kNoMessage, 0);
    refused.Respond(&in, &out);
    IsrCSDecodeMsg back(out.GetBuffer(), out.GetUsedDataSize());
    EXPECT_EQ(4, back.PopStat());
    // Starts at 1 to show that the failed call sets the handle to 0 and does not leave the old
    // value standing.
    uint32_t h = 1;
    EXPECT_EQ(5, refused.GetEdmsHandle(&h));
    EXPECT_EQ(0u, h);
}

TEST_F(ServerDb, LongRepliesAreParkedAndFetched) {
    // A carrier of 64 bytes: the name list does not fit and comes in pieces.
    ServerCarrier carrier(64);
    IsrClientApi api(&carrier, 0);
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        // Numbers 100 to 129 all have three digits, so the order by name is the order in which
        // they are added and `expected` can be built along the way.
        const std::string n = "keyword" + std::to_string(100 + i);
        int32_t id = 0;
        ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, n.c_str(), &id, -1));
        expected += (i ? "," : "") + n;
    }
    // Forgets the opcodes of the adds, so the first one recorded afterwards belongs to the list
    // request.
    carrier.opcodes.clear();
    const char* names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(0, api.GetDBTableNameList(IsrDefs::TABLE_KEYWORDS, IsrDefs::LIST_ORDER(1), &names,
                                        &count, 0, 100));
    EXPECT_EQ(30, count);
    EXPECT_EQ(expected, names);
    IsrClientApi::Release(&names);
    // Thirty names of 10 characters and 29 commas make 329 bytes, so pieces of at most 64 need at
    // least six transfers. The first goes out as opcode 12, and each one after it has to be a
    // fetch, 27.
    ASSERT_GT(carrier.opcodes.size(), 3u);
    EXPECT_EQ(12, carrier.opcodes[0]);
    for (size_t i = 1; i < carrier.opcodes.size(); ++i)
        EXPECT_EQ(27, carrier.opcodes[i]);
    // Everything parked was fetched to the end and dropped.
    EXPECT_EQ(0u, orvl::indexwire::process_reply_storage().Count());
}

class SearchJobs : public ServerDb {
protected:
    // The base fixture comes first because the documents are written to the database it sets up.
    // Documents 1 and 2 hold the word "invoice" and 3 does not, so a full search for it finds
    // exactly two.
    void SetUp() override {
        ServerDb::SetUp();
        doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice", "invoices", "order"}));
        doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice", "total"}));
        doc(3, 1, 1, 0, 1, list("img3.dct", {"letter"}));
        query_.textScope = 1;
        query_.SetPatterns("INVOICE");
    }
    IsrQueryData query_;
    IsrDocDomain all_{IsrDomain::ALL_DOCUMENTS};
};

TEST_F(SearchJobs, LifeCycleSeenFromTheClient) {
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier);
    Gate gate;
    // The search thread uses the gate: stop it before the gate goes.
    struct StopJobs {
        // Declared after the gate and therefore destroyed before it, also when a failed ASSERT
        // leaves the test early.
        Gate& gate;
        ~StopJobs() {
            // The order matters: first no further search is sent to the gate, then the held one is
            // let go, and only then are the jobs cleared, when no thread waits in `pass` any more.
            orvl::indexwire::SetSearchGateForTest(nullptr);
            gate.release();
            IsrServerApi::ClearAllEdmsBkgrJobs();
        }
    } stop{gate};
    orvl::indexwire::SetSearchGateForTest([&](int32_t) { gate.pass(); });

    int32_t first = 0, second = 0, third = 0;
    ASSERT_EQ(0, api.StartSearch(&query_, &all_, &first));
    // The next two searches start only once the first is known to be held at the gate. That fixes
    // which search is running and which ones are still queued.
    ASSERT_TRUE(gate.wait_entered(1));
    ASSERT_EQ(0, api.StartSearch(&query_, &all_, &second));
    ASSERT_EQ(0, api.StartSearch(&query_, &all_, &third));
    EXPECT_NE(first, second);
    State state = AutoindexCommon::JOB_UNKNOWN;
    // Running and queued both read as 2.
    ASSERT_EQ(0, api.GetBackgroundJobStatus(first, &state));
    EXPECT_EQ(AutoindexCommon::JOB_RUNNING, state);
    ASSERT_EQ(0, api.GetBackgroundJobStatus(second, &state));
    EXPECT_EQ(AutoindexCommon::JOB_RUNNING, state);

    // A queued search asked for its results is dropped with 5.
    IsrDocRankedDomain* hits = nullptr;
    EXPECT_EQ(5, api.GetSearchResults(second, &hits));
    IsrClientApi::Release(&hits);
    EXPECT_EQ(4, api.GetBackgroundJobStatus(second, &state));
    EXPECT_EQ(AutoindexCommon::JOB_UNKNOWN, state);

    // The running one is stopped with 2; its thread still holds it.
    EXPECT_EQ(2, api.GetSearchResults(first, &hits));
    IsrClientApi::Release(&hits);
    EXPECT_EQ(4, api.GetBackgroundJobStatus(first, &state));

    // From here on the third search can finish: the hook is taken away and the held thread is let
    // go.
    orvl::indexwire::SetSearchGateForTest(nullptr);
    gate.release();
    ASSERT_TRUE(wait_for([&] {
        return api.GetBackgroundJobStatus(third, &state) == 0 &&
               state == AutoindexCommon::JOB_SEARCH_DONE;
    }));
    ASSERT_EQ(0, api.GetSearchResults(third, &hits));
    ASSERT_NE(nullptr, hits);
    std::vector<int32_t> ids;
    for (const HitInfo& h : hits->Hits())
        ids.push_back(h.docId);
    // Only the set of documents is checked and not the order in which the hits arrive, hence the
    // sort.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), ids);
    IsrClientApi::Release(&hits);
    // Handed over once: the record is gone.
    EXPECT_EQ(4, api.GetBackgroundJobStatus(third, &state));
    EXPECT_EQ(4, api.GetSearchResults(third, &hits));
    EXPECT_EQ(4, api.GetBackgroundJobStatus(987654, &state));
}

TEST_F(SearchJobs, IndexingMaskAndMarksOfIndexedDocuments) {
    doc(4, 1, 1, 0, 1, list("img4.dct", {"memo"}), list("ant4.dct", {"invoice"}));
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier);
    // A record alone reads 1, as the client test above shows; the first word list adds 2 and the
    // second adds 4. So document 1 gives 3, document 4 gives 7, and 99, which has no record, gives
    // 0 with a good status.
    struct Case {
        int32_t document;
        uint32_t mask;
    } cases[] = {{1, 3}, {4, 7}, {99, 0}};
    for (const Case& c : cases) {
        uint32_t mask = 77;
        ASSERT_EQ(0, api.GetDocIndexingStatusMask(c.document, &mask)) << c.document;
        EXPECT_EQ(c.mask, mask) << c.document;
    }
    const IsrViewMarking* marks = nullptr;
    ASSERT_EQ(0, api.GetMarkingData(2, &query_, &marks));
    ASSERT_NE(nullptr, marks);
    // One marker: the word "invoice" on page 0.
    ASSERT_EQ(1, marks->Size());
    EXPECT_EQ(0, marks->Get(0)->page);
    EXPECT_EQ(10, marks->Get(0)->left);
    IsrClientApi::Release(&marks);
    // A document without an index record: an empty marking, not a reply
    // the client reads as broken.
    ASSERT_EQ(0, api.GetMarkingData(99, &query_, &marks));
    ASSERT_NE(nullptr, marks);
    EXPECT_EQ(0, marks->Size());
    IsrClientApi::Release(&marks);
}

// A session that ends takes its searches with it: the running one and the
// queued one are gone, another session's search is left alone.
TEST_F(SearchJobs, ASessionsSearchesGoWhenItEnds) {
    Gate gate;
    struct StopJobs {
        Gate& gate;
        ~StopJobs() {
            orvl::indexwire::SetSearchGateForTest(nullptr);
            gate.release();
            IsrServerApi::ClearAllEdmsBkgrJobs();
        }
    } stop{gate};
    orvl::indexwire::SetSearchGateForTest([&](int32_t) { gate.pass(); });
    // The second argument is the session a carrier speaks for, so the searches below belong to 21
    // and 22.
    ServerCarrier ending(4096, 21), staying(4096, 22);
    IsrClientApi mine(&ending), other(&staying);
    int32_t running = 0, queued = 0, kept = 0;
    ASSERT_EQ(0, mine.StartSearch(&query_, &all_, &running));
    ASSERT_TRUE(gate.wait_entered(1));
    ASSERT_EQ(0, mine.StartSearch(&query_, &all_, &queued));
    ASSERT_EQ(0, other.StartSearch(&query_, &all_, &kept));
    // Called while the running search is still held at the gate, so ending a session must not wait
    // for its search thread to finish.
    orvl::indexwire::SessionEnded(21);
    State state = AutoindexCommon::JOB_UNKNOWN;
    EXPECT_EQ(4, other.GetBackgroundJobStatus(running, &state));
    EXPECT_EQ(4, other.GetBackgroundJobStatus(queued, &state));
    ASSERT_EQ(0, other.GetBackgroundJobStatus(kept, &state));
    // With the gate gone the other session's search gets its turn and must still deliver hits,
    // although it was queued behind the two that were dropped.
    orvl::indexwire::SetSearchGateForTest(nullptr);
    gate.release();
    ASSERT_TRUE(wait_for([&] {
        return other.GetBackgroundJobStatus(kept, &state) == 0 &&
               state == AutoindexCommon::JOB_SEARCH_DONE;
    }));
    IsrDocRankedDomain* hits = nullptr;
    ASSERT_EQ(0, other.GetSearchResults(kept, &hits));
    ASSERT_NE(nullptr, hits);
    EXPECT_GT(hits->GetNumofItems(), 0);
    IsrClientApi::Release(&hits);
}

TEST_F(SearchJobs, JobLimitsPerKind) {
    // A kind outside the known ones is refused with 4 and reads back as -1. A limit of 0 is
    // refused as well, and the limit stays at 1.
    EXPECT_EQ(4, IsrServerApi::SetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE(2), 1));
    EXPECT_EQ(-1, IsrServerApi::GetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE(2)));
    EXPECT_EQ(4, IsrServerApi::SetEdmsBkgrJobsLimit(AutoindexCommon::JOB_SEARCH, 0));
    EXPECT_EQ(1, IsrServerApi::GetEdmsBkgrJobsLimit(AutoindexCommon::JOB_SEARCH));
    EXPECT_EQ(1, IsrServerApi::GetEdmsBkgrJobsLimit(AutoindexCommon::JOB_AUTOINDEX));
}

// Records the automatic indexing runs; the first one waits on a gate.
struct Recorder {
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> calls;
    // `inside` is the number of runs going on now and `most` the highest it has been, which shows
    // whether two runs ever overlapped.
    std::atomic<int> inside{0}, most{0};
    Gate gate;
    bool hold = true;
    // The job threads use the recorder: stop them before it goes.
    ~Recorder() {
        // A run held at the gate has to be let go before the jobs are cleared. The runner is reset
        // last because its lambda refers to this object.
        gate.release();
        IsrServerApi::ClearAllEdmsBkgrJobs();
        orvl::indexwire::SetAutoIndexRunner(nullptr);
    }
    IsrDefs::ISTAT run(int32_t doc, int32_t mask) {
        int now = ++inside;
        int seen = most.load();
        // Raises `most` to `now` unless another thread has already stored more. If the exchange
        // fails, `seen` gets the current value and the comparison is made again: with `now` 2 and
        // a stored 3 the loop ends without writing.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        bool first;
        {
            // The lock ends with this block, before the gate. Held any longer, it would block
            // `size` in the test for as long as the first run waits.
            std::lock_guard l(m);
            calls.emplace_back(doc, mask);
            first = calls.size() == 1;
        }
        // Only the first run is held; the others last 2 ms, long enough for an overlap to show in
        // `most`.
        if (first && hold)
            gate.pass();
        else
            orvl::osglue::clock::sleep_ms(2);
        --inside;
        return IsrDefs::OK_STATUS;
    }
    size_t size() {
        std::lock_guard l(m);
        return calls.size();
    }
};

TEST_F(ServerDb, BackgroundRequestsForOneDocumentMerge) {
    Recorder rec;
    orvl::indexwire::SetAutoIndexRunner([&](CDatabase* db, int32_t doc, int32_t mask) {
        EXPECT_NE(nullptr, db);
        return rec.run(doc, mask);
    });
    enable_log();
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier);
    ASSERT_EQ(0, api.DocAutoIndex(5, 2, 1));
    // The first job has to be running before the next requests come: they then have to be kept for
    // a second run and cannot simply join the first.
    ASSERT_TRUE(rec.gate.wait_entered(1));
    ASSERT_EQ(0, api.DocAutoIndex(5, 4, 1));
    ASSERT_EQ(0, api.DocAutoIndex(5, 2, 1));
    rec.gate.release();
    ASSERT_TRUE(wait_for([&] { return rec.size() >= 2; }));
    // Leaves time for a third run to show up, should the two waiting requests not have been
    // merged.
    orvl::osglue::clock::sleep_ms(50);
    {
        std::lock_guard l(rec.m);
        // The first run keeps its mask 2. The two requests that came meanwhile, 4 and 2, become
        // one run with 4|2 = 6, and the log counts them as 2.
        EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, 2}, {5, 6}}), rec.calls);
    }
    EXPECT_TRUE(wait_for([&] {
        return read_log().find("Doing Additional Auto Indexing on Doc 5 Change Mask=6 Numof "
                               "requsts=2") != std::string::npos;
    }));
    EXPECT_NE(std::string::npos, read_log().find("Mask 4->6 Redo count 2"));
    // Once finished, a new request for the document is a new job.
    ASSERT_EQ(0, api.DocAutoIndex(5, 4, 1));
    ASSERT_TRUE(wait_for([&] { return rec.size() == 3; }));
}

TEST_F(ServerDb, OneThreadPerKindWorksInArrivalOrder) {
    Recorder rec;
    rec.hold = false;
    orvl::indexwire::SetAutoIndexRunner(
        [&](CDatabase*, int32_t doc, int32_t mask) { return rec.run(doc, mask); });
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier);
    for (int32_t d = 10; d < 18; ++d)
        ASSERT_EQ(0, api.DocAutoIndex(d, 1, 1));
    ASSERT_TRUE(wait_for([&] { return rec.size() == 8; }));
    // Eight jobs were waiting at once, yet no two ran at the same time; the loop below then checks
    // that they ran as they came, 10 to 17.
    EXPECT_EQ(1, rec.most.load());
    std::lock_guard l(rec.m);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(10 + i, rec.calls[i].first);
}

TEST_F(ServerDb, ServerMaskFiltersRequestsAndForegroundRunsAtOnce) {
    Recorder rec;
    rec.hold = false;
    orvl::indexwire::SetAutoIndexRunner(
        [&](CDatabase*, int32_t doc, int32_t mask) { return rec.run(doc, mask); });
    ServerCarrier carrier(4096);
    IsrClientApi api(&carrier);
    enable_log();
    // With the server's mask at 1, a request for 6 leaves 6&1 = 0 and is dropped, while a request
    // for 7 leaves 1 and runs with that.
    ASSERT_EQ(0, api.SetEdmIndexingMask(1));
    int32_t mask = 0;
    ASSERT_EQ(0, api.GetEdmIndexingMask(&mask));
    EXPECT_EQ(1, mask);
    // Masked out completely: nothing runs or is queued.
    EXPECT_EQ(0, api.DocAutoIndex(8, 6, 1));
    EXPECT_EQ(0, api.DocAutoIndex(8, 6, 0));
    EXPECT_EQ(0u, rec.size());
    EXPECT_NE(std::string::npos,
              read_log().find("[Auto Indexing of [Image (OCR) Annotation (OCR) ] Is masked out]"));
    // Foreground: runs before the reply with the effective mask.
    EXPECT_EQ(0, api.DocAutoIndex(8, 7, 0));
    // No waiting is needed first, because a foreground run has ended by the time the reply
    // arrives. The lock is still taken, as for each access to `calls`.
    std::lock_guard l(rec.m);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{8, 1}}), rec.calls);
}

} // namespace

namespace {

// A search id belongs to the session that started it: another session asks
// for its status or results as for an unknown id, and leaves it in place.
// Opcode 31 with the mask and `padding` words behind it (which the server
// does not read): a request longer than a small carrier goes in pieces.
int32_t set_mask_request(ServerCarrier& carrier, int32_t mask, int padding) {
    IsrCSEncodeMsg req(31, 0);
    req.Push(mask);
    // With 8 padding words the request carries nine 32-bit values, 36 bytes, which is already more
    // than a carrier of 24 takes at once.
    for (int i = 0; i < padding; ++i)
        req.Push(int32_t(0));
    IsrCSDecodeMsg reply;
    return carrier.Send(&req, &reply); // the reply's status
}

TEST_F(ServerDb, OnlyAnAdministratorsSessionChangesTheServersMask) {
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Indexing Mask", "7"));
    // The cases run in this order against one stored value: two refusals with 8 leave the 7
    // written above, then an administrator's session sets 5 and the last case sets 3 in pieces.
    struct Case {
        int32_t max; // a carrier of 24 bytes takes the request in pieces
        bool administrator;
        int32_t mask;
        int32_t status;
        int32_t stored;
    } cases[] = {
        {4096, false, 5, 8, 7}, {24, false, 5, 8, 7}, {4096, true, 5, 0, 5}, {24, true, 3, 0, 3}};
    for (const Case& c : cases) {
        ServerCarrier carrier(c.max, 9, c.administrator);
        EXPECT_EQ(c.status, set_mask_request(carrier, c.mask, 8)) << c.max << c.administrator;
        char text[16] = {};
        // The setting is read straight from the profile as well as through the client, so a
        // refused change may neither be stored nor appear in the answer.
        ReadProfileStr("EDMS", "Edms Indexing Mask", text, sizeof text, "");
        EXPECT_EQ(std::to_string(c.stored), text) << c.max << c.administrator;
        IsrClientApi api(&carrier);
        int32_t mask = 0;
        EXPECT_EQ(0, api.GetEdmIndexingMask(&mask));
        EXPECT_EQ(c.stored, mask);
        if (c.max < 100) {
            // Opcode 24 among those sent proves that the small carrier really split the request;
            // otherwise the check of the session's rights would have been tested only for whole
            // requests.
            EXPECT_NE(std::find(carrier.opcodes.begin(), carrier.opcodes.end(), 24),
                      carrier.opcodes.end())
                << "the request went in pieces";
        }
    }
    // The server's own object changes it.
    IsrServerApi own;
    EXPECT_TRUE(own.ServerSettingsAllowed());
    // Puts 7 back, since the last case left 3.
    EXPECT_EQ(0, IsrServerApi::SetEdmsIndexingMask(7));
}

TEST_F(SearchJobs, AnotherSessionsSearchIdIsUnknownToIt) {
    ServerCarrier owner_side(4096, 31), other_side(4096, 32);
    IsrClientApi owner(&owner_side), other(&other_side);
    int32_t job = 0;
    ASSERT_EQ(0, owner.StartSearch(&query_, &all_, &job));
    State state = AutoindexCommon::JOB_UNKNOWN;
    IsrDocRankedDomain* hits = nullptr;
    EXPECT_EQ(4, other.GetBackgroundJobStatus(job, &state));
    EXPECT_EQ(AutoindexCommon::JOB_UNKNOWN, state);
    // Asking for results normally hands a search over and drops it. The refused request must not
    // do so, and the owner still gets both documents below.
    EXPECT_EQ(4, other.GetSearchResults(job, &hits));
    EXPECT_EQ(nullptr, hits);
    ASSERT_TRUE(wait_for([&] {
        return owner.GetBackgroundJobStatus(job, &state) == 0 &&
               state == AutoindexCommon::JOB_SEARCH_DONE;
    }));
    ASSERT_EQ(0, owner.GetSearchResults(job, &hits));
    ASSERT_NE(nullptr, hits);
    EXPECT_EQ(2, hits->GetNumofItems());
    IsrClientApi::Release(&hits);
}

// A server object that met no database tries again at its next request:
// once the database is back it answers from it.
TEST_F(ServerDb, RequestsAfterAMissingDatabaseUseItOnceItIsThere) {
    doc(1, 1, 1, 0, 1);
    const std::string away = file_ + ".away";
    // Moved away under the fixture's open connection, so that only a connection made from now on
    // misses the file.
    ASSERT_EQ(0, rename(file_.c_str(), away.c_str()));
    IsrServerApi api(4096, 0, 0);
    // The answer is a plain 0, the same as for a document without a record.
    EXPECT_EQ(0, api.IndexingRecExists(1));
    ASSERT_EQ(0, rename(away.c_str(), file_.c_str()));
    // Asked of the same object, so the failed first attempt must not have been remembered.
    EXPECT_EQ(1, api.IndexingRecExists(1));
}

} // namespace
