// CSImage::Load through the kit's format modules (line by line, or JPEG in
// strips), and the raw line reading of Open, ReadLinesRaw and Close.
#include <algorithm>
#include <vector>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "osglue/boundary.h"

using namespace orvl::kitbridge;

namespace {

constexpr uint32_t kStripLines = 128;

// The module that reads the file: a given id's, or for 0 the one the kit
// finds from the content (Detect: none).
ik::Format module_for(const char* path, uint32_t format, bool jpeg) {
    if (format == kFormatDetect)
        return ik::format_from_content(path);
    return jpeg ? ik::Format::Jpeg : kit_format(format);
}

IStat open_status(int32_t kit) {
    switch (kit) {
    case ik::kErrNoMemory:
    case ik::kErrTooLarge:
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM; // 19: no memory for the descriptor
    case ik::kErrUnsupported:
    case ik::kErrBadClass:
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    default:
        return IsrDefs::FILE_OPEN_ERROR;
    }
}

} // namespace

CSImage::ISTAT CSImage::Load(const char* path, uint32_t format, uint32_t readPixels) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> ISTAT {
            Close();
            const uint32_t by_name = load_format_by_name(path);
            const bool pixels = readPixels != 0;
            if (format == kFormatDetect)
                format = by_name; // still 0 when the name tells nothing: the content decides
            if (format == kFormatFlashPix || by_name == kFormatFlashPix)
                return LoadFlashPix(path, pixels);
            if (format == kFormatBmp || by_name == kFormatBmp)
                return LoadBmp(path, pixels);
            if (format == kFormatJpeg || by_name == kFormatJpeg)
                return LoadModule(path, format, pixels, true);
            return LoadModule(path, format, pixels, false);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

CSImage::ISTAT CSImage::LoadModule(const char* path, uint32_t format, bool pixels, bool strips) {
    // 1. The file, its module and its description.
    if (!file_exists(path))
        return IsrDefs::PARAMETER_ERROR;
    const ik::Format module = module_for(path, format, strips);
    if (module == ik::Format::Detect)
        return IsrDefs::IMAGE_DATA_ERROR;
    std::unique_ptr<ik::FileReader> reader;
    int32_t rc = ik::FileReader::open(path, module, 0, &reader);
    if (rc != ik::kOk)
        return open_status(rc);
    const ik::FileDescriptor& d = reader->descriptor();
    sourceFormat_ = format_id(d.format);
    sourceOption_ = d.option;

    // 2. The kit image.
    Release();
    FreeCaches();
    xRes_ = yRes_ = 0;
    const int32_t h = ik::create_image(d.width, d.height, d.image_class, d.bits);
    if (h < 0)
        return kit_status(h);
    Attach(h);
    ik::Image* img = ik::image_of(h);

    // 3. The pixels, top line first.
    ISTAT result = IsrDefs::OK_STATUS;
    if (pixels) {
        if (d.image_class == ik::ImageClass::Palette) {
            rc = img->set_palette(reader->palette());
            if (rc != ik::kOk)
                return kit_status(rc);
        }
        const uint32_t step = strips ? kStripLines : 1;
        std::vector<uint8_t> buffer(size_t(reader->line_size()) * std::min(step, d.height));
        for (uint32_t y = 0; y < d.height; y += step) {
            const uint32_t n = std::min(step, d.height - y);
            if (reader->read_lines(buffer.data(), n) != ik::kOk) {
                // These lines stay blank and the load reports it; reading
                // goes on, so the rest of the image is there.
                result = IsrDefs::IMAGE_DATA_ERROR;
                continue;
            }
            rc = img->put_lines(y, n, buffer.data(), 0, ik::LineFlag::Bytes);
            if (rc != ik::kOk) {
                result = kit_status(rc);
                break;
            }
        }
    }

    // 4. The resolution: 96 dpi when the file gives none, y as x when it
    // gives only x.
    const ik::FileResolution& res = reader->resolution();
    const uint32_t x = res.x_dpi ? res.x_dpi : 96;
    const uint32_t y = res.y_dpi > 1 ? res.y_dpi : x;
    SetXResolution(x);
    SetYResolution(y);
    reader.reset();
    RefreshFields();
    return result;
}

CSImage::ISTAT CSImage::Open(const char* path, uint32_t format) {
    Close();
    if (!file_exists(path))
        return IsrDefs::PARAMETER_ERROR;
    ik::Format module = kit_format(format);
    if (format == kFormatDetect) {
        module = kit_format(load_format_by_name(path));
        if (module == ik::Format::Detect)
            module = ik::format_from_content(path);
    }
    if (module == ik::Format::Detect)
        return IsrDefs::IMAGE_DATA_ERROR;
    const int32_t rc = ik::FileReader::open(path, module, 0, &reader_);
    if (rc != ik::kOk) {
        reader_.reset();
        return open_status(rc);
    }
    const ik::FileDescriptor& d = reader_->descriptor();
    width_ = d.width;
    height_ = d.height;
    class_ = uint32_t(d.image_class);
    bits_ = d.bits;
    sourceFormat_ = format_id(d.format);
    sourceOption_ = d.option;
    return IsrDefs::OK_STATUS;
}

CSImage::ISTAT CSImage::ReadLinesRaw(void* buffer, uint32_t count) {
    if (!buffer)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    if (!reader_)
        return IsrDefs::DATA_READ_ERROR;
    return reader_->read_lines(static_cast<uint8_t*>(buffer), count) == ik::kOk
               ? IsrDefs::OK_STATUS
               : IsrDefs::DATA_READ_ERROR;
}

CSImage::ISTAT CSImage::Close() {
    reader_.reset();
    return IsrDefs::OK_STATUS;
}
