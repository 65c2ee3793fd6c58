// Windows that show the debug logs of the program.
#include "widgetkit/logwindow.h"

#include "osglue/profile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace orvl::widgetkit {
namespace {

namespace dl = orvl::osglue::debuglog;

// Shows each debug log in a window of its own that follows the log's newest lines. A manager on
// the GUI thread observes the logs; its callbacks may come from any thread, so they only queue
// work that opens, refreshes or closes windows there. A refresh copies the log into the window,
// works out the first visible line and repaints what changed. Position and size are saved to the
// profile on closing and read back by the constructor. Starting needs an existing application
// object and otherwise does nothing.
const char kWindowClass[] = "QRN Debug Server";

std::string section_of(const std::string& name) {
    return "Debug Log/" + name;
}

// Returns false and leaves *out alone when the key is missing, so a stored 0 differs from no
// value.
bool read_int(const std::string& section, const char* key, int* out) {
    if (!ProfileKeyExist(section.c_str(), key))
        return false;
    *out = ReadProfileInt(section.c_str(), key, 0);
    return true;
}

void write_int(const std::string& section, const char* key, int value) {
    // As text, so that a window left of or above the screen keeps its sign.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WrtProfileString(section.c_str(), key, text);
}

// Lives on the GUI thread; the observer hands it the events of the logs,
// which may come from any thread.
class LogWindowManager : public QObject, public dl::LogObserver {
public:
    explicit LogWindowManager(QObject* parent) : QObject(parent) {
        // Observing starts before the listing, so a log opened in between is not missed; if it
        // arrives twice, open_window ignores the second.
        dl::add_observer(this);
        for (LogHandle h : dl::open_logs()) {
            dl::LogInfo info;
            if (dl::snapshot(h, &info, nullptr))
                open_window(h, info.name);
        }
    }
    ~LogWindowManager() override {
        // No callback runs after this, so none can reach a dead object.
        dl::remove_observer(this);
        // Entries of windows the user has closed are null by now, and deleting null does nothing.
        for (auto& [h, w] : windows_)
            delete w.data();
    }

    LogWindow* window(LogHandle h) {
        auto it = windows_.find(h);
        return it == windows_.end() ? nullptr : it->second.data();
    }

    void log_opened(LogHandle log, const dl::LogInfo& info) override {
        // Copied because the queued call runs later, when info may be gone.
        const std::string name = info.name;
        QMetaObject::invokeMethod(
            this, [this, log, name] { open_window(log, name); }, Qt::QueuedConnection);
    }

    void line_added(LogHandle log, long, const std::string&) override {
        // Many lines between two repaints cost one refresh.
        std::lock_guard lock(dirty_mutex_);
        // A non-empty set means a flush is already queued: 500 lines added before it runs cost one
        // event.
        const bool first = dirty_.empty();
        dirty_.insert(log);
        if (first)
            QMetaObject::invokeMethod(
                this, [this] { flush(); }, Qt::QueuedConnection);
    }

    void log_closed(LogHandle log) override {
        QMetaObject::invokeMethod(
            this, [this, log] { close_window(log); }, Qt::QueuedConnection);
    }

private:
    void open_window(LogHandle log, const std::string& name) {
        // Also true for a window the user closed, as its entry remains; it is not opened again.
        if (windows_.count(log))
            return;
        // The window has no parent and deletes itself on close; the map only tracks it.
        auto* w = new LogWindow(log, name);
        windows_[log] = w;
        w->show();
        w->refresh();
    }

    void flush() {
        std::set<LogHandle> dirty;
        {
            std::lock_guard lock(dirty_mutex_);
            // Swapping keeps the lock short, so threads adding lines do not wait for the
            // refreshes.
            dirty.swap(dirty_);
        }
        for (LogHandle h : dirty)
            if (LogWindow* w = window(h))
                w->refresh();
    }

    void close_window(LogHandle log) {
        // Handles pending refreshes while the window is still in the map; a flush still queued
        // then finds an empty set.
        flush();
        auto it = windows_.find(log);
        if (it == windows_.end())
            return;
        QPointer<LogWindow> w = it->second;
        windows_.erase(it);
        if (w)
            w->close();
    }

    // No lock guards this map, so it must be used on the GUI thread only.
    std::map<LogHandle, QPointer<LogWindow>> windows_;
    std::mutex dirty_mutex_;
    std::set<LogHandle> dirty_;
};

// Becomes null when the application deletes its child, so a later stop does not delete it twice.
QPointer<LogWindowManager> g_manager;

} // namespace

