// Tool settings and creation on the test host: settings kept as defaults or
// given to the active page's selection, stamp texts, alignment with its
// undo, objects of every kind drawn by drags and a stamp placed by a click.
#include "markup_fixture.h"

#include "annotkit/view.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <QToolButton>

using namespace markuptest;
using orvl::annothost::AnnotHost;

namespace {

// Tests with two views pass different names here, so that each view opens its own path in the
// test's directory.
std::string art_path(orvltest::TempDir& dir, const std::string& name) {
    return dir.file(name + ".art");
}

// The single move goes to the midpoint, and the end point arrives only with the release. Posted
// events are delivered before returning, so a check right after the call sees what the release has
// queued.
void drag(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    QCoreApplication::sendPostedEvents();
}

} // namespace

TEST_F(MarkupTest, LineStyleWithoutSelectionKeepsTheStoredThickness) {
    AnnotHost host(400, 300);
    host.Open(art_path(dir, "a").c_str(), 0);
    const ak::Page& page = host.EnginePage();
    ASSERT_EQ(AnnotPageData::SetLineThick(5), IsrDefs::OK_STATUS);
    // A setter called with nothing selected reaches the open page's defaults at once, so the next
    // object drawn there would take them.
    EXPECT_EQ(page.Defaults().thickness, 5);
    ASSERT_EQ(AnnotPageData::SetLineStyle(AnnotDefs::LINE_DOT), IsrDefs::OK_STATUS);
    // The page has its own numbers for line styles: LINE_DOT arrives as 2 and LINE_SOLID as 0,
    // while the getter below answers in the AnnotDefs values.
    EXPECT_EQ(page.Defaults().line_style, 2);
    EXPECT_EQ(page.Defaults().thickness, 0); // one pixel
    int32_t v = 0;
    // The getter answers from the stored setting and not from the page. It gives 5 although the
    // page's default is 0 while the dotted style is on.
    ASSERT_EQ(AnnotPageData::GetLineThick(&v), IsrDefs::OK_STATUS);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(AnnotPageData::GetLineStyle(&v), IsrDefs::OK_STATUS);
    EXPECT_EQ(v, AnnotDefs::LINE_DOT);
    ASSERT_EQ(AnnotPageData::SetLineStyle(AnnotDefs::LINE_SOLID), IsrDefs::OK_STATUS);
    EXPECT_EQ(page.Defaults().line_style, 0);
    // The 5 comes back without another SetLineThick call, which works only because choosing the
    // dotted style left the stored thickness alone.
    EXPECT_EQ(page.Defaults().thickness, 5);
    // A selected dotted object reads one pixel; a solid one its own width.
    ak::ObjectId arrow = add(host.EnginePage(), ak::kArrow, 10, 10, 100, 100);
    // From here on the same setters change the arrow and no longer the settings. The 7 set next
    // must therefore not show up in ToolSettings at the end.
    host.EnginePage().Select(arrow, true);
    ASSERT_EQ(AnnotPageData::SetLineThick(7), IsrDefs::OK_STATUS);
    ASSERT_EQ(AnnotPageData::GetLineThick(&v), IsrDefs::OK_STATUS);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(AnnotPageData::SetLineStyle(AnnotDefs::LINE_DASH), IsrDefs::OK_STATUS);
    ASSERT_EQ(AnnotPageData::GetLineThick(&v), IsrDefs::OK_STATUS);
    EXPECT_EQ(v, 1);
    // One pixel is 1 on an object but 0 in the page's defaults, so the two values can't be
    // compared with each other directly.
    EXPECT_EQ(page.Find(arrow)->thickness, 1); // one pixel
    // The settings stayed as they were.
    EXPECT_EQ(orvl::markup::ToolSettings().thickness, 5);
    EXPECT_EQ(orvl::markup::ToolSettings().line_style, AnnotDefs::LINE_SOLID);
    EXPECT_EQ(AnnotPageData::SetLineThick(-1), IsrDefs::PARAMETER_ERROR);
}

