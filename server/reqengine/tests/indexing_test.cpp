// The indexing relay (opcode 27) against the real indexing server: the
// indexing client API carried by remoteobj to the engine, which answers
// from an index database registered in the test's instance.
#include "engine_fixture.h"

#include "indexstore/indexstore.h"
#include "indexwire/indexwire.h"
#include "indexwire/isrserver.h"
#include "remoteobj/remoteobj.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstring>
#include <functional>
#include <memory>

namespace enginetest {
namespace {

// Carries each indexing message in one relay request of a connection; the
// reply lands in a block of `max` bytes. `on_reply` sees every reply.
class RelaySender : public IsrCSSender {
public:
    // The size given here is both the limit reported to the client API and the capacity sent with
    // each request, so a small value such as 64 forces long replies to be parked.
    RelaySender(OBJ_CONN_HANDLE conn, int32_t max) : conn_(conn), reply_(size_t(max)) {}
    int32_t GetMaxTransferSize() override { return int32_t(reply_.size()); }
    // The copy shares the connection, and with it the session, but has its own reply block. The
    // recorded opcodes and the hook are not carried over.
    IsrCSSender* Duplicate() override { return new RelaySender(conn_, int32_t(reply_.size())); }
    // The reply handed back points into this sender's own block, so it holds only until the next
    // Transmit on the same sender. On failure the reply stays null with length 0, and neither the
    // opcode list nor the hook sees the message.
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        *reply = nullptr;
        *replyLength = 0;
        uint16_t got = 0;
        // Both lengths travel as 16-bit values, so a message or a reply block must not exceed
        // 65535 bytes.
        if (NW_OVObjEdmsRequest(conn_, message, uint16_t(length), reply_.data(),
                                uint16_t(reply_.size()), &got) != OBJ_OK)
            return IsrDefs::CS_CONNECTION_FAILURE;
        IsrCSDecodeMsg seen(message, length);
        opcodes.push_back(seen.opcode);
        // The hook runs before the client API gets the reply. It may send through another sender,
        // but a Transmit on this one would overwrite the bytes it is looking at.
        if (on_reply)
            on_reply(reply_.data(), got);
        *reply = reply_.data();
        *replyLength = got;
        return IsrDefs::OK_STATUS;
    }
    std::vector<int32_t> opcodes;
    std::function<void(const uint8_t*, int32_t)> on_reply;

private:
    OBJ_CONN_HANDLE conn_;
    std::vector<uint8_t> reply_;
};

class IndexingRelayTest : public EngineTest {
protected:
    // The base class goes first because it starts the server and sets the port that connect()
    // needs. The database is registered before any client connects, so the first request already
    // finds it.
    void SetUp() override {
        EngineTest::SetUp();
        orvl::indexstore::reset_cached_values();
        const std::string dir = IsrDbDefs::GetDbsDirPath();
        // mkdir fails on a directory that already exists, so this also relies on each test having
        // an instance of its own.
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        const std::string file = dir + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(file.c_str()));
        ASSERT_EQ(0, IsrRegisterDbs(file.c_str()));
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER), OBJ_OK);
        a = connect();
        b = connect();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    // Clients leave before the server is stopped. Jobs, handles and parked replies are kept in
    // process-wide storage, so they are cleared here; otherwise one test's leftovers would upset
    // the counts that the next one checks.
    void TearDown() override {
        for (OBJ_CONN_HANDLE c : conns)
            NW_OVObjDisconnectServer(c);
        NW_OVObjShutdown();
        IsrServerApi::ClearAllEdmsBkgrJobs();
        IsrServerApi::ReleaseAllEdmsHandles();
        IsrServerApi::ResetCommunicationStorage();
        orvl::indexstore::reset_cached_values();
        EngineTest::TearDown();
    }
    OBJ_CONN_HANDLE connect() {
        NosServerEntry e{};
        std::strcpy(e.name, "test");
        e.address_length = 16;
        NosEncodeSockAddr(0x7F000001u, port, e.address);
        OBJ_CONN_HANDLE c = nullptr;
        if (NW_OVObjConnectNamedServer(&c, &e) != OBJ_OK)
            return nullptr;
        conns.push_back(c);
        return c;
    }

    OBJ_CONN_HANDLE a = nullptr, b = nullptr;
    std::vector<OBJ_CONN_HANDLE> conns;
};

