// Out of memory at each C++ allocation of the client calls, against the real
// indexing server in process (each request relayed to IsrServerApi as the
// document server relays it; client and server allocate on the same
// thread): a call answers as usual or, when an allocation failed, an
// out-of-memory status (11 or 19, or the server library's own answer where
// its table names one), or a transport failure when the relay itself ran
// out and sent no reply; it throws nothing, leaks nothing (the
// ASan build checks leaks) and leaves no handle or parked reply behind.
#include "failalloc.h"
#include "server_kit.h"

#include "osglue/sysclock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr IsrDefs::ISTAT kOk = IsrDefs::OK_STATUS;
constexpr int32_t kDocument = 0x03000041;
constexpr orvl::indexwire::SessionKey kSession = 7;

// Relays each message to the server as the document server does, and tells
// whether the relay itself failed (no reply). Allocates nothing of its own.
class Relay : public IsrCSSender {
public:
    int32_t GetMaxTransferSize() override { return 4096; }
    IsrCSSender* Duplicate() override { return new Relay; }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        if (orvl::indexwire::RespondToRelayedRequest(message, length, 4096, kSession, true,
                                                     &reply_) != kOk) {
            dropped = true;
            return IsrDefs::CS_CONNECTION_FAILURE;
        }
        *reply = reply_.data();
        *replyLength = static_cast<int32_t>(reply_.size());
        return kOk;
    }
    bool dropped = false;

private:
    std::vector<uint8_t> reply_;
};

class ClientOutOfMemory : public srvtest::ServerDb {
protected:
    struct Call {
        const char* name;
        std::function<IsrDefs::ISTAT(IsrClientApi&)> run;
        IsrDefs::ISTAT usual = kOk;
        // The server library's own answer to running out (as in its table).
        IsrDefs::ISTAT own = IsrDefs::MEMORY_ALLOCATION_ERROR;
    };

    // Runs each call on a client object of its own handle with each
    // allocation failing in turn.
    void each(const std::vector<Call>& calls) {
        for (const Call& c : calls) {
            const int failures = orvltest::fail_each_allocation_of(
                [&] { relay.dropped = false; }, [&] { return c.run(*api_); },
                [&](long n, IsrDefs::ISTAT st, bool failed) {
                    if (failed && st != c.usual) {
                        EXPECT_TRUE(st == IsrDefs::MEMORY_ALLOCATION_ERROR ||
                                    st == IsrDefs::MEMORY_ALLOCATION_PROBLEM || st == c.own ||
                                    (relay.dropped && st == IsrDefs::CS_CONNECTION_FAILURE))
                            << c.name << ", allocation " << n << ": " << st;
                    } else {
                        EXPECT_EQ(c.usual, st) << c.name << ", allocation " << n;
                    }
                    EXPECT_EQ(handles + 1, IsrServerApi::RegisteredHandleCount()) << c.name;
                    EXPECT_EQ(0u, orvl::indexwire::process_reply_storage().Count()) << c.name;
                });
            EXPECT_GT(failures, 0) << c.name;
        }
    }
    // A call whose answer is a number, 0 on any failure: the usual number,
    // or 0 when an allocation failed.
    static Call number(const char* name, int32_t usual, std::function<int32_t(IsrClientApi&)> f) {
        return {name, [f, usual](IsrClientApi& a) {
                    const int32_t v = f(a);
                    return v == usual ? kOk
                           : v == 0   ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                      : IsrDefs::INTERNAL_ERROR;
                }};
    }

    void SetUp() override {
        ServerDb::SetUp();
        handles = IsrServerApi::RegisteredHandleCount();
        api_ = std::make_unique<IsrClientApi>(&relay);
        ASSERT_EQ(kOk, api_->GetEdmsHandle(&handle));
    }
    void TearDown() override {
        api_.reset();
        uint32_t h = handle;
        IsrClientApi::ReleaseEdmsHandle(&relay, &h);
        orvl::indexwire::SessionEnded(kSession);
        ServerDb::TearDown();
    }