TEST_F(MarkupTest, ColourNineIsStoredAndDrawsBlack) {
    AnnotHost host(400, 300);
    host.Open(art_path(dir, "a").c_str(), 0);
    ASSERT_EQ(AnnotPageData::SetColor(AnnotDefs::PLANE_FOREGROUND, 9), IsrDefs::OK_STATUS);
    int32_t c = 0;
    ASSERT_EQ(AnnotPageData::GetColor(AnnotDefs::PLANE_FOREGROUND, &c), IsrDefs::OK_STATUS);
    EXPECT_EQ(c, 9);
    ak::ObjectId arrow = add(host.EnginePage(), ak::kArrow, 10, 10, 100, 100);
    // The arrow was added without a colour of its own, so its black comes from the page's
    // defaults. The setting still reads 9, which means the number is turned into a colour on its
    // way to the page.
    EXPECT_EQ(host.EnginePage().Find(arrow)->line_color, 0x000000u);
    ASSERT_EQ(AnnotPageData::SetColor(AnnotDefs::PLANE_BACKGROUND, IsrDefs::COLOR_CYAN),
              IsrDefs::OK_STATUS);
    ak::ObjectId box = add(host.EnginePage(), ak::kBoxedText, 10, 10, 100, 100);
    // Colour values hold red in the lowest byte and blue in the highest of the three. Cyan, which
    // is green and blue without red, is therefore 0xFFFF00.
    EXPECT_EQ(host.EnginePage().Find(box)->fill_color, 0xFFFF00u);
}

