// Out of memory at each C++ allocation of the index database's calls: a call
// whose allocation failed throws nothing, leaks nothing (the ASan build checks
// leaks) and answers its out-of-memory answer (11 for the writes, the name
// lists, names, links and the connection; kNoMemoryId for an id; 6 for the
// keyword links and the filter; 16 for the database set-up), or success when
// the work got done all the same; what it leaves matches its answer: a write
// that failed changed nothing, neither the record nor its derived word rows.
#include "failalloc.h"
#include "istest.h"
#include "keystore/keystore.h"
#include "wordlists/dctwordinsert.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Calls of the index database are repeated with one allocation failing at a time, and their
// answers and the stored data are compared with what each case allows. A case holds the call, its
// normal answer, its answer for want of memory and a check that also puts the data back. The
// shared runner goes through a case, first without a failure and then with failures. Because cases
// are repeated and share one database, a check that does not restore the data would upset later
// runs.
constexpr long kOk = IsrDefs::OK_STATUS;
constexpr long kNoMemory = IsrDefs::MEMORY_ALLOCATION_ERROR;

// One case for the runner. The call may return a negative code of its own, such as -2 or -3, when
// the status is right but the outputs are wrong; that matches neither expected answer and so fails
// the case.
struct Call {
    const char* name;
    std::function<long()> run;
    long ok = kOk;              // the answer when no allocation fails
    long no_memory = kNoMemory; // the answer to out of memory
    // With memory again, after each run: checks what the run left against
    // its answer, and sets things up for the next run.
    std::function<void(long answer)> after = [](long) {};
};

