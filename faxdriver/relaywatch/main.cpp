// relaywatch: the fax daemon program.
#include "relaywatch/relaywatch.h"

#include <QApplication>
#include <QCoreApplication>

#include <stdlib.h>

#include <memory>

int main(int argc, char** argv) {
    const bool gui = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") || getenv("QT_QPA_PLATFORM");
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // One daemon per instance: a second start leaves at once.
    if (orvl::msgbus::find_window("relaywatch", "relaywatch") != 0)
        return 0;
    std::string command_line;
    for (int i = 0; i < argc; ++i)
        command_line += (i ? " " : "") + std::string(argv[i]);
    orvl::relaywatch::WatchWindow window(command_line);
    QObject::connect(&window, &orvl::relaywatch::WatchWindow::finished, app.get(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    return app->exec();
}
