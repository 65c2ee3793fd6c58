// Shared body of the reader fuzz targets: open the bytes as one format and
// read every line, as a caller would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagekit/fileformat.h"

namespace orvl::imagekit::fuzz {

inline void read_all(const uint8_t* data, size_t size, Format format) {
    std::unique_ptr<FileReader> r;
    if (FileReader::open_memory(data, size, format, 0, &r) != kOk)
        return;
    const FileDescriptor& d = r->descriptor();
    // Keep single runs small: images above 4 million bytes are only opened.
    if (uint64_t(r->line_size()) * d.height > (4u << 20))
        return;
    std::vector<uint8_t> line(r->line_size());
    for (uint32_t y = 0; y < d.height; ++y)
        if (r->read_lines(line.data(), 1) != kOk)
            return;
}

} // namespace orvl::imagekit::fuzz