// The base set-up leaves two keywords, one creator and one record of that creator linked to the
// first keyword. The cases work on these ids and must leave the same data behind. The helpers read
// the stored state, some through the classes and some by plain SQL.
class IndexStoreOutOfMemory : public istest::IndexDb {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up only returns from that function. Without this wrapper
        // the lines below would go on with no connection.
        ASSERT_NO_FATAL_FAILURE(IndexDb::SetUp());
        IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
        ASSERT_EQ(kOk, keywords.Add("Invoice", &invoice, -1));
        ASSERT_EQ(kOk, keywords.Add("Receipt", &receipt, -1));
        IsrDBNameList creators(IsrDefs::TABLE_CREATORS, db_.get());
        ASSERT_EQ(kOk, creators.Add("Alice Longname-Author", &alice, -1));
        unknown = creators.GetUnknownId();
        ASSERT_GT(unknown, 0);
        IsrManipolateDoc doc(db_.get(), 0);
        ASSERT_EQ(kOk, doc.AddDocRec(kDoc, 1000, alice, 1, 1, "", ""));
        ISRKwUse use(db_.get());
        ASSERT_EQ(kOk, use.AddRef(invoice, kDoc));
    }

    // Runs a case once with memory available, then again and again with a failing allocation. The
    // check follows every run, the first included, since the next run relies on the data it
    // restores.
    static void fail_each(const Call& c) {
        const long first = c.run();
        EXPECT_EQ(first, c.ok) << c.name << " without a failure";
        c.after(first);
        // Declared outside the two functions so that the judge sees the answer of the run just
        // made.
        long r = 0;
        const int runs =
            orvltest::fail_each_allocation([&] { r = c.run(); },
                                           [&](long n, bool failed) {
                                               // A run in which no allocation failed must give the
                                               // normal answer; the out-of-memory answer is allowed
                                               // only after a real failure.
                                               if (failed) {
                                                   EXPECT_TRUE(r == c.no_memory || r == c.ok)
                                                       << c.name << ", allocation " << n << ": "
                                                       << r;
                                               } else {
                                                   EXPECT_EQ(r, c.ok) << c.name;
                                               }
                                               c.after(r);
                                           });
        // With no allocation to fail, the case would pass without having tested anything.
        EXPECT_GT(runs, 0) << c.name << " allocates nothing";
    }

    // The names of a table, by name or by position.
    std::string names(int32_t table, int32_t order = IsrDefs::ORDER_BY_NAME) {
        IsrDBNameList list(table, db_.get());
        std::string text;
        int32_t count = 0;
        EXPECT_EQ(kOk, list.GetNameList(order, &text, &count, 0, 100));
        return text;
    }
    // Gives an empty string on failure, which matches none of the names expected here. Names over
    // 63 bytes would be cut.
    std::string name_of(int32_t table, int32_t id) {
        IsrDBNameList list(table, db_.get());
        char name[64] = {};
        return list.GetName(name, sizeof name, id) == kOk ? name : "";
    }
    // One number a query over the database gives (-1 on failure).
    int64_t count(const std::string& query) {
        // Goes straight to the SQLite connection, so the result does not depend on the classes
        // under test.
        sqlite3_stmt* st = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(db_->db(), query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // SQLite accepts a null statement here, so a failed prepare needs no branch of its own.
        sqlite3_finalize(st);
        return n;
    }
    // The derived word rows of a document.
    int64_t words_of(int32_t doc) {
        return count("SELECT count(*) FROM IXPOST WHERE DCId = " + std::to_string(doc));
    }
    int64_t files_of(int32_t doc) {
        return count("SELECT count(*) FROM IXFILE WHERE DCId = " + std::to_string(doc));
    }
    // Gives -1 if the record does not exist, because the query then returns no row.
    int64_t created(int32_t doc) {
        return count("SELECT DCCrtTime FROM DOCRECS WHERE DCId = " + std::to_string(doc));
    }
    int64_t creator(int32_t doc) {
        return count("SELECT DCCreator FROM DOCRECS WHERE DCId = " + std::to_string(doc));
    }
    int64_t links_of(int32_t keyword) {
        return count("SELECT count(*) FROM KDLINK WHERE KDKID = " + std::to_string(keyword));
    }
    // A word-list file of `n` distinct words beside the database.
    std::string word_list(const char* name, int n) {
        DctWordInsert ins;
        for (int i = 0; i < n; ++i) {
            // The number at the end keeps the words distinct, so the count of derived word rows
            // equals the number of words pushed.
            const std::string w = std::string(name) + "word" + std::to_string(i);
            EXPECT_EQ(kOk, ins.Push(w.c_str(), 0, uint16_t(10 + i), 20, uint16_t(40 + i), 40, 0));
        }
        // The file lies in the database folder, so a record's link to it is folded when stored and
        // unfolded when read.
        const std::string path = std::string(IsrDbDefs::GetDbsDirPath()) + "/" + name + ".dct";
        EXPECT_EQ(kOk, ins.Store(path.c_str()));
        return path;
    }

    // Base record of the fixture. The record cases use the next two ids and leave this one as it
    // is.
    static constexpr int32_t kDoc = 0x03000010;
    // The longer list has 12 words and the shorter one 6, so a count alone tells which list a
    // record was indexed from.
    static constexpr int kWords = 12;
    int32_t invoice = 0, receipt = 0, alice = 0, unknown = 0;
};

