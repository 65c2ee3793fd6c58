// Painting of the status window: caption strip, frames, status picture and
// the two status lines.
#include "traywarden/monitor_window.h"

#include "traywarden/monitor_strings.h"
#include "traywarden/pictures.h"

#include "osglue/profile.h"

#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace orvl::traywarden {

namespace {

// Chooses the fill colour by the number PictureBase returns; a number not listed here is drawn in
// grey.
QColor picture_colour(int base) {
    switch (base) {
    case 11:
        return QColor(230, 150, 0);
    case 21:
        return QColor(210, 40, 40);
    case 41:
        return QColor(140, 60, 170);
    case 51:
        return QColor(40, 90, 200);
    case 61:
        return QColor(30, 150, 60);
    case 71:
        return QColor(20, 140, 160);
    case 213:
        return QColor(230, 200, 40);
    default:
        return QColor(120, 120, 120);
    }
}

// Face and height come from the local profile, with Arial and 12 as defaults. Heights from 1 to 39
// are reduced by one pixel, so 12 gives 11; any other height falls back to 11.
QFont monitor_font(bool semibold) {
    char face[128] = {};
    GetKelLocalString("OVServer Font", face, "Arial");
    const int height = GetKelLocalInt("OVServer Font Height", 12);
    QFont f(QString::fromUtf8(face));
    f.setPixelSize(height > 0 && height < 40 ? height - 1 : 11);
    f.setWeight(semibold ? QFont::DemiBold : QFont::Medium);
    return f;
}

} // namespace

// Everything is drawn anew on each call, back to front: background, caption, window frame,
// picture, picture frame, text. Later steps paint over earlier ones, so their order matters.
void MonitorWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    const int w = width(), h = height();
    p.fillRect(rect(), pal.color(QPalette::Window));
    // Caption strip.
    const QColor caption = active_ ? pal.color(QPalette::Active, QPalette::Highlight)
                                   : pal.color(QPalette::Inactive, QPalette::Mid);
    p.fillRect(0, 0, w, caption_height_, caption);
    std::string title = Title();
    // The server is named only after a login with a non-zero server mode. The name is cut at its
    // first dot and put in capitals, so "alpha.local" adds " - ALPHA"; a name without a dot is
    // used whole.
    if (logged_in_ && server_mode_ != 0 && !server_name_.empty()) {
        std::string host = server_name_.substr(0, server_name_.find('.'));
        for (char& c : host)
            c = char(toupper(static_cast<unsigned char>(c)));
        title += " - " + host;
    }
    p.setFont(monitor_font(true));
    p.setPen(pal.color(active_ ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText));
    // Keeps the title clear of the caption buttons: at width 280 the text ends at x 234 and the
    // leftmost button starts at 237.
    p.drawText(QRect(5, 0, w - 50, caption_height_), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(title));
    // Raised frame of the window.
    p.setPen(Qt::white);
    p.drawLine(0, caption_height_, 0, h - 1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(w - 1, caption_height_, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, h - 1);
    // Status picture: stretched to (status height - 2) x (status height - 3).
    const MonitorState s = status_->snapshot();
    const int status_h = h - caption_height_;
    // With a height of 50 and a caption of 15 the status part is 35 high, which makes the picture
    // 33 x 32 and keeps it left of the text at x 50.
    const QRect pic(2, caption_height_ + 1, status_h - 2, status_h - 3);
    p.fillRect(pic, QColor(192, 192, 192));
    const int base = PictureBase(s);
    // At least one frame, because the count is used as a divisor below.
    const int frames = s.frames > 0 ? s.frames : 1;
    // picture_frame_ may still come from a state with more frames, so it is wrapped again here.
    const int frame = picture_frame_ % frames;
    QRect inner = pic.adjusted(4, 6, -4, -6);
    p.fillRect(inner, picture_colour(base));
    if (frames > 1) {
        // The inner area is 25 wide: seven frames give steps of 3 and two give 12, so the white
        // bar moves right without leaving the area.
        const int step = inner.width() / frames;
        p.fillRect(inner.left() + frame * step, inner.top() + 2, std::max(3, step),
                   inner.height() - 4, Qt::white);
    }
    // Sunken frame around the picture.
    p.setPen(QColor(128, 128, 128));
    // Dark above and left, white below and right: the reverse of the window's frame, which makes
    // the picture look sunken.
    p.drawLine(pic.topLeft(), pic.topRight());
    p.drawLine(pic.topLeft(), pic.bottomLeft());
    p.setPen(Qt::white);
    p.drawLine(pic.bottomLeft(), pic.bottomRight());
    p.drawLine(pic.topRight(), pic.bottomRight());
    // Status lines at x 50.
    p.setFont(monitor_font(false));
    p.setPen(pal.color(QPalette::WindowText));
    // Timer 3 running is part of the choice between one line and two; the pointer is tested before
    // it is used.
    const bool one = OneLine(s, timers_[3] && timers_[3]->isActive());
    std::string line1 = s.not_connected ? MonitorText(107) : s.line1;
    auto text_at = [&](int y, const std::string& t) {
        // `y` lies 9 pixels below the top of a 12 pixel high box, so y 30 gives a box starting at
        // 21. The width leaves 2 pixels free at the right edge.
        p.drawText(QRect(50, y - 9, w - 52, 12), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(t));
    };
    if (one) {
        text_at(26 + 4, line1);
    } else {
        text_at(19 + 4, line1);
        text_at(30 + 4, s.line2);
    }
}

} // namespace orvl::traywarden
