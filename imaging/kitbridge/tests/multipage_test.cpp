// MultiPageTifConvertor: container pages to image files (judged by PIL),
// and to a new container (copied pages byte for byte, converted pages as
// tiffinfo sees them).
#include <gtest/gtest.h>

#include "kbtest.h"
#include "pagecodec/imgxfile.h"
#include "testsupport.h"

using namespace kbtest;

namespace {

struct PageSetup {
    uint32_t cls, kind, w, h, x_dpi, y_dpi;
};

// A container of the pages (pattern images) and the images themselves.
void make_container(const std::string& f, const std::vector<PageSetup>& pages) {
    ImgXFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(f.c_str(), 4098, err));
    for (size_t i = 0; i < pages.size(); ++i) {
        CSImage img;
        make_image(img, pages[i].cls, pages[i].w, pages[i].h, pages[i].x_dpi);
        img.SetYResolution(pages[i].y_dpi);
        ASSERT_EQ(img.SaveTiffToPagecodec(&file, uint32_t(i + 1), 0, pages[i].kind),
                  IsrDefs::OK_STATUS);
    }
    ASSERT_TRUE(file.Close(1, err));
}

const std::vector<PageSetup> kThreePages = {
    {CSImage::CLASS_BILEVEL, CSImage::PAGE_OWN, 96, 40, 200, 200},
    {CSImage::CLASS_GREY, CSImage::PAGE_OWN, 64, 30, 100, 100},
    {CSImage::CLASS_RGB, CSImage::PAGE_OWN, 50, 20, 300, 300},
};

// Conversions keep temporary files in the instance: each test has its own.
class MultiPageTif : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
};

} // namespace

