// Window placement kept in the profile store under [Window Placement/<name>].
#include "widgetkit/widgetkit.h"

#include "osglue/profile.h"

#include <QRect>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

std::string section_for(const char* name) {
    return std::string("Window Placement/") + (name ? name : "");
}

// "Rect": left, top, right, bottom of the normal rectangle; right and bottom
// lie just outside it.
bool read_rect(const std::string& section, QRect* out) {
    if (!ProfileKeyExist(section.c_str(), "Rect"))
        return false;
    char text[128];
    ReadProfileStr(section.c_str(), "Rect", text, sizeof text, "");
    int left, top, right, bottom;
    char extra;
    if (std::sscanf(text, "%d %d %d %d %c", &left, &top, &right, &bottom, &extra) != 4)
        return false;
    *out = QRect(left, top, right - left, bottom - top);
    return true;
}

} // namespace

int UIGetPlacement(QWidget* window, const QRect* default_rect, const char* name) {
    if (!window)
        return 0;
    const std::string section = section_for(name);
    QRect normal;
    if (!read_rect(section, &normal)) {
        if (default_rect)
            normal = *default_rect;
        else if (window->normalGeometry().isValid())
            normal = window->normalGeometry();
    }
    const bool maximized = ReadProfileInt(section.c_str(), "Max", 0) != 0;

    // The normal rectangle first, so that it is what the window returns to
    // from the maximised state; a saved minimised state is not restored.
    Qt::WindowStates state =
        window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    window->setWindowState(state);
    window->setGeometry(normal);
    if (maximized)
        window->setWindowState(state | Qt::WindowMaximized);
    return 0;
}

int UISetPlacement(QWidget* window, const char* name) {
    if (!window || !window->isWindow())
        return 0;
    const std::string section = section_for(name);
    const Qt::WindowStates state = window->windowState();
    if (state & Qt::WindowFullScreen) {
        // Neither Icon nor Max describes this state.
    } else if (state & Qt::WindowMinimized) {
        WrtProfileInt(section.c_str(), "Icon", 1);
        WrtProfileInt(section.c_str(), "Max", (state & Qt::WindowMaximized) ? 1 : 0);
    } else if (state & Qt::WindowMaximized) {
        WrtProfileInt(section.c_str(), "Icon", 0);
        WrtProfileInt(section.c_str(), "Max", 1);
    } else {
        WrtProfileInt(section.c_str(), "Icon", 0);
        WrtProfileInt(section.c_str(), "Max", 0);
    }
    // A window that was never shown has no normal geometry of its own yet.
    const QRect r =
        window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    char text[64];
    std::snprintf(text, sizeof text, "%04d %04d %04d %04d", r.left(), r.top(), r.left() + r.width(),
                  r.top() + r.height());
    WrtProfileString(section.c_str(), "Rect", text);
    return 0;
}
