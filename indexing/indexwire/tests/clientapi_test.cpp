// The client API against a small in-memory stand-in of the indexing server
// reached through the loopback carrier: every opcode's request is decoded by
// the stand-in and its reply read back by the client.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "indexwire/indexwire.h"
#include "loopback_carrier.h"
#include "testsupport.h"

namespace {

using orvl::indexwire::ReplyStorage;
using orvltest::LoopbackCarrier;

// GetEdmsHandle is expected to return this value, and opcode 2 answers 4 for a release that
// carries a different one, such as 0x99.
constexpr uint32_t kHandle = 0x51;

// The stand-in: name tables, keyword links and a few documents.
struct FakeServer {
    // Indexed directly by the table number in the request, so a test must stay within 0 to 2:
    // keywords travel as 0, creators as 1 and owners as 2.
    std::map<int32_t, std::string> names[3];
    std::map<int32_t, std::vector<int32_t>> links; // document -> keyword ids
    // One counter serves the three tables, so an id is not repeated across them. In NameTables
    // alice becomes 100 and bob 101, which leaves 999 free as an unknown id.
    int32_t nextId = 100;
    int32_t mask = 7;
    // Strings are not recorded here. Adding "alice" to the owners with a last argument of -1
    // therefore leaves {2, -1}.
    std::vector<int32_t> lastRequest; // words of the last request body
    IsrQueryData lastQuery;
    IsrDocDomain lastDomain;
    // Works once: the next request uses it up whatever its opcode, so a test sets it again before
    // each call that should fail.
    bool failNext = false;

