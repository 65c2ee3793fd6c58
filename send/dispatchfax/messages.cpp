// Message boxes of the send and the fax queue's separator-page check.
#include "internal.h"

#include "osglue/profile.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cups/cups.h>

#include <mutex>

namespace orvl::dispatchfax {

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(int, const std::string&)>& message_hook() {
    static std::function<void(int, const std::string&)> h;
    return h;
}

} // namespace

void ShowMessage(int id, const std::string& text) {
    std::function<void(int, const std::string&)> hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = message_hook();
    }
    if (hook) {
        hook(id, text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(Caption()),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void ShowStatus(std::uint16_t code) {
    if (code == YSERR_OK || code == YSERR_CANCELLED)
        return;
    ShowMessage(1100 + code, StatusText(code));
}

bool FaxQueueHasSeparator() {
    char name[260] = {};
    ReadProfileStr("Drivers", "FaxDriver", name, sizeof name - 1, "Orvella Fax");
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr);
    if (!dest)
        return false; // a queue that can not be read is ignored
    const char* sheets = cupsGetOption("job-sheets", dest->num_options, dest->options);
    const bool separator =
        sheets && std::string(sheets) != "none,none" && std::string(sheets) != "none";
    cupsFreeDests(1, dest);
    return separator;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
void on_message(std::function<void(int, const std::string&)> hook) {
    std::lock_guard lock(orvl::dispatchfax::hook_mutex());
    orvl::dispatchfax::message_hook() = std::move(hook);
}
} // namespace orvl::dispatchfax::testhooks
