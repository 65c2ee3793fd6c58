// Whole rows from a scanner's reads of any length.
#include <algorithm>

#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

// Cuts a byte stream into rows. A read first completes the row left over from the last one, then
// passes on its whole rows without copying them, and keeps the tail for the next read. With
// 100-byte rows, a read of 250 bytes gives rows 0 and 1 and leaves 50 pending.
RowJoiner::RowJoiner(uint32_t bytes_per_row, uint32_t max_rows)
    : bytes_per_row_(bytes_per_row), max_rows_(max_rows) {
    partial_.reserve(bytes_per_row);
}

int32_t RowJoiner::Add(std::span<const uint8_t> bytes, const Sink& sink) {
    if (bytes_per_row_ == 0)
        return kStatusOk;
    auto emit = [&](std::span<const uint8_t> rows, uint32_t count) -> int32_t {
        // With a limit of 5 and 4 rows done, a band of 3 is cut to 1.
        if (max_rows_)
            count = std::min(count, max_rows_ > rows_done_ ? max_rows_ - rows_done_ : 0);
        if (count == 0)
            return kStatusOk;
        const uint32_t first = rows_done_;
        rows_done_ += count;
        return sink(first, count, rows.first(size_t(count) * bytes_per_row_), bytes_per_row_);
    };
    if (!partial_.empty()) {
        const size_t take = std::min(bytes.size(), bytes_per_row_ - partial_.size());
        partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (partial_.size() < bytes_per_row_)
            return kStatusOk;
        const int32_t rc = emit(partial_, 1);
        // Cleared only after the sink has run, because the sink reads the row from this buffer.
        partial_.clear();
        if (rc != kStatusOk)
            return rc;
    }
    const size_t whole = bytes.size() / bytes_per_row_;
    if (whole > 0) {
        const int32_t rc = emit(bytes, uint32_t(whole));
        bytes = bytes.subspan(whole * bytes_per_row_);
        if (rc != kStatusOk)
            return rc;
    }
    partial_.assign(bytes.begin(), bytes.end());
    return kStatusOk;
}

} // namespace orvl::scanfiles
