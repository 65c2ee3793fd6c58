// relaywatch: the fax daemon program.
#include "relaywatch/relaywatch.h"

#include "relaychannel/relaychannel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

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
    // The relay channel's texts (no redirector running) as a message box on
    // the window thread; the hand-over thread does not wait for it.
    if (gui)
        orvl::relaychannel::set_prompt_hook([app = app.get()](const std::string& text) {
            QMetaObject::invokeMethod(
                app,
                [text] {
                    QMessageBox box(QMessageBox::Critical, QString(), QString::fromStdString(text));
                    box.setWindowFlag(Qt::WindowStaysOnTopHint);
                    box.exec();
                },
                Qt::QueuedConnection);
        });
    std::string command_line;
    for (int i = 0; i < argc; ++i)
        command_line += (i ? " " : "") + std::string(argv[i]);
    orvl::relaywatch::WatchWindow window(command_line);
    QObject::connect(&window, &orvl::relaywatch::WatchWindow::finished, app.get(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    return app->exec();
}
