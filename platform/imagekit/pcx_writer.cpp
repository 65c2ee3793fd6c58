// PCX writer (version 5, run-length coded): bilevel as 1 bit x 1 plane,
// 4-bit palette images as 1 bit x 4 planes with the palette in the header,
// grey and other palette images as 8 bits x 1 plane with a 256-entry palette
// at the end, RGB as 8 bits x 3 planes.
#include <vector>

#include "imagekit/byteorder.h"
#include "imagekit/codecs.h"
#include "imagekit/outfile.h"

namespace orvl::imagekit {
namespace {

// Turns scan lines of one byte per sample into a PCX file, front to back with no seeking. The
// layout of bits and planes is settled in create and then steers the header, the line packing and
// the closing palette. The header goes out with the first lines rather than at creation, so
// palette and resolution must be set before then. Each line is packed into scan_, run-length coded
// into coded_ and written, and finish adds the 256-entry palette where the layout has one.
class PcxWriter : public FileWriter {
public:
    int32_t create(const std::string& path, const FileDescriptor& desc);

protected:
    int32_t write_next(const uint8_t* buffer, uint32_t count) override;
    int32_t finish(bool complete) override;

private:
    int32_t write_header();
    void encode(const uint8_t* scan, size_t n);

    OutFile file_;
    uint32_t bpp_ = 8, planes_ = 1, bytes_per_line_ = 0;
    bool header_written_ = false;
    std::vector<uint8_t> scan_;
    std::vector<uint8_t> coded_;
};

int32_t PcxWriter::create(const std::string& path, const FileDescriptor& desc) {
    desc_ = desc;
    if (desc.width > 0xFFFF || desc.height > 0xFFFF)
        return kErrBadSize;
    switch (desc.image_class) {
    case ImageClass::Bilevel:
        bpp_ = 1, planes_ = 1;
        break;
    case ImageClass::Palette:
        if (desc.bits == 4)
            bpp_ = 1, planes_ = 4;
        else
            bpp_ = 8, planes_ = 1;
        break;
    case ImageClass::Grey:
        bpp_ = 8, planes_ = 1;
        break;
    case ImageClass::Rgb:
        bpp_ = 8, planes_ = 3;
        break;
    }
    // Rounded up to whole bytes, then to an even count: 17 bilevel pixels need 3 bytes and take 4.
    bytes_per_line_ = uint32_t((uint64_t(desc.width) * bpp_ + 7) / 8);
    bytes_per_line_ += bytes_per_line_ & 1; // even, as the format asks
    // The header keeps this in 16 bits. A width of 65535 at 8 bits passes the check above but pads
    // to 65536 and is refused here; 65534 still fits.
    if (bytes_per_line_ > 0xFFFF)
        return kErrBadSize;
    scan_.resize(size_t(bytes_per_line_) * planes_);
    // Room for the worst case, a line of lone bytes of 0xC0 or above, which each code to two.
    coded_.reserve(scan_.size() * 2);
    if (!file_.create(path))
        return kErrOpen;
    return kOk;
}

int32_t PcxWriter::write_header() {
    uint8_t h[128] = {};
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = uint8_t(bpp_);
    // The header holds the last column and row, not the size; the first ones stay 0 from the
    // cleared array.
    put_le16(h + 8, uint16_t(desc_.width - 1));
    put_le16(h + 10, uint16_t(desc_.height - 1));
    // Clamped because a plain cast would wrap: 70000 dpi would be stored as 4464.
    put_le16(h + 12, uint16_t(std::min<uint32_t>(x_dpi_, 0xFFFF)));
    put_le16(h + 14, uint16_t(std::min<uint32_t>(y_dpi_, 0xFFFF)));
    if (desc_.image_class == ImageClass::Bilevel) {
        h[19] = h[20] = h[21] = 255; // entry 0 black, entry 1 white
    } else if (planes_ == 4) {
        if (palette_.empty())
            return kErrWrongState;
        for (size_t i = 0; i < palette_.size() && i < 16; ++i) {
            h[16 + 3 * i] = palette_[i].r;
            h[17 + 3 * i] = palette_[i].g;
            h[18 + 3 * i] = palette_[i].b;
        }
    } else if (desc_.image_class == ImageClass::Palette && palette_.empty()) {
        // This palette is only written by finish, but its absence is reported here, before a byte
        // has gone out.
        return kErrWrongState;
    }
    h[65] = uint8_t(planes_);
    put_le16(h + 66, uint16_t(bytes_per_line_));
    put_le16(h + 68, desc_.image_class == ImageClass::Grey ? 2 : 1);
    if (!file_.write(h, sizeof h))
        return kErrWrite;
    header_written_ = true;
    return kOk;
}

// Run-length codes one scan line: runs of up to 63 equal bytes; a single
// byte of 0xC0 or above is written as a run of one.
void PcxWriter::encode(const uint8_t* scan, size_t n) {
    coded_.clear();
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        // The count has six bits beside the 0xC0 flag, hence 63. Ten bytes of 7 become 0xCA 7, and
        // a lone 0xC5 becomes 0xC1 0xC5, as bare it would read as a count.
        while (i + run < n && run < 63 && scan[i + run] == scan[i])
            ++run;
        if (run > 1 || scan[i] >= 0xC0)
            coded_.push_back(uint8_t(0xC0 | run));
        coded_.push_back(scan[i]);
        i += run;
    }
}

int32_t PcxWriter::write_next(const uint8_t* buffer, uint32_t count) {
    if (!header_written_) {
        const int32_t rc = write_header();
        if (rc != kOk)
            return rc;
    }
    const uint32_t w = desc_.width, ls = line_size(), bpl = bytes_per_line_;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = buffer + size_t(i) * ls;
        // Clears the padding and the previous line's bits, since the bit planes below are built
        // with OR.
        std::fill(scan_.begin(), scan_.end(), 0);
        if (bpp_ == 8 && planes_ == 1) {
            std::copy(s, s + w, scan_.begin());
        } else if (bpp_ == 8) {
            for (uint32_t x = 0; x < w; ++x) {
                scan_[x] = s[3 * x];
                scan_[bpl + x] = s[3 * x + 1];
                scan_[2 * bpl + x] = s[3 * x + 2];
            }
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t v = planes_ == 1 ? (s[x] ? 1 : 0) : s[x];
                // Plane p takes bit p of the value: a 5 at x = 10 sets mask 0x20 in byte 1 of
                // planes 0 and 2.
                for (uint32_t p = 0; p < planes_; ++p)
                    if (v & (1u << p))
                        scan_[p * bpl + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
            }
        }
        // All planes are coded in one go, so a run may pass from one plane into the next but not
        // into the next line.
        encode(scan_.data(), scan_.size());
        if (!file_.write(coded_.data(), coded_.size()))
            return kErrWrite;
    }
    return kOk;
}

int32_t PcxWriter::finish(bool complete) {
    int32_t rc = kOk;
    if (complete && bpp_ == 8 && planes_ == 1) {
        uint8_t tail[769] = {0x0C};
        for (int i = 0; i < 256; ++i) {
            Rgb c{uint8_t(i), uint8_t(i), uint8_t(i)};
            if (desc_.image_class == ImageClass::Palette)
                c = size_t(i) < palette_.size() ? palette_[size_t(i)] : Rgb{};
            tail[1 + 3 * i] = c.r;
            tail[2 + 3 * i] = c.g;
            tail[3 + 3 * i] = c.b;
        }
        if (!file_.write(tail, sizeof tail))
            rc = kErrWrite;
    }
    // An earlier write error is kept; kErrClose is reported only when nothing failed before it.
    if (!file_.close(complete && rc == kOk) && rc == kOk)
        rc = kErrClose;
    return rc;
}

} // namespace

int32_t create_pcx_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out) {
    return start_module<PcxWriter>(out, &PcxWriter::create, path, desc);
}

} // namespace orvl::imagekit
