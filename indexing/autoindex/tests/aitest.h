// Fixture of the auto-indexing tests: a fresh instance with an index
// database, the indexing log switched on, and helpers that read the
// database with the sqlite3 tool and word lists with the list reader.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "autoindex/autoindex.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "osglue/profile.h"
#include "srtest.h"
#include "testsupport.h"
#include "wordlists/wordlists.h"

namespace aitest {

class IndexDb : public srtest::SearchDb {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvltest::have_program("sqlite3")) << "sqlite3 is needed to judge the index";
        SearchDb::SetUp();
        if (HasFatalFailure())
            return;
        log_ = inst_.home() + "/isr.log";
        ASSERT_LT(log_.size(), 124u);
        ASSERT_EQ(0, WrtProfileInt("EDMS", "Edms Logging Mode", 1));
        ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Path", log_.c_str()));
        orvl::indexfaults::reset_log_settings_for_test();
    }
    void TearDown() override {
        SearchDb::TearDown();
        orvl::indexfaults::reset_log_settings_for_test();
    }

    // The ids of the documents a search for the pattern finds in the text
    // scope (1 page text, 2 annotations), in rank order.
    std::vector<int32_t> found(int32_t scope, const char* pattern) {
        IsrSearchInterface search(db_.get());
        IsrQueryData q;
        q.textScope = scope;
        q.SetPatterns(pattern);
        IsrDocRankedDomain hits;
        EXPECT_EQ(0, search.Search(&q, &all_, hits));
        std::vector<int32_t> ids;
        for (const HitInfo& h : hits.Hits())
            ids.push_back(h.docId);
        return ids;
    }

    // One query through the sqlite3 tool; its output lines.
    std::string sql(const std::string& query) {
        const auto r = orvltest::run({"sqlite3", "-separator", "|", file_, query});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    }
    std::string log() { return orvltest::read_file(log_); }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // Pages (0-based) on which the list holds the word; empty when the
    // list can not be read or lacks it.
    static std::vector<long> pages_of(const std::string& list, const char* word) {
        DctDbsList l(list.c_str(), 1);
        std::vector<long> pages;
        if (l.GetStatus() != IsrDefs::OK_STATUS)
            return pages;
        std::vector<DctFindInfo> infos;
        int32_t n = 0;
        if (l.Find(&n, &infos, 10, word, 0) != IsrDefs::OK_STATUS || n != 1)
            return pages;
        for (uint32_t o = 0; o < infos[0].occurrences; ++o) {
            uint16_t a, b, c, d;
            long page = -1;
            if (l.GetDispWord(infos[0].index, o, &a, &b, &c, &d, &page, nullptr, 0) == 0)
                pages.push_back(page);
        }
        return pages;
    }

    // The same through the independent reader of word-list files
    // (indexing/wordlists/tests/read_list.py); empty when it fails.
    static std::vector<long> judged_pages(const std::string& list, const std::string& word) {
        const auto r = orvltest::run(
            {orvltest::kPython, orvltest::source_dir() + "/indexing/wordlists/tests/read_list.py",
             list});
        std::vector<long> pages;
        if (r.exit_code != 0)
            return pages;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string w, mark;
            int occurrences = 0;
            if (!(f >> w >> occurrences) || w != word)
                continue;
            while (f >> mark) {
                int x, y, wd, ht;
                long page;
                unsigned mask;
                if (std::sscanf(mark.c_str(), "%d,%d,%d,%d,%ld,%x", &x, &y, &wd, &ht, &page,
                                &mask) == 6)
                    pages.push_back(page);
            }
        }
        return pages;
    }

    orvltest::TempDir files_;
    std::string log_;
};

} // namespace aitest
