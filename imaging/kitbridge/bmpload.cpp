// CSImage's BMP reader: 1, 4 and 8 bits per pixel become an 8-bit palette
// image (one palette index a byte), 24 bits an RGB image; the resolution is
// pixels per metre x 100 / 3937 (rounded), 96 dpi when the file gives none. The bytes
// are parsed by the kit's BMP module.
#include <new>
#include <vector>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "osglue/boundary.h"

using namespace orvl::kitbridge;

namespace {

IStat bmp_open_status(int32_t kit) {
    switch (kit) {
    case ik::kErrNoMemory:
    case ik::kErrTooLarge:
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    case ik::kErrOpen:
        return IsrDefs::PARAMETER_ERROR;
    case ik::kErrUnsupported:
        return IsrDefs::ERROR_STATUS; // a depth the reader does not take
    default:
        return IsrDefs::DATA_READ_ERROR; // short or damaged headers
    }
}

uint32_t bmp_dpi(double pixels_per_metre) {
    const uint32_t ppm = pixels_per_metre > 0 ? uint32_t(pixels_per_metre) : 0;
    // Rounded, so that a file written at 120 dpi (4724 per metre) reads as
    // 120 and not 119.
    const uint32_t dpi = uint32_t((uint64_t(ppm) * 100 + 3937 / 2) / 3937);
    return dpi ? dpi : 96;
}

} // namespace

CSImage::ISTAT CSImage::LoadBmp(const char* path, bool pixels) {
    if (!file_exists(path))
        return IsrDefs::PARAMETER_ERROR;
    std::unique_ptr<ik::FileReader> reader;
    int32_t rc = ik::FileReader::open(path, ik::Format::Bmp, 0, &reader);
    if (rc != ik::kOk)
        return bmp_open_status(rc);
    const ik::FileDescriptor& d = reader->descriptor();
    const bool rgb = d.image_class == ik::ImageClass::Rgb;

    // The palette as the file holds it. The kit reports a black and white
    // 1-bit file as bilevel and a grey ramp as grey; both are palette
    // images here.
    std::vector<ik::Rgb> palette;
    if (d.image_class == ik::ImageClass::Bilevel) {
        palette = {{0, 0, 0}, {255, 255, 255}};
    } else if (d.image_class == ik::ImageClass::Grey) {
        for (uint32_t i = 0; i < 256; ++i)
            palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    } else if (!rgb) {
        palette = reader->palette();
    }

    Release();
    FreeCaches();
    class_ = rgb ? CLASS_RGB : CLASS_PALETTE;
    bits_ = rgb ? 24 : 8;
    width_ = d.width;
    height_ = d.height;
    xRes_ = yRes_ = 0;
    SetXResolution(bmp_dpi(reader->resolution().x_value));
    SetYResolution(bmp_dpi(reader->resolution().y_value));
    sourceFormat_ = kFormatBmp;
    sourceOption_ = d.option;
    if (!pixels)
        return IsrDefs::OK_STATUS;

    const int32_t h = ik::create_image(d.width, d.height,
                                       rgb ? ik::ImageClass::Rgb : ik::ImageClass::Palette, bits_);
    if (h < 0)
        return kit_status(h);
    Attach(h);
    ik::Image* img = ik::image_of(h);
    img->set_resolution_dpm(dpm_from_dpi(xRes_), dpm_from_dpi(yRes_));
    if (!rgb && (rc = img->set_palette(palette)) != ik::kOk)
        return kit_status(rc);
    std::vector<uint8_t> line;
    return orvl::osglue::guarded(
        [&]() -> CSImage::ISTAT {
            line.resize(reader->line_size());
            for (uint32_t y = 0; y < d.height; ++y) {
                if (reader->read_lines(line.data(), 1) != ik::kOk)
                    return IsrDefs::DATA_READ_ERROR;
                if (d.image_class == ik::ImageClass::Bilevel)
                    for (uint8_t& v : line)
                        v = v ? 1 : 0;
                rc = img->put_line(y, line.data(), ik::LineFlag::Bytes);
                if (rc != ik::kOk)
                    return kit_status(rc);
            }
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}