    Relay relay;
    size_t handles = 0;
    uint32_t handle = 0;
    std::unique_ptr<IsrClientApi> api_;
};

// The calls that read, and those that change something back to itself.
TEST_F(ClientOutOfMemory, CallsAnswerTheirOwnOrAMemoryStatus) {
    int32_t invoice = 0;
    {
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        ASSERT_EQ(kOk, keywords.Add("Invoice", &invoice, -1));
    }
    doc(kDocument, 1, 1, 1, 500, list("img-client.dct", {"invoice"}));
    {
        ISRKwUse use(db_.get());
        ASSERT_EQ(kOk, use.AddRef(invoice, kDocument));
    }
    orvl::indexwire::SetAutoIndexRunner(
        [](CDatabase*, int32_t, int32_t) -> IsrDefs::ISTAT { return IsrDefs::OK_STATUS; });
    IsrQueryData query;
    query.textScope = 3;
    query.SetPatterns("INVOICE");
    each({
        {"IsEdmsActive",
         [](IsrClientApi& c) {
             int32_t v = 0;
             const IsrDefs::ISTAT st = c.IsEdmsActive(&v);
             return st == kOk && v != 1 ? IsrDefs::INTERNAL_ERROR : st;
         }},
        {"IsEdmsActive (static)",
         [this](IsrClientApi&) {
             int32_t v = 0;
             const IsrDefs::ISTAT st = IsrClientApi::IsEdmsActive(&relay, &v);
             return st == kOk && v != 1 ? IsrDefs::INTERNAL_ERROR : st;
         }},
        {"GetNewEdmsHandle+ReleaseEdmsHandle",
         [this](IsrClientApi&) {
             uint32_t h = 0;
             IsrDefs::ISTAT st = IsrClientApi::GetNewEdmsHandle(&relay, &h);
             if (st == kOk && h == 0)
                 return IsrDefs::INTERNAL_ERROR;
             if (h != 0) {
                 // A handle made is given back (once more when the release
                 // ran out: one allocation fails per run).
                 uint32_t back = h;
                 IsrDefs::ISTAT r = IsrClientApi::ReleaseEdmsHandle(&relay, &back);
                 if (r != kOk) {
                     back = h;
                     EXPECT_EQ(kOk, IsrClientApi::ReleaseEdmsHandle(&relay, &back));
                     return r;
                 }
             }
             return st;
         }},
        {"RenameDBTableName to its own name",
         [&](IsrClientApi& c) {
             return c.RenameDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, "Invoice");
         }},
        {"RemoveDBTableName of no row",
         [](IsrClientApi& c) { return c.RemoveDBTableName(IsrDefs::TABLE_KEYWORDS, 999); },
         IsrDefs::PARAMETER_ERROR},
        {"GetDBTableName",
         [&](IsrClientApi& c) {
             char name[32] = {};
             const IsrDefs::ISTAT st =
                 c.GetDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, sizeof name, name);
             return st == kOk && std::string(name) != "Invoice" ? IsrDefs::INTERNAL_ERROR : st;
         }},
        number("GetDBTableId", invoice,
               [](IsrClientApi& c) { return c.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "Invoice"); }),
        {"AddDocDBTableLink that exists",
         [&](IsrClientApi& c) {
             return c.AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, kDocument, invoice);
         },
         IsrDefs::PARAMETER_ERROR},
        {"RemoveDocDBTableLink of no link",
         [&](IsrClientApi& c) {
             return c.RemoveDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 77, invoice);
         },
         IsrDefs::PARAMETER_ERROR},
        {"RemoveAllDocDBTableLinks of no links",
         [](IsrClientApi& c) { return c.RemoveAllDocDBTableLinks(IsrDefs::TABLE_KEYWORDS, 77); }},
        {"GetDocDBTableLinkedItems",
         [&](IsrClientApi& c) {
             int32_t n = 0;
             const int32_t* items = nullptr;
             IsrDefs::ISTAT st =
                 c.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, kDocument, &n, &items);
             if (st == kOk && (n != 1 || !items || items[0] != invoice))
                 st = IsrDefs::INTERNAL_ERROR;
             IsrClientApi::Release(&items);
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        number(
            "GetNameNumofUsers", 1,
            [&](IsrClientApi& c) { return c.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, invoice); }),
        {"GetDocIndexingStatusMask",
         [](IsrClientApi& c) {
             uint32_t m = 0;
             return c.GetDocIndexingStatusMask(kDocument, &m);
         }},
        {"GetDocFields",
         [](IsrClientApi& c) {
             int32_t cr = 0, o = 0, t = 0, w = 0;
             const IsrDefs::ISTAT st = c.GetDocFields(kDocument, &cr, &o, &t, &w);
             return st == kOk && w != 500 ? IsrDefs::INTERNAL_ERROR : st;
         }},
        {"GetDocStringFields",
         [](IsrClientApi& c) {
             char cr[64], o[64];
             const char* k = nullptr;
             int32_t w = 0;
             const IsrDefs::ISTAT st =
                 c.GetDocStringFields(kDocument, sizeof cr, cr, sizeof o, o, &k, &w);
             IsrClientApi::Release(&k);
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"ChangeDocRec to its own fields",
         [](IsrClientApi& c) { return c.ChangeDocRec(kDocument, 500, 1, 1); }},
        {"DocAutoIndex", [](IsrClientApi& c) { return c.DocAutoIndex(kDocument, 1, 0); }},
        {"EraseEDMSDoc of no record", [](IsrClientApi& c) { return c.EraseEDMSDoc(77, 0); },
         IsrDefs::CALL_ERROR},
        number("IndexingRecExists", 1,
               [](IsrClientApi& c) { return c.IndexingRecExists(kDocument); }),
        {"GetMarkingData",
         [&](IsrClientApi& c) {
             const IsrViewMarking* marks = nullptr;
             const IsrDefs::ISTAT st = c.GetMarkingData(kDocument, &query, &marks);
             IsrClientApi::Release(&marks);
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"GetBackgroundJobStatus of no job",
         [](IsrClientApi& c) {
             AutoindexCommon::BKKGROUND_JOB_STATE state;
             return c.GetBackgroundJobStatus(12345, &state);
         },
         IsrDefs::PARAMETER_ERROR},
        {"GetEdmIndexingMask",
         [](IsrClientApi& c) {
             int32_t m = 0;
             return c.GetEdmIndexingMask(&m);
         }},
        {"SetEdmIndexingMask", [](IsrClientApi& c) { return c.SetEdmIndexingMask(7); }, kOk,
         IsrDefs::INTERNAL_ERROR},
        number("GetDBTableUnTouchableId", 1,
               [](IsrClientApi& c) { return c.GetDBTableUnTouchableId(IsrDefs::TABLE_CREATORS); }),
    });
}

