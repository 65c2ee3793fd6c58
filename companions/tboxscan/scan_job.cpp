// The part every scan job shares: the tool's scan parameters, progress,
// preview and the page's accept or reject, and the read-back of settings.
#include "tboxscan/scan_job.h"

#include <sys/stat.h>

#include <cerrno>

namespace orvl::tboxscan {

using quickbar::kFax;

namespace {

constexpr double kInchPerMm = 0.03937008;

} // namespace

ScanJob::ScanJob(std::uint32_t kind, JobContext context, std::unique_ptr<SourceManager> manager,
                 JobHost* host)
    : TwainSession(std::move(manager), host), kind_(kind), ctx_(std::move(context)) {
    // Reads ctx_ and not the parameter, which has been moved from by now.
    set_single_image(ctx_.preview);
}

ScanJob::~ScanJob() = default;

// Turns the tool's settings into scan parameters and hands them to the session. An image type
// other than 0 or 1 becomes type 2, and a resolution that gives no positive dpi ends with 8050
// before the source is touched.
std::uint32_t ScanJob::Configure() {
    const quickbar::ToolSettings& s = ctx_.settings;
    const int pixel_type = s.image_type == 0 ? 0 : s.image_type == 1 ? 1 : 2;
    const int dpi = int(quickbar::ResolutionDpi(kind_, s.resolution));
    if (dpi <= 0)
        return status_ = 8050;
    // Paper stays 0 when the index lies outside the table. Without show_twain the lower indexes
    // are cleared too: 0 for fax, 0 to 2 for the others, so that index 1 gives code 5 with
    // show_twain and 0 without.
    int paper = 0;
    if (kind_ == kFax) {
        static constexpr int kCodes[] = {1, 3, 4};
        if (s.paper < 3)
            paper = kCodes[s.paper];
        if (s.paper == 0 && !ctx_.show_twain)
            paper = 0;
    } else {
        static constexpr int kCodes[] = {1, 5, 2, 3, 4};
        if (s.paper < 5)
            paper = kCodes[s.paper];
        if (s.paper < 3 && !ctx_.show_twain)
            paper = 0;
    }
    // Millimetres to pixels, cut to whole ones: 210 mm at 300 dpi is 300 * 210 * 0.03937008 =
    // 2480.3, so 2480.
    const int width = int(dpi * double(s.width) * kInchPerMm);
    const int height = int(dpi * double(s.height) * kInchPerMm);
    bool too_small = false;
    if (SetScanParameters(pixel_type, dpi, dpi, paper, width, height, &too_small) != 0)
        return status_;
    // Asked whenever the source's range cut the area; No, or a hidden
    // window, ends the job without a message.
    if (too_small && !(host_ && host_->Ask(8095)))
        status_ = 8075;
    return status_;
}

std::uint32_t ScanJob::BeginImage(int width, int height, int bits_per_pixel, int x_dpi, int y_dpi) {
    cancelled_image_ = false;
    if (host_) {
        host_->Progress(0);
        host_->SetPreviewState(kAccepted);
        if (ctx_.preview) {
            PreviewRecord r;
            r.width = std::uint32_t(width);
            r.height = std::uint32_t(height);
            r.bits_per_pixel = std::uint32_t(bits_per_pixel);
            r.x_dpi = std::uint32_t(x_dpi);
            r.y_dpi = std::uint32_t(y_dpi);
            host_->Preview(kPreviewInfo, r);
        }
    }
    // Kept for the rest of the page: WriteLines, OpenFile and SyncSettingsFromSource all work from
    // it, so it must be set before any of them runs.
    geometry_ = {std::uint32_t(width), std::uint32_t(height), std::uint32_t(bits_per_pixel),
                 std::uint32_t(x_dpi), std::uint32_t(y_dpi)};
    return TwainSession::BeginImage(width, height, bits_per_pixel, x_dpi, y_dpi);
}

std::uint32_t ScanJob::WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                                  int bytes_per_row) {
    if (!host_)
        return status_;
    const int height = int(geometry_.height);
    // Progress counts the rows up to the end of this band: rows 100 to 149 of 400 give 150 * 100 /
    // 400 = 37. The product is taken in 64 bits, and an unknown height reports 0.
    host_->Progress(height > 0 ? int(std::int64_t(first_row + row_count) * 100 / height) : 0);
    if (ctx_.preview) {
        PreviewRecord r;
        r.width = geometry_.width;
        r.height = geometry_.height;
        r.bits_per_pixel = geometry_.bits_per_pixel;
        r.x_dpi = geometry_.x_dpi;
        r.y_dpi = geometry_.y_dpi;
        r.first_row = std::uint32_t(first_row);
        r.row_count = std::uint32_t(row_count);
        r.bytes_per_row = std::uint32_t(bytes_per_row);
        // The band is copied into shared storage, so the record stays valid after the caller
        // reuses its row buffer.
        r.rows = std::make_shared<const std::vector<std::uint8_t>>(
            rows, rows + std::size_t(row_count) * std::size_t(bytes_per_row));
        host_->Preview(kPreviewBand, r);
    }
    if (host_->Cancelled())
        status_ = 8022;
    return status_;
}

