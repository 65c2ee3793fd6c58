// Out of memory at each C++ allocation of the server's answer to a relayed
// request, on a real index database: the relay answers 0 with a whole reply
// or 6 with none, throws nothing, leaks nothing (the ASan build checks
// leaks) and leaves no name half added and no indexing handle behind once
// the session ends.
#include "failalloc.h"
#include "server_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Keeps the request a client call makes and answers nothing.
class Capture : public IsrCSSender {
public:
    // The same 4096 that the tests give the relay as its limit, so the request is captured under
    // the size at which it is later answered.
    int32_t GetMaxTransferSize() override { return 4096; }
    IsrCSSender* Duplicate() override { return new Capture; }
    // The bytes are copied because the message belongs to the client call. Each transmission
    // replaces the one before, so a test copies `request` before it makes the next call. The two
    // out arguments stay untouched, and the failure status tells the client that no answer came.
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void**, int32_t*) override {
        const auto* p = static_cast<const uint8_t*>(message);
        request.assign(p, p + length);
        return IsrDefs::CS_CONNECTION_FAILURE;
    }
    std::vector<uint8_t> request;
};

// Handles opened through the relay are adopted under this session, which is why
// SessionEnded(kSession) is enough to drop what a run registered.
constexpr orvl::indexwire::SessionKey kSession = 7;

// Adds two helpers to the database fixture: `each` judges the relay's own status and reply for one
// captured request, and `contract_rows` looks in the database for the name that request adds.
class ServerOutOfMemory : public srvtest::ServerDb {
protected:
    // Relays `request` with each allocation failing in turn; `after` checks
    // what is left with memory again.
    void each(const char* name, const std::vector<uint8_t>& request,
              const std::function<void()>& after) {
        // Leaves only this helper, not the test that called it. Without it an empty capture would
        // be relayed and judged as if it were a real request.
        ASSERT_FALSE(request.empty()) << name;
        // Lives outside the runs on purpose: bytes that an earlier run left behind would make the
        // check for an empty reply fail in a later one.
        std::vector<uint8_t> reply;
        // The first function prepares a run, the second is the call under test, and the third
        // judges its result. The judge gets the number of the allocation, the returned value and
        // whether an allocation was really refused in that run.
        const int runs = orvltest::fail_each_allocation_of(
            [] {},
            [&] {
                return orvl::indexwire::RespondToRelayedRequest(
                    request.data(), int32_t(request.size()), 4096, kSession, true, &reply);
            },
            [&](long n, IsrDefs::ISTAT st, bool failed) {
                if (st == IsrDefs::OK_STATUS) {
                    // A status of 0 is not enough by itself: the reply must also hold at least 8
                    // bytes, so 0 with an empty reply fails here.
                    EXPECT_GE(reply.size(), 8u) << name << ", allocation " << n;
                } else {
                    // A status other than 0 is excused only by a refused allocation, and then it
                    // has to be 6 with nothing in the reply. A half-built reply next to a 6 would
                    // be reported.
                    EXPECT_TRUE(failed) << name << ": " << st;
                    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, st) << name << ", allocation " << n;
                    EXPECT_TRUE(reply.empty()) << name << ", allocation " << n;
                }
                // Runs after good and failed runs alike, so `after` has to put back whatever the
                // request changed. Otherwise the next run would start from another state than this
                // one did.
                after();
            });
        // With no run at all the judge would never have been called and the test would pass
        // without having checked anything.
        EXPECT_GT(runs, 0) << name;
    }
    // Asks through the fixture's own connection and not through the server, so it counts what the
    // database holds. The count starts at 0, which is also what a listing that fails without
    // setting it returns, besides the failed expectation.
    int contract_rows() {
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        std::string names;
        int32_t count = 0;
        EXPECT_EQ(IsrDefs::OK_STATUS, keywords.GetNameList("Contract", &names, &count, 0, 10));
        return count;
    }
};