TEST_F(IndexingRelayTest, AHandleIsOpenedAndRequestsAreAnswered) {
    RelaySender sender(a, 4096);
    // Server and test share one process, so the server's own handle count can be read directly.
    // Only the difference from this starting value matters.
    const size_t before = IsrServerApi::RegisteredHandleCount();
    IsrClientApi api(&sender);
    uint32_t handle = 0;
    ASSERT_EQ(0, api.GetEdmsHandle(&handle));
    EXPECT_NE(0u, handle);
    EXPECT_EQ(before + 1, IsrServerApi::RegisteredHandleCount());

    int32_t active = 0;
    ASSERT_EQ(0, api.IsEdmsActive(&active));
    EXPECT_EQ(1, active);
    int32_t invoice = 0;
    ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "invoice", &invoice, -1));
    // The name was added in lower case and is looked up in upper case, so the lookup must ignore
    // case.
    EXPECT_EQ(invoice, api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "INVOICE"));
    char name[32];
    ASSERT_EQ(0, api.GetDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, sizeof name, name));
    EXPECT_STREQ("invoice", name);
    // The handle belongs to the session that opened it: over the other
    // session it answers 4 and cannot be released.
    RelaySender other(b, 4096);
    IsrClientApi api2(&other, handle);
    // This call returns the id itself and has no separate status, so a refusal can only be seen as
    // a different number. The next call does return the status, 4.
    EXPECT_NE(invoice, api2.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "invoice"));
    char other_name[32] = "x";
    EXPECT_EQ(4,
              api2.GetDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, sizeof other_name, other_name));
    // A copy is offered, so that the real handle keeps its value for the proper release below
    // whatever the refused call does to its argument.
    uint32_t stolen = handle;
    EXPECT_EQ(4, IsrClientApi::ReleaseEdmsHandle(&other, &stolen));
    EXPECT_EQ(before + 1, IsrServerApi::RegisteredHandleCount());
    EXPECT_EQ(invoice, api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "invoice"));

    ASSERT_EQ(0, IsrClientApi::ReleaseEdmsHandle(&sender, &handle));
    EXPECT_EQ(before, IsrServerApi::RegisteredHandleCount());
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. That surplus
// is the same in every call, so results are good for comparison with each other, not as exact
// numbers.
size_t open_descriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Polls every 5 ms for up to 12000 rounds, about 60 seconds plus the time spent in the predicate,
// and then gives it one last try after the final sleep.
bool wait_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A session's handles and the replies parked for it go when it ends; many
// sessions that open handles and drop leave no connection or descriptor.
TEST_F(IndexingRelayTest, ASessionsHandlesAndParkedRepliesGoWhenItEnds) {
    RelaySender setup(a, 4096);
    IsrClientApi filler(&setup, 0);
    // Thirty names of ten characters with 29 commas between them make 329 characters, far more
    // than the 64-byte sender below can take in one reply.
    for (int i = 0; i < 30; ++i) {
        int32_t id = 0;
        const std::string n = "keyword" + std::to_string(100 + i);
        ASSERT_EQ(0, filler.AddDBTableName(IsrDefs::TABLE_KEYWORDS, n.c_str(), &id, -1));
    }
    // The starting values are taken after the setup requests, with the fixture's two connections
    // already open, so whatever is above them at the end was left by the rounds.
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    const size_t parked = orvl::indexwire::process_reply_storage().Count();
    const size_t fds = open_descriptors();
    for (int round = 0; round < 200; ++round) {
        OBJ_CONN_HANDLE c = connect();
        ASSERT_NE(c, nullptr);
        // The round disconnects this session itself, so TearDown must not do it again.
        conns.pop_back();
        {
            // The reply is parked and never fetched: the sender stops at it.
            RelaySender s(c, 64);
            bool parked_seen = false;
            // Opcode 28 in a reply means that the real answer was parked and only a token for it
            // came back.
            s.on_reply = [&](const uint8_t* bytes, int32_t n) {
                IsrCSDecodeMsg r(bytes, n);
                if (r.opcode == 28)
                    parked_seen = true;
            };
            IsrClientApi api(&s);
            uint32_t h = 0;
            ASSERT_EQ(0, api.GetEdmsHandle(&h));
            ASSERT_NE(0u, h);
            // One parked reply is enough, so only the first round makes one; the other rounds
            // repeat the connect, open and drop that would pile up handles or descriptors if any
            // were kept.
            if (round == 0) {
                EXPECT_EQ(handles + 1, IsrServerApi::RegisteredHandleCount());
                // The list request is built by hand and sent with Transmit, because the client API
                // would go on to fetch the parked reply and leave nothing for the session's end to
                // remove.
                IsrCSEncodeMsg list(12, h, 0);
                list.Push(int32_t(IsrDefs::TABLE_KEYWORDS));
                list.Push(1);
                list.Push(0);
                list.Push(100);
                const void* got = nullptr;
                int32_t length = 0;
                ASSERT_EQ(0, s.Transmit(list.GetBuffer(), list.GetUsedDataSize(), &got, &length));
                EXPECT_TRUE(parked_seen);
                EXPECT_EQ(parked + 1, orvl::indexwire::process_reply_storage().Count());
            }
        }
        NW_OVObjDisconnectServer(c);
    }
    // The server notices a disconnect in its own time, so the counts are polled rather than
    // checked once.
    EXPECT_TRUE(wait_until([&] { return IsrServerApi::RegisteredHandleCount() == handles; }))
        << IsrServerApi::RegisteredHandleCount();
    EXPECT_TRUE(
        wait_until([&] { return orvl::indexwire::process_reply_storage().Count() == parked; }));
    // Fewer descriptors than before is fine, since some that were open at the start may have
    // closed meanwhile.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= fds; }))
        << open_descriptors() << " descriptors, " << fds << " before";
}

