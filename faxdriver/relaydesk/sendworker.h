// One fax send of a page-image file on a thread of its own: login, the Send
// Fax dialog (shown on the GUI thread while the worker waits), import into
// the temporary folder and the send core.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace orvl::relaydesk {

// RelayRequest: the texts of one image to fax.
struct RelayRequest {
    std::string image_path;
    std::string name;    // "NAME_UNKNOWN" when the packet had none
    std::string origin;  // "ORIGIN_UNKNOWN"
    std::string comment; // "<NONE>"
};

// What a worker ends with: 0 after a good send, 87 otherwise.
inline constexpr int kWorkerDone = 0;
inline constexpr int kWorkerFailed = 87;

class SendWorker {
public:
    // `gui` is the object on whose thread `done` is called with the exit
    // code when the worker ends; its event loop serves the worker's dialogs.
    SendWorker(RelayRequest request, QObject* gui, std::function<void(int)> done);
    // Waits for the thread. On the GUI thread it serves the worker's calls
    // onto that thread meanwhile, so a worker waiting for a dialog, a wait
    // message or a box can end; a worker not yet at its dialog skips it.
    ~SendWorker();
    // The program is closing: a dialog ended from now on is no cancel by
    // the user, and a worker not yet at its dialog skips it.
    void stop() { stopping_ = true; }
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

private:
    int run();
    RelayRequest request_;
    QObject* gui_;
    std::function<void(int)> done_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// True when the image lies in root/tmp/fax/, the only place whose images
// the redirector deletes after an import or a cancel.
bool owned_image(const std::string& path);

} // namespace orvl::relaydesk
