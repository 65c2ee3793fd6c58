// The main frame against the real server: the shut-down notice, a lost
// connection, the button animations, the In Box request and the Tab key.
#include "hubview_fixture.h"

#include "pageops/pageops.h"

#include <QAction>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>

using hvtest::boxes;
using hvtest::HubviewTest;
namespace hv = orvl::hubview;
namespace clk = orvl::osglue::clock;

namespace {

// Records the bitmaps a command button shows, in order; `each` runs after
// every change.
class BitmapLog : public QObject {
public:
    // The filter sees only changes made after this point. Qt drops it when the log is destroyed,
    // so the log's scope limits what is recorded.
    explicit BitmapLog(QObject* button, std::function<void(const QString&)> each = {})
        : each_(std::move(each)) {
        button->installEventFilter(this);
    }
    std::vector<QString> seen;

protected:
    // Qt sends this event after the new value is stored, so the property read here is already the
    // new bitmap. Returning false lets the button handle the event as usual.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::DynamicPropertyChange) {
            seen.push_back(o->property("bitmap").toString());
            // The callback is optional, and calling an empty std::function would throw.
            if (each_)
                each_(seen.back());
        }
        return false;
    }

private:
    std::function<void(const QString&)> each_;
};

// The value is sent as a two-byte word, low byte first, so 2 becomes {2, 0}. The result is true
// only if the server took it.
bool set_shutdown(uint16_t value) {
    const uint8_t word[2] = {uint8_t(value), uint8_t(value >> 8)};
    return DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, word) == 0;
}

} // namespace

TEST_F(HubviewTest, ShutdownDisablesEverythingAndRepeatsTheNoticeNeverStacked) {
    init_database(0);
    WrtProfileInt("Object API", "Timeout", 600);
    clk::ScopedScale scale(50); // the 60 s notice every 1.2 s
    ASSERT_EQ(start_app(), 1);
    // A server event that is no shut-down changes nothing.
    EXPECT_EQ(frame()->WindowMessage(hv::HV_MSG_SERVER_EVENT, 0, 0), 1);
    EXPECT_FALSE(app->m_serverShuttingDown);
    EXPECT_TRUE(frame()->managerView()->isEnabled());

    ASSERT_TRUE(set_shutdown(2));
    ASSERT_TRUE(orvl::guitest::wait_until([] { return boxes(hv::IDS_SERVER_SHUTDOWN).size() == 1; },
                                          20000));
    EXPECT_TRUE(app->m_serverShuttingDown);
    // Command states are refreshed by hand, so the checks below need not wait for the frame to do
    // it.
    frame()->UpdateCommandUI();
    const QList<QAction*> actions = frame()->findChildren<QAction*>();
    ASSERT_FALSE(actions.isEmpty());
    for (QAction* a : actions) {
        // A name that is not a number converts to 0, so actions without a command id are skipped.
        // The three bar toggles are left out of the check as well.
        const int id = a->objectName().toInt();
        const bool bar_toggle = id == hv::ID_ACTION_TOOLBAR || id == hv::ID_DOCUMENT_TOOLBAR ||
                                id == hv::ID_COMMAND_BAR;
        if (id != 0 && !bar_toggle) {
            EXPECT_FALSE(a->isEnabled()) << id;
        }
    }
    for (QToolBar* bar : {frame()->ActionToolbar(), frame()->DocumentToolbar()})
        for (QAction* a : bar->actions())
            EXPECT_FALSE(a->isEnabled())
                << bar->objectName().toStdString() << " " << a->objectName().toStdString();
    for (QToolButton* b : frame()->CommandBar()->findChildren<QToolButton*>())
        if (b->objectName().toInt() != 0) { // the bar's own extension button aside
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        }
    EXPECT_FALSE(frame()->Command(hv::ID_FAX_MEMO));
    EXPECT_FALSE(frame()->managerView()->isEnabled());
    // The folder view is waited for, unlike the manager view, whose state is checked at once.
    EXPECT_TRUE(
        orvl::guitest::wait_until([&] { return !frame()->folderView()->isEnabled(); }, 60000));

    // While the notice is up, the ticks add none (three periods).
    for (int i = 0; i < 72; ++i) {
        // 72 rounds of 50 ms are 3.6 s, three notice periods of 1.2 s at this scale. Checking
        // every round would also catch a second box that came and went.
        orvl::guitest::spin(50);
        ASSERT_EQ(boxes(hv::IDS_SERVER_SHUTDOWN).size(), 1u) << i;
    }
    // Closed, it comes back with the next tick.
    boxes(hv::IDS_SERVER_SHUTDOWN)[0]->accept();
    // The old box must be seen to go first; otherwise the next wait could be met by the box just
    // closed.
    ASSERT_TRUE(
        orvl::guitest::wait_until([] { return boxes(hv::IDS_SERVER_SHUTDOWN).empty(); }, 60000));
    EXPECT_TRUE(orvl::guitest::wait_until([] { return boxes(hv::IDS_SERVER_SHUTDOWN).size() == 1; },
                                          10000));
    EXPECT_EQ(boxes(hv::IDS_SERVER_SHUTDOWN).size(), 1u);
    boxes(hv::IDS_SERVER_SHUTDOWN)[0]->accept();
    // The announcement is withdrawn on the server before the fixture ends.
    EXPECT_TRUE(set_shutdown(0));
}