    // Each case pops its items in the order the client pushed them, because the message has no
    // field names or type marks. A served request is answered with its status word first, followed
    // by the values.
    void answer(IsrCSDecodeMsg* rq, IsrCSEncodeMsg* rp) {
        // Pop leaves its target alone when the data runs out, so a missing word is recorded as 0.
        // Comparing lastRequest with the expected words also catches a request with too many or
        // too few pops here.
        auto word = [&]() {
            int32_t v = 0;
            rq->Pop(&v);
            lastRequest.push_back(v);
            return v;
        };
        // PopString allocates an array that the caller must delete, and sets the pointer to null
        // when it refuses the data. The marker text then takes the place of the name, and delete[]
        // on null does nothing.
        auto str = [&]() {
            char* s = nullptr;
            rq->PopString(&s);
            std::string out = s ? s : "<bad>";
            delete[] s;
            return out;
        };
        lastRequest.clear();
        if (failNext) {
            failNext = false;
            // The failure path pops nothing, so lastRequest stays empty. Opcodes 6 and 29 still
            // get their second item behind the status; the replies to the others end here.
            rp->Push(IsrDefs::DATABASE_ACCESS_ERROR);
            if (rq->opcode == 6)
                rp->PushString("");
            if (rq->opcode == 29)
                rp->Push(0);
            return;
        }
        switch (rq->opcode) {
        case 0:
            rp->Push(0);
            rp->Push(1);
            break;
        case 1:
            rp->Push(0);
            break;
        case 2:
            rp->Push(rq->handle == kHandle ? 0 : 4);
            break;
        case 3: {
            int32_t t = word();
            std::string n = str();
            // The last argument of AddDBTableName is not stored in the table. It is popped so that
            // it shows up in lastRequest.
            word();
            names[t][nextId] = n;
            rp->Push(0);
            // The name was stored under the current id one step earlier, so the increment has to
            // come after that and must return the old value.
            rp->Push(nextId++);
            break;
        }
        case 4: {
            // Initialisers in one declaration run from left to right, so the table is read before
            // the id. Two word() calls as arguments of one function call would have no such fixed
            // order.
            int32_t t = word(), id = word();
            std::string n = str();
            // Looked up with count first, because names[t][id] on an unknown id would create an
            // empty entry and make the id exist from then on.
            bool ok = names[t].count(id);
            if (ok)
                names[t][id] = n;
            rp->Push(ok ? 0 : 4);
            break;
        }
        case 5: {
            int32_t t = word(), id = word();
            // erase returns the number of entries removed: 1 the first time, giving status 0, and
            // 0 when the same id is removed again, giving 4.
            rp->Push(names[t].erase(id) ? 0 : 4);
            break;
        }
        case 6: {
            int32_t t = word(), id = word();
            bool ok = names[t].count(id);
            rp->Push(ok ? 0 : 4);
            // An unknown id still gets a string behind its status 4, so the reply has the same
            // layout in both cases.
            rp->PushString(ok ? names[t][id].c_str() : "");
            break;
        }
        case 7: {
            int32_t t = word();
            std::string n = str();
            // An unknown name is no error: the status is 0 and the id stays 0. If a name occurs
            // twice the loop runs on, so the highest id wins.
            int32_t id = 0;
            for (auto& [k, v] : names[t])
                if (v == n)
                    id = k;
            rp->Push(0);
            rp->Push(id);
            break;
        }
        case 8:
        case 9:
        case 10: {
            int32_t t = word(), doc = word();
            // A request to remove all links has no item word. Popping one anyway would add a stray
            // 0 to lastRequest.
            int32_t item = rq->opcode == 10 ? 0 : word();
            // Links exist for table 0 alone. The words are popped before this check, so
            // lastRequest is complete for a refused request too.
            if (t != 0) {
                rp->Push(4);
                break;
            }
            // Creates an empty list for a document not seen before, so removing links from such a
            // document also succeeds.
            auto& l = links[doc];
            if (rq->opcode == 8)
                l.push_back(item);
            else if (rq->opcode == 9)
                std::erase(l, item);
            else
                l.clear();
            rp->Push(0);
            break;
        }
        case 11: {
            word();
            int32_t doc = word();
            auto& l = links[doc];
            rp->Push(0);
            // The count goes ahead of the ids. With 11 and 13 linked the reply behind the header
            // is 0, 2, 11, 13, and with no links it is 0, 0.
            rp->Push(static_cast<int32_t>(l.size()));
            for (int32_t id : l)
                rp->Push(id);
            break;
        }
        case 12: {
            int32_t t = word();
            // The sort order is read to reach the words behind it and is then ignored: the names
            // come out in id order, which for alice (100) and robert (101) is also the order by
            // name.
            word();
            int32_t first = word(), maximum = word();
            std::string joined;
            int32_t count = 0, pos = 0;
            for (auto& [k, v] : names[t]) {
                // pos counts every entry passed, count just those taken. With first 1 and maximum
                // 1 over alice and robert, alice is skipped at position 0, robert is taken at
                // position 1, and later entries fail on count.
                if (pos++ < first || count >= maximum)
                    continue;
                joined += (count ? "," : "") + v;
                ++count;
            }
            rp->Push(0);
            rp->PushString(joined.c_str());
            rp->Push(count);
            break;
        }
        case 13:
            word();
            word();
            rp->Push(0);
            rp->Push(3);
            break;
        case 14:
            word();
            rp->Push(0);
            // Gives 3, the mask DocumentRecords expects.
            rp->Push(1 | 2);
            break;
        case 15:
            word();
            rp->Push(0);
            // Four values follow the status. The test passes null for the third, yet the word must
            // be sent, or the client would find 86400 in the wrong place.
            rp->Push(101);
            rp->Push(102);
            rp->Push(2);
            rp->Push(86400);
            break;
        case 16:
            // Names of 12, 4 and 11 characters: the reply builder's growth case.
            word();
            rp->Push(0);
            // Strings carry a NUL and the next item starts at a multiple of 4. Behind the 12 bytes
            // of header and status this name ends at 25, the next runs from 28 to 33 and the last
            // from 36 to 48, where the final word follows.
            rp->PushString("Creator Name");
            rp->PushString("Ownr");
            rp->PushString("kw1,kw2,kw3");
            rp->Push(1234);
            break;
        case 17:
        case 18:
            for (int i = 0; i < (rq->opcode == 17 ? 4 : 3); ++i)
                word();
            rp->Push(0);
            break;
        case 19:
            word();
            word();
            rp->Push(0);
            break;
        case 20:
            rp->Push(0);
            // Document 42 is the one that has a record; another number, such as 43, gives 0 with a
            // good status.
            rp->Push(word() == 42 ? 1 : 0);
            break;
        case 21: {
            IsrQueryData q;
            IsrDocDomain d;
            IsrDefs::ISTAT st = rq->PopParam(&q);
            // The domain lies behind the query, and a refused PopParam does not move the read
            // position, so the domain can be read only after the query was accepted.
            if (st == IsrDefs::OK_STATUS)
                st = rq->PopParam(&d);
            lastQuery = q;
            lastDomain = d;
            // The parse result itself is the reply status, so a query or domain damaged on the way
            // shows up as a failed StartSearch. The job number 5 follows on success alone.
            rp->Push(st);
            if (st == IsrDefs::OK_STATUS)
                rp->Push(5);
            break;
        }
        case 22: {
            word();
            IsrDocRankedDomain hits;
            // The second value falls as the first rises: entry 0 is {0x03000000, 100} and entry 29
            // is {0x0300001D, 71}, the one the test checks.
            for (int32_t i = 0; i < 30; ++i)
                hits.Add({0x03000000 + i, 100 - i});
            rp->Push(0);
            rp->PushParam(&hits);
            break;
        }
        case 23: {
            word();
            IsrQueryData q;
            IsrDefs::ISTAT st = rq->PopParam(&q);
            rp->Push(st);
            if (st == IsrDefs::OK_STATUS) {
                IsrViewMarking m(2);
                m.Set(0, 1, 10, 20, 30, 40, 1);
                // The style is passed as 0 here, and the client is expected to read 24 back; the
                // first marking keeps its 40.
                m.Set(1, 2, 0, 3, 0, 0, 0);
                rp->PushParam(&m);
            }
            break;
        }
        case 29:
            word();
            rp->Push(0);
            rp->Push(AutoindexCommon::JOB_SEARCH_DONE);
            break;
        case 30:
            rp->Push(0);
            rp->Push(mask);
            break;
        case 31:
            mask = word();
            rp->Push(0);
            break;
        case 32:
            word();
            rp->Push(0);
            rp->Push(1);
            break;
        default:
            break; // opcode and handle only
        }
    }
};

// Members are destroyed in reverse order, so the carrier goes first. It holds a pointer to storage
// and a function that uses server, so it must stay declared behind both.
class ClientApi : public ::testing::Test {
protected:
    void SetUp() override {
        carrier = std::make_unique<LoopbackCarrier>(
            &storage, 1, 100,
            [this](IsrCSDecodeMsg* rq, IsrCSEncodeMsg* rp) { server.answer(rq, rp); });
        carrier->serverHandle = kHandle;
    }
    orvltest::ScopedInstance instance_;
    ReplyStorage storage;
    FakeServer server;
    std::unique_ptr<LoopbackCarrier> carrier;
};

TEST_F(ClientApi, HandlesAndStatics) {
    int32_t active = 0;
    EXPECT_EQ(IsrClientApi::IsEdmsActive(carrier.get(), &active), IsrDefs::OK_STATUS);
    EXPECT_EQ(active, 1);
    // Two words, opcode and handle: this request has no items.
    EXPECT_EQ(carrier->sent.back().length, 8);

    IsrClientApi api(carrier.get());
    uint32_t h = 0;
    EXPECT_EQ(api.GetEdmsHandle(&h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, kHandle);
    // Requests carry the object's handle.
    api.RemoveDBTableName(IsrDefs::TABLE_KEYWORDS, 1);
    // Parses the bytes that were actually sent. The status of the removal before it does not
    // matter, since just the handle in its header is of interest.
    IsrCSDecodeMsg last(carrier->sent.back().bytes.data(), carrier->sent.back().length);
    EXPECT_EQ(last.handle, kHandle);

    uint32_t release = kHandle;
    EXPECT_EQ(IsrClientApi::ReleaseEdmsHandle(carrier.get(), &release), IsrDefs::OK_STATUS);
    EXPECT_EQ(release, 0u);
    uint32_t wrong = 0x99;
    EXPECT_EQ(IsrClientApi::ReleaseEdmsHandle(carrier.get(), &wrong), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(wrong, 0u); // cleared even when refused

    // Passing 0 as the handle differs from leaving the argument out: the object above obtained
    // kHandle from the carrier, while this one stays without a handle.
    IsrClientApi none(carrier.get(), 0);
    EXPECT_EQ(none.GetEdmsHandle(&h), IsrDefs::CALL_ERROR);
    EXPECT_STREQ(IsrClientApi::GetStatusString(IsrDefs::CS_CORRUPTED_MESSAGE),
                 "Client/Server cummunication: Corrupted message");

    // Without a carrier size no handle.
    LoopbackCarrier dead(&storage, 1, 0, nullptr);
    IsrClientApi orphan(&dead);
    EXPECT_EQ(orphan.GetEdmsHandle(&h), IsrDefs::CALL_ERROR);
    // The same dead carrier is reported in two ways: the missing handle as CALL_ERROR, the attempt
    // to send as a connection failure.
    EXPECT_EQ(orphan.IsEdmsActive(&active), IsrDefs::CS_CONNECTION_FAILURE);

    // A copy runs over a duplicate of the sender.
    IsrClientApi copy(api);
    EXPECT_EQ(copy.GetEdmsHandle(&h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, kHandle);
    EXPECT_EQ(copy.IsEdmsActive(&active), IsrDefs::OK_STATUS);
}

TEST_F(ClientApi, NameTables) {
    IsrClientApi api(carrier.get(), kHandle);
    int32_t a = 0, b = 0;
    ASSERT_EQ(api.AddDBTableName(IsrDefs::TABLE_OWNERS, "alice", &a, -1), IsrDefs::OK_STATUS);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{2, -1}));
    ASSERT_EQ(api.AddDBTableName(IsrDefs::TABLE_OWNERS, "bob", &b, a), IsrDefs::OK_STATUS);
    EXPECT_NE(a, b);
    EXPECT_EQ(api.GetDBTableId(IsrDefs::TABLE_OWNERS, "bob"), b);
    EXPECT_EQ(api.GetDBTableId(IsrDefs::TABLE_OWNERS, "nobody"), 0);
    EXPECT_EQ(api.RenameDBTableName(IsrDefs::TABLE_OWNERS, b, "robert"), IsrDefs::OK_STATUS);
    char buf[16];
    EXPECT_EQ(api.GetDBTableName(IsrDefs::TABLE_OWNERS, b, sizeof buf, buf), IsrDefs::OK_STATUS);
    EXPECT_STREQ(buf, "robert");
    // "robert" needs 7 bytes with its NUL, so 6 is refused although the server answered with
    // status 0. For id 999 below, the 4 comes from the server.
    EXPECT_EQ(api.GetDBTableName(IsrDefs::TABLE_OWNERS, b, 6, buf), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(api.GetDBTableName(IsrDefs::TABLE_OWNERS, 999, sizeof buf, buf),
              IsrDefs::PARAMETER_ERROR);

    const char* list = nullptr;
    // Starts at -1 so that a count of 0 can be told from a value that was never written.
    int32_t count = -1;
    ASSERT_EQ(
        api.GetDBTableNameList(IsrDefs::TABLE_OWNERS, IsrDefs::ORDER_BY_NAME, &list, &count, 0, 10),
        IsrDefs::OK_STATUS);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(list, "alice,robert");
    IsrClientApi::Release(&list);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(api.GetDBTableNameList(IsrDefs::TABLE_CREATORS, IsrDefs::ORDER_BY_NAME, &list, &count,
                                     0, 10),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(count, 0);
    // A list without names comes back as null and not as an empty string, unlike the linked items
    // in KeywordLinks, where an empty result is still an array to release.
    EXPECT_EQ(list, nullptr);

    EXPECT_EQ(api.RemoveDBTableName(IsrDefs::TABLE_OWNERS, a), IsrDefs::OK_STATUS);
    EXPECT_EQ(api.RemoveDBTableName(IsrDefs::TABLE_OWNERS, a), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(api.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, 4), 3);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(api.GetDBTableUnTouchableId(IsrDefs::TABLE_CREATORS), 1);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{1}));
}

TEST_F(ClientApi, KeywordLinks) {
    IsrClientApi api(carrier.get(), kHandle);
    EXPECT_EQ(api.AddDocDBTableLink(IsrDefs::TABLE_CREATORS, 7, 1), IsrDefs::PARAMETER_ERROR);
    const int32_t* items = nullptr;
    int32_t count = -1;
    ASSERT_EQ(api.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, 7, &count, &items),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(count, 0);
    EXPECT_NE(items, nullptr); // an array of no ids, released by the caller
    IsrClientApi::Release(&items);
    for (int32_t k : {11, 12, 13})
        ASSERT_EQ(api.AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 7, k), IsrDefs::OK_STATUS);
    EXPECT_EQ(api.RemoveDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 7, 12), IsrDefs::OK_STATUS);
    ASSERT_EQ(api.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, 7, &count, &items),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0], 11);
    EXPECT_EQ(items[1], 13);
    IsrClientApi::Release(&items);
    EXPECT_EQ(api.RemoveAllDocDBTableLinks(IsrDefs::TABLE_KEYWORDS, 7), IsrDefs::OK_STATUS);
    EXPECT_TRUE(server.links[7].empty());
}

