// Dithering of any image class to a bilevel image.
#include <vector>

#include "imagekit/nomemory.h"
#include "imagekit/transform.h"
#include "imagekit/transform_args.h"

namespace orvl::imagekit {
namespace {

// Luminance of one line of src into grey.
void line_luminance(const Image& src, uint32_t y, const uint8_t table[256], uint8_t* grey) {
    const uint8_t* s = src.line(y);
    // An RGB pixel needs its three samples weighed together, while the other classes have one byte
    // that indexes the table.
    if (src.image_class() == ImageClass::Rgb) {
        for (uint32_t x = 0; x < src.width(); ++x)
            grey[x] = luminance(Rgb{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
    } else {
        for (uint32_t x = 0; x < src.width(); ++x)
            grey[x] = table[s[x]];
    }
}

// The classic 8 x 8 ordered-dither index matrix.
constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

} // namespace

int32_t dither(const Image& src, uint16_t method, Image* out) {
    return guarded(
        [&]() -> int32_t {
            if (int32_t rc = check_transform(src, out))
                return rc;
            // With other methods refused here, the default case below can only be diffusion.
            if (method != kDitherThreshold && method != kDitherOrdered &&
                method != kDitherDiffusion)
                return kErrBadArgument;
            Image img;
            int32_t rc = Image::create(src.width(), src.height(), ImageClass::Bilevel, 1, &img);
            if (rc != kOk)
                return rc;
            img.set_resolution_dpm(src.x_dpm(), src.y_dpm());
            uint8_t table[256];
            for (int v = 0; v < 256; ++v)
                table[v] = luminance(src.colour_of(uint8_t(v)));
            const uint32_t w = src.width();
            std::vector<uint8_t> grey(w);
            // Error terms of the current and the next line, with a guard cell
            // on each side.
            std::vector<int32_t> err_cur(w + 2, 0), err_next(w + 2, 0);
            for (uint32_t y = 0; y < src.height(); ++y) {
                line_luminance(src, y, table, grey.data());
                uint8_t* d = img.line(y);
                switch (method) {
                case kDitherThreshold:
                    for (uint32_t x = 0; x < w; ++x)
                        d[x] = grey[x] >= 128 ? 255 : 0;
                    break;
                case kDitherOrdered:
                    for (uint32_t x = 0; x < w; ++x) {
                        // Spreads the 64 matrix values over thresholds from 0 * 4 + 2 = 2 to 63 *
                        // 4 + 2 = 254, so grey 0 is black and 255 white in every cell. Grey 128
                        // passes the thresholds up to 126, which is half of the cells.
                        const int threshold = kBayer[y & 7][x & 7] * 4 + 2;
                        d[x] = grey[x] >= threshold ? 255 : 0;
                    }
                    break;
                default: {
                    // After the swap this still holds the terms of the line just done, which must
                    // not be added again.
                    std::fill(err_next.begin(), err_next.end(), 0);
                    for (uint32_t x = 0; x < w; ++x) {
                        // Works in sixteenths of a grey level, so the weights below lose little to
                        // rounding. Pixel x has its error term at x + 1 because of the guard cell
                        // on the left.
                        const int32_t v = int32_t(grey[x]) * 16 + err_cur[x + 1];
                        const bool white = v >= 128 * 16;
                        d[x] = white ? 255 : 0;
                        // The error is what the output misses. Grey 100 with no error before gives
                        // 1600, turns black and passes on 700 to the right and 300, 500 and 100 to
                        // the line below, together 1600 again.
                        const int32_t e = v - (white ? 255 * 16 : 0);
                        err_cur[x + 2] += e * 7 / 16;
                        // The three terms go below left, below and below right. At the edges they
                        // fall into the guard cells, which are written but never read as a pixel's
                        // term.
                        err_next[x] += e * 3 / 16;
                        err_next[x + 1] += e * 5 / 16;
                        err_next[x + 2] += e * 1 / 16;
                    }
                    // The terms gathered for the line below become the current ones without
                    // copying.
                    std::swap(err_cur, err_next);
                    break;
                }
                }
            }
            *out = std::move(img);
            return kOk;
        },
        no_memory);
}

} // namespace orvl::imagekit
