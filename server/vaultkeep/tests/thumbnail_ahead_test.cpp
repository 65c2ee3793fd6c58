// The thumbnail made while a page's coded data is written: the lines the
// worker decodes are the page's, data that is not the page's lines is
// refused (the stored file then decides), and the stored thumbnail is the
// one made from the stored page file alone.
#include "datactx_fixture.h"
#include "halftone_pattern.h"

#include "pagecodec/imgtypes.h"
#include "pagecodec/imgxfile.h"
#include "vaultkeep/datactx.h"
#include "vaultkeep/thumbnail_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vktest {
namespace {

namespace ik = orvl::imagekit;
using orvl::vaultkeep::PreparedPage;
using orvl::vaultkeep::ThumbAhead;

// The halftone page, 1 = black.
Page halftone(uint32_t w, uint32_t h) {
    Page p;
    p.width = w;
    p.height = h;
    p.bits.assign(size_t(p.stride()) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (halftone_black(x, y, w, h))
                p.bits[size_t(y) * p.stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

Page filled(uint32_t w, uint32_t h, uint8_t byte) {
    Page p;
    p.width = w;
    p.height = h;
    p.bits.assign(size_t(p.stride()) * h, byte);
    return p;
}

struct PageCase {
    const char* name;
    Page page;
};

std::vector<PageCase> pages() {
    return {{"text", make_page(1728, 600, 3)},
            {"halftone", halftone(864, 700)},
            {"all black", filled(512, 64, 0xFF)},
            {"all white", filled(512, 64, 0x00)},
            {"one line", make_page(1728, 1, 7)}};
}

// Feeds the coded page to a worker in blocks of `block` bytes.
bool run_worker(const Page& p, const std::vector<uint8_t>& coded, uint32_t height, size_t block,
                PreparedPage* out) {
    std::unique_ptr<ThumbAhead> t =
        ThumbAhead::start(IMG_ENC_MMR, IMG_BO_LSB_FIRST, p.width, height, 200, 200);
    if (!t)
        return false;
    for (size_t at = 0; at < coded.size(); at += block)
        t->feed(coded.data() + at, uint32_t(std::min(block, coded.size() - at)));
    return t->finish(out);
}

TEST(ThumbAhead, DecodesThePageLinesAndScalesThemAsAWhole) {
    for (const PageCase& c : pages()) {
        const std::vector<uint8_t> coded = code_page(c.page, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
        ASSERT_FALSE(coded.empty()) << c.name;
        // Blocks of one byte, of an odd size and as the store's requests.
        for (size_t block : {size_t(1), size_t(333), size_t(4096)}) {
            PreparedPage got;
            ASSERT_TRUE(run_worker(c.page, coded, c.page.height, block, &got))
                << c.name << " block " << block;
            std::vector<uint8_t> lines(got.lines.get(), got.lines.get() + c.page.bits.size());
            std::vector<uint8_t> want = c.page.bits;
            for (uint8_t& b : want)
                b = uint8_t(~b); // the codec's lines are 1 = white
            EXPECT_TRUE(lines == want) << c.name << " block " << block;
            // The scaling made as the lines came is the scaling of them all.
            ASSERT_TRUE(got.scaled_ok) << c.name;
            ik::Image whole;
            ASSERT_EQ(ik::kOk, ik::scale_packed_bilevel(want.data(), c.page.stride(), c.page.width,
                                                        c.page.height, got.tw, got.th, &whole));
            ASSERT_EQ(whole.height(), got.scaled.height());
            for (uint32_t y = 0; y < whole.height(); ++y)
                EXPECT_EQ(0, std::memcmp(whole.line(y), got.scaled.line(y), whole.width()))
                    << c.name << " line " << y;
        }
    }
}

TEST(ThumbAhead, RefusesDataThatIsNotThePagesLines) {
    const Page p = make_page(512, 80, 11);
    const std::vector<uint8_t> coded = code_page(p, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
    ASSERT_GT(coded.size(), 16u);
    std::vector<uint8_t> damaged = coded;
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 8; ++i)
        damaged[i] = 0;
    const std::vector<uint8_t> cut(coded.begin(), coded.begin() + coded.size() / 2);
    struct Bad {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t height;
    } cases[] = {
        {"damaged", damaged, p.height},
        {"cut short", cut, p.height},
        {"more lines than the page", coded, p.height - 1},
        {"fewer lines than the page", coded, p.height + 1},
        {"nothing", {}, p.height},
    };
    for (const Bad& b : cases) {
        PreparedPage got;
        EXPECT_FALSE(run_worker(p, b.data, b.height, 4096, &got)) << b.name;
    }
    // Widths the codec's lines do not give as whole bytes, and codings it
    // does not take, get no worker.
    EXPECT_EQ(nullptr, ThumbAhead::start(IMG_ENC_MMR, IMG_BO_LSB_FIRST, 500, 10, 200, 200));
    EXPECT_EQ(nullptr, ThumbAhead::start(IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, 512, 10, 200, 200));
    EXPECT_EQ(nullptr, ThumbAhead::start(IMG_ENC_MMR, IMG_BO_LSB_FIRST, 512, 0, 200, 200));
}

TEST(ThumbAhead, LetGoWithoutAnEndStopsTheWorker) {
    const Page p = make_page(1728, 300, 5);
    const std::vector<uint8_t> coded = code_page(p, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
    std::unique_ptr<ThumbAhead> t =
        ThumbAhead::start(IMG_ENC_MMR, IMG_BO_LSB_FIRST, p.width, p.height, 200, 200);
    ASSERT_NE(nullptr, t);
    t->feed(coded.data(), uint32_t(coded.size() / 2));
    t.reset(); // joins; ASan and TSan judge the rest
}

class ThumbAheadStore : public DataTest {};

// The thumbnail the store makes of a page file alone (no worker), as a read
// of it gives it: the pixel data after the bitmap headers.
std::vector<uint8_t> thumbnail_from_file(const Page& p, const std::vector<uint8_t>& coded,
                                         const std::string& dir) {
    const std::string page = dir + "/alone.tif", bmp = dir + "/alone.thm";
    ImgXFile f;
    int err = 0;
    EXPECT_TRUE(f.Open(page.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, err));
    EXPECT_TRUE(f.InitializePageWrite(1, IMG_ENC_MMR, IMG_ENC_MMR, p.width, p.height, IMG_RES_INCH,
                                      200000, 200000, IMG_BO_LSB_FIRST, IMG_BO_MSB_FIRST, err));
    EXPECT_TRUE(f.WritePageData(coded.data(), uint32_t(coded.size()), err));
    EXPECT_TRUE(f.EndPage(err));
    EXPECT_TRUE(f.Close(1, err));
    std::vector<uint8_t> out;
    if (orvl::vaultkeep::build_thumbnail(page, 8, bmp) != SM_OK)
        return out;
    const std::string b = orvltest::read_file(bmp);
    if (b.size() < 14)
        return out;
    const uint32_t offset = uint32_t(uint8_t(b[10])) | uint32_t(uint8_t(b[11])) << 8 |
                            uint32_t(uint8_t(b[12])) << 16 | uint32_t(uint8_t(b[13])) << 24;
    if (offset <= b.size())
        out.assign(b.begin() + offset, b.end());
    return out;
}

TEST_F(ThumbAheadStore, ThumbnailIsTheOneMadeFromThePageFileAlone) {
    // Whole pages (made ahead) and damaged ones (the worker gives up and the
    // stored file decides): the same bytes either way.
    std::vector<PageCase> all = pages();
    const Page p = make_page(512, 80, 11);
    std::vector<uint8_t> cut = code_page(p, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> damaged = code_page(p, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 8; ++i)
        damaged[i] = 0;
    struct Stored {
        std::string name;
        Page page;
        std::vector<uint8_t> coded;
    };
    std::vector<Stored> cases;
    for (const PageCase& c : all)
        cases.push_back({c.name, c.page, code_page(c.page, IMG_ENC_MMR, IMG_BO_LSB_FIRST)});
    cases.push_back({"cut short", p, cut});
    cases.push_back({"damaged", p, damaged});
    orvltest::TempDir dir;
    for (const Stored& c : cases) {
        const std::vector<uint8_t> want = thumbnail_from_file(c.page, c.coded, dir.path());
        ASSERT_FALSE(want.empty()) << c.name;
        ObjectId id = 0;
        StoreHandle h = new_document(c.page.width, c.page.height, &id);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(SM_OK, write_through(h, 8, 1, 3, c.coded)) << c.name;
        uint16_t code = 0;
        EXPECT_TRUE(read_through(h, 128, 1, &code) == want) << c.name;
        EXPECT_EQ(SM_OK, code) << c.name;
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    }
    EXPECT_TRUE(files_with(doc_dir(), "~").empty()); // no working file left
}

} // namespace
} // namespace vktest
