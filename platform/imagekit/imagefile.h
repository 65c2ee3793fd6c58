// Whole-image file access: load a file (or one page of it) into an image,
// read only its description, save an image.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/fileformat.h"
#include "imagekit/image.h"

namespace orvl::imagekit {

// Reads page `page` (from 0) of the file into a new image with the file's
// size, class, depth, palette and resolution (dots per metre from the
// file's dots per inch; 0 when the file gives none). Format::Detect looks
// at the content. desc and res, when given, receive the file's description.
int32_t load(const std::string& path, Format format, Image* out, uint32_t page = 0,
             FileDescriptor* desc = nullptr, FileResolution* res = nullptr);

// The description and resolution of a page without reading its pixels.
int32_t read_info(const std::string& path, Format format, FileDescriptor* desc,
                  FileResolution* res = nullptr, uint32_t page = 0);

// Writes the image (Format::Detect: by the path's extension) with its
// resolution and, for palette images, its palette. The option word is the
// module's (fileformat.h). kErrBadClass when the format can not hold the
// image's class (JPEG takes grey and RGB only).
int32_t save(const Image& image, const std::string& path, Format format, uint32_t option = 1);

} // namespace orvl::imagekit