// Three pages to out.jpg: out_1.jpg (a bilevel page as grey), out_2.jpg,
// out_3.jpg; a one-page container to the path itself.
TEST_F(MultiPageTif, SaveAllNamesThePagesAfterThePath) {
    orvltest::TempDir dir;
    const std::string c = dir.file("three.tif");
    make_container(c, kThreePages);
    MultiPageTifConvertor conv;
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    EXPECT_EQ(conv.GetPageCount(), 3u);
    const std::string out = dir.file("out.jpg");
    ASSERT_EQ(conv.SaveAll(out.c_str(), 3, 1), IsrDefs::OK_STATUS);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(pil(dir.file("out_1.jpg")).summary(), "96 40 L 200 200");
    EXPECT_EQ(pil(dir.file("out_2.jpg")).summary(), "64 30 L 100 100");
    EXPECT_EQ(pil(dir.file("out_3.jpg")).summary(), "50 20 RGB 300 300");

    // Lossless targets keep every pixel.
    const std::string bmp = dir.file("page.bmp");
    ASSERT_EQ(conv.SaveAll(bmp.c_str(), 1, 1), IsrDefs::OK_STATUS);
    for (size_t i = 0; i < kThreePages.size(); ++i) {
        const PageSetup& s = kThreePages[i];
        CSImage img;
        make_image(img, s.cls, s.w, s.h, s.x_dpi);
        const Pil p = pil(dir.file("page_" + std::to_string(i + 1) + ".bmp"), "RGB");
        EXPECT_EQ(p.pixels, rgb_of(img)) << i;
    }

    const std::string one = dir.file("one.tif");
    make_container(one, {kThreePages[1]});
    ASSERT_EQ(conv.Load(one.c_str()), IsrDefs::OK_STATUS);
    const std::string single = dir.file("single.pcx");
    ASSERT_EQ(conv.SaveAll(single.c_str(), 4, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(single).summary(), "64 30 L 100 100");
    EXPECT_FALSE(exists(dir.file("single_1.pcx")));
}

// SavePage: a bilevel page to JPEG is 8-bit grey, to FlashPix RGB; a page
// in device raster coding is written too.
TEST_F(MultiPageTif, SavePageConvertsForTheTarget) {
    orvltest::TempDir dir;
    const std::string c = dir.file("c.tif");
    make_container(c, {{CSImage::CLASS_BILEVEL, CSImage::PAGE_OWN, 64, 32, 200, 200},
                       {CSImage::CLASS_BILEVEL, CSImage::PAGE_RASTER, 80, 16, 200, 100}});
    MultiPageTifConvertor conv;
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    const std::string jpg = dir.file("p.jpg"), fpx = dir.file("p.fpx"), ras = dir.file("r.tif");
    ASSERT_EQ(conv.SavePage(jpg.c_str(), 1, 3, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(jpg).summary(), "64 32 L 200 200");
    ASSERT_EQ(conv.SavePage(fpx.c_str(), 1, 2, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(fpx).mode, "RGB");
    ASSERT_EQ(conv.SavePage(ras.c_str(), 2, 5, 4), IsrDefs::OK_STATUS);
    const Pil p = pil(ras, "L");
    EXPECT_EQ(p.summary(), "80 16 1 200 100");
    CSImage img;
    make_image(img, CSImage::CLASS_BILEVEL, 80, 16, 200);
    EXPECT_EQ(p.pixels, lines_of(img));

    EXPECT_EQ(conv.SavePage(jpg.c_str(), 0, 3, 1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(conv.SavePage(jpg.c_str(), 3, 3, 1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(conv.SavePage(nullptr, 1, 3, 1), IsrDefs::PARAMETER_ERROR);
}

// Save with nothing to change copies every page's coded data unchanged.
TEST_F(MultiPageTif, SaveWithoutChangesCopiesTheCodedData) {
    orvltest::TempDir dir;
    const std::string c = dir.file("c.tif"), out = dir.file("copy.tif");
    make_container(c, {kThreePages[0],
                       kThreePages[1],
                       kThreePages[2],
                       {CSImage::CLASS_BILEVEL, CSImage::PAGE_RASTER, 80, 16, 200, 100}});
    MultiPageTifConvertor conv;
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    ASSERT_EQ(conv.Save(out.c_str(), 0, 0, CSImage::CLASS_PALETTE, 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(container_pages(out), 4u);
    for (uint32_t n = 1; n <= 4; ++n) {
        const ContainerPage a = container_page(c, n), b = container_page(out, n);
        ASSERT_TRUE(a.ok && b.ok) << n;
        EXPECT_EQ(a.encoding, b.encoding) << n;
        EXPECT_EQ(a.stored, b.stored) << n;
        EXPECT_EQ(b.x_dpi, a.x_dpi) << n;
    }
}

// Class 0 converts the grey and colour pages and copies the bilevel ones.
TEST_F(MultiPageTif, SaveAsBilevelConvertsOnlyGreyAndColourPages) {
    orvltest::TempDir dir;
    const std::string c = dir.file("c.tif"), out = dir.file("bw.tif");
    make_container(c, kThreePages);
    MultiPageTifConvertor conv;
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    ASSERT_EQ(conv.Save(out.c_str(), 0, 0, CSImage::CLASS_BILEVEL, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(container_page(out, 1).stored, container_page(c, 1).stored);
    for (uint32_t n = 2; n <= 3; ++n) {
        const ContainerPage p = container_page(out, n);
        EXPECT_EQ(p.encoding, 259u) << n;
        EXPECT_EQ(p.width, kThreePages[n - 1].w) << n;
    }
    const auto info = orvltest::run({"tiffinfo", out});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(pil(out, "", 2).summary(), "50 20 1 300 300");
}

// A fax page at 204 x 98 dpi to 200 x 200 dpi and 1728 pixels: the content
// keeps its physical width (1728 x 200 / 204 = 1694 pixels, centred in the
// 1728-pixel page) and its proportions.
TEST_F(MultiPageTif, SaveAtANewResolutionAndWidth) {
    orvltest::TempDir dir;
    const std::string c = dir.file("fax.tif"), out = dir.file("fine.tif");
    make_container(c, {{CSImage::CLASS_BILEVEL, CSImage::PAGE_OWN, 1728, 100, 204, 98}});
    MultiPageTifConvertor conv;
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    ASSERT_EQ(conv.Save(out.c_str(), 200, 200, CSImage::CLASS_BILEVEL, 1728), IsrDefs::OK_STATUS);
    // 100 * 1694 * 200 * 204 / (1728 * 200 * 98) = 204.07
    const Pil p = pil(out, "L");
    EXPECT_EQ(p.summary(), "1728 204 1 200 200");
    // The 17-pixel margins are white.
    for (uint32_t y = 0; y < 204; ++y) {
        ASSERT_EQ(p.pixels.substr(size_t(y) * 1728, 17), std::string(17, '\xff')) << y;
        ASSERT_EQ(p.pixels.substr(size_t(y) * 1728 + 1711, 17), std::string(17, '\xff')) << y;
    }
    // Halving the resolution with width 0 keeps the physical width.
    const std::string coarse = dir.file("coarse.tif");
    ASSERT_EQ(conv.Save(coarse.c_str(), 102, 49, CSImage::CLASS_BILEVEL, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(coarse).summary(), "864 50 1 102 49");
}

TEST_F(MultiPageTif, RefusedRequests) {
    orvltest::TempDir dir;
    MultiPageTifConvertor conv;
    const std::string out = dir.file("o.bmp");
    EXPECT_EQ(conv.SavePage(out.c_str(), 1, 1, 1), IsrDefs::CALL_ERROR);
    EXPECT_EQ(conv.SaveAll(out.c_str(), 1, 1), IsrDefs::CALL_ERROR);
    EXPECT_EQ(conv.Save(out.c_str(), 0, 0, 0, 0), IsrDefs::CALL_ERROR);
    EXPECT_EQ(conv.Load(nullptr), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(conv.Load(dir.file("missing.tif").c_str()), IsrDefs::PARAMETER_ERROR);
    const std::string junk = dir.file("junk.tif");
    orvltest::write_file(junk, std::string(100, 'j'));
    EXPECT_EQ(conv.Load(junk.c_str()), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(conv.GetPageCount(), 0u);
    // A container without pages.
    const std::string empty = dir.file("empty.tif");
    {
        ImgXFile f;
        int err = 0;
        ASSERT_TRUE(f.Open(empty.c_str(), 4098, err));
        ASSERT_TRUE(f.Close(1, err));
    }
    EXPECT_EQ(conv.Load(empty.c_str()), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
    const std::string c = dir.file("c.tif");
    make_container(c, {kThreePages[0]});
    ASSERT_EQ(conv.Load(c.c_str()), IsrDefs::OK_STATUS);
    EXPECT_EQ(conv.Save(nullptr, 0, 0, 0, 0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(conv.Save(dir.file("no/dir.tif").c_str(), 0, 0, 0, 0), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(conv.SavePage(dir.file("no/dir.bmp").c_str(), 1, 1, 1), IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(conv.SavePage(dir.file("x.xyz").c_str(), 1, 0, 1), IsrDefs::CORRUPTED_DOCUMENT_ERROR)
        << "no module for the name";
}
