// The kit's raster image: size, class, depth, resolution in dots per metre,
// palette and the pixels, one natural line after the other.
//
// Natural lines (LineFlag::Bytes) hold one byte per pixel for the bilevel,
// grey and palette classes (bilevel: 0 black, 255 white; palette: the
// index) and three bytes per pixel, red, green, blue, for RGB. Packed lines
// (LineFlag::Packed) differ only for bilevel images: 8 pixels a byte, most
// significant bit first, 1 = white.
#pragma once

#include <cstdint>
#include <vector>

#include "imagekit/kiterror.h"

namespace orvl::imagekit {

enum class ImageClass : uint32_t { Bilevel = 0, Grey = 1, Palette = 2, Rgb = 3 };

enum class LineFlag : uint32_t { Packed = 0, Bytes = 1 };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Largest width or height (the kit's sizes are 16-bit), and largest pixel
// buffer of one image.
inline constexpr uint32_t kMaxDimension = 65535;
inline constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 30;

// What a file can hold: a decoder gives at most `expansion` bytes for each
// byte of coded data, so a declared size needing more than that is a lie
// of the header, refused before anything is allocated for it. Sizes up to
// kAlwaysFits are taken without the check.
inline constexpr uint64_t kAlwaysFits = uint64_t(1) << 20;
inline bool declared_size_fits(uint64_t declared_bytes, uint64_t coded_bytes, uint64_t expansion) {
    return declared_bytes <= kAlwaysFits ||
           declared_bytes / expansion + (declared_bytes % expansion != 0) <= coded_bytes;
}
// Largest expansions of the decoders: PCX and PackBits runs (63 or 128
// bytes from 2), BMP RLE (255 pixels from 2 bytes; two in a byte for RLE4),
// Deflate (1032), LZW (a 12-bit code gives at most 4094 bytes), JPEG (an
// 8 x 8 block of each component takes at least 2 bits, one 1 bit in a
// progressive first scan: 512 samples a byte, three bytes a pixel out).
inline constexpr uint64_t kPcxExpansion = 32;
inline constexpr uint64_t kPackBitsExpansion = 64;
inline constexpr uint64_t kRle8Expansion = 128;
inline constexpr uint64_t kRle4Expansion = 256;
inline constexpr uint64_t kDeflateExpansion = 1032;
inline constexpr uint64_t kLzwExpansion = 2730;
inline constexpr uint64_t kJpegExpansion = 1536;

// Dots per inch from dots per metre (rounded) and back (truncated).
uint32_t dpm_to_dpi(uint32_t dpm);
uint32_t dpi_to_dpm(uint32_t dpi);

class Image {
public:
    Image() = default;

    // A new white (bilevel), black (grey, RGB) or index-0 (palette) image.
    // bits: bilevel 1; grey 8; palette 1, 4 or 8 (the palette's depth); RGB
    // 24; 0 picks the class's usual depth. A palette image starts with a
    // grey ramp of 2^bits entries.
    static int32_t create(uint32_t width, uint32_t height, ImageClass cls, uint32_t bits,
                          Image* out);

    bool empty() const { return width_ == 0; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    ImageClass image_class() const { return cls_; }
    uint32_t bits() const { return bits_; }

    uint32_t x_dpm() const { return x_dpm_; }
    uint32_t y_dpm() const { return y_dpm_; }
    void set_resolution_dpm(uint32_t x, uint32_t y) {
        x_dpm_ = x;
        y_dpm_ = y;
    }
    uint32_t x_dpi() const { return dpm_to_dpi(x_dpm_); }
    uint32_t y_dpi() const { return dpm_to_dpi(y_dpm_); }
    void set_resolution_dpi(uint32_t x, uint32_t y) {
        x_dpm_ = dpi_to_dpm(x);
        y_dpm_ = dpi_to_dpm(y);
    }

    // Palette images only: 1 to 2^bits entries.
    const std::vector<Rgb>& palette() const { return palette_; }
    int32_t set_palette(const std::vector<Rgb>& palette);
    // The colour of one natural-line value (grey and bilevel map to grey).
    Rgb colour_of(uint8_t value) const;

    // Bytes of a natural line, and of a packed one.
    uint32_t line_size() const { return cls_ == ImageClass::Rgb ? width_ * 3 : width_; }
    uint32_t packed_line_size() const {
        return cls_ == ImageClass::Bilevel ? (width_ + 7) / 8 : line_size();
    }
    uint32_t line_size(LineFlag flag) const {
        return flag == LineFlag::Packed ? packed_line_size() : line_size();
    }

    // Direct access to a natural line; null outside the image.
    uint8_t* line(uint32_t y);
    const uint8_t* line(uint32_t y) const;

    // Copies lines out of or into the image; stride is the distance between
    // lines in the buffer (0 = the line size of the flag).
    int32_t get_lines(uint32_t first, uint32_t count, uint8_t* buffer, uint32_t stride,
                      LineFlag flag) const;
    int32_t put_lines(uint32_t first, uint32_t count, const uint8_t* buffer, uint32_t stride,
                      LineFlag flag);
    int32_t get_line(uint32_t y, uint8_t* buffer, LineFlag flag) const {
        return get_lines(y, 1, buffer, 0, flag);
    }
    int32_t put_line(uint32_t y, const uint8_t* buffer, LineFlag flag) {
        return put_lines(y, 1, buffer, 0, flag);
    }

    // The whole pixel buffer, natural lines without padding.
    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    uint32_t width_ = 0, height_ = 0;
    ImageClass cls_ = ImageClass::Rgb;
    uint32_t bits_ = 24;
    uint32_t x_dpm_ = 0, y_dpm_ = 0;
    std::vector<Rgb> palette_;
    std::vector<uint8_t> pixels_;
};

// Packs a natural bilevel line (0 black, nonzero white) into bits, 1 = white,
// and back.
void pack_bilevel(const uint8_t* bytes, uint32_t width, uint8_t* packed);
void unpack_bilevel(const uint8_t* packed, uint32_t width, uint8_t* bytes);

// Luminance of a colour (ITU-R BT.601 weights), 0 to 255.
inline uint8_t luminance(Rgb c) {
    return uint8_t((299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u);
}

} // namespace orvl::imagekit
