// TIFF reader over libtiff: bilevel, grey (2 to 16 bits), palette and RGB
// strips are read line by line; anything else libtiff can render (tiles,
// YCbCr, CMYK, separate planes, ...) is read whole as RGB. Any page of a
// multi-page file can be chosen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imagekit/codecs.h"
#include "imagekit/tiff_common.h"

namespace orvl::imagekit {
namespace {

// Opens one page of a TIFF through callbacks that read from a ByteSource, and gives its lines as
// one byte per pixel, as RGB triples or as packed bits. TiffReader::open() must succeed first: it
// reads the tags, picks a Kind, fills the descriptor, palette and resolution, and checks the
// declared size against limits and coded bytes. After that read_next() and read_next_packed() take
// line numbers from lines_read() and either decode into scan_ or copy from raster_, which the
// first read of a Rendered page fills. Both follow the kind_, bps_, spp_ and photometric_ that
// open() left behind.
struct Client {
    ByteSource* src;
    uint64_t pos;
};

tmsize_t client_read(thandle_t h, void* buf, tmsize_t n) {
    auto* c = static_cast<Client*>(h);
    // The position moves only by what was really read; a negative result goes back to libtiff as a
    // failed read and leaves the position alone.
    const int64_t got = c->src->read_at(c->pos, buf, size_t(n));
    if (got > 0)
        c->pos += uint64_t(got);
    return tmsize_t(got);
}
tmsize_t client_write(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t client_seek(thandle_t h, toff_t off, int whence) {
    auto* c = static_cast<Client*>(h);
    switch (whence) {
    case SEEK_SET:
        c->pos = off;
        break;
    case SEEK_CUR:
        // toff_t is unsigned, so a step backwards arrives as a huge value and the sum wraps round
        // to the right position.
        c->pos += off;
        break;
    case SEEK_END:
        c->pos = c->src->size() + off;
        break;
    default:
        return toff_t(-1);
    }
    return c->pos;
}
// Nothing to release: src_ of the reader owns the source, and it outlives the TIFF handle.
int client_close(thandle_t) {
    return 0;
}
toff_t client_size(thandle_t h) {
    return static_cast<Client*>(h)->src->size();
}
// Returning 0 says that no mapping is available, so libtiff gets its data through client_read.
int client_map(thandle_t, void**, toff_t*) {
    return 0;
}
void client_unmap(thandle_t, void*, toff_t) {}

// Chosen once in open(). The first four are decoded line by line with TIFFReadScanline; Rendered
// needs the whole page in memory.
enum class Kind { Bilevel, Grey, Palette, Rgb, Rendered };

class TiffReader : public FileReader {
public:
    ~TiffReader() override;
    int32_t open(std::unique_ptr<ByteSource> src, uint32_t page);

protected:
    int32_t read_next(uint8_t* buffer, uint32_t count) override;
    int32_t read_next_packed(uint8_t* buffer, uint32_t count) override;
    // Lines are read by their number: after a strip that fails, the next
    // strips are read as usual.
    bool resumes_after_failure() const override { return kind_ != Kind::Rendered; }

private:
    int32_t render();
    bool fits_coded_data(uint16_t compression) const;

    std::unique_ptr<ByteSource> src_;
    // libtiff keeps the address of this member as its handle, so it must stay in place while tif_
    // is open.
    Client client_{};
    TIFF* tif_ = nullptr;
    Kind kind_ = Kind::Rendered;
    uint16_t bps_ = 1, spp_ = 1, photometric_ = 0;
    // One decoded line as stored in the file, sized by open(); not used for Rendered.
    std::vector<uint8_t> scan_;
    // The whole page, one 32-bit pixel each; empty until the first read of a Rendered page.
    std::vector<uint32_t> raster_;
};

// The handle is closed in the body, before the members go, because closing still calls back into
// client_ and src_.
TiffReader::~TiffReader() {
    if (tif_)
        TIFFClose(tif_);
}

int32_t TiffReader::open(std::unique_ptr<ByteSource> src, uint32_t page) {
    src_ = std::move(src);
    client_.src = src_.get();
    TIFFOpenOptions* opts = quiet_tiff_options();
    if (!opts)
        return kErrNoMemory;
    // The "m" in the mode turns off memory mapping. libtiff takes over the settings during the
    // call, so the options can be freed right after it, whether it worked or not.
    tif_ = TIFFClientOpenExt("image", "rm", &client_, client_read, client_write, client_seek,
                             client_close, client_size, client_map, client_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif_)
        return kErrCorrupt;
    const tdir_t pages = TIFFNumberOfDirectories(tif_);
    if (pages == 0)
        return kErrCorrupt;
    // A page number past the end is the caller's mistake; a directory that exists but does not
    // load is the file's.
    if (page >= pages || !TIFFSetDirectory(tif_, tdir_t(page)))
        return page >= pages ? kErrBadArgument : kErrCorrupt;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h))
        return kErrCorrupt;
    if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension)
        return kErrBadSize;
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    // A page without this tag is treated as min-is-white, so a stored 0 comes out as white.
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric_))
        photometric_ = PHOTOMETRIC_MINISWHITE;
    desc_.format = Format::Tiff;
    desc_.width = w;
    desc_.height = h;
    desc_.option = compression;
    desc_.page_count = pages;

    // With a single sample per pixel the planar setting makes no difference, so it only matters
    // for more samples.
    const bool strips = !TIFFIsTiled(tif_) && (spp_ == 1 || planar == PLANARCONFIG_CONTIG);
    const bool grey_photo =
        photometric_ == PHOTOMETRIC_MINISWHITE || photometric_ == PHOTOMETRIC_MINISBLACK;
    if (strips && grey_photo && spp_ == 1 && bps_ == 1) {
        kind_ = Kind::Bilevel;
    } else if (strips && grey_photo && spp_ == 1 &&
               (bps_ == 2 || bps_ == 4 || bps_ == 8 || bps_ == 16)) {
        kind_ = Kind::Grey;
    } else if (strips && photometric_ == PHOTOMETRIC_PALETTE && spp_ == 1 &&
               (bps_ == 1 || bps_ == 2 || bps_ == 4 || bps_ == 8)) {
        kind_ = Kind::Palette;
    } else if (strips && photometric_ == PHOTOMETRIC_RGB && (spp_ == 3 || spp_ == 4) &&
               (bps_ == 8 || bps_ == 16)) {
        kind_ = Kind::Rgb;
    } else {
        // TIFFRGBAImageOK requires a buffer of 1024 characters for its reason, which is not used
        // here.
        char msg[1024];
        if (!TIFFRGBAImageOK(tif_, msg))
            return kErrUnsupported;
        kind_ = Kind::Rendered;
    }
    switch (kind_) {
    case Kind::Bilevel:
        desc_.image_class = ImageClass::Bilevel, desc_.bits = 1;
        break;
    case Kind::Grey:
        desc_.image_class = ImageClass::Grey, desc_.bits = 8;
        break;
    case Kind::Palette: {
        desc_.image_class = ImageClass::Palette;
        // 2-bit indexes are reported as 4 bits, since only 1, 4 and 8 are given out; the palette
        // itself still has 4 entries.
        desc_.bits = bps_ == 1 ? 1 : bps_ <= 4 ? 4 : 8;
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b))
            return kErrCorrupt;
        // Each of the three colour map arrays belongs to libtiff and has 2^bps_ entries, such as
        // 16 for 4 bits.
        const size_t n = size_t(1) << bps_;
        bool eight_bit = true; // some writers store 8-bit values
        // One entry above 255 in any channel marks the whole map as 16-bit. Then the high byte is
        // kept, so 65535 becomes 255; otherwise the values are taken as they are.
        for (size_t i = 0; i < n; ++i)
            if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                eight_bit = false;
        palette_.resize(n);
        for (size_t i = 0; i < n; ++i)
            palette_[i] = eight_bit
                              ? Rgb{uint8_t(r[i]), uint8_t(g[i]), uint8_t(b[i])}
                              : Rgb{uint8_t(r[i] >> 8), uint8_t(g[i] >> 8), uint8_t(b[i] >> 8)};
        break;
    }
    default:
        desc_.image_class = ImageClass::Rgb, desc_.bits = 24;
        break;
    }
    // The product is formed in 64 bits so that a large width and height can not wrap below the
    // limit.
    if (uint64_t(line_size()) * h > kMaxPixelBytes)
        return kErrTooLarge;
    if (!fits_coded_data(compression))
        return kErrCorrupt; // a size the strips in the file can not fill
    if (kind_ != Kind::Rendered) {
        const tmsize_t ss = TIFFScanlineSize(tif_);
        if (ss <= 0)
            return kErrCorrupt;
        // The pixel loops read scan_ by width alone, so a scanline shorter than the width needs
        // must be refused here. For 100 RGB pixels with 4 samples of 16 bits, 6400 bits or 800
        // bytes are required.
        if (uint64_t(ss) * 8 < uint64_t(w) * bps_ * (kind_ == Kind::Rgb ? spp_ : 1))
            return kErrCorrupt;
        scan_.resize(size_t(ss));
    }
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
    const bool have_x = TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &xr) && xr > 0;
    const bool have_y = TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &yr) && yr > 0;
    res_.unit = unit;
    res_.x_value = have_x ? xr : 0;
    res_.y_value = have_y ? yr : 0;
    // Converts to dots per inch: 118.11 per centimetre times 2.54 is 299.9994, which rounds to
    // 300. A unit that is neither inch nor centimetre gives 0, and then only the raw values above
    // are kept.
    const double factor = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    // The upper bound keeps the conversion to uint32_t in range for absurd or infinite values.
    if (have_x && factor > 0 && xr * factor < 1e6)
        res_.x_dpi = uint32_t(xr * factor + 0.5);
    if (have_y && factor > 0 && yr * factor < 1e6)
        res_.y_dpi = uint32_t(yr * factor + 0.5);
    // A missing vertical resolution is taken from the horizontal one, but not the other way round.
    if (res_.x_dpi && !res_.y_dpi)
        res_.y_dpi = res_.x_dpi;
    return kOk;
}