TEST_F(MarkupTest, WithTwoViewsSettersChangeOnlyTheActiveSelection) {
    AnnotHost first(400, 300), second(400, 300);
    first.Open(art_path(dir, "a").c_str(), 0);
    ak::ObjectId on_first = add(first.EnginePage(), ak::kArrow, 10, 10, 100, 100);
    first.EnginePage().Select(on_first, true);
    second.Open(art_path(dir, "b").c_str(), 0); // now the active one
    ak::ObjectId a = add(second.EnginePage(), ak::kArrow, 10, 10, 100, 100);
    ak::ObjectId b = add(second.EnginePage(), ak::kText, 10, 120, 100, 160);
    // Left unselected, so that the count of 2 shows that selected objects are counted and not all
    // three on the page.
    add(second.EnginePage(), ak::kArrow, 200, 10, 300, 100);
    second.EnginePage().Select(a, true);
    second.EnginePage().Select(b, true);
    EXPECT_EQ(AnnotPageData::CountSelectedObjects(), 2);

    ASSERT_EQ(AnnotPageData::SetColor(AnnotDefs::PLANE_FOREGROUND, IsrDefs::COLOR_BLUE),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(second.EnginePage().Find(a)->line_color, 0xFF0000u);
    EXPECT_EQ(second.EnginePage().Find(b)->line_color, 0xFF0000u);
    // This arrow is selected too, but on the page that is not active, so it keeps its red,
    // 0x0000FF. A setter must not reach into selections of other views.
    EXPECT_EQ(first.EnginePage().Find(on_first)->line_color, 0x0000FFu);
    // The blue went to the selection alone; had it also been stored, every object drawn later
    // would turn blue.
    EXPECT_EQ(orvl::markup::ToolSettings().foreground, IsrDefs::COLOR_RED);
    int32_t c = 0;
    AnnotPageData::GetColor(AnnotDefs::PLANE_FOREGROUND, &c);
    EXPECT_EQ(c, IsrDefs::COLOR_BLUE); // read from the selection
    // The nearest colour of three bytes; a label number in the red byte is
    // no colour of its own.
    ASSERT_EQ(AnnotPageData::SetSelectedFontsColor(250, 250, 10), IsrDefs::OK_STATUS);
    uint8_t r = 0, g = 0, bl = 0;
    ASSERT_EQ(AnnotPageData::GetSelectedFontsColor(&r, &g, &bl), IsrDefs::OK_STATUS);
    // Each component went to the nearer end of its range: 250 to 255 twice and 10 to 0, which is
    // yellow.
    EXPECT_EQ((std::array<int, 3>{r, g, bl}), (std::array<int, 3>{255, 255, 0}));
    // Only the arrow gets the green, here with label number 3. The text object was last given
    // another colour, so the green read back can come only from the arrow.
    second.EnginePage().SetLineColor(a, orvl::markup::ColorValue(IsrDefs::COLOR_GREEN, 3));
    AnnotPageData::GetColor(AnnotDefs::PLANE_FOREGROUND, &c);
    EXPECT_EQ(c, IsrDefs::COLOR_GREEN);

    second.EnginePage().DeselectAll();
    // With the selection gone the getter falls back to the stored setting, which has been red all
    // along.
    AnnotPageData::GetColor(AnnotDefs::PLANE_FOREGROUND, &c);
    EXPECT_EQ(c, IsrDefs::COLOR_RED);
    // Without selection the setting goes to every page's defaults.
    ASSERT_EQ(AnnotPageData::SetArrowPrefs(2, 30), IsrDefs::OK_STATUS);
    // The size is checked on the inactive page and the style on the active one, so both pages must
    // have received the call.
    EXPECT_EQ(first.EnginePage().Defaults().arrow_size, 30);
    EXPECT_EQ(second.EnginePage().Defaults().arrow_style, 2);
    int32_t style = 0;
    uint16_t size = 0;
    ASSERT_EQ(AnnotPageData::GetArrowPrefs(&style, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(style, 2);
    EXPECT_EQ(size, 30);
}

TEST_F(MarkupTest, StampTextsGetEveryPlaceholderReplaced) {
    const QDateTime when(QDate(2026, 3, 4), QTime(13, 45));
    // The expected parts are built with the default locale's short formats, so the test holds on
    // machines with other regional settings.
    const std::string date = QLocale().toString(when.date(), QLocale::ShortFormat).toStdString();
    const std::string time = QLocale().toString(when.time(), QLocale::ShortFormat).toStdString();
    // The cases cover a placeholder used twice, two with nothing between them, and an unclosed
    // "%D", which has to stay as plain text.
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"%D% at %T% (%D%)", date + " at " + time + " (" + date + ")"},
        {"Received", "Received"},
        {"%T%%T%", time + time},
        {"%D", "%D"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvl::markup::ExpandStampText(c.text, when), c.expected) << c.text;
}

TEST_F(MarkupTest, AlignmentMeetsTheAverageAndUndoesInOneCall) {
    AnnotHost host(400, 300);
    host.Open(art_path(dir, "a").c_str(), 0);
    ak::Page& page = host.EnginePage();
    // One object moves nothing.
    ak::ObjectId a = add(page, ak::kShape1, 10, 10, 50, 30); // middle 20
    page.Select(a, true);
    ASSERT_EQ(AnnotPageData::AlignSelectedObjects(AnnotDefs::ALIGN_MIDDLE), IsrDefs::OK_STATUS);
    EXPECT_EQ(page.Find(a)->top, 10);
    ak::ObjectId b = add(page, ak::kShape1, 60, 40, 100, 80);    // middle 60
    ak::ObjectId c = add(page, ak::kShape1, 120, 90, 160, 100);  // middle 95
    // Its middle is 210. If it were counted by mistake, the average would be (20 + 60 + 95 + 210)
    // / 4 = 96 and the checks for 58 would fail.
    ak::ObjectId d = add(page, ak::kShape1, 200, 200, 220, 220); // not selected
    page.Select(b, true);
    page.Select(c, true);
    // Taken after all objects are added, so that equality at the end shows that the undo took back
    // the alignment and none of the additions.
    const auto before = describe(page);
    ASSERT_EQ(AnnotPageData::AlignSelectedObjects(AnnotDefs::ALIGN_MIDDLE), IsrDefs::OK_STATUS);
    // (20 + 60 + 95) / 3 = 58
    for (ak::ObjectId id : {a, b, c}) {
        // The sum of 175 divided by 3 is cut to 58. With their heights of 20, 40 and 10 kept, the
        // objects get the tops 48, 38 and 53.
        const ak::Object* o = page.Find(id);
        EXPECT_EQ(o->top + (o->bottom - o->top) / 2, 58) << id;
    }
    EXPECT_EQ(page.Find(d)->top, 200);
    EXPECT_EQ(page.Find(a)->left, 10); // vertical only
    // The moves made through the interface are registered as an operation first; the single undo
    // call after it then takes back all three together.
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    int out = -1;
    ASSERT_EQ(host.Data()->UndoUserOperation(&out), IsrDefs::OK_STATUS);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(describe(page), before);

    // Three objects are still selected here, so the error can come only from the unknown
    // alignment. The next check turns this round: a valid alignment with nothing selected gives
    // CALL_ERROR.
    EXPECT_EQ(AnnotPageData::AlignSelectedObjects(9), IsrDefs::PARAMETER_ERROR);
    page.DeselectAll();
    EXPECT_EQ(AnnotPageData::AlignSelectedObjects(AnnotDefs::ALIGN_LEFT), IsrDefs::CALL_ERROR);
}

TEST_F(MarkupTest, EveryKindIsDrawnByADragWithTheToolKeptArmed) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    host.show();
    host.Open(art_path(dir, "a").c_str(), 0);
    const int32_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 9, 10};
    int n = 0;
    for (int32_t kind : kinds) {
        ASSERT_EQ(AnnotPageData::StartNewObject(kind), IsrDefs::OK_STATUS) << kind;
        EXPECT_EQ(AnnotPageData::GetCurStartedObject(), kind);
        // Two objects per tool: it stays armed after the first.
        for (int k = 0; k < 2; ++k, ++n) {
            // n runs on across the kinds, so each drag has its own cell of 60 by 60 and covers 40
            // by 30 of it. The gaps keep a press from landing on an object drawn before. The 18
            // objects fill three rows of six.
            const int x = 10 + (n % 6) * 60, y = 10 + (n / 6) * 60;
            drag(&host, QPoint(x, y), QPoint(x + 40, y + 30));
        }
    }
    std::vector<uint16_t> types;
    host.EnginePage().Visit([&](ak::ObjectId, const ak::Object& o) {
        types.push_back(o.type);
        return true;
    });
    // Holds each kind twice in drawing order, so the comparison checks number, type and order of
    // the objects together.
    std::vector<uint16_t> expected;
    for (int32_t kind : kinds)
        expected.insert(expected.end(), 2, orvl::markup::ToolkitTypeOfKind(kind));
    EXPECT_EQ(types, expected);
    // The last text lies where it was drawn; its creation is handled.
    const ak::Object* last = nullptr;
    // Starts at a value other than the expected 0, so that the check below can't pass without the
    // mark having been read.
    uint16_t mark = 9;
    host.EnginePage().Visit([&](ak::ObjectId id, const ak::Object& o) {
        last = &o;
        host.EnginePage().GetCreationMark(id, &mark);
        return true;
    });
    // The last object has n = 17, which is column 5 and row 2: it spans 310 to 350 across and 130
    // to 160 down.
    EXPECT_EQ((std::array<int, 4>{last->left, last->top, last->right, last->bottom}),
              (std::array<int, 4>{10 + 5 * 60, 10 + 2 * 60, 50 + 5 * 60, 40 + 2 * 60}));
    EXPECT_EQ(mark, 0);
    // Kind 0 stops the tool: a drag then moves nothing and makes nothing.
    ASSERT_EQ(AnnotPageData::StartNewObject(0), IsrDefs::OK_STATUS);
    // The drag starts beyond every object, the last of which ends at 350, 160, so it can't pick
    // one up by accident.
    drag(&host, QPoint(390, 290), QPoint(395, 295));
    EXPECT_EQ(host.EnginePage().Count(), expected.size());
    EXPECT_EQ(AnnotPageData::StartNewObject(11), IsrDefs::PARAMETER_ERROR);
}

