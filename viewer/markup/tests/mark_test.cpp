// Search-hit marks on the test host: a rectangle grown and shown in a grab
// (judged by PIL), words of annotation texts, colours that would not show,
// the flags, and the bad input of each.
#include "markup_fixture.h"

#include "failalloc.h"

#include <cmath>
#include <sstream>

using namespace markuptest;
using orvl::annothost::AnnotHost;

namespace {

std::vector<std::array<int, 5>> marks(orvl::annothost::HostPageData& data) {
    std::vector<std::array<int, 5>> out;
    if (!data.MarkingLayer())
        return out;
    data.MarkingLayer()->ToolkitPage().Visit([&](ak::ObjectId, const ak::Object& o) {
        out.push_back({o.left, o.top, o.right, o.bottom, int(o.fill_color)});
        return true;
    });
    return out;
}

} // namespace

TEST_F(MarkupTest, ARectangleMarkIsGrownShownAndCleared) {
    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    auto& data = *host.Data();
    ASSERT_EQ(data.Mark(100, 160, 300, 220, 0x18), IsrDefs::OK_STATUS);
    EXPECT_EQ(marks(data), (std::vector<std::array<int, 5>>{{85, 145, 315, 235, 0x00FFFF}}));
    const char* script = R"(
from PIL import Image
import sys
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
px = im.load()
pts = [(x, y) for x in range(w) for y in range(h)
       if px[x, y][0] > 200 and px[x, y][1] > 200 and px[x, y][2] < 60]
print(*((min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts),
         max(p[1] for p in pts)) if pts else ('none',)))
)";
    const std::string png = dir.file("marked.png");
    ASSERT_TRUE(orvl::guitest::save_png(&host, png));
    auto r = orvltest::run({orvltest::kPython, "-c", script, png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "85 145 314 234\n");
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_MARKING), 1);

    ASSERT_EQ(data.Clear(100, 160, 300, 220), IsrDefs::OK_STATUS);
    // The last mark is gone; the layer stays.
    ASSERT_NE(data.MarkingLayer(), nullptr);
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_MARKING), 0);
    ASSERT_TRUE(orvl::guitest::save_png(&host, png));
    r = orvltest::run({orvltest::kPython, "-c", script, png});
    EXPECT_EQ(r.out, "none\n") << r.err;
    EXPECT_EQ(data.Clear(100, 160, 300, 220), IsrDefs::PARAMETER_ERROR);
    // A mark of a flat rectangle grows by one pixel.
    ASSERT_EQ(data.Mark(10, 10, 50, 12, 0x11), IsrDefs::OK_STATUS);
    EXPECT_EQ(marks(data), (std::vector<std::array<int, 5>>{{9, 9, 51, 13, 0x0000FF}}));
}

TEST_F(MarkupTest, WordsOfTextsAreMarkedInAColourThatShows) {
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    add(page, ak::kArrow, 300, 200, 350, 250); // not a text: not counted
    ak::ObjectId text = add(page, ak::kText, 20, 20, 380, 120);
    ASSERT_EQ(page.SetText(text, "first note\r\nsecond line"), ak::kOk);
    auto& data = *host.Data();
    ASSERT_EQ(data.Mark(0, 0, 0, 0, 0x14), IsrDefs::OK_STATUS);  // word 0, white
    ASSERT_EQ(data.Mark(0, 1, 0, 0, 0x14), IsrDefs::OK_STATUS);  // word 1
    ASSERT_EQ(data.Mark(0, 2, 0, 0, 0x14), IsrDefs::OK_STATUS);  // word 2, next line
    ASSERT_EQ(data.Mark(0, 99, 0, 0, 0x14), IsrDefs::OK_STATUS); // past the end: empty word
    auto m = marks(data);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_LT(m[0][0], 20); // the first word starts at the text
    EXPECT_LT(m[0][2], m[1][2]);
    EXPECT_GT(m[1][0], m[0][0] + 20);                // "note" lies after "first "
    EXPECT_EQ(m[0][1], m[1][1]);                     // on one line
    EXPECT_GT(m[2][1], m[0][1] + 10);                // "second" a line lower
    EXPECT_LT(m[2][0], m[1][0]);                     // at the line's start
    EXPECT_LT(m[3][2] - m[3][0], m[1][2] - m[1][0]); // nothing to measure
    EXPECT_EQ(m[0][4], 0xFFFFFF);
    ASSERT_EQ(data.Clear(0, 0, 0, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(marks(data).size(), 3u);
    EXPECT_EQ(data.Mark(1, 0, 0, 0, 0x18), IsrDefs::PARAMETER_ERROR); // one text only
    EXPECT_EQ(data.Clear(1, 0, 0, 0), IsrDefs::PARAMETER_ERROR);

    // Yellow on yellow text turns cyan; on a yellow box with cyan text magenta.
    page.SetLineColor(text, orvl::markup::ColorValue(IsrDefs::COLOR_YELLOW));
    ak::ObjectId box = add(page, ak::kBoxedText, 20, 150, 300, 200);
    page.SetText(box, "boxed");
    page.SetLineColor(box, orvl::markup::ColorValue(IsrDefs::COLOR_CYAN));
    page.SetFillColor(box, orvl::markup::ColorValue(IsrDefs::COLOR_YELLOW));
    ASSERT_EQ(data.Clear(), IsrDefs::OK_STATUS);
    ASSERT_EQ(data.Mark(0, 0, 0, 0, 0x18), IsrDefs::OK_STATUS);
    ASSERT_EQ(data.Mark(1, 0, 0, 0, 0x18), IsrDefs::OK_STATUS);
    m = marks(data);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0][4], 0xFFFF00); // cyan
    EXPECT_EQ(m[1][4], 0xFF00FF); // magenta
    // Both layers count.
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_BOTH), 3 + 2);

    // A page whose scale is 0 cannot place a word.
    const std::string art = dir.file("w.art");
    ASSERT_EQ(data.Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    for (double scale : {0.0, std::nan("")}) {
        orvl::annothost::HostPageData flat(nullptr, nullptr, 400, 300, art.c_str(), 0, 1.0, 200,
                                           scale, 1.0);
        EXPECT_EQ(flat.Mark(0, 0, 0, 0, 0x18), IsrDefs::PARAMETER_ERROR) << scale;
        EXPECT_EQ(flat.GetObjectCount(AnnotDefs::REF_MARKING), 0);
    }
}