TEST_F(ClientApi, DocumentRecords) {
    IsrClientApi api(carrier.get(), kHandle);
    uint32_t mask = 0;
    EXPECT_EQ(api.GetDocIndexingStatusMask(42, &mask), IsrDefs::OK_STATUS);
    EXPECT_EQ(mask, 3u);
    int32_t creator = 0, owner = 0, created = 0;
    EXPECT_EQ(api.GetDocFields(42, &creator, &owner, nullptr, &created), IsrDefs::OK_STATUS);
    EXPECT_EQ(creator, 101);
    EXPECT_EQ(owner, 102);
    EXPECT_EQ(created, 86400);

    // Exact fits: 12 and 4 characters plus the NUL. The call with size 12 further down is
    // therefore one byte short for the first name alone.
    char cn[13], on[5];
    const char* kw = nullptr;
    ASSERT_EQ(api.GetDocStringFields(42, sizeof cn, cn, sizeof on, on, &kw, &created),
              IsrDefs::OK_STATUS);
    EXPECT_STREQ(cn, "Creator Name");
    EXPECT_STREQ(on, "Ownr");
    EXPECT_STREQ(kw, "kw1,kw2,kw3");
    EXPECT_EQ(created, 1234);
    IsrClientApi::Release(&kw);
    // Null buffers skip their names; a short buffer gives 4.
    EXPECT_EQ(api.GetDocStringFields(42, 0, nullptr, 0, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(api.GetDocStringFields(42, 12, cn, 5, on, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);

    EXPECT_EQ(api.ChangeDocRec(42, 5, 6, 7), IsrDefs::OK_STATUS);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{42, 5, 6, 7}));
    EXPECT_EQ(api.DocAutoIndex(42, 6, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{42, 6, 1}));
    EXPECT_EQ(api.EraseEDMSDoc(42, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(server.lastRequest, (std::vector<int32_t>{42, 1}));
    EXPECT_EQ(api.IndexingRecExists(42), 1);
    EXPECT_EQ(api.IndexingRecExists(43), 0);

    int32_t m = 0;
    EXPECT_EQ(api.SetEdmIndexingMask(3), IsrDefs::OK_STATUS);
    EXPECT_EQ(api.GetEdmIndexingMask(&m), IsrDefs::OK_STATUS);
    EXPECT_EQ(m, 3);
}

TEST_F(ClientApi, SearchResultsAndMarkingsCrossTheCarrier) {
    IsrClientApi api(carrier.get(), kHandle);
    IsrQueryData q;
    q.AddKeywords(4);
    q.AddKeywords(0);
    q.textScope = 1;
    q.SetPatterns(std::string(150, 'w').c_str()); // a request longer than the carrier
    IsrDocDomain d;
    d.Add(0x06000001);
    int32_t job = 0;
    ASSERT_EQ(api.StartSearch(&q, &d, &job), IsrDefs::OK_STATUS);
    EXPECT_EQ(job, 5);
    EXPECT_TRUE(server.lastQuery == q);
    EXPECT_EQ(server.lastDomain.Items(), d.Items());

    // Starts with a different state from the expected one, so the check fails if the call leaves
    // it untouched.
    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
    EXPECT_EQ(api.GetBackgroundJobStatus(job, &state), IsrDefs::OK_STATUS);
    EXPECT_EQ(state, AutoindexCommon::JOB_SEARCH_DONE);

    // 30 hits: a 248-byte packed list, parked and fetched in pieces.
    IsrDocRankedDomain* hits = nullptr;
    ASSERT_EQ(api.GetSearchResults(job, &hits), IsrDefs::OK_STATUS);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(hits->GetNumofItems(), 30);
    EXPECT_EQ(hits->Get(29), (HitInfo{0x0300001D, 71}));
    IsrClientApi::Release(&hits);
    EXPECT_EQ(hits, nullptr);

    const IsrViewMarking* marks = nullptr;
    ASSERT_EQ(api.GetMarkingData(0x03000001, &q, &marks), IsrDefs::OK_STATUS);
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(marks->Size(), 2);
    EXPECT_EQ(marks->Get(0)->style, 40);
    EXPECT_EQ(marks->Get(1)->style, 24);
    IsrClientApi::Release(&marks);
    // Messages too long for the carrier were parked in storage in this test. A count of 0 shows
    // that fetching them also removed them.
    EXPECT_EQ(storage.Count(), 0u);
}

TEST_F(ClientApi, FailuresSetOutValues) {
    IsrClientApi api(carrier.get(), kHandle);
    IsrQueryData q;
    IsrViewMarking dummy(1);
    // Points at a local object so that a pointer left unchanged would be noticed. It must not be
    // passed to Release.
    const IsrViewMarking* marks = &dummy;
    server.failNext = true;
    EXPECT_EQ(api.GetMarkingData(1, &q, &marks), IsrDefs::DATABASE_ACCESS_ERROR);
    EXPECT_EQ(marks, nullptr);

    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_RUNNING;
    server.failNext = true;
    EXPECT_EQ(api.GetBackgroundJobStatus(9, &state), IsrDefs::DATABASE_ACCESS_ERROR);
    EXPECT_EQ(state, AutoindexCommon::JOB_UNKNOWN);

    server.failNext = true;
    // This call returns the id itself and has no room for a status, so a database error looks the
    // same as an unknown name: 0.
    EXPECT_EQ(api.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "x"), 0);
    server.failNext = true;
    EXPECT_EQ(api.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, 1), 0);

    // An invalid query is refused before anything is sent.
    IsrQueryData bad;
    uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The failed UnPack is what makes the query invalid; a freshly built one would be accepted.
    bad.UnPack(junk, 4, nullptr);
    IsrDocDomain d;
    int32_t job = 0;
    size_t before = carrier->sent.size();
    EXPECT_EQ(api.StartSearch(&bad, &d, &job), IsrDefs::CALL_ERROR);
    EXPECT_EQ(carrier->sent.size(), before);
}

// The server answers an opcode it does not serve with opcode and handle
// only, which reads as 20.
TEST_F(ClientApi, UnservedOpcodeReadsAsCorrupted) {
    IsrCSEncodeMsg rq(40, kHandle, 0);
    IsrCSDecodeMsg reply;
    EXPECT_EQ(carrier->Send(&rq, &reply), IsrDefs::CS_CORRUPTED_MESSAGE);
}

// A reply that announces more linked ids than it holds is refused before
// the array is allocated.
TEST_F(ClientApi, LinkedItemCountsAreChecked) {
    // With 4 bytes per id, 2^30 ids need 2^32 bytes, which wraps to 0 in 32 bits, and 2^29 need
    // 2^31, which is negative as a signed value. The count 3 is just one more than the two ids
    // that follow.
    for (int32_t n : {-1, 1 << 30, 1 << 29, 3}) {
        LoopbackCarrier c(&storage, 1, 100, [n](IsrCSDecodeMsg*, IsrCSEncodeMsg* rp) {
            rp->Push(0);
            rp->Push(n);
            rp->Push(1);
            rp->Push(2);
        });
        IsrClientApi api(&c, kHandle);
        const int32_t* items = nullptr;
        int32_t count = 0;
        EXPECT_EQ(api.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, 1, &count, &items),
                  IsrDefs::CS_CORRUPTED_MESSAGE)
            << n;
        EXPECT_EQ(items, nullptr);
    }
}

} // namespace
