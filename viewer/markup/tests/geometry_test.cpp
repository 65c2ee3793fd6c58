// Geometry, burn-in and printing of the annotation layers on the test host:
// quarter turns in the image's direction with their undo, crops, scales,
// burns into one-bit pages saved by pagecodec (judged by tiffinfo and PIL)
// and colour pages, a print into a PDF (judged by pdftoppm and PIL), and
// the bad input of each.
#include "markup_fixture.h"

#include "pagecodec/imgxfile.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <limits>
#include <sstream>

using namespace markuptest;
using orvl::annothost::AnnotHost;
using orvl::annothost::HostPageData;

namespace {

// Checks that an annotation page follows its image through turns, mirrors, crops and scales, and
// that its objects land on the expected pixels when burned or printed. A test opens an AnnotHost,
// adds objects at image pixels through the engine page, calls the host's page data and then
// compares stored rectangles, object descriptions, image size or rendered pixels. The turn helpers
// work out expected positions apart from the tested code. Where an undo is to cover the host's own
// operation too, RegisterAppOper comes after the annotation change and before the undo. The rect
// helper answers four times -1 for an object that is gone.
std::array<int, 4> rect(const ak::Page& page, ak::ObjectId id) {
    const ak::Object* o = page.Find(id);
    return o ? std::array<int, 4>{o->left, o->top, o->right, o->bottom}
             : std::array<int, 4>{-1, -1, -1, -1};
}

// A point turned clockwise by a quarter-turn angle on a w x h image.
std::pair<int, int> turn(int x, int y, int angle, int w, int h) {
    // The size passed in is the one before the turn. On a 400 x 300 image, 90 degrees sends (50,
    // 100) to (300 - 100, 50) = (200, 50), and 270 sends it to (100, 400 - 50) = (100, 350). An
    // angle other than 90, 180 or 270 leaves the point in place.
    switch (angle) {
    case 90:
        return {h - y, x};
    case 180:
        return {w - x, h - y};
    case 270:
        return {y, w - x};
    default:
        return {x, y};
    }
}

// The bounding box of a rectangle turned the same way.
std::array<int, 4> turn_box(std::array<int, 4> r, int angle, int w, int h) {
    // Two opposite corners are enough, but after a turn they need not be top-left and bottom-right
    // any more, hence the sorting below. On 400 x 300 at 90 degrees, (20, 20)-(200, 60) gives
    // (280, 20) and (240, 200), sorted to 240, 20, 280, 200.
    auto [x1, y1] = turn(r[0], r[1], angle, w, h);
    auto [x2, y2] = turn(r[2], r[3], angle, w, h);
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

} // namespace

TEST_F(MarkupTest, AnglesActAsQuarterTurnsInTheImagesDirection) {
    // The pairs fit rounding to the nearest quarter turn with halves going up, after whole turns
    // are taken off: 45 acts as 90, 315 goes up to 360 and so acts as 0, and -450 is 270 once two
    // turns are added.
    const struct {
        double degrees;
        int acts;
    } cases[] = {{450, 90}, {190, 180}, {330, 0}, {45, 90}, {315, 0}, {-450, 270}, {270, 270}};
    for (const auto& c : cases) {
        // A new host for each angle, since turns add up on a page and change its size; the
        // expected values assume an unturned 400 x 300 image.
        AnnotHost host(400, 300);
        host.Open(dir.file("a.art").c_str(), 0);
        ak::Page& page = host.EnginePage();
        ak::ObjectId arrow = add(page, ak::kArrow, 50, 100, 250, 150);
        ak::ObjectId text = add(page, ak::kText, 20, 20, 200, 60);
        ASSERT_EQ(host.Data()->Rotate(c.degrees, 0, 0), IsrDefs::OK_STATUS) << c.degrees;
        // Only an odd number of quarter turns exchanges width and height; 0 and 180 keep 400 x
        // 300.
        const bool swap = c.acts == 90 || c.acts == 270;
        EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), swap ? 300 : 400) << c.degrees;
        EXPECT_EQ(host.Data()->PrimaryLayer()->ImageHeight(), swap ? 400 : 300) << c.degrees;
        // The arrow's tail and head turn with the image, clockwise.
        auto [tx, ty] = turn(50, 100, c.acts, 400, 300);
        auto [hx, hy] = turn(250, 150, c.acts, 400, 300);
        // An arrow's rectangle is not sorted: left and top hold the tail, right and bottom the
        // head. At 180 degrees it becomes 350, 200, 150, 150, with left greater than right;
        // sorting it would turn the arrow round.
        EXPECT_EQ(rect(page, arrow), (std::array<int, 4>{tx, ty, hx, hy})) << c.degrees;
        // The text's box turns; the text is drawn level in it.
        EXPECT_EQ(rect(page, text), turn_box({20, 20, 200, 60}, c.acts, 400, 300)) << c.degrees;
    }
}

