// Centring a window on the primary screen.
#include "widgetkit/widgetkit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

int UICenterWindow(QWidget* window) {
    if (!window)
        return 0;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    const QRect desk = screen->geometry();
    const QRect frame = window->frameGeometry();
    // Integer halves, each rounded toward zero.
    window->move(desk.x() + desk.width() / 2 - frame.width() / 2,
                 desk.y() + desk.height() / 2 - frame.height() / 2);
    window->update();
    return 1;
}
