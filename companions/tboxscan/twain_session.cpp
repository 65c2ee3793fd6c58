// The scan session: source choice, scan parameters and the transfer loop
// that joins the source's reads into whole rows.
#include "tboxscan/twain_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvl::tboxscan {

namespace {

constexpr double kMmPerInch = 25.4;
// Size of the transfer buffer before it is rounded to whole rows.
constexpr int kPreferredBuffer = 64 * 1024;

} // namespace

const std::vector<PaperCodeSize>& PaperCodes() {
    static const std::vector<PaperCodeSize> codes = {
        {1, 210, 297}, {2, 182, 257}, {3, 215.9, 279.4}, {4, 215.9, 355.6}, {5, 148, 210}};
    return codes;
}

TwainSession::TwainSession(std::unique_ptr<SourceManager> manager, JobHost* host)
    : host_(host), manager_(std::move(manager)) {}

TwainSession::~TwainSession() {
    Close();
}

void TwainSession::Close() {
    source_.reset();
    if (manager_)
        manager_->Close();
}

std::uint32_t TwainSession::Start(bool show_ui, bool disable_after_transfer,
                                  const std::string& model_name) {
    show_ui_ = show_ui;
    disable_after_ = disable_after_transfer;
    ready_ = false;
    status_ = manager_ ? manager_->Open() : 8046;
    if (status_ == 0) {
        const std::vector<SourceInfo> list = manager_->List();
        const int pick = PickSource(list, model_name);
        if (pick < 0) {
            status_ = 8048;
        } else {
            info_ = list[std::size_t(pick)];
            source_ = manager_->OpenSource(info_.name);
            if (!source_)
                status_ = 8048;
        }
    }
    if (status_ == 0)
        status_ = Configure();
    if (status_ == 0 && show_ui_ && host_ && !host_->ShowSourceDialog(*source_)) {
        // Closed without a scan: the job finishes with nothing done.
        Close();
        return status_;
    }
    if (status_ != 0) {
        Close();
        return status_;
    }
    ready_ = true;
    return 0;
}

std::uint32_t TwainSession::SetScanParameters(int pixel_type, int x_dpi, int y_dpi, int paper_code,
                                              int width_px, int height_px, bool* too_small) {
    if (too_small)
        *too_small = false;
    if (!source_)
        return status_ = 8048;
    feeder_ = source_->EnableFeeder(true);
    if (!source_->SetPixelType(pixel_type) || !source_->SetResolution(x_dpi))
        return status_ = 8050;
    double phys_w = 0, phys_h = 0;
    if (!source_->PhysicalSize(&phys_w, &phys_h))
        return status_ = 8050;
    // A paper code names the size itself; without one the tool's pixels do.
    double w_mm = x_dpi > 0 ? width_px * kMmPerInch / x_dpi : 0;
    double h_mm = y_dpi > 0 ? height_px * kMmPerInch / y_dpi : 0;
    for (const PaperCodeSize& p : PaperCodes())
        if (p.code == paper_code) {
            w_mm = p.width_mm;
            h_mm = p.height_mm;
        }
    // Compared in the source's millimetres; a part of a unit is rounding.
    if (w_mm > phys_w + 0.05) {
        w_mm = phys_w;
        if (too_small)
            *too_small = true;
    }
    if (h_mm > phys_h + 0.05) {
        h_mm = phys_h;
        if (too_small)
            *too_small = true;
    }
    w_mm = std::min(w_mm, phys_w);
    h_mm = std::min(h_mm, phys_h);
    ScanArea area;
    area.tl_x = (phys_w - w_mm) / 2; // centred across, from the top
    area.tl_y = 0;
    area.br_x = area.tl_x + w_mm;
    area.br_y = h_mm;
    if (!source_->SetArea(area))
        return status_ = 8050;
    return status_;
}

bool TwainSession::ReadPaperCode(int* code) {
    ScanArea a;
    if (!source_ || !source_->GetArea(&a))
        return false;
    const double w = a.br_x - a.tl_x, h = a.br_y - a.tl_y;
    for (const PaperCodeSize& p : PaperCodes())
        if (std::fabs(p.width_mm - w) <= 1.0 && std::fabs(p.height_mm - h) <= 1.0) {
            *code = p.code;
            return true;
        }
    return false;
}

