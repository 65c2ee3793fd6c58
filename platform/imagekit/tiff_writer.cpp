// TIFF writer over libtiff: one page; bilevel (min-is-white, 1 bit), grey
// (8 bits), palette (1, 4 or 8 bits with a colour map) and RGB (8 bits a
// sample, contiguous). The option word chooses the compression.
#include <cstring>
#include <vector>

#include "imagekit/codecs.h"
#include "imagekit/outfile.h"
#include "imagekit/tiff_common.h"

namespace orvl::imagekit {
namespace {

// Writes one page through libtiff into a file beside the target, which replaces the target only
// when finish() is told the page is complete. create() fixes the sample size and opens that file;
// the tags wait until the first write_next(), so palette and resolution must be in place by then.
// Each line is then packed into scan_ and written by its number. compression_for() keeps the fax
// codes for bilevel pages and turns options it does not list into no compression.
uint16_t compression_for(const FileDescriptor& d) {
    switch (d.option) {
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return d.image_class == ImageClass::Bilevel ? uint16_t(d.option) : COMPRESSION_NONE;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
        return uint16_t(d.option);
    default:
        return COMPRESSION_NONE;
    }
}

class TiffWriter : public FileWriter {
public:
    ~TiffWriter() override;
    int32_t create(const std::string& path, const FileDescriptor& desc);

protected:
    int32_t write_next(const uint8_t* buffer, uint32_t count) override;
    int32_t finish(bool complete) override;

private:
    int32_t set_fields();

    FileBeside file_; // takes the target's place when the page is whole
    TIFF* tif_ = nullptr;
    // Set only when all tags were accepted; after a failure the next write_next() tries them
    // again.
    bool fields_set_ = false;
    uint16_t bps_ = 8;
    std::vector<uint8_t> scan_;
};

// Covers a writer that is dropped without finish(), which clears tif_ itself.
TiffWriter::~TiffWriter() {
    if (tif_)
        TIFFClose(tif_);
}

int32_t TiffWriter::create(const std::string& path, const FileDescriptor& desc) {
    desc_ = desc;
    switch (desc.image_class) {
    case ImageClass::Bilevel:
        bps_ = 1;
        break;
    case ImageClass::Palette:
        bps_ = uint16_t(desc.bits);
        break;
    default:
        bps_ = 8;
        break;
    }
    // A line is rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes. RGB has 8
    // bits a sample and takes three times its width.
    scan_.resize(size_t((uint64_t(desc.width) * bps_ + 7) / 8) *
                 (desc.image_class == ImageClass::Rgb ? 3 : 1));
    if (!file_.make(path))
        return kErrOpen;
    TIFFOpenOptions* opts = quiet_tiff_options();
    if (!opts)
        return kErrNoMemory;
    tif_ = TIFFOpenExt(file_.path().c_str(), "w", opts);
    TIFFOpenOptionsFree(opts);
    return tif_ ? kOk : kErrOpen;
}

int32_t TiffWriter::set_fields() {
    const bool rgb = desc_.image_class == ImageClass::Rgb;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (desc_.image_class == ImageClass::Bilevel)
        photometric = PHOTOMETRIC_MINISWHITE;
    else if (desc_.image_class == ImageClass::Palette)
        photometric = PHOTOMETRIC_PALETTE;
    else if (rgb)
        photometric = PHOTOMETRIC_RGB;
    const uint16_t compression = compression_for(desc_);
    bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, desc_.width) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, desc_.height) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bps_) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(rgb ? 3 : 1)) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Resolution is written only when both directions are known; otherwise the page carries none
    // of the three tags.
    if (ok && x_dpi_ && y_dpi_)
        ok = TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(x_dpi_)) &&
             TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(y_dpi_)) &&
             TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (ok && desc_.image_class == ImageClass::Palette) {
        if (palette_.empty())
            return kErrWrongState;
        const size_t n = size_t(1) << bps_;
        // The colour map must have all 2^bps_ entries, so a shorter palette is filled up with
        // black and extra colours are left out.
        std::vector<uint16_t> r(n, 0), g(n, 0), b(n, 0);
        for (size_t i = 0; i < n && i < palette_.size(); ++i) {
            // Multiplying by 257 spreads 0 to 255 over the full 16 bits: 255 becomes 65535 and 128
            // becomes 32896, whose high byte is 128 again.
            r[i] = uint16_t(palette_[i].r * 257);
            g[i] = uint16_t(palette_[i].g * 257);
            b[i] = uint16_t(palette_[i].b * 257);
        }
        ok = TIFFSetField(tif_, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (ok) {
        // Fax pages go into a single strip. For the rest libtiff chooses, which works only after
        // size, sample layout and compression are set, as its choice depends on the line size.
        const uint32_t rows =
            compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4
                ? desc_.height
                : TIFFDefaultStripSize(tif_, 0);
        ok = TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rows);
    }
    if (!ok)
        return kErrWrite;
    fields_set_ = true;
    return kOk;
}

int32_t TiffWriter::write_next(const uint8_t* buffer, uint32_t count) {
    if (!fields_set_) {
        const int32_t rc = set_fields();
        if (rc != kOk)
            return rc;
    }
    const uint32_t w = desc_.width, ls = line_size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = buffer + size_t(i) * ls;
        if (bps_ == 8) {
            // TIFFWriteScanline takes a buffer it may change, so the caller's const line is copied
            // first.
            std::memcpy(scan_.data(), s, ls);
        } else {
            // The pixels below are combined with OR, so bits of the previous line would show
            // through without this.
            std::fill(scan_.begin(), scan_.end(), 0);
            const bool bilevel = desc_.image_class == ImageClass::Bilevel;
            for (uint32_t x = 0; x < w; ++x) {
                // Bilevel pages are min-is-white: a set bit is black.
                const uint32_t v = bilevel ? (s[x] ? 0 : 1) : (s[x] & ((1u << bps_) - 1));
                // Samples fill a byte from its high end: with 4 bits, pixel 0 is shifted by 4 and
                // pixel 1 by 0.
                const uint32_t bit = x * bps_;
                scan_[bit >> 3] |= uint8_t(v << (8 - bps_ - (bit & 7)));
            }
        }
        if (TIFFWriteScanline(tif_, scan_.data(), lines_written_ + i, 0) < 0)
            return kErrWrite;
    }
    return kOk;
}

int32_t TiffWriter::finish(bool complete) {
    int32_t rc = kOk;
    // TIFFClose returns no result, so the flush is the place where a failed write of the last data
    // or the directory can be noticed.
    if (complete && !TIFFFlush(tif_))
        rc = kErrWrite;
    // Closed before commit(), so that libtiff is done with the file when it takes the target's
    // name.
    TIFFClose(tif_);
    tif_ = nullptr;
    if (complete && rc == kOk && !file_.commit())
        rc = kErrWrite;
    return rc;
}

} // namespace

int32_t create_tiff_writer(const std::string& path, const FileDescriptor& desc,
                           std::unique_ptr<FileWriter>* out) {
    return start_module<TiffWriter>(out, &TiffWriter::create, path, desc);
}

} // namespace orvl::imagekit
