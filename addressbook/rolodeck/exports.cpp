// The library's entry points: the window (one per desktop), a new entry, a
// new group and the phone dialog.
#include "rolodeck.h"

#include "abcommon.h"
#include "bookwindow.h"
#include "entrydialog.h"
#include "groupdialog.h"
#include "phonedialog.h"

#include "msgbus/msgbus.h"

#include <QWidget>

namespace {
// A parent that is not a window is ignored.
QWidget* window_of(QWidget* parent) {
    return parent ? parent->window() : nullptr;
}
} // namespace

int AbookDialog(QWidget* parent, int flags) {
    using namespace orvl::rolodeck;
    const std::string title = AbString(61247).toStdString();
    if (const orvl::msgbus::WindowHandle w = orvl::msgbus::find_window(nullptr, title.c_str())) {
        orvl::msgbus::post(w, kMsgSysCommand, kScRestore, 0);
        return 0;
    }
    AbBookWindow window(window_of(parent), flags);
    return AbExec(&window) == QDialog::Accepted ? 1 : 2;
}

std::uint32_t AbNewIndEntry(QWidget* parent, std::uint32_t book, const DsaContactRecord* initial) {
    // The dialog reads the caller's record and never writes it.
    return orvl::rolodeck::RunEntryDialog(window_of(parent), book, 0,
                                          const_cast<DsaContactRecord*>(initial));
}

std::uint32_t AbNewFaxGroup(QWidget* parent, std::uint32_t book) {
    return orvl::rolodeck::RunGroupDialog(window_of(parent), book, 0);
}

int AbDialPhone(QWidget* parent) {
    return orvl::rolodeck::RunPhoneDialog(window_of(parent));
}
