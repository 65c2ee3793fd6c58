// Out of memory at each C++ allocation of the index database's calls: a call
// whose allocation failed throws nothing, leaks nothing (the ASan build checks
// leaks) and answers its out-of-memory answer (6, 11 for the link and
// connection reads, kNoMemoryId for an id), or success when the work got done
// all the same; the tables are whole afterwards.
#include "failalloc.h"
#include "istest.h"
#include "keystore/keystore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Call {
    const char* name;
    std::function<long()> run;
    long ok = IsrDefs::OK_STATUS;           // the answer when no allocation fails
    long failure = IsrDefs::INTERNAL_ERROR; // the answer to out of memory
    std::function<void()> after = [] {};    // with memory again, after each run
};

class IndexStoreOutOfMemory : public istest::IndexDb {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexDb::SetUp());
        IsrDBNameList keywords(0, db_.get());
        ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Add("Invoice", &invoice, -1));
        ASSERT_EQ(IsrDefs::OK_STATUS, keywords.Add("Receipt", &receipt, -1));
        IsrManipolateDoc doc(db_.get(), 0);
        ASSERT_EQ(IsrDefs::OK_STATUS, doc.AddDocRec(kDoc, 1000, 1, 1, 1, "", ""));
        ISRKwUse use(db_.get());
        ASSERT_EQ(IsrDefs::OK_STATUS, use.AddRef(invoice, kDoc));
    }

    static void fail_each(const Call& c) {
        EXPECT_EQ(c.run(), c.ok) << c.name << " without a failure";
        c.after();
        long r = 0;
        const int runs =
            orvltest::fail_each_allocation([&] { r = c.run(); },
                                           [&](long n, bool failed) {
                                               if (failed) {
                                                   EXPECT_TRUE(r == c.failure || r == c.ok)
                                                       << c.name << ", allocation " << n << ": "
                                                       << r;
                                               } else {
                                                   EXPECT_EQ(r, c.ok) << c.name;
                                               }
                                               c.after();
                                           });
        EXPECT_GT(runs, 0) << c.name << " allocates nothing";
    }

    // The keyword names, by name.
    std::string keyword_names() {
        IsrDBNameList keywords(0, db_.get());
        std::string text;
        int32_t count = 0;
        EXPECT_EQ(IsrDefs::OK_STATUS, keywords.GetNameList(0, &text, &count, 0, 100));
        return text;
    }

    static constexpr int32_t kDoc = 0x03000010;
    int32_t invoice = 0, receipt = 0;
};

