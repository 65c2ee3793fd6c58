// FlashPix files of scanned pages through the imaging kit's FlashPix
// module, always as 24-bit RGB.
#include <unistd.h>

#include "imagekit/fileformat.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace ik = orvl::imagekit;

// Writes pages of any accepted depth as 24-bit RGB FlashPix. Open drops a file left from before,
// removes whatever is at the path and has the base class create the new file; WriteLines checks
// the band, then lets the base class widen and write it.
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
    // The descriptor states the file's depth, while bits_per_pixel passes on the depth of the
    // incoming rows, which WriteNatural needs to read them.
    return Create(path, desc, bits_per_pixel, x_dpi, y_dpi) ? kStatusOk : kStatusWriteFailed;
}

int32_t FpxFileWriter::WriteLines(uint32_t first_row, uint32_t row_count,
                                  std::span<const uint8_t> rows, uint32_t bytes_per_row) {
    if (!TakesBand(first_row, row_count, rows, bytes_per_row))
        return kStatusWriteFailed;
    return WriteNatural(row_count, rows, bytes_per_row, true);
}

} // namespace orvl::scanfiles
