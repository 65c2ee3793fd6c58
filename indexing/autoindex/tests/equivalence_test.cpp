// The search over the derived word index against the ranking from the
// word-list files, on random corpora: words with shared substrings, bytes
// above 0x7F, words of 255 bytes, both list kinds, damaged, missing and
// removed documents, criteria and folder domains.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <tuple>

#include "search_reference.h"
#include "srtest.h"

namespace {

using srtest::Hits;
using srtest::SearchDb;

class RandomCorpus : public SearchDb, public ::testing::WithParamInterface<unsigned> {
protected:
    void TearDown() override {
        IsrDocDomain::SetParentLookup(nullptr);
        SearchDb::TearDown();
    }

    std::string random_word() {
        // A small alphabet gives many shared substrings.
        static const char kBytes[] = {'a', 'b', 'c', 'd', 'e', char(0xC3), char(0xA9)};
        const int roll = int(rng_() % 100);
        size_t len = 1 + rng_() % 7;
        if (roll < 2)
            len = 255;
        else if (roll < 6)
            len = 20 + rng_() % 60;
        std::string w;
        for (size_t i = 0; i < len; ++i)
            w += kBytes[rng_() % (roll < 80 ? 5 : 7)];
        return w;
    }

    std::vector<std::string> random_words(size_t n) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(vocabulary_[rng_() % vocabulary_.size()]);
        return out;
    }

    // A search word: a piece of a vocabulary word (often of one or two
    // bytes), sometimes a word of no list.
    std::string search_word() {
        const std::string& w = vocabulary_[rng_() % vocabulary_.size()];
        if (rng_() % 10 == 0)
            return "zz" + w;
        const size_t len = 1 + rng_() % std::min<size_t>(w.size(), 5);
        return w.substr(rng_() % (w.size() - len + 1), len);
    }

    IsrQueryData random_query() {
        IsrQueryData q;
        q.textScope = int32_t(1 + rng_() % 3);
        std::string pattern;
        for (size_t k = 1 + rng_() % 3; k > 0; --k)
            pattern += search_word() + " ";
        q.SetPatterns(pattern.c_str());
        switch (rng_() % 5) {
        case 0:
            q.AddCreator(int32_t(1 + rng_() % 3));
            break;
        case 1:
            q.AddKeywords(int32_t(1 + rng_() % 2));
            break;
        case 2:
            q.AddDocType(int32_t(1 + rng_() % 2));
            break;
        default:
            break;
        }
        return q;
    }

    // Reference and index-based search on the same database; twice for
    // the latter, since a changed file's rows are rebuilt by the first.
    // (Marking reads the word-list files in both, so it is not compared.)
    void compare(const IsrQueryData& q, const IsrDocDomain& domain, const std::string& what) {
        IsrDocRankedDomain want;
        ASSERT_EQ(0, reference_search(db_.get(), q, domain, want)) << what;
        for (int pass = 0; pass < 2; ++pass) {
            IsrSearchInterface s(db_.get());
            IsrDocRankedDomain got;
            ASSERT_EQ(0, s.Search(&q, &domain, got)) << what;
            ASSERT_EQ(hits(want), hits(got)) << what << " pass " << pass << " words \""
                                             << q.GetPatterns() << "\" scope " << q.textScope;
        }
    }

    std::mt19937 rng_;
    std::vector<std::string> vocabulary_;
};

