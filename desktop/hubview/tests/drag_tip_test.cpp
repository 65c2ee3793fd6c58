// The drag manager and the command tips on a window of their own: clicks,
// hover queries, cursors, Ctrl, drops, the wrong index, and where a tip
// opens (its PNG judged by PIL).
#include "hubview/commandtip.h"
#include "hubview/dragmanager.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace hv = orvl::hubview;
namespace mb = orvl::msgbus;

namespace {

// Drives the drag manager and the command tip with synthetic mouse and key input on a small
// window, and records what they send over the message bus. Drag targets are registered for one bus
// window, whose handler logs each message in a Got and returns the answer that decides the cursor;
// a second bus window logs the notice of a finished drop. A drag runs through begin, a first move
// that only starts it, further moves that query targets, and a release. The tip tests reuse the
// same window and buttons, and the placement arithmetic is tested without any window.
struct Got {
    uint32_t msg;
    uint64_t w;
    int64_t l;
    bool operator==(const Got& o) const { return msg == o.msg && w == o.w && l == o.l; }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure output. The message
// and w are in hexadecimal, where flag bits are easy to see, and l is decimal.
void PrintTo(const Got& g, std::ostream* os) {
    *os << "{" << std::hex << g.msg << " " << g.w << " " << std::dec << g.l << "}";
}

// The one target message whose answer depends on Ctrl; the handler answers 0 to the others.
constexpr uint32_t kCtrlMsg = 0x500;
constexpr int64_t kItem = 77;

class DragTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        hv::testhooks::on_message([this](int id) { messages.push_back(id); });
        // The window owns the source, the buttons and the Ctrl target as child widgets, so the raw
        // pointers to them are valid only until win is reset.
        win = std::make_unique<QWidget>();
        win->setGeometry(100, 100, 400, 200);
        source = new QWidget(win.get());
        source->setGeometry(10, 10, 100, 100);
        fax = new QToolButton(win.get());
        fax->setGeometry(150, 10, 40, 40);
        print = new QToolButton(win.get());
        print->setGeometry(200, 10, 40, 40);
        ctrl = new QWidget(win.get());
        ctrl->setGeometry(250, 10, 40, 40);
        win->show();
        // The hover tests look up widgets by screen position, so the window has to be on screen
        // before any input is sent.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        owner = mb::register_window(
            "DragTest", "Owner", false, [this](uint32_t m, uint64_t w, int64_t l) -> int64_t {
                got.push_back({m, w, l});
                // The handler asks the drag manager for the key state while that manager is
                // waiting for the answer. An answer of 0 gives the copy cursor, 1 the move cursor.
                if (m == kCtrlMsg)
                    return hv::TheDragManager().KeyState(hv::CDragManager::MK_CONTROL) ? 0 : 1;
                return 0;
            });
        // The source's notice has a window and a log of its own, so it can be checked apart from
        // the target's queries and drops.
        notify = mb::register_window("DragTest", "Notify", false,
                                     [this](uint32_t m, uint64_t w, int64_t l) -> int64_t {
                                         notified.push_back({m, w, l});
                                         return 0;
                                     });
        hv::CDragManager& dm = hv::TheDragManager();
        dm.Init(502, 504, 505);
        ASSERT_EQ(dm.RegisterTarget(1, owner, hv::HV_MSG_DROP_FAX, fax), 0);
        ASSERT_EQ(dm.RegisterTarget(2, owner, hv::HV_MSG_DROP_PRINT, print), 0);
        ASSERT_EQ(dm.RegisterTarget(3, owner, kCtrlMsg, ctrl), 0);
        dm.SetCommandButtons(win.get(), {fax, print});
    }
    // The order matters: a drag that a failed test left running is ended while its source and bus
    // windows still exist, then the handlers that capture this fixture are removed, and the
    // widgets go last.
    void TearDown() override {
        if (hv::TheDragManager().State() != 0)
            release(QPoint(0, 0));
        hv::testhooks::on_message({});
        mb::unregister_window(owner);
        mb::unregister_window(notify);
        hv::TheDragManager().Init(502, 504, 505);
        win.reset();
    }

    QPoint at(QWidget* w) const { return w->mapToGlobal(w->rect().center()); }

    // The mouse moves with the source holding the grab.
    void move(const QPoint& global, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The cursor and the event carry the same global point, so code that reads either one sees
        // the same place.
        QCursor::setPos(global);
        // The event goes straight to the source, as it would under a mouse grab, so the local
        // position may lie outside the source. A move has no button of its own but reports the
        // left one as held.
        QMouseEvent e(QEvent::MouseMove, source->mapFromGlobal(global), global, Qt::NoButton,
                      Qt::LeftButton, mods);
        QApplication::sendEvent(source, &e);
    }
    void release(const QPoint& global) {
        QCursor::setPos(global);
        // The reverse of a move: the left button caused the event and none is held afterwards.
        QMouseEvent e(QEvent::MouseButtonRelease, source->mapFromGlobal(global), global,
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(source, &e);
    }
    // State 1 means pressed but not yet moved. A failed assertion here only leaves this helper,
    // not the test that called it.
    void begin() {
        hv::TheDragManager().BeginDrag(source, 0, kItem, notify, hv::HV_MSG_DRAG_NOTIFY);
        ASSERT_EQ(hv::TheDragManager().State(), 1);
    }
    // Qt::BitmapCursor stands for "no override cursor"; none of the expected shapes uses it.
    static Qt::CursorShape cursor() {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::BitmapCursor;
    }
    // A query carries the source index, 0 here, combined with the query flag. A real drop has the
    // same message and item without the flag, which is how a target tells them apart.
    static Got query(uint32_t msg) { return {msg, 0 | hv::HV_DRAG_QUERY, kItem}; }

    orvltest::ScopedInstance instance;
    std::unique_ptr<QWidget> win;
    QWidget* source = nullptr;
    QToolButton* fax = nullptr;
    QToolButton* print = nullptr;
    QWidget* ctrl = nullptr;
    mb::WindowHandle owner = 0, notify = 0;
    std::vector<Got> got, notified;
    std::vector<int> messages;
};

} // namespace

