// Halving a bilevel page straight from its change lists: each 2 x 2 block of
// input pixels becomes one output pixel, black when enough of the four are
// black, without expanding a row to a byte per pixel. It gives exactly what
// the area scaler and the threshold binariser give together for a 1:2
// reduction in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::rescaler {

class BilevelHalver {
public:
    // `black_from`: an output pixel is black when at least this many of its
    // four input pixels are black (0: always, 5: never). Throws
    // std::bad_alloc.
    BilevelHalver(std::uint32_t in_width, std::uint32_t out_width, int black_from);

    // The threshold for a binariser that turns the averaged grey value of a
    // block into white exactly when `white(value)`; -1 when blackness does
    // not grow with the count of black pixels (no single threshold).
    template <class White> static int threshold_of(White white) {
        int from = 5;
        bool ended = false; // a count that stays white was met
        for (int black = 4; black >= 0; --black) {
            if (white(block_value(4 - black))) {
                ended = true;
            } else {
                if (ended)
                    return -1;
                from = black;
            }
        }
        return from;
    }
    // The area scaler's value of a block with `white` of its four pixels
    // white (weights of 64 each, rounded).
    static std::uint8_t block_value(int white) {
        return static_cast<std::uint8_t>((white * 255 * 64 + 128) >> 8);
    }

    // Rows of the current block still to come: 2, 1 or 0.
    int rows_wanted() const { return 2 - loaded_; }
    // The next input row of the block, as a change list of n entries.
    void load(const std::uint32_t* changes, std::size_t n);
    // Out of input inside a block: the previous row again (the last row of
    // the previous block when the block is empty).
    void repeat();
    // The block's output row as a change list over the output width (room
    // for out_width + 1 entries); returns the entry count.
    std::size_t emit(std::uint32_t* out);

private:
    std::uint32_t in_width_, out_width_;
    int black_from_;
    std::size_t words_; // 64-bit words of a packed row of 2 x out_width pixels
    std::array<std::vector<std::uint64_t>, 2> rows_; // black = 1, pixel x at bit x % 64
    int loaded_ = 0;
};

} // namespace orvl::rescaler
