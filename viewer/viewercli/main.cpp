// viewercli: one viewer job per run; the exit status is always 1, success
// is the result file (burns) or the preview shown.
#include "viewercli.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace orvl::viewercli;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The whole command line in one argument, or split into arguments.
    bool ok = true;
    if (args.size() == 1 && args[0].find_first_of(" \t") != std::string::npos) {
        const std::string line = args[0];
        ok = SplitCommandLine(line, args);
    }
    Options o;
    if (!ok || !ParseCommandLine(args, o)) {
        std::fputs(kUsage, stdout);
        return 1;
    }
    // The program has no window of its own: its Qt platform is offscreen,
    // given on its own command line so the editor it starts keeps the
    // desktop's.
    char program[] = "viewercli", platform[] = "-platform", offscreen[] = "offscreen";
    char* qt_argv[] = {program, platform, offscreen, nullptr};
    int qt_argc = 3;
    QGuiApplication app(qt_argc, qt_argv);
    Run run;
    if (run.Start(o) && !o.merge)
        app.exec();
    return 1;
}
