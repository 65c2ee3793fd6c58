// The part the imaging kit's writers share: bands in order, rows turned into
// natural lines, and the close.
#include <vector>

#include "imagekit/fileformat.h"
#include "osglue/boundary.h"
#include "scanfiles/natural_rows.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

namespace ik = orvl::imagekit;

// Carries the state and steps common to the kit-based writers. A derived Open calls Create, each
// WriteLines asks TakesBand first and then writes, and Close ends the file. The next expected row
// ties these together: it starts at 0 and moves on only after a successful write.
KitLineWriter::KitLineWriter() = default;
KitLineWriter::~KitLineWriter() = default;

bool KitLineWriter::Create(const std::string& path, const ik::FileDescriptor& desc,
                           uint32_t bits_per_pixel, uint32_t x_dpi, uint32_t y_dpi) {
    // Held locally until the resolution is set too, so a half-prepared file never becomes the open
    // one.
    std::unique_ptr<ik::FileWriter> file;
    if (ik::FileWriter::create(path, desc, &file) != ik::kOk ||
        file->set_resolution(x_dpi, y_dpi) != ik::kOk)
        return false;
    file_ = std::move(file);
    width_ = desc.width;
    // This is the depth of the incoming rows, which can differ from desc.bits.
    bits_ = bits_per_pixel;
    next_row_ = 0;
    return true;
}

bool KitLineWriter::TakesBand(uint32_t first_row, uint32_t row_count, std::span<const uint8_t> rows,
                              uint32_t bytes_per_row) const {
    // After rows 0 to 15 only a band starting at 16 is taken. The zero test guards the division.
    return file_ && row_count != 0 && bytes_per_row != 0 && first_row == next_row_ &&
           rows.size() / bytes_per_row >= row_count;
}

int32_t KitLineWriter::WriteNatural(uint32_t row_count, std::span<const uint8_t> rows,
                                    uint32_t bytes_per_row, bool rgb) {
    const size_t ls = rgb ? size_t(width_) * 3 : file_->line_size();
    std::vector<uint8_t> lines;
    if (!osglue::guarded(
            [&] {
                lines.resize(ls * row_count);
                return true;
            },
            [] { return false; }))
        return kStatusWriteFailed;
    for (uint32_t i = 0; i < row_count; ++i)
        NaturalRow(lines.data() + ls * i, rows.data() + size_t(bytes_per_row) * i, bytes_per_row,
                   width_, bits_, rgb);
    if (file_->write_lines(lines.data(), row_count) != ik::kOk)
        return kStatusWriteFailed;
    next_row_ += row_count;
    return kStatusOk;
}

int32_t KitLineWriter::Close() {
    if (!file_)
        return kStatusOk;
    const int32_t rc = file_->close();
    // Dropped even when the close failed, so a second Close returns kStatusOk.
    file_.reset();
    return rc == ik::kOk ? kStatusOk : kStatusCloseFailed;
}

} // namespace orvl::scanfiles