TEST_F(DragTest, AClickIsNoDrag) {
    begin();
    EXPECT_EQ(QWidget::mouseGrabber(), source);
    // The release is over a registered target, yet without a move before it nothing may be sent.
    release(at(fax));
    // Messages are posted, so the event loop has to run before an empty log proves anything.
    orvl::guitest::spin(50);
    EXPECT_EQ(hv::TheDragManager().State(), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(DragTest, HoverQueriesCursorsAndADropOutsidePostsNothing) {
    begin();
    move(at(source)); // the first move only starts the drag
    EXPECT_EQ(hv::TheDragManager().State(), 2);
    EXPECT_EQ(cursor(), Qt::DragMoveCursor);
    move(at(source));
    EXPECT_EQ(cursor(), Qt::DragMoveCursor); // over the source itself
    move(at(fax));
    EXPECT_EQ(cursor(), Qt::DragCopyCursor);
    EXPECT_EQ(hv::TheDragManager().LastHovered(), 1);
    // From Fax to Print: Fax is asked once more, then Print.
    move(at(print));
    // The first query comes from the move onto Fax, the other two from the move to Print. The
    // moves over the source asked nobody, since it is not a target.
    EXPECT_EQ(got, (std::vector<Got>{query(hv::HV_MSG_DROP_FAX), query(hv::HV_MSG_DROP_FAX),
                                     query(hv::HV_MSG_DROP_PRINT)}));
    // Over no target: no-drop, and every move repeats the last target's query.
    got.clear();
    // Inside the window but clear of its children: the Ctrl target ends at x 290 and the source at
    // y 110.
    const QPoint outside = win->mapToGlobal(QPoint(350, 150));
    move(outside);
    EXPECT_EQ(cursor(), Qt::ForbiddenCursor);
    move(outside + QPoint(1, 1));
    EXPECT_EQ(got, (std::vector<Got>{query(hv::HV_MSG_DROP_PRINT), query(hv::HV_MSG_DROP_PRINT)}));
    got.clear();
    release(outside);
    orvl::guitest::spin(50);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(hv::TheDragManager().State(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(DragTest, CtrlChangesTheCursorAtOnce) {
    begin();
    move(at(source));
    move(at(ctrl));
    EXPECT_EQ(cursor(), Qt::DragMoveCursor); // answer 1 without Ctrl
    // The key event goes to the source, which holds the grab. The cursor must change without a
    // mouse move, so the target has to be asked again on the key itself.
    QTest::keyPress(source, Qt::Key_Control);
    EXPECT_EQ(cursor(), Qt::DragCopyCursor); // answer 0 with Ctrl, no move
    // KeyState returns the mask bit itself, not a plain true or false.
    EXPECT_EQ(hv::TheDragManager().KeyState(hv::CDragManager::MK_CONTROL),
              hv::CDragManager::MK_CONTROL);
    QTest::keyRelease(source, Qt::Key_Control);
    EXPECT_EQ(cursor(), Qt::DragMoveCursor);
    release(win->mapToGlobal(QPoint(350, 150)));
}

TEST_F(DragTest, ADropPostsToTheTargetAndTellsTheNotifyWindow) {
    begin();
    // A second start while one runs is ignored.
    hv::TheDragManager().BeginDrag(fax, 1, 5, 0, 0);
    move(at(source));
    // The last move is 3 pixels off the centre and the release is on it, so the DropPoint check
    // below shows that the point is taken from the release.
    move(at(fax) + QPoint(3, 0));
    got.clear();
    release(at(fax));
    EXPECT_EQ(hv::TheDragManager().DropPoint(), at(fax));
    ASSERT_TRUE(
        orvl::guitest::wait_until([&] { return !got.empty() && !notified.empty(); }, 60000));
    // The index 0 and item 77 are those of the first BeginDrag. Had the second call replaced it,
    // they would be 1 and 5.
    EXPECT_EQ(got, (std::vector<Got>{{hv::HV_MSG_DROP_FAX, 0, kItem}}));
    EXPECT_EQ(notified, (std::vector<Got>{{hv::HV_MSG_DRAG_NOTIFY, 1, kItem}}));
}

TEST_F(DragTest, WrongContainerIndexShowsItsMessageAndChangesNothing) {
    // Both an index that is too high and a negative one return -1 and show the message once each.
    // The message number 0x999 would turn up in the log if Print's registration had been replaced.
    EXPECT_EQ(hv::TheDragManager().RegisterTarget(19, owner, 0x999, print), -1);
    EXPECT_EQ(hv::TheDragManager().RegisterTarget(-1, owner, 0x999, print), -1);
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_WRONG_CONTAINER, hv::IDS_WRONG_CONTAINER}));
    EXPECT_EQ(hv::HvString(hv::IDS_WRONG_CONTAINER), "Wrong Container Index!");
    // Print still answers to its own message.
    begin();
    move(at(source));
    move(at(print));
    EXPECT_EQ(got.back(), query(hv::HV_MSG_DROP_PRINT));
    release(win->mapToGlobal(QPoint(350, 150)));
}

TEST_F(DragTest, ADisabledButtonAndItsRightEdgeStillCount) {
    fax->setAttribute(Qt::WA_TransparentForMouseEvents); // the point test passes it over
    // With a size of 40 by 40 the last pixel is (39, 39), so this point is (40, 40), just past the
    // corner, and still counts as the button.
    const QPoint edge = fax->mapToGlobal(QPoint(fax->width(), fax->height()));
    EXPECT_EQ(hv::WindowUnderCursor(at(fax)), fax);
    EXPECT_EQ(hv::WindowUnderCursor(edge), fax);
    fax->hide();
    // A hidden button no longer counts, and the lookup falls back to the window behind it.
    EXPECT_EQ(hv::WindowUnderCursor(at(fax)), win.get());
}

// ---- Command tips -------------------------------------------------------

class TipTest : public DragTest {
protected:
    void SetUp() override {
        DragTest::SetUp();
        hv::TheCommandTip().AddTip(fax, "Fax");
        hv::TheCommandTip().AddTip(print, "Print");
        hv::TheCommandTip().SetNotify(win.get(), owner, hv::HV_MSG_TIP);
    }
    // The tip is cancelled first, because its owner button is destroyed with the window in the
    // base teardown.
    void TearDown() override {
        hv::TheCommandTip().Cancel();
        DragTest::TearDown();
    }
    // Track is called by hand after the cursor is placed, so the test decides when the position is
    // looked at.
    void rest(const QPoint& global) {
        QCursor::setPos(global);
        hv::TheCommandTip().Track();
    }
};

TEST_F(TipTest, ATipShowsAfterTheMouseRestsAndGoesWhenItLeaves) {
    orvl::osglue::clock::ScopedScale scale(10);
    rest(at(fax));
    // The states are 0 for idle, 1 for waiting and 2 for shown.
    EXPECT_EQ(hv::TheCommandTip().State(), 1);
    // Leaving before the time shows nothing.
    rest(win->mapToGlobal(QPoint(350, 150)));
    EXPECT_EQ(hv::TheCommandTip().State(), 0);
    orvl::guitest::spin(100);
    EXPECT_EQ(hv::TheCommandTip().TipWindow(), nullptr);

    got.clear();
    rest(at(print));
    ASSERT_TRUE(orvl::guitest::wait_until([] { return hv::TheCommandTip().State() == 2; }, 60000));
    ASSERT_NE(hv::TheCommandTip().TipWindow(), nullptr);
    EXPECT_TRUE(hv::TheCommandTip().TipWindow()->isVisible());
    EXPECT_EQ(hv::TheCommandTip().TipOwner(), print);
    // A press on the button cancels the tip first.
    QTest::mousePress(print, Qt::LeftButton);
    // The state drops during the press itself, while the window pointer is checked only after
    // events have run.
    EXPECT_EQ(hv::TheCommandTip().State(), 0);
    QTest::mouseRelease(print, Qt::LeftButton);
    orvl::guitest::spin(50);
    EXPECT_EQ(hv::TheCommandTip().TipWindow(), nullptr);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !got.empty(); }, 60000));
    EXPECT_EQ(got.front(), (Got{hv::HV_MSG_TIP, 0, 0}));
}