TEST_F(IndexStoreOutOfMemory, NameListCalls) {
    IsrDBNameList keywords(IsrDefs::TABLE_KEYWORDS, db_.get());
    IsrDBNameList creators(IsrDefs::TABLE_CREATORS, db_.get());
    // A keyword with a document link, removed by one case and put back.
    int32_t contract = 0;
    // Adding the keyword again may give it another id. The variable is captured by reference, so
    // later runs and checks use the current one. It is added at the end of the list, where the
    // expected order has it.
    const auto add_contract = [&] {
        ASSERT_EQ(kOk, keywords.Add("Contract", &contract, -1));
        ISRKwUse use(db_.get());
        ASSERT_EQ(kOk, use.AddRef(contract, kDoc));
    };
    add_contract();
    // Some calls have no status, so their answer itself leans one way when memory runs out.
    // UnTouchable then answers 1 even for an ordinary id, which keeps an id in doubt from being
    // changed. Exists answers 0, and the id lookups give kNoMemoryId, so that a failed lookup is
    // not taken for a name that is absent.
    const std::vector<Call> calls = {
        {"GetNameList by order",
         [&] {
             std::string text;
             int32_t n = 0;
             const long st = keywords.GetNameList(1, &text, &n, 0, 10);
             // A success must bring the full list and its count, and a failure must leave both
             // outputs empty; -2 and -3 tell which of the two went wrong.
             if (st == kOk && (text != "Invoice,Receipt,Contract" || n != 3))
                 return -2L;
             if (st != kOk && (!text.empty() || n != 0))
                 return -3L;
             return st;
         }},
        {"GetNameList by prefix",
         [&] {
             std::string text;
             int32_t n = 0;
             const long st = keywords.GetNameList("Inv", &text, &n, 0, 10);
             if (st == kOk && (text != "Invoice" || n != 1))
                 return -2L;
             if (st != kOk && (!text.empty() || n != 0))
                 return -3L;
             return st;
         }},
        {"Add",
         [&] {
             int32_t id = 0;
             return long(keywords.Add("Agreement", &id, invoice));
         },
         kOk, kNoMemory,
         [&](long r) {
             // Added whole after Invoice, or not at all (positions too).
             const int32_t id = keywords.GetId("Agreement");
             if (r == kOk) {
                 EXPECT_GT(id, 0);
                 EXPECT_EQ("Invoice,Agreement,Receipt,Contract",
                           names(IsrDefs::TABLE_KEYWORDS, IsrDefs::ORDER_BY_LOCATION));
                 // Taken out again so that the next run can add the same name; a second add of an
                 // existing name would be refused.
                 EXPECT_EQ(kOk, keywords.Remove(id));
             } else {
                 EXPECT_EQ(0, id);
             }
             EXPECT_EQ("Invoice,Receipt,Contract",
                       names(IsrDefs::TABLE_KEYWORDS, IsrDefs::ORDER_BY_LOCATION));
         }},
        {"Rename", [&] { return long(keywords.Rename(receipt, "Bill")); }, kOk, kNoMemory,
         [&](long r) {
             EXPECT_EQ(r == kOk ? "Bill" : "Receipt", name_of(IsrDefs::TABLE_KEYWORDS, receipt));
             // Done after a failed run too, where it does nothing harmful, since a row may be
             // renamed to its own name.
             keywords.Rename(receipt, "Receipt");
         }},
        {"Remove", [&] { return long(keywords.Remove(contract)); }, kOk, kNoMemory,
         [&](long r) {
             // The keyword goes with its links, or both stay.
             EXPECT_EQ(r == kOk ? 0 : 1, keywords.Exists(contract));
             // The fixture gave this keyword exactly one link, so 1 means that nothing was
             // removed.
             EXPECT_EQ(r == kOk ? 0 : 1, links_of(contract));
             if (r == kOk)
                 add_contract();
         }},
        {"Rename of a creator", [&] { return long(creators.Rename(alice, "Bob")); }, kOk, kNoMemory,
         [&](long r) {
             EXPECT_EQ(r == kOk ? "Bob" : "Alice Longname-Author",
                       name_of(IsrDefs::TABLE_CREATORS, alice));
             creators.Rename(alice, "Alice Longname-Author");
         }},
        // The protected entry stays protected when memory runs out.
        {"Rename of the protected creator",
         [&] { return long(creators.Rename(unknown, "Somebody")); }, IsrDefs::PARAMETER_ERROR,
         kNoMemory, [&](long) { EXPECT_EQ("Unknown", name_of(IsrDefs::TABLE_CREATORS, unknown)); }},
        {"Remove of a creator", [&] { return long(creators.Remove(alice)); }, kOk, kNoMemory,
         [&](long r) {
             // Its documents go to the protected entry, or all stays.
             EXPECT_EQ(r == kOk ? 0 : 1, creators.Exists(alice));
             // The record must name the protected creator after a removal and the old one after a
             // failure. Any other value would be a dead id.
             EXPECT_EQ(r == kOk ? unknown : alice, creator(kDoc));
             if (r == kOk) {
                 // The creator has to exist again before the record can point to it, and its id
                 // may be new. Without the change of the record, the next run would not show the
                 // move to the protected entry.
                 ASSERT_EQ(kOk, creators.Add("Alice Longname-Author", &alice, -1));
                 const int32_t a = alice;
                 IsrManipolateDoc doc(db_.get(), 0);
                 ASSERT_EQ(kOk,
                           doc.ChangeDocRec(kDoc, nullptr, &a, nullptr, nullptr, nullptr, nullptr));
             }
         }},
        {"Remove of the protected creator", [&] { return long(creators.Remove(unknown)); },
         IsrDefs::PARAMETER_ERROR, kNoMemory,
         [&](long) { EXPECT_EQ(1, creators.Exists(unknown)); }},
        {"GetUnknownId", [&] { return long(creators.GetUnknownId()); }, long(unknown),
         IsrDBNameList::kNoMemoryId},
        {"GetUnTouchableId", [&] { return long(creators.GetUnTouchableId()); }, long(unknown),
         IsrDBNameList::kNoMemoryId},
        {"UnTouchable of the protected id", [&] { return long(creators.UnTouchable(unknown)); }, 1,
         1},
        {"UnTouchable of another id", [&] { return long(creators.UnTouchable(alice)); }, 0, 1},
        {"GetId", [&] { return long(keywords.GetId("receipt")); }, long(receipt),
         IsrDBNameList::kNoMemoryId},
        {"GetName",
         [&] {
             // The buffer starts with text, so a failing call that leaves it untouched is caught.
             char name[32] = "x";
             const long st = keywords.GetName(name, sizeof name, invoice);
             // Nothing but the whole name or an empty buffer.
             if ((st == kOk && std::string(name) != "Invoice") || (st != kOk && name[0]))
                 return -2L;
             return st;
         }},
        {"GetName of a creator",
         [&] {
             // Eight bytes hold seven characters and the closing zero, which gives "Alice L". A
             // cut name is a success, but a failure must still empty the buffer.
             char name[8] = "x";
             const long st = creators.GetName(name, sizeof name, alice);
             if ((st == kOk && std::string(name) != "Alice L") || (st != kOk && name[0]))
                 return -2L;
             return st;
         }},
        {"Exists by name", [&] { return long(keywords.Exists("Invoice")); }, 1, 0},
        {"Exists by id", [&] { return long(creators.Exists(alice)); }, 1, 0},
    };
    for (const Call& c : calls)
        fail_each(c);
    // After all the runs both tables hold what they held at the start, which shows that the checks
    // restored them.
    EXPECT_EQ("Contract,Invoice,Receipt", names(IsrDefs::TABLE_KEYWORDS));
    EXPECT_EQ("Alice Longname-Author,Unknown", names(IsrDefs::TABLE_CREATORS));
}

