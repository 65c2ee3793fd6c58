// relaywatch: the fax daemon, a window driven by an outside program through
// bus messages: log in (1125, 1126), take one page-image file with its name
// (WM_COPYDATA, a 376-byte block), hand it to the fax redirector (1133,
// 1134), log out and end (1127).
#pragma once

#include "msgbus/msgbus.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QTimer;
struct NuLoginHandle;

namespace orvl::relaywatch {

inline constexpr uint32_t kBlockSize = 376;
inline constexpr uint32_t kPathField = 256;
inline constexpr uint32_t kNameField = 120; // of which the first 64 bytes are used
inline constexpr uint32_t kNameUsed = 64;

enum : uint32_t {
    kMsgLogin = 1125,
    kMsgTestLogin = 1126,
    kMsgLogout = 1127,
    kMsgHandOver = 1133,
    kMsgTestHandOver = 1134,
    kMsgClose = 1135,
};

// Results of the messages.
enum : int64_t { kDone = 1, kRunning = 2, kFailed = 3, kRefused = 5 };

// One worker thread and its exit code.
class Worker {
public:
    ~Worker();
    bool exists() const { return thread_.joinable(); }
    void start(std::function<int()> body);
    // 5 no thread, 2 still running, else the exit code (the thread is ended).
    int64_t test();

private:
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<int> code_{0};
};

class WatchWindow : public QObject {
    Q_OBJECT
public:
    explicit WatchWindow(const std::string& command_line);
    ~WatchWindow() override;
    msgbus::WindowHandle window() const { return window_; }

signals:
    void finished();

private:
    int64_t on_message(uint32_t msg, uint64_t wparam, int64_t lparam);
    int login();
    int hand_over();

    msgbus::WindowHandle window_ = 0;
    QTimer* poll_timer_ = nullptr;
    NuLoginHandle* login_ = nullptr;
    Worker login_thread_;
    Worker hand_over_thread_;
    bool held_ = false;
    std::string path_;
    std::string name_;
};

} // namespace orvl::relaywatch
