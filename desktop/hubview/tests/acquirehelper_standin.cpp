// A stand-in of the scan program for the tests: shows a window titled
// "Pelion" (class "Pelion"), as the scan source does while scanning, until
// that window is told to close.
#include "msgbus/msgbus.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    namespace mb = orvl::msgbus;
    mb::register_window("Pelion", "Pelion", true,
                        [](std::uint32_t msg, std::uint64_t, std::int64_t) {
                            if (msg == 0x0010) // WM_CLOSE
                                QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
                            return std::int64_t(0);
                        });
    return QCoreApplication::exec();
}
