// orvella-addressbook: the address book window on its own, as the desktop
// entry starts it: logs in to the workstation's server and opens the window
// (or raises the one already open on this desktop).
#include "rolodeck/rolodeck.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("orvella-addressbook");
    QApplication::setDesktopFileName("orvella-addressbook");
    if (DsaInitialize() != 0)
        return 1;
    std::uint32_t user = 0;
    NuLoginHandle* login = nullptr;
    if (NuLogin(&user, &login, 0) != 0) {
        DsaShutdown();
        return 1;
    }
    AbookDialog(nullptr, 0);
    NuLogout(login);
    DsaShutdown();
    return 0;
}
