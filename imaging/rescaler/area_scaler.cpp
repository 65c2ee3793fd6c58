// Area-averaging reduction.
#include "rescaler/area_scaler.h"

#include <algorithm>
#include <cstring>

#include "rescaler/change_list.h"
#include "rescaler/row_runs.h"

namespace orvl::rescaler {

namespace {

// Halving (1/2): the four weights are the same for every output pixel and sum
// to 256, so the result never exceeds 255. Kept free of aliasing so that the
// compiler vectorises it.
void halve_row(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
               std::uint8_t* __restrict out, std::size_t width, const std::uint16_t* w) {
    const std::uint16_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (std::size_t m = 0; m < width; ++m) {
        // At most 255 * 256 + 128 = 65408, which fits 16 bits, so the cast loses nothing. Two
        // white and two black pixels at weights of 64 give 32640 + 128 = 32768, and the shift
        // makes that 128.
        const std::uint16_t sum = static_cast<std::uint16_t>(
            r0[2 * m] * w0 + r0[2 * m + 1] * w1 + r1[2 * m] * w2 + r1[2 * m + 1] * w3 + 128);
        out[m] = static_cast<std::uint8_t>(sum >> 8);
    }
}

std::size_t padded_width(Ratio r, std::uint32_t in_width, std::uint32_t out_width) {
    // Counts a block more than the full ones, so a partly used last block has all its columns.
    // With ratio 2/5, 100 output and 250 input pixels this is 51 blocks, 255 pixels, and 260 with
    // the extra den below. The sums are 64-bit so that wide pages don't wrap.
    std::uint64_t blocks = std::uint64_t{out_width} / r.num + 1;
    std::uint64_t need = blocks * r.den;
    return static_cast<std::size_t>(std::max<std::uint64_t>(need, in_width) + r.den);
}

} // namespace

std::vector<AreaScaler::Cover> AreaScaler::coverage(Ratio r, int j) {
    // Input pixels per output pixel. For ratio 2/5 it is 2.5: output 0 covers pixels 0 and 1 fully
    // and half of 2, output 1 covers the other half of 2 and all of 3 and 4.
    const float s = static_cast<float>(r.den) / static_cast<float>(r.num);
    const float start = static_cast<float>(j) * s;
    const float end = start + s;
    std::vector<Cover> c;
    const int first = static_cast<int>(start);
    // The small margin keeps a rounding error in `end` from adding a pixel with next to no share.
    for (int idx = first; static_cast<float>(idx) + 0.001f < end; ++idx) {
        float f = 1.0f;
        // With a ratio below 1 a cover is longer than one pixel, so it can't start and end in the
        // same pixel, and the two partial cases never meet.
        if (idx == first)
            f = 1.0f - (start - static_cast<float>(idx));
        else if (end < static_cast<float>(idx) + 1.0f)
            f = end - static_cast<float>(idx);
        c.push_back({idx, f});
    }
    return c;
}

std::uint64_t AreaScaler::table_bytes(Ratio r, std::uint32_t in_width, std::uint32_t out_width) {
    // Each output pixel of a block covers at most den / num + 2 pixels a side.
    std::uint64_t side = static_cast<std::uint64_t>(r.den / r.num + 2);
    // The weights of all num x num positions together number at most this value squared, at two
    // bytes each. Ratio 2/5 gives a side of 4, so 8 * 8 * 2 = 128 bytes.
    std::uint64_t per_block = static_cast<std::uint64_t>(r.num) * side;
    return per_block * per_block * 2 +
           static_cast<std::uint64_t>(r.den) * padded_width(r, in_width, out_width) +
           std::uint64_t{out_width} * 4;
}

AreaScaler::AreaScaler(Ratio r, std::uint32_t in_width, std::uint32_t out_width)
    : num_(static_cast<int>(r.num)), den_(static_cast<int>(r.den)), in_width_(in_width),
      out_width_(out_width), padded_width_(padded_width(r, in_width, out_width)) {
    cover_.reserve(num_);
    for (int j = 0; j < num_; ++j)
        cover_.push_back(coverage(r, j));

    const float s = static_cast<float>(den_) / static_cast<float>(num_);
    weight_at_.resize(static_cast<std::size_t>(num_) * num_);
    for (int i = 0; i < num_; ++i) {
        for (int j = 0; j < num_; ++j) {
            // Taken before the weights are appended, so it points at the first of them. They go in
            // row by row, the order in which next_row reads them back.
            weight_at_[static_cast<std::size_t>(i) * num_ + j] = weights_.size();
            std::size_t first = weights_.size();
            int sum = 0;
            for (const Cover& cy : cover_[i]) {
                for (const Cover& cx : cover_[j]) {
                    float frac = cy.fraction * cx.fraction;
                    // Share of the s x s area in units of 1/256, rounded. For ratio 2/5 at (0, 0)
                    // a full pixel gets 41, a half 20 and a quarter 10; the nine add up to 254, so
                    // the sweep below raises the first two to 42.
                    int w = static_cast<int>(frac * 256.0f / (s * s) + 0.5f);
                    weights_.push_back(static_cast<std::uint16_t>(w));
                    sum += w;
                }
            }
            // Bring the sum to exactly 256: a shortfall one unit per weight
            // from the first, an excess one unit per nonzero weight, in sweeps.
            std::size_t last = weights_.size();
            // Without this an empty cover would loop forever below, as there is no weight to
            // raise.
            if (first == last)
                continue;
            while (sum < 256)
                for (std::size_t k = first; k < last && sum < 256; ++k, ++sum)
                    ++weights_[k];
            while (sum > 256)
                for (std::size_t k = first; k < last && sum > 256; ++k)
                    if (weights_[k] > 0) {
                        // Only nonzero weights are lowered, because an unsigned zero would wrap to
                        // 65535.
                        --weights_[k];
                        --sum;
                    }
        }
    }
    // Starts white, so if the input ends before its first row, the row repeated by next_row is a
    // white one.
    block_.assign(static_cast<std::size_t>(den_) * padded_width_, kWhite);
    std::size_t most_rows = 0;
    for (const auto& c : cover_)
        most_rows = std::max(most_rows, c.size());
    row_ptrs_.resize(most_rows);
    for (const auto& c : cover_)
        kx_.push_back(static_cast<std::uint32_t>(c.size()));
    first_x_.resize(out_width);
    column_j_.resize(out_width);
    for (std::uint32_t m = 0; m < out_width; ++m) {
        column_j_[m] = m % num_;
        // For ratio 2/5, output column 3 is position 1 of block 1: 1 * 5 + 2 = input pixel 7. The
        // product is taken in 64 bits before it is narrowed.
        first_x_[m] = static_cast<std::uint32_t>((m / num_) * std::uint64_t(den_) +
                                                 cover_[column_j_[m]].front().offset);
    }
}

std::vector<int> AreaScaler::weights(int i, int j) const {
    std::size_t at = weight_at_[static_cast<std::size_t>(i) * num_ + j];
    // The weights of one position are consecutive, as many as the rows of its cover times the
    // columns.
    std::size_t n = cover_[i].size() * cover_[j].size();
    return {weights_.begin() + at, weights_.begin() + at + n};
}

void AreaScaler::load_row(int slot, const std::uint8_t* in) {
    std::uint8_t* dst = &block_[static_cast<std::size_t>(slot) * padded_width_];
    std::memcpy(dst, in, in_width_);
    // Repeats the last pixel up to the padded width, so covers at the right edge average real
    // colour and not stale bytes. It reads in[in_width_ - 1], so the width must be at least 1.
    std::memset(dst + in_width_, in[in_width_ - 1], padded_width_ - in_width_);
}

bool AreaScaler::next_row(RowFeed& feed, std::uint8_t* out) {
    // Input is taken only at the start of a block; the other num - 1 output rows come from the
    // rows already held.
    if (out_row_ == 0) {
        while (loaded_ < den_) {
            if (const std::uint8_t* in = feed.take()) {
                load_row(loaded_, in);
            } else if (feed.exhausted()) {
                // Out of input inside a block: the previous row again (the
                // last row of the previous block when the block is empty).
                int prev = loaded_ > 0 ? loaded_ - 1 : den_ - 1;
                // With den = 1 the row to repeat is the slot itself, and memcpy must not be given
                // overlapping areas.
                if (prev != loaded_)
                    std::memcpy(&block_[static_cast<std::size_t>(loaded_) * padded_width_],
                                &block_[static_cast<std::size_t>(prev) * padded_width_],
                                padded_width_);
            } else {
                // Nothing has been written to `out`, and loaded_ keeps its count, so the next call
                // goes on filling the same block.
                return false;
            }
            ++loaded_;
        }
    }

    // The rows this output row covers; a cover reaching past the block (only
    // from rounding) reads the block's last row.
    const int i = out_row_;
    const auto& cy = cover_[i];
    const std::size_t ky = cy.size();
    const std::uint8_t** rowp = row_ptrs_.data();
    for (std::size_t a = 0; a < ky; ++a)
        rowp[a] =
            &block_[static_cast<std::size_t>(std::min(cy[a].offset, den_ - 1)) * padded_width_];
    const std::size_t* wat = &weight_at_[static_cast<std::size_t>(i) * num_];
    const std::uint16_t* weights = weights_.data();
    const std::uint32_t* first_x = first_x_.data();
    const std::uint32_t* column_j = column_j_.data();
    const std::uint32_t* kx_of = kx_.data();
    const std::uint32_t width = out_width_;

    auto pixel = [&](std::uint32_t m) -> std::uint8_t {
        const std::uint32_t j = column_j[m];
        const std::uint32_t x = first_x[m];
        const std::uint16_t* w = weights + wat[j];
        const std::size_t kx = kx_of[j];
        unsigned sum;
        // The common 2 x 2 cover written out; it gives the same sum as the general loop below.
        if (kx == 2 && ky == 2) {
            sum = rowp[0][x] * w[0] + rowp[0][x + 1] * w[1] + rowp[1][x] * w[2] +
                  rowp[1][x + 1] * w[3];
        } else {
            sum = 0;
            for (std::size_t a = 0; a < ky; ++a) {
                const std::uint8_t* p = rowp[a] + x;
                for (std::size_t b = 0; b < kx; ++b)
                    sum += p[b] * *w++;
            }
        }
        // Adding 128 rounds to the nearest value. With weights that sum to 256 the result stays
        // within 255, as (65280 + 128) >> 8 is 255.
        return static_cast<std::uint8_t>(std::min((sum + 128) >> 8, 255u));
    };
    // Pixels all of one value average to that value (the weights sum to 256),
    // so spans of eight output pixels over all-white or all-black input are
    // filled without weighting.
    auto uniform = [&](std::uint32_t start, std::uint32_t end, std::uint8_t v) {
        // Each covered row has to hold the value over the whole span; one row that breaks off
        // earlier sends all eight pixels to the weighted path.
        for (std::size_t a = 0; a < ky; ++a)
            if (skip_run(rowp[a], start, end, v) != end)
                return false;
        return true;
    };
    std::uint32_t m = 0;
    if (num_ == 1 && den_ == 2) {
        // Halving: one set of four weights for every pixel.
        halve_row(rowp[0], rowp[1], out, width, weights + wat[0]);
        // Leaves nothing for the two loops below, so a halved row is finished here.
        m = width;
    }
    for (; m + 8 <= width; m += 8) {
        const std::uint32_t start = first_x[m];
        // One past the last input pixel that the eight covers touch. For ratio 2/5 and m = 0,
        // output 7 starts at 3 * 5 + 2 = 17 and covers 3 pixels, so the span is 0 to 20.
        const std::uint32_t end = first_x[m + 7] + kx_of[column_j[m + 7]];
        const std::uint8_t v = rowp[0][start];
        if ((v == kWhite || v == kBlack) && uniform(start, end, v)) {
            std::memset(out + m, v, 8);
            continue;
        }
        for (std::uint32_t k = m; k < m + 8; ++k)
            out[k] = pixel(k);
    }
    // The last pixels, fewer than eight, are weighted one by one.
    for (; m < width; ++m)
        out[m] = pixel(m);
    if (++out_row_ == num_) {
        out_row_ = 0;
        // Only the count is reset. The rows stay in block_, since the last one is repeated if the
        // input ends before the next block gets a row.
        loaded_ = 0;
    }
    return true;
}

} // namespace orvl::rescaler
