// Bilinear enlargement (both directions up) with 8-bit fixed-point weights.
#pragma once

#include <array>
#include <vector>

#include "rescaler/scaler.h"

namespace orvl::rescaler {

class BilinearScaler final : public Scaler {
public:
    // x and y are output/input ratios above 1. Throws std::bad_alloc.
    BilinearScaler(Ratio x, Ratio y, std::uint32_t in_width, std::uint32_t out_width);
    bool next_row(RowFeed& feed, std::uint8_t* out) override;

    // Bytes of the tables for these ratios and widths.
    static std::uint64_t table_bytes(Ratio x, Ratio y, std::uint32_t in_width,
                                     std::uint32_t out_width);
    // The four weights (upper left, upper right, lower left, lower right) of
    // the phase pair, scaled to 256.
    const std::array<std::uint16_t, 4>& weights(std::int64_t py, std::int64_t px) const {
        return weights_[static_cast<std::size_t>(py * x_.num + px)];
    }

private:
    // The input row r, or the last row when the input has run out; null when
    // r has not been entered yet.
    const std::uint8_t* row(std::int64_t r, RowFeed& feed);

    Ratio x_, y_;
    std::uint32_t in_width_, out_width_;
    std::vector<std::array<std::uint16_t, 4>> weights_; // [py][px]
    std::vector<std::uint32_t> pos_, phase_;            // per output column
    std::vector<std::uint8_t> slot_[2];                 // two input rows, one pixel extra
    std::int64_t slot_row_[2] = {-1, -1};
    std::int64_t taken_ = 0; // input rows taken
    std::int64_t k_ = 0;     // next output row
};

} // namespace orvl::rescaler