// The server object that opens a connection of its own tells running out of
// memory (11) apart from a database it could not open (5), also when memory
// runs out inside the key store's read of the registration.
TEST_F(ServerOutOfMemory, OwnConnectionTellsOutOfMemoryApart) {
    // Compared with this starting count and not with 0, so handles that were registered before the
    // test do not matter.
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    int no_memory = 0, none = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [] {},
        [] {
            // The object is made inside the run, so the allocations of opening its connection are
            // among those that fail. The status is kept before the handle is released: a refusal
            // during the release leaves it at 0, and so a run with a refused allocation may still
            // count as good.
            IsrServerApi api;
            uint32_t h = 0;
            const IsrDefs::ISTAT st = api.GetEdmsHandle(&h);
            IsrServerApi::ReleaseEdmsHandle(&h);
            return st;
        },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            // Adds 1 when the comparison holds. The two tallies are judged after the last run,
            // since a single run cannot show that 11 occurred at all.
            no_memory += st == IsrDefs::MEMORY_ALLOCATION_ERROR;
            none += st == IsrDefs::CALL_ERROR;
            if (!failed) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st);
            }
            EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount()) << "allocation " << n;
        });
    EXPECT_GT(runs, 0);
    // At least one refused allocation must have come back as 11, and not one as 5. Checking only
    // for the absence of 5 would also pass if every shortage were hidden behind some other status.
    EXPECT_GT(no_memory, 0);
    EXPECT_EQ(0, none);
}

