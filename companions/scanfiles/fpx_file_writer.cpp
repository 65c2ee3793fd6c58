// FlashPix files of scanned pages through the imaging kit's FlashPix
// module, always as 24-bit RGB.
#include <unistd.h>

#include <new>
#include <vector>

#include "imagekit/fileformat.h"
#include "scanfiles/natural_rows.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace ik = orvl::imagekit;

FpxFileWriter::FpxFileWriter() = default;
FpxFileWriter::~FpxFileWriter() = default;

int32_t FpxFileWriter::Open(const std::string& path, uint32_t, uint32_t, uint32_t width,
                            uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi,
                            uint32_t y_dpi) {
    file_.reset();
    if (path.empty() || (bits_per_pixel != 1 && bits_per_pixel != 8 && bits_per_pixel != 24))
        return kStatusWriteFailed;
    ::unlink(path.c_str());
    ik::FileDescriptor desc;
    desc.format = ik::Format::FlashPix;
    desc.width = width;
    desc.height = height;
    desc.image_class = ik::ImageClass::Rgb;
    desc.bits = 24;
    std::unique_ptr<ik::FileWriter> file;
    if (ik::FileWriter::create(path, desc, &file) != ik::kOk ||
        file->set_resolution(x_dpi, y_dpi) != ik::kOk)
        return kStatusWriteFailed;
    file_ = std::move(file);
    width_ = width;
    bits_ = bits_per_pixel;
    next_row_ = 0;
    return kStatusOk;
}

int32_t FpxFileWriter::WriteLines(uint32_t first_row, uint32_t row_count,
                                  std::span<const uint8_t> rows, uint32_t bytes_per_row) {
    if (!file_ || row_count == 0 || bytes_per_row == 0 || first_row != next_row_ ||
        rows.size() / bytes_per_row < row_count)
        return kStatusWriteFailed;
    const size_t ls = size_t(width_) * 3;
    std::vector<uint8_t> lines;
    try {
        lines.resize(ls * row_count);
    } catch (const std::bad_alloc&) {
        return kStatusWriteFailed;
    }
    for (uint32_t i = 0; i < row_count; ++i)
        NaturalRow(lines.data() + ls * i, rows.data() + size_t(bytes_per_row) * i, bytes_per_row,
                   width_, bits_, true);
    if (file_->write_lines(lines.data(), row_count) != ik::kOk)
        return kStatusWriteFailed;
    next_row_ += row_count;
    return kStatusOk;
}

int32_t FpxFileWriter::Close() {
    if (!file_)
        return kStatusOk;
    const int32_t rc = file_->close();
    file_.reset();
    return rc == ik::kOk ? kStatusOk : kStatusCloseFailed;
}

} // namespace orvl::scanfiles
