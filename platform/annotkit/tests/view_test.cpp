// A page bound to an offscreen widget: drawing over the target image at the
// view's zoom and offset, and editing with QTest's mouse and keys.
#include "annotkit/view.h"

#include "guitest/guitest.h"

#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>

using namespace orvl::annotkit;

// LeakSanitizer finds this function by its unmangled name, so it needs C linkage and must stay
// outside the unnamed namespace. Leaks whose stack goes through fontconfig are then not reported,
// and others still are.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// A widget whose paint handler draws the view and that records notices.
class Host : public QWidget {
public:
    // 400 by 300 is the fixture page's shown size, so the whole page fits at zoom 2. The view is
    // held by reference and must outlive the host, which is why the tests declare the host after
    // it.
    explicit Host(PageView& view) : view_(view) { resize(400, 300); }
    std::vector<std::pair<int, uint16_t>> notices;

protected:
    // Fills with white first, so that the pixels no object covers have a known colour for the
    // tests to compare.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        view_.Draw(p);
    }
    // The type is checked before the cast because only these two event types carry a NoticeEvent.
    // Bytes 4 and 5 of the record form a little-endian 16-bit value, so 3 and 0 give 3. Everything
    // else must go on to QWidget, or painting and input would stop working.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Type(kCommandNotice) ||
            e->type() == QEvent::Type(kInternalNotice)) {
            const auto& r = static_cast<NoticeEvent*>(e)->Record();
            notices.emplace_back(int(e->type()), uint16_t(r[4] | r[5] << 8));
            return true;
        }
        return QWidget::event(e);
    }

private:
    PageView& view_;
};

class AnnotViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because Qt needs its application object before a test can create a widget.
        orvl::guitest::app();
        page.width = 200;
        page.height = 150;
        page.shown_width = 400; // zoom 2
        page.shown_height = 300;
        Object o;
        o.type = kFilledRect;
        // These are image pixels. At zoom 2 the rectangle is shown from (40, 40) to (120, 80), and
        // the mouse positions in the tests are chosen from that.
        o.left = 20, o.top = 20, o.right = 60, o.bottom = 40;
        o.fill_color = 0x0000FF; // red
        ASSERT_EQ(page.Create(o, &rect), kOk);
        target = QImage(200, 150, QImage::Format_RGB32);
        target.fill(Qt::white);
        view.SetTarget(&target);
    }
    // The order of the members matters: the view is given the page and a pointer to the target,
    // and being declared last it is destroyed before both.
    Page page;
    ObjectId rect = 0;
    QImage target;
    PageView view{page};
};

} // namespace

TEST_F(AnnotViewTest, DrawsObjectsAtTheShownScaleAndOffset) {
    Host host(view);
    ASSERT_EQ(view.Bind(&host, 0), kOk);
    page.offset_x = 10;
    // With the offset of 10 the rectangle covers x from 50 to 130 and y from 40 to 80, so the
    // samples at x 90, 40 and 140 fall inside, to its left and to its right. Green is checked as
    // well because white also has a red of 255.
    QImage img = orvl::guitest::grab(&host);
    EXPECT_EQ(img.pixelColor(10 + 80, 60).red(), 255);
    EXPECT_LT(img.pixelColor(10 + 80, 60).green(), 30);
    EXPECT_EQ(img.pixelColor(10 + 30, 60), QColor(Qt::white));  // left of the rectangle
    EXPECT_EQ(img.pixelColor(10 + 130, 60), QColor(Qt::white)); // right of it
}