std::uint32_t TwainSession::BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                                       int y_dpi) {
    (void)width, (void)height, (void)x_dpi, (void)y_dpi;
    if (bits_per_pixel != 1 && bits_per_pixel != 8 && bits_per_pixel != 24)
        status_ = 8102;
    return status_;
}

void TwainSession::Run() {
    if (ready_ && source_) {
        const int dpi = source_->Resolution();
        const bool feeder = feeder_ && source_->FeederSelected();
        int images = 0;
        // A flatbed never runs out: without a feeder one page is taken; a
        // feeder is read until it reports no more documents.
        while (status_ == 0) {
            // What the source will deliver is judged before it starts: a
            // page of unknown height or of a depth no file takes ends the
            // job before any file is made.
            FrameParams before;
            if (source_->Params(&before)) {
                if (before.lines < 0) {
                    status_ = 8051;
                    break;
                }
                if (before.bits_per_pixel != 1 && before.bits_per_pixel != 8 &&
                    before.bits_per_pixel != 24) {
                    BeginImage(before.pixels_per_line, 0, before.bits_per_pixel, dpi, dpi);
                    EndImage(true);
                    break;
                }
            }
            const StartResult r = source_->Start();
            if (r == StartResult::kNoDocs && images > 0)
                break;
            if (r != StartResult::kStarted) {
                status_ = 8051;
                break;
            }
            const bool more = TransferImage(dpi, dpi);
            ++images;
            if (!more || !feeder || single_image_)
                break;
        }
        source_->Cancel();
    }
    ready_ = false;
    Finish();
    Close();
}

bool TwainSession::TransferImage(int x_dpi, int y_dpi) {
    FrameParams p;
    if (!source_->Params(&p) || p.bytes_per_line <= 0 || p.pixels_per_line <= 0) {
        status_ = 8051;
        return false;
    }
    // A source that does not know the page's height ends the job before any
    // file is made.
    if (p.lines < 0) {
        status_ = 8051;
        return false;
    }
    const int bpl = p.bytes_per_line;
    if (BeginImage(p.pixels_per_line, p.lines, p.bits_per_pixel, x_dpi, y_dpi) != 0) {
        EndImage(true);
        return false;
    }
    const int rows_per_block = std::max(1, kPreferredBuffer / bpl);
    std::vector<std::uint8_t> buf(std::size_t(rows_per_block) * std::size_t(bpl));
    std::size_t have = 0;
    int row = 0;
    bool cancelled = false;
    bool failed = false;
    // Reads may end anywhere inside a row: whole rows go on, the rest waits.
    while (row < p.lines || p.lines == 0) {
        int n = 0;
        const ReadResult r = source_->Read(buf.data() + have, int(buf.size() - have), &n);
        if (r == ReadResult::kCancelled) {
            cancelled = true;
            break;
        }
        if (r == ReadResult::kFailed) {
            failed = true;
            break;
        }
        if (r == ReadResult::kEnd)
            break;
        have += std::size_t(std::max(0, n));
        int rows = int(have / std::size_t(bpl));
        if (p.lines > 0)
            rows = std::min(rows, p.lines - row);
        if (rows > 0) {
            // SANE's one-bit rows have 1 for black; the files' palette puts
            // black at 0. The bits past the width are no pixels: cleared, so
            // a page's file does not depend on how the source's reads fell.
            if (p.bits_per_pixel == 1) {
                for (std::size_t i = 0; i < std::size_t(rows) * std::size_t(bpl); ++i)
                    buf[i] = std::uint8_t(~buf[i]);
                const int spare = p.pixels_per_line % 8;
                const std::size_t last = std::size_t(p.pixels_per_line / 8);
                if (spare && last < std::size_t(bpl))
                    for (int r = 0; r < rows; ++r)
                        buf[std::size_t(r) * std::size_t(bpl) + last] &=
                            std::uint8_t(0xFF00 >> spare);
            }
            if (WriteLines(row, rows, buf.data(), bpl) != 0) {
                failed = true;
                break;
            }
            row += rows;
            const std::size_t used = std::size_t(rows) * std::size_t(bpl);
            std::memmove(buf.data(), buf.data() + used, have - used);
            have -= used;
        }
    }
    if (failed) {
        // A jammed or failing source cancels the image and ends the job.
        if (status_ == 0)
            status_ = 8051;
        EndImage(true);
        return false;
    }
    EndImage(cancelled);
    return status_ == 0;
}

} // namespace orvl::tboxscan
