// The part of the e-mail and application tools that writes each page to an
// image file.
#include "tboxscan/scan_job.h"

namespace orvl::tboxscan {

std::uint32_t FileScanJob::WriteLines(int first_row, int row_count, const std::uint8_t* rows,
                                      int bytes_per_row) {
    if (!files_.writer)
        return status_ = 8001;
    const std::int32_t st = files_.writer->WriteLines(
        std::uint32_t(first_row), std::uint32_t(row_count),
        {rows, std::size_t(row_count) * std::size_t(bytes_per_row)}, std::uint32_t(bytes_per_row));
    if (st != 0)
        return status_ = std::uint32_t(st);
    return ScanJob::WriteLines(first_row, row_count, rows, bytes_per_row);
}

std::uint32_t FileScanJob::EndImage(bool cancelled) {
    ScanJob::EndImage(cancelled);
    // No program or message gets a missing file.
    const std::int32_t st = scanfiles::CloseImageFile(files_, cancelled_image_);
    close_failed_ = st != 0;
    if (st != 0 && status_ == 0)
        status_ = std::uint32_t(st);
    return status_;
}

} // namespace orvl::tboxscan
