// relaydesk: the fax redirector program (no visible window).
#include "relaydesk/relaydesk.h"

#include "relaychannel/relaychannel.h"

#include <QApplication>
#include <QCoreApplication>

#include <stdlib.h>

#include <memory>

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
    orvl::relaydesk::Redirector redirector(nullptr, gui);
    QObject::connect(&redirector, &orvl::relaydesk::Redirector::closeRequested, app.get(),
                     &QCoreApplication::quit);
    return app->exec();
}
