// One fax send of a page-image file: login, the Send Fax dialog, import into
// the temporary folder and the send core, on a thread of its own.
#pragma once

#include <QObject>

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
    // `gui` is the object on whose thread the dialog runs; `done` is called
    // there with the exit code when the worker ends.
    SendWorker(RelayRequest request, QObject* gui, std::function<void(int)> done);
    ~SendWorker();
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

private:
    void run();
    RelayRequest request_;
    QObject* gui_;
    std::function<void(int)> done_;
    std::thread thread_;
};

// The dialog-and-send step, called on the GUI thread with the imported
// document (the Send Fax dialog of the send core, then its send); answers
// 0 sent, 1 cancelled, else the send status. Tests may replace it.
using DialogAndSend = std::function<uint32_t(uint32_t document_id)>;
void set_dialog_and_send(DialogAndSend step);

// True when the image lies in root/tmp/fax/, the only place whose images
// the redirector deletes after an import or a cancel.
bool owned_image(const std::string& path);

} // namespace orvl::relaydesk
