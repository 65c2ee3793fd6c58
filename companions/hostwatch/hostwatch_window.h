// The server status window: its view of the Server object, the event check
// on timer 1, the commands, and printing of the view.
#pragma once

#include "hostwatch/server_status.h"

#include <QMainWindow>

#include <functional>
#include <string>

class QAction;
class QDialog;
class QListWidget;
class QPainter;
class QTimer;

namespace orvl::hostwatch {

// Questions and messages (replaceable for tests).
struct HostPrompts {
    std::function<bool(const std::string& text)> ask; // yes/no
    std::function<void(const std::string& text)> tell;
};

class HostwatchWindow final : public QMainWindow {
public:
    // `c` and `server`: the login's connection and the opened Server object;
    // `registration`: its event registration (0 for none).
    HostwatchWindow(OBJ_CONN_HANDLE c, ObjectHandle server, uint32_t registration, bool admin,
                    HostPrompts prompts = {});
    ~HostwatchWindow() override;

    void Refresh();           // message 1025
    void CheckServerEvents(); // timer 1
    void Command(int id);     // 32785, 32786, 32787, 57664, 57665
    // Dialog 100 "About hostwatch" (command 57664 shows it modal).
    QDialog* MakeAbout();
    // Prints the view; "pdf:<path>" writes a PDF file. False on failure.
    bool Print(const std::string& target);

    const ServerStatus& status() const { return status_; }
    std::vector<std::string> Lines() const;
    QAction* action(int id) const;
    bool ended() const { return ended_; }
    // Called when the program should end.
    std::function<void()> on_end;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Draw(QPainter& p, const QRect& area);
    void End();

    OBJ_CONN_HANDLE c_;
    ObjectHandle server_;
    uint32_t registration_;
    bool admin_;
    HostPrompts prompts_;
    ServerStatus status_;
    DrawOptions options_;
    QTimer* timer_ = nullptr;
    bool lost_told_ = false;
    bool ended_ = false;
};

} // namespace orvl::hostwatch