TEST_P(RandomCorpus, IndexSearchEqualsFileRanking) {
    rng_.seed(GetParam());
    for (int i = 0; i < 120; ++i)
        vocabulary_.push_back(random_word());
    const int32_t kDocs = 60;
    std::vector<std::string> ocr(kDocs), ant(kDocs);
    ISRKwUse kw(db_.get());
    // Documents past the 25th are far apart, some negative (ids above
    // 0x7FFFFFFF as unsigned) and some at the top of the range, so that
    // the lists of a search are far apart in the tables too.
    auto id_of = [](int32_t i) -> int32_t {
        if (i <= 25)
            return i;
        switch (i % 3) {
        case 0:
            return -(i * 7919);
        case 1:
            return i * 100003;
        default:
            return 0x7FFFFF00 + i;
        }
    };
    for (int32_t i = 1; i <= kDocs; ++i) {
        const int32_t id = id_of(i);
        if (rng_() % 5)
            ocr[i - 1] = list("img" + std::to_string(id) + ".dct", random_words(1 + rng_() % 25));
        if (rng_() % 2)
            ant[i - 1] = list("ant" + std::to_string(id) + ".dct", random_words(1 + rng_() % 8));
        doc(id, int32_t(1 + rng_() % 3), 1, int(rng_() % 3), 100, ocr[i - 1], ant[i - 1]);
        if (rng_() % 3 == 0) {
            ASSERT_EQ(0, kw.AddRef(int32_t(1 + rng_() % 2), id));
        }
    }
    // Documents 1 to 20 in folders 0x06000001 to 0x06000003 under the
    // folder 0x06000010; the rest have no parent.
    IsrDocDomain::SetParentLookup([](int32_t id, int32_t* parent) {
        if (id >= 1 && id <= 20) {
            *parent = 0x06000001 + id % 3;
            return 0;
        }
        if (id >= 0x06000001 && id <= 0x06000003) {
            *parent = 0x06000010;
            return 0;
        }
        return 1;
    });
    IsrDocDomain folder(IsrDomain::LISTED_ITEMS);
    folder.Add(0x06000002);
    folder.Add(25);
    IsrDocDomain upper(IsrDomain::LISTED_ITEMS);
    upper.Add(0x06000010);
    const IsrDocDomain* domains[] = {&all_, &folder, &upper};

    auto round = [&](const std::string& what) {
        for (int k = 0; k < 40; ++k) {
            compare(random_query(), *domains[rng_() % 3], what);
            if (HasFatalFailure())
                return;
        }
    };
    round("fresh");

    // Both ways of reading the matched lists' file rows give the same lists.
    auto same_lists = [&](const std::string& what) {
        for (int k = 0; k < 20; ++k) {
            std::vector<int64_t> ids;
            for (size_t n = 1 + rng_() % 30; n > 0; --n)
                ids.push_back(int64_t(1 + rng_() % vocabulary_.size()));
            orvl::indexstore::ListMatches sought, walked;
            ASSERT_TRUE(orvl::indexstore::list_matches(db_.get(), ids, &sought, SIZE_MAX));
            ASSERT_TRUE(orvl::indexstore::list_matches(db_.get(), ids, &walked, 0));
            ASSERT_EQ(sought.lists.size(), walked.lists.size()) << what;
            for (size_t i = 0; i < sought.lists.size(); ++i) {
                const auto &a = sought.lists[i], &b = walked.lists[i];
                EXPECT_EQ(std::make_tuple(a.doc, a.kind, a.count, sought.link(a)),
                          std::make_tuple(b.doc, b.kind, b.count, walked.link(b)))
                    << what;
                EXPECT_EQ(a.indexed, b.indexed) << what;
            }
        }
    };
    same_lists("fresh");

    // Behind the system's back: files damaged (cut short), grown with bytes
    // past their end (still readable), and removed.
    for (int32_t i = 1; i <= kDocs; ++i) {
        std::string& path = rng_() % 2 ? ocr[i - 1] : ant[i - 1];
        if (path.empty())
            continue;
        switch (rng_() % 8) {
        case 0:
            ASSERT_EQ(0, truncate(path.c_str(), 20));
            break;
        case 1: {
            std::ofstream(path, std::ios::app) << "garbage";
            break;
        }
        case 2:
            ASSERT_EQ(0, unlink(path.c_str()));
            break;
        case 3: {
            // One byte short: the positions no longer fit.
            const off_t size = off_t(orvltest::read_file(path).size());
            ASSERT_EQ(0, truncate(path.c_str(), size - 1));
            break;
        }
        default:
            break;
        }
    }
    // Removed documents.
    for (int32_t i = 1; i <= kDocs; i += 7) {
        IsrManipolateDoc d(db_.get(), id_of(i));
        ASSERT_EQ(0, d.RemoveDocRec(id_of(i)));
    }
    round("changed files");
    same_lists("changed files");

    // An older database: the derived tables dropped, then indexed again
    // from the files when it is opened.
    IsrDbDefs::ReleaseDbsHandle(&db_);
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file_.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw,
                                      "DROP TABLE IXWORD; DROP TABLE IXGRAM; DROP TABLE IXPOST; "
                                      "DROP TABLE IXFILE",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(raw);
    ASSERT_EQ(0, IsrDbDefs::GetDbsHandle(&db_));
    round("tables dropped");

    // Ten thousand search words in one query.
    IsrQueryData many;
    many.textScope = 3;
    std::string pattern;
    for (int i = 0; i < 10000; ++i)
        pattern += search_word() + " ";
    many.SetPatterns(pattern.c_str());
    compare(many, all_, "10,000 words");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCorpus, ::testing::Values(1u, 2u, 3u, 4u, 5u));