// A session that drops while its search runs takes its searches with it:
// the queued one never runs, the running one is stopped, another session's
// search runs on and is answered.
TEST_F(IndexingRelayTest, ASessionThatDropsMidSearchTakesItsSearchesWithIt) {
    // The gate the search thread waits in; shared with the thread, which may
    // leave it after the test's own frame is gone.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        // Jobs in the order in which they reached the gate, guarded by the mutex. The last check
        // of the test compares this list.
        std::vector<int32_t> entered;
        void release() {
            {
                std::lock_guard l(m);
                open = true;
            }
            cv.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    struct Ungate {
        std::shared_ptr<Gate> gate;
        // Also runs when a failed ASSERT leaves the test early. The hook is removed first so that
        // no further search stops at the gate, then the waiting one is let go, and only then are
        // the jobs cleared.
        ~Ungate() {
            orvl::indexwire::SetSearchGateForTest(nullptr);
            gate->release();
            IsrServerApi::ClearAllEdmsBkgrJobs();
        }
    } ungate{gate};
    // The hook owns a share of the gate, which keeps the mutex alive for a late search thread.
    // Once opened the gate stays open, so later searches are recorded and pass straight through.
    orvl::indexwire::SetSearchGateForTest([gate](int32_t job) {
        std::unique_lock l(gate->m);
        gate->entered.push_back(job);
        gate->cv.notify_all();
        gate->cv.wait(l, [&] { return gate->open; });
    });
    // Waits up to 60 seconds for at least n searches to have reached the gate, and returns false
    // if they do not.
    const auto entered_count = [&](size_t n) {
        std::unique_lock l(gate->m);
        return gate->cv.wait_for(l, std::chrono::seconds(60),
                                 [&] { return gate->entered.size() >= n; });
    };

    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("invoice");
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    const size_t parked = orvl::indexwire::process_reply_storage().Count();
    OBJ_CONN_HANDLE c = connect();
    ASSERT_NE(c, nullptr);
    conns.pop_back();
    // Two senders on one connection belong to the same session: the large one gets its answers
    // whole, the small one makes the list reply be parked.
    RelaySender mine(c, 4096), small(c, 64);
    IsrClientApi api(&mine);
    int32_t running = 0, queued = 0, kept = 0;
    ASSERT_EQ(0, api.StartSearch(&q, &all, &running));
    // The first search must be inside the gate before the second is started, so that it is certain
    // which one is running and which is queued.
    ASSERT_TRUE(entered_count(1));
    ASSERT_EQ(0, api.StartSearch(&q, &all, &queued));
    // A reply parked for the session: its going shows that the session's
    // end has been dealt with.
    {
        IsrClientApi filler(&small, 0);
        for (int i = 0; i < 30; ++i) {
            int32_t id = 0;
            const std::string n = "keyword" + std::to_string(100 + i);
            ASSERT_EQ(0, filler.AddDBTableName(IsrDefs::TABLE_KEYWORDS, n.c_str(), &id, -1));
        }
        IsrCSEncodeMsg list(12, 0, 0);
        list.Push(int32_t(IsrDefs::TABLE_KEYWORDS));
        list.Push(1);
        list.Push(0);
        list.Push(100);
        const void* got = nullptr;
        int32_t length = 0;
        ASSERT_EQ(0, small.Transmit(list.GetBuffer(), list.GetUsedDataSize(), &got, &length));
        ASSERT_EQ(parked + 1, orvl::indexwire::process_reply_storage().Count());
    }
    RelaySender theirs(b, 4096);
    IsrClientApi other(&theirs);
    // Started while the first search still blocks the gate, so this one has to wait its turn as
    // well.
    ASSERT_EQ(0, other.StartSearch(&q, &all, &kept));

    NW_OVObjDisconnectServer(c);
    // The gate may open only after the session's end was dealt with. Opened earlier, it could let
    // the queued search start before it was removed, and that job would show up in the list.
    ASSERT_TRUE(
        wait_until([&] { return orvl::indexwire::process_reply_storage().Count() == parked; }));
    gate->release();
    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
    // A failing status call ends the wait too, and the check of the state then reports it without
    // using up the full minute.
    ASSERT_TRUE(wait_until([&] {
        return other.GetBackgroundJobStatus(kept, &state) != 0 ||
               state == AutoindexCommon::JOB_SEARCH_DONE;
    }));
    EXPECT_EQ(AutoindexCommon::JOB_SEARCH_DONE, state);
    IsrDocRankedDomain* hits = nullptr;
    EXPECT_EQ(0, other.GetSearchResults(kept, &hits));
    EXPECT_NE(nullptr, hits);
    IsrClientApi::Release(&hits);
    // Declared after the guard object, this lock is released before the guard's destructor locks
    // the same mutex.
    std::lock_guard l(gate->m);
    // The first job entered before the drop and the other session's job after it; the queued job
    // must be missing.
    EXPECT_EQ((std::vector<int32_t>{running, kept}), gate->entered);
}

TEST_F(IndexingRelayTest, ALongReplyIsParkedAndFetchedOnlyByItsSession) {
    RelaySender sender(a, 64);
    IsrClientApi api(&sender, 0);
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        const std::string n = "keyword" + std::to_string(100 + i);
        int32_t id = 0;
        ASSERT_EQ(0, api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, n.c_str(), &id, -1));
        expected += (i ? "," : "") + n;
    }
    // When the reply is parked, the other session asks for it with the
    // token first: stored replies belong to their session.
    RelaySender thief(b, 64);
    int intercepted = 0;
    sender.on_reply = [&](const uint8_t* bytes, int32_t n) {
        IsrCSDecodeMsg r(bytes, n);
        // Replies to the fetches have another opcode and pass by untouched. The counter rises only
        // for parked replies and lets the first one through, so the 1 expected below also means
        // that just one reply was parked.
        if (r.opcode != 28 || intercepted++)
            return;
        ASSERT_EQ(0, r.PopStat());
        uint32_t token = 0;
        ASSERT_EQ(0, r.Pop(&token));
        ASSERT_NE(0u, token);
        IsrCSEncodeMsg fetch(27, 0, 8);
        fetch.Push(int32_t(token));
        fetch.Push(64);
        const void* got = nullptr;
        int32_t length = 0;
        // The request itself gets through; the refusal is in the answer, as a non-zero status with
        // no list data behind it.
        ASSERT_EQ(0, thief.Transmit(fetch.GetBuffer(), fetch.GetUsedDataSize(), &got, &length));
        IsrCSDecodeMsg answer(got, length);
        EXPECT_NE(0, answer.PopStat());
        const void* rest = nullptr;
        int32_t restLength = 0;
        answer.PopRawRestOfData(&rest, &restLength);
        EXPECT_EQ(0, restLength);
    };
    // Forgets the opcodes of the thirty adds, so that the list request is at index 0.
    sender.opcodes.clear();
    const char* names = nullptr;
    int32_t count = 0;
    ASSERT_EQ(0, api.GetDBTableNameList(IsrDefs::TABLE_KEYWORDS, IsrDefs::LIST_ORDER(1), &names,
                                        &count, 0, 100));
    EXPECT_EQ(1, intercepted);
    EXPECT_EQ(30, count);
    EXPECT_EQ(expected, names);
    IsrClientApi::Release(&names);
    // The 329 characters of the list need several 64-byte replies: one list request comes first,
    // and every later message is a fetch.
    ASSERT_GT(sender.opcodes.size(), 3u);
    EXPECT_EQ(12, sender.opcodes[0]);
    for (size_t i = 1; i < sender.opcodes.size(); ++i)
        EXPECT_EQ(27, sender.opcodes[i]);
    // Fetching the reply to its end must also remove it from the storage.
    EXPECT_EQ(0u, orvl::indexwire::process_reply_storage().Count());
}

