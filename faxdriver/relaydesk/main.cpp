// relaydesk: the fax redirector program (no visible window).
#include "relaydesk/relaydesk.h"

#include "instance/instance.h"
#include "relaychannel/relaychannel.h"

#include <QApplication>
#include <QCoreApplication>

#include <stdlib.h>

#include <memory>
#include <string>

int main(int argc, char** argv) {
    // With no display the redirector still serves attachments; images,
    // which need the Send Fax dialog, are refused.
    const bool gui = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") || getenv("QT_QPA_PLATFORM");
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    app->setApplicationName("relaydesk");
    // One redirector per instance: a second start leaves at once.
    if (!orvl::relaychannel::claim_redirector_lock())
        return 0;
    // A named instance folder is noted in the session's runtime folder, so
    // that the fax backend, which a system scheduler starts for this user
    // without the session's settings, finds it.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string session = runtime ? runtime : "";
    const std::string home =
        getenv("ORVL_HOME") ? orvl::instance::path(orvl::instance::Folder::Home) : "";
    if (!home.empty())
        orvl::relaychannel::publish_instance(session, home);
    orvl::relaydesk::Redirector redirector(nullptr, gui);
    QObject::connect(&redirector, &orvl::relaydesk::Redirector::closeRequested, app.get(),
                     &QCoreApplication::quit);
    const int code = app->exec();
    if (!home.empty())
        orvl::relaychannel::withdraw_instance(session, home);
    return code;
}
