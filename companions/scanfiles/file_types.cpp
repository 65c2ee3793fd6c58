// The file types of a scan tool: extension, format code and writer.
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace {
// Maps a file type to its extension, format code and writer object. The type is the index here, so
// the order must match the format codes: type 2 gives ".JPG" and 2 + 1 = 3, kFormatJpeg.
constexpr const char* kExtensions[] = {".BMP", ".FPX", ".JPG", ".PCX", ".TIF"};
constexpr uint32_t kTypeCount = 5;
} // namespace

ImageFileWriter::~ImageFileWriter() = default;

const char* FileTypeExtension(uint32_t file_type) {
    return file_type < kTypeCount ? kExtensions[file_type] : nullptr;
}

uint32_t FileTypeFormat(uint32_t file_type) {
    return file_type < kTypeCount ? file_type + 1 : 0;
}

std::unique_ptr<ImageFileWriter> MakeImageFileWriter(uint32_t file_type) {
    switch (file_type) {
    case 0:
        return std::make_unique<BmpFileWriter>();
    case 1:
        return std::make_unique<FpxFileWriter>();
    // One class serves three types; the format code given to its Open tells them apart.
    case 2:
    case 3:
    case 4:
        return std::make_unique<KitFileWriter>();
    default:
        return nullptr;
    }
}

} // namespace orvl::scanfiles