TEST_F(IndexStoreOutOfMemory, DocumentRecordCalls) {
    IsrManipolateDoc doc(db_.get(), 0);
    // Two lists of different length, 12 and 6 words, for one record to switch between.
    const std::string first = word_list("first-list-of-a-document", kWords);
    const std::string second = word_list("second-list-of-a-document", kWords / 2);
    // A record of its own with a word list; the change and removal cases work on it and restore
    // it.
    ASSERT_EQ(kOk, doc.AddDocRec(kDoc + 2, 1000, 1, 1, 1, first.c_str(), ""));
    ASSERT_EQ(kWords, words_of(kDoc + 2));
    const std::vector<Call> calls = {
        {"AddDocRec",
         [&] { return long(doc.AddDocRec(kDoc + 1, 2000, 1, 1, 2, first.c_str(), "")); }, kOk,
         kNoMemory,
         [&](long r) {
             // The record with all its words, or neither.
             EXPECT_EQ(r == kOk ? 1 : 0, doc.Exists(kDoc + 1));
             EXPECT_EQ(r == kOk ? kWords : 0, words_of(kDoc + 1));
             // A stored record has two IXFILE rows here although its second link is empty.
             EXPECT_EQ(r == kOk ? 2 : 0, files_of(kDoc + 1));
             if (r == kOk) {
                 // Without this the next run would replace a record instead of adding one, and a
                 // failed run would find the old record still there.
                 EXPECT_EQ(kOk, doc.RemoveDocRec(kDoc + 1));
             }
         }},
        {"ChangeDocRec",
         [&] {
             const int32_t t = 3000;
             // Time and word list change in one call, so a run that saved only one of them shows
             // up in the check.
             return long(doc.ChangeDocRec(kDoc + 2, &t, nullptr, nullptr, nullptr, second.c_str(),
                                          nullptr));
         },
         kOk, kNoMemory,
         [&](long r) {
             // The new time and the new list's words, or the old ones.
             EXPECT_EQ(r == kOk ? 3000 : 1000, created(kDoc + 2));
             // 6 rows after a success, 12 after a failure. Any other number would mean that the
             // old and the new list are mixed or only partly stored.
             EXPECT_EQ(r == kOk ? kWords / 2 : kWords, words_of(kDoc + 2));
             if (r == kOk) {
                 // Both the time and the first list go back, because the next run must again start
                 // from 1000 and 12 words.
                 const int32_t t = 1000;
                 EXPECT_EQ(kOk, doc.ChangeDocRec(kDoc + 2, &t, nullptr, nullptr, nullptr,
                                                 first.c_str(), nullptr));
             }
         }},
        {"RemoveDocRec", [&] { return long(doc.RemoveDocRec(kDoc + 2)); }, kOk, kNoMemory,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 0 : 1, doc.Exists(kDoc + 2));
             EXPECT_EQ(r == kOk ? 0 : kWords, words_of(kDoc + 2));
             if (r == kOk) {
                 // The record is stored again with the same list, so its word rows are derived
                 // anew for the next run.
                 EXPECT_EQ(kOk, doc.AddDocRec(kDoc + 2, 1000, 1, 1, 1, first.c_str(), ""));
             }
         }},
        {"GetDocFields",
         [&] {
             // For want of memory this call answers INTERNAL_ERROR, the same as for a record that
             // does not exist. GetDocLinks keeps the two apart.
             int32_t who = 0, owner = 0, crt = 0;
             int kind = 0;
             const long st = doc.GetDocFields(&who, &owner, &kind, &crt, kDoc);
             if (st == kOk && (who != alice || crt != 1000 || kind != 1))
                 return -2L;
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"GetDocLinks",
         [&] {
             // The pointers start non-null so that a failing call must set them to null itself.
             const char *ocr = "", *ant = "";
             const long st = doc.GetDocLinks(&ocr, &ant, kDoc + 2);
             // Links unread are null, never the empty links of a document
             // without word lists.
             if (st != kOk && (ocr || ant))
                 return -2L;
             // On success the second link is an empty string, not null: the record was read and
             // has no such list.
             if (st == kOk && (!ocr || !ant || ocr != first || *ant))
                 return -3L;
             return st;
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
    EXPECT_EQ(0, doc.Exists(kDoc + 1));
    EXPECT_EQ(1000, created(kDoc + 2));
    EXPECT_EQ(kWords, words_of(kDoc + 2));
}

TEST_F(IndexStoreOutOfMemory, KeywordAndFilterCalls) {
    ISRKwUse use(db_.get());
    // Calls one of the two list readers and judges its outputs. On success the ids and the count
    // must match; on failure the count must be -1, which differs from the 0 of an empty list.
    const auto ids_of = [](ISRKwUse& u, bool users, int32_t key, const std::vector<int32_t>& want) {
        std::vector<int32_t> ids;
        int32_t n = 0;
        const long st = users ? u.GetUsers(key, &ids, &n) : u.GetDocKeywords(key, &ids, &n);
        if (st == kOk && (ids != want || n != int32_t(want.size())))
            return -2L;
        if (st != kOk && n != -1)
            return -3L; // an array that could not be made counts -1
        return st;
    };
    // Made before the runs: the judges allocate nothing of their own.
    const std::vector<int32_t> users = {kDoc}, keywords = {invoice};
    const std::vector<Call> calls = {
        {"AddRef", [&] { return long(use.AddRef(receipt, kDoc)); }, kOk, IsrDefs::INTERNAL_ERROR,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 1 : 0, links_of(receipt));
             // Removes the link a successful run made. After a failed run there is none, and the
             // error answer is ignored.
             use.RemoveRef(receipt, kDoc);
         }},
        {"RemoveRef", [&] { return long(use.RemoveRef(invoice, kDoc)); }, kOk,
         IsrDefs::INTERNAL_ERROR,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 0 : 1, links_of(invoice));
             // After a failed run the link is still there and this add is refused as a duplicate,
             // so the keyword has one link either way.
             use.AddRef(invoice, kDoc);
         }},
        {"RemoveAllDocRefs", [&] { return long(use.RemoveAllDocRefs(kDoc)); }, kOk,
         IsrDefs::INTERNAL_ERROR,
         [&](long r) {
             // The record's only link at this point is the one to this keyword, since the first
             // case takes its own link away again. Counting this keyword's links is therefore
             // enough.
             EXPECT_EQ(r == kOk ? 0 : 1, links_of(invoice));
             use.AddRef(invoice, kDoc);
         }},
        {"RemoveAllKeywordRefs", [&] { return long(use.RemoveAllKeywordRefs(invoice)); }, kOk,
         IsrDefs::INTERNAL_ERROR,
         [&](long r) {
             EXPECT_EQ(r == kOk ? 0 : 1, links_of(invoice));
             use.AddRef(invoice, kDoc);
         }},
        {"GetUsersCount", [&] { return long(use.GetUsersCount(invoice)); }, 1, -1},
        {"GetUsers", [&] { return ids_of(use, true, invoice, users); }, kOk,
         IsrDefs::INTERNAL_ERROR},
        {"GetDocKeywords", [&] { return ids_of(use, false, kDoc, keywords); }, kOk,
         IsrDefs::INTERNAL_ERROR},
        {"AddFilter and ExecReq",
         [&] {
             IsrDocsFilter filter(db_.get());
             // The argument types are part of the call: the keyword id and the times must be long
             // and the document type an int, or the criterion is refused.
             IsrDefs::ISTAT st = filter.AddFilter(IsrDocsFilter::KEYWORD, long(invoice));
             // Each step runs only if the one before succeeded, so the status returned is that of
             // the first failure.
             if (st == kOk)
                 st = filter.AddFilter(IsrDocsFilter::DOC_TYPE, 1);
             if (st == kOk)
                 st = filter.AddFilter(IsrDocsFilter::CREATION_TIME, 0L, 5000L);
             std::vector<RankedDocument> hits;
             if (st == kOk)
                 st = filter.ExecReq(&hits);
             // The record is linked to the keyword, has type 1 and time 1000, which lies in 0 to
             // 5000, so it stands in all three lists and counts 3. A lower count would mean that a
             // list was lost without an error.
             if (st == kOk && (hits.size() != 1 || hits[0].id != kDoc || hits[0].count != 3))
                 return -2L;
             return long(st);
         },
         kOk, IsrDefs::INTERNAL_ERROR},
        {"ExecReq over all documents",
         [&] {
             IsrDocsFilter filter(db_.get());
             std::vector<RankedDocument> hits;
             const long st = filter.ExecReq(&hits);
             // Without criteria every record is a hit, and the fixture has just one.
             if (st == kOk && (hits.size() != 1 || hits[0].id != kDoc))
                 return -2L;
             return st;
         },
         kOk, IsrDefs::INTERNAL_ERROR},
    };
    for (const Call& c : calls)
        fail_each(c);
    std::vector<int32_t> ids;
    int32_t n = 0;
    // The cases leave the single link they started with.
    ASSERT_EQ(kOk, use.GetDocKeywords(kDoc, &ids, &n));
    EXPECT_EQ(std::vector<int32_t>{invoice}, ids);
}