TEST_F(MarkupTest, AStampIsPlacedCentredOnTheClickAtZoomTwo) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    host.show();
    host.Open(art_path(dir, "a").c_str(), 0);
    host.Zoom(2.0);
    QImage stamp(40, 20, QImage::Format_RGB32);
    stamp.fill(QColor(0, 0, 255));
    ASSERT_EQ(AnnotPageData::SetStamp(stamp), IsrDefs::OK_STATUS);
    ASSERT_EQ(AnnotPageData::StartNewObject(AnnotDefs::OBJ_STAMP), IsrDefs::OK_STATUS);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(300, 200));
    QCoreApplication::sendPostedEvents();
    (void)host.grab(); // the next paint places the stamp
    ASSERT_EQ(host.EnginePage().Count(), 1u);
    const ak::Object* o = nullptr;
    host.EnginePage().Visit([&](ak::ObjectId, const ak::Object& obj) {
        o = &obj;
        return false;
    });
    EXPECT_EQ(o->type, ak::kBitmap);
    EXPECT_EQ(o->bitmap.width, 40u);
    // The stamp's pure blue is 0xFF0000 here, as the page's pixels also keep blue in the highest
    // of the three colour bytes.
    EXPECT_EQ(o->bitmap.pixels[0], 0xFF0000u);
    // At zoom 2 the click at 300, 200 is the page point 150, 100. Half the stamp's size taken off
    // gives 150 - 20 = 130 and 100 - 10 = 90. The size itself stays 40 by 20, unaffected by the
    // zoom.
    EXPECT_NEAR(o->left, 130, 1);
    EXPECT_NEAR(o->top, 90, 1);
    EXPECT_EQ(o->right - o->left, 40);
    EXPECT_EQ(o->bottom - o->top, 20);
    // The tool stays armed for the next stamp.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(600, 400));
    QCoreApplication::sendPostedEvents();
    (void)host.grab();
    EXPECT_EQ(host.EnginePage().Count(), 2u);
}

