// The fax daemon's window: its messages, the login and hand-over threads.
#include "relaywatch/relaywatch.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "relaychannel/relaychannel.h"

#include <QTimer>

#include <cstring>

namespace orvl::relaywatch {
namespace {

// A text field of the block: up to its first NUL, never past its end.
std::string field(const uint8_t* p, size_t width) {
    // The search stops at `width`, so a field without a NUL yields all its bytes: 256 times 'p'
    // gives a path of 256 characters.
    const void* nul = std::memchr(p, 0, width);
    return std::string(reinterpret_cast<const char*>(p),
                       nul ? static_cast<const uint8_t*>(nul) - p : width);
}

} // namespace

// Waits for the body to return, since destroying a std::thread that is still joinable ends the
// program.
Worker::~Worker() {
    if (thread_.joinable())
        thread_.join();
}

// Must not be called while an earlier thread is unjoined; on_message checks exists() first. The
// code is stored before finished_ is set, so test() reads it only when it is complete.
void Worker::start(std::function<int()> body) {
    finished_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
        code_ = body();
        finished_ = true;
    });
}

// Never blocks on a running body. The call that finds it finished joins the thread and returns its
// code; the next call gets kRefused.
int64_t Worker::test() {
    if (!thread_.joinable())
        return kRefused;
    if (!finished_)
        return kRunning;
    thread_.join();
    return code_;
}

WatchWindow::WatchWindow(const std::string& command_line) {
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(1000);
    connect(poll_timer_, &QTimer::timeout, [] { DsaPollEvents(); });
    window_ = msgbus::register_window(
        "relaywatch", tr("relaywatch").toStdString(), false,
        [this](uint32_t m, uint64_t w, int64_t l) { return on_message(m, w, l); });
    FxDbgOutputStg(("relaywatch: " + command_line).c_str());
}

// The registered handler captures `this`, so it has to be gone before the object is.
WatchWindow::~WatchWindow() {
    if (window_)
        msgbus::unregister_window(window_);
}

int WatchWindow::login() {
    // NuLogin may show its server dialog, which belongs to the GUI thread.
    uint16_t rc = 1;
    // Runs on the login thread and waits for the GUI thread's event loop; called from the GUI
    // thread itself it would deadlock. rc starts at 1, so a call that never ran counts as failed.
    QMetaObject::invokeMethod(
        this, [&] { rc = NuLogin(nullptr, &login_, 0); }, Qt::BlockingQueuedConnection);
    return rc == 0 ? kDone : kFailed;
}

int WatchWindow::hand_over() {
    IPC_OBJ* ch = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, relaychannel::kRedirectorSlot);
    if (!ch)
        return kFailed;
    uint8_t packet[relaychannel::kPacketSize] = {};
    // The size goes in low byte first: 730 would be stored as 0xDA, 0x02.
    packet[0] = relaychannel::kPacketSize & 0xFF;
    packet[1] = relaychannel::kPacketSize >> 8;
    packet[relaychannel::kOffVerb] = IMAGENAME_AVAILABLE;
    // Copying at most one byte less than the field leaves a zero from the cleared packet as
    // terminator. A name of 64 characters arrives as 63.
    std::memcpy(packet + relaychannel::kOffImage, path_.data(),
                std::min<size_t>(path_.size(), relaychannel::kPathField - 1));
    std::memcpy(packet + relaychannel::kOffName, name_.data(),
                std::min<size_t>(name_.size(), relaychannel::kTextField - 1));
    FxDsWrite(ch, relaychannel::kPacketSize, packet);
    FxDsShut(ch);
    return kDone;
}

int64_t WatchWindow::on_message(uint32_t msg, uint64_t, int64_t lparam) {
    switch (msg) {
    case msgbus::kCopyDataMsg: {
        const std::vector<uint8_t>* data = msgbus::current_data();
        // Tested before the size, so even a malformed second block gets kRefused.
        if (held_)
            return kRefused;
        if (!data || lparam != kBlockSize || data->size() != kBlockSize)
            return kFailed;
        path_ = field(data->data(), kPathField);
        name_ = field(data->data() + kPathField, kNameUsed);
        held_ = true;
        return kDone;
    }
    case kMsgLogin:
        if (login_thread_.exists())
            return kRefused;
        login_thread_.start([this] { return login(); });
        return kDone;
    case kMsgTestLogin: {
        const int64_t r = login_thread_.test();
        // A login still running starts the polling too; it goes on until the logout.
        if (r != 0)
            poll_timer_->start();
        return r;
    }
    case kMsgLogout: {
        int64_t r = kDone;
        // Without a login there is nothing to log out and the answer stays kDone.
        if (login_ && NuLogout(login_) != 0)
            r = kFailed;
        login_ = nullptr;
        poll_timer_->stop();
        emit finished();
        return r;
    }
    case kMsgHandOver:
        if (hand_over_thread_.exists())
            return kRefused;
        hand_over_thread_.start([this] { return hand_over(); });
        return kDone;
    case kMsgTestHandOver:
        return hand_over_thread_.test();
    case kMsgClose:
    case 0x0010: // WM_CLOSE
        emit finished();
        return 0;
    default:
        return msg >= 1128 && msg <= 1132 ? int64_t(kDone) : 0;
    }
}

} // namespace orvl::relaywatch
