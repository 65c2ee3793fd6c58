// FlashPix files for CSImage: always read as 24-bit RGB (grey files are
// widened), written from an RGB copy of the image, in bands of 32 lines.
// The kit's FlashPix module stands in for the FlashPix library.
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "osglue/boundary.h"

using namespace orvl::kitbridge;

namespace {

constexpr uint32_t kBandLines = 32;

} // namespace

// The file is opened before the current image is released, so a failed open leaves that image
// intact. After that point the old image is gone, even if a later step fails.
CSImage::ISTAT CSImage::LoadFlashPix(const char* path, bool pixels) {
    std::unique_ptr<ik::FileReader> reader;
    if (!file_exists(path) ||
        ik::FileReader::open(path, ik::Format::FlashPix, 0, &reader) != ik::kOk)
        return IsrDefs::FILE_OPEN_ERROR;
    const ik::FileDescriptor& d = reader->descriptor();
    const ik::FileResolution& res = reader->resolution();
    Release();
    FreeCaches();
    class_ = CLASS_RGB;
    bits_ = 24;
    width_ = d.width;
    height_ = d.height;
    xRes_ = yRes_ = 0;
    // Values below 36 count as missing and become 96, so the setter's floor does not apply: 20
    // gives 96, while 36 stays 36.
    SetXResolution(res.x_dpi < 36 ? 96 : res.x_dpi);
    SetYResolution(res.y_dpi < 36 ? 96 : res.y_dpi);
    sourceFormat_ = kFormatFlashPix;
    sourceOption_ = d.option;
    if (!pixels)
        return IsrDefs::OK_STATUS;

    const int32_t h = ik::create_image(d.width, d.height, ik::ImageClass::Rgb, 24);
    if (h < 0)
        return kit_status(h);
    // The resolutions are already set, so Attach does not replace them with the new kit image's
    // own; they have to be written to that image separately.
    Attach(h);
    ik::Image* img = ik::image_of(h);
    img->set_resolution_dpm(dpm_from_dpi(xRes_), dpm_from_dpi(yRes_));
    // Any class other than RGB is taken as one byte per pixel, and that byte is repeated for red,
    // green and blue.
    const bool grey = d.image_class != ik::ImageClass::Rgb;
    std::vector<uint8_t> band;
    return orvl::osglue::guarded(
        [&]() -> CSImage::ISTAT {
            // An image lower than a band needs room only for its own lines. The size_t cast keeps
            // the product out of 32-bit arithmetic.
            band.resize(size_t(reader->line_size()) * std::min(kBandLines, d.height));
            for (uint32_t y = 0; y < d.height; y += kBandLines) {
                // The last band may be shorter: 70 lines are read as 32, 32 and 6.
                const uint32_t n = std::min(kBandLines, d.height - y);
                // A failed read ends the load, but the kit image stays attached with the bands
                // copied so far.
                if (reader->read_lines(band.data(), n) != ik::kOk)
                    return IsrDefs::DATA_READ_ERROR;
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* out = img->line(y + i);
                    const uint8_t* in = band.data() + size_t(i) * reader->line_size();
                    if (!grey) {
                        std::copy(in, in + reader->line_size(), out);
                        continue;
                    }
                    for (uint32_t x = 0; x < d.width; ++x)
                        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
                }
            }
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Removal of an existing file at the path is attempted before the conversion, so a later failure
// does not bring the old file back.
CSImage::ISTAT CSImage::SaveFlashPix(const char* path) {
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return IsrDefs::DATA_WRITE_ERROR;
    ::unlink(path);
    ik::Image rgb;
    // Points at the image itself when it is already RGB, which saves a copy; otherwise at the
    // local conversion, which must live until the last band is written.
    const ik::Image* src = img;
    if (img->image_class() != ik::ImageClass::Rgb) {
        const int32_t rc = ik::convert(*img, ik::ImageClass::Rgb, &rgb);
        if (rc != ik::kOk)
            return kit_status(rc);
        src = &rgb;
    }
    ik::FileDescriptor d;
    d.format = ik::Format::FlashPix;
    d.width = src->width();
    d.height = src->height();
    d.image_class = ik::ImageClass::Rgb;
    d.bits = 24;
    std::unique_ptr<ik::FileWriter> writer;
    if (ik::FileWriter::create(path, d, &writer) != ik::kOk)
        return IsrDefs::FILE_OPEN_ERROR;
    // These come from the fields, not from the kit image, and are 0 when no resolution is known.
    writer->set_resolution(xRes_, yRes_);
    for (uint32_t y = 0; y < d.height; y += kBandLines) {
        const uint32_t n = std::min(kBandLines, d.height - y);
        // Only the address of the band's first line is passed, so this relies on the kit image
        // holding its lines one after another in memory.
        if (writer->write_lines(src->line(y), n) != ik::kOk)
            return IsrDefs::DATA_WRITE_ERROR;
    }
    // The file is made when it is closed.
    const int32_t rc = writer->close();
    // A path that can not be created may show up only at this point, so it gets the same status as
    // a failed create.
    if (rc == ik::kErrOpen)
        return IsrDefs::FILE_OPEN_ERROR;
    return rc == ik::kOk ? IsrDefs::OK_STATUS : IsrDefs::DATA_WRITE_ERROR;
}