TEST_F(MarkupTest, ANewSizeOfZeroIsTheTurnedSizeAndRotationUndoesInOneCall) {
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    add(page, ak::kArrow, 50, 100, 250, 150);
    // Taken before the first of two turns, so that it can match again only when both have been
    // undone.
    const auto before = describe(page);
    ASSERT_EQ(host.Data()->Rotate(180, 0, 0), IsrDefs::OK_STATUS);
    // Half a turn keeps the size, so this width alone would not show that anything happened; the
    // description compared at the end covers the objects.
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 400);
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    ASSERT_EQ(host.Data()->Rotate(90, 0, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 300);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageHeight(), 400);
    // The host turns its image and registers it: one undo call takes back
    // the annotations' turn and size and tells the host to undo its own.
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    // Starts at a value the undo is not expected to give, so that the 1 checked below must have
    // been written by the call.
    int out = -1;
    ASSERT_EQ(host.Data()->UndoUserOperation(&out), IsrDefs::OK_STATUS);
    EXPECT_EQ(out, 1);
    // Only the quarter turn is taken back here: 300 x 400 returns to 400 x 300, while the half
    // turn before it waits for the second undo call.
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 400);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageHeight(), 300);
    ASSERT_EQ(host.Data()->UndoUserOperation(&out), IsrDefs::OK_STATUS);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(describe(page), before);

    // A mirror turns the arrow left-right across the middle.
    ak::ObjectId a = add(page, ak::kArrow, 10, 20, 110, 40);
    ASSERT_EQ(host.Data()->Flip(AnnotDefs::FLIP_HORIZONTAL), IsrDefs::OK_STATUS);
    // On the width of 400 each x becomes 400 - x: 10 gives 390 and 110 gives 290. The tail stays
    // in left, so left is now greater than right.
    EXPECT_EQ(rect(page, a), (std::array<int, 4>{390, 20, 290, 40}));
    ASSERT_EQ(host.Data()->Flip(AnnotDefs::FLIP_VERTICAL), IsrDefs::OK_STATUS);
    // The second mirror works on the result of the first: x stays at 390 and 290, and y becomes
    // 300 - y, so 20 gives 280 and 40 gives 260.
    EXPECT_EQ(rect(page, a), (std::array<int, 4>{390, 280, 290, 260}));
}

TEST_F(MarkupTest, AnglesThatAreNotFiniteAreRefusedAndHugeOnesEnd) {
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    add(host.EnginePage(), ak::kArrow, 50, 100, 250, 150);
    // Compared after every refused angle, so that a turn which moved objects before reporting the
    // error would be noticed.
    const auto before = describe(host.EnginePage());
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        EXPECT_EQ(host.Data()->Rotate(bad, 0, 0), IsrDefs::PARAMETER_ERROR) << bad;
        EXPECT_EQ(describe(host.EnginePage()), before);
    }
    // The angle is good here; the negative new width alone causes the refusal. Zero is different,
    // as it asks for the turned size.
    EXPECT_EQ(host.Data()->Rotate(90, -1, 10), IsrDefs::PARAMETER_ERROR);
    // 1e300 is a whole number of turns plus some angle: reduced at once.
    EXPECT_EQ(host.Data()->Rotate(1e300, 0, 0), IsrDefs::OK_STATUS);
}

