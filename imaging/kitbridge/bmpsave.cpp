// CSImage's BMP writer: a 14-byte file header and a 40-byte information
// header, the palette (blue, green, red, 0), then the rows bottom-up, each
// padded with zeros to a multiple of 4 bytes.
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "corekit/byteorder.h"
#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "osglue/boundary.h"

using namespace orvl::kitbridge;

namespace {

using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

constexpr uint32_t kHeadersSize = 54;

uint32_t pixels_per_metre(uint32_t dpi) {
    return uint32_t(std::ceil(double(dpi) * 39.3701 - 0.5));
}

// The row as the file holds it (without padding) from a natural line.
void encode_row(const ik::Image& img, uint32_t y, uint32_t depth, uint8_t* out) {
    const uint8_t* in = img.line(y);
    const uint32_t w = img.width();
    switch (depth) {
    case 1:
        if (img.image_class() == ik::ImageClass::Bilevel) {
            img.get_line(y, out, ik::LineFlag::Packed); // 1 = white, palette entry 1
        } else {
            for (uint32_t x = 0; x < (w + 7) / 8; ++x)
                out[x] = 0;
            for (uint32_t x = 0; x < w; ++x)
                if (in[x] & 1)
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        break;
    case 4:
        for (uint32_t x = 0; x < w; x += 2)
            out[x / 2] = uint8_t((in[x] & 0x0F) << 4 | (x + 1 < w ? in[x + 1] & 0x0F : 0));
        break;
    case 8:
        std::copy(in, in + w, out);
        break;
    default: // 24
        for (uint32_t x = 0; x < w; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
        break;
    }
}

} // namespace

CSImage::ISTAT CSImage::SaveBmp(const char* path) {
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return IsrDefs::ERROR_STATUS;
    const uint32_t depth = img->image_class() == ik::ImageClass::Rgb ? 24 : img->bits();
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24)
        return IsrDefs::ERROR_STATUS;

    // The palette: black and white for a bilevel image, a grey ramp for a
    // grey one, else the image's own, padded to 2, 16 or 256 entries.
    std::vector<ik::Rgb> palette;
    if (depth <= 8) {
        const size_t entries = size_t(1) << depth;
        if (img->image_class() == ik::ImageClass::Bilevel)
            palette = {{0, 0, 0}, {255, 255, 255}};
        else if (img->image_class() == ik::ImageClass::Grey)
            for (size_t i = 0; i < entries; ++i)
                palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        else
            palette = img->palette();
        palette.resize(entries);
    }

    const uint32_t w = img->width(), h = img->height();
    const uint32_t row_bytes = (w * depth + 7) / 8;
    const uint32_t padded = (row_bytes + 3) / 4 * 4;
    const uint32_t offset = kHeadersSize + 4 * uint32_t(palette.size());
    const uint32_t image_size = padded * h;
    std::vector<uint8_t> head;
    std::vector<uint8_t> row;
    return orvl::osglue::guarded(
        [&]() -> CSImage::ISTAT {
            head.reserve(offset);
            row.assign(padded, 0);
            // The file header (14 bytes) and the information header (40 bytes).
            head.resize(kHeadersSize); // inside the room reserved above
            head[0] = 'B';
            head[1] = 'M';
            store_le32(head, 2, offset + image_size);
            store_le32(head, 6, 0);
            store_le32(head, 10, offset);
            store_le32(head, 14, 40);
            store_le32(head, 18, w);
            store_le32(head, 22, h);
            store_le16(head, 26, 1);
            store_le16(head, 28, uint16_t(depth));
            store_le32(head, 30, 0); // no compression
            store_le32(head, 34, image_size);
            store_le32(head, 38, pixels_per_metre(xRes_));
            store_le32(head, 42, pixels_per_metre(yRes_));
            store_le32(head, 46, 0);
            store_le32(head, 50, 0);
            for (const ik::Rgb& c : palette) {
                head.push_back(c.b);
                head.push_back(c.g);
                head.push_back(c.r);
                head.push_back(0);
            }

            std::FILE* f = std::fopen(path, "wbe");
            if (!f)
                return IsrDefs::DATA_WRITE_ERROR;
            bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
            for (uint32_t i = 0; ok && i < h; ++i) {
                encode_row(*img, h - 1 - i, depth, row.data());
                ok = std::fwrite(row.data(), 1, padded, f) == padded;
            }
            if (std::fclose(f) != 0)
                ok = false;
            return ok ? IsrDefs::OK_STATUS : IsrDefs::DATA_WRITE_ERROR;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}