TEST_F(HubviewTest, LostConnectionGivesOneNoticeAndCloses) {
    init_database(0);
    clk::ScopedScale scale(20);
    ASSERT_EQ(start_app(), 1);
    server->close_input();
    // This line confirms that the server has stopped, so the wait that follows is for the frame
    // noticing the loss.
    EXPECT_EQ(server->line(), "STOPPED 0");
    ASSERT_TRUE(orvl::guitest::wait_until([] { return boxes(hv::IDS_CONNECTION_LOST).size() == 1; },
                                          20000));
    // Further notices of the lost connection show nothing.
    frame()->WindowMessage(hv::HV_MSG_CLIENT_ERROR, hv::HV_CONNECTION_LOST, 0);
    frame()->WindowMessage(hv::HV_MSG_CLIENT_ERROR, hv::HV_CONNECTION_LOST, 0);
    orvl::guitest::spin(100);
    EXPECT_EQ(boxes(hv::IDS_CONNECTION_LOST).size(), 1u);
    // The frame stays open until its notice is answered; accepting the box is what leads to the
    // close.
    EXPECT_TRUE(frame()->isVisible());
    boxes(hv::IDS_CONNECTION_LOST)[0]->accept();
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return frame()->Destroyed(); }, 120000));
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_TRUE(boxes(hv::IDS_CONNECTION_LOST).empty());
    // The frame closed without showing any other message through the hook.
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

TEST_F(HubviewTest, FaxAndPrintAnimationsShowTheirFramesOnce) {
    init_database(0);
    clk::ScopedScale scale(50);
    ASSERT_EQ(start_app(), 1);
    QToolButton* fax = frame()->Button(hv::ID_BTN_FAX);
    QToolButton* print = frame()->Button(hv::ID_BTN_PRINT);
    EXPECT_EQ(frame()->ButtonBitmap(hv::ID_BTN_FAX), "FAXU");
    // Any other wParam does nothing.
    frame()->WindowMessage(hv::HV_MSG_ANIMATE, 12345, 0);
    {
        BitmapLog log(print);
        // Posted rather than called, so the animation starts from the event loop as the wait below
        // runs it.
        frame()->Post(hv::HV_MSG_ANIMATE, hv::ID_BTN_PRINT, 0);
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return log.seen.size() >= 5; }, 60000));
        // The wait ends at the fifth bitmap. The extra time lets any surplus frame arrive and fail
        // the exact comparison.
        orvl::guitest::spin(100);
        EXPECT_EQ(log.seen,
                  (std::vector<QString>{"PRT_IC_2", "PRT_IC_3", "PRT_IC_2", "PRT_IC_3", "PRINTU"}));
    }
    {
        // A second message during the animation starts it again.
        bool again = false;
        // The flag allows a single restart; without it every FAX_IC_2 would post another and the
        // animation would not end. It is declared before the log because the callback refers to
        // it.
        BitmapLog log(fax, [&](const QString& b) {
            if (b == "FAX_IC_2" && !again) {
                again = true;
                frame()->Post(hv::HV_MSG_ANIMATE, hv::ID_BTN_FAX, 0);
            }
        });
        frame()->Post(hv::HV_MSG_ANIMATE, hv::ID_BTN_FAX, 0);
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return log.seen.size() >= 6; }, 60000));
        orvl::guitest::spin(100);
        // The first run is cut off after FAX_IC_2 and the second goes from FAX_IC_1 to the resting
        // FAXU: two bitmaps plus four make six.
        EXPECT_EQ(log.seen, (std::vector<QString>{"FAX_IC_1", "FAX_IC_2", "FAX_IC_1", "FAX_IC_2",
                                                  "FAX_IC_3", "FAXU"}));
    }
}

TEST_F(HubviewTest, InBoxRequestSelectsTheInBoxAndTabSwitchesPanes) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    uint32_t plain = 0;
    ASSERT_EQ(DocXCreateFolder("Letters", &plain), 0);
    frame()->folderView()->SelectFolder(plain);
    // Type 0 is the plain folder made above, and type 2 below is the In Box. Starting from a plain
    // folder makes the change visible.
    EXPECT_EQ(app->m_folderType, 0);
    EXPECT_EQ(frame()->windowTitle(), "Letters - Orvella Desktop Manager");
    EXPECT_TRUE(frame()->CommandEnabled(hv::ID_IMPORT));
    frame()->Post(hv::HV_MSG_INBOX_REQUEST, 0, 0);
    // The request is only posted, so the selection changes once the event loop has run.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return app->m_folderType == 2; }, 60000));

    // hasFocus() is true only in the active window, so the frame is made active before the focus
    // checks.
    QApplication::setActiveWindow(frame());
    frame()->folderView()->setFocus();
    QTest::keyClick(frame()->folderView(), Qt::Key_Tab);
    EXPECT_TRUE(frame()->managerView()->hasFocus());
    QTest::keyClick(frame()->managerView(), Qt::Key_Tab);
    EXPECT_TRUE(frame()->folderView()->hasFocus());
}