// A raw relay request: the message and the client's reply capacity.
std::vector<uint8_t> relay_packet(const IsrCSEncodeMsg& msg, uint16_t capacity) {
    // The message length is at offset 16, the capacity at 18 and the message from 20 on. An 8-byte
    // message thus gives a 28-byte packet, and seal() must run after the insert to put that size
    // in the header.
    auto p = packet(27, 20);
    put16(p, 16, uint16_t(msg.GetUsedDataSize()));
    put16(p, 18, capacity);
    p.insert(p.end(), msg.GetBuffer(), msg.GetBuffer() + msg.GetUsedDataSize());
    seal(p);
    return p;
}

TEST_F(IndexingRelayTest, TheReplyLengthAndTheCapacityAreHonoured) {
    Raw raw;
    ASSERT_TRUE(raw.connect(port));
    IsrCSEncodeMsg active(0, 0);
    // A capacity too small for the answer is refused with 0x8005. All cases use one connection, so
    // the request after a refusal also shows that the session goes on.
    struct {
        uint16_t capacity;
        uint16_t status;
    } cases[] = {{4096, 0}, {12, 0x8005}, {0, 0x8005}};
    for (const auto& k : cases) {
        Reply r = raw.call(relay_packet(active, k.capacity));
        ASSERT_TRUE(r.ok) << k.capacity;
        EXPECT_EQ(k.status, r.status()) << k.capacity;
        if (k.status != 0) {
            // A refusal is the bare 16-byte header, without a length word or a cut-off message.
            EXPECT_EQ(16u, r.bytes.size());
            continue;
        }
        ASSERT_GE(r.bytes.size(), 18u);
        const uint16_t n = load_le16(r.bytes, 16);
        // The reply ends right after its message: 16 bytes of header, 2 of length and n of
        // message, with no padding up to the capacity.
        ASSERT_EQ(size_t(18) + n, r.bytes.size());
        IsrCSDecodeMsg reply(r.bytes.data() + 18, n);
        EXPECT_EQ(0, reply.PopStat());
        int32_t on = 0;
        ASSERT_EQ(0, reply.Pop(&on));
        EXPECT_EQ(1, on);
    }
}

} // namespace
} // namespace enginetest
