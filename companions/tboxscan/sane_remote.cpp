// The SANE devices as scan sources, run in a host process of their own:
// each call is a request to orvl-sanehost and its answer. A host that gives
// no answer within the bound is killed, and what was asked fails, so a
// stalled or hung backend ends the page rather than the program.
#include "tboxscan/sane_wire.h"
#include "tboxscan/scan_source.h"

#include "osglue/sysclock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <mutex>

// Turns scan calls into requests to a child process and its answers back into results.
// MakeSaneManager gives a RemoteManager; its Open starts the host over a socket pair held by a
// Channel, and each source opened later shares that Channel. A call packs its fields with a
// Writer, blocks for the answer and unpacks it with a Reader. The Channel's mutex lets one
// exchange run at a time. Once an exchange fails the Channel is closed for good, so later calls
// through it fail at once, and a new host needs Close and then Open.
extern char** environ;

namespace orvl::tboxscan {

namespace {

namespace w = wire;

// A read that brings no data for this long (process clock) has stalled.
constexpr std::int64_t kStallMs = 120000;
// Any other request: starting SANE may look for network scanners first.
constexpr std::int64_t kCallMs = 300000;
// How long a host that was asked to end may take to exit.
constexpr std::int64_t kExitMs = 30000;

// The host program, beside the running one.
std::string host_path() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the returned length is what bounds the string built
    // below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string self(buf, std::size_t(n));
    // Everything up to and including the last slash is kept: /usr/bin/app becomes
    // /usr/bin/orvl-sanehost.
    return self.substr(0, self.rfind('/') + 1) + "orvl-sanehost";
}

// The connection to one host process.
class Channel {
public:
    ~Channel() { End(); }

    // Starts the host with one end of a socket pair as its descriptor 3; both ends were made
    // close-on-exec, so the copy at 3 is what the host inherits of the pair. fd_ is set only on
    // success, and the other methods take a negative fd_ to mean there is no host.
    bool Spawn() {
        const std::string path = host_path();
        int fds[2];
        if (path.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        char* argv[] = {const_cast<char*>("orvl-sanehost"), nullptr};
        const int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // This process must drop its copy of the host's end, or the connection would stay open
        // after the host died and a receive would wait out its whole bound instead of seeing the
        // end.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        fd_ = fds[0];
        return true;
    }

    // Sends a request and takes its answer; false, and the host ended, when
    // it is gone or gave no answer within the bound.
    bool Call(const w::Writer& request, std::vector<std::uint8_t>* answer,
              std::int64_t bound_ms = kCallMs) {
        // The lock covers sending and receiving together. Answers carry no mark of the request
        // they belong to, so two threads' exchanges must not mix.
        std::lock_guard<std::mutex> hold(mutex_);
        if (fd_ < 0)
            return false;
        if (w::Send(fd_, request.body()) &&
            w::Receive(fd_, answer, bound_ms) == w::Received::kMessage)
            return true;
        // After a timeout the answer could still arrive and be taken for that of the next request,
        // so the connection cannot be used again.
        Kill();
        return false;
    }

    // Asks the host to end and waits for it; one that does not end is killed.
    void End() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (fd_ < 0)
            return;
        std::vector<std::uint8_t> answer;
        if (w::Send(fd_, w::Writer().u32(w::kClose).body()) &&
            w::Receive(fd_, &answer, kCallMs) == w::Received::kMessage) {
            // The answer to kClose only shows that the request was handled; the process still gets
            // kExitMs to exit by itself.
            const std::uint64_t until = osglue::clock::now_ms() + kExitMs;
            while (osglue::clock::now_ms() < until) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    // The process has been reaped, so its id may be given to another one; clearing
                    // it keeps Kill from signalling that id.
                    pid_ = -1;
                    break;
                }
                osglue::clock::sleep_ms(2);
            }
        }
        Kill();
    }

private:
    // Closes the socket and reaps the host, so that no zombie is left. It takes no lock: Call and
    // End hold the mutex already, and locking it twice from one thread is not allowed.
    void Kill() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    std::mutex mutex_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

// One opened device in the host. Requests name no device, just the operation and its values. The
// shared Channel stays in memory as long as a source holds it, even after the manager has closed
// it.
class RemoteSource : public ScanSource {
public:
    explicit RemoteSource(std::shared_ptr<Channel> channel) : ch_(std::move(channel)) {}
    ~RemoteSource() override {
        std::vector<std::uint8_t> a;
        // The answer is not looked at; if the host has already ended, the call returns at once.
        ch_->Call(w::Writer().u32(w::kCloseSource), &a);
    }

    bool SetPixelType(int type) override { return flag(w::kSetPixelType, type); }
    bool SetResolution(int dpi) override { return flag(w::kSetResolution, dpi); }
    bool SetDepth(int bits) override { return flag(w::kSetDepth, bits); }
    int Resolution() override { return number(w::kResolution, 0); }
    bool EnableFeeder(bool on) override { return flag(w::kEnableFeeder, on ? 1 : 0); }
    bool FeederSelected() override { return flag(w::kFeederSelected); }

    bool PhysicalSize(double* width_mm, double* height_mm) override {
        std::vector<std::uint8_t> a;
        if (!ch_->Call(w::Writer().u32(w::kPhysicalSize), &a))
            return false;
        w::Reader r(a);
        // The fields are read in the order the host wrote them. A short answer leaves zeros in the
        // sizes and is caught by r.ok() at the end.
        const bool ok = r.u32() != 0;
        *width_mm = r.f64();
        *height_mm = r.f64();
        return ok && r.ok();
    }