// A list replaced behind the system's back by another valid list: a search
// that meets it reads the file itself, logs it, and indexes it again, so
// that the next search finds its new words.
TEST_F(SearchDb, ReplacedListIsReadAndIndexedAgain) {
    const std::string path = list("img1.dct", {"invoice", "order"});
    doc(1, 1, 1, 0, 1, path);
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice"}));
    ASSERT_EQ(path, list("img1.dct", {"invoice", "invoices", "total", "totals"}));
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("invoice");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{1, 100}, {2, 50}}), hits(r));
    // "total" was in no list when document 1 was indexed.
    q.SetPatterns("total");
    IsrDocRankedDomain r2;
    ASSERT_EQ(0, s.Search(&q, &all_, r2));
    EXPECT_EQ((Hits{{1, 100}}), hits(r2));
    IsrDocRankedDomain want;
    ASSERT_EQ(0, reference_search(db_.get(), q, all_, want));
    EXPECT_EQ(hits(want), hits(r2));
}

// A list changed after a search of the same open has looked at it: the
// next search of that open sees the change (the file's identity is not
// kept past a change of it), ranking as the files do.
enum class Change { Renamed, RewrittenInPlace, Removed, ThroughOtherLink };

class ListChangedBetweenSearches : public SearchDb, public ::testing::WithParamInterface<Change> {
protected:
    // The bytes of a list of the words, written under a scratch name.
    std::string list_bytes(const std::vector<std::string>& words) {
        const std::string path = list("scratch.dct", words);
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(path.c_str());
        return bytes;
    }
    static void write_in_place(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc); // same inode
        out << bytes;
        ASSERT_TRUE(out.good());
    }
};

TEST_P(ListChangedBetweenSearches, NextSearchSeesIt) {
    const std::string path = list("img1.dct", {"invoice", "order"});
    doc(1, 1, 1, 0, 1, path);
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice"}));
    const std::string other = dir_ + "/elsewhere";
    const std::string link = other + "/img1.dct";
    if (GetParam() == Change::ThroughOtherLink) {
        ASSERT_EQ(0, mkdir(other.c_str(), 0700));
        ASSERT_EQ(0, ::link(path.c_str(), link.c_str()));
    }
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("invoice");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain before;
    ASSERT_EQ(0, s.Search(&q, &all_, before));
    EXPECT_EQ((Hits{{1, 100}, {2, 100}}), hits(before));

    const std::string bytes = list_bytes({"invoice", "invoices", "order"});
    switch (GetParam()) {
    case Change::Renamed:
        list("img1.dct", {"invoice", "invoices", "order"});
        break;
    case Change::RewrittenInPlace:
        write_in_place(path, bytes);
        break;
    case Change::Removed:
        ASSERT_EQ(0, unlink(path.c_str()));
        break;
    case Change::ThroughOtherLink:
        write_in_place(link, bytes);
        break;
    }
    IsrDocRankedDomain after, want;
    ASSERT_EQ(0, s.Search(&q, &all_, after));
    ASSERT_EQ(0, reference_search(db_.get(), q, all_, want));
    EXPECT_EQ(hits(want), hits(after));
    EXPECT_EQ(GetParam() == Change::Removed ? (Hits{{2, 100}}) : (Hits{{1, 100}, {2, 50}}),
              hits(after));
}