TEST_F(MarkupTest, CropKeepsByTypeAndCutsHighlighters) {
    AnnotHost host(1000, 1000);
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    // Crop (100, 100)-(200, 200): width and height 100.
    ak::ObjectId box = add(page, ak::kBoxedText, 100, 120, 340, 160); // r = 2.4 < 2.5
    // The r values in these remarks fit the distance from the crop's left edge to the object's
    // right edge, divided by the crop's width: (400 - 100) / 100 = 3.0 here. The object's own
    // width is not what counts, as the kShape9 below shows: it is 170 wide, yet (320 - 100) / 100
    // = 2.2.
    ak::ObjectId arrow = add(page, ak::kArrow, 100, 150, 400, 160);   // r = 3.0
    ak::ObjectId fill = add(page, ak::kFilledRect, 150, 150, 500, 180);
    ak::ObjectId inside = add(page, ak::kShape7, 120, 110, 180, 190);
    ak::ObjectId away = add(page, ak::kText, 600, 600, 700, 650);
    ak::ObjectId stamp_like = add(page, ak::kShape9, 150, 150, 320, 160); // r = 2.2 >= 1.5
    ASSERT_EQ(host.Data()->Crop(100, 100, 200, 200), IsrDefs::OK_STATUS);
    // Kept whole and only moved by the crop's corner, -100 in both directions. Its right edge at
    // 240 therefore lies beyond the new page width of 100.
    EXPECT_EQ(rect(page, box), (std::array<int, 4>{0, 20, 240, 60}));
    EXPECT_EQ(page.Find(arrow), nullptr);
    // The highlight is cut at the crop's right edge before the move: 150 to 500 becomes 150 to 200
    // and then 50 to 100. Its height lies inside the crop and is kept.
    EXPECT_EQ(rect(page, fill), (std::array<int, 4>{50, 50, 100, 80}));
    EXPECT_EQ(rect(page, inside), (std::array<int, 4>{20, 10, 80, 90}));
    EXPECT_EQ(page.Find(away), nullptr);
    EXPECT_EQ(page.Find(stamp_like), nullptr);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 100);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageHeight(), 100);
    // The crop cannot be undone in the annotations.
    int out = 0;
    host.Data()->UndoUserOperation(&out);
    // The undo is passed on to the host although the annotations have nothing to take back; the
    // boxed text, the highlight and kShape7 remain as the crop left them.
    EXPECT_EQ(out, 1);
    EXPECT_EQ(page.Count(), 3u);
}

TEST_F(MarkupTest, CropsThatAreEmptyInvertedOrOffThePageChangeNothing) {
    AnnotHost host(400, 300);
    host.Open(dir.file("a.art").c_str(), 0);
    add(host.EnginePage(), ak::kArrow, 50, 100, 250, 150);
    const auto before = describe(host.EnginePage());
    // In order: no width, no height, left and right exchanged, top and bottom exchanged, then four
    // rectangles outside the page. Of those, three only touch an edge or corner, such as one
    // starting at x = 400 on a page 400 wide; sharing no area counts as off the page.
    const std::array<int, 4> bad[] = {
        {100, 100, 100, 200}, {100, 100, 200, 100}, {200, 100, 100, 200}, {100, 200, 200, 100},
        {400, 0, 500, 100},   {0, 300, 100, 400},   {-300, -300, 0, 0},   {-50, 10, -10, 20},
    };
    for (const auto& r : bad) {
        EXPECT_EQ(host.Data()->Crop(r[0], r[1], r[2], r[3]), IsrDefs::PARAMETER_ERROR)
            << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
        EXPECT_EQ(describe(host.EnginePage()), before);
        // The description holds objects only, so the image size needs a check of its own.
        EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 400);
    }
    // The block flag is off again: changes go through.
    EXPECT_EQ(host.Data()->Crop(0, 0, 200, 200), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 200);
}