TEST_F(AnnotViewTest, ClickSelectsDragMovesDeleteRemovesEachOneStep) {
    Host host(view);
    host.show();
    // Not editable: the mouse does nothing.
    ASSERT_EQ(view.Bind(&host, 0), kOk);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_EQ(page.SelectedCount(), 0u);

    ASSERT_EQ(view.Bind(&host, 1), kOk);
    // View (80, 60) is image (40, 30), inside the rectangle. Selecting is not an undo step.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_TRUE(page.IsSelected(rect));
    EXPECT_EQ(page.UndoLevel(), 0);
    // A drag of (40, 20) view pixels moves (20, 10) image pixels.
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(80, 60));
    // A stop on the way. The release point decides the final place, and the whole drag counts as
    // one step.
    QTest::mouseMove(&host, QPoint(100, 70));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(120, 80));
    EXPECT_EQ(page.Find(rect)->left, 40);
    EXPECT_EQ(page.Find(rect)->top, 30);
    EXPECT_EQ(page.UndoLevel(), 1);
    // A drag from the bottom-right handle resizes.
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(160, 100));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(180, 120));
    EXPECT_EQ(page.Find(rect)->right, 90);
    EXPECT_EQ(page.Find(rect)->bottom, 60);
    EXPECT_EQ(page.UndoLevel(), 2);
    QTest::keyClick(&host, Qt::Key_Delete);
    EXPECT_EQ(page.Count(), 0u);
    EXPECT_EQ(page.UndoLevel(), 3);
    // Notices are queued: they arrive once the loop runs.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return host.notices.size() >= 4; }, 5000));
    EXPECT_EQ(host.notices[0], std::make_pair(kInternalNotice, uint16_t(0)));
    EXPECT_EQ(host.notices[1], std::make_pair(kCommandNotice, uint16_t(kFilledRect)));
    EXPECT_EQ(host.notices[2], std::make_pair(kCommandNotice, uint16_t(kFilledRect)));
    EXPECT_EQ(host.notices[3].first, kCommandNotice);
    // Unbinding leaves the widget alone.
    ASSERT_EQ(page.UndoStep(), kOk);
    // A null widget makes the view not editable even though the flag passed is 1.
    ASSERT_EQ(view.Bind(nullptr, 1), kOk);
    EXPECT_EQ(view.Editable(), 0);
    QTest::keyClick(&host, Qt::Key_Delete);
    EXPECT_EQ(page.Count(), 1u);
}

TEST_F(AnnotViewTest, PrintsIntoARectangleWithoutTheImage) {
    QImage sheet(300, 200, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
        // The inner scope ends the painter before the sheet's pixels are read.
        QPainter p(&sheet);
        // The 200 x 150 page into 100 x 75 at (50, 40): half size.
        ASSERT_EQ(PrintPage(page, p, 50, 40, 100, 75), kOk);
        EXPECT_EQ(PrintPage(page, p, 0, 0, -1, 5), kBadArgument);
        EXPECT_EQ(PrintPage(page, p, std::nan(""), 0, 1, 1), kBadArgument);
    }
    // The rectangle (20, 20)-(60, 40) lands at (60, 50)-(80, 60).
    EXPECT_EQ(sheet.pixelColor(70, 55).red(), 255);
    EXPECT_LT(sheet.pixelColor(70, 55).green(), 30);
    EXPECT_EQ(sheet.pixelColor(90, 55), QColor(Qt::white));
    // Inside the printed area, (50, 40)-(150, 115), but outside the object, so only the objects
    // are painted.
    EXPECT_EQ(sheet.pixelColor(140, 100), QColor(Qt::white));
    // A painter that was never begun on a device is refused like a bad size.
    QPainter inactive;
    EXPECT_EQ(PrintPage(page, inactive, 0, 0, 10, 10), kBadArgument);
}

