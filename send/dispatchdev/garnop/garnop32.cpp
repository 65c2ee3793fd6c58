// The default device options library: shows the device's record.
#include "dispatchdev/dispatchdev.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>

#include <cstring>

// Reads the device's record afresh from the server by its id and shows it in a modal dialog,
// returning only after the dialog is closed. It returns 1 without showing anything when there is
// no QApplication or the record can't be read.
extern "C" __attribute__((visibility("default"))) int
DisplayDeviceOptions(std::uint32_t device_id) {
    // Widgets need a QApplication; the cast also fails for a missing instance or a plain
    // QCoreApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 1;
    DsaDeviceRecord r{};
    if (DsaReadDeviceAttributes(device_id, &r, nullptr) != 0)
        return 1;
    // A temporary entry on the stack lets YDGetDeviceName apply its fallback to the address for an
    // unnamed device. It must not go to a free call.
    YDDevice entry{device_id, r};
    char name[64] = {};
    YDGetDeviceName(&entry, name);
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("DeviceOptions");
    dialog.setWindowTitle(QCoreApplication::translate("garnop32", "Device Options"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(QCoreApplication::translate("garnop32", "Name:"),
                 new QLabel(QString::fromUtf8(name), &dialog));
    // The length is bounded by the field, so a comment that fills it without a terminator is still
    // read correctly.
    form->addRow(QCoreApplication::translate("garnop32", "Location:"),
                 new QLabel(QString::fromUtf8(r.comment, int(strnlen(r.comment, sizeof r.comment))),
                            &dialog));
    form->addRow(QCoreApplication::translate("garnop32", "Model:"),
                 new QLabel(QString::number(r.value_a), &dialog));
    form->addRow(
        QCoreApplication::translate("garnop32", "Details:"),
        new QLabel(QString::fromUtf8(r.text, int(strnlen(r.text, sizeof r.text))), &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    form->addRow(buttons);
    // The labels and buttons are children of the dialog and go with it when it leaves scope after
    // this call.
    dialog.exec();
    return 0;
}
