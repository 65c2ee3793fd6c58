// PCX reader: run-length coded (or raw) scan lines of 1 to 4 planes: 1 bit
// x 1 plane (bilevel), 1 bit x 2 to 4 planes and 2 or 4 bits x 1 plane
// (palette from the header), 8 bits x 1 plane (palette at the end of the
// file, grey when it is a grey ramp or missing), 8 bits x 3 or 4 planes
// (RGB; a fourth plane is ignored). A run may not cross the end of a scan
// line.
#include <vector>

#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"

namespace orvl::imagekit {
namespace {

// Decodes PCX files line by line. open() reads the 128-byte header, picks the image class from the
// bits per pixel and the number of planes, loads a palette where there is one, and sets a cursor
// on the first byte after the header. For each line read_next() has read_scanline() expand the
// planes into scan_ and then merges them into output pixels. The coded lines have no index, so
// they are read strictly forward through the cursor.
class PcxReader : public FileReader {
public:
    int32_t open(std::unique_ptr<ByteSource> src);

protected:
    int32_t read_next(uint8_t* buffer, uint32_t count) override;

private:
    int32_t read_scanline();

    std::unique_ptr<ByteSource> src_;
    std::unique_ptr<Cursor> in_;
    uint32_t bpp_ = 0, planes_ = 0, bytes_per_line_ = 0;
    bool rle_ = true;
    std::vector<uint8_t> scan_;
};

int32_t PcxReader::open(std::unique_ptr<ByteSource> src) {
    src_ = std::move(src);
    uint8_t h[128];
    if (!src_->read_exact(0, h, sizeof h))
        return kErrRead;
    if (h[0] != 0x0A || h[1] > 5 || h[2] > 1)
        return kErrCorrupt;
    rle_ = h[2] == 1;
    bpp_ = h[3];
    const uint32_t xmin = get_le16(h + 4), ymin = get_le16(h + 6);
    const uint32_t xmax = get_le16(h + 8), ymax = get_le16(h + 10);
    planes_ = h[65];
    bytes_per_line_ = get_le16(h + 66);
    if (xmax < xmin || ymax < ymin)
        return kErrBadSize;
    desc_.format = Format::Pcx;
    // Both corners belong to the image: xmin 0 and xmax 639 give a width of 640.
    desc_.width = xmax - xmin + 1;
    desc_.height = ymax - ymin + 1;
    desc_.option = 1;
    // Compared in bits for one plane: 10 pixels of 1 bit need 2 bytes, so a line of 1 byte (8 <
    // 10) is refused. read_next() indexes scan_ by the width and relies on this.
    if (bytes_per_line_ == 0 || uint64_t(bytes_per_line_) * 8 < uint64_t(desc_.width) * bpp_)
        return kErrCorrupt;

    // n is at most 16 here, so the last entry ends at h[63], inside the header.
    auto header_palette = [&](uint32_t n) {
        palette_.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            palette_[i] = Rgb{h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]};
    };
    if (bpp_ == 1 && planes_ == 1) {
        desc_.image_class = ImageClass::Bilevel;
        desc_.bits = 1;
    } else if ((bpp_ == 1 && planes_ >= 2 && planes_ <= 4) ||
               ((bpp_ == 2 || bpp_ == 4) && planes_ == 1)) {
        desc_.image_class = ImageClass::Palette;
        desc_.bits = 4;
        // One entry for each value the planes can form: 1 bit in 3 planes gives 8, 4 bits in one
        // plane 16.
        header_palette(1u << (bpp_ * planes_));
    } else if (bpp_ == 8 && planes_ == 1) {
        // 256-entry palette behind a 0x0C byte at the end of the file.
        uint8_t tail[769];
        const uint64_t size = src_->size();
        // The size test comes first, so that the tail is not read from before the file's start or
        // out of the header.
        bool have = size >= 128 + 769 && src_->read_exact(size - 769, tail, 769) && tail[0] == 0x0C;
        // Starts as true so that a missing palette means grey; a single entry off the ramp makes
        // it a palette image.
        bool grey = true;
        if (have) {
            palette_.resize(256);
            for (int i = 0; i < 256; ++i) {
                palette_[size_t(i)] = Rgb{tail[1 + 3 * i], tail[2 + 3 * i], tail[3 + 3 * i]};
                if (!(palette_[size_t(i)] == Rgb{uint8_t(i), uint8_t(i), uint8_t(i)}))
                    grey = false;
            }
        }
        if (grey) {
            desc_.image_class = ImageClass::Grey;
            palette_.clear();
        } else {
            desc_.image_class = ImageClass::Palette;
        }
        desc_.bits = 8;
    } else if (bpp_ == 8 && (planes_ == 3 || planes_ == 4)) {
        desc_.image_class = ImageClass::Rgb;
        desc_.bits = 24;
    } else {
        return kErrUnsupported;
    }
    if (uint64_t(line_size()) * desc_.height > kMaxPixelBytes)
        return kErrTooLarge;
    // The coded scan lines must be able to give every line's bytes.
    const uint64_t coded = src_->size() > 128 ? src_->size() - 128 : 0;
    // Raw lines take one byte of the file for each byte of the line, hence the factor 1.
    if (!declared_size_fits(uint64_t(bytes_per_line_) * planes_ * desc_.height, coded,
                            rle_ ? kPcxExpansion : 1))
        return kErrCorrupt;
    // Holds one scan line, its planes one behind the other at steps of bytes_per_line_.
    scan_.resize(size_t(bytes_per_line_) * planes_);
    in_ = std::make_unique<Cursor>(*src_, 128);
    res_.unit = 2;
    res_.x_value = get_le16(h + 12);
    res_.y_value = get_le16(h + 14);
    res_.x_dpi = get_le16(h + 12);
    res_.y_dpi = get_le16(h + 14);
    return kOk;
}

int32_t PcxReader::read_scanline() {
    const size_t n = scan_.size();
    if (!rle_)
        return in_->read(scan_.data(), n) ? kOk : kErrRead;
    // n spans the planes of the line together, so a run may go from one plane into the next.
    size_t at = 0;
    while (at < n) {
        const int b = in_->get();
        if (b < 0)
            return kErrRead;
        // A byte with both top bits set is a count in its low six bits, followed by the value: C5
        // 20 gives five bytes of 20. A pixel byte of C0 or more therefore has to come as a run, FF
        // as C1 FF.
        if ((b & 0xC0) != 0xC0) {
            scan_[at++] = uint8_t(b);
            continue;
        }
        const size_t run = size_t(b & 0x3F);
        const int v = in_->get();
        if (v < 0)
            return kErrRead;
        // at is below n here, so the subtraction can not wrap. A run of 0 passes, writes nothing
        // and the loop goes on.
        if (run > n - at)
            return kErrCorrupt; // run past the end of the scan line
        std::fill_n(scan_.begin() + long(at), run, uint8_t(v));
        at += run;
    }
    return kOk;
}

int32_t PcxReader::read_next(uint8_t* buffer, uint32_t count) {
    const uint32_t w = desc_.width, ls = line_size(), bpl = bytes_per_line_;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t rc = read_scanline();
        if (rc != kOk)
            return rc;
        uint8_t* out = buffer + size_t(i) * ls;
        const uint8_t* s = scan_.data();
        if (bpp_ == 8 && planes_ == 1) {
            std::copy(s, s + w, out);
        } else if (bpp_ == 8) {
            // The step between planes is bpl and not w, because lines may be padded.
            for (uint32_t x = 0; x < w; ++x) {
                out[3 * x] = s[x];
                out[3 * x + 1] = s[bpl + x];
                out[3 * x + 2] = s[2 * bpl + x];
            }
        } else if (bpp_ == 1) {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = 0;
                // Plane p supplies bit p of the index. Pixel 10 is bit 5 of byte 1 in each plane;
                // bits 1, 0, 1 from planes 0 to 2 make index 5.
                for (uint32_t p = 0; p < planes_; ++p)
                    v |= uint8_t(((s[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << p);
                // A lone plane is bilevel and goes out as a byte of 0 or 255.
                out[x] = planes_ == 1 ? (v ? 255 : 0) : v;
            }
        } else { // 2 or 4 bits, one plane
            const uint32_t per_byte = 8 / bpp_, mask = (1u << bpp_) - 1;
            for (uint32_t x = 0; x < w; ++x) {
                // The leftmost pixel sits in the high bits: with 2 bits, x = 5 is in byte 1 and
                // shift is 8 - 2 * 2 = 4.
                const uint32_t shift = 8 - bpp_ * (x % per_byte + 1);
                out[x] = uint8_t((s[x / per_byte] >> shift) & mask);
            }
        }
    }
    return kOk;
}

} // namespace

int32_t open_pcx_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out) {
    return start_module<PcxReader>(out, &PcxReader::open, std::move(src));
}

} // namespace orvl::imagekit
