// TheCommandTip: a small text window near a command-bar button while the
// mouse rests on it, shown 300 ms after the mouse arrived.
#pragma once

#include "msgbus/msgbus.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QWidget;

namespace orvl::hubview {

class ClockTimer;

class CCommandTip : public QObject {
public:
    CCommandTip();

    void AddTip(QWidget* window, const QString& text);
    // The window told (msg wParam 0 when a tip is pending, 1 when cancelled).
    void SetNotify(QWidget* frame, msgbus::WindowHandle notify, std::uint32_t message);
    // Runs on every cursor-shape request of the main frame.
    void Track();
    // Cancels a pending or shown tip.
    void Cancel();

    int State() const { return state_; }
    QWidget* TipWindow() const { return tip_; }
    QWidget* TipOwner() const { return window_; }

    // The rectangle a tip of `size` gets for the cursor at `cursor` over
    // `button` (screen coordinates) on a desktop of `desktop`.
    static QRect Place(const QPoint& cursor, const QSize& size, const QRect& button,
                       const QRect& desktop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void show();
    const QString* textOf(QWidget* w) const;

    std::vector<std::pair<QPointer<QWidget>, QString>> tips_;
    QPointer<QWidget> frame_;
    msgbus::WindowHandle notify_ = 0;
    std::uint32_t message_ = 0;
    int state_ = 0;
    QPointer<QWidget> window_;
    QString text_;
    ClockTimer* timer_ = nullptr;
    QPointer<QWidget> tip_;
};

CCommandTip& TheCommandTip();

} // namespace orvl::hubview
