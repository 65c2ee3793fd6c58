// hostwatch: shows one document server's state to an administrator and asks
// it to shut down. One window per server: a second start raises the first.
#include "hostwatch/hostwatch_start.h"

#include <QApplication>

int main(int argc, char** argv) {
    using namespace orvl::hostwatch;
    QApplication app(argc, argv);
    HostwatchSession session;
    std::unique_ptr<HostwatchWindow> window = StartHostwatch(&session);
    if (!window)
        return 0;
    window->on_end = [] { QCoreApplication::quit(); };
    const int rc = app.exec();
    window.reset();
    EndHostwatch(&session);
    return rc;
}
