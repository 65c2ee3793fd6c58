// The splash screen: the picture's size, centred, with its two lines, judged
// on a PNG grabbed offscreen.
#include "bootbanner/bootbanner.h"

#include "bootbanner/splashlayout.h"
#include "bootbanner/splashwindow.h"
#include "guitest/guitest.h"
#include "inifile/inifile.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace bb = orvl::bootbanner;

namespace {

// Runs the splash through its public calls and checks the window, its pixels and its lifetime. The
// picture test compares a saved PNG with the plain bitmap to find the rows the text changed, while
// the lifetime tests watch windows through QPointer, which turns null on deletion. The font test
// reads back the debug log, which is why the environment registered here sets the log's Enable
// value to 1. Tests share the one tracked splash, so each ends with none open.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(
    orvl::guitest::instance_environment([] { WrtProfileInt("Debug Log", "Enable", 1); }));

// Rows of two images that differ somewhere.
std::vector<int> differing_rows(const QImage& a, const QImage& b) {
    // Loops over the size of a, so b must be at least as large.
    std::vector<int> rows;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                rows.push_back(y);
                // Leaves only the inner loop: a row is listed once and the result ascends, so
                // front() and back() are the topmost and lowest changed rows.
                break;
            }
    return rows;
}

TEST(Splash, PictureSizeCentredWithItsLines) {
    const QImage bitmap = BootBannerBitmap();
    ASSERT_FALSE(bitmap.isNull());
    // The 3000 starts no timer; the window stays until EndSplash below.
    QWidget* w = StartSplash(nullptr, 3000);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "101");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), bitmap.size());
    EXPECT_EQ(w->frameGeometry().size(), bitmap.size()); // no caption, no frame
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    // The desktop origin is left out of the expected corner, so this holds for a primary screen
    // that starts at (0, 0).
    EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(desk.width() / 2 - bitmap.width() / 2,
                                                   desk.height() / 2 - bitmap.height() / 2));

    // The PNG has the picture's size (PIL judges the file).
    orvltest::TempDir dir;
    const std::string png = dir.file("splash.png");
    ASSERT_TRUE(orvl::guitest::save_png(w, png));
    auto r = orvltest::run({orvltest::kPython, "-c",
                            "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                            "print(im.format, im.size[0], im.size[1])",
                            png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "PNG " + std::to_string(bitmap.width()) + " " +
                         std::to_string(bitmap.height()) + "\n");

    // The lines are drawn over the lower part only, at the rows the font
    // height gives.
    const QImage shot = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    // Both sides are brought to the same pixel format, so a difference comes from the drawing and
    // not from how the PNG was stored.
    const auto rows = differing_rows(shot, bitmap.convertToFormat(QImage::Format_RGB32));
    ASSERT_FALSE(rows.empty());
    // SplashWindow declares no Q_OBJECT, so qobject_cast cannot be used for it.
    auto* splash = dynamic_cast<bb::SplashWindow*>(w);
    ASSERT_NE(splash, nullptr);
    const int fh = splash->font_height();
    EXPECT_LT(fh, 0);
    // For a font height of -13 and a 260-row picture, the first changed row must be 219 or lower
    // down.
    EXPECT_GE(rows.front(), bb::line1_top(bitmap.height(), fh));
    EXPECT_LT(rows.back(), bitmap.height());
    // A changed row below the top of the second line shows that this line was drawn too; the first
    // check alone would pass with just one line.
    EXPECT_GT(rows.back(), bb::line2_top(bitmap.height(), fh));

    EXPECT_EQ(EndSplash(), 1);
    // The first call cleared the tracked pointer, so there is nothing left to close.
    EXPECT_EQ(EndSplash(), 0);
}

TEST(Splash, EndWithoutSplashAndOwnerGoneFirst) {
    EXPECT_EQ(EndSplash(), 0);
    auto* owner = new QWidget;
    owner->show();
    QPointer<QWidget> w = StartSplash(owner, 0);
    ASSERT_FALSE(w.isNull());
    // The window flags keep the splash top-level although it has a parent; the parent only governs
    // its lifetime.
    EXPECT_TRUE(w->isWindow());
    delete owner; // takes its splash with it
    EXPECT_TRUE(w.isNull());
    // The tracked QPointer went null with the owner, so no second delete is tried.
    EXPECT_EQ(EndSplash(), 0);
}

TEST(Splash, SecondStartReplacesTheFirst) {
    QPointer<QWidget> first = StartSplash(nullptr, 0);
    QPointer<QWidget> second = StartSplash(nullptr, 0);
    // The second start deletes the old window at once, without waiting for the event loop.
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // The window argument alone decides here: it matches the tracked splash, while message, timer
    // id and time are ignored.
    TimerProc(second, 0, BOOTBANNER_TIMER_ID, 0);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(EndSplash(), 0);
}

TEST(Splash, LinePositionsFromTheFontSize) {
    EXPECT_EQ(bb::font_height(12, 96), -16);
    // 260 + 2 * -16 - 15 = 213, and the second line starts at 260 - 16 - 10 = 234.
    EXPECT_EQ(bb::line1_top(260, -16), 260 - 47);
    EXPECT_EQ(bb::line2_top(260, -16), 260 - 26);
    // 960 / 72 is 13.33; integer division drops the fraction before the sign is applied.
    EXPECT_EQ(bb::font_height(10, 96), -13);
}

TEST(Splash, FontFromSettingsAndFallbackNote) {
    const std::string local = orvl::osglue::local_ini_path();
    namespace ini = orvl::inifile;
    // Written before StartSplash because the constructor reads the setting just once.
    ASSERT_EQ(ini::write(local, "KEL Local String", "SplashScrn Font Size", "12"), ini::Status::Ok);
    QWidget* w = StartSplash(nullptr, 0);
    ASSERT_NE(w, nullptr);
    auto* splash = dynamic_cast<bb::SplashWindow*>(w);
    ASSERT_NE(splash, nullptr);
    // Computed from the window's own dpi, so the check does not depend on 96.
    EXPECT_EQ(splash->font_height(), bb::font_height(12, w->logicalDpiY()));
    EXPECT_EQ(splash->text_font().pixelSize(), -splash->font_height());
    EndSplash();
    ini::write(local, "KEL Local String", std::nullopt, std::nullopt);

    // "MS Sans Serif" is not on this system: the fallback is noted.
    std::string log;
    for (LogHandle h : orvl::osglue::debuglog::open_logs()) {
        orvl::osglue::debuglog::LogInfo info;
        std::vector<std::string> lines;
        if (orvl::osglue::debuglog::snapshot(h, &info, &lines) && info.name == "bootbanner")
            for (const auto& l : lines)
                log += l + "\n";
    }
    // The substitute face depends on the fonts installed, so any non-empty name is accepted.
    EXPECT_TRUE(std::regex_search(log, std::regex("splash font \"MS Sans Serif\" not found, "
                                                  "using \"[^\"]+\"")))
        << log;
}

TEST(Splash, Strings) {
    EXPECT_STRNE(BootBannerString(201), "");
    EXPECT_STRNE(BootBannerString(202), "");
    EXPECT_STREQ(BootBannerString(999), "");
}

} // namespace