// A search that could get no thread for want of memory is refused with 11
// (it would otherwise wait queued for ever and its results answer 5).
TEST_F(ClientOutOfMemory, SearchAndItsResults) {
    doc(kDocument, 1, 1, 1, 500, list("img-client.dct", {"invoice"}));
    IsrQueryData query;
    query.textScope = 3;
    query.SetPatterns("INVOICE");
    each({
        {"StartSearch+GetSearchResults",
         [&](IsrClientApi& c) {
             int32_t job = 0;
             IsrDocDomain all{IsrDomain::ALL_DOCUMENTS};
             IsrDefs::ISTAT st = c.StartSearch(&query, &all, &job);
             if (st != kOk)
                 return st;
             // The search runs on the server's thread: its results are
             // asked for once it is done (asked earlier, it would stop).
             AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
             for (int i = 0; i < 4000; ++i) {
                 st = c.GetBackgroundJobStatus(job, &state);
                 if (st != kOk || state != AutoindexCommon::JOB_RUNNING)
                     break;
                 orvl::osglue::clock::sleep_ms(5);
             }
             if (st != kOk)
                 return st;
             IsrDocRankedDomain* hits = nullptr;
             st = c.GetSearchResults(job, &hits);
             IsrClientApi::Release(&hits);
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
    });
}

} // namespace
