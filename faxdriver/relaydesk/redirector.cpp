// The redirector's window: polling the slot and serving each request.
#include "relaydesk/redirector.h"

#include "osglue/sysclock.h"
#include "relaychannel/relaychannel.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <vector>

namespace orvl::relaydesk {
namespace {

namespace rc = orvl::relaychannel;

// Serves the request slot: a packet is answered to the requester named by its tag, or starts a fax
// send of its own. The poll timer, the readiness notifier and the window message all lead to
// poll(), and handle_one() picks a handler by the packet's verb. A document to rasterize is
// printed and kept in awaited_ under its tag until its image arrives, an error packet ends the
// wait, or watch_jobs() finds the job over. Untagged images go to start_or_hold(), which runs one
// worker at a time and queues the rest in held_. Handlers read the packet held in channel_, so
// they must take what they need before it is released.
std::string text_or(const char* field, const char* fallback) {
    return field && *field ? std::string(field) : std::string(fallback);
}

std::string tr_text(const char* text) {
    return QCoreApplication::translate("relaydesk", text).toStdString();
}

// The cast cuts off fractions, so a short interval can become 0, with which a QTimer fires on
// every pass of the event loop. Callers therefore raise the result to at least 1.
int real_ms(int64_t process_ms) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                osglue::clock::real_duration(process_ms))
                                .count());
}

} // namespace

Redirector::Redirector(std::unique_ptr<AttachmentPrinter> printer, bool gui, QObject* parent)
    : QObject(parent), printer_(std::move(printer)), gui_(gui) {
    if (!printer_)
        printer_ = std::make_unique<CupsAttachmentPrinter>();
    FxDbgOpen("relaydesk");
    channel_ = FxDsEstablish(FXDS_SERVER, rc::kRedirectorSlot);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &Redirector::poll);
    timer_->start(std::max(1, real_ms(kPollTimerMs)));
    watch_ = new QTimer(this);
    watch_->setInterval(std::max(1, real_ms(kJobWatchMs)));
    connect(watch_, &QTimer::timeout, this, &Redirector::watch_jobs);
    const int fd = rc::readiness_fd(channel_);
    // The notifier only shortens the wait; without a descriptor the timer still finds each
    // request.
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &Redirector::poll);
    }
    // The callback holds a bare this, so the window must be unregistered before the object goes.
    window_ = msgbus::register_window(
        rc::kRedirectorClass, rc::kRedirectorTitle, false,
        [this](std::uint32_t m, std::uint64_t w, std::int64_t l) { return on_message(m, w, l); });
    FxDbgOutputStg(" >> Running Linux ");
}

// The sources of new calls are shut off first, then the worker ends, and the channel they all use
// is closed last. A worker that still reports meanwhile finds closing_ set, and worker_done()
// starts nothing.
Redirector::~Redirector() {
    // Nothing new starts while a send in progress ends.
    closing_ = true;
    timer_->stop();
    watch_->stop();
    if (notifier_)
        notifier_->setEnabled(false);
    if (window_)
        msgbus::unregister_window(window_);
    worker_.reset();
    FxDsShut(channel_);
    FxDbgClose();
}

bool Redirector::serving() const {
    return rc::owns_slot(channel_);
}

void Redirector::set_message_hook(std::function<void(int, const std::string&)> hook) {
    message_hook_ = std::move(hook);
}

// A notification needs a nonzero lparam and a held-request message a nonzero wparam, else they are
// ignored. On close a running send is told to stop before the signal goes out.
std::int64_t Redirector::on_message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
    if (msg == rc::kNotifyMsg && lparam != 0) {
        poll();
    } else if (msg == kHeldRequestMsg && wparam != 0) {
        take_held();
    } else if (msg == kWmClose) {
        if (worker_)
            worker_->stop();
        emit closeRequested();
    }
    return 0;
}

// At most 64 packets are taken in one go, so a steady writer can't keep the event loop from
// running; what is left waits for the next tick or notification.
void Redirector::poll() {
    // Every waiting message, so a burst of writers is served at once.
    for (int i = 0; i < 64 && FxIsDataToBeRead(channel_) == 1; ++i)
        handle_one();
}

void Redirector::handle_one() {
    if (FxDsRead(channel_) != 1 || !rc::held_payload(channel_, nullptr))
        return;
    switch (FxGetActionVerb(channel_)) {
    case IMAGENAME_AVAILABLE:
        on_image();
        break;
    case NO_REQUEST:
        on_no_request();
        break;
    case DOC_TO_RASTERIZE:
        on_rasterize();
        break;
    default:
        FxDbgOutputStg("relaydesk: request with an unknown verb dropped");
        break;
    }
    // Handlers return early in many places, so the packet is released here, once for all of them.
    FxDsReleaseReceive(channel_);
}

