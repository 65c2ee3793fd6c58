// orvl-sanehost: runs SANE for one scan session, so that a backend which
// stalls or hangs takes down this process and not the tool box. Requests
// come on descriptor 3; each gets one answer.
#include "tboxscan/sane_local.h"
#include "tboxscan/sane_wire.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvl::tboxscan;
namespace w = orvl::tboxscan::wire;

// Serves scan requests one at a time: main receives a message, Serve decodes its operation and
// arguments, calls the local manager or the open source and writes the result, and main sends that
// back. At most one source is open, and operations on a source need an earlier kOpenSource. The
// loop ends after kClose, or when receiving or sending fails, and End then releases the devices.
constexpr int kChannel = 3;

// SANE unloads its backends at sane_exit; kept loaded, what they leave
// allocated at exit still names them in leak reports.
int pin_backend(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "/libsane-"))
        dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero lets dl_iterate_phdr go on to the next library.
    return 0;
}

class Host {
public:
    // Answers one request; false once the session is closed.
    bool Serve(const std::vector<std::uint8_t>& request, w::Writer* out) {
        w::Reader in(request);
        const std::uint32_t op = in.u32();
        // Past this test source_ is not null, so the cases below use it unchecked. A new operation
        // that has to work without a source must be added to the list.
        if (op != w::kOpen && op != w::kList && op != w::kOpenSource && op != w::kClose &&
            !source_) {
            out->u32(0);
            return true;
        }
        switch (op) {
        case w::kOpen:
            out->u32(manager_->Open());
            break;
        case w::kList: {
            const std::vector<SourceInfo> list = manager_->List();
            out->u32(std::uint32_t(list.size()));
            for (const SourceInfo& s : list)
                out->str(s.name).str(s.vendor).str(s.model);
            dl_iterate_phdr(pin_backend, nullptr);
            break;
        }
        case w::kOpenSource:
            // The old source is released first; the assignment alone would open the new one while
            // the old was still held.
            source_.reset();
            source_ = manager_->OpenSource(in.str());
            out->u32(source_ ? 1 : 0);
            // Repeated here because opening a device can load a backend that was not there before.
            dl_iterate_phdr(pin_backend, nullptr);
            break;
        case w::kClose:
            source_.reset();
            manager_->Close();
            out->u32(0);
            // False makes main stop, but only after this answer has been sent.
            return false;
        case w::kSetPixelType:
            out->u32(source_->SetPixelType(in.i32()));
            break;
        case w::kSetResolution:
            out->u32(source_->SetResolution(in.i32()));
            break;
        case w::kSetDepth:
            out->u32(source_->SetDepth(in.i32()));
            break;
        case w::kResolution:
            out->i32(source_->Resolution());
            break;
        case w::kEnableFeeder:
            out->u32(source_->EnableFeeder(in.u32() != 0));
            break;
        case w::kFeederSelected:
            out->u32(source_->FeederSelected());
            break;
        case w::kPhysicalSize: {
            double wd = 0, ht = 0;
            // Relies on the C++17 order of chained calls: PhysicalSize fills wd and ht before f64
            // reads them. kGetArea does the same.
            out->u32(source_->PhysicalSize(&wd, &ht)).f64(wd).f64(ht);
            break;
        }
        case w::kSetArea: {
            ScanArea a;
            // Separate statements fix the order in which the values are read, which kGetArea also
            // uses for its reply.
            a.tl_x = in.f64();
            a.tl_y = in.f64();
            a.br_x = in.f64();
            a.br_y = in.f64();
            out->u32(source_->SetArea(a));
            break;
        }
        case w::kGetArea: {
            ScanArea a;
            out->u32(source_->GetArea(&a)).f64(a.tl_x).f64(a.tl_y).f64(a.br_x).f64(a.br_y);
            break;
        }
        case w::kPixelType:
            out->i32(source_->PixelType());
            break;
        case w::kStart:
            out->u32(std::uint32_t(source_->Start()));
            break;
        case w::kParams: {
            FrameParams p;
            const bool ok = source_->Params(&p);
            out->u32(ok).i32(p.pixels_per_line).i32(p.bytes_per_line).i32(p.lines);
            out->i32(p.bits_per_pixel).u32(p.single_pass);
            break;
        }
        case w::kRead: {
            // Both the wanted size and the count read are limited: a request for -5 bytes reads 0,
            // one above kMaxRead reads kMaxRead, and no more than size bytes of the buffer are
            // sent.
            const std::int32_t size = std::min(std::max(in.i32(), 0), w::kMaxRead);
            buffer_.resize(std::size_t(size));
            int n = 0;
            const ReadResult r = source_->Read(buffer_.data(), size, &n);
            n = std::min(std::max(n, 0), size);
            out->u32(std::uint32_t(r)).bytes(buffer_.data(), std::size_t(n));
            break;
        }
        case w::kCancel:
            source_->Cancel();
            out->u32(0);
            break;
        case w::kCloseSource:
            source_.reset();
            out->u32(0);
            break;
        default:
            out->u32(0);
            break;
        }
        return true;
    }

    // Needed when the channel ends without kClose. After kClose it closes the manager a second
    // time, so Close has to accept that.
    void End() {
        source_.reset();
        manager_->Close();
    }

private:
    std::unique_ptr<SourceManager> manager_ = MakeLocalSaneManager();
    // Declared after manager_ so that it is destroyed first.
    std::unique_ptr<ScanSource> source_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

int main() {
    // Without this, writing to a closed channel would kill the process before End; now Send fails
    // and the loop ends.
    signal(SIGPIPE, SIG_IGN);
    Host host;
    std::vector<std::uint8_t> request;
    while (w::Receive(kChannel, &request, -1) == w::Received::kMessage) {
        w::Writer answer;
        const bool more = host.Serve(request, &answer);
        if (!w::Send(kChannel, answer.body()) || !more)
            break;
    }
    host.End();
    return 0;
}
