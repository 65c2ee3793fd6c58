// Scaling bilevel rows with a fixed threshold on packed bits: the colour of
// each output pixel is looked up from the bits of the input pixels it covers,
// in a table made from the area or bilinear scaler's own weights and the
// binariser's threshold, so a page is never expanded to a byte per pixel and
// the lines are exactly those of the byte path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rescaler/geometry.h"

namespace orvl::rescaler {

class ThresholdBinariser;

// Where the packed scaler gets its input rows, as change lists.
class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
    // The pending input row's change list (n entries), now consumed; null
    // when no row is pending.
    virtual const std::uint32_t* take_changes(std::size_t& n) = 0;
    // True when every row of the page has been taken.
    virtual bool exhausted() const = 0;
};

class BilevelLookup {
public:
    // Largest table the lookup sets up; ratios that need more take the byte
    // path.
    static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 20;

    // The lookup for this geometry and threshold, or null when the geometry
    // is neither an area reduction nor a bilinear enlargement or its table
    // would be too large. Throws std::bad_alloc.
    static std::unique_ptr<BilevelLookup> make(const Geometry& g, std::uint32_t in_width,
                                               const ThresholdBinariser& bin);

    // Writes the next output row as a change list over the output width (room
    // for out_width + 1 entries) and its entry count to n. False when an
    // input row is needed that has not been entered yet.
    bool next_row(ChangeFeed& feed, std::uint32_t* out, std::size_t& n);

private:
    enum class Kind { Area, Bilinear };
    BilevelLookup() = default;

    bool area_rows(ChangeFeed& feed);
    const std::uint64_t* bilinear_row(std::int64_t r, ChangeFeed& feed);
    void load(std::vector<std::uint64_t>& row, const std::uint32_t* changes, std::size_t n) const;
    std::size_t emit(int i, const std::uint64_t* const* rows, std::uint32_t* out) const;
    std::size_t emit_blocks(int i, const std::uint64_t* const* rows, std::uint32_t* out);
    void make_block_tables(const std::vector<std::uint32_t>& offsets,
                           const std::vector<std::uint32_t>& phases, std::uint32_t step,
                           std::uint32_t span);

    Kind kind_ = Kind::Area;
    std::uint32_t in_width_ = 0, out_width_ = 0;
    std::size_t words_ = 0; // 64-bit words of a packed row, padding included

    // Per position i of an output row in its cycle: the input rows it covers
    // (offsets in an area block), and per output column: its first input
    // pixel and its position j in the column cycle.
    std::vector<std::vector<int>> row_offsets_;
    std::vector<std::uint32_t> first_x_, column_j_;
    std::vector<std::uint32_t> kx_; // per j: input pixels covered
    int cycle_j_ = 1;
    // Per (i, j): where its table starts; an entry per pattern of covered
    // pixels (black = 1, row a pixel b at bit a * kx + b), 1 for black.
    std::vector<std::size_t> table_at_;
    std::vector<std::uint8_t> table_;
    // Per i: the colour of a cover all white / all black, when every j
    // agrees (0 white, 1 black, -1 not the same for all).
    std::vector<int> all_white_, all_black_;

    // Where every output pixel of a column cycle covers only input pixels of
    // its block (step pixels, span of them read with the overlap): per i, a
    // table from the block's pixels (row a pixel b at bit a * span + b) to
    // the cycle's output pixels (pixel j at bit j).
    bool blocks_ = false;
    std::uint32_t step_ = 0, span_ = 0;
    std::vector<std::size_t> block_at_;
    std::vector<std::uint16_t> block_table_;
    std::vector<std::uint64_t> any_; // the covered rows ORed: black anywhere

    // Area: a block of den rows; bilinear: two rows and their indexes.
    std::vector<std::vector<std::uint64_t>> rows_;
    int den_ = 1, num_ = 1;
    int loaded_ = 0, out_row_ = 0;
    Ratio ry_;
    std::int64_t slot_row_[2] = {-1, -1};
    std::int64_t taken_ = 0, k_ = 0;
};

} // namespace orvl::rescaler
