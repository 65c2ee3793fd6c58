// The window of a debug log: the most recent lines of one log, newest at the
// bottom, in a window of its own titled with the log's name. GUI programs
// call start_log_windows() once and get a window for each log they open.
#pragma once

#include "osglue/debuglog.h"

#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

namespace orvl::widgetkit {

class LogWindow : public QWidget {
    Q_OBJECT
public:
    // Opens at the placement kept in [Debug Log/<name>]: Left and Top of the
    // frame, Width and Height of the window; a missing value is left to the
    // window system.
    LogWindow(LogHandle log, const std::string& name);
    LogHandle log() const { return log_; }

    // Reads the log again and repaints the rows that changed.
    void refresh();
    // Texts of the rows shown now, top to bottom.
    QStringList shown_lines() const;
    // Lines pushed out of the log's ring so far.
    int dropped() const { return info_.dropped; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Keeps the placement in [Debug Log/<name>] and lets the window go.
    void closeEvent(QCloseEvent* event) override;

private:
    int row_height() const;
    int visible_rows() const;
    void update_view();

    LogHandle log_;
    std::string name_;
    orvl::osglue::debuglog::LogInfo info_;
    std::vector<std::string> lines_;
    long top_ = 0;   // absolute number of the first line shown
    long total_ = 0; // lines written (dropped + held) at the last update
};

// From now on every debug log the program opens (and every log open now) gets
// a window, until stop_log_windows(). Call both on the GUI thread, after the
// QApplication exists.
void start_log_windows();
void stop_log_windows();

// The window of an open log, or null.
LogWindow* log_window(LogHandle log);

} // namespace orvl::widgetkit
