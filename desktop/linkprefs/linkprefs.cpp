// Fax setup entry points: device id and handset flag from the server, the
// dialogs not available.
#include "linkprefs/linkprefs.h"

#include "dsa/dsa.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

constexpr std::uint32_t kNoDevice = 34;
constexpr std::uint32_t kHandsetItem = 11010;

// Blocks until the box is closed. The title is translated here at run time, so callers only mark
// theirs with QT_TRANSLATE_NOOP.
std::uint32_t not_available(const char* title) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("linkprefs", title),
                    QCoreApplication::translate(
                        "linkprefs", "This setup is not available in this installation."),
                    QMessageBox::Ok, nullptr);
    box.setObjectName("linkprefs");
    box.exec();
    return 2;
}

} // namespace

extern "C" std::uint32_t OVGetDeviceID(void) {
    std::uint32_t id = 0;
    // A failed read and an id of 0 both become 34, so the caller never gets 0.
    if (DsaGetDeviceID(&id) != 0 || id == 0)
        return kNoDevice;
    return id;
}

extern "C" std::uint32_t OVTelFlag(std::uint32_t device_id) {
    std::uint8_t flag = 0;
    // An item that can not be read answers the same as a stored 0.
    if (DsaGetDeviceData(device_id, kHandsetItem, 0, OV_TYPE_BYTE, 1, &flag) != 0)
        return 0;
    return flag;
}

std::uint32_t OVSetupOptions(std::uint32_t device_id, int) {
    // Without a device no box appears, yet the answer is the same 2 as after the box.
    if (device_id == 0)
        return 2;
    return not_available(QT_TRANSLATE_NOOP("linkprefs", "Fax Setup"));
}

std::uint32_t OVSysSetDialog(std::uint32_t) {
    return not_available(QT_TRANSLATE_NOOP("linkprefs", "System Setup"));
}