TEST_F(MarkupTest, MarkFlagsAndBadRectangles) {
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    auto& data = *host.Data();
    // Removal without a marking layer has nothing to remove from.
    EXPECT_EQ(data.Mark(100, 100, 200, 200, 0x08), IsrDefs::CALL_ERROR);
    EXPECT_EQ(data.Clear(100, 100, 200, 200), IsrDefs::CALL_ERROR);
    EXPECT_EQ(data.Mark(100, 100, 200, 200, 0x30), IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(data.Mark(100, 100, 200, 200, 0x18), IsrDefs::OK_STATUS);
    const long bad[][4] = {{300, 220, 100, 160}, {100, 220, 300, 160}, {300, 160, 100, 220},
                           {-10, 5, -20, 0},     {5, 5, 0, 0},         {1L << 40, 0, 1L << 41, 5}};
    for (const auto& b : bad)
        EXPECT_EQ(data.Mark(b[0], b[1], b[2], b[3], 0x18), IsrDefs::PARAMETER_ERROR)
            << b[0] << "," << b[1] << "," << b[2] << "," << b[3];
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_MARKING), 1);
    // Without add: removes one.
    ASSERT_EQ(data.Mark(100, 100, 200, 200, 0x08), IsrDefs::OK_STATUS);
    EXPECT_EQ(data.GetObjectCount(AnnotDefs::REF_MARKING), 0);
    ASSERT_EQ(data.Mark(100, 100, 200, 200, 0x18), IsrDefs::OK_STATUS);
    ASSERT_EQ(data.Mark(0, 0, 0, 0, 0x20), IsrDefs::OK_STATUS);
    EXPECT_EQ(data.MarkingLayer(), nullptr);
    // The block flag: nothing marked.
    AnnotPageData::SetBlockAnnotChangesMode(1);
    EXPECT_EQ(data.Mark(100, 100, 200, 200, 0x18), IsrDefs::OK_STATUS);
    AnnotPageData::SetBlockAnnotChangesMode(0);
    EXPECT_EQ(data.MarkingLayer(), nullptr);
    // Marks follow the zoom and the revert drops them.
    ASSERT_EQ(data.Mark(100, 100, 200, 200, 0x18), IsrDefs::OK_STATUS);
    host.Zoom(2.0);
    EXPECT_EQ(data.MarkingLayer()->ToolkitPage().shown_width, 800);
    ASSERT_EQ(data.Revert(dir.file("a.art").c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(data.MarkingLayer(), nullptr);
}

// Marking with each allocation failing in turn: 11 with no mark left behind,
// or the mark as without a failure.
TEST_F(MarkupTest, MarkWithoutMemoryAnswersElevenAndLeavesNoMark) {
    AnnotHost host(400, 300);
    const std::string art = dir.file("a.art");
    host.Open(art.c_str(), 0);
    auto& data = *host.Data();
    const std::vector<std::array<int, 5>> one = {{85, 145, 315, 235, 0x00FFFF}};
    const int failures = orvltest::fail_each_allocation_of(
        [&] { ASSERT_EQ(data.Revert(art.c_str(), 0), IsrDefs::OK_STATUS); },
        [&] { return data.Mark(100, 160, 300, 220, 0x18); },
        [&](long n, IsrDefs::ISTAT r, bool failed) {
            if (r == IsrDefs::MEMORY_ALLOCATION_ERROR) {
                EXPECT_TRUE(failed) << n;
                EXPECT_TRUE(marks(data).empty()) << n;
                return;
            }
            ASSERT_EQ(r, IsrDefs::OK_STATUS) << n;
            EXPECT_EQ(marks(data), one) << n;
        });
    EXPECT_GT(failures, 1);
}
