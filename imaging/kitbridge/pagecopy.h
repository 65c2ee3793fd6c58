// Copying one page of a page-image container into another, coded data
// unchanged, and extracting a page into a one-page container file.
#pragma once

#include <cstdint>
#include <string>

#include "kitbridge/kitcommon.h"

class ImgXFile;

namespace orvl::kitbridge {

// Copies page `page` of src as page `position` of dst in its own encoding,
// bit order, size and resolution. With for_kit, a page in device raster
// coding (which the kit's TIFF module does not read) is copied as T.6.
// 13 setup or read failure, 14 failed write, 11 no memory.
IStat copy_page(ImgXFile& src, uint32_t page, ImgXFile& dst, uint32_t position, bool for_kit);

// Writes page `page` of src as the only page of a new container at path
// (for the kit to read). 14 when it can not be created or closed.
IStat extract_page(ImgXFile& src, uint32_t page, const std::string& path);

} // namespace orvl::kitbridge
