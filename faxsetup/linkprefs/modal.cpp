// Modal runs, the test hook, the beep and the debug log.
#include "linkprefs/modal.h"
#include "linkprefs/linkprefs.h"
#include "linkprefs/log.h"

#include "osglue/debuglog.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace orvl::linkprefs {

namespace {
// Runs dialogs modally for the library and holds what its tests plug into: callbacks for dialogs
// and help, a print path and a beep count, each a process-wide static set or read through the
// testhooks functions at the end. A dialog callback runs inside the dialog's own event loop, while
// a help callback replaces opening the help file. Help requests from the button box and from F1
// both end in open_help().
std::function<void(QDialog*)>& hook() {
    static std::function<void(QDialog*)> h;
    return h;
}
std::atomic<int> g_beeps{0};
std::function<void(int)>& help_hook() {
    static std::function<void(int)> h;
    return h;
}
} // namespace

int run_modal(QDialog* dialog) {
    if (hook()) {
        QPointer<QDialog> d(dialog);
        // A zero timer fires once exec() spins the event loop, so the hook can drive the dialog
        // while this call blocks. The hook is tested again there because it may have been cleared
        // in between.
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

void open_help(int topic) {
    if (help_hook()) {
        help_hook()(topic);
        return;
    }
    char path[260] = {};
    UIGetHelpFile(path);
    QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
    // The topic becomes the URL fragment: topic 64016 gives the help file's URL ending in
    // "#64016".
    url.setFragment(QString::number(topic));
    QDesktopServices::openUrl(url);
}

namespace {
// F1 reaching the dialog (pressed on it, or passed up by a control that
// takes no F1) opens the topic.
class HelpKey : public QObject {
public:
    // The dialog is the parent and deletes the filter; installEventFilter() takes no ownership.
    HelpKey(QDialog* dialog, std::function<int()> topic) : QObject(dialog), topic_(topic) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(e)->matches(QKeySequence::HelpContents)) {
            open_help(topic_());
            return true;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<int()> topic_;
};
} // namespace

void connect_help(QDialog* dialog, QDialogButtonBox* buttons, std::function<int()> topic) {
    QObject::connect(buttons, &QDialogButtonBox::helpRequested, dialog,
                     [topic] { open_help(topic()); });
    dialog->installEventFilter(new HelpKey(dialog, topic));
}

void log_line(const char* format, ...) {
    // Opened once, on the first call. If that fails, the null handle stays and every later line is
    // dropped without a retry.
    static LogHandle log = LogOpen("linkprefs");
    if (!log)
        return;
    char line[LOG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    // Text longer than the buffer is cut at LOG_LINE_SIZE - 1 characters.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not read as a format
    // again.
    LogPrintf(log, "%s", line);
}

} // namespace orvl::linkprefs

namespace orvl::linkprefs::testhooks {
// An empty function turns the hook off.
void on_dialog(std::function<void(QDialog*)> h) {
    hook() = std::move(h);
}
// The count runs for the whole process and is not reset, so compare it before and after an action.
int beeps() {
    return g_beeps;
}
void print_into(const std::string& pdf) {
    print_file() = pdf;
}
void on_help(std::function<void(int)> h) {
    help_hook() = std::move(h);
}
} // namespace orvl::linkprefs::testhooks