// In preview the page waits here for an answer, and a rejection sets 8022, the same status as a
// cancel during the scan. A page that was already cancelled is not asked about.
std::uint32_t ScanJob::EndImage(bool cancelled) {
    cancelled_image_ = cancelled;
    if (host_ && ctx_.preview && !cancelled) {
        host_->SetPreviewState(kAsking);
        host_->Preview(kPreviewAsk, PreviewRecord{});
        if (host_->WaitPreviewAnswer() == kRejected) {
            status_ = 8022;
            cancelled_image_ = true;
        }
    }
    if (host_)
        host_->Progress(0);
    first_image_ = false;
    return status_;
}

std::uint32_t ScanJob::Finish() {
    if (host_ && ctx_.preview)
        host_->Preview(kPreviewEnd, PreviewRecord{});
    return status_;
}

// Needs the geometry stored by BeginImage. An existing folder is fine; a read-only or forbidden
// place gives 8100 and other failures give 8011.
std::uint32_t ScanJob::OpenFile() {
    // The tool box's own folder is made private; a missing instance folder
    // above it is the writer's "path not found".
    if (mkdir(ctx_.temp_folder.c_str(), 0700) != 0 && errno != EEXIST && errno != ENOENT)
        return status_ = errno == EROFS || errno == EACCES ? 8100 : 8011;
    const std::int32_t st =
        scanfiles::OpenImageFile(files_, ctx_.temp_folder, ctx_.settings.file_type, geometry_);
    if (st != 0)
        status_ = std::uint32_t(st);
    return status_;
}

// Takes over what was really scanned, but only after success and with show_twain. Values that
// match no entry leave the setting as it was, for example a depth of 16 bits.
void ScanJob::SyncSettingsFromSource() {
    if (status_ != 0 || !ctx_.show_twain)
        return;
    quickbar::ToolSettings& s = ctx_.settings;
    if (geometry_.bits_per_pixel == 1)
        s.image_type = 0;
    else if (geometry_.bits_per_pixel == 8)
        s.image_type = 1;
    else if (geometry_.bits_per_pixel == 24)
        s.image_type = 2;
    if (kind_ != kFax) {
        static constexpr std::uint32_t kDpi[] = {75, 100, 150, 200, 300, 360, 600};
        // Stores the index and not the dpi: 300 becomes 4.
        for (std::uint32_t i = 0; i < 7; ++i)
            if (kDpi[i] == geometry_.x_dpi)
                s.resolution = i;
    }
    int code = 0;
    if (ReadPaperCode(&code)) {
        if (kind_ == kFax) {
            if (code == 1)
                s.paper = 0;
            else if (code == 3)
                s.paper = 1;
            else if (code == 4)
                s.paper = 2;
        } else {
            // The inverse of the code table in Configure, where index 1 has code 5; the two must
            // change together. Entry 0 is a filler, as codes start at 1.
            static constexpr int kIndex[] = {-1, 0, 2, 3, 4, 1};
            if (code >= 1 && code <= 5)
                s.paper = std::uint32_t(kIndex[code]);
        }
        // The index is checked against the table because a setting left unchanged above may lie
        // outside it.
        if (s.paper < quickbar::PaperTable(kind_).size()) {
            const quickbar::PaperSize& p = quickbar::PaperTable(kind_)[s.paper];
            s.width = p.width;
            s.height = p.height;
        }
    }
    if (host_)
        host_->SettingsChanged(s);
}

std::unique_ptr<ScanJob> MakeScanJob(JobContext context, std::unique_ptr<SourceManager> manager,
                                     JobHost* host) {
    // The tool number is read before the context is moved into the job. An unknown number gives
    // null, which the caller must check, and the manager passed in is then destroyed.
    switch (context.tool) {
    case 32771:
        return std::make_unique<FaxScanJob>(std::move(context), std::move(manager), host);
    case 32772:
        return std::make_unique<MailScanJob>(std::move(context), std::move(manager), host);
    case 32784:
    case 32785:
    case 32786:
        return std::make_unique<AppScanJob>(std::move(context), std::move(manager), host);
    default:
        return nullptr;
    }
}

} // namespace orvl::tboxscan
