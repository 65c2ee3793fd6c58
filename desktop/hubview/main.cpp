// hubview: the Orvella desktop manager.
#include "hubview/managerapp.h"

#include <QApplication>

// Creates the Qt application, sets its names and returns HubviewRun's result as exit code.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("hubview");
    QApplication::setDesktopFileName("orvella-hubview");
    return orvl::hubview::HubviewRun();
}