TEST_F(MarkupTest, StampsOfNoSizeOrBeyondTheLimitAreRefused) {
    AnnotHost host(400, 300);
    host.Open(art_path(dir, "a").c_str(), 0);
    // A null image is answered with OK and leaves no stamp chosen, whereas the oversized one below
    // is answered with an error.
    EXPECT_EQ(AnnotPageData::SetStamp(QImage()), IsrDefs::OK_STATUS);
    EXPECT_FALSE(orvl::markup::ToolSettings().stamp);
    // At one bit per pixel this takes about 12.5 MB, so the image can really be created. The
    // assertion after it makes sure that the refusal is due to the size and not to a null image.
    QImage huge(10000, 10000, QImage::Format_Mono);
    ASSERT_FALSE(huge.isNull());
    EXPECT_EQ(AnnotPageData::SetStamp(huge), IsrDefs::PARAMETER_ERROR);
    EXPECT_FALSE(orvl::markup::ToolSettings().stamp);
}

TEST_F(MarkupTest, ATextStampIsPlacedWithItsDateInItsFontAndColour) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    host.show();
    host.Open(art_path(dir, "a").c_str(), 0);
    // The last three numbers are red, green and blue. 10, 20, 240 is not kept exactly but becomes
    // plain blue on the placed text.
    ASSERT_EQ(
        AnnotPageData::SetTextStamp("Received %D%", "DejaVu Sans", -20, 700, 0, 0, 0, 10, 20, 240),
        IsrDefs::OK_STATUS);
    EXPECT_EQ(orvl::markup::ToolSettings().stamp_flags, orvl::markup::kTextStampChosen);
    ASSERT_EQ(AnnotPageData::StartNewObject(AnnotDefs::OBJ_STAMP), IsrDefs::OK_STATUS);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(200, 150));
    QCoreApplication::sendPostedEvents();
    (void)host.grab();
    ASSERT_EQ(host.EnginePage().Count(), 1u);
    const ak::Object* o = nullptr;
    host.EnginePage().Visit([&](ak::ObjectId, const ak::Object& obj) {
        o = &obj;
        return false;
    });
    EXPECT_EQ(o->type, ak::kText);
    // The placeholder is filled in when the stamp is placed, while the setting keeps the raw text.
    // With only the date in it, a minute passing before this check makes no difference.
    EXPECT_EQ(o->text, orvl::markup::ExpandStampText("Received %D%", QDateTime::currentDateTime()));
    EXPECT_EQ(o->font.face, "DejaVu Sans");
    EXPECT_EQ(o->font.weight, 700);
    EXPECT_EQ(o->line_color, 0xFF0000u); // blue, the nearest colour
    EXPECT_NEAR((o->left + o->right) / 2.0, 200, 2);
    EXPECT_NEAR((o->top + o->bottom) / 2.0, 150, 2);
    // A click gives no size, so the width has to come from the text itself.
    EXPECT_GT(o->right - o->left, 100);
    // The defaults are back to the plain ones; the tool is armed again.
    EXPECT_EQ(host.EnginePage().Defaults().text, "");
    // This is the red of the foreground setting. The stamp's blue must not stay behind in the
    // defaults, or the next object drawn would take it.
    EXPECT_EQ(host.EnginePage().Defaults().line_color, 0x0000FFu);
    EXPECT_EQ(AnnotPageData::GetCurStartedObject(), AnnotDefs::OBJ_STAMP);
    // With a selection the text stamp is left as it was.
    host.EnginePage().Enumerate([&](ak::ObjectId id, uint16_t) {
        host.EnginePage().Select(id, true);
        return true;
    });
    // The call reports OK although it changes nothing, so its status doesn't tell a caller whether
    // the text was taken.
    ASSERT_EQ(AnnotPageData::SetTextStamp("other", nullptr, 0, 0, 0, 0, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvl::markup::ToolSettings().stamp_text, "Received %D%");
}