TEST_F(IndexStoreOutOfMemory, NameListCalls) {
    IsrDBNameList keywords(0, db_.get());
    const std::vector<Call> calls = {
        {"GetNameList by order",
         [&] {
             std::string text;
             int32_t count = 0;
             return long(keywords.GetNameList(1, &text, &count, 0, 10));
         }},
        {"GetNameList by prefix",
         [&] {
             std::string text;
             int32_t count = 0;
             return long(keywords.GetNameList("Inv", &text, &count, 0, 10));
         }},
        {"Add",
         [&] {
             int32_t id = 0;
             return long(keywords.Add("Contract", &id, invoice));
         },
         IsrDefs::OK_STATUS, IsrDefs::INTERNAL_ERROR,
         [&] {
             const int32_t id = keywords.GetId("Contract");
             if (id > 0) {
                 EXPECT_EQ(IsrDefs::OK_STATUS, keywords.Remove(id));
             }
         }},
        {"Rename", [&] { return long(keywords.Rename(receipt, "Bill")); }, IsrDefs::OK_STATUS,
         IsrDefs::INTERNAL_ERROR, [&] { keywords.Rename(receipt, "Receipt"); }},
        {"GetId", [&] { return long(keywords.GetId("receipt")); }, long(receipt),
         IsrDBNameList::kNoMemoryId},
        {"GetName",
         [&] {
             char name[32];
             return long(keywords.GetName(name, sizeof name, invoice));
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
    EXPECT_EQ("Invoice,Receipt", keyword_names());
}

TEST_F(IndexStoreOutOfMemory, DocumentKeywordAndFilterCalls) {
    IsrManipolateDoc doc(db_.get(), 0);
    ISRKwUse use(db_.get());
    // Links longer than a short string, so that reading them allocates.
    const std::string ocr_link = "/var/lib/orvella/database/lists/page-text-00000077.dct";
    const std::string ant_link = "/var/lib/orvella/database/lists/annotations-00000077.dct";
    ASSERT_EQ(IsrDefs::OK_STATUS,
              doc.AddDocRec(kDoc + 2, 1000, 1, 1, 1, ocr_link.c_str(), ant_link.c_str()));
    fail_each(Call{"GetDocLinks",
                   [&] {
                       const char *ocr = "", *ant = "";
                       const long st = doc.GetDocLinks(&ocr, &ant, kDoc + 2);
                       // Links unread are null, never the empty links of a document
                       // without word lists.
                       if (st != IsrDefs::OK_STATUS && (ocr || ant))
                           return long(-2);
                       if (st == IsrDefs::OK_STATUS &&
                           (!ocr || !ant || ocr != ocr_link || ant != ant_link))
                           return long(-3);
                       return st;
                   },
                   IsrDefs::OK_STATUS, IsrDefs::MEMORY_ALLOCATION_ERROR});
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.RemoveDocRec(kDoc + 2));
    const std::vector<Call> calls = {
        {"AddDocRec",
         [&] { return long(doc.AddDocRec(kDoc + 1, 2000, 1, 1, 2, "/a/img.dct", "")); },
         IsrDefs::OK_STATUS, IsrDefs::INTERNAL_ERROR, [&] { doc.RemoveDocRec(kDoc + 1); }},
        {"ChangeDocRec",
         [&] {
             const int32_t t = 3000;
             return long(
                 doc.ChangeDocRec(kDoc, &t, nullptr, nullptr, nullptr, "/a/ocr.dct", nullptr));
         }},
        {"GetDocFields",
         [&] {
             int32_t creator = 0, owner = 0, crt = 0;
             int kind = 0;
             return long(doc.GetDocFields(&creator, &owner, &kind, &crt, kDoc));
         }},
        {"AddRef", [&] { return long(use.AddRef(receipt, kDoc)); }, IsrDefs::OK_STATUS,
         IsrDefs::INTERNAL_ERROR, [&] { use.RemoveRef(receipt, kDoc); }},
        {"GetUsers",
         [&] {
             std::vector<int32_t> ids;
             int32_t count = 0;
             return long(use.GetUsers(invoice, &ids, &count));
         }},
        {"GetDocKeywords",
         [&] {
             std::vector<int32_t> ids;
             int32_t count = 0;
             return long(use.GetDocKeywords(kDoc, &ids, &count));
         }},
        {"AddFilter and ExecReq",
         [&] {
             IsrDocsFilter filter(db_.get());
             IsrDefs::ISTAT st = filter.AddFilter(IsrDocsFilter::KEYWORD, long(invoice));
             if (st == IsrDefs::OK_STATUS)
                 st = filter.AddFilter(IsrDocsFilter::DOC_TYPE, 1);
             std::vector<RankedDocument> hits;
             if (st == IsrDefs::OK_STATUS)
                 st = filter.ExecReq(&hits);
             if (st == IsrDefs::OK_STATUS && (hits.size() != 1 || hits[0].id != kDoc))
                 return long(-2);
             return long(st);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
    // The records are as they were.
    EXPECT_EQ(0, doc.Exists(kDoc + 1));
    std::vector<int32_t> ids;
    int32_t count = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, use.GetDocKeywords(kDoc, &ids, &count));
    EXPECT_EQ(std::vector<int32_t>{invoice}, ids);
}

// Opening a connection that runs out of memory answers 11 with no
// connection, told apart from a database that is not there (6), also when
// memory runs out inside the key store's read of the registration.
TEST_F(IndexStoreOutOfMemory, OpeningTellsOutOfMemoryApart) {
    std::unique_ptr<CDatabase> db;
    const int runs = orvltest::fail_each_allocation_of(
        [&] { db.reset(); }, [&] { return IsrDbDefs::GetDbsHandle(&db); },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (!failed || st == IsrDefs::OK_STATUS) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st) << "allocation " << n;
                EXPECT_NE(nullptr, db) << "allocation " << n;
            } else {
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
    const std::string elsewhere = file_ + ".moved";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrCreateDbs(elsewhere.c_str()));
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(elsewhere.c_str()));
    IsrDbDefs::ReleaseDbsHandle(&db_);
    ASSERT_EQ(0, unlink(file_.c_str()));
    const auto registered = [] {
        orvl::keystore::Value v;
        const std::string key = std::string("Software\\ODBC\\ODBC.INI\\") + IsrDbDefs::GetDbsName();
        return orvl::keystore::get_value(orvl::keystore::Part::Machine, key, "DBQ", &v) ==
                       orvl::keystore::Status::Ok
                   ? v.data
                   : std::string();
    };
    const int runs = orvltest::fail_each_allocation_of(
        [] {}, [] { return IsrPrepareDbs(); },
        [&](long n, IsrDefs::ISTAT st, bool failed) {
            if (!failed || st == IsrDefs::OK_STATUS) {
                EXPECT_EQ(IsrDefs::OK_STATUS, st) << "allocation " << n;
            } else {
                EXPECT_EQ(IsrDefs::DATABASE_ACCESS_ERROR, st) << "allocation " << n;
            }
            EXPECT_EQ(elsewhere, registered()) << "allocation " << n;
            EXPECT_NE(0, access(file_.c_str(), F_OK)) << "allocation " << n << " made a default";
        });
    EXPECT_GT(runs, 0);
}

} // namespace
