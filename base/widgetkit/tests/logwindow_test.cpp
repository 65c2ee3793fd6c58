// The debug-log windows: newest lines shown, placement kept, lines from any
// thread, logs closed by the program or windows closed by the user.
#include "widgetkit/logwindow.h"

#include "guitest/guitest.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace wk = orvl::widgetkit;
using orvl::guitest::wait_until;

namespace {

// Runs the debug-log windows end to end: the fixture enables logging in the profile and starts the
// windows, then each test opens a log, finds its window and checks rows, placement or lifetime.
// The window of a newly opened log and its new rows may appear later than the call that causes
// them, so those results are polled with wait_until. Placement travels through the profile store,
// so a test that seeds it must do so before LogOpen. Each test uses its own log name, which keeps
// stored placements apart.
class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        // Written before any log is opened; 40 as Max Lines is what makes the 45 lines of the
        // first test overflow.
        ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), 0);
        ASSERT_EQ(WrtProfileInt("Debug Log", "Max Lines", 40), 0);
        wk::start_log_windows();
    }
    void TearDown() override { wk::stop_log_windows(); }

    static void place(const std::string& name, int left, int top, int width, int height) {
        const std::string s = "Debug Log/" + name;
        WrtProfileInt(s.c_str(), "Left", left);
        WrtProfileInt(s.c_str(), "Top", top);
        WrtProfileInt(s.c_str(), "Width", width);
        WrtProfileInt(s.c_str(), "Height", height);
    }
    static std::string setting(const std::string& name, const char* key) {
        char buf[64];
        ReadProfileStr(("Debug Log/" + name).c_str(), key, buf, sizeof buf, "<missing>");
        return buf;
    }
    static wk::LogWindow* window_of(LogHandle h) {
        // The result of the poll is not used: after a timeout the lookup below gives null, which
        // the caller's ASSERT_NE reports.
        wait_until([&] { return wk::log_window(h) != nullptr; }, 5000);
        return wk::log_window(h);
    }
};

TEST_F(LogWindowTest, ShowsTheNewestLinesAndKeepsItsPlacement) {
    place("viewA", 40, 50, 500, 1200);
    LogHandle h = LogOpen("viewA");
    ASSERT_NE(h, 0);
    wk::LogWindow* w = window_of(h);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "viewA");
    EXPECT_EQ(w->objectName(), "QRN Debug Server");
    // pos() is the corner of the frame and size() the area inside it, the same split as in the
    // placement keys.
    EXPECT_EQ(w->pos(), QPoint(40, 50));
    EXPECT_EQ(w->size(), QSize(500, 1200));
    ASSERT_TRUE(w->isVisible());

    for (int i = 1; i <= 45; ++i)
        LogPrintf(h, "line %d", i);
    ASSERT_TRUE(wait_until(
        [&] { return w->shown_lines().size() == 40 && w->shown_lines().last() == "line 45"; },
        5000));
    // 45 lines written less 40 held makes 5 dropped, so the oldest line left is number 6.
    EXPECT_EQ(w->shown_lines().first(), "line 6");
    EXPECT_EQ(w->dropped(), 5);

    // The window paints its lines: dark pixels in the first row, none far below.
    orvltest::TempDir dir;
    ASSERT_TRUE(orvl::guitest::save_png(w, dir.file("log.png")));
    QImage img(QString::fromStdString(dir.file("log.png")));
    ASSERT_EQ(img.size(), w->size());
    // Counts the pixels darker than mid grey in the left 200 columns, from row y0 up to but not
    // including y1.
    auto dark_in = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 200; ++x)
                n += qGray(img.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(dark_in(0, 12), 0);
    EXPECT_EQ(dark_in(1150, 1200), 0);

    // A short window shows only the newest lines.
    w->resize(500, 5 * (QFontMetrics(w->font()).height() + 1) + 2);
    ASSERT_TRUE(wait_until([&] { return w->shown_lines().size() == 5; }, 5000));
    EXPECT_EQ(w->shown_lines().first(), "line 41");
    w->move(-20, 30);

    EXPECT_EQ(LogClose(h), 0);
    ASSERT_TRUE(wait_until([&] { return wk::log_window(h) == nullptr; }, 5000));
    EXPECT_EQ(setting("viewA", "Left"), "-20");
    EXPECT_EQ(setting("viewA", "Top"), "30");
    EXPECT_EQ(setting("viewA", "Width"), "500");
}

TEST_F(LogWindowTest, LinesFromOtherThreadsArrive) {
    LogHandle h = LogOpen("viewB");
    ASSERT_NE(h, 0);
    wk::LogWindow* w = window_of(h);
    ASSERT_NE(w, nullptr);
    std::thread worker([h] {
        for (int i = 0; i < 10; ++i)
            LogPrintf(h, "worker %d", i);
    });
    worker.join();
    // Joining the worker proves that the lines were written, not that the window has them.
    // isEmpty() is tested first because last() needs a non-empty list.
    EXPECT_TRUE(wait_until(
        [&] { return !w->shown_lines().isEmpty() && w->shown_lines().last() == "worker 9"; },
        5000));
    LogClose(h);
}

TEST_F(LogWindowTest, ClosedByTheUserTheLogGoesOn) {
    LogHandle h = LogOpen("viewC");
    ASSERT_NE(h, 0);
    wk::LogWindow* w = window_of(h);
    ASSERT_NE(w, nullptr);
    w->move(70, 80);
    w->close();
    ASSERT_TRUE(wait_until([&] { return wk::log_window(h) == nullptr; }, 5000));
    EXPECT_EQ(setting("viewC", "Left"), "70");
    EXPECT_EQ(setting("viewC", "Top"), "80");
    // The log outlives its window; 10 is the length of "still here".
    EXPECT_EQ(LogPrintf(h, "still %s", "here"), 10);
    EXPECT_EQ(LogClose(h), 0);
    orvl::guitest::spin(50); // the close event finds no window
}

TEST_F(LogWindowTest, LongLinesAreCutAndEarlierLogsGetWindows) {
    // SetUp has already started the windows, so they are stopped to let this log be opened without
    // one.
    wk::stop_log_windows();
    LogHandle h = LogOpen("viewD"); // opened before the windows start
    ASSERT_NE(h, 0);
    wk::start_log_windows();
    wk::LogWindow* w = wk::log_window(h);
    ASSERT_NE(w, nullptr);
    LogPrintf(h, "%s", std::string(300, 'x').c_str());
    ASSERT_TRUE(wait_until([&] { return w->shown_lines().size() == 1; }, 5000));
    EXPECT_EQ(w->shown_lines().first().size(), 127); // Max Length 128 with its terminator
    LogClose(h);
}

} // namespace