TEST_F(MarkupTest, ThePaletteFollowsTheActivePageAndTheMode) {
    AnnotHost first(400, 300), second(400, 300);
    first.show();
    second.show();
    // Without the palette in use nothing shows.
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    first.Open(art_path(dir, "a").c_str(), 0);
    auto* view = static_cast<AnnotEditLayer*>(first.Data()->PrimaryLayer())->View();
    EXPECT_EQ(view->Palette(), nullptr);
    first.Close();

    ASSERT_EQ(AnnotPageData::UseInternalToolbox(1), IsrDefs::OK_STATUS);
    first.Open(art_path(dir, "a").c_str(), 0);
    // Fetched again because the earlier pointer came from the page that has been closed since.
    view = static_cast<AnnotEditLayer*>(first.Data()->PrimaryLayer())->View();
    ASSERT_TRUE(view->PaletteVisible());
    // The first position is 10 pixels right of and below the host's top left corner, in screen
    // coordinates.
    EXPECT_EQ(view->PalettePosition(), first.mapToGlobal(QPoint(0, 0)) + QPoint(10, 10));
    // These tools do have buttons, found by their object names, but the buttons are disabled.
    for (int tool : {8, 11, 13, 14, 15})
        EXPECT_FALSE(
            view->Palette()->findChild<QToolButton*>("tool" + QString::number(tool))->isEnabled())
            << tool;
    auto* arrow_tool = view->Palette()->findChild<QToolButton*>("tool3");
    ASSERT_TRUE(arrow_tool->isEnabled());
    arrow_tool->click();
    EXPECT_EQ(view->CreatingType(), ak::kArrow);

    // Moved by the user, hidden outside editing, shown again where it was.
    view->Palette()->move(view->PalettePosition() + QPoint(30, 40));
    // Read back from the view, as this position has to survive both the change of mode and the
    // change of page below.
    const QPoint moved = view->PalettePosition();
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_SHOWN), IsrDefs::OK_STATUS);
    EXPECT_FALSE(view->PaletteVisible());
    ASSERT_EQ(AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING), IsrDefs::OK_STATUS);
    EXPECT_TRUE(view->PaletteVisible());
    EXPECT_EQ(view->PalettePosition(), moved);

    ASSERT_EQ(AnnotPageData::StartNewObject(AnnotDefs::OBJ_SHAPE_3), IsrDefs::OK_STATUS);
    // Another page taking over hides this one's palette and shows its own.
    second.Open(art_path(dir, "b").c_str(), 0);
    auto* view2 = static_cast<AnnotEditLayer*>(second.Data()->PrimaryLayer())->View();
    EXPECT_FALSE(view->PaletteVisible());
    EXPECT_TRUE(view2->PaletteVisible());
    // The position is shared between the views: the second palette opens where the user left the
    // first, not at the offset from its own host.
    EXPECT_EQ(view2->PalettePosition(), moved);
    // The armed tool goes on on the page taking over.
    EXPECT_EQ(view2->CreatingType(), ak::kShape9);
    // This stops creation in the view only. The chosen tool stays remembered outside it, which is
    // what lets InsureNextObjectCreation arm the same shape again below.
    ASSERT_EQ(view2->StartCreating(0), ak::kOk);
    // A host with its own tool buttons gets the armed tool back.
    ASSERT_EQ(AnnotPageData::UseInternalToolbox(0), IsrDefs::OK_STATUS);
    ASSERT_EQ(AnnotPageData::InsureNextObjectCreation(), IsrDefs::OK_STATUS);
    EXPECT_EQ(view2->CreatingType(), ak::kShape9);
    second.Close();
}
