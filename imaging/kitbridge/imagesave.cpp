// CSImage::Save: the choice of writer, and the kit's format modules line by
// line (RGB JPEG and TIFF in strips of 128 lines); SaveRGB, SaveBWTiff.
#include <algorithm>
#include <new>
#include <vector>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"

using namespace orvl::kitbridge;

namespace {

// Picks a writer for an image and, for the formats the kit writes itself, streams the pixel lines
// into a new file. Save sends FlashPix, BMP and HTML to writers of their own and the rest to
// SaveModule, which settles format, option and strip size. SaveModule and SaveBWTiff both end in
// write_file, which works in a fixed order: create, resolution, palette, lines, close.
constexpr uint32_t kStripLines = 128;

// An image that is too large counts as a memory failure; a code not listed here is reported as the
// file failing to open.
IStat create_status(int32_t kit) {
    switch (kit) {
    case ik::kErrBadClass:
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    case ik::kErrNoMemory:
    case ik::kErrTooLarge:
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    default:
        return IsrDefs::FILE_OPEN_ERROR;
    }
}

// Writes every line of the image through a new file of the descriptor.
IStat write_file(const ik::Image& img, const char* path, const ik::FileDescriptor& d,
                 uint32_t x_dpi, uint32_t y_dpi, uint32_t step) {
    std::unique_ptr<ik::FileWriter> writer;
    const int32_t rc = ik::FileWriter::create(path, d, &writer);
    if (rc != ik::kOk)
        return create_status(rc);
    writer->set_resolution(x_dpi, y_dpi);
    if (d.image_class == ik::ImageClass::Palette && writer->set_palette(img.palette()) != ik::kOk)
        return IsrDefs::DATA_WRITE_ERROR;
    // The last strip may be short: 300 lines at step 128 go out as 128, 128 and 44. Only the
    // address of line y is passed, so the n lines must lie one after another in memory.
    for (uint32_t y = 0; y < d.height; y += step) {
        const uint32_t n = std::min(step, d.height - y);
        if (writer->write_lines(img.line(y), n) != ik::kOk)
            return IsrDefs::DATA_WRITE_ERROR;
    }
    // Closing can still fail, so its result decides whether the save succeeded.
    return writer->close() == ik::kOk ? IsrDefs::OK_STATUS : IsrDefs::DATA_WRITE_ERROR;
}

ik::FileDescriptor describe(const ik::Image& img, ik::Format format, uint32_t option) {
    ik::FileDescriptor d;
    d.format = format;
    d.width = img.width();
    d.height = img.height();
    d.image_class = img.image_class();
    d.bits = img.bits();
    d.option = option;
    return d;
}

} // namespace

CSImage::ISTAT CSImage::Save(const char* path, uint32_t format, uint32_t option) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    const std::string ext = file_extension(path);
    // Either the id or the extension is enough here and below, so a path ending in .bmp is saved
    // as BMP even when format asks for TIFF.
    if (format == kFormatFlashPix || ext == "fpx")
        return SaveFlashPix(path);
    if (format == kFormatBmp || ext == "bmp")
        return SaveBmp(path);
    if (format == kFormatHtml || ext == "htm" || ext == "html")
        return SaveHtml(path);
    return SaveModule(path, format, option);
}

CSImage::ISTAT CSImage::SaveModule(const char* path, uint32_t format, uint32_t option) {
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return IsrDefs::ERROR_STATUS;
    const std::string ext = file_extension(path);
    const bool strips =
        img->image_class() == ik::ImageClass::Rgb &&
        (format == kFormatJpeg || format == kFormatTiff || ext == "jpg" || ext == "tif");
    // 1. Saving in the format the image was read from keeps its option word
    // (the line writer leaves TIFF to the given option).
    if (format == sourceFormat_ && option == 1 && (strips || format != kFormatTiff))
        option = sourceOption_;
    // 2. The module.
    const ik::Format module =
        format == kFormatDetect ? ik::format_from_extension(path) : kit_format(format);
    // Detect stands here for an id that kit_format does not map or, with format 0, for an
    // extension the kit does not know.
    if (module == ik::Format::Detect || module == ik::Format::Bmp || module == ik::Format::FlashPix)
        return IsrDefs::CORRUPTED_DOCUMENT_ERROR; // 15: no module to save with
    // 3, 4. Resolution, palette and the lines.
    return write_file(*img, path, describe(*img, module, option), xRes_, yRes_,
                      strips ? kStripLines : 1);
}

CSImage::ISTAT CSImage::SaveRGB(const char* path) {
    // Option 24 is not 1, so SaveModule never replaces it with the source's option.
    return Save(path, kFormatTiff, 24);
}

CSImage::ISTAT CSImage::SaveBWTiff(const char* path) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return IsrDefs::ERROR_STATUS;
    // Holds the converted copy, which must live until write_file returns because src may point to
    // it. The object's own image keeps its class.
    ik::Image bilevel;
    const ik::Image* src = img;
    if (img->image_class() != ik::ImageClass::Bilevel) {
        const int32_t rc = ik::convert(*img, ik::ImageClass::Bilevel, &bilevel);
        if (rc != ik::kOk)
            return kit_status(rc);
        src = &bilevel;
    }
    // Calling write_file directly keeps the output TIFF with option 1, whatever the path's
    // extension.
    return write_file(*src, path, describe(*src, ik::Format::Tiff, 1), xRes_, yRes_, 1);
}
