// A repeating Qt timer whose period is counted on the process clock, so
// that ORVL_TIME_SCALE shortens the desktop manager's timers in tests.
#pragma once

#include <QTimer>

namespace orvl::hubview {

class ClockTimer : public QTimer {
public:
    // `id` is the timer's number (object name).
    ClockTimer(int id, QObject* parent);

    // Starts (or restarts) the timer with a period of `ms` process-clock ms.
    void startClock(int ms);
};

} // namespace orvl::hubview