// The tag in field 6 tells the two uses apart: nonzero is the rendering of an attachment printed
// earlier, zero or absent is a new image to fax.
void Redirector::on_image() {
    const char* tag_text = FxDocGetField(channel_, 1, 6);
    // The text is hexadecimal: "1A2B" gives 6699, and text without hex digits gives 0, the same as
    // no tag.
    const uint32_t tag = tag_text ? static_cast<uint32_t>(strtoul(tag_text, nullptr, 16)) : 0;
    if (tag != 0) {
        // The rendering of an attachment: it belongs to its requester only.
        auto it = awaited_.find(tag);
        if (it == awaited_.end()) {
            FxDbgOutputStg("relaydesk: image for a requester nobody awaits dropped");
            return;
        }
        // forward() uses the entry, so it comes before the erase. Once erased, a second image with
        // this tag is dropped.
        forward(it->second);
        awaited_.erase(it);
        return;
    }
    RelayRequest r;
    // The fields are copied into strings, as the request may wait in held_ long after this packet
    // is released.
    r.image_path = text_or(FxDocGetField(channel_, 1, 1), "");
    r.name = text_or(FxDocGetField(channel_, 1, 2), "NAME_UNKNOWN");
    r.origin = text_or(FxDocGetField(channel_, 1, 3), "ORIGIN_UNKNOWN");
    r.comment = text_or(FxDocGetField(channel_, 1, 4), "<NONE>");
    struct stat st {};
    if (r.image_path.empty() || stat(r.image_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FxDbgOutputStg(("relaydesk: image request without a regular file refused: " + r.image_path)
                           .substr(0, 120)
                           .c_str());
        return;
    }
    if (!gui_) {
        // Nobody could answer a dialog: refuse rather than wait unseen.
        FxDbgOutputStg(("relaydesk: no display; image refused: " + r.image_path).c_str());
        return;
    }
    start_or_hold(std::move(r));
}

// With none or several waiting, nothing is answered here; watch_jobs() later settles those that
// have a print job.
void Redirector::on_no_request() {
    // An error packet carries no tag: it can only be meant for a requester
    // when exactly one waits.
    if (awaited_.size() == 1) {
        error_reply(awaited_.begin()->first);
        awaited_.clear();
    }
}

// Each refusal sends the requester an error packet. Success sends nothing yet: the answer is the
// image that on_image() forwards later.
void Redirector::on_rasterize() {
    const char* tag_text = FxDocGetField(channel_, 1, 6);
    const uint32_t tag = tag_text ? static_cast<uint32_t>(strtoul(tag_text, nullptr, 16)) : 0;
    const std::string path = text_or(FxDocGetField(channel_, 1, 1), "");
    // Only a regular file is printed: no FIFO to block on, no folder.
    struct stat st {};
    int err = 0;
    if (path.empty())
        err = ENOENT;
    else if (stat(path.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    // The requester is answered first, so that it never waits on a message
    // box; then the message is shown.
    if (err != 0) {
        error_reply(tag);
        message(510, tr_text("Unable to use attachment - "), err);
        return;
    }
    const AttachmentKind kind = kind_of(path);
    if (kind == AttachmentKind::Html) {
        error_reply(tag);
        message(520, tr_text(" HTML file cannot be processed as an attachment. \n Please fax HTML "
                             "from the browser."));
        return;
    }
    RememberedAttachment a;
    a.path = path;
    a.file_name = path.substr(path.find_last_of("/\\") + 1);
    a.tag = tag;
    std::string error;
    const int rc = printer_->print(path, kind, tag, &a.job, &error);
    if (rc != 0) {
        error_reply(tag);
        // ENOENT can also come from a failed temporary file, so the text is compared too. It must
        // stay equal to the one CupsAttachmentPrinter::print() sets.
        if (rc == ENOENT && error == "no fax printer is set up")
            message(516, tr_text("Driver Unknown - "), rc);
        else
            message(510, tr_text("Unable to use attachment - ") + error);
        return;
    }
    // A new request under the same tag replaces the older entry, whose job is then no longer
    // watched.
    awaited_[tag] = a;
    update_watch();
}

void Redirector::watch_jobs() {
    // Ended jobs are collected first, because the poll() below can change awaited_ through
    // on_image().
    std::vector<std::pair<uint32_t, int>> ended;
    for (const auto& [tag, a] : awaited_)
        if (a.job > 0 && printer_->job_ended(a.job))
            ended.emplace_back(tag, a.job);
    if (!ended.empty()) {
        // The image of a job that has just ended may still wait in the slot.
        poll();
        for (const auto& [tag, job] : ended) {
            auto it = awaited_.find(tag);
            // No entry means that poll() just delivered the image; another job number means that
            // the tag now stands for a newer request.
            if (it == awaited_.end() || it->second.job != job)
                continue;
            const std::string name = it->second.file_name;
            // Erased before the message: a message box runs its own event loop, where poll() can
            // handle packets, and an entry still present could be answered twice.
            awaited_.erase(it);
            error_reply(tag);
            message(510, tr_text("Unable to use attachment - ") + name +
                             tr_text(": the fax printer gave no pages for it"));
        }
    }
    update_watch();
}

// The watch runs while an awaited attachment has a print job.
void Redirector::update_watch() {
    const bool jobs = std::any_of(awaited_.begin(), awaited_.end(),
                                  [](const auto& entry) { return entry.second.job > 0; });
    // The closing_ test keeps the destructor's stop from being undone.
    if (jobs && !closing_ && !watch_->isActive())
        watch_->start();
    else if (!jobs && watch_->isActive())
        watch_->stop();
}

// Sends the held packet on to its requester, with the attachment's original path put in field 5.
// The field is set before the payload is fetched, and a payload shorter than a full packet is not
// sent.
void Redirector::forward(const RememberedAttachment& a) {
    FxDocSetField(channel_, 1, 5, a.path.c_str());
    char slot[16];
    // Each requester listens on a slot named after its tag: 0x1A2B gives "1A2B.SRV". The longest
    // name, 8 digits and the suffix, takes 13 bytes with its end.
    snprintf(slot, sizeof(slot), "%X.SRV", a.tag);
    IPC_OBJ* out = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, slot);
    if (!out)
        return;
    uint32_t n = 0;
    const uint8_t* p = rc::held_payload(channel_, &n);
    if (p && n >= rc::kPacketSize)
        FxDsWrite(out, rc::kPacketSize, p);
    FxDsShut(out);
}

// Tag 0 names no requester, so there is nobody to answer. If the slot can't be opened, the reply
// is dropped without a retry.
void Redirector::error_reply(uint32_t tag) {
    if (tag == 0)
        return;
    char slot[16];
    snprintf(slot, sizeof(slot), "%X.SRV", tag);
    IPC_OBJ* out = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, slot);
    if (!out)
        return;
    FxBlock block{};
    FxSetupErrorPacket(out, &block);
    FxDsWrite(out, block.size, block.data);
    FxDsShut(out);
}

void Redirector::start_or_hold(RelayRequest request) {
    if (closing_)
        return;
    // A pending back-off also holds new requests, or they would overtake those already queued.
    if (worker_ || backoff_pending_) {
        held_.push_back(std::move(request));
        return;
    }
    worker_ = std::make_unique<SendWorker>(std::move(request), this,
                                           [this](int code) { worker_done(code); });
}

void Redirector::worker_done(int code) {
    if (closing_)
        return;
    // Cleared before take_held(), which would otherwise see a send still running and wait on the
    // timer.
    worker_.reset();
    emit sendFinished(code);
    if (!held_.empty()) {
        backoff_ = 1;
        take_held();
    }
}

// Held requests are sent in order, each with its own dialog; while a send
// runs the next try waits on a growing back-off timer.
void Redirector::take_held() {
    // Must be cleared before start_or_hold() below, which would otherwise put the request back at
    // the end of the queue.
    backoff_pending_ = false;
    if (closing_ || held_.empty())
        return;
    if (worker_) {
        backoff_pending_ = true;
        // The wait grows by 100 process milliseconds with each try: 100, 200, 300. Having this as
        // its context, the timer can't fire once the object is destroyed.
        QTimer::singleShot(std::max(1, real_ms(backoff_ * 100)), this, [this] { take_held(); });
        ++backoff_;
        return;
    }
    backoff_ = 1;
    RelayRequest next = std::move(held_.front());
    held_.pop_front();
    start_or_hold(std::move(next));
}

// A nonzero error adds its system text, so ENOENT ends the line with "No such file or directory".
// The log gets the first 120 bytes, while the hook or the box gets the whole line. A hook replaces
// the box, and without a display the log is all there is.
void Redirector::message(int number, const std::string& text, int error) {
    std::string line = text;
    if (error)
        line += strerror(error);
    FxDbgOutputStg(line.substr(0, 120).c_str());
    if (message_hook_) {
        message_hook_(number, line);
        return;
    }
    if (gui_) {
        QMessageBox box(QMessageBox::Critical, QString(), QString::fromStdString(line));
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
}

} // namespace orvl::relaydesk
