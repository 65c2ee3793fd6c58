// The BMP writer of scanned pages: headers and palette at open, each row at
// its place from the end of the bottom-up file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "scanfiles/dib_layout.h"
#include "scanfiles/file_status.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace {

constexpr uint32_t kFileHeaderSize = 14;

// Pixels per metre of a resolution: the product rounded half up.
uint32_t PixelsPerMetre(uint32_t dpi) {
    return uint32_t(std::ceil(dpi * 39.3701 - 0.5));
}

// Writes all of `data` at `offset`; the error number on failure, else 0.
int WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, data, n, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        if (done == 0)
            return ENOSPC;
        data += done;
        n -= size_t(done);
        offset += uint64_t(done);
    }
    return 0;
}

uint32_t PixelOffset(uint32_t bits) {
    return kFileHeaderSize + kInfoHeaderSize + 4 * DibPaletteEntries(bits);
}

} // namespace

BmpFileWriter::BmpFileWriter() = default;

BmpFileWriter::~BmpFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

int32_t BmpFileWriter::Open(const std::string& path, uint32_t, uint32_t, uint32_t width,
                            uint32_t height, uint32_t bits_per_pixel, uint32_t x_dpi,
                            uint32_t y_dpi) {
    if (path.empty())
        return kStatusNoArgument;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    failed_ = false;
    // A BMP holds 1, 8 or 24 bits and a signed 32-bit height; the file size
    // field is 32 bits.
    if (bits_per_pixel != 1 && bits_per_pixel != 8 && bits_per_pixel != 24)
        return kStatusBadDepth;
    const uint64_t image = DibStride(width, bits_per_pixel) * height;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        image + PixelOffset(bits_per_pixel) > 0xFFFFFFFFu)
        return kStatusBadDepth;

    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return StatusOfErrno(errno, kStatusCreateFailed, true);
    width_ = width;
    height_ = height;
    bits_ = bits_per_pixel;
    const uint32_t offset = PixelOffset(bits_);
    file_size_ = offset + image;

    std::vector<uint8_t> head(offset);
    head[0] = 'B';
    head[1] = 'M';
    corekit::store_le32(head, 2, uint32_t(file_size_));
    corekit::store_le32(head, 10, offset);
    StoreDibHeader(std::span(head).subspan(kFileHeaderSize), width_, height_, bits_, 0,
                   PixelsPerMetre(x_dpi), PixelsPerMetre(y_dpi));
    if (const int err = WriteAt(fd_, 0, head.data(), head.size())) {
        ::close(fd_);
        fd_ = -1;
        failed_ = true;
        return StatusOfErrno(err, kStatusWriteFailed, false);
    }
    return kStatusOk;
}

int32_t BmpFileWriter::WriteLines(uint32_t first_row, uint32_t row_count,
                                  std::span<const uint8_t> rows, uint32_t bytes_per_row) {
    if (fd_ < 0 || row_count == 0 || bytes_per_row == 0 || first_row >= height_ ||
        row_count > height_ - first_row || rows.size() / bytes_per_row < row_count)
        return kStatusWriteFailed;
    const uint64_t stride = DibStride(width_, bits_);
    std::vector<uint8_t> out;
    if (!osglue::guarded(
            [&] {
                out.resize(size_t(stride) * row_count);
                return true;
            },
            [] { return false; }))
        return kStatusWriteFailed;
    // The band's rows are stored bottom-up: its last row first, at the
    // place of that row counted from the end of the file.
    for (uint32_t i = 0; i < row_count; ++i)
        StoreDibRow(out.data() + size_t(stride) * (row_count - 1 - i), stride,
                    rows.data() + size_t(bytes_per_row) * i, bytes_per_row, width_, bits_);
    const uint64_t last = first_row + row_count - 1;
    const uint64_t at = PixelOffset(bits_) + (height_ - 1 - last) * stride;
    if (const int err = WriteAt(fd_, at, out.data(), out.size())) {
        ::close(fd_);
        fd_ = -1;
        failed_ = true;
        return StatusOfErrno(err, kStatusWriteFailed, false);
    }
    return kStatusOk;
}

int32_t BmpFileWriter::Close() {
    if (fd_ < 0)
        return failed_ ? kStatusCloseFailed : kStatusOk;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? kStatusOk : kStatusCloseFailed;
}

} // namespace orvl::scanfiles
