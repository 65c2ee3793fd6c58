// The print request, the "IDD_PRINT" dialog and the print statuses.
#include "dispatchprint/dispatchprint.h"

#include "osglue/sysmem.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <mutex>

namespace orvl::dispatchprint {

namespace {

// Guards the two hooks and the annotation choice below. The code that uses a hook copies it under
// the lock and calls the copy after release, so a hook may itself call on_dialog or on_message
// without deadlocking on this non-recursive mutex.
std::mutex g_mu;
std::function<void(QDialog*)> g_dialog_hook;
std::function<void(std::uint16_t, const std::string&)> g_message_hook;
bool g_include_annotations = true; // the last choice of this process

QString tr(const char* text) {
    return QCoreApplication::translate("dispatchprint", text);
}

// 1-99 from the copies text, or 0 when it holds anything else.
int copies_of(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    // Comparing with the number written back rejects text that toInt accepts but that is not in
    // plain form: "07" parses as 7, 7 is written as "7", the two differ, and the result is 0.
    return ok && n >= 1 && n <= 99 && text == QString::number(n) ? n : 0;
}

} // namespace

// A status without a case, YP_OK included, gives an empty string. ShowStatus filters out only
// YP_OK, so it passes such an empty text on.
std::string StatusText(std::uint16_t status) {
    switch (status) {
    case YP_CANCELLED:
        return tr("Print cancelled by user.").toStdString();
    case YP_INVALID_PARAMETER:
        return tr("Internal error detected (invalid parameter passed to function).").toStdString();
    case YP_NO_MEMORY:
        return tr("Out of memory.\nThe requested print operation cannot be completed.")
            .toStdString();
    case YP_NO_RESOURCES:
        return tr("Out of resources.\nThe requested print operation cannot be completed.")
            .toStdString();
    case YP_NOT_IMPLEMENTED:
        return tr("Internal error detected (function not implemented).").toStdString();
    case YP_INTERNAL:
        return tr("An internal error has been detected (no detailed information available).")
            .toStdString();
    case YP_GENERAL:
        return tr("An error has been detected which prevents the requested print operation from "
                  "being completed.")
            .toStdString();
    case YP_DOCUMENT:
        return tr("An error was detected with the specified document.\nThe print operation "
                  "cannot be completed.")
            .toStdString();
    case YP_PRINT:
        return tr("An error was detected while trying to print the specified document.\nThe "
                  "print operation cannot be completed.")
            .toStdString();
    default:
        return "";
    }
}

// A message hook replaces the box altogether and is tried before the application check, so it also
// works in a process without a GUI.
void ShowStatus(std::uint16_t status) {
    if (status == YP_OK)
        return;
    std::function<void(std::uint16_t, const std::string&)> hook;
    {
        std::lock_guard lock(g_mu);
        hook = g_message_hook;
    }
    const std::string text = StatusText(status);
    if (hook) {
        hook(status, text);
        return;
    }
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication; a message box needs the widget kind.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Warning, tr("Quaddle Print"), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

// Runs the dialog modally and writes to info only in the OK handler, so on false the request is as
// the caller filled it. Without a QApplication it returns false too, which YPGetPrintInfo reports
// as YP_CANCELLED.
bool PrintDlgProc(PrintInfo& info) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    QDialog d(QApplication::activeWindow());
    // The object names are the control ids as text, and the tests find the controls by them: "1"
    // is OK, "2" is Cancel.
    d.setObjectName("IDD_PRINT");
    d.setWindowTitle(tr("Quaddle Print"));
    auto* grid = new QGridLayout(&d);
    auto* copies = new QLineEdit(QStringLiteral("1"), &d);
    copies->setObjectName(QString::number(YP_IDC_COPIES));
    copies->setMaxLength(2);
    auto* label = new QLabel(tr("Number of &Copies:"), &d);
    label->setBuddy(copies);
    // The scroll bar only steps: up adds one, down takes one, within 1-99.
    auto* scroll = new QScrollBar(Qt::Vertical, &d);
    scroll->setObjectName(QString::number(YP_IDC_SCROLL));
    // Resting at 1, in the middle of 0 to 2, the bar has a step free in both directions; its value
    // never holds the number of copies.
    scroll->setRange(0, 2);
    scroll->setValue(1);
    auto* annotations = new QCheckBox(tr("&Include Annotations"), &d);
    annotations->setObjectName(QString::number(YP_IDC_ANNOTATIONS));
    {
        std::lock_guard lock(g_mu);
        annotations->setChecked(g_include_annotations);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    grid->addWidget(label, 0, 0);
    grid->addWidget(copies, 0, 1);
    grid->addWidget(scroll, 0, 2);
    grid->addWidget(annotations, 1, 0, 1, 3);
    grid->addWidget(buttons, 2, 0, 1, 3);
    // OK only while the copies hold 1-99.
    auto update = [&] { ok->setEnabled(copies_of(copies->text()) != 0); };
    QObject::connect(copies, &QLineEdit::textChanged, &d, update);
    QObject::connect(scroll, &QScrollBar::actionTriggered, &d, [&](int action) {
        // Unusable text counts as 0, so a step in either direction repairs it: up gives min(99, 1)
        // = 1 and down gives max(1, -1) = 1.
        int n = copies_of(copies->text());
        if (action == QAbstractSlider::SliderSingleStepSub)
            n = std::min(99, n + 1); // up
        else if (action == QAbstractSlider::SliderSingleStepAdd)
            n = std::max(1, n - 1); // down
        else
            return;
        // Setting the text fires textChanged when it differs, so OK is enabled again after a
        // repair.
        copies->setText(QString::number(std::max(1, n)));
        // The signal arrives before the bar has taken its new value, so the return to the middle
        // waits for the next pass of the event loop. With the bar as context, the call is dropped
        // if the bar is destroyed first.
        QTimer::singleShot(0, scroll, [scroll] { scroll->setValue(1); });
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // Replaces a direct connection to accept, so that the request is filled before the dialog
    // closes. Bad copies text leaves the dialog open, and only bit 0 of the flags changes. Cancel
    // does not come here and so leaves the remembered choice alone.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, [&] {
        const int n = copies_of(copies->text());
        if (n == 0)
            return;
        info.copies = std::uint16_t(n);
        if (annotations->isChecked())
            info.flags |= 1;
        else
            info.flags &= std::uint16_t(~1u);
        {
            std::lock_guard lock(g_mu);
            g_include_annotations = annotations->isChecked();
        }
        d.accept();
    });
    // The initial "1" was set before textChanged was connected, so the OK state has to be worked
    // out once by hand.
    update();
    UICenterWindow(&d);
    std::function<void(QDialog*)> hook;
    {
        std::lock_guard lock(g_mu);
        hook = g_dialog_hook;
    }
    // exec() blocks, so the hook is queued to run inside the dialog's own event loop.
    if (hook)
        QTimer::singleShot(0, &d, [&d, hook] { hook(&d); });
    return d.exec() == QDialog::Accepted;
}

} // namespace orvl::dispatchprint

using namespace orvl::dispatchprint;

// On success the caller owns the block and releases it with YPFreePrintInfo; on a failure past the
// null check *out stays null.
extern "C" std::uint16_t YPGetPrintInfo(HYL_PRINT_HANDLE* out, std::uint32_t flags) {
    if (!out)
        return YP_INVALID_PARAMETER;
    *out = nullptr;
    auto* info = static_cast<PrintInfo*>(MemGlobalAlloc(int(sizeof(PrintInfo))));
    if (!info)
        return YP_NO_MEMORY;
    info->type = PRINTINFO_TYPE;
    info->copies = 1;
    // Bit 0 asks for annotations, so a request made without the dialog includes them whatever was
    // last chosen there.
    info->flags = 1;
    if (!(flags & YP_NO_DIALOG) && !PrintDlgProc(*info)) {
        YPFreePrintInfo(info);
        return YP_CANCELLED;
    }
    *out = info;
    return YP_OK;
}

// Null is accepted. The type is cleared first, so the released block no longer bears the mark of a
// live request.
extern "C" void YPFreePrintInfo(HYL_PRINT_HANDLE handle) {
    if (!handle)
        return;
    handle->type = 0;
    MemGlobalFree(handle);
}

namespace orvl::dispatchprint::testhooks {
// Unlike the message hook, this one runs in addition to the real dialog and has to close it, or
// exec() does not return. An empty function removes it.
void on_dialog(std::function<void(QDialog*)> hook) {
    std::lock_guard lock(g_mu);
    g_dialog_hook = std::move(hook);
}
void on_message(std::function<void(std::uint16_t, const std::string&)> hook) {
    std::lock_guard lock(g_mu);
    g_message_hook = std::move(hook);
}
} // namespace orvl::dispatchprint::testhooks