// Each member on a server object with a connection of its own, made inside
// the call: running out of memory, also while that connection is made,
// answers 11 (kNoMemoryId for an id or a count), never "no database" (6),
// and what the call leaves matches its answer.
TEST_F(ServerOutOfMemory, MembersAnswerOutOfMemory) {
    constexpr int32_t kDocument = 0x03000021;
    // Members that return an id or a count have no room for a status, and 11 could be a real id,
    // so they report a shortage with a value of their own. All three are long, to fit the one
    // return type of the table below.
    constexpr long kOk = IsrDefs::OK_STATUS, kNoMemory = IsrDefs::MEMORY_ALLOCATION_ERROR,
                   kNoId = IsrDBNameList::kNoMemoryId;
    // These three work on the fixture's connection. The judges use them to look at what a call
    // left and to undo it, independently of the server object under test.
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    IsrDBNameList creators(IsrDefs::TABLE_CREATORS, db_.get());
    ISRKwUse use(db_.get());
    int32_t invoice = 0, receipt = 0, author = 0;
    ASSERT_EQ(kOk, keywords.Add("Invoice", &invoice, -1));
    ASSERT_EQ(kOk, keywords.Add("Receipt", &receipt, -1));
    ASSERT_EQ(kOk, creators.Add("Author With A Long Name", &author, -1));
    const std::string ocr = list("img-of-the-document.dct", {"invoice", "total"});
    // The record starts with `author` as its creator and 500 as its time, the two values that
    // `fields` reads back.
    doc(kDocument, author, 1, 1, 500, ocr);
    ASSERT_EQ(kOk, use.AddRef(invoice, kDocument));
    const auto fields = [&] {
        IsrManipolateDoc d(db_.get(), kDocument);
        int32_t c = 0, o = 0, t = 0;
        int k = 0;
        return d.GetDocFields(&c, &o, &k, &t, kDocument) == kOk
                   ? std::to_string(c) + "/" + std::to_string(t)
                   : std::string("<none>");
    };
    // The author is added again (another id) after a run that removed it.
    const auto stored = [&] { return std::to_string(author) + "/500"; };
    // Checks the starting point first. If the record did not read back as written, the comparisons
    // after each run would say nothing about the member.
    ASSERT_EQ(stored(), fields());
    // Made before the runs: the judges allocate nothing of their own.
    const std::vector<int32_t> linked = {invoice};
    IsrQueryData query;
    query.textScope = 3;
    query.SetPatterns("INVOICE");
    // DocAutoIndex below accepts only 0 or 11, so the 6 that stands for a null connection fails
    // the test. This catches a member that goes on to the runner after its connection could not be
    // made.
    orvl::indexwire::SetAutoIndexRunner([](CDatabase* db, int32_t, int32_t) -> IsrDefs::ISTAT {
        return db ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
    });

    // One row per member: `run` makes the call on a fresh server object, `ok` is its good answer,
    // and `after` checks and restores the database. The fields are filled by position, so a row
    // that needs `no_memory` or `also` has to spell out an empty `after` first.
    struct Member {
        const char* name;
        std::function<long(IsrServerApi&)> run;
        long ok = kOk;
        std::function<void(long)> after = [](long) {};
        // Replaced by kNoId in the rows whose answer is an id or a count.
        long no_memory = kNoMemory;
        // The out-of-memory answer of the library the member calls, where
        // it has its own (the keyword links 6, the search 6, the erase 19).
        long also = kNoMemory;
    };
    // The rows share one document and one set of names, so each has to leave them as it found
    // them. The name list row, for instance, expects exactly "Invoice,Receipt": a leftover
    // "Agreement" or "Bill" from the rows above would break it.
    const std::vector<Member> members = {
        {"AddDBTableName",
         [&](IsrServerApi& a) {
             int32_t id = 0;
             return long(a.AddDBTableName(0, "Agreement", &id, -1));
         },
         kOk,
         [&](long r) {
             // The name must be there exactly when the call said so. It is removed again because a
             // second add of the same name would be refused as a duplicate and not for lack of
             // memory.
             const int32_t id = keywords.GetId("Agreement");
             EXPECT_EQ(r == kOk, id > 0);
             if (id > 0)
                 keywords.Remove(id);
         }},
        {"RenameDBTableName",
         [&](IsrServerApi& a) { return long(a.RenameDBTableName(0, receipt, "Bill")); }, kOk,
         [&](long r) {
             // After a good rename the old name is unknown and its id reads 0; after a failed one
             // it still has its id. Renaming back is done in both cases, and after a failure it
             // only gives the row the name it has.
             EXPECT_EQ(r == kOk ? 0 : receipt, keywords.GetId("Receipt"));
             keywords.Rename(receipt, "Receipt");
         }},
        {"RemoveDBTableName", [&](IsrServerApi& a) { return long(a.RemoveDBTableName(1, author)); },
         kOk,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 0 : 1, creators.Exists(author));
             // The author is put back under a new id. The lambdas hold `author` by reference, so
             // the later rows and `stored` follow it, and the record is pointed at the new id too.
             // Only the creator is passed, so the time stays 500.
             if (r == kOk) {
                 ASSERT_EQ(kOk, creators.Add("Author With A Long Name", &author, -1));
                 IsrManipolateDoc d(db_.get(), kDocument);
                 const int32_t c = author;
                 ASSERT_EQ(kOk, d.ChangeDocRec(kDocument, nullptr, &c, nullptr, nullptr, nullptr,
                                               nullptr));
             }
         }},
        {"GetDBTableName",
         [&](IsrServerApi& a) {
             // Starts non-empty so that a buffer the call left alone shows up: a failed call must
             // have emptied it.
             char name[64] = "x";
             const long st = a.GetDBTableName(1, author, sizeof name, name);
             // The check sits inside the run because the buffer is gone when the judge is called.
             // The -2 is none of the answers this row accepts (0 and 11), so a wrong name is
             // reported as a wrong answer.
             if ((st == kOk && std::strcmp(name, "Author With A Long Name") != 0) ||
                 (st != kOk && name[0]))
                 return -2L;
             return st;
         }},
        {"GetDBTableId", [&](IsrServerApi& a) { return long(a.GetDBTableId(0, "Receipt")); },
         long(receipt), [](long) {}, kNoId},
        {"GetDBTableUnTouchableId",
         [&](IsrServerApi& a) { return long(a.GetDBTableUnTouchableId(1)); },
         long(creators.GetUnknownId()), [](long) {}, kNoId},
        {"GetDBTableNameList",
         [&](IsrServerApi& a) {
             // Both outputs start with wrong values. A good call must replace them with the two
             // names and 2, a failed one must clear them to an empty text and 0. The returned -2
             // and -3 tell the two mistakes apart in the message.
             std::string names = "stale";
             int32_t n = 5;
             const long st = a.GetDBTableNameList(0, 0, &names, &n, 0, 10);
             if (st == kOk && (names != "Invoice,Receipt" || n != 2))
                 return -2L;
             if (st != kOk && (!names.empty() || n != 0))
                 return -3L;
             return st;
         }},
        {"AddDocDBTableLink",
         [&](IsrServerApi& a) { return long(a.AddDocDBTableLink(0, kDocument, receipt)); }, kOk,
         [&](long r) {
             // The link exists only if the call reported success. Taking it away in both cases
             // lets the next run add it anew; a link that was still there would be refused.
             EXPECT_EQ(r == kOk ? 1 : 0, use.GetUsersCount(receipt));
             use.RemoveRef(receipt, kDocument);
         }},
        {"RemoveDocDBTableLink",
         [&](IsrServerApi& a) { return long(a.RemoveDocDBTableLink(0, kDocument, invoice)); }, kOk,
         [&](long r) {
             // Here the link has to be gone after a success and still there after a failure. The
             // result of adding it back is not looked at, because after a failed call it was never
             // removed.
             EXPECT_EQ(r == kOk ? 0 : 1, use.GetUsersCount(invoice));
             use.AddRef(invoice, kDocument);
         }},
        {"RemoveAllDocDBTableLinks",
         [&](IsrServerApi& a) { return long(a.RemoveAllDocDBTableLinks(0, kDocument)); }, kOk,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 0 : 1, use.GetUsersCount(invoice));
             use.AddRef(invoice, kDocument);
         }},
        {"GetDocDBTableLinkedItems",
         [&](IsrServerApi& a) {
             int32_t n = 0;
             std::vector<int32_t> items;
             const long st = a.GetDocDBTableLinkedItems(0, kDocument, &n, &items);
             // Compared with a vector made beforehand: building the expected list here would add
             // allocations of the test itself to those that fail.
             if (st == kOk && items != linked)
                 return -2L;
             return st;
         },
         kOk, [](long) {}, kNoMemory, IsrDefs::INTERNAL_ERROR},
        {"GetNameNumofUsers of a keyword",
         [&](IsrServerApi& a) { return long(a.GetNameNumofUsers(0, invoice)); }, 1, [](long) {},
         kNoId},
        {"GetNameNumofUsers of a creator",
         [&](IsrServerApi& a) { return long(a.GetNameNumofUsers(1, author)); }, 1, [](long) {},
         kNoId},
        {"GetDocIndexingStatusMask",
         [&](IsrServerApi& a) {
             // The 9 is neither of the right results, 3 for this document on success and 0 on
             // failure, so an output the call did not touch is noticed.
             uint32_t mask = 9;
             const long st = a.GetDocIndexingStatusMask(kDocument, &mask);
             if ((st == kOk && mask != 3) || (st != kOk && mask != 0))
                 return -2L;
             return st;
         }},
        {"GetDocFields",
         [&](IsrServerApi& a) {
             // Every field starts at 7 and all four must read 0 after a failure, which catches a
             // call that filled some of them before memory ran out.
             int32_t c = 7, o = 7, t = 7, when = 7;
             const long st = a.GetDocFields(kDocument, &c, &o, &t, &when);
             if ((st == kOk && (c != author || when != 500)) ||
                 (st != kOk && (c || o || t || when)))
                 return -2L;
             return st;
         }},
        {"ChangeDocRec",
         [&](IsrServerApi& a) { return long(a.ChangeDocRec(kDocument, 900, author, 1)); }, kOk,
         [&](long r) {
             // Either the new time 900 or the old 500 with the same creator, nothing in between.
             // Afterwards only the time is written back, because the call passes the creator the
             // record already has.
             EXPECT_EQ(r == kOk ? std::to_string(author) + "/900" : stored(), fields());
             IsrManipolateDoc d(db_.get(), kDocument);
             const int32_t t = 500;
             d.ChangeDocRec(kDocument, &t, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        // The runner answers 6 when it is handed no connection.
        {"DocAutoIndex", [&](IsrServerApi& a) { return long(a.DocAutoIndex(kDocument, 1, 0)); }},
        {"EraseEDMSDoc", [&](IsrServerApi& a) { return long(a.EraseEDMSDoc(kDocument, 1)); }, kOk,
         [&](long r) {
             // A failed erase must leave the record in place. After a good one the text list, the
             // record and its keyword link are all made again, since the next run and the rows
             // below count on them.
             IsrManipolateDoc d(db_.get(), kDocument);
             EXPECT_EQ(r == kOk ? 0 : 1, d.Exists(kDocument));
             if (r == kOk) {
                 const std::string again = list("img-of-the-document.dct", {"invoice", "total"});
                 doc(kDocument, author, 1, 1, 500, again);
                 use.AddRef(invoice, kDocument);
             }
         },
         kNoMemory, IsrDefs::MEMORY_ALLOCATION_PROBLEM},
        {"IndexingRecExists", [&](IsrServerApi& a) { return long(a.IndexingRecExists(kDocument)); },
         1, [](long) {}, kNoId},
        {"GetMarkingData",
         [&](IsrServerApi& a) {
             // Owned inside the run and freed before it ends, so markings built before or after a
             // refused allocation do not pile up over the runs.
             std::unique_ptr<const IsrViewMarking> marks;
             return long(a.GetMarkingData(kDocument, &query, &marks));
         },
         kOk, [](long) {}, kNoMemory, IsrDefs::INTERNAL_ERROR},
    };
    for (const Member& m : members) {
        const int runs = orvltest::fail_each_allocation_of(
            [] {},
            [&] {
                // A new object for each run, with no connection yet: the member has to make one
                // itself, so the allocations of connecting are refused in turn as well as those of
                // its own work.
                IsrServerApi api(0, 0, 0);
                return m.run(api);
            },
            [&](long n, long r, bool failed) {
                // A refused allocation may still end in the good answer if the member got over it;
                // any other answer must be one of the two shortage values. For a user count with
                // `ok` 1, a 0 would fail here, since it would pass a shortage off as "no users".
                if (failed && r != m.ok) {
                    EXPECT_TRUE(r == m.no_memory || r == m.also)
                        << m.name << ", allocation " << n << ": " << r;
                } else {
                    EXPECT_EQ(m.ok, r) << m.name << ", allocation " << n;
                }
                m.after(r);
            });
        EXPECT_GT(runs, 0) << m.name;
    }
    // If one of the rows had not put the record back, this would show it even when its own checks
    // had passed.
    EXPECT_EQ(stored(), fields());
}

// A request without a handle whose connection runs out of memory while it
// is made answers out of memory (11, or 19 for the reply's own shortage),
// never as if there were no database (6).
TEST_F(ServerOutOfMemory, ARequestWithoutHandleTellsOutOfMemoryApart) {
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t invoice = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Add("Invoice", &invoice, -1));
    // The client call is made only for the bytes it sends. Its connection failure is ignored, and
    // handle 0 marks the request as one without a handle, for which the server has to make a
    // connection.
    Capture capture;
    IsrClientApi api(&capture, 0);
    char name[64] = {};
    api.GetDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, sizeof name, name);
    const std::vector<uint8_t> request = capture.request;
    std::vector<uint8_t> reply;
    int no_memory = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [] {},
        [&] {
            return orvl::indexwire::RespondToRelayedRequest(request.data(), int32_t(request.size()),
                                                            4096, kSession, true, &reply);
        },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            // With a 6 from the relay there is no reply to decode, so the judge stops here.
            if (st != IsrDefs::OK_STATUS) {
                EXPECT_TRUE(failed && st == IsrDefs::INTERNAL_ERROR) << "allocation " << n;
                return;
            }
            IsrCSDecodeMsg m(reply.data(), int32_t(reply.size()));
            // The status comes first in the reply and has to be taken off before the name can be
            // read.
            const IsrDefs::ISTAT answer = m.PopStat();
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
                return;
            // Stays null when no name is read, so the delete[] at the end is right on each path
            // that reaches it.
            char* text = nullptr;
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_ERROR) {
                ++no_memory;
            } else {
                EXPECT_EQ(IsrDefs::OK_STATUS, answer) << "allocation " << n;
                EXPECT_EQ(IsrDefs::OK_STATUS, m.PopString(&text)) << "allocation " << n;
                EXPECT_STREQ("Invoice", text) << "allocation " << n;
            }
            delete[] text;
        });
    EXPECT_GT(runs, 0);
    // Shows that the runs really reached the connection's shortage; otherwise only the accepted 19
    // and 6 might have been seen.
    EXPECT_GT(no_memory, 0);
}

