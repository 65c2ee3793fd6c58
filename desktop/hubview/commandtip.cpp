// Command tips of the command-bar buttons.
#include "hubview/commandtip.h"

#include "hubview/clocktimer.h"
#include "hubview/dragmanager.h"
#include "hubview/resources.h"

#include "osglue/profile.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace orvl::hubview {

namespace {

// Most characters a tip text keeps.
constexpr int kMaxTipText = 79;

// Shows a short text near the cursor once it has rested on a registered window. Track finds the
// window under the cursor and starts the timer, tick shows the tip when the cursor is still there,
// and Cancel undoes both. state_ ties them together: 0 idle, 1 waiting for the delay, 2 tip
// visible. An optional bus window is told when a wait begins and when the timer is stopped.
QFont tip_font() {
    char face[256] = {};
    GetKelLocalString("ToolTipcmd Font", face, "MS Sans Serif");
    QFont font(QString::fromUtf8(face));
    font.setPixelSize(std::max(1, GetKelLocalInt("ToolTipcmd Height", 15)));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleStrategy(QFont::PreferQuality);
    return font;
}

// The tip window: tool-tip colours, the text centred on one line.
class TipPopup : public QWidget {
public:
    TipPopup(const QString& text, const QFont& font)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), text_(text) {
        setObjectName("2");
        setFont(font);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
        p.setPen(palette().color(QPalette::ToolTipText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
};

} // namespace

CCommandTip::CCommandTip() {
    timer_ = new ClockTimer(HV_TIMER_TIP, this);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

CCommandTip& TheCommandTip() {
    // Created on the first call and never deleted, so it stays usable until the process ends.
    static CCommandTip* tip = new CCommandTip;
    return *tip;
}

void CCommandTip::AddTip(QWidget* window, const QString& text) {
    if (window)
        tips_.emplace_back(window, text.left(kMaxTipText));
}

void CCommandTip::SetNotify(QWidget* frame, msgbus::WindowHandle notify, std::uint32_t message) {
    if (notify_)
        return; // set once
    frame_ = frame;
    notify_ = notify;
    message_ = message;
}

const QString* CCommandTip::textOf(QWidget* w) const {
    for (const auto& [window, text] : tips_)
        if (window && window == w)
            return &text;
    return nullptr;
}

void CCommandTip::Track() {
    QWidget* w = WindowUnderCursor(QCursor::pos());
    const QString* text = textOf(w);
    if (!text) {
        // Cancel must come before window_ is cleared, since it removes the event filter through
        // that pointer.
        Cancel();
        window_ = nullptr;
        return;
    }
    // Repeated calls over the same window leave the running delay or visible tip alone. After a
    // Cancel state_ is 0, so the same window can start a new wait.
    if (w == window_ && state_ != 0)
        return;
    Cancel();
    window_ = w;
    text_ = *text;
    timer_->startClock(HV_TIP_MS);
    state_ = 1;
    // The first parameter is 0 when a wait starts; Cancel posts 1 when it stops an active timer.
    if (notify_)
        msgbus::post(notify_, message_, 0, 0);
}

void CCommandTip::Cancel() {
    if (timer_->isActive()) {
        if (notify_)
            msgbus::post(notify_, message_, 1, 0);
        timer_->stop();
    }
    if (tip_) {
        if (window_)
            window_->removeEventFilter(this);
        // The popup has WA_DeleteOnClose, so closing also frees it and the pointer must be
        // dropped.
        tip_->close();
        tip_ = nullptr;
    }
    state_ = 0;
}

// The timer repeats, so ticks after the first keep checking the cursor and raise the tip, and the
// tip goes away once the cursor has left the window.
void CCommandTip::tick() {
    if (!window_ || WindowUnderCursor(QCursor::pos()) != window_) {
        Cancel();
        return;
    }
    if (state_ == 1)
        show();
    else if (state_ == 2 && tip_)
        tip_->raise();
}

// With the cursor at (100, 200) the tip starts at (92, 208); if that overlaps a button whose
// bottom is 215, its top moves to 216. The desktop limits are applied afterwards, and a tip
// reaching below the desktop goes above the button instead.
QRect CCommandTip::Place(const QPoint& cursor, const QSize& size, const QRect& button,
                         const QRect& desktop) {
    QRect r(cursor.x() - 8, cursor.y() + 8, size.width(), size.height());
    if (r.intersects(button))
        r.moveTop(button.bottom() + 1);
    if (r.left() < desktop.left())
        r.moveLeft(desktop.left());
    if (r.top() < desktop.top())
        r.moveTop(desktop.top());
    if (r.right() > desktop.right())
        r.moveRight(desktop.right());
    if (r.bottom() > desktop.bottom())
        r.moveBottom(button.top() - 1);
    return r;
}

void CCommandTip::show() {
    const QFont font = tip_font();
    const QFontMetrics fm(font);
    // Adds 4 pixels each way, which leaves 2 on each side of the centred text.
    const QSize size(fm.horizontalAdvance(text_) + 4, fm.height() + 4);
    window_->installEventFilter(this);
    const QRect button(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1 << 16, 1 << 16);
    auto* tip = new TipPopup(text_, font);
    tip->setGeometry(Place(QCursor::pos(), size, button, desktop));
    tip->show();
    tip->raise();
    tip_ = tip;
    state_ = 2;
}

bool CCommandTip::eventFilter(QObject* watched, QEvent* event) {
    // A press on the button cancels the tip before the button sees it.
    if (watched == window_ && event->type() == QEvent::MouseButtonPress)
        Cancel();
    // False passes the event on, so the press that cancels the tip still reaches the button.
    return false;
}

} // namespace orvl::hubview
