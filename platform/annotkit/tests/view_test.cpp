// A page bound to an offscreen widget: drawing over the target image at the
// view's zoom and offset, and editing with QTest's mouse and keys.
#include "annotkit/view.h"

#include "guitest/guitest.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>

using namespace orvl::annotkit;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// A widget whose paint handler draws the view and that records notices.
class Host : public QWidget {
public:
    explicit Host(PageView& view) : view_(view) { resize(400, 300); }
    std::vector<std::pair<int, uint16_t>> notices;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        view_.Draw(p);
    }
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
        orvl::guitest::app();
        page.width = 200;
        page.height = 150;
        page.shown_width = 400; // zoom 2
        page.shown_height = 300;
        Object o;
        o.type = kFilledRect;
        o.left = 20, o.top = 20, o.right = 60, o.bottom = 40;
        o.fill_color = 0x0000FF; // red
        ASSERT_EQ(page.Create(o, &rect), kOk);
        target = QImage(200, 150, QImage::Format_RGB32);
        target.fill(Qt::white);
        view.SetTarget(&target);
    }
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
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_TRUE(page.IsSelected(rect));
    EXPECT_EQ(page.UndoLevel(), 0);
    // A drag of (40, 20) view pixels moves (20, 10) image pixels.
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(80, 60));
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
    ASSERT_EQ(view.Bind(nullptr, 1), kOk);
    EXPECT_EQ(view.Editable(), 0);
    QTest::keyClick(&host, Qt::Key_Delete);
    EXPECT_EQ(page.Count(), 1u);
}

TEST_F(AnnotViewTest, PrintsIntoARectangleWithoutTheImage) {
    QImage sheet(300, 200, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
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
    EXPECT_EQ(sheet.pixelColor(140, 100), QColor(Qt::white));
    QPainter inactive;
    EXPECT_EQ(PrintPage(page, inactive, 0, 0, 10, 10), kBadArgument);
}
