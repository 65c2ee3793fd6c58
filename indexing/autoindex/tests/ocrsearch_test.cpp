// End to end: pages rendered with known text go through OCR into word
// lists, and the search ranks and marks them.
#include <map>
#include <sstream>

#include "srtest.h"

namespace {

using srtest::Hits;
using srtest::SearchDb;

struct Box {
    int left, top, right, bottom;
};

std::multimap<std::string, Box> render(const std::string& path, const std::string& line) {
    const auto r = orvltest::run({orvltest::kPython,
                                  std::string(ORVL_SOURCE_DIR) + "/tests/support/render_words.py",
                                  path, "-", "L", "1", line});
    EXPECT_EQ(0, r.exit_code) << r.err;
    std::multimap<std::string, Box> boxes;
    std::istringstream in(r.out);
    std::string w;
    Box b;
    while (in >> w >> b.left >> b.top >> b.right >> b.bottom)
        boxes.emplace(w, b);
    return boxes;
}

// OCR of one page image into the document's word list, as auto-indexing
// does it: format check, recognition, store.
std::string ocr_page(const std::string& dir, int32_t id, const std::string& image, int page) {
    const std::string conv = dir + "/F2Ocr" + std::to_string(id) + ".tif";
    int converted = -1;
    EXPECT_EQ(0, DctImgReader::InsureOCRFormat(conv.c_str(), image.c_str(), &converted));
    EXPECT_EQ(1, converted); // a grey JPEG becomes a bilevel TIFF
    DctImgReader reader(image.c_str());
    EXPECT_EQ(0, reader.ReadPage(0, conv.c_str(), page));
    reader.DetachCurrentFile();
    const std::string path = dir + "/img" + std::to_string(id) + ".dct";
    EXPECT_EQ(0, reader.Store(path.c_str()));
    return path;
}

TEST_F(SearchDb, RenderedPagesAreFoundRankedAndMarked) {
    orvltest::TempDir pages;
    const auto boxes = render(pages.file("a.jpg"), "Invoice invoices Total");
    render(pages.file("b.jpg"), "Invoice Delivery");
    render(pages.file("c.jpg"), "Letter Greeting");
    const int32_t a = 0x03000101, b = 0x03000102, c = 0x03000103;
    doc(a, 1, 1, 0, 1, ocr_page(dir_, a, pages.file("a.jpg"), 4));
    doc(b, 1, 1, 0, 1, ocr_page(dir_, b, pages.file("b.jpg"), 0));
    doc(c, 1, 1, 0, 1, ocr_page(dir_, c, pages.file("c.jpg"), 0));
    // The stored link is folded into the database folder.
    EXPECT_EQ(
        "C::/img50331905.dct\n",
        orvltest::run({"sqlite3", file_, "SELECT DCOcrLnk FROM DOCRECS WHERE DCId = 50331905"})
            .out);

    IsrQueryData q;
    q.textScope = 1;
    q.matchMode = IsrDefs::MATCH_BEGINNING;
    q.SetPatterns("invoice");
    IsrSearchInterface s(db_.get());
    IsrDocRankedDomain r;
    ASSERT_EQ(0, s.Search(&q, &all_, r));
    EXPECT_EQ((Hits{{a, 100}, {b, 50}}), hits(r));

    std::unique_ptr<const IsrViewMarking> marks;
    ASSERT_EQ(0, s.GetMarkingData(a, &marks));
    ASSERT_TRUE(marks);
    ASSERT_EQ(2, marks->Size()); // "invoice" (from "Invoice") and "invoices"
    const Box expect[] = {boxes.find("Invoice")->second, boxes.find("invoices")->second};
    for (int i = 0; i < 2; ++i) {
        const IsrViewMarker* m = marks->Get(i);
        EXPECT_EQ(4, m->page);
        EXPECT_NEAR(expect[i].left, m->left, 6) << i;
        EXPECT_NEAR(expect[i].top, m->top, 6) << i;
        EXPECT_NEAR(expect[i].right, m->right, 6) << i;
        EXPECT_NEAR(expect[i].bottom, m->bottom, 6) << i;
        EXPECT_EQ(24, m->style);
    }
}

} // namespace