// The coded bytes of the page (strips or tiles, as far as they lie in the
// file) against the bytes the declared size needs, by the largest
// expansion of the compression. Fax coding can give a whole line from one
// bit, so there the lines are what is bounded.
bool TiffReader::fits_coded_data(uint16_t compression) const {
    const bool tiled = TIFFIsTiled(tif_);
    const uint32_t parts = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif_, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts)
        return false;
    const uint64_t file = src_->size();
    uint64_t coded = 0;
    // Adding stops once the file size is reached, because the page can not have more coded bytes
    // than the file; the sum is then cut to that size.
    for (uint32_t i = 0; i < parts && coded < file; ++i)
        coded += counts[i];
    coded = std::min(coded, file);
    const uint64_t w = desc_.width, h = desc_.height;
    // Lines are padded to whole bytes: 100 pixels of one 1-bit sample take 13 bytes, so 50 lines
    // need 650.
    const uint64_t raw = (w * bps_ * spp_ + 7) / 8 * h; // the samples as stored
    switch (compression) {
    case COMPRESSION_NONE:
        return declared_size_fits(raw, coded, 1);
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        // Small pages pass without a look at the data. Otherwise 10 coded bytes, for example,
        // allow at most 80 lines.
        return raw <= kAlwaysFits || h <= coded * 8;
    case COMPRESSION_PACKBITS:
        return declared_size_fits(raw, coded, kPackBitsExpansion);
    case COMPRESSION_LZW:
        return declared_size_fits(raw, coded, kLzwExpansion);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return declared_size_fits(raw, coded, kDeflateExpansion);
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return declared_size_fits(raw, coded, kJpegExpansion);
    default:
        // For other codecs the expansion is not known here, so a wide bound of 65536 bytes for
        // each coded byte is used.
        return declared_size_fits(raw, coded, uint64_t(1) << 16);
    }
}

