// Out of memory at each C++ allocation of the page operations that need no
// server (the cover-page list and the palette): a call whose allocation
// failed throws nothing, leaks nothing (the ASan build checks leaks) and
// answers DOCX_NO_MEMORY or DOCX_FAILED (a settings read that failed), never
// writing the list back from a failed read; and the list is whole and working
// afterwards.
#include "pageops/pageops.h"

#include "failalloc.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Call {
    const char* name;
    std::function<DocXResult()> run;
    std::function<void()> after = [] {}; // with memory again, after each run
};

class PageOpsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + "/covers";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        WrtProfileString("Common", "PN Cover Page Directory", folder.c_str());
        tif = dir.path() + "/page.tif";
        cvr = dir.path() + "/fields.cvr";
        put(tif, "II*");
        put(cvr, "fields");
        ASSERT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "Alpha", &alpha), DOCX_OK);
    }
    // Written through the C library, whose allocator never fails here.
    static void put(const std::string& path, const char* text) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    // Deletes every page but the first.
    void keep_only_alpha() {
        uint16_t n = 0;
        ASSERT_EQ(DocCvPageGetCount(&n), DOCX_OK);
        std::vector<uint16_t> others;
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t id = 0;
            if (DocCvPageGetID(i, &id) == DOCX_OK && id != alpha && id != 0)
                others.push_back(id);
        }
        for (uint16_t id : others)
            EXPECT_EQ(DocCvPageDelete(id), DOCX_OK);
    }
    static void fail_each(const Call& c) {
        EXPECT_EQ(c.run(), DOCX_OK) << c.name << " without a failure";
        DocXResult r = DOCX_OK;
        orvltest::fail_each_allocation(
            [&] { r = c.run(); },
            [&](long n, bool failed) {
                if (failed)
                    EXPECT_TRUE(r == DOCX_NO_MEMORY || r == DOCX_OK || r == DOCX_FAILED)
                        << c.name << ", allocation " << n << ": " << r;
                else
                    EXPECT_EQ(r, DOCX_OK) << c.name;
                c.after();
            });
        c.after();
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    std::string folder, tif, cvr;
    uint16_t alpha = 0;
};

TEST_F(PageOpsOutOfMemory, CoverListAndPaletteCalls) {
    const std::vector<Call> calls = {
        {"DocCvPageGetDefaultTif",
         [] {
             char out[260];
             return DocCvPageGetDefaultTif(out, sizeof out);
         }},
        {"DocCvPageGetInfo",
         [this] {
             DocCvPageInfo info{};
             return DocCvPageGetInfo(alpha, &info);
         }},
        {"DocCvPageGetInfoByName",
         [] {
             DocCvPageInfo info{};
             return DocCvPageGetInfoByName("Alpha", &info);
         }},
        {"DocCvPageUpdate", [this] { return DocCvPageUpdate(alpha, tif.c_str(), cvr.c_str()); }},
        {"DocCvPageRename", [this] { return DocCvPageRename(alpha, "Alpha"); }},
        {"DocCvPageAdd",
         [this] {
             uint16_t id = 0;
             return DocCvPageAdd(tif.c_str(), cvr.c_str(), "Beta", &id);
         },
         [this] { keep_only_alpha(); }},
        {"DocCvPageGetCount",
         [] {
             uint16_t n = 0;
             return DocCvPageGetCount(&n);
         }},
        {"DocCvPageGetID",
         [] {
             uint16_t id = 0;
             return DocCvPageGetID(0, &id);
         }},
        {"DocXGetPalette",
         [] {
             DocXPalette palette{};
             uint32_t count = 0;
             return DocXGetPalette(&palette, &count);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
    // The list is as it was: one page, the first, under its name.
    uint16_t n = 0, id = 0;
    DocCvPageInfo info{};
    EXPECT_EQ(DocCvPageGetInfo(alpha, &info), DOCX_OK);
    EXPECT_STREQ(info.name, "Alpha");
    EXPECT_EQ(DocCvPageGetCount(&n), DOCX_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(DocCvPageGetID(0, &id), DOCX_OK);
    EXPECT_EQ(id, alpha);
}

// A delete that ran out of memory takes the page away whole or not at all:
// every listed id keeps its name and files, and the page in the middle of the
// list is either still listed under its name or gone from the list.
TEST_F(PageOpsOutOfMemory, DeleteIsAllOrNothing) {
    uint16_t beta = 0, gamma = 0;
    ASSERT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "Gamma", &gamma), DOCX_OK);
    const auto listed = [] {
        std::vector<uint16_t> ids;
        uint16_t n = 0;
        if (DocCvPageGetCount(&n) != DOCX_OK)
            return std::vector<uint16_t>{0};
        for (uint16_t i = 0; i < n; ++i) {
            uint16_t id = 0;
            DocCvPageGetID(i, &id);
            ids.push_back(id);
        }
        return ids;
    };
    const auto whole = [&](DocXResult r) {
        const std::vector<uint16_t> ids = listed();
        bool named = true;
        for (uint16_t id : ids) {
            DocCvPageInfo info{};
            struct stat st {};
            named = named && DocCvPageGetInfo(id, &info) == DOCX_OK &&
                    stat(info.image_path, &st) == 0 && stat(info.field_path, &st) == 0;
        }
        const std::vector<uint16_t> kept = {alpha, beta, gamma}, gone = {alpha, gamma};
        return named && (ids == gone || (r != DOCX_OK && ids == kept));
    };
    orvltest::run_fail_cases<DocXResult>(
        {orvltest::FailCase<DocXResult>{
            "DocCvPageDelete",
            [&] {
                const std::vector<uint16_t> ids = listed();
                if (beta == 0 || std::find(ids.begin(), ids.end(), beta) == ids.end()) {
                    ASSERT_EQ(DocCvPageAdd(tif.c_str(), cvr.c_str(), "Beta", &beta), DOCX_OK);
                }
            },
            [&] { return DocCvPageDelete(beta); },
            {DOCX_NO_MEMORY, DOCX_FAILED},
            whole}},
        DOCX_OK, [](const char*) {});
}

} // namespace