// The server's process-wide calls with each allocation failing in turn: a
// session that ends drops its handles even then, the mask reads back as
// written or -1 and a write of it is whole or refused (6).
TEST_F(ServerOutOfMemory, ProcessWideCalls) {
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    std::vector<uint8_t> reply;
    Capture capture;
    uint32_t h = 0;
    // Gives the request that opens a handle. It is relayed again before every run below, since
    // each run ends the session that owns the handle.
    IsrClientApi::GetNewEdmsHandle(&capture, &h);
    const std::vector<uint8_t> open_request = capture.request;
    const int ended = orvltest::fail_each_allocation_of(
        [&] {
            ASSERT_EQ(IsrDefs::OK_STATUS, orvl::indexwire::RespondToRelayedRequest(
                                              open_request.data(), int32_t(open_request.size()),
                                              4096, kSession, true, &reply));
            // Makes sure there is a handle to lose. Without it the count after the session's end
            // would match even if nothing had been dropped.
            ASSERT_EQ(handles + 1, IsrServerApi::RegisteredHandleCount());
        },
        [] {
            // Returns nothing to judge, so the run yields a fixed 0 and the judge looks only at
            // the registry.
            orvl::indexwire::SessionEnded(kSession);
            return 0;
        },
        [&](long n, int, bool) {
            EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount()) << "allocation " << n;
        });
    // Zero runs are accepted here, unlike elsewhere: ending a session may well need no memory at
    // all.
    EXPECT_GE(ended, 0);

    ASSERT_EQ(IsrDefs::OK_STATUS, IsrServerApi::SetEdmsIndexingMask(3));
    orvltest::fail_each_allocation_of([] {}, [] { return IsrServerApi::GetEdmsIndexingMask(); },
                                      [&](long n, int32_t mask, bool failed) {
                                          EXPECT_TRUE(mask == 3 || (failed && mask == -1))
                                              << "allocation " << n << ": " << mask;
                                      });
    // Writes 3 before each run, because a good run leaves 5. The judge then reads the mask with
    // memory available and accepts 5 after a success or 3 after a refusal, but no third value.
    orvltest::fail_each_allocation_of([] { IsrServerApi::SetEdmsIndexingMask(3); },
                                      [] { return IsrServerApi::SetEdmsIndexingMask(5); },
                                      [&](long n, IsrDefs::ISTAT st, bool failed) {
                                          const int32_t now = IsrServerApi::GetEdmsIndexingMask();
                                          if (st == IsrDefs::OK_STATUS) {
                                              EXPECT_EQ(5, now) << "allocation " << n;
                                          } else {
                                              EXPECT_TRUE(failed && st == IsrDefs::INTERNAL_ERROR)
                                                  << "allocation " << n;
                                              EXPECT_EQ(3, now) << "allocation " << n;
                                          }
                                      });
    // Leaves 7 behind and not the 3 or 5 of the last run.
    IsrServerApi::SetEdmsIndexingMask(7);
    // A read that ran out of memory answers 0 (and is asked again).
    orvltest::fail_each_allocation_of([] {}, [] { return IsrServerApi::IsEdmsActive(); },
                                      [&](long n, int active, bool failed) {
                                          EXPECT_TRUE(active == 1 || (failed && active == 0))
                                              << "allocation " << n;
                                      });
}