LogWindow::LogWindow(LogHandle log, const std::string& name)
    : QWidget(nullptr, Qt::Window), log_(log), name_(name) {
    setObjectName(kWindowClass);
    setWindowTitle(QString::fromStdString(name));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    info_.name = name;

    const std::string section = section_of(name);
    int left = 0, top = 0, width = 0, height = 0;
    const bool has_left = read_int(section, "Left", &left);
    const bool has_top = read_int(section, "Top", &top);
    // A size counts only together with its coordinate: with Left and Width stored but no Top, the
    // height stays 300.
    const bool has_width = has_left && read_int(section, "Width", &width);
    const bool has_height = has_top && read_int(section, "Height", &height);
    resize(has_width ? width : 480, has_height ? height : 300);
    if (has_left || has_top)
        move(has_left ? left : x(), has_top ? top : y());
}

int LogWindow::row_height() const {
    const QFontMetrics fm(font());
    return fm.height() + std::max(0, fm.leading()) + 1;
}

int LogWindow::visible_rows() const {
    // The last row may lack its spacing pixel: with rows of 15, a height of 299 shows 20 rows, not
    // 19.
    return (height() + 1) / row_height();
}

void LogWindow::refresh() {
    dl::snapshot(log_, &info_, &lines_);
    update_view();
}

void LogWindow::update_view() {
    // Lines are numbered from the log's start, dropped ones included. With 5 dropped, 30 held and
    // 20 visible, the top is 15 and the total 35.
    const long new_top =
        info_.dropped + std::max(0L, static_cast<long>(info_.line_count) - visible_rows());
    const long new_total = static_cast<long>(info_.dropped) + info_.line_count;
    if (new_top != top_) {
        update();
    } else if (new_total > total_) {
        // Only the rows of the lines added since the last update.
        const int rh = row_height();
        // With top 0, a total going from 3 to 5 and rows of 15, this repaints 30 pixels from y 45.
        const int first = static_cast<int>(total_ - top_);
        const int last = static_cast<int>(new_total - top_ - 1);
        update(0, first * rh, width(), (last - first + 1) * rh);
    }
    top_ = new_top;
    total_ = new_total;
}

QStringList LogWindow::shown_lines() const {
    QStringList out;
    const int rows = visible_rows();
    for (int r = 0; r < rows; ++r) {
        // Turns the line number into an index: top 15 with 5 dropped starts at index 10.
        const long slot = top_ - info_.dropped + r;
        if (slot >= 0 && slot < static_cast<long>(lines_.size()))
            out.append(QString::fromStdString(lines_[static_cast<size_t>(slot)]));
    }
    return out;
}

void LogWindow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const int rh = row_height();
    const int ascent = QFontMetrics(font()).ascent();
    // Includes a partly visible last row, which visible_rows leaves out.
    for (int r = 0; r * rh < height() + 1; ++r) {
        const QRect strip(0, r * rh, width(), rh);
        if (!event->region().intersects(strip))
            continue;
        // The window is marked opaque, so Qt does not clear it first; rows without text need this
        // fill too.
        p.fillRect(strip, Qt::white);
        if (r >= info_.max_lines)
            continue;
        const long slot = top_ - info_.dropped + r;
        if (slot >= 0 && slot < static_cast<long>(lines_.size()) && !lines_[slot].empty()) {
            p.setPen(Qt::black);
            p.drawText(0, r * rh + ascent, QString::fromStdString(lines_[slot]));
        }
    }
}

void LogWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update_view();
}

void LogWindow::closeEvent(QCloseEvent* event) {
    if (!name_.empty()) {
        const std::string section = section_of(name_);
        // The frame's corner and the window's own size: what move() and
        // resize() take back when the window opens again.
        write_int(section, "Left", pos().x());
        write_int(section, "Top", pos().y());
        write_int(section, "Width", width());
        write_int(section, "Height", height());
    }
    event->accept();
}

void start_log_windows() {
    if (!g_manager && QCoreApplication::instance())
        g_manager = new LogWindowManager(QCoreApplication::instance());
}

void stop_log_windows() {
    delete g_manager.data();
}

// The window can delete itself on closing, so callers should not keep the pointer.
LogWindow* log_window(LogHandle log) {
    return g_manager ? g_manager->window(log) : nullptr;
}

} // namespace orvl::widgetkit