// The expected places fit a tip starting 8 left of and 8 below the cursor. For (500, 400) that is
// (492, 408), which overlaps the button, so y becomes 390 + 30 = 420. At y 790 there is no room
// below, so the tip ends at the button's top: 770 - 20 = 750. At x 2 the start of -6 is raised to
// 0; at x 995 the start of 987 would end at 1027, so it becomes 1000 - 40 = 960.
TEST(TipPlace, NearTheEdgesOfTheDesktop) {
    const QRect desktop(0, 0, 1000, 800);
    const QSize size(40, 20);
    const struct {
        QPoint cursor;
        QRect button;
        QRect expect;
    } cases[] = {
        // Below the cursor, moved under the button it overlaps.
        {{500, 400}, QRect(490, 390, 30, 30), QRect(492, 420, 40, 20)},
        // Near the bottom: above the button.
        {{500, 790}, QRect(490, 770, 30, 30), QRect(492, 750, 40, 20)},
        // Near the left and right edges.
        {{2, 100}, QRect(0, 80, 10, 10), QRect(0, 108, 40, 20)},
        {{995, 100}, QRect(980, 80, 10, 10), QRect(960, 108, 40, 20)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hv::CCommandTip::Place(c.cursor, size, c.button, desktop), c.expect)
            << c.cursor.x() << "," << c.cursor.y();
}

TEST_F(TipTest, ATipNearTheBottomOpensAboveItsButton) {
    orvl::osglue::clock::ScopedScale scale(10);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The button takes up rows 10 to 49 of the window, so only about ten rows of screen remain
    // below it, too few for the tip.
    win->move(win->x(), screen.bottom() - 60);
    orvl::guitest::spin(50);
    // The cursor is 15 below the centre, still on the button, whose half height is 20.
    rest(at(fax) + QPoint(0, 15));
    ASSERT_TRUE(orvl::guitest::wait_until([] { return hv::TheCommandTip().State() == 2; }, 60000));
    QWidget* tip = hv::TheCommandTip().TipWindow();
    ASSERT_NE(tip, nullptr);
    const QRect button(fax->mapToGlobal(QPoint(0, 0)), fax->size());
    // QRect::bottom() is the last row inside the rectangle, so the tip ends directly above the
    // button's first row.
    EXPECT_EQ(tip->geometry().bottom(), button.top() - 1);
    EXPECT_LE(tip->geometry().bottom(), screen.bottom());

    // The picture: tool-tip background, the text's pixels in the text colour.
    orvltest::TempDir dir;
    const std::string png = dir.file("tip.png");
    ASSERT_TRUE(orvl::guitest::save_png(tip, png));
    const QColor bg = tip->palette().color(QPalette::ToolTipBase);
    // The script prints the picture's size, whether all four corners have the background colour,
    // and whether more than 10 pixels differ from it, which shows that text was drawn.
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
bg = tuple(int(v) for v in sys.argv[2:5])
corners = [im.getpixel((0, 0)), im.getpixel((w - 1, 0)), im.getpixel((0, h - 1)), im.getpixel((w - 1, h - 1))]
dark = sum(1 for x in range(w) for y in range(h) if im.getpixel((x, y)) != bg)
print(w, h, all(c == bg for c in corners), dark > 10)
)";
    // With -c, sys.argv[1] is the picture and sys.argv[2:5] are the red, green and blue values in
    // decimal.
    const auto r = orvltest::run({orvltest::kPython, "-c", script, png, std::to_string(bg.red()),
                                  std::to_string(bg.green()), std::to_string(bg.blue())});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              std::to_string(tip->width()) + " " + std::to_string(tip->height()) + " True True\n");
}
