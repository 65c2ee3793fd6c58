// quickbar: the tool box program. One copy per instance: a second start
// raises the first and hands over a push-button start ("/p"). "-show" as
// the whole command line shows the window at start. SIGTERM (the session
// ending) ends it as its exit command does, preferences saved.
#include "quickbar/mainframe.h"
#include "quickbar/quickbar.h"
#include "tboxscan/tboxscan.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_term(int) {
    const char c = 1;
    (void)!write(g_signal_pipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            command_line += ' ';
        command_line += argv[i];
    }
    orvl::quickbar::CTBoxApp tbox;
    orvl::tboxscan::InstallScanJobs(tbox);
    tbox.on_exit = [] { QCoreApplication::quit(); };
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* n = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, [&tbox] {
            char c;
            while (read(g_signal_pipe[0], &c, 1) > 0) {
            }
            tbox.prefs().exit_requested = 1;
            if (tbox.frame())
                tbox.frame()->CloseWindow();
            else
                QCoreApplication::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = on_term;
        sigaction(SIGTERM, &sa, nullptr);
    }
    if (!tbox.InitInstance(command_line))
        return 0;
    // Announce readiness for scripts and tests.
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
