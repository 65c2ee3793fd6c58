// pixeditor: the scanning editor serving its automation on the session bus.
// Started by the viewer launcher as
//   pixeditor --automation --bus-name <name> --creator <launcher's bus name>
// and without arguments as a plain window.
#include "editorapp.h"
#include "mainframe.h"

#include <QApplication>
#include <QCommandLineParser>

#include "launcher/automation_names.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pixeditor"));
    QApplication::setDesktopFileName(QStringLiteral("pixeditor"));
    namespace am = orvl::automation;
    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("main", "Scanning editor"));
    parser.addHelpOption();
    const QCommandLineOption automation(QString::fromLatin1(am::kArgAutomation).mid(2),
                                        QApplication::translate("main", "Started by automation."));
    const QCommandLineOption bus_name(QString::fromLatin1(am::kArgBusName).mid(2),
                                      QApplication::translate("main", "Bus name to serve."),
                                      QStringLiteral("name"));
    const QCommandLineOption creator(QString::fromLatin1(am::kArgCreator).mid(2),
                                     QApplication::translate("main", "Bus name of the creator."),
                                     QStringLiteral("name"));
    parser.addOptions({automation, bus_name, creator});
    parser.process(app);

    orvl::pixeditor::EditorApp editor;
    if (parser.isSet(automation)) {
        // An automation editor stays hidden until asked to show itself.
        if (!parser.isSet(bus_name) || !editor.Serve(parser.value(bus_name), parser.value(creator)))
            return 1;
    } else {
        editor.Frame()->show();
    }
    return app.exec();
}
