// Area-averaging reduction (both directions down by the same ratio): blocks
// of den x den input pixels become num x num output pixels.
#pragma once

#include <vector>

#include "rescaler/scaler.h"

namespace orvl::rescaler {

class AreaScaler final : public Scaler {
public:
    // r is the output/input ratio below 1. Throws std::bad_alloc.
    AreaScaler(Ratio r, std::uint32_t in_width, std::uint32_t out_width);
    bool next_row(RowFeed& feed, std::uint8_t* out) override;

    // Bytes of the tables and the block buffer for this ratio and these widths.
    static std::uint64_t table_bytes(Ratio r, std::uint32_t in_width, std::uint32_t out_width);

    // Input pixels covered by output pixel j of a block (consecutive, from
    // the block's start), each with its share of the pixel's area.
    struct Cover {
        int offset;
        float fraction;
    };
    static std::vector<Cover> coverage(Ratio r, int j);
    // The weights (sum 256, rows of the cover of i, columns of the cover of j)
    // of output pixel (i, j) of a block.
    std::vector<int> weights(int i, int j) const;

private:
    void load_row(int slot, const std::uint8_t* in);

    int num_, den_;
    std::uint32_t in_width_, out_width_;
    std::size_t padded_width_;
    std::vector<std::vector<Cover>> cover_;     // per position in a block
    std::vector<std::uint16_t> weights_;        // per (i, j): ky x kx weights
    std::vector<std::size_t> weight_at_;        // per (i, j): first weight
    std::vector<std::uint8_t> block_;           // den rows of padded_width_
    std::vector<std::uint32_t> first_x_;        // per output column: its first input pixel
    std::vector<std::uint32_t> column_j_;       // per output column: its position in a block
    std::vector<std::uint32_t> kx_;             // per position in a block: pixels covered
    std::vector<const std::uint8_t*> row_ptrs_; // the rows of the output row in hand
    int loaded_ = 0;                            // rows of the block loaded
    int out_row_ = 0;                           // next output row of the block
};

} // namespace orvl::rescaler
