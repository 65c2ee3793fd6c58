// Timers counted on the process clock.
#include "hubview/clocktimer.h"

#include "osglue/sysclock.h"

#include <algorithm>
#include <chrono>

namespace orvl::hubview {

// Converts a process-clock period to real milliseconds before starting the Qt timer.
ClockTimer::ClockTimer(int id, QObject* parent) : QTimer(parent) {
    setObjectName(QString::number(id));
    setTimerType(Qt::PreciseTimer);
}

void ClockTimer::startClock(int ms) {
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(osglue::clock::real_duration(ms));
    // A scaled period can round down to 0, which would make Qt fire on every pass of the event
    // loop.
    start(std::max<int>(1, int(real.count())));
}

} // namespace orvl::hubview