std::string change_name(const ::testing::TestParamInfo<Change>& i) {
    static const char* const names[] = {"Renamed", "RewrittenInPlace", "Removed",
                                        "ThroughOtherLink"};
    return names[int(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, ListChangedBetweenSearches,
                         ::testing::Values(Change::Renamed, Change::RewrittenInPlace,
                                           Change::Removed, Change::ThroughOtherLink),
                         change_name);

// The derived rows follow the record: the same transaction adds, changes
// and removes them, and sqlite3 sees them.
TEST_F(SearchDb, DerivedRowsFollowTheRecord) {
    doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice", "order"}), list("ant1.dct", {"note"}));
    auto count = [&](const char* sql) {
        orvl::indexstore::Statement s(db_.get(), sql);
        EXPECT_EQ(1, s.step());
        return s.column_int(0);
    };
    EXPECT_EQ(3, count("SELECT count(*) FROM IXPOST WHERE DCId = 1"));
    EXPECT_EQ(2, count("SELECT count(*) FROM IXFILE WHERE DCId = 1"));
    IsrManipolateDoc d(db_.get(), 1);
    const std::string other = list("img1b.dct", {"total"});
    ASSERT_EQ(0, d.ChangeDocRec(1, nullptr, nullptr, nullptr, nullptr, other.c_str(), nullptr));
    EXPECT_EQ(2, count("SELECT count(*) FROM IXPOST WHERE DCId = 1"));
    ASSERT_EQ(0, d.RemoveDocRec(1));
    EXPECT_EQ(0, count("SELECT count(*) FROM IXPOST WHERE DCId = 1"));
    EXPECT_EQ(0, count("SELECT count(*) FROM IXFILE WHERE DCId = 1"));

    // A change of a document without a record changes nothing.
    EXPECT_NE(0, d.ChangeDocRec(2, nullptr, nullptr, nullptr, nullptr, other.c_str(), nullptr));
    EXPECT_EQ(0, count("SELECT count(*) FROM IXFILE WHERE DCId = 2"));
}

// A search asks the database the same number of statements however many
// documents match: the candidates' links come in one query, not one per
// candidate, and no word-list file is opened.
TEST_F(SearchDb, StatementsPerSearchDoNotGrowWithTheCandidates) {
    int statements = 0;
    sqlite3_trace_v2(
        db_->db(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void*) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &statements);
    struct Untrace {
        sqlite3* db;
        ~Untrace() { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
    } untrace{db_->db()};
    IsrQueryData q;
    q.textScope = 3;
    q.SetPatterns("voic");
    int32_t next = 1;
    const auto add_docs = [&](int n) {
        for (int i = 0; i < n; ++i, ++next)
            doc(next, 1, 1, 0, 1, list("img" + std::to_string(next) + ".dct", {"invoice", "order"}),
                list("ant" + std::to_string(next) + ".dct", {"invoices"}));
    };
    const auto counted = [&](size_t hits_wanted) {
        IsrSearchInterface s(db_.get());
        IsrDocRankedDomain r;
        statements = 0;
        EXPECT_EQ(0, s.Search(&q, &all_, r));
        EXPECT_EQ(hits_wanted, hits(r).size());
        return statements;
    };
    add_docs(5);
    const int few = counted(5);
    add_docs(195);
    EXPECT_EQ(few, counted(200));
    EXPECT_GT(few, 0);
}

} // namespace