// Setting up a database and forming its folder answer 16 and null for want
// of memory, and work at the next call.
TEST_F(IndexStoreOutOfMemory, SetUpCalls) {
    const std::string fresh = file_ + ".fresh-database-file";
    // Kept as a copy, because the path case below drops the cached value.
    const std::string dir = IsrDbDefs::GetDbsDirPath();
    const std::vector<Call> calls = {
        {"IsrCreateDbs", [&] { return long(IsrCreateDbs(fresh.c_str())); }, kOk,
         IsrDefs::DATABASE_ACCESS_ERROR,
         [&](long) {
             // Made whole at the next try.
             EXPECT_EQ(kOk, IsrCreateDbs(fresh.c_str()));
             CDatabase check;
             // Opening the file shows that the second set-up really left a database, not just a
             // good answer.
             EXPECT_TRUE(check.Open(fresh));
             // The next run must start without a file. SQLite may keep a write-ahead log and a
             // shared-memory file beside the database, and these must go with it.
             unlink(fresh.c_str());
             unlink((fresh + "-wal").c_str());
             unlink((fresh + "-shm").c_str());
         }},
        {"IsrRegisterDbs", [&] { return long(IsrRegisterDbs(file_.c_str())); }, kOk,
         IsrDefs::DATABASE_ACCESS_ERROR},
        {"GetDbsDirPath",
         [&] {
             // The path is kept once formed, so without the reset later runs would not form it
             // again and the failures would go untested.
             orvl::indexstore::reset_cached_values();
             const char* p = IsrDbDefs::GetDbsDirPath();
             if (p && dir != p)
                 return -2L;
             // The call has no status, only a pointer; null is mapped to -1, and a wrong path
             // gives -2 above.
             return p ? kOk : -1L;
         },
         kOk, -1L,
         [&](long) {
             // A failure must not be remembered: the next call with memory forms the right path.
             const char* p = IsrDbDefs::GetDbsDirPath();
             EXPECT_TRUE(p && dir == p);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// Opening a connection that runs out of memory answers 11 with no
// connection, told apart from a database that is not there (6), also when
// memory runs out inside the key store's read of the registration.
TEST_F(IndexStoreOutOfMemory, OpeningTellsOutOfMemoryApart) {
    std::unique_ptr<CDatabase> db;
    // The first function prepares a run, the second is the call under test and the third judges
    // its status. Dropping the last connection before a run makes sure that a connection seen by
    // the judge comes from that run.
    const int runs = orvltest::fail_each_allocation_of(
        [&] { db.reset(); }, [&] { return IsrDbDefs::GetDbsHandle(&db); },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (!failed || st == IsrDefs::OK_STATUS) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st) << "allocation " << n;
                EXPECT_NE(nullptr, db) << "allocation " << n;
            } else {
                // After a failure only this status is accepted, so the answer for a missing
                // database would fail here.
                EXPECT_EQ(IsrDefs::MEMORY_ALLOCATION_ERROR, st) << "allocation " << n;
                EXPECT_EQ(nullptr, db) << "allocation " << n;
            }
        });
    EXPECT_GT(runs, 0);
}

// Preparing the instance with memory running out answers 16 or 0 and keeps
// the registered database: a registration unread for want of memory is not
// replaced by a new default database.
TEST_F(IndexStoreOutOfMemory, PreparingKeepsTheRegisteredDatabase) {
    // The registration now names this file and not the default one, so that replacing it with the
    // default could be noticed.
    const std::string elsewhere = file_ + ".moved";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrCreateDbs(elsewhere.c_str()));
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(elsewhere.c_str()));
    // The connection to the default file is closed before that file is deleted.
    IsrDbDefs::ReleaseDbsHandle(&db_);
    // With the default file gone, its return during a run shows that a new default database was
    // made.
    ASSERT_EQ(0, unlink(file_.c_str()));
    // Reads the registered path from the key store itself. A failed read gives an empty string,
    // which never equals the expected path.
    const auto registered = [] {
        orvl::keystore::Value v;
        const std::string key = std::string("Software\\ODBC\\ODBC.INI\\") + IsrDbDefs::GetDbsName();
        return orvl::keystore::get_value(orvl::keystore::Part::Machine, key, "DBQ", &v) ==
                       orvl::keystore::Status::Ok
                   ? v.data
                   : std::string();
    };
    // No preparation is needed between runs, because neither a success nor a failure may change
    // the registration.
    const int runs = orvltest::fail_each_allocation_of(
        [] {}, [] { return IsrPrepareDbs(); },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (!failed || st == IsrDefs::OK_STATUS) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st) << "allocation " << n;
            } else {
                EXPECT_EQ(IsrDefs::DATABASE_ACCESS_ERROR, st) << "allocation " << n;
            }
            // Checked after every run, also the successful ones: the registration still names the
            // moved file, and the default file has not come back.
            EXPECT_EQ(elsewhere, registered()) << "allocation " << n;
            EXPECT_NE(0, access(file_.c_str(), F_OK)) << "allocation " << n << " made a default";
        });
    EXPECT_GT(runs, 0);
}

} // namespace