TEST_F(MarkupTest, ScalingAtHalfTheResolutionKeepsFontSizesInPoints) {
    AnnotHost host(400, 300, 200);
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    ak::ObjectId text = add(page, ak::kText, 20, 40, 220, 100);
    ak::Font f;
    // The height is negative and must keep its sign when scaled: -32 at factor 0.5 becomes -16.
    f.height = -32;
    ASSERT_EQ(page.SetFont(text, f), ak::kOk);
    ASSERT_EQ(host.Data()->Scale(0.5, 0.5, 100), IsrDefs::OK_STATUS);
    EXPECT_EQ(rect(page, text), (std::array<int, 4>{10, 20, 110, 50}));
    // 32 pixels at 200 dpi and 16 at 100 dpi are both 11.52 points.
    EXPECT_EQ(page.Find(text)->font.height, -16);
    EXPECT_EQ(page.dpi, 100);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 200);
    // Undoable: one undo call scales back, fonts, resolution and size too.
    ASSERT_EQ(host.Data()->ScaleUndoable(2.0, 2.0, 200), IsrDefs::OK_STATUS);
    // The resolution goes from 100 back to 200 along with the factor 2, so the pixel height
    // doubles and the size in points stays the same.
    EXPECT_EQ(page.Find(text)->font.height, -32);
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    int out = 0;
    ASSERT_EQ(host.Data()->UndoUserOperation(&out), IsrDefs::OK_STATUS);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(page.Find(text)->font.height, -16);
    EXPECT_EQ(page.dpi, 100);
    EXPECT_EQ(host.Data()->PrimaryLayer()->ImageWidth(), 200);
    EXPECT_EQ(rect(page, text), (std::array<int, 4>{10, 20, 110, 50}));
    // To a size: the factors follow from the image size.
    ASSERT_EQ(host.Data()->Scale(400L, 300L, 0), IsrDefs::OK_STATUS);
    // The undo left an image of 200 x 150, so 400 x 300 means a factor of 2 both ways and the text
    // returns to its first rectangle.
    EXPECT_EQ(rect(page, text), (std::array<int, 4>{20, 40, 220, 100}));

    const auto before = describe(page);
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        // Each factor is tried alone beside a good one, so that checking just the first or just
        // the second would not pass.
        EXPECT_EQ(host.Data()->Scale(bad, 1.0, 0), IsrDefs::PARAMETER_ERROR) << bad;
        EXPECT_EQ(host.Data()->Scale(1.0, bad, 0), IsrDefs::PARAMETER_ERROR) << bad;
        EXPECT_EQ(host.Data()->ScaleUndoable(bad, bad, 0), IsrDefs::PARAMETER_ERROR) << bad;
    }
    // The L suffix selects the overload that takes a size in pixels; plain doubles would be read
    // as factors.
    EXPECT_EQ(host.Data()->Scale(0L, 300L, 0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(describe(page), before);
    // A page of no width cannot give factors.
    HostPageData empty(nullptr, nullptr, 0, 0, dir.file("b.art").c_str(), 0, 1.0, 200, 1, 1);
    EXPECT_EQ(empty.Scale(100L, 100L, 0), IsrDefs::PARAMETER_ERROR);
}

TEST_F(MarkupTest, OneBitBurnWithTheRecolourFlagSavedAsGroupFour) {
    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    ASSERT_TRUE(orvltest::have_program("tiffinfo"));
    AnnotHost host(1728, 2200, 200);
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    ak::ObjectId arrow = add(page, ak::kArrow, 100, 100, 900, 500);
    page.SetThickness(arrow, 6);
    ak::ObjectId mark = add(page, ak::kFilledRect, 480, 990, 720, 1030);
    ASSERT_EQ(page.Find(mark)->fill_color, 0x00FFFFu); // yellow
    // The page: a line of "text" under the highlight.
    QImage image(1728, 2200, QImage::Format_Mono);
    // Index 0 is white and 1 is black, so fill(0) makes white paper and setPixel with 1 draws ink.
    // The pixelIndex check at the end relies on the same table.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    // One-pixel strokes at x = 500, 503, 506 and so on, in rows 1005 to 1014. Thus 503 and 599 are
    // strokes, 501 is a gap, and y = 998 is inside the highlight but above the text.
    for (int y = 1005; y < 1015; ++y)
        for (int x = 500; x < 700; x += 3)
            image.setPixel(x, y, 1);
    ASSERT_EQ(host.Data()->BurnInAnnotation(&image, 1, 1.0f, AnnotDefs::REF_BOTH),
              IsrDefs::OK_STATUS);

    const std::string tif = dir.file("burnt.tif");
    ImgXFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(tif.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, err));
    ASSERT_TRUE(file.InitializePageWrite(1, IMG_ENC_BILEVEL, IMG_ENC_MMR, 1728, 2200, 200, 200,
                                         IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST, err));
    // A row is 1728 / 8 = 216 bytes. That is a multiple of four, so QImage adds no padding, and
    // Format_Mono keeps the leftmost pixel in the highest bit, as the MSB_FIRST arguments tell the
    // writer.
    for (int y = 0; y < 2200; ++y)
        ASSERT_TRUE(file.WritePageData(image.constScanLine(y), 216, err));
    ASSERT_TRUE(file.EndPage(err));
    ASSERT_TRUE(file.Close(1, err));

    auto info = orvltest::run({"tiffinfo", tif});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 2200"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out;
    const char* script = R"(
from PIL import Image
import sys
im = Image.open(sys.argv[1]).convert('L')
px = im.load()
# the arrow's middle, the text strokes, the gaps between them, the outline
print(px[500, 300], px[503, 1010], px[599, 1010], px[501, 1010], px[600, 998], px[480, 1010])
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, tif});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The arrow's middle is halfway between (100, 100) and (900, 500). The text strokes stay black
    // and the gaps white, so the highlighted text is still readable, and only the highlight's
    // outline at x = 480 is drawn in black.
    EXPECT_EQ(r.out, "0 0 0 255 255 0\n");

    // Without the flag the highlighter fills its box black.
    QImage plain(1728, 2200, QImage::Format_Mono);
    plain.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    plain.fill(0);
    ASSERT_EQ(host.Data()->BurnInAnnotation(&plain, 0, 1.0f, AnnotDefs::REF_PRIMARY),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(plain.pixelIndex(600, 998), 1);
}