// A request of each opcode without a handle, relayed with each allocation
// failing in turn: the relay answers 0 with a reply or 6 with none; the
// reply's status is the usual one, or 11 (the member or the connection ran
// out), 19 (the handler's own shortage) or the out-of-memory answer of the
// library behind the member; no handle and no parked reply is left behind.
TEST_F(ServerOutOfMemory, EveryOpcodeWithoutHandle) {
    constexpr IsrDefs::ISTAT kOk = IsrDefs::OK_STATUS;
    constexpr int32_t kDocument = 0x03000031;
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t invoice = 0;
    ASSERT_EQ(kOk, keywords.Add("Invoice", &invoice, -1));
    doc(kDocument, 1, 1, 1, 500, list("img-of-every-opcode.dct", {"invoice"}));
    ISRKwUse use(db_.get());
    ASSERT_EQ(kOk, use.AddRef(invoice, kDocument));
    // This runner ignores its connection and answers 0, so the status in the reply reflects the
    // server's handling alone.
    orvl::indexwire::SetAutoIndexRunner(
        [](CDatabase*, int32_t, int32_t) -> IsrDefs::ISTAT { return IsrDefs::OK_STATUS; });
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    IsrQueryData query;
    query.textScope = 3;
    query.SetPatterns("INVOICE");

    // Each operation has the client build the request. The arguments are picked so that a good run
    // changes nothing: a rename to the same name, a removal of row 999, a link that already
    // exists. That is why no step to undo a run is needed here, unlike in the table of members.
    struct Op {
        const char* name;
        std::function<void(IsrClientApi&)> make; // makes the request
        IsrDefs::ISTAT usual = IsrDefs::OK_STATUS;
        IsrDefs::ISTAT own = IsrDefs::MEMORY_ALLOCATION_ERROR; // the library's own
    };
    const std::vector<Op> ops = {
        {"IsEdmsActive",
         [](IsrClientApi& a) {
             int32_t v = 0;
             a.IsEdmsActive(&v);
         }},
        {"RenameDBTableName to its own name",
         [&](IsrClientApi& a) {
             a.RenameDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, "Invoice");
         }},
        {"RemoveDBTableName of no row",
         [](IsrClientApi& a) { a.RemoveDBTableName(IsrDefs::TABLE_KEYWORDS, 999); },
         IsrDefs::PARAMETER_ERROR},
        {"GetDBTableName",
         [&](IsrClientApi& a) {
             char name[32];
             a.GetDBTableName(IsrDefs::TABLE_KEYWORDS, invoice, sizeof name, name);
         }},
        {"GetDBTableId",
         [](IsrClientApi& a) { a.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "Invoice"); }},
        {"AddDocDBTableLink that exists",
         [&](IsrClientApi& a) { a.AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, kDocument, invoice); },
         IsrDefs::PARAMETER_ERROR},
        {"RemoveDocDBTableLink of no link",
         [&](IsrClientApi& a) { a.RemoveDocDBTableLink(IsrDefs::TABLE_KEYWORDS, 77, invoice); },
         IsrDefs::PARAMETER_ERROR},
        {"RemoveAllDocDBTableLinks of no links",
         [](IsrClientApi& a) { a.RemoveAllDocDBTableLinks(IsrDefs::TABLE_KEYWORDS, 77); }},
        {"GetDocDBTableLinkedItems",
         [](IsrClientApi& a) {
             int32_t n = 0;
             const int32_t* items = nullptr;
             a.GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, kDocument, &n, &items);
             IsrClientApi::Release(&items);
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"GetNameNumofUsers",
         [&](IsrClientApi& a) { a.GetNameNumofUsers(IsrDefs::TABLE_KEYWORDS, invoice); }},
        {"GetDocIndexingStatusMask",
         [](IsrClientApi& a) {
             uint32_t m = 0;
             a.GetDocIndexingStatusMask(kDocument, &m);
         }},
        {"GetDocFields",
         [](IsrClientApi& a) {
             int32_t c, o, t, w;
             a.GetDocFields(kDocument, &c, &o, &t, &w);
         }},
        {"GetDocStringFields",
         [](IsrClientApi& a) {
             char c[64], o[64];
             const char* k = nullptr;
             int32_t w = 0;
             a.GetDocStringFields(kDocument, sizeof c, c, sizeof o, o, &k, &w);
             IsrClientApi::Release(&k);
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"ChangeDocRec to its own fields",
         [](IsrClientApi& a) { a.ChangeDocRec(kDocument, 500, 1, 1); }},
        {"DocAutoIndex", [](IsrClientApi& a) { a.DocAutoIndex(kDocument, 1, 0); }},
        {"EraseEDMSDoc of no record", [](IsrClientApi& a) { a.EraseEDMSDoc(77, 0); },
         IsrDefs::CALL_ERROR, IsrDefs::MEMORY_ALLOCATION_PROBLEM},
        {"IndexingRecExists", [](IsrClientApi& a) { a.IndexingRecExists(kDocument); }},
        {"GetMarkingData",
         [&](IsrClientApi& a) {
             const IsrViewMarking* marks = nullptr;
             a.GetMarkingData(kDocument, &query, &marks);
             IsrClientApi::Release(&marks);
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"GetBackgroundJobStatus of no job",
         [](IsrClientApi& a) {
             AutoindexCommon::BKKGROUND_JOB_STATE state;
             a.GetBackgroundJobStatus(12345, &state);
         },
         IsrDefs::PARAMETER_ERROR},
        {"GetEdmIndexingMask",
         [](IsrClientApi& a) {
             int32_t m = 0;
             a.GetEdmIndexingMask(&m);
         }},
        {"SetEdmIndexingMask", [](IsrClientApi& a) { a.SetEdmIndexingMask(7); }, kOk,
         IsrDefs::INTERNAL_ERROR},
        {"GetDBTableUnTouchableId",
         [](IsrClientApi& a) { a.GetDBTableUnTouchableId(IsrDefs::TABLE_CREATORS); }},
    };
    Capture capture;
    IsrClientApi api(&capture, 0);
    for (const Op& op : ops) {
        // Emptied first, so an operation that sends nothing is caught by the check below and does
        // not relay the previous operation's request under its own name.
        capture.request.clear();
        op.make(api);
        const std::vector<uint8_t> request = capture.request;
        ASSERT_FALSE(request.empty()) << op.name;
        std::vector<uint8_t> reply;
        const int runs = orvltest::fail_each_allocation_of(
            [] {},
            [&] {
                return orvl::indexwire::RespondToRelayedRequest(
                    request.data(), int32_t(request.size()), 4096, kSession, true, &reply);
            },
            [&](long n, IsrDefs::ISTAT st, bool failed) {
                if (st != kOk) {
                    EXPECT_TRUE(failed && st == IsrDefs::INTERNAL_ERROR && reply.empty())
                        << op.name << ", allocation " << n << ": " << st;
                } else {
                    IsrCSDecodeMsg m(reply.data(), int32_t(reply.size()));
                    const IsrDefs::ISTAT answer = m.PopStat();
                    // Only the status is read, not the fields behind it. A run that got over its
                    // refused allocation falls to the other branch and must give the usual status,
                    // which for some operations is itself an error such as 4.
                    if (failed && answer != op.usual) {
                        EXPECT_TRUE(answer == IsrDefs::MEMORY_ALLOCATION_ERROR ||
                                    answer == IsrDefs::MEMORY_ALLOCATION_PROBLEM ||
                                    answer == op.own)
                            << op.name << ", allocation " << n << ": " << answer;
                    } else {
                        EXPECT_EQ(op.usual, answer) << op.name << ", allocation " << n;
                    }
                }
                // Checked after every run, good or failed, so a connection made for a request
                // without a handle may not stay registered.
                EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount()) << op.name;
                EXPECT_EQ(0u, orvl::indexwire::process_reply_storage().Count()) << op.name;
            });
        EXPECT_GT(runs, 0) << op.name;
    }
    // The name and the single link are as they were set up, which confirms that none of the
    // operations, run many times over, changed the data.
    EXPECT_EQ("Invoice", [&] {
        char name[32] = {};
        keywords.GetName(name, sizeof name, invoice);
        return std::string(name);
    }());
    EXPECT_EQ(1, use.GetUsersCount(invoice));
}

