// Page-image container output of the page conversion (target format 10 and
// the multi-page fallback for containers the kit does not read).
#pragma once

#include <cstdint>

#include "jpegbridge/kitcalls.h"

namespace orvl::jpegbridge::container {

// Writes the image as the one page of a new container; device_coding
// selects device raster coding (after dithering a page that is not
// bilevel), else bilevel pages are stored as T.6, grey and RGB pages
// uncompressed. 3 for a palette image, 14 when the container can not be
// created or written, 11 without memory.
IsrDefs::ISTAT save_page(kit::Image img, const char* path, bool device_coding);

// Opens the source as a container and writes every page as an image file
// of the target format: a one-page container to the target path, page n of
// several to the path with "_n" before the file name's extension. 4 missing
// source, 9 not a container, 15 no pages, else the first failing page's
// status.
IsrDefs::ISTAT save_all_pages(const char* source, const char* target, uint32_t target_format);

} // namespace orvl::jpegbridge::container