TEST_F(MarkupTest, RecolouringBurnsGreenIsUndoneAndNeverStored) {
    AnnotHost host(400, 300);
    const std::string art = dir.file("a.art");
    host.Open(art.c_str(), 0);
    ak::Page& page = host.EnginePage();
    ak::ObjectId arrow = add(page, ak::kArrow, 50, 150, 350, 150);
    page.SetThickness(arrow, 6);
    page.SetLineColor(arrow, orvl::markup::ColorValue(IsrDefs::COLOR_YELLOW));
    ak::ObjectId red = add(page, ak::kArrow, 50, 250, 350, 250);
    page.SetThickness(red, 6);
    // The order matters: the flagged burn leaves the stored arrow green, and the checks after the
    // loop expect that state. The plain burn must therefore come first, while the arrow is still
    // yellow.
    for (int flag : {0, 1}) {
        QImage image(400, 300, QImage::Format_RGB888);
        image.fill(Qt::white);
        ASSERT_EQ(host.Data()->BurnInAnnotation(&image, flag, 1.0f, AnnotDefs::REF_BOTH),
                  IsrDefs::OK_STATUS);
        const QColor c = image.pixelColor(150, 150);
        // Colour values keep red in the low byte, QColor takes red first: the stored 0x00FFFF is
        // QColor(255, 255, 0). Only yellow is replaced by green; the red arrow is burned red with
        // either flag.
        EXPECT_EQ(c, flag ? QColor(0, 255, 0) : QColor(255, 255, 0)) << flag;
        EXPECT_EQ(image.pixelColor(150, 250), QColor(255, 0, 0)) << flag;
    }
    // The recoloured arrow shows green until the burn is undone, but a save
    // in between keeps the user's yellow.
    EXPECT_EQ(page.Find(arrow)->line_color, 0x00FF00u);
    ASSERT_EQ(host.Data()->Save(art.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(page.Find(arrow)->line_color, 0x00FF00u);
    {
        // Separate page data reads the file back, so the colours seen are those stored and not
        // those still held by the host's page.
        HostPageData saved(nullptr, nullptr, 400, 300, art.c_str(), 0, 1.0, 200, 1, 1);
        const ak::Page& p = saved.PrimaryLayer()->ToolkitPage();
        std::vector<uint32_t> colours;
        p.Visit([&](ak::ObjectId, const ak::Object& o) {
            colours.push_back(o.line_color);
            return true;
        });
        EXPECT_EQ(colours, (std::vector<uint32_t>{0x00FFFF, 0x0000FF}));
    }
    int out = 0;
    ASSERT_EQ(host.Data()->UndoUserOperation(&out), IsrDefs::OK_STATUS);
    // The burn is taken back as an operation of its own, without RegisterAppOper, and the layer
    // must keep no burn colours afterwards.
    EXPECT_EQ(page.Find(arrow)->line_color, 0x00FFFFu);
    EXPECT_TRUE(host.Data()->PrimaryLayer()->BurnColors().empty());

    // Bad targets and scales burn nothing.
    QImage image(400, 300, QImage::Format_RGB888);
    image.fill(Qt::white);
    EXPECT_EQ(host.Data()->BurnInAnnotation(nullptr, 0, 1.0f, 3), IsrDefs::PARAMETER_ERROR);
    for (float bad : {0.0f, -1.0f, std::nanf(""), float(INFINITY)})
        EXPECT_EQ(host.Data()->BurnInAnnotation(&image, 0, bad, 3), IsrDefs::PARAMETER_ERROR)
            << bad;
    QImage other(40, 30, QImage::Format_Indexed8);
    EXPECT_EQ(host.Data()->BurnInAnnotation(&other, 0, 1.0f, 3), IsrDefs::PARAMETER_ERROR);
    // This point lies on the red arrow, so it would be coloured had one of the refused calls drawn
    // before checking its arguments.
    EXPECT_EQ(image.pixelColor(150, 250), QColor(255, 255, 255));
    // On grey pages too; a vertical scale puts objects on the scaled height.
    QImage grey(400, 150, QImage::Format_Grayscale8);
    grey.fill(255);
    ASSERT_EQ(host.Data()->BurnInAnnotation(&grey, 0, 0.5f, 3), IsrDefs::OK_STATUS);
    // At the vertical scale 0.5 the red arrow moves from y = 250 to 125 and the yellow one from
    // 150 to 75. With qGray's weights red comes to about 87 and yellow to about 215, which gives
    // the limits used here.
    EXPECT_LT(qGray(grey.pixel(150, 125)), 128);
    EXPECT_GT(qGray(grey.pixel(150, 75)), 180); // the yellow arrow, light grey
    EXPECT_LT(qGray(grey.pixel(150, 75)), 250);
    EXPECT_EQ(qGray(grey.pixel(150, 100)), 255);
}

TEST_F(MarkupTest, PrintedAtZoomHalfTheObjectsAreAtImageScale) {
    ASSERT_TRUE(orvltest::have_program("pdftoppm"));
    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    AnnotHost host(400, 300, 200);
    host.Open(dir.file("a.art").c_str(), 0, 0.5);
    ak::Page& page = host.EnginePage();
    ak::ObjectId arrow = add(page, ak::kArrow, 50, 100, 250, 150);
    page.SetThickness(arrow, 4);
    page.Select(arrow, true); // selection handles are never printed
    add(page, ak::kFilledRect, 200, 200, 300, 260);

    const std::string pdf = dir.file("print.pdf");
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        // The paper of 2.0 x 1.5 inches at 200 dpi is 400 x 300 device pixels, so one image pixel
        // is one printed pixel. Rendering at 200 dpi later gives the same size, and the view's
        // zoom of 0.5 must not show in the positions.
        printer.setResolution(200);
        printer.setPageLayout(QPageLayout(QPageSize(QSizeF(2.0, 1.5), QPageSize::Inch),
                                          QPageLayout::Portrait, QMarginsF()));
        printer.setFullPage(true);
        // The painter is declared after the printer and so is destroyed before it. The block's end
        // finishes the PDF, which has to be complete before pdftoppm reads it.
        QPainter painter(&printer);
        ASSERT_TRUE(painter.isActive());
        ASSERT_EQ(host.Data()->Print(&painter, AnnotDefs::REF_BOTH), IsrDefs::OK_STATUS);
    }
    const std::string prefix = dir.file("page");
    // With -singlefile the output name is the prefix plus .png, without a page number; the script
    // below depends on that name.
    auto r = orvltest::run({"pdftoppm", "-r", "200", "-png", "-singlefile", pdf, prefix});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const char* script = R"(
from PIL import Image
import sys
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
px = im.load()
def box(test):
    pts = [(x, y) for x in range(w) for y in range(h) if test(px[x, y])]
    if not pts: return (-1, -1, -1, -1)
    return (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))
red = box(lambda p: p[0] > 200 and p[1] < 80 and p[2] < 80)
yellow = box(lambda p: p[0] > 200 and p[1] > 200 and p[2] < 80)
dark = box(lambda p: p[0] < 60 and p[1] < 60 and p[2] < 60)
print(w, h, *red, *yellow, *dark)
)";
    r = orvltest::run({orvltest::kPython, "-c", script, prefix + ".png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    // Width and height, then four edges each for red, yellow and dark pixels: 2 + 3 * 4 = 14. The
    // script prints -1 four times for a colour it does not find, so the count stays the same.
    int v[14];
    for (int& x : v)
        in >> x;
    ASSERT_TRUE(in) << r.out;
    EXPECT_EQ(v[0], 400);
    EXPECT_EQ(v[1], 300);
    EXPECT_NEAR(v[2], 50, 6);
    // More room in y than in x, because the arrow is nearly level and its head spreads mostly
    // above and below the line.
    EXPECT_NEAR(v[3], 100, 15);
    EXPECT_NEAR(v[4], 250, 6);
    EXPECT_NEAR(v[5], 150, 15);
    EXPECT_NEAR(v[6], 200, 2);
    EXPECT_NEAR(v[7], 200, 2);
    EXPECT_NEAR(v[8], 300, 2);
    EXPECT_NEAR(v[9], 260, 2);
    EXPECT_EQ(v[10], -1) << "no handles";
    EXPECT_EQ(host.Data()->Print(nullptr, 3), IsrDefs::PARAMETER_ERROR);
}

TEST_F(MarkupTest, WithASelectionOnlyTheSelectionBurnsUntilTheNextRefresh) {
    AnnotHost host(400, 300);
    host.show();
    host.Open(dir.file("a.art").c_str(), 0);
    ak::Page& page = host.EnginePage();
    ak::ObjectId left = add(page, ak::kFilledRect, 10, 10, 100, 100);
    ak::ObjectId right = add(page, ak::kFilledRect, 200, 10, 300, 100);
    page.Select(right, true);
    QImage image(400, 300, QImage::Format_RGB888);
    image.fill(Qt::white);
    ASSERT_EQ(host.Data()->BurnInAnnotation(&image, 0, 1.0f, AnnotDefs::REF_BOTH),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(250, 50), QColor(255, 255, 0));
    // The burn hides what is not selected and leaves it hidden; the next repaint, forced by the
    // grab below, has to bring it back.
    EXPECT_TRUE(page.IsHidden(left));
    // A host operation during the burn is counted when the burn ends.
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    (void)host.grab();
    EXPECT_FALSE(page.IsHidden(left));
    // The same repaint also drops the selection, so a further burn would take in both highlights
    // again.
    EXPECT_FALSE(page.IsSelected(right));
}