TEST_F(ServerOutOfMemory, RelayedRequests) {
    const size_t handles = IsrServerApi::RegisteredHandleCount();
    Capture capture;

    uint32_t handle = 0;
    IsrClientApi::GetNewEdmsHandle(&capture, &handle);
    // A good run registers a handle for the session, so ending it is both the clean-up and the
    // check that nothing else stays registered.
    each("GetNewEdmsHandle", capture.request, [&] {
        orvl::indexwire::SessionEnded(kSession);
        EXPECT_EQ(handles, IsrServerApi::RegisteredHandleCount());
    });

    IsrClientApi api(&capture, 0);
    int32_t id = 0;
    api.AddDBTableName(IsrDefs::TABLE_KEYWORDS, "Contract", &id, -1);
    each("AddDBTableName", capture.request, [&] {
        // Added whole or not at all.
        EXPECT_LE(contract_rows(), 1);
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        // Removed again after a run that added it; the next run would otherwise meet the name and
        // be refused as a duplicate.
        const int32_t added = keywords.GetId("Contract");
        if (added > 0) {
            EXPECT_EQ(IsrDefs::OK_STATUS, keywords.Remove(added));
        }
    });

    // An id look-up on a registered handle that runs out of memory answers
    // 11 (no id) in a whole reply, told apart from a failed look-up (6); the
    // request's own shortage answers 19 without an id.
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t invoice = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Add("Invoice", &invoice, -1));
    std::vector<uint8_t> reply;
    // This handle is opened with memory available and stays registered through all runs of the
    // look-up, so the shortages fall on the look-up and not on making a connection.
    IsrClientApi::GetNewEdmsHandle(&capture, &handle);
    ASSERT_EQ(IsrDefs::OK_STATUS, orvl::indexwire::RespondToRelayedRequest(
                                      capture.request.data(), int32_t(capture.request.size()), 4096,
                                      kSession, true, &reply));
    // Decoded only for its header, which carries the new handle. The second client then puts that
    // handle into the request it builds.
    const IsrCSDecodeMsg adopted(reply.data(), int32_t(reply.size()));
    ASSERT_NE(0u, adopted.handle);
    IsrClientApi registered(&capture, adopted.handle);
    registered.GetDBTableId(IsrDefs::TABLE_KEYWORDS, "Invoice");
    const std::vector<uint8_t> lookup = capture.request;
    int no_memory = 0;
    orvltest::fail_each_allocation_of(
        [] {},
        [&] {
            return orvl::indexwire::RespondToRelayedRequest(lookup.data(), int32_t(lookup.size()),
                                                            4096, kSession, true, &reply);
        },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (st != IsrDefs::OK_STATUS) {
                EXPECT_TRUE(failed && st == IsrDefs::INTERNAL_ERROR) << "allocation " << n;
                return;
            }
            IsrCSDecodeMsg m(reply.data(), int32_t(reply.size()));
            const IsrDefs::ISTAT answer = m.PopStat();
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
                return;
            // Starts at -1 to tell an id that was really sent as 0 from one that was never read.
            int32_t id = -1;
            EXPECT_EQ(IsrDefs::OK_STATUS, m.Pop(&id)) << "allocation " << n;
            if (failed && answer == IsrDefs::MEMORY_ALLOCATION_ERROR) {
                ++no_memory;
                EXPECT_EQ(0, id) << "allocation " << n;
            } else {
                EXPECT_EQ(IsrDefs::OK_STATUS, answer) << "allocation " << n;
                EXPECT_EQ(invoice, id) << "allocation " << n;
            }
        });
    EXPECT_GT(no_memory, 0);
    // The handle goes before the name it was used to look up is removed.
    orvl::indexwire::SessionEnded(kSession);
    ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Remove(invoice));

    const char* list = nullptr;
    int32_t count = 0;
    api.GetDBTableNameList(IsrDefs::TABLE_KEYWORDS, IsrDefs::ORDER_BY_NAME, &list, &count, 0, 10);
    // A listing changes nothing, so there is nothing to undo between runs.
    each("GetDBTableNameList", capture.request, [] {});
    // Every "Contract" added by the runs above has been removed again.
    EXPECT_EQ(0, contract_rows());
}

} // namespace
