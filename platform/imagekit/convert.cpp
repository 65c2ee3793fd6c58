// Class conversion of whole images.
#include <leptonica/allheaders.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "imagekit/nomemory.h"
#include "imagekit/transform.h"
#include "imagekit/transform_args.h"

namespace orvl::imagekit {
namespace {

// Converts a whole image to another class. convert() copies an image that already has the target
// class and otherwise picks the routine for the target. The routines build their result in a local
// image and move it to *out only when it is complete, so a failed conversion does not leave half
// an image there. RGB goes to a palette exactly if its colours fit and through Leptonica's
// quantisation if not, with PixPtr freeing the Leptonica images on each way out.
struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// The copy is made whole before it replaces *out: an assignment that ran
// out of memory part way would leave *out with one image's size and
// another's pixels.
int32_t copy_into(const Image& src, Image* out) {
    Image copy(src);
    *out = std::move(copy);
    return kOk;
}

int32_t make_like(const Image& src, ImageClass cls, uint32_t bits, Image* out) {
    const int32_t rc = Image::create(src.width(), src.height(), cls, bits, out);
    // Carries the resolution over, so that the result keeps the physical size of the source.
    if (rc == kOk)
        out->set_resolution_dpm(src.x_dpm(), src.y_dpm());
    return rc;
}

// Luminance of every possible value of a one-byte-per-pixel class.
void luminance_table(const Image& src, uint8_t table[256]) {
    // Working out the 256 values once leaves a single lookup per pixel. RGB pixels take three
    // bytes and can not use the table.
    for (int v = 0; v < 256; ++v)
        table[v] = luminance(src.colour_of(uint8_t(v)));
}

int32_t to_grey_or_bilevel(const Image& src, ImageClass target, Image* out) {
    Image img;
    int32_t rc = make_like(src, target, 0, &img);
    if (rc != kOk)
        return rc;
    uint8_t table[256];
    luminance_table(src, table);
    for (uint32_t y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.line(y);
        uint8_t* d = img.line(y);
        for (uint32_t x = 0; x < src.width(); ++x) {
            const uint8_t l = src.image_class() == ImageClass::Rgb
                                  ? luminance(Rgb{s[3 * x], s[3 * x + 1], s[3 * x + 2]})
                                  : table[s[x]];
            // Bilevel pixels are held as whole bytes, 0 or 255. Luminance 127 becomes black and
            // 128 white.
            d[x] = target == ImageClass::Bilevel ? (l >= 128 ? 255 : 0) : l;
        }
    }
    *out = std::move(img);
    return kOk;
}

int32_t to_rgb(const Image& src, Image* out) {
    Image img;
    int32_t rc = make_like(src, ImageClass::Rgb, 24, &img);
    if (rc != kOk)
        return rc;
    for (uint32_t y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.line(y);
        uint8_t* d = img.line(y);
        for (uint32_t x = 0; x < src.width(); ++x) {
            // One byte per pixel can be assumed here, because convert() copies an RGB source
            // before it gets this far.
            const Rgb c = src.colour_of(s[x]);
            d[3 * x] = c.r;
            d[3 * x + 1] = c.g;
            d[3 * x + 2] = c.b;
        }
    }
    *out = std::move(img);
    return kOk;
}

uint32_t depth_for(size_t colours) {
    // Picks the smallest depth that holds the colours: 2 colours take 1 bit, 3 take 4 and 17 take
    // 8. A depth of 2 is not used, as FileWriter::create refuses it.
    return colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
}

// RGB with few colours: an exact palette in order of first appearance.
bool exact_palette(const Image& src, uint32_t max_colours, Image* out, int32_t* rc) {
    // Maps a packed colour to its palette index. The function returns false when there are too
    // many colours, with *out and *rc untouched. True means that the matter is settled and *rc
    // holds the outcome, which may be an error.
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<Rgb> palette;
    for (uint32_t y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.line(y);
        for (uint32_t x = 0; x < src.width(); ++x) {
            // Packs the pixel into one number, so red 255, green 128, blue 0 gives 0xFF8000.
            const uint32_t key =
                (uint32_t(s[3 * x]) << 16) | (uint32_t(s[3 * x + 1]) << 8) | s[3 * x + 2];
            if (index.count(key))
                continue;
            // Reached only for a colour not seen before: with a limit of 16, the 17th different
            // colour ends the attempt.
            if (palette.size() >= max_colours)
                return false;
            // The index fits a byte because to_palette limits max_colours to 256, which makes 255
            // the highest index.
            index.emplace(key, uint8_t(palette.size()));
            palette.push_back(Rgb{s[3 * x], s[3 * x + 1], s[3 * x + 2]});
        }
    }
    Image img;
    *rc = make_like(src, ImageClass::Palette, depth_for(palette.size()), &img);
    if (*rc == kOk)
        *rc = img.set_palette(palette);
    if (*rc != kOk)
        return true;
    // A second pass is needed because the depth of the image is known only once the colours are
    // counted. Each key looked up here was entered in the first pass.
    for (uint32_t y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.line(y);
        uint8_t* d = img.line(y);
        for (uint32_t x = 0; x < src.width(); ++x)
            d[x] = index[(uint32_t(s[3 * x]) << 16) | (uint32_t(s[3 * x + 1]) << 8) | s[3 * x + 2]];
    }
    *out = std::move(img);
    return true;
}

// RGB with many colours: Leptonica's median-cut quantisation.
int32_t quantise(const Image& src, uint32_t max_colours, Image* out) {
    PixPtr pix(pixCreate(int(src.width()), int(src.height()), 32));
    if (!pix)
        return kErrNoMemory;
    // Leptonica counts its row stride in 32-bit words, not bytes.
    const int wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (uint32_t y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.line(y);
        l_uint32* row = data + size_t(y) * wpl;
        // Leptonica keeps red in the highest byte of the word, then green, then blue, and the
        // lowest byte stays unused.
        for (uint32_t x = 0; x < src.width(); ++x)
            row[x] = (l_uint32(s[3 * x]) << 24) | (l_uint32(s[3 * x + 1]) << 16) |
                     (l_uint32(s[3 * x + 2]) << 8);
    }
    // Asks for no dithering, 8-bit output and at most max_colours colours. The last three
    // arguments leave the significant bits at the default, turn subsampling off and skip the check
    // for images with little colour.
    PixPtr q(pixMedianCutQuantGeneral(pix.get(), 0, 8, int(max_colours), 0, 1, 0));
    // Frees the 32-bit copy early, so that it does not sit in memory beside the quantised image
    // and the result.
    pix.reset();
    if (!q)
        return kErrInternal;
    PIXCMAP* cmap = pixGetColormap(q.get());
    const int n = cmap ? pixcmapGetCount(cmap) : 0;
    // The loops below read one byte per pixel and take the palette from the colour map, so any
    // other form of result is refused.
    if (n <= 0 || n > 256 || pixGetDepth(q.get()) != 8)
        return kErrInternal;
    std::vector<Rgb> palette(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        l_int32 r = 0, g = 0, b = 0;
        pixcmapGetColor(cmap, i, &r, &g, &b);
        palette[size_t(i)] = Rgb{uint8_t(r), uint8_t(g), uint8_t(b)};
    }
    Image img;
    int32_t rc = make_like(src, ImageClass::Palette, 8, &img);
    if (rc == kOk)
        rc = img.set_palette(palette);
    if (rc == kOk) {
        // Rows are padded to whole words, so the stride comes from the image and not from its
        // width. GET_DATA_BYTE finds the right byte whatever the byte order of the machine.
        const int qwpl = pixGetWpl(q.get());
        l_uint32* qdata = pixGetData(q.get());
        for (uint32_t y = 0; y < src.height(); ++y) {
            l_uint32* row = qdata + size_t(y) * qwpl;
            uint8_t* d = img.line(y);
            for (uint32_t x = 0; x < src.width(); ++x)
                d[x] = uint8_t(GET_DATA_BYTE(row, x));
        }
        *out = std::move(img);
    }
    return rc;
}

int32_t to_palette(const Image& src, uint32_t max_colours, Image* out) {
    Image img;
    int32_t rc = kOk;
    switch (src.image_class()) {
    case ImageClass::Bilevel:
        rc = make_like(src, ImageClass::Palette, 1, &img);
        if (rc != kOk)
            return rc;
        rc = img.set_palette({Rgb{0, 0, 0}, Rgb{255, 255, 255}});
        if (rc != kOk)
            return rc;
        for (uint32_t y = 0; y < src.height(); ++y) {
            const uint8_t* s = src.line(y);
            uint8_t* d = img.line(y);
            // Turns the bytes 0 and 255 into the indexes 0 and 1 of the black and white palette
            // set above.
            for (uint32_t x = 0; x < src.width(); ++x)
                d[x] = s[x] ? 1 : 0;
        }
        break;
    case ImageClass::Grey:
        rc = make_like(src, ImageClass::Palette, 8, &img);
        if (rc != kOk)
            return rc;
        // Copies all lines in one go, which relies on them lying in memory without gaps and on
        // both images having the same line size.
        std::memcpy(img.line(0), src.line(0), size_t(src.line_size()) * src.height());
        break;
    case ImageClass::Rgb:
        // The limit is checked only for RGB, since the other classes do not use it. The upper
        // bound keeps palette indexes within a byte.
        if (max_colours < 2 || max_colours > 256)
            return kErrBadArgument;
        // The exact palette loses nothing, so it is tried first. Quantising is left for images
        // with more than max_colours colours.
        if (exact_palette(src, max_colours, out, &rc))
            return rc;
        return quantise(src, max_colours, out);
    case ImageClass::Palette:
        return copy_into(src, out);
    }
    *out = std::move(img);
    return kOk;
}

} // namespace

int32_t convert(const Image& src, ImageClass target, Image* out, uint32_t max_colours) {
    return guarded(
        [&]() -> int32_t {
            if (int32_t rc = check_transform(src, out))
                return rc;
            // An enum can carry a number outside its named values. The unsigned cast catches
            // negative ones too.
            if (uint32_t(target) > 3)
                return kErrBadClass;
            // A palette image asked for as a palette image is copied as it is, even if it has more
            // than max_colours colours.
            if (target == src.image_class())
                return copy_into(src, out);
            switch (target) {
            case ImageClass::Bilevel:
            case ImageClass::Grey:
                return to_grey_or_bilevel(src, target, out);
            case ImageClass::Palette:
                return to_palette(src, max_colours, out);
            case ImageClass::Rgb:
                return to_rgb(src, out);
            }
            return kErrBadClass;
        },
        no_memory);
}

} // namespace orvl::imagekit
