// Waits that serve the event loop.
#include "launcher/waitloop.h"

#include "osglue/sysclock.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace orvl::launcher {

void wait_serving(int clock_ms) {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                          osglue::clock::real_duration(std::max(0, clock_ms)))
                          .count();
    QEventLoop loop;
    // A negative wait counts as 0, and the timer still gets at least 1 ms, so the loop is entered
    // in each case and ends by the timer's quit.
    QTimer::singleShot(int(std::max<long long>(1, real)), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace orvl::launcher