    bool SetArea(const ScanArea& area) override {
        std::vector<std::uint8_t> a;
        w::Writer q;
        q.u32(w::kSetArea).f64(area.tl_x).f64(area.tl_y).f64(area.br_x).f64(area.br_y);
        return ch_->Call(q, &a) && w::Reader(a).u32() != 0;
    }

    bool GetArea(ScanArea* area) override {
        std::vector<std::uint8_t> a;
        if (!ch_->Call(w::Writer().u32(w::kGetArea), &a))
            return false;
        w::Reader r(a);
        const bool ok = r.u32() != 0;
        area->tl_x = r.f64();
        area->tl_y = r.f64();
        area->br_x = r.f64();
        area->br_y = r.f64();
        return ok && r.ok();
    }

    int PixelType() override { return number(w::kPixelType, -1); }

    StartResult Start() override {
        std::vector<std::uint8_t> a;
        if (!ch_->Call(w::Writer().u32(w::kStart), &a))
            return StartResult::kFailed;
        const std::uint32_t r = w::Reader(a).u32();
        // A number above kFailed names no result, so it is refused before the cast.
        return r <= std::uint32_t(StartResult::kFailed) ? StartResult(r) : StartResult::kFailed;
    }

    bool Params(FrameParams* p) override {
        std::vector<std::uint8_t> a;
        if (!ch_->Call(w::Writer().u32(w::kParams), &a))
            return false;
        w::Reader r(a);
        const bool ok = r.u32() != 0;
        p->pixels_per_line = r.i32();
        p->bytes_per_line = r.i32();
        p->lines = r.i32();
        p->bits_per_pixel = r.i32();
        p->single_pass = r.u32() != 0;
        return ok && r.ok();
    }

    ReadResult Read(std::uint8_t* data, int size, int* length) override {
        *length = 0;
        std::vector<std::uint8_t> a;
        // The size is capped at kMaxRead, so a larger buffer may be filled only in part and the
        // caller goes by *length. Reads use the shorter stall bound.
        if (!ch_->Call(w::Writer().u32(w::kRead).i32(std::min(size, w::kMaxRead)), &a, kStallMs))
            return ReadResult::kFailed;
        w::Reader r(a);
        const std::uint32_t result = r.u32();
        if (!r.ok() || result > std::uint32_t(ReadResult::kFailed))
            return ReadResult::kFailed;
        *length = int(r.rest(data, std::size_t(std::max(size, 0))));
        return ReadResult(result);
    }

    void Cancel() override {
        std::vector<std::uint8_t> a;
        ch_->Call(w::Writer().u32(w::kCancel), &a);
    }

private:
    // Sends the operation with one number and takes a nonzero first field as true. A failed
    // exchange and an empty answer both give false.
    bool flag(w::Op op, int arg = 0) {
        std::vector<std::uint8_t> a;
        return ch_->Call(w::Writer().u32(op).i32(arg), &a) && w::Reader(a).u32() != 0;
    }
    // Gives the number in the answer, or `otherwise` when the exchange fails or the answer is too
    // short, so a missing field is not mistaken for a zero.
    int number(w::Op op, int otherwise) {
        std::vector<std::uint8_t> a;
        if (!ch_->Call(w::Writer().u32(op), &a))
            return otherwise;
        w::Reader r(a);
        const int v = r.i32();
        return r.ok() ? v : otherwise;
    }

    std::shared_ptr<Channel> ch_;
};

class RemoteManager : public SourceManager {
public:
    ~RemoteManager() override { Close(); }

    // Starts a host and has it open SANE. ch_ is set only when the host reports 0; on any other
    // outcome the local Channel goes out of scope and its destructor ends the host.
    std::uint32_t Open() override {
        if (ch_)
            return 0;
        auto ch = std::make_shared<Channel>();
        std::vector<std::uint8_t> a;
        if (!ch->Spawn() || !ch->Call(w::Writer().u32(w::kOpen), &a))
            return 8046;
        const std::uint32_t st = w::Reader(a).u32();
        if (st != 0)
            return st;
        ch_ = std::move(ch);
        return 0;
    }

    std::vector<SourceInfo> List() override {
        std::vector<SourceInfo> out;
        std::vector<std::uint8_t> a;
        if (!ch_ || !ch_->Call(w::Writer().u32(w::kList), &a))
            return out;
        w::Reader r(a);
        const std::uint32_t n = r.u32();
        // The count comes from the message, so the loop also stops at the first field that runs
        // past the end; a device cut off there is not listed.
        for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
            SourceInfo s;
            s.name = r.str();
            s.vendor = r.str();
            s.model = r.str();
            if (r.ok())
                out.push_back(std::move(s));
        }
        return out;
    }

    std::unique_ptr<ScanSource> OpenSource(const std::string& name) override {
        std::vector<std::uint8_t> a;
        if (!ch_ || !ch_->Call(w::Writer().u32(w::kOpenSource).str(name), &a) ||
            w::Reader(a).u32() == 0)
            return nullptr;
        return std::make_unique<RemoteSource>(ch_);
    }

    // Ends the host even while sources still hold the Channel; their later calls then fail.
    void Close() override {
        if (ch_)
            ch_->End();
        ch_.reset();
    }

private:
    std::shared_ptr<Channel> ch_;
};

} // namespace

std::unique_ptr<SourceManager> MakeSaneManager() {
    return std::make_unique<RemoteManager>();
}

} // namespace orvl::tboxscan
