// Whole-image operations: class conversion, dithering to bilevel and
// scaling. Each makes a new image and leaves the source unchanged; the new
// image keeps the source's resolution.
#pragma once

#include <cstdint>
#include <memory>

#include "imagekit/image.h"

namespace orvl::imagekit {

// Conversion to another class. To bilevel: luminance threshold at 128. To
// grey: luminance. To palette: bilevel gives a 1-bit black and white
// palette, grey a 256-step grey ramp, RGB an exact palette when it has no
// more than max_colours colours, else a median-cut palette of max_colours
// (2 to 256). To RGB: each pixel's colour. Same class: a copy.
int32_t convert(const Image& src, ImageClass target, Image* out, uint32_t max_colours = 256);

// Dithering to a bilevel image.
enum DitherMethod : uint16_t {
    kDitherThreshold = 1, // luminance threshold at 128
    kDitherOrdered = 2,   // 8 x 8 Bayer matrix
    kDitherDiffusion = 5, // Floyd-Steinberg error diffusion
};
int32_t dither(const Image& src, uint16_t method, Image* out);

// A rectangle of pixels; right and bottom are exclusive.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// The part of src inside area (null or empty: the whole image; clamped into
// the image) scaled to width x height. Grey and RGB are averaged over the
// covered area when shrinking and interpolated when growing; bilevel images
// are averaged the same way and thresholded; palette images are sampled.
int32_t scale(const Image& src, const Rect* area, uint32_t width, uint32_t height, Image* out);

// A whole bilevel image given as packed lines (8 pixels a byte, most
// significant bit first, 1 = white; `stride` bytes from one line to the
// next) scaled to width x height: the same pixels as scale() of the image,
// counted from the bits without a byte per pixel. The result has no
// resolution.
int32_t scale_packed_bilevel(const uint8_t* lines, uint32_t stride, uint32_t src_width,
                             uint32_t src_height, uint32_t width, uint32_t height, Image* out);

// scale_packed_bilevel() made as the lines come: after start(), each
// advance() with the first `rows` source lines in place (at one address
// from call to call) makes the output lines they complete; once done(),
// take() gives the image, the same pixels as scale_packed_bilevel().
class PackedBilevelScaler {
public:
    PackedBilevelScaler();
    ~PackedBilevelScaler();
    PackedBilevelScaler(PackedBilevelScaler&&) noexcept;
    PackedBilevelScaler& operator=(PackedBilevelScaler&&) noexcept;
    int32_t start(uint32_t stride, uint32_t src_width, uint32_t src_height, uint32_t width,
                  uint32_t height);
    int32_t advance(const uint8_t* lines, uint32_t rows);
    bool done() const;
    int32_t take(Image* out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace orvl::imagekit
