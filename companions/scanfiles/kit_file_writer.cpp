// JPEG, PCX and TIFF files of scanned pages through the imaging kit's line
// writers.
#include "imagekit/fileformat.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace ik = orvl::imagekit;

int32_t KitFileWriter::Open(const std::string& path, uint32_t format, uint32_t, uint32_t width,
                            uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi,
                            uint32_t y_dpi) {
    if (path.empty())
        return kStatusNoArgument;
    file_.reset();
    ik::FileDescriptor desc;
    switch (format) {
    case kFormatJpeg:
        desc.format = ik::Format::Jpeg;
        break;
    case kFormatPcx:
        desc.format = ik::Format::Pcx;
        break;
    case kFormatTiff:
        desc.format = ik::Format::Tiff;
        break;
    default:
        return kStatusBadDepth;
    }
    if (bits_per_pixel != 1 && bits_per_pixel != 8 && bits_per_pixel != 24)
        return kStatusBadDepth;
    // A JPEG holds no bilevel image: its rows go in as 8-bit grey.
    expand_ = bits_per_pixel == 1 && desc.format == ik::Format::Jpeg;
    desc.width = width;
    desc.height = height;
    if (bits_per_pixel == 1 && !expand_) {
        desc.image_class = ik::ImageClass::Bilevel;
        desc.bits = 1;
    } else if (bits_per_pixel == 24) {
        desc.image_class = ik::ImageClass::Rgb;
        desc.bits = 24;
    } else {
        desc.image_class = ik::ImageClass::Grey;
        desc.bits = 8;
    }
    // TIFF: CCITT G4 for bilevel pages, LZW for the others; JPEG: the
    // kit's usual quality.
    desc.option = desc.format == ik::Format::Tiff ? (bits_per_pixel == 1 ? 4 : 5) : 0;
    return Create(path, desc, bits_per_pixel, x_dpi, y_dpi) ? kStatusOk : kStatusCreateFailed;
}

int32_t KitFileWriter::WriteLines(uint32_t first_row, uint32_t row_count,
                                  std::span<const uint8_t> rows, uint32_t bytes_per_row) {
    if (!TakesBand(first_row, row_count, rows, bytes_per_row))
        return kStatusWriteFailed;
    const size_t ls = file_->line_size();
    if (bits_ != 1 && bytes_per_row >= ls) {
        // Grey and colour rows are natural lines already: written from the
        // band itself, in one call when no bytes lie between the rows.
        const int32_t rc =
            bytes_per_row == ls ? file_->write_lines(rows.data(), row_count) : ik::kOk;
        if (rc != ik::kOk)
            return kStatusWriteFailed;
        for (uint32_t i = 0; bytes_per_row != ls && i < row_count; ++i)
            if (file_->write_lines(rows.data() + size_t(bytes_per_row) * i, 1) != ik::kOk)
                return kStatusWriteFailed;
        next_row_ += row_count;
        return kStatusOk;
    }
    return WriteNatural(row_count, rows, bytes_per_row, false);
}

} // namespace orvl::scanfiles
