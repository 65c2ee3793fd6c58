// Messages to the user and the display check of the dialogs.
#include "dsalogin/internal.h"
#include "dsalogin/testhooks.h"

#include "osglue/textfield.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvl::dsalogin {
namespace {

std::mutex g_hook_lock;
std::function<void(int)>& message_hook() {
    static std::function<void(int)> h;
    return h;
}

} // namespace

bool gui_available() {
    if (QApplication::instance())
        return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!platform || !*platform) && (!display || !*display) && (!wayland || !*wayland))
        return false;
    // A program without an application object of its own gets one that
    // lives as long as the process.
    static int argc = 1;
    static char name[] = "dsalogin";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app != nullptr;
}

int on_gui_thread(const std::function<int()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return fn();
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

void show_message(int id) {
    fprintf(stderr, "dsalogin: message %d: %s\n", id, NuLoadString(id));
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_lock);
        hook = message_hook();
    }
    if (hook) {
        hook(id);
        return;
    }
    // A message box only in a program with a user interface, and only when
    // none of its windows is active (the program shows its own errors then).
    if (!qobject_cast<QApplication*>(QApplication::instance()))
        return;
    on_gui_thread([id] {
        const bool info = id == 67 || id == 70;
        QWidget* owner = QApplication::activeWindow();
        if (!info && owner)
            return 0;
        QMessageBox box(info ? QMessageBox::Information : QMessageBox::NoIcon,
                        QString::fromUtf8(NuLoadString(info ? 68 : 32)),
                        QString::fromUtf8(NuLoadString(id)), QMessageBox::Ok,
                        info ? owner : nullptr);
        if (!info)
            box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
        return 0;
    });
}

std::string field(const char* text, size_t size) {
    if (!text)
        return {};
    return std::string(text, strnlen(text, size));
}

void set_field(char* out, size_t size, const std::string& text) {
    size_t n = orvl::osglue::utf8_fit(text, size - 1);
    memcpy(out, text.data(), n);
    memset(out + n, 0, size - n);
}

} // namespace orvl::dsalogin

namespace orvl::dsalogin::testhooks {
void on_message(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_lock);
    message_hook() = std::move(hook);
}
} // namespace orvl::dsalogin::testhooks