int32_t TiffReader::render() {
    raster_.resize(size_t(desc_.width) * desc_.height);
    if (!TIFFReadRGBAImageOriented(tif_, desc_.width, desc_.height, raster_.data(),
                                   ORIENTATION_TOPLEFT, 0))
        return kErrRead;
    return kOk;
}

int32_t TiffReader::read_next(uint8_t* buffer, uint32_t count) {
    const uint32_t w = desc_.width, ls = line_size();
    if (kind_ == Kind::Rendered && raster_.empty()) {
        const int32_t rc = render();
        if (rc != kOk)
            return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The index is added here, so lines_read() has to stay unchanged until the whole call is
        // over.
        const uint32_t y = lines_read() + i;
        uint8_t* out = buffer + size_t(i) * ls;
        if (kind_ == Kind::Rendered) {
            const uint32_t* row = raster_.data() + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                // The raster's fourth channel, alpha, is dropped.
                out[3 * x] = uint8_t(TIFFGetR(row[x]));
                out[3 * x + 1] = uint8_t(TIFFGetG(row[x]));
                out[3 * x + 2] = uint8_t(TIFFGetB(row[x]));
            }
            continue;
        }
        if (TIFFReadScanline(tif_, scan_.data(), y, 0) < 0)
            return kErrRead;
        const uint8_t* s = scan_.data();
        switch (kind_) {
        case Kind::Bilevel: {
            const bool white_is_one = photometric_ == PHOTOMETRIC_MINISBLACK;
            for (uint32_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
                // The result is 255 when the bit has the value that stands for white, else 0.
                const bool one = (s[x >> 3] >> (7 - (x & 7))) & 1;
                out[x] = one == white_is_one ? 255 : 0;
            }
            break;
        }
        case Kind::Grey:
        case Kind::Palette: {
            // Highest sample value after reduction to at most 8 bits: 3, 15 or 255 for 2, 4 or 8
            // bits, and 255 for 16.
            const uint32_t max = (1u << std::min<uint16_t>(bps_, 8)) - 1;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v;
                if (bps_ == 16) {
                    uint16_t s16;
                    // Copied through memcpy because the byte buffer need not be aligned for 16-bit
                    // access. libtiff has already put the sample in native byte order, so the
                    // shift keeps the high byte.
                    std::memcpy(&s16, s + 2 * x, 2);
                    v = s16 >> 8;
                } else if (bps_ == 8) {
                    v = s[x];
                } else {
                    const uint32_t bit = x * bps_;
                    // With 4 bits and x = 3, bit is 12, so the sample is in byte 1 with a shift of
                    // 0: the low half.
                    v = (s[bit >> 3] >> (8 - bps_ - (bit & 7))) & max;
                }
                // Palette indexes skip this block, since scaling or inverting them would select
                // other colours.
                if (kind_ == Kind::Grey) {
                    // Stretches to the full range, so 2-bit samples become 0, 85, 170 and 255.
                    // This must come before the inversion, which works on the 0 to 255 scale.
                    if (bps_ < 8)
                        v = v * 255 / max;
                    if (photometric_ == PHOTOMETRIC_MINISWHITE)
                        v = 255 - v;
                }
                out[x] = uint8_t(v);
            }
            break;
        }
        default: // Rgb
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    // Stepping by spp_ skips a fourth sample: with 4 samples, green of pixel 2 is
                    // sample 9, at byte 18 when samples have 16 bits.
                    const size_t at = size_t(x) * spp_ + c;
                    if (bps_ == 16) {
                        uint16_t s16;
                        std::memcpy(&s16, s + 2 * at, 2);
                        out[3 * x + c] = uint8_t(s16 >> 8);
                    } else {
                        out[3 * x + c] = s[at];
                    }
                }
            break;
        }
    }
    return kOk;
}

