// A redirector that owns the slot and window but ignores WM_CLOSE, for the
// tests of closing one that does not close.
#include "relaychannel/relaychannel.h"

#include "msgbus/msgbus.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!orvl::relaychannel::claim_redirector_lock())
        return 0;
    IPC_OBJ* slot = FxDsEstablish(FXDS_SERVER, orvl::relaychannel::kRedirectorSlot);
    orvl::msgbus::register_window(orvl::relaychannel::kRedirectorClass,
                                  orvl::relaychannel::kRedirectorTitle, false,
                                  [](std::uint32_t, std::uint64_t, std::int64_t) { return 0; });
    const int rc = app.exec();
    FxDsShut(slot);
    return rc;
}
