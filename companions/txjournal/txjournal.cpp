// FaxLogDialog: one fax log per desktop, across programs.
#include "txjournal/txjournal.h"
#include "txjournal/faxlog_dialog.h"
#include "txjournal/strings.h"

#include "msgbus/msgbus.h"

#include <QApplication>

// Uses the dialog's title as the lookup key on the message bus: a match only gets a posted raise
// request, otherwise exec blocks here until the log closes.
extern "C" int FaxLogDialog(QWidget* owner) {
    using namespace orvl::txjournal;
    const std::string title = TjStdString(10311);
    if (orvl::msgbus::WindowHandle w = orvl::msgbus::find_window(nullptr, title.c_str())) {
        orvl::msgbus::post(w, TXJ_MSG_RAISE, 0, 0);
        return 0;
    }
    CFaxLogDialog dialog(owner ? owner : QApplication::activeWindow());
    dialog.exec();
    return 0;
}
