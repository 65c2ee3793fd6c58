// Halving bilevel rows on packed bits.
#include "rescaler/bilevel_halver.h"

#include "rescaler/change_list.h"

#include <algorithm>
#include <cstring>

namespace orvl::rescaler {

namespace {

// Bits 0, 2, 4 and so on: one lane for each pair of neighbouring input pixels, and so for each
// output pixel.
constexpr std::uint64_t kEven = 0x5555555555555555ULL;

// Sets bits [from, to) of a packed row to one.
void set_bits(std::uint64_t* row, std::uint32_t from, std::uint32_t to) {
    if (from >= to)
        return;
    // Works from the last pixel inside the range, so no shift reaches 64. For [60, 70) the head is
    // bits 60 to 63 of word 0 and the tail bits 0 to 5 of word 1.
    std::size_t first = from / 64, last = (to - 1) / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    for (std::size_t w = first + 1; w < last; ++w)
        row[w] = ~std::uint64_t{0};
    row[last] |= tail;
}

bool bit(const std::uint64_t* row, std::uint32_t x) {
    return (row[x / 64] >> (x % 64)) & 1u;
}

// The even bits of a word, packed into its low 32 bits.
std::uint64_t even_bits(std::uint64_t x) {
    // Each step closes the gaps between groups of bits and doubles their size: 0101 becomes 0011
    // in the first one.
    x &= kEven;
    x = (x | (x >> 1)) & 0x3333333333333333ULL;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0FULL;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFULL;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFULL;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFULL;
    return x;
}

} // namespace

BilevelHalver::BilevelHalver(std::uint32_t in_width, std::uint32_t out_width, int black_from)
    : in_width_(in_width), out_width_(out_width), black_from_(black_from),
      words_((std::max<std::size_t>(in_width, std::size_t{out_width} * 2) + 63) / 64 + 1) {
    // All white, so a repeat before any load gives a white row.
    for (auto& r : rows_)
        r.assign(words_, 0);
}

void BilevelHalver::load(const std::uint32_t* changes, std::size_t n) {
    std::uint64_t* row = rows_[loaded_].data();
    pack_changes(changes, n, in_width_, row, words_);
    // Pixels past the width repeat the last one, as the area scaler pads.
    const std::uint32_t padded = out_width_ * 2;
    // Matters when the output needs more than the input has: 5 pixels halved to 3 read pixel 5,
    // which copies pixel 4.
    if (padded > in_width_ && bit(row, in_width_ - 1))
        set_bits(row, in_width_, padded);
    ++loaded_;
}

void BilevelHalver::repeat() {
    const int from = loaded_ > 0 ? loaded_ - 1 : 1;
    if (from != loaded_)
        rows_[loaded_] = rows_[from];
    ++loaded_;
}

std::size_t BilevelHalver::emit(std::uint32_t* out) {
    // Opens the next block. The packed rows keep their contents, which repeat() relies on.
    loaded_ = 0;
    std::size_t n = 0;
    bool black = false; // colour before the next output pixel
    const std::uint64_t* r0 = rows_[0].data();
    const std::uint64_t* r1 = rows_[1].data();
    for (std::uint32_t base = 0; base < out_width_; base += 32) {
        const std::uint64_t a = r0[base / 32], b = r1[base / 32];
        // Shifting the odd pixels down by one puts all four pixels of a block on the same even
        // bit, so 32 blocks are counted at once with plain logic.
        const std::uint64_t p0 = a & kEven, p1 = (a >> 1) & kEven;
        const std::uint64_t p2 = b & kEven, p3 = (b >> 1) & kEven;
        std::uint64_t lanes;
        switch (black_from_) {
        case 0:
            lanes = kEven;
            break;
        case 1:
            lanes = p0 | p1 | p2 | p3;
            break;
        case 2:
            // At least two of four: each pair of pixels appears in one of the terms.
            lanes = (p0 & (p1 | p2 | p3)) | (p1 & (p2 | p3)) | (p2 & p3);
            break;
        case 3:
            // At least three of four: one row fully black and at least one black pixel in the
            // other.
            lanes = (p0 & p1 & (p2 | p3)) | (p2 & p3 & (p0 | p1));
            break;
        case 4:
            lanes = p0 & p1 & p2 & p3;
            break;
        default:
            lanes = 0;
            break;
        }
        std::uint64_t px = even_bits(lanes); // output pixel base + k at bit k
        const std::uint32_t count = std::min<std::uint32_t>(32, out_width_ - base);
        if (count < 32)
            px &= (std::uint64_t{1} << count) - 1;
        // A change wherever a pixel differs from the one before it.
        std::uint64_t changes = (px ^ ((px << 1) | (black ? 1u : 0u))) & 0xFFFFFFFFULL;
        // The shift can push a black last pixel to bit `count`, which would add a change at the
        // row's end.
        if (count < 32)
            changes &= (std::uint64_t{1} << count) - 1;
        while (changes) {
            out[n++] = base + static_cast<std::uint32_t>(__builtin_ctzll(changes));
            changes &= changes - 1;
        }
        black = (px >> (count - 1)) & 1u;
    }
    // The closing entry, so a row holds at most out_width + 1.
    out[n++] = out_width_;
    return n;
}

} // namespace orvl::rescaler
