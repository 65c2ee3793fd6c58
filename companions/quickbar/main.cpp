// quickbar: the tool box program. One copy per instance: a second start
// raises the first and hands over a push-button start ("/p"). "-show" as
// the whole command line shows the window at start.
#include "quickbar/quickbar.h"

#include <QApplication>

#include <cstdio>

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
    tbox.on_exit = [] { QCoreApplication::quit(); };
    if (!tbox.InitInstance(command_line))
        return 0;
    // Announce readiness for scripts and tests.
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
