// Modal runs, the test hook, the beep and the debug log.
#include "linkprefs/modal.h"
#include "linkprefs/linkprefs.h"
#include "linkprefs/log.h"

#include "osglue/debuglog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace orvl::linkprefs {

namespace {
std::function<void(QDialog*)>& hook() {
    static std::function<void(QDialog*)> h;
    return h;
}
std::atomic<int> g_beeps{0};
} // namespace

int run_modal(QDialog* dialog) {
    if (hook()) {
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, dialog, [d] {
            if (d && hook())
                hook()(d);
        });
    }
    return dialog->exec();
}

std::string& print_file() {
    static std::string path;
    return path;
}

void beep() {
    ++g_beeps;
    QApplication::beep();
}

void log_line(const char* format, ...) {
    static LogHandle log = LogOpen("linkprefs");
    if (!log)
        return;
    char line[LOG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    LogPrintf(log, "%s", line);
}

} // namespace orvl::linkprefs

namespace orvl::linkprefs::testhooks {
void on_dialog(std::function<void(QDialog*)> h) {
    hook() = std::move(h);
}
int beeps() {
    return g_beeps;
}
void print_into(const std::string& pdf) {
    print_file() = pdf;
}
} // namespace orvl::linkprefs::testhooks
