// Device Information and About dialogs of the status monitor.
#include "traywarden/monitor_window.h"

#include "traywarden/monitor_strings.h"

#include "osglue/profile.h"
#include "widgetkit/widgetkit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace orvl::traywarden {

namespace {

// Looks texts up in the "traywarden" context, the same one the translator in main.cpp uses, so
// both ways of fetching a text share one set of translations.
QString tr(const char* english) {
    return QCoreApplication::translate("traywarden", english);
}

// The parent dialog owns the label and deletes it. The control number becomes the object name, so
// a label can be found by number, for example "1040" for the device text.
QLabel* label(QWidget* parent, int id, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::number(id));
    return l;
}

// Reads one profile text of at most `size` characters. The buffer is one byte longer for the
// closing zero, so 256 gives 257 bytes, and going through c_str() drops the unused zeros behind
// the text.
std::string ini(const char* section, const char* key, uint16_t size) {
    std::string buf(size + 1u, '\0');
    ReadProfileStr(section, key, buf.data(), uint16_t(size + 1), "");
    return std::string(buf.c_str());
}

} // namespace

// Texts of dialog 219 from the device type, name and interface information.
void DeviceInfoTexts(uint32_t type, const std::string& name, const std::array<uint32_t, 4>& info,
                     QString* device, QString* port, bool* port_shown) {
    switch (type) {
    case 0:
        *device = tr("Device not connected.");
        break;
    case 1:
        *device = name.empty() ? tr("Unknown.") : QString::fromStdString(name);
        break;
    case 10:
        *device = tr("KV.");
        break;
    // Any type other than 0, 1 and 10 is shown under the model name from the profile.
    default:
        *device = QString::fromStdString(ini("setup", "ModelName", 256));
    }
    *port_shown = true;
    // info[0] selects the connection: 2 is USB, 1 a parallel port. Any other value gives a single
    // blank, with the port line still counted as shown.
    if (info[0] == 2) {
        *port = tr("USB") + " " + tr("(Universal Serial Bus)");
    } else if (info[0] == 1) {
        static const char* ports[] = {"LPT1:", "LPT2:", "LPT3:"};
        static const char* modes[] = {"(Standard Printer Port)", "(BiDirectional Printer Port)",
                                      "(ECP Printer Port)"};
        // Both numbers count from 1 and index three-entry tables, so each is checked before 1 is
        // taken off. With info[1] = 2 and info[3] = 3 the text is "LPT2: (ECP Printer Port)"; a 0
        // or 4 in either place empties and hides the port line.
        if (info[1] >= 1 && info[1] <= 3 && info[3] >= 1 && info[3] <= 3) {
            *port = tr(ports[info[1] - 1]) + " " + tr(modes[info[3] - 1]);
        } else {
            *port = QString();
            *port_shown = false;
        }
    } else {
        *port = " ";
    }
}

void MonitorWindow::ShowDeviceInfo() {
    uint32_t type = 0;
    // Without a device type there is nothing to show, so a failed read ends here, before an open
    // dialog would be brought forward.
    if (!access_.read_u32(status_->device(), 1045, 0, &type))
        return;
    // At most one information dialog is kept. A second call raises it with the texts it was built
    // with; they are not read again.
    if (info_dialog_) {
        info_dialog_->showNormal();
        info_dialog_->raise();
        info_dialog_->activateWindow();
        return;
    }
    auto* d = new QDialog(this);
    d->setObjectName("219");
    d->setAttribute(Qt::WA_DeleteOnClose);
    QString device, port;
    bool shown = true;
    DeviceInfoTexts(type, ShortenName(status_->device_name()), status_->interface_info(), &device,
                    &port, &shown);
    auto* grid = new QGridLayout(d);
    grid->addWidget(label(d, 1039, tr("Connected device is:")), 0, 0);
    grid->addWidget(label(d, 1040, device), 0, 1);
    // An empty caption hides the port line while the grid keeps its row.
    grid->addWidget(label(d, 1041, shown ? tr("Device connected to:") : QString()), 1, 0);
    grid->addWidget(label(d, 1042, port), 1, 1);
    auto* ok = new QPushButton(tr("OK"), d);
    ok->setObjectName("1");
    grid->addWidget(ok, 2, 1, Qt::AlignRight);
    d->setWindowTitle(QString::fromStdString(
        FillString(QCoreApplication::translate("traywarden", "%s Device Information").toStdString(),
                   {Base()})));
    connect(ok, &QPushButton::clicked, d, [this, d] {
        // The message comes back through HandleMessage, which clears info_dialog_, so the next
        // ShowDeviceInfo builds a new dialog.
        msgbus::post(bus_, kMsgInfoClosed, 0, 0);
        d->close();
    });
    info_dialog_ = d;
    d->show();
    UICenterWindow(d);
}

void MonitorWindow::ShowAbout() {
    // Each call makes its own dialog. No pointer to it is kept, as it deletes itself when closed.
    auto* d = new QDialog(this);
    d->setObjectName("228");
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(tr("About Status Monitor"));
    // The second and third values are joined without a space: A, B, C and D give "A BC D L".
    const std::string text = FillString(
        "%s %s%s %s %s", {ini("Common", "Release Info", 30), ini("Common", "Software Base", 30),
                          ini("Common", "Build Version", 30), ini("Common", "Model Key", 30), "L"});
    auto* box = new QGridLayout(d);
    QLabel* l = label(d, 1043, QString::fromStdString(text));
    l->setAlignment(Qt::AlignCenter);
    box->addWidget(l, 0, 0);
    auto* ok = new QPushButton(tr("OK"), d);
    ok->setObjectName("1");
    box->addWidget(ok, 1, 0, Qt::AlignCenter);
    connect(ok, &QPushButton::clicked, d, &QDialog::close);
    d->show();
    UICenterWindow(d);
}

} // namespace orvl::traywarden
