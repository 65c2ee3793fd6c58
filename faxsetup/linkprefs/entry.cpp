// The exported entry points: device id, telephone flag, prefix, and the two
// dialogs, one of each per desktop (found by title over the message bus).
#include "linkprefs/linkprefs.h"

#include "linkprefs/controls.h"
#include "linkprefs/ids.h"
#include "linkprefs/localization.h"
#include "linkprefs/modal.h"
#include "linkprefs/sheet.h"
#include "linkprefs/systemsetup.h"

#include "dsa/dsa.h"
#include "msgbus/msgbus.h"

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <strings.h>

using namespace orvl::linkprefs;

namespace {

// Answers small questions about the device straight from the client API and runs the two dialogs
// modally. Before building a dialog, each opener looks for a window with its translated title; if
// one exists it is posted kRaise, which the handler registered in run_single turns into showing
// and activating that window. The sheet is built only after the country settings have loaded.
constexpr std::uint32_t kNoDevice = 34;
constexpr std::uint32_t kRaise = 0x0400 + 77;

// Raises the window of that title when one is open anywhere on the desktop.
bool raise_open(const QString& title) {
    const orvl::msgbus::WindowHandle w =
        orvl::msgbus::find_window(nullptr, title.toStdString().c_str());
    if (!w)
        return false;
    orvl::msgbus::post(w, kRaise, 0, 0);
    return true;
}

int run_single(QDialog* dialog) {
    orvl::msgbus::register_widget(dialog, "linkprefs",
                                  [dialog](std::uint32_t msg, std::uint64_t, std::int64_t) {
                                      if (msg == kRaise) {
                                          dialog->showNormal();
                                          dialog->raise();
                                          dialog->activateWindow();
                                      }
                                      return std::int64_t(0);
                                  });
    return run_modal(dialog);
}

} // namespace

extern "C" std::uint32_t OVGetDeviceID(void) {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    // The checks run left to right, so the type is asked only for an id that was obtained. A type
    // of 0 counts as no device.
    const bool ok =
        DsaGetDeviceID(&id) == 0 &&
        DsaGetDeviceData(id, orvl::linkprefs::OVAID_DEVICE_TYPE, 0, T_U32, 4, &type) == 0 &&
        type != 0;
    // With Port set to NONE, in any letter case, the id is returned as it stands even though a
    // check failed.
    if (!ok && strcasecmp(debug_setup("Port", "").c_str(), "NONE") != 0)
        return kNoDevice;
    return id;
}

extern "C" std::uint32_t OVTelFlag(std::uint32_t device_id) {
    std::uint8_t flag = 0;
    if (DsaGetDeviceData(device_id, orvl::linkprefs::OVAID_TEL_ATTACHED, 0, T_BYTE, 1, &flag) != 0)
        return 0;
    return flag;
}

extern "C" std::uint32_t OVGetPrefix(std::uint32_t device_id, char* buffer, std::uint32_t length) {
    if (!buffer || length == 0)
        return 1;
    std::memset(buffer, 0, length);
    // The length parameter is 16 bits wide: without the cap, a length of 70000 would wrap to 4464.
    return DsaGetDeviceData(device_id, orvl::linkprefs::OVAID_OUTSIDE_PREFIX, 0, T_TEXT,
                            std::uint16_t(std::min<std::uint32_t>(length, 0xFFFF)), buffer);
}

std::uint32_t OVSetupOptions(std::uint32_t device_id, std::uint32_t start_page) {
    if (device_id == 0)
        return 2;
    if (raise_open(tr_text("Orvella Fax Setup")))
        return 1;
    QWidget* owner = QApplication::activeWindow();
    // Done after the check for an open sheet, because loading replaces the shared loc() values and
    // may show a warning box.
    if (!LoadLocalization(device_id))
        return 2;
    CFaxSetupSheet sheet(device_id, int(start_page & 0xFFFF), owner);
    run_single(&sheet);
    return 1;
}

std::uint32_t OVSysSetDialog(std::uint32_t user_id) {
    if (raise_open(tr_text("Orvella System Setup")))
        return 1;
    CSystemSetup dialog(user_id, QApplication::activeWindow());
    return run_single(&dialog) == QDialog::Accepted ? 1 : 2;
}