TEST_F(AnnotViewTest, TheCreationToolDrawsObjectsAndStaysArmed) {
    // Hides the fixture's view of the same name. This one edits the same page but has no target
    // image set.
    PageView view(page);
    Host host(view);
    host.show();
    ASSERT_EQ(view.Bind(&host, 1), kOk);
    EXPECT_EQ(view.StartCreating(8), kBadArgument);
    EXPECT_EQ(view.StartCreating(11), kBadArgument);
    ASSERT_EQ(view.StartCreating(kArrow), kOk);
    ObjectId under = -1;
    // An armed tool is not yet creating. That state lasts only from the press to the release.
    EXPECT_EQ(view.UnderCreation(&under), kNotCreating);
    const uint16_t level = page.UndoLevel();
    // A drag from right to left keeps the arrow's direction (zoom 2).
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(view.UnderCreation(&under), kOk);
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(view.UnderCreation(&under), kNotCreating);
    // A click makes nothing without the stamp placement flag.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(250, 250));
    ASSERT_EQ(view.StartCreating(kBoxedText), kOk);
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(120, 40));
    // Delivers the queued notices now, so that the comparison below finds them in the host.
    QCoreApplication::sendPostedEvents();
    std::vector<std::array<int, 5>> made;
    page.Visit([&](ObjectId id, const Object& o) {
        uint16_t mark = 0;
        page.GetCreationMark(id, &mark);
        if (id != rect)
            made.push_back({o.type, o.left, o.top, o.right, o.bottom});
        // Objects drawn with the mouse carry the mark 1. The rectangle made through page.Create
        // has 0.
        EXPECT_EQ(mark, id == rect ? 0 : 1);
        return true;
    });
    EXPECT_EQ(made, (std::vector<std::array<int, 5>>{{kArrow, 150, 100, 50, 30},
                                                     {kBoxedText, 60, 20, 100, 50}}));
    // Each drawn object is one step, unlike an object made through page.Create, and the click that
    // made nothing added none.
    EXPECT_EQ(page.UndoLevel(), level + 2);
    EXPECT_EQ(host.notices, (std::vector<std::pair<int, uint16_t>>{{kCommandNotice, kArrow},
                                                                   {kCommandNotice, kBoxedText}}));
    // A stamp is placed by a click, centred on it, the default bitmap's size.
    Object d = page.Defaults();
    d.bitmap.width = 10;
    d.bitmap.height = 4;
    d.bitmap.pixels.assign(40, 0);
    ASSERT_EQ(page.SetDefaults(d), kOk);
    ASSERT_EQ(view.StartCreating(kBitmap), kOk);
    view.SetStampPlacement(1);
    // View (200, 100) is image (100, 50). The bitmap's size counts in image pixels, so half of 10
    // by 4 on each side gives (95, 48)-(105, 52).
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(200, 100));
    const Object* stamp = nullptr;
    // Leaves the pointer at the last object visited, which is the newest.
    page.Visit([&](ObjectId, const Object& o) {
        stamp = &o;
        return true;
    });
    ASSERT_EQ(stamp->type, kBitmap);
    EXPECT_EQ((std::array<int, 4>{stamp->left, stamp->top, stamp->right, stamp->bottom}),
              (std::array<int, 4>{95, 48, 105, 52}));
    // Disarmed, a press selects again.
    ASSERT_EQ(view.StartCreating(0), kOk);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_TRUE(page.IsSelected(rect));
}

TEST_F(AnnotViewTest, APopUpMenuOffersToDeleteOnlyWhenEnabled) {
    PageView view(page);
    Host host(view);
    host.show();
    ASSERT_EQ(view.Bind(&host, 1), kOk);
    // With pop-up menus off, which is how a view starts, a right click creates no menu.
    QTest::mouseClick(&host, Qt::RightButton, {}, QPoint(80, 60));
    EXPECT_EQ(host.findChild<QMenu*>(), nullptr);
    view.SetPopupMenus(1);
    QTest::mouseClick(&host, Qt::RightButton, {}, QPoint(80, 60));
    // The menu is found as a child of the host. The click has already returned by now, so showing
    // the menu does not block.
    auto* menu = host.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(page.IsSelected(rect));
    ASSERT_EQ(menu->actions().size(), 1);
    // Runs the entry directly, without having to find its place on the screen. The right click had
    // selected the rectangle, and the entry deletes it.
    menu->actions().front()->trigger();
    EXPECT_EQ(page.Find(rect), nullptr);
    menu->close();
}
