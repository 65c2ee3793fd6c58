// BMP writer: uncompressed, bottom-up rows, 40-byte information header.
// Bilevel images are written with 1 bit (black, white), grey with 8 bits
// and a grey ramp, palette images with their depth and palette, RGB with
// 24 bits.
#include <cmath>
#include <vector>

#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"
#include "imagekit/outfile.h"

namespace orvl::imagekit {
namespace {

// Turns image lines into an uncompressed BMP file. create() settles the bits per pixel and the
// padded row size and opens the file, but the header waits for the first write_next, so that a
// resolution or palette set in between still gets into it. Lines come in from the top down, and
// each is packed into the shared row_ buffer and written at an offset counted from the bottom of
// the image. finish() closes the file and keeps the first error.
class BmpWriter : public FileWriter {
public:
    int32_t create(const std::string& path, const FileDescriptor& desc);

protected:
    int32_t write_next(const uint8_t* buffer, uint32_t count) override;
    int32_t finish(bool complete) override;

private:
    int32_t write_header();

    OutFile file_;
    uint32_t file_bits_ = 0;
    uint64_t row_size_ = 0, data_offset_ = 0;
    bool header_written_ = false;
    std::vector<uint8_t> row_;
};

int32_t BmpWriter::create(const std::string& path, const FileDescriptor& desc) {
    desc_ = desc;
    switch (desc.image_class) {
    case ImageClass::Bilevel:
        file_bits_ = 1;
        break;
    case ImageClass::Grey:
        file_bits_ = 8;
        break;
    case ImageClass::Palette:
        // Palette images keep their own depth. FileWriter::create lets only 1, 4 and 8 through,
        // which are the cases write_next can pack.
        file_bits_ = desc.bits;
        break;
    case ImageClass::Rgb:
        file_bits_ = 24;
        break;
    }
    // Rows are padded to a multiple of 4 bytes. A 24-bit image 5 pixels wide needs 120 bits: (120
    // + 31) / 32 = 4 words, so 16 bytes, the last one padding.
    row_size_ = (uint64_t(desc.width) * file_bits_ + 31) / 32 * 4;
    // The size and offset fields in the header have 32 bits. 1078 is the largest data offset, 54 +
    // 4 * 256, so smaller palettes are covered as well.
    if (row_size_ * desc.height + 1078 > 0xFFFFFFFFull)
        return kErrTooLarge;
    row_.resize(size_t(row_size_));
    if (!file_.create(path))
        return kErrOpen;
    return kOk;
}

uint32_t ppm_of(uint32_t dpi) {
    // Rounds dots per inch to the nearest whole dots per metre: 72 * 39.3701 is 2834.65, less 0.5
    // is 2834.15, and ceil gives 2835. Zero stays zero.
    return uint32_t(std::ceil(dpi * 39.3701 - 0.5));
}

int32_t BmpWriter::write_header() {
    std::vector<Rgb> pal;
    if (desc_.image_class == ImageClass::Bilevel) {
        pal = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    } else if (desc_.image_class == ImageClass::Grey) {
        for (int i = 0; i < 256; ++i)
            pal.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
    } else if (desc_.image_class == ImageClass::Palette) {
        pal = palette_;
        if (pal.empty())
            return kErrWrongState; // a palette image needs its palette
    }
    // 54 is 14 bytes of file header plus 40 of information header, and each palette entry takes 4.
    // Bilevel data thus starts at 62, grey at 1078 and RGB at 54.
    data_offset_ = 54 + 4 * pal.size();
    const uint64_t image_size = row_size_ * desc_.height;
    std::string h;
    h += "BM";
    append_le32(h, uint32_t(data_offset_ + image_size));
    append_le32(h, 0);
    append_le32(h, uint32_t(data_offset_));
    append_le32(h, 40);
    append_le32(h, desc_.width);
    // A positive height tells readers that the bottom row comes first, which must agree with the
    // offsets in write_next.
    append_le32(h, desc_.height);
    append_le16(h, 1);
    append_le16(h, uint16_t(file_bits_));
    append_le32(h, 0); // no compression
    append_le32(h, uint32_t(image_size));
    append_le32(h, ppm_of(x_dpi_));
    append_le32(h, ppm_of(y_dpi_));
    // A colour count of 0 means the full palette for the depth. With 4 bits, 16 colours are
    // written as 0 and 10 colours as 10, so that readers know how many entries follow.
    const bool full = pal.size() == (size_t(1) << file_bits_);
    append_le32(h, pal.empty() || full ? 0 : uint32_t(pal.size()));
    append_le32(h, 0);
    for (const Rgb& c : pal) {
        h.push_back(char(c.b));
        h.push_back(char(c.g));
        h.push_back(char(c.r));
        h.push_back(0);
    }
    if (!file_.write(h.data(), h.size()))
        return kErrWrite;
    header_written_ = true;
    return kOk;
}

int32_t BmpWriter::write_next(const uint8_t* buffer, uint32_t count) {
    if (!header_written_) {
        const int32_t rc = write_header();
        if (rc != kOk)
            return rc;
    }
    const uint32_t w = desc_.width, ls = line_size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = buffer + size_t(i) * ls;
        // The packing cases below OR bits into the row, and the padding must be zero, so nothing
        // of the line before may remain.
        std::fill(row_.begin(), row_.end(), 0);
        switch (file_bits_) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A nonzero sample
            // selects palette entry 1, which is white for bilevel images.
            for (uint32_t x = 0; x < w; ++x)
                if (s[x])
                    row_[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case 4:
            // The even pixel goes into the high half of the byte, so x = 5 lands in the low half
            // of byte 2.
            for (uint32_t x = 0; x < w; ++x)
                row_[x >> 1] |= uint8_t((s[x] & 0x0F) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            std::copy(s, s + w, row_.begin());
            break;
        default:
            // The file stores blue, green, red, the reverse of the buffer's order.
            for (uint32_t x = 0; x < w; ++x) {
                row_[3 * x] = s[3 * x + 2];
                row_[3 * x + 1] = s[3 * x + 1];
                row_[3 * x + 2] = s[3 * x];
            }
            break;
        }
        // write_lines raises lines_written_ only after this call succeeds, so i is added here for
        // the lines within the call.
        const uint32_t y = lines_written_ + i;
        const uint64_t at = data_offset_ + uint64_t(desc_.height - 1 - y) * row_size_;
        if (!file_.write_at(at, row_.data(), row_.size()))
            return kErrWrite;
    }
    return kOk;
}

int32_t BmpWriter::finish(bool complete) {
    int32_t rc = kOk;
    if (complete && !header_written_)
        rc = write_header();
    // An error in closing is reported only when nothing failed before it.
    if (!file_.close(complete && rc == kOk) && rc == kOk)
        rc = kErrClose;
    return rc;
}

} // namespace

int32_t create_bmp_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out) {
    // The writer reaches *out only when create returns kOk. Otherwise it is destroyed here.
    return start_module<BmpWriter>(out, &BmpWriter::create, path, desc);
}

} // namespace orvl::imagekit
