// BMP reader: 1, 4 and 8 bits with a palette (uncompressed, RLE8, RLE4),
// 16 and 32 bits (default masks or bit fields) and 24 bits; bottom-up and
// top-down files. Every header field is checked before it is used.
#include <algorithm>
#include <bit>
#include <vector>

#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"

namespace orvl::imagekit {
namespace {

// Reads BMP files and hands out lines of indexes, grey values or RGB bytes, top line first. open()
// has to run before the first read: it checks the headers, has read_palette() or read_masks()
// settle the image class, and fixes data_offset_ and row_size_. read_next() then takes one of two
// paths. Plain rows are read straight from the source and converted by decode_row(), while RLE
// data, whose lines have no fixed place in the file, is decoded whole by decode_rle() on the first
// read and copied from rle_image_ afterwards.
constexpr uint32_t kRgbCompression = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// One colour channel held in a bit mask of a 16- or 32-bit pixel.
struct Channel {
    uint32_t mask = 0, shift = 0, max = 0;
    // Derives shift and max from a mask: 0x03E0 gives shift 5 and max 31. Adding 1 to an unbroken
    // run of ones clears all its bits, so field & (field + 1) is zero just for such masks. A zero
    // mask is accepted and means a channel that is absent.
    bool set(uint32_t m) {
        mask = m;
        if (m == 0)
            return true;
        shift = uint32_t(std::countr_zero(m));
        const uint32_t field = m >> shift;
        if ((field & (field + 1)) != 0) // not one run of ones
            return false;
        max = field;
        return true;
    }
    // Scales to 0..255 with rounding to nearest: for max 31 a field of 16 gives (4080 + 15) / 31 =
    // 132. The zero mask returns early since max is 0 then, and the 64-bit product leaves room for
    // a mask of all 32 bits.
    uint8_t value(uint32_t px) const {
        if (mask == 0)
            return 0;
        return uint8_t((uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

class BmpReader : public FileReader {
public:
    int32_t open(std::unique_ptr<ByteSource> src);

protected:
    int32_t read_next(uint8_t* buffer, uint32_t count) override;

private:
    int32_t read_masks(uint32_t header_size, const uint8_t* ih, uint64_t* after_header);
    int32_t read_palette(uint32_t clr_used, uint32_t palette_entry, uint64_t* after_header);
    int32_t decode_row(const uint8_t* row, uint8_t* out) const;
    int32_t decode_rle();

    std::unique_ptr<ByteSource> src_;
    uint32_t bits_ = 0, compression_ = 0;
    uint64_t data_offset_ = 0, row_size_ = 0;
    bool bottom_up_ = true;
    bool to_bilevel_ = false; // 1-bit black and white: indexes become 0 or 255
    uint8_t bilevel_map_[2] = {0, 255};
    Channel red_, green_, blue_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> rle_image_; // decoded indexes, top line first
    bool rle_done_ = false;
};

// True if colour i is the grey i * 255 / (n - 1), which for 256 colours is i itself, so an index
// can serve as the grey value. Fewer than two colours are turned away to keep n - 1 from being
// zero.
bool is_grey_ramp(const std::vector<Rgb>& p) {
    if (p.size() < 2)
        return false;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i * 255 / (n - 1));
        if (!(p[i] == Rgb{v, v, v}))
            return false;
    }
    return true;
}

int32_t BmpReader::open(std::unique_ptr<ByteSource> src) {
    src_ = std::move(src);
    uint8_t fh[18];
    if (!src_->read_exact(0, fh, sizeof fh))
        return kErrRead;
    if (fh[0] != 'B' || fh[1] != 'M')
        return kErrCorrupt;
    data_offset_ = get_le32(fh + 10);
    const uint32_t header_size = get_le32(fh + 14);
    int64_t width = 0, height = 0;
    uint32_t planes_bits = 0, clr_used = 0, palette_entry = 4;
    int32_t xppm = 0, yppm = 0;
    uint8_t ih[124] = {};
    if (header_size == 12) {
        if (!src_->read_exact(14, ih, 12))
            return kErrRead;
        width = get_le16(ih + 4);
        height = get_le16(ih + 6);
        planes_bits = get_le16(ih + 10);
        compression_ = kRgbCompression;
        palette_entry = 3;
    } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 ||
               header_size == 124) {
        if (!src_->read_exact(14, ih, header_size))
            return kErrRead;
        width = get_le32s(ih + 4);
        height = get_le32s(ih + 8);
        planes_bits = get_le16(ih + 14);
        compression_ = get_le32(ih + 16);
        xppm = get_le32s(ih + 24);
        yppm = get_le32s(ih + 28);
        clr_used = get_le32(ih + 32);
    } else {
        return kErrUnsupported;
    }
    bits_ = planes_bits;
    if (width <= 0 || width > kMaxDimension || height == 0 || height > kMaxDimension ||
        height < -int64_t(kMaxDimension))
        return kErrBadSize;
    bottom_up_ = height > 0;
    desc_.format = Format::Bmp;
    desc_.width = uint32_t(width);
    desc_.height = uint32_t(height > 0 ? height : -height);
    desc_.option = compression_;

    switch (bits_) {
    case 1:
    case 4:
    case 8:
        if (compression_ != kRgbCompression && !(compression_ == kRle8 && bits_ == 8) &&
            !(compression_ == kRle4 && bits_ == 4))
            return kErrUnsupported;
        break;
    case 16:
    case 24:
    case 32:
        if (compression_ != kRgbCompression && !(compression_ == kBitFields && bits_ != 24))
            return kErrUnsupported;
        break;
    default:
        return kErrUnsupported;
    }
    if (!bottom_up_ && (compression_ == kRle8 || compression_ == kRle4))
        return kErrCorrupt; // RLE bitmaps are bottom-up by definition

    uint64_t after_header = 14 + uint64_t(header_size);
    // This has to come before line_size() is used, as it sets the image class and bits in desc_.
    // It also moves after_header past the palette or masks, which gives the pixel offset when the
    // file states 0.
    int32_t rc = bits_ <= 8 ? read_palette(clr_used, palette_entry, &after_header)
                            : read_masks(header_size, ih, &after_header);
    if (rc != kOk)
        return rc;
    if (data_offset_ == 0)
        data_offset_ = after_header;
    if (data_offset_ < 14 + uint64_t(header_size) || data_offset_ > src_->size())
        return kErrRead;

    const uint64_t natural = uint64_t(line_size()) * desc_.height;
    if (natural > kMaxPixelBytes)
        return kErrTooLarge;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 gives
    // 12.
    row_size_ = (uint64_t(desc_.width) * bits_ + 31) / 32 * 4;
    // Plain files have a known length to compare with. RLE data has not, and decode_rle()
    // allocates width times height bytes, so the declared size is first weighed against the bytes
    // present.
    if (compression_ != kRle8 && compression_ != kRle4) {
        if (data_offset_ + row_size_ * desc_.height > src_->size())
            return kErrRead; // pixel data cut short
        row_.resize(size_t(row_size_));
    } else if (!declared_size_fits(uint64_t(desc_.width) * desc_.height,
                                   src_->size() - data_offset_,
                                   compression_ == kRle8 ? kRle8Expansion : kRle4Expansion)) {
        return kErrCorrupt; // more pixels than the runs in the file can give
    }

    if (xppm > 0 && yppm > 0) {
        res_.x_dpi = dpm_to_dpi(uint32_t(xppm));
        res_.y_dpi = dpm_to_dpi(uint32_t(yppm));
    }
    res_.unit = 0;
    res_.x_value = xppm;
    res_.y_value = yppm;
    return kOk;
}

// The channel masks of a 16- or 32-bit file: the defaults, or for bit fields
// those in the header from 52 bytes on, or after a 40-byte header. Sets the
// image class to RGB.
int32_t BmpReader::read_masks(uint32_t header_size, const uint8_t* ih, uint64_t* after_header) {
    desc_.image_class = ImageClass::Rgb;
    desc_.bits = 24;
    if (bits_ != 16 && bits_ != 32)
        return kOk;
    uint32_t m[3] = {bits_ == 16 ? 0x7C00u : 0xFF0000u, bits_ == 16 ? 0x03E0u : 0xFF00u,
                     bits_ == 16 ? 0x001Fu : 0xFFu};
    if (compression_ == kBitFields) {
        uint8_t mb[12];
        // Headers of 52 bytes and more contain the masks. After a 40-byte header they follow it,
        // so after_header moves on by 12 to keep the default pixel offset right.
        if (header_size >= 52) {
            std::copy(ih + 40, ih + 52, mb);
        } else {
            if (!src_->read_exact(*after_header, mb, 12))
                return kErrRead;
            *after_header += 12;
        }
        for (int i = 0; i < 3; ++i)
            m[i] = get_le32(mb + 4 * i);
        if (bits_ == 16 && (m[0] | m[1] | m[2]) > 0xFFFF)
            return kErrCorrupt;
    }
    if (!red_.set(m[0]) || !green_.set(m[1]) || !blue_.set(m[2]))
        return kErrCorrupt;
    return kOk;
}

// The palette of a file of 1 to 8 bits. A black-and-white 1-bit palette
// makes the image bilevel and a full grey ramp of 8 bits grey.
int32_t BmpReader::read_palette(uint32_t clr_used, uint32_t palette_entry, uint64_t* after_header) {
    const uint32_t most = 1u << bits_;
    if (clr_used > most)
        return kErrCorrupt; // more colours than the depth can index
    const uint32_t n = clr_used ? clr_used : most;
    std::vector<uint8_t> raw(size_t(n) * palette_entry);
    if (!src_->read_exact(*after_header, raw.data(), raw.size()))
        return kErrRead;
    palette_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = raw.data() + size_t(i) * palette_entry;
        palette_[i] = Rgb{e[2], e[1], e[0]};
    }
    *after_header += raw.size();
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    // Both orders count as bilevel. With white first the map becomes {255, 0}, so index 0 comes
    // out as 255 and the palette is no longer needed.
    if (bits_ == 1 && n == 2 &&
        ((palette_[0] == black && palette_[1] == white) ||
         (palette_[0] == white && palette_[1] == black))) {
        to_bilevel_ = true;
        bilevel_map_[0] = palette_[0] == white ? 255 : 0;
        bilevel_map_[1] = palette_[1] == white ? 255 : 0;
        desc_.image_class = ImageClass::Bilevel;
        desc_.bits = 1;
        palette_.clear();
    } else if (bits_ == 8 && n == 256 && is_grey_ramp(palette_)) {
        desc_.image_class = ImageClass::Grey;
        desc_.bits = 8;
        palette_.clear();
    } else {
        desc_.image_class = ImageClass::Palette;
        desc_.bits = bits_ == 1 ? 1 : bits_ == 4 ? 4 : 8;
    }
    return kOk;
}

// Turns one file row into output: a byte per pixel up to 8 bits, three bytes in red, green, blue
// order above. Leftmost pixels sit in the high bits, so at 1 bit pixel 10 is bit 5 of byte 1. Row
// padding is not looked at.
int32_t BmpReader::decode_row(const uint8_t* row, uint8_t* out) const {
    const uint32_t w = desc_.width;
    switch (bits_) {
    case 1:
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t i = (row[x >> 3] >> (7 - (x & 7))) & 1;
            out[x] = to_bilevel_ ? bilevel_map_[i] : i;
        }
        break;
    case 4:
        for (uint32_t x = 0; x < w; ++x)
            out[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        break;
    case 8:
        std::copy(row, row + w, out);
        break;
    case 24:
        for (uint32_t x = 0; x < w; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
        break;
    case 16:
    case 32:
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t px = bits_ == 16 ? get_le16(row + 2 * x) : get_le32(row + 4 * x);
            out[3 * x] = red_.value(px);
            out[3 * x + 1] = green_.value(px);
            out[3 * x + 2] = blue_.value(px);
        }
        break;
    default:
        return kErrUnsupported;
    }
    return kOk;
}

// Decodes the whole RLE bitmap into rle_image_. Runs may not cross the
// right edge; data past the last line is ignored; data that ends before the
// bitmap is complete is a short file.
int32_t BmpReader::decode_rle() {
    const uint32_t w = desc_.width, h = desc_.height;
    // Pixels passed over by a delta, a short line or an early end of bitmap keep index 0.
    rle_image_.assign(size_t(w) * h, 0);
    Cursor in(*src_, data_offset_);
    uint32_t x = 0, y = 0; // y counts from the bottom line
    // Stores one pixel and moves x on. The bottom line goes to the end of the image, so the lines
    // end up top first. It does no bounds check: the run checks below keep x < w, and the loop
    // condition keeps y < h.
    auto put = [&](uint8_t v) { rle_image_[size_t(h - 1 - y) * w + x++] = v; };
    const bool four = compression_ == kRle4;
    while (y < h) {
        const int count = in.get();
        const int value = in.get();
        if (count < 0 || value < 0)
            return kErrRead;
        if (count > 0) {
            // x never passes w, so the difference cannot wrap; a full line leaves 0 and refuses
            // further runs.
            if (uint32_t(count) > w - x)
                return kErrCorrupt; // run past the right edge
            for (int i = 0; i < count; ++i)
                put(four ? uint8_t((i & 1) ? (value & 0x0F) : (value >> 4)) : uint8_t(value));
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            const int dx = in.get(), dy = in.get();
            if (dx < 0 || dy < 0)
                return kErrRead;
            if (uint32_t(dx) > w - x)
                return kErrCorrupt;
            // y may go past the last line here; the loop condition then ends decoding before
            // another pixel is stored.
            x += uint32_t(dx);
            y += uint32_t(dy);
        } else { // absolute run of `value` pixels, padded to 16 bits
            const uint32_t n = uint32_t(value);
            if (n > w - x)
                return kErrCorrupt;
            // Five 4-bit pixels take 3 bytes and are padded to 4. At most 255 bytes plus the pad
            // byte are read, which fills buf exactly.
            const uint32_t bytes = four ? (n + 1) / 2 : n;
            uint8_t buf[256];
            if (!in.read(buf, bytes + (bytes & 1)))
                return kErrRead;
            for (uint32_t i = 0; i < n; ++i)
                put(four ? uint8_t((i & 1) ? (buf[i / 2] & 0x0F) : (buf[i / 2] >> 4)) : buf[i]);
        }
    }
    // Set on success alone, so a failed decode is started afresh by the next read.
    rle_done_ = true;
    return kOk;
}

// The caller must ask for no more lines than remain, or desc_.height - 1 - y would wrap in
// bottom-up files.
int32_t BmpReader::read_next(uint8_t* buffer, uint32_t count) {
    const uint32_t ls = line_size();
    if (compression_ == kRle8 || compression_ == kRle4) {
        if (!rle_done_) {
            const int32_t rc = decode_rle();
            if (rc != kOk)
                return rc;
        }
        const uint32_t first = lines_read();
        // Rows of rle_image_ are desc_.width bytes long, and the copy relies on line_size() being
        // the same.
        std::copy_n(rle_image_.data() + size_t(first) * ls, size_t(count) * ls, buffer);
        return kOk;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t y = lines_read() + i;
        const uint32_t file_row = bottom_up_ ? desc_.height - 1 - y : y;
        if (!src_->read_exact(data_offset_ + file_row * row_size_, row_.data(), row_.size()))
            return kErrRead;
        const int32_t rc = decode_row(row_.data(), buffer + size_t(i) * ls);
        if (rc != kOk)
            return rc;
    }
    return kOk;
}

} // namespace

int32_t open_bmp_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out) {
    return start_module<BmpReader>(out, &BmpReader::open, std::move(src));
}

} // namespace orvl::imagekit
