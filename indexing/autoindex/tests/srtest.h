// Fixture of the search tests: a fresh instance with an index database,
// and helpers that index documents with word lists of given words.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "autoindex/autoindex.h"
#include "indexstore/indexstore.h"
#include "testsupport.h"
#include "wordlists/wordlists.h"

namespace srtest {

class SearchDb : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::indexstore::reset_cached_values();
        dir_ = IsrDbDefs::GetDbsDirPath();
        ASSERT_EQ(0, mkdir(dir_.c_str(), 0700));
        file_ = dir_ + "/index.db";
        ASSERT_EQ(0, IsrCreateDbs(file_.c_str()));
        ASSERT_EQ(0, IsrRegisterDbs(file_.c_str()));
        ASSERT_EQ(0, IsrDbDefs::GetDbsHandle(&db_));
    }
    void TearDown() override {
        IsrDbDefs::ReleaseDbsHandle(&db_);
        orvl::indexstore::reset_cached_values();
    }

    // Writes a word list of the words (one occurrence each, box from its
    // number) and returns its path in the database folder.
    std::string list(const std::string& name, const std::vector<std::string>& words,
                     uint8_t page = 0) {
        DctWordInsert ins;
        uint16_t x = 10;
        for (const auto& w : words) {
            EXPECT_EQ(0, ins.Push(w.c_str(), page, x, 20, uint16_t(x + 50), 40, 0));
            x = uint16_t(x + 100);
        }
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(0, ins.Store(path.c_str()));
        return path;
    }

    void doc(int32_t id, int32_t creator, int32_t owner, int kind, int32_t time,
             const std::string& ocr = "", const std::string& ant = "") {
        IsrManipolateDoc d(db_.get(), id);
        ASSERT_EQ(0, d.AddDocRec(id, time, creator, owner, kind, ocr.c_str(), ant.c_str()));
    }

    // (id, rank) of the hits.
    static std::vector<std::pair<int32_t, int32_t>> hits(const IsrDocRankedDomain& r) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const HitInfo& h : r.Hits())
            out.emplace_back(h.docId, h.rank);
        return out;
    }

    orvltest::ScopedInstance inst_;
    std::string dir_, file_;
    std::unique_ptr<CDatabase> db_;
    IsrDocDomain all_{IsrDomain::ALL_DOCUMENTS};
};

using Hits = std::vector<std::pair<int32_t, int32_t>>;

} // namespace srtest
