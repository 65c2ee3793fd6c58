// The packed device-independent bitmap of a CSImage: a 40-byte information
// header, a palette for 1 and 8 bits per pixel, then the rows bottom-up,
// each padded to a multiple of 4 bytes.
#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "corekit/byteorder.h"
#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "kitbridge/packedbitmap.h"
#include "osglue/boundary.h"

using namespace orvl::kitbridge;

namespace orvl::kitbridge {

using corekit::load_le16;
using corekit::load_le32;
using corekit::store_le16;
using corekit::store_le32;

namespace {

// Converts between kit images and packed bitmaps held in one byte vector. Both directions derive
// the palette size from the depth and the row size from padded_row, so the layouts match: 10
// pixels at 24 bits take 30 bytes and are padded to 32. Rows are flipped vertically, and colours
// swap between the kit's red-first and the bitmap's blue-first order. The CSImage methods add the
// object's own resolution and, in GetPackedBitmap, keep the result for later calls.
uint32_t padded_row(uint32_t width, uint32_t depth) {
    return (width * depth + 31) / 32 * 4;
}

} // namespace

IStat build_packed_bitmap(const ik::Image& img, uint32_t x_dpi, uint32_t y_dpi,
                          std::vector<uint8_t>* out) {
    const uint32_t w = img.width(), h = img.height();
    // An image without pixels has no bitmap and is refused before any size is worked out.
    if (w == 0 || h == 0)
        return IsrDefs::ERROR_STATUS;
    // RGB is tested before the bit count; what is neither RGB nor 1-bit is written with 8 bits per
    // pixel.
    uint32_t depth = 8;
    if (img.image_class() == ik::ImageClass::Rgb)
        depth = 24;
    else if (img.bits() == 1)
        depth = 1;
    // A 1-bit image of another class goes through the kit's bilevel
    // conversion (a bit for every white pixel).
    const ik::Image* src = &img;
    ik::Image bilevel;
    if (depth == 1 && img.image_class() != ik::ImageClass::Bilevel) {
        const int32_t rc = ik::convert(img, ik::ImageClass::Bilevel, &bilevel);
        if (rc != ik::kOk)
            return kit_status(rc);
        src = &bilevel;
    }

    // A 24-bit bitmap has no palette, so its rows follow the header directly. A 1-bit image of 10
    // x 2 pixels takes 40 + 8 + 2 * 4 = 56 bytes.
    const uint32_t entries = depth == 1 ? 2 : depth == 8 ? 256 : 0;
    const uint32_t row = padded_row(w, depth);
    return orvl::osglue::guarded(
        [&]() -> IStat {
            // The zero fill also supplies the header fields not set below, the fourth byte of each
            // palette entry and the padding at the end of rows.
            out->assign(kPackedHeaderSize + 4 * size_t(entries) + size_t(row) * h, 0);
            const std::span<uint8_t> head(*out);
            store_le32(head, 0, kPackedHeaderSize);
            store_le32(head, 4, w);
            store_le32(head, 8, h);
            store_le16(head, 12, 1);
            store_le16(head, 14, depth);
            store_le32(head, 24, dpm_from_dpi(x_dpi));
            store_le32(head, 28, dpm_from_dpi(y_dpi));
            uint8_t* pal = out->data() + kPackedHeaderSize;
            // Grey pixels get a ramp in which entry i is the grey i, so their bytes can be copied
            // unchanged as indexes. A palette image with fewer than 256 colours has the remaining
            // entries filled with a default colour.
            for (uint32_t i = 0; i < entries; ++i) {
                ik::Rgb c;
                if (depth == 1)
                    c = i ? ik::Rgb{255, 255, 255} : ik::Rgb{0, 0, 0};
                else if (img.image_class() == ik::ImageClass::Palette)
                    c = i < img.palette().size() ? img.palette()[i] : ik::Rgb{};
                else
                    c = {uint8_t(i), uint8_t(i), uint8_t(i)};
                pal[4 * i] = c.b;
                pal[4 * i + 1] = c.g;
                pal[4 * i + 2] = c.r;
            }
            uint8_t* rows = pal + 4 * size_t(entries);
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* dst = rows + size_t(h - 1 - y) * row;
                if (depth == 1) {
                    // Reads from src, not img, because the bits may come from the converted copy;
                    // its set bits are white, matching palette entry 1.
                    src->get_line(y, dst, ik::LineFlag::Packed);
                } else if (depth == 24) {
                    const uint8_t* s = src->line(y);
                    for (uint32_t x = 0; x < w; ++x) {
                        dst[3 * x] = s[3 * x + 2];
                        dst[3 * x + 1] = s[3 * x + 1];
                        dst[3 * x + 2] = s[3 * x];
                    }
                } else {
                    const uint8_t* s = src->line(y);
                    // Only w bytes are copied, since the source line need not have the bitmap's
                    // padding.
                    std::copy(s, s + w, dst);
                }
            }
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IStat image_from_packed_bitmap(const std::vector<uint8_t>& bmp, ik::Image* out) {
    // The size test comes first so that the header fields can be read at all.
    if (bmp.size() < kPackedHeaderSize || load_le32(bmp, 0) != kPackedHeaderSize)
        return IsrDefs::PARAMETER_ERROR;
    const uint8_t* p = bmp.data();
    const uint32_t w = load_le32(bmp, 4), h = load_le32(bmp, 8), depth = load_le16(bmp, 14);
    const uint32_t entries = depth == 1 ? 2 : depth == 8 ? 256 : 0;
    // Dimensions are limited before the row size is computed from them, and zero is refused like
    // an unsupported depth.
    if ((depth != 1 && depth != 8 && depth != 24) || w == 0 || h == 0 || w > ik::kMaxDimension ||
        h > ik::kMaxDimension)
        return IsrDefs::PARAMETER_ERROR;
    const uint32_t row = padded_row(w, depth);
    // Covers the palette and all rows in one test, so the reads below need no checks of their own.
    // Extra bytes at the end are accepted, but an 8-bit bitmap must carry all 256 entries.
    if (bmp.size() < kPackedHeaderSize + 4 * size_t(entries) + size_t(row) * h)
        return IsrDefs::PARAMETER_ERROR;
    std::vector<ik::Rgb> palette(entries);
    bool grey = true;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = p + kPackedHeaderSize + 4 * i;
        palette[i] = {e[2], e[1], e[0]};
        // Stays true only while every entry i is exactly the grey i; one differing entry makes an
        // 8-bit bitmap a palette image.
        grey = grey && e[0] == i && e[1] == i && e[2] == i;
    }
    const ik::ImageClass cls = depth == 1    ? ik::ImageClass::Bilevel
                               : depth == 24 ? ik::ImageClass::Rgb
                               : grey        ? ik::ImageClass::Grey
                                             : ik::ImageClass::Palette;
    // Built locally and moved to *out at the very end, so an error return leaves the caller's
    // image untouched.
    ik::Image img;
    int32_t rc = ik::Image::create(w, h, cls, 0, &img);
    if (rc == ik::kOk && cls == ik::ImageClass::Palette)
        rc = img.set_palette(palette);
    if (rc != ik::kOk)
        return kit_status(rc);
    const uint8_t* rows = p + kPackedHeaderSize + 4 * size_t(entries);
    // 1-bit rows: palette entry 1 is white, as the kit's packed lines.
    const bool inverted = depth == 1 && palette[1].r == 0;
    std::vector<uint8_t> line(row);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = rows + size_t(h - 1 - y) * row;
        if (depth == 1) {
            // The input is const, so the row is copied before its bits may be flipped.
            std::copy(s, s + row, line.begin());
            if (inverted)
                for (uint8_t& b : line)
                    b = uint8_t(~b);
            img.put_line(y, line.data(), ik::LineFlag::Packed);
        } else if (depth == 24) {
            uint8_t* d = img.line(y);
            for (uint32_t x = 0; x < w; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        } else {
            std::copy(s, s + w, img.line(y));
        }
    }
    // The header already holds dots per metre, so the values pass on without a detour through dpi.
    img.set_resolution_dpm(load_le32(bmp, 24), load_le32(bmp, 28));
    *out = std::move(img);
    return IsrDefs::OK_STATUS;
}

} // namespace orvl::kitbridge

CSImage::ISTAT CSImage::BuildPackedBitmap(std::vector<uint8_t>* out) const {
    const ik::Image* img = ik::image_of(handle_);
    if (!img)
        return IsrDefs::ERROR_STATUS;
    // The resolution comes from the CSImage members, not from the kit image.
    return build_packed_bitmap(*img, xRes_, yRes_, out);
}

// The object owns the returned vector, and repeated calls give the same one for as long as packed_
// is set. Null means the build failed; nothing is stored then, so the next call tries again.
const std::vector<uint8_t>* CSImage::GetPackedBitmap() {
    if (packed_)
        return packed_.get();
    return orvl::osglue::guarded(
        [&]() -> const std::vector<uint8_t>* {
            auto bmp = std::make_unique<std::vector<uint8_t>>();
            if (BuildPackedBitmap(bmp.get()) != IsrDefs::OK_STATUS)
                return nullptr;
            packed_ = std::move(bmp);
            return packed_.get();
        },
        [] { return nullptr; });
}

// Builds afresh into the caller's vector and neither reads nor fills the copy kept by
// GetPackedBitmap.
CSImage::ISTAT CSImage::CopyPackedBitmap(std::vector<uint8_t>* out) const {
    if (!out)
        return IsrDefs::PARAMETER_ERROR;
    return BuildPackedBitmap(out);
}
