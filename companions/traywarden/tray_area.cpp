// Tray icons on QSystemTrayIcon; the icons are drawn from their numbers.
#include "traywarden/tray_area.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace orvl::traywarden {

namespace {

// Colour of an icon number's family (the pictures are ours to draw).
QColor family_colour(int icon) {
    // The number ranges do not overlap, so the order of these tests does not matter. A number that
    // none of them covers ends up grey.
    if (icon >= 181 && icon <= 187)
        return QColor(40, 90, 200); // printing
    if (icon >= 167 && icon <= 173)
        return QColor(30, 150, 60); // sending
    if (icon >= 191 && icon <= 197)
        return QColor(20, 140, 160); // receiving
    if (icon == 125 || icon == 144 || (icon >= 176 && icon <= 180))
        return QColor(140, 60, 170); // scanning
    if (icon == 190 || icon == 145)
        return icon == 190 ? QColor(220, 140, 0) : QColor(200, 30, 30);
    if (icon >= 215 && icon <= 222)
        return QColor(230, 200, 40); // new fax, spooling
    return QColor(110, 110, 110);
}

QIcon draw_icon(int icon) {
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    // Numbers 0 and 189 give a fully transparent picture. The painter lives only inside this
    // block, because it must be finished with the pixmap before the icon is built from it.
    if (icon != 0 && icon != 189) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(family_colour(icon));
        p.setPen(Qt::black);
        // Animation frames move a bar across the icon.
        const int frame = icon % 7;
        p.drawRoundedRect(2, 4, 18, 14, 3, 3);
        // The frame is 0 to 6, so the bar starts at 4 to 16 and stays inside the body, which spans
        // 2 to 20. Icon 181 gives frame 6 and x 16; icon 182 gives frame 0 and x 4.
        p.fillRect(4 + 2 * frame, 8, 3, 6, Qt::white);
    }
    return QIcon(pm);
}

} // namespace

// Returns a copy; an unknown uid gives the default state, with shown false.
TrayIconState TrayArea::state(int uid) const {
    auto it = icons_.find(uid);
    return it == icons_.end() ? TrayIconState{} : it->second;
}

QtTrayArea::QtTrayArea() = default;
// Defined here because deleting the items needs the complete QSystemTrayIcon type, which the
// header only declares.
QtTrayArea::~QtTrayArea() = default;

bool QtTrayArea::add(int uid, int icon, const std::string& tooltip) {
    auto& item = items_[uid];
    // Adding a uid again reuses its item, so the mouse handler is connected once and a click is
    // not reported twice.
    if (!item) {
        item = std::make_unique<QSystemTrayIcon>();
        QObject::connect(item.get(), &QSystemTrayIcon::activated,
                         [this, uid](QSystemTrayIcon::ActivationReason r) {
                             // The callback is looked up at each click, so it may be set or
                             // replaced after the icon was added.
                             if (!on_mouse)
                                 return;
                             if (r == QSystemTrayIcon::Trigger)
                                 on_mouse(uid, kLeftDown);
                             else if (r == QSystemTrayIcon::DoubleClick)
                                 on_mouse(uid, kLeftDouble);
                             else if (r == QSystemTrayIcon::Context)
                                 on_mouse(uid, kRightDown);
                         });
    }
    item->setIcon(draw_icon(icon));
    item->setToolTip(QString::fromStdString(tooltip.substr(0, 63)));
    item->show();
    // A repeated add also restarts the change count at 0.
    icons_[uid] = TrayIconState{true, icon, tooltip.substr(0, 63), 0};
    return true;
}

bool QtTrayArea::modify(int uid, int icon, const std::string& tooltip) {
    auto it = items_.find(uid);
    // Only an icon added before can be changed; an unknown uid leaves both maps untouched.
    if (it == items_.end() || !it->second)
        return false;
    it->second->setIcon(draw_icon(icon));
    it->second->setToolTip(QString::fromStdString(tooltip.substr(0, 63)));
    TrayIconState& s = icons_[uid];
    s.icon = icon;
    s.tooltip = tooltip.substr(0, 63);
    ++s.changes;
    return true;
}

void QtTrayArea::remove(int uid) {
    items_.erase(uid);
    icons_.erase(uid);
}

} // namespace orvl::traywarden