int32_t TiffReader::read_next_packed(uint8_t* buffer, uint32_t count) {
    if (kind_ != Kind::Bilevel)
        return kErrUnsupported;
    // open() made sure that scan_ holds at least this many bytes; a width of 10 gives 2.
    const uint32_t bytes = (desc_.width + 7) / 8;
    // Stored 1 is white for min-is-black, black for min-is-white.
    const bool invert = photometric_ != PHOTOMETRIC_MINISBLACK;
    for (uint32_t i = 0; i < count; ++i) {
        if (TIFFReadScanline(tif_, scan_.data(), lines_read() + i, 0) < 0)
            return kErrRead;
        uint8_t* out = buffer + size_t(i) * bytes;
        // Whole bytes are inverted, so the unused bits at the end of a line are flipped as well.
        if (invert)
            for (uint32_t b = 0; b < bytes; ++b)
                out[b] = uint8_t(~scan_[b]);
        else
            std::memcpy(out, scan_.data(), bytes);
    }
    return kOk;
}

} // namespace

int32_t open_tiff_reader(std::unique_ptr<ByteSource> src, uint32_t page,
                         std::unique_ptr<FileReader>* out) {
    return start_module<TiffReader>(out, &TiffReader::open, std::move(src), page);
}

} // namespace orvl::imagekit
