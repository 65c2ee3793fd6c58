// The splash window and StartSplash / EndSplash.
#include "bootbanner/bootbanner.h"

#include "bootbanner/splashlayout.h"
#include "bootbanner/splashwindow.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"

#include <QApplication>
#include <QFontInfo>
#include <QPainter>
#include <QPointer>
#include <QScreen>

namespace orvl::bootbanner {
namespace {

// Builds a frameless window around the splash picture and tracks one such window at a time in
// g_state. StartSplash closes the tracked window before it builds the next; the constructor then
// settles font, size and position, and each repaint draws what composed() returns. EndSplash and a
// TimerProc call that names the tracked window both end in the same delete. The state has no lock,
// and the widget calls belong on the GUI thread.
struct SplashState {
    QPointer<SplashWindow> window; // null also when its owner deleted it
    std::int32_t duration = 0;     // kept, not used
};

SplashState g_state;

// Opened on first use, so a start that finds its font opens no log here.
LogHandle splash_log() {
    static const LogHandle log = LogOpen("bootbanner");
    return log;
}

} // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), bitmap_(BootBannerBitmap()) {
    setObjectName(QString::number(BOOTBANNER_IDD_SPLASH));
    setAttribute(Qt::WA_OpaquePaintEvent);

    char face[128];
    GetKelLocalString("SplashScrn Font", face, "MS Sans Serif");
    const int points = GetKelLocalInt("SplashScrn Font Size", 10);
    // At 96 dpi, 10 points give -(10 * 96 / 72) = -13; the sign is kept because the line positions
    // are computed from it.
    font_height_ = bootbanner::font_height(points, logicalDpiY());
    font_ = QFont(QString::fromUtf8(face));
    font_.setStyleHint(QFont::Serif, QFont::PreferQuality);
    // Qt takes only pixel sizes above 0, so a setting of 0 or less ends up as 1.
    font_.setPixelSize(std::max(1, -font_height_));
    font_.setWeight(QFont::Normal);
    font_.setItalic(false);
    font_.setUnderline(false);
    font_.setStrikeOut(false);
    const QFontInfo got(font_);
    // exactMatch() can fail on attributes other than the name, so the note also needs a different
    // family.
    if (!got.exactMatch() && got.family().compare(font_.family(), Qt::CaseInsensitive))
        LogPrintf(splash_log(), "splash font \"%s\" not found, using \"%s\"", face,
                  got.family().toUtf8().constData());

    // Exactly the picture's size, centred on the screen (integer halves).
    const QSize size = bitmap_.size();
    setFixedSize(size);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect desk = s->geometry();
        // On a 1920x1080 screen at the origin the 420x260 picture lands at (750, 410).
        move(desk.x() + desk.width() / 2 - size.width() / 2,
             desk.y() + desk.height() / 2 - size.height() / 2);
    }
}

QImage SplashWindow::composed() const {
    QImage img = bitmap_.copy();
    QPainter p(&img);
    p.setFont(font_);
    p.setPen(Qt::white);
    // drawText places the baseline, so the ascent turns each top row into one. With height 260 and
    // font height -13 the tops are 219 and 237.
    const int ascent = QFontMetrics(font_).ascent();
    const int h = img.height();
    p.drawText(kTextLeft, line1_top(h, font_height_) + ascent,
               QString::fromUtf8(BootBannerString(BOOTBANNER_IDS_LINE1)));
    p.drawText(kTextLeft, line2_top(h, font_height_) + ascent,
               QString::fromUtf8(BootBannerString(BOOTBANNER_IDS_LINE2)));
    return img;
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, composed());
}

} // namespace orvl::bootbanner

using orvl::bootbanner::g_state;
using orvl::bootbanner::SplashWindow;

QWidget* StartSplash(QWidget* parent, std::int32_t duration) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    EndSplash();
    auto* w = new SplashWindow(parent);
    g_state.window = w;
    g_state.duration = duration;
    w->show();
    return w;
}

int EndSplash() {
    SplashWindow* w = g_state.window.data();
    // Cleared before the delete, so a nested call during destruction finds no window to delete
    // twice.
    g_state.window = nullptr;
    if (!w)
        return 0;
    delete w;
    return 1;
}

void TimerProc(QWidget* window, std::uint32_t, std::uint32_t, std::uint32_t) {
    if (window && window == g_state.window.data())
        EndSplash();
}
