// The image type: creation, palette and line access.
#include "imagekit/image.h"

#include <cstring>

#include "imagekit/nomemory.h"

namespace orvl::imagekit {

// Creates images within fixed limits and copies lines between the pixel buffer and callers'
// buffers, packing bilevel lines into bits when asked. Image::create settles class, depth and size
// before it allocates, and the line copies share check_line_range, so they change nothing when a
// range is bad. put_lines brings bilevel samples to 0 or 255, while writes through line() go in as
// they are.
uint32_t dpm_to_dpi(uint32_t dpm) {
    return uint32_t(double(dpm) * 0.0254 + 0.5);
}
// The fraction dropped here is recovered by the rounding in dpm_to_dpi: 72 dpi gives 2834.6,
// stored as 2834, which goes back as 71.98 + 0.5 and so 72.
uint32_t dpi_to_dpm(uint32_t dpi) {
    return uint32_t(float(dpi) * 39.3701f);
}

namespace {

// The depth an image of a class has when none is asked for; 0 for no class.
uint32_t default_bits(ImageClass cls) {
    switch (cls) {
    case ImageClass::Bilevel:
        return 1;
    case ImageClass::Grey:
    case ImageClass::Palette:
        return 8;
    case ImageClass::Rgb:
        return 24;
    default:
        return 0;
    }
}

// The checks of a line copy: a buffer, an image and lines inside it.
int32_t check_line_range(const Image& img, uint32_t first, uint32_t count, const void* buffer) {
    if (!buffer)
        return kErrBadArgument;
    if (img.empty())
        return kErrWrongState;
    // Compared by subtraction because first + count could wrap: with height 10, first 5 and count
    // 0xFFFFFFFF the sum would be 4 and pass. The test on first must come before it, or the
    // subtraction itself would wrap. A count of 0 is accepted.
    if (first >= img.height() || count > img.height() - first)
        return kErrBadLine;
    return kOk;
}

} // namespace

int32_t Image::create(uint32_t width, uint32_t height, ImageClass cls, uint32_t bits, Image* out) {
    return guarded(
        [&]() -> int32_t {
            if (!out)
                return kErrBadArgument;
            if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
                return kErrBadSize;
            const uint32_t fallback = default_bits(cls);
            if (fallback == 0)
                return kErrBadClass;
            if (bits == 0)
                bits = fallback;
            // Only a palette image has a choice of depth.
            const bool allowed =
                cls == ImageClass::Palette ? bits == 1 || bits == 4 || bits == 8 : bits == fallback;
            if (!allowed)
                return kErrBadClass;
            // Computed in 64 bits so the limit sees the real size: 20000 x 20000 RGB is
            // 1,200,000,000 bytes, above 2^30, and is refused before any allocation.
            const uint64_t line = cls == ImageClass::Rgb ? uint64_t(width) * 3 : width;
            const uint64_t total = line * height;
            if (total > kMaxPixelBytes)
                return kErrTooLarge;
            // Built on the side and moved to out at the very end, so a failure leaves the caller's
            // image as it was.
            Image img;
            img.pixels_.assign(size_t(total), cls == ImageClass::Bilevel ? 255 : 0);
            if (cls == ImageClass::Palette) {
                const uint32_t n = 1u << bits;
                img.palette_.resize(n);
                for (uint32_t i = 0; i < n; ++i) {
                    // Spreads the entries evenly from 0 to 255: with 4 bits the step is 17, so
                    // entry 7 is 119; with 1 bit the two entries are 0 and 255.
                    const uint8_t v = uint8_t(n == 1 ? 0 : i * 255 / (n - 1));
                    img.palette_[i] = Rgb{v, v, v};
                }
            }
            img.width_ = width;
            img.height_ = height;
            img.cls_ = cls;
            img.bits_ = bits;
            *out = std::move(img);
            return kOk;
        },
        no_memory);
}

int32_t Image::set_palette(const std::vector<Rgb>& palette) {
    return guarded(
        [&]() -> int32_t {
            if (cls_ != ImageClass::Palette)
                return kErrBadClass;
            // Fewer than 2^bits entries are allowed; colour_of answers black for values beyond
            // them.
            if (palette.empty() || palette.size() > (size_t(1) << bits_))
                return kErrBadArgument;
            palette_ = palette;
            return kOk;
        },
        no_memory);
}

Rgb Image::colour_of(uint8_t value) const {
    if (cls_ == ImageClass::Palette)
        return value < palette_.size() ? palette_[value] : Rgb{};
    // Any nonzero value counts as white, the same reading that put_lines and pack_bilevel use.
    if (cls_ == ImageClass::Bilevel)
        value = value ? 255 : 0;
    return Rgb{value, value, value};
}

uint8_t* Image::line(uint32_t y) {
    // An empty image has height 0, so every y gives null there. The offset is computed in size_t
    // because a large image's would be tight in narrower arithmetic.
    return y < height_ ? pixels_.data() + size_t(y) * line_size() : nullptr;
}

const uint8_t* Image::line(uint32_t y) const {
    return y < height_ ? pixels_.data() + size_t(y) * line_size() : nullptr;
}

// A stride wider than the line leaves the bytes between lines untouched. The flag changes the
// copied data for bilevel images only; other classes get the natural line either way.
int32_t Image::get_lines(uint32_t first, uint32_t count, uint8_t* buffer, uint32_t stride,
                         LineFlag flag) const {
    const int32_t rc = check_line_range(*this, first, count, buffer);
    if (rc != kOk)
        return rc;
    if (stride == 0)
        stride = line_size(flag);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* src = line(first + i);
        uint8_t* dst = buffer + size_t(i) * stride;
        if (flag == LineFlag::Packed && cls_ == ImageClass::Bilevel)
            pack_bilevel(src, width_, dst);
        else
            std::memcpy(dst, src, line_size());
    }
    return kOk;
}

int32_t Image::put_lines(uint32_t first, uint32_t count, const uint8_t* buffer, uint32_t stride,
                         LineFlag flag) {
    const int32_t rc = check_line_range(*this, first, count, buffer);
    if (rc != kOk)
        return rc;
    if (stride == 0)
        stride = line_size(flag);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* dst = line(first + i);
        const uint8_t* src = buffer + size_t(i) * stride;
        if (cls_ == ImageClass::Bilevel) {
            if (flag == LineFlag::Packed) {
                unpack_bilevel(src, width_, dst);
            } else {
                // Callers may mark white with any nonzero byte, such as 1; storing 255 keeps the
                // buffer to the two values the class promises.
                for (uint32_t x = 0; x < width_; ++x)
                    dst[x] = src[x] ? 255 : 0;
            }
        } else {
            std::memcpy(dst, src, line_size());
        }
    }
    return kOk;
}

// Width 10 takes 2 bytes. Pixel 9 goes to byte 1 under mask 0x80 >> 1 = 0x40, and the six spare
// low bits stay 0 because the bytes are cleared first; the loop only ever sets bits.
void pack_bilevel(const uint8_t* bytes, uint32_t width, uint8_t* packed) {
    const uint32_t n = (width + 7) / 8;
    std::memset(packed, 0, n);
    for (uint32_t x = 0; x < width; ++x)
        if (bytes[x])
            packed[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Reads (width + 7) / 8 bytes and ignores the spare bits of the last one, so padding of any value
// does no harm.
void unpack_bilevel(const uint8_t* packed, uint32_t width, uint8_t* bytes) {
    for (uint32_t x = 0; x < width; ++x)
        bytes[x] = (packed[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

} // namespace orvl::imagekit
