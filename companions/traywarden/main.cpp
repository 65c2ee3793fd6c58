// traywarden: the status monitor program. One copy per instance: a second
// start shows the running one and ends. "I" as the command line starts it
// hidden in the notification area; SIGTERM stops it as a session end does.
#include "traywarden/monitor_strings.h"
#include "traywarden/monitor_window.h"
#include "traywarden/tray_area.h"

#include "msgbus/msgbus.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_term(int) {
    const char c = 1;
    (void)!write(g_signal_pipe[1], &c, 1);
}

std::string translate(const char* english) {
    return QCoreApplication::translate("traywarden", english).toStdString();
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvl::traywarden;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    SetTextTranslator(&translate);
    const std::string title = MonitorWindow::Title();
    // A running copy: show it and end.
    if (orvl::msgbus::WindowHandle w = orvl::msgbus::find_window(nullptr, title.c_str())) {
        orvl::msgbus::post(w, kMsgShowYourself, 0, 0);
        return 0;
    }
    const bool hidden = argc > 1 && argv[1][0] == 'I';
    QtTrayArea tray;
    MonitorWindow window(tray, hidden);
    window.on_stopped = [] { QCoreApplication::quit(); };
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* n = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &window, [&window] {
            char c;
            while (read(g_signal_pipe[0], &c, 1) > 0) {
            }
            window.ShutdownMonitor();
        });
        struct sigaction sa {};
        sa.sa_handler = on_term;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
    if (!hidden)
        window.show();
    // Announce readiness for scripts and tests.
    printf("READY\n");
    fflush(stdout);
    QMetaObject::invokeMethod(
        &window, [&window] { window.Start(); }, Qt::QueuedConnection);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.ShutdownMonitor(); });
    return app.exec();
}
