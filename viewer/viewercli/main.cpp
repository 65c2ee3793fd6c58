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
    // Text is drawn with Qt's fonts: a GUI application without a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (o.merge && o.cover)
        RunCoverBurn(o.id, o.fill, o.result);
    else if (o.merge)
        RunDocumentBurn(o.id, o.result);
    else
        RunPreview(o);
    return 1;
}
