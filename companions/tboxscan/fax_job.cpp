// The fax tool: every page printed on the fax printer as one document;
// "pdf:<path>" prints into that file instead, which appears only whole.
#include "tboxscan/scan_job.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include <cstdio>
#include <unistd.h>

namespace orvl::tboxscan {

namespace {

// Draws scanned pages through one QPainter that stays open on one QPrinter from the first
// BeginImage until Finish, so that the pages form a single document. BeginImage starts a page and
// sets the scale from scan rows to printer units; WriteLines then draws band after band and moves
// position_ down the page. Finish ends the painter and, for a PDF, renames the partial file to its
// target. Drop discards painter, printer and partial file, after which further bands fail with
// 8090.
constexpr const char* kDocumentName = "Orvella Toolbar";

// The band as an image over the rows (1 bit: 0 black, 1 white).
QImage band_image(const std::uint8_t* rows, int width, int count, int bytes_per_row, int bits) {
    QImage::Format f = bits == 1   ? QImage::Format_Mono
                       : bits == 8 ? QImage::Format_Grayscale8
                                   : QImage::Format_RGB888;
    // The image refers to the caller's rows, so they must stay valid until it has been drawn. The
    // explicit stride is needed because rows need not have the 32-bit padding QImage would
    // otherwise assume.
    QImage img(rows, width, count, bytes_per_row, f);
    if (bits == 1)
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    return img;
}

QPageSize fax_page(std::uint32_t paper) {
    switch (paper) {
    case 1:
        return QPageSize(QPageSize::Letter);
    case 2:
        return QPageSize(QPageSize::Legal);
    default:
        return QPageSize(QPageSize::A4);
    }
}

} // namespace

FaxScanJob::FaxScanJob(JobContext context, std::unique_ptr<SourceManager> manager, JobHost* host)
    : ScanJob(quickbar::kFax, std::move(context), std::move(manager), host) {}

FaxScanJob::~FaxScanJob() {
    Drop();
}

// The painter goes before the printer it paints on. The destructor calls this again after EndImage
// or Finish: the pointers are checked, and a finished PDF is left alone because only the ".part"
// name is removed.
void FaxScanJob::Drop() {
    if (painter_ && painter_->isActive())
        painter_->end();
    painter_.reset();
    printer_.reset();
    if (!pdf_path_.empty())
        std::remove((pdf_path_ + ".part").c_str());
    pages_ = false;
}

std::uint32_t FaxScanJob::BeginImage(int width, int height, int bits_per_pixel, int x_dpi,
                                     int y_dpi) {
    if (ScanJob::BeginImage(width, height, bits_per_pixel, x_dpi, y_dpi) != 0)
        return status_;
    position_ = 0;
    // Only the first image opens the printer. Later ones call newPage here rather than at the end
    // of the page before, so no blank page follows the last.
    if (first_image_) {
        std::string name = ctx_.fax_printer;
        if (name.empty())
            return status_ = 8090;
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        if (name.rfind("pdf:", 0) == 0) {
            // Written beside the target and renamed over it at the end.
            pdf_path_ = name.substr(4);
            printer_->setOutputFormat(QPrinter::PdfFormat);
            printer_->setOutputFileName(QString::fromStdString(pdf_path_ + ".part"));
        } else {
            // Queue names hold no blanks.
            for (char& c : name)
                if (c == ' ')
                    c = '_';
            printer_->setPrinterName(QString::fromStdString(name));
            if (!printer_->isValid())
                return status_ = 8090;
        }
        printer_->setDocName(kDocumentName);
        printer_->setFullPage(true);
        printer_->setPageLayout(QPageLayout(fax_page(ctx_.settings.paper), QPageLayout::Portrait,
                                            QMarginsF(0, 0, 0, 0)));
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(printer_.get()))
            return status_ = 8090;
    } else if (!painter_ || !printer_ || !printer_->newPage()) {
        return status_ = 8090;
    }
    pages_ = true;
    // Each axis has its own scale, so unequal scan resolutions keep their proportions: a 200 by
    // 100 dpi page on a 1200 dpi printer gets 6 and 12. A resolution of 0 counts as 1 to avoid
    // dividing by zero.
    x_scale_ = double(printer_->logicalDpiX()) / std::max(1, x_dpi);
    y_scale_ = double(printer_->logicalDpiY()) / std::max(1, y_dpi);
    SyncSettingsFromSource();
    return status_;
}

std::uint32_t FaxScanJob::WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                                     int bytes_per_row) {
    if (!painter_)
        return status_ = 8090;
    const QImage band = band_image(rows, int(geometry_.width), row_count, bytes_per_row,
                                   int(geometry_.bits_per_pixel));
    if (band.isNull())
        return status_ = 8001;
    // One extra device row so that bands meet without a gap.
    const QRectF target(0, position_, geometry_.width * x_scale_, row_count * y_scale_ + 1);
    painter_->drawImage(target, band, QRectF(band.rect()));
    // Leaves out the extra device row: at scale 6, 64 rows draw 385 units but advance 384, so the
    // next band covers the overlap.
    position_ += row_count * y_scale_;
    return ScanJob::WriteLines(first_row, row_count, rows, bytes_per_row);
}

std::uint32_t FaxScanJob::EndImage(bool cancelled) {
    ScanJob::EndImage(cancelled);
    // A cancelled page drops the whole fax document.
    if (cancelled_image_ || status_ == 8022)
        Drop();
    return status_;
}

std::uint32_t FaxScanJob::Finish() {
    if (painter_) {
        // The PDF is complete only after end(), so the rename has to come later.
        const bool ok = painter_->end();
        painter_.reset();
        if (!ok && status_ == 0)
            status_ = 8090;
        printer_.reset();
        if (!pdf_path_.empty()) {
            const std::string part = pdf_path_ + ".part";
            if (status_ == 0 && pages_) {
                if (std::rename(part.c_str(), pdf_path_.c_str()) != 0)
                    status_ = 8090;
            }
            std::remove(part.c_str());
        }
    }
    return ScanJob::Finish();
}

} // namespace orvl::tboxscan
