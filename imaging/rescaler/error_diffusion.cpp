// Error diffusion with randomly chosen weight triples.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>

#include "rescaler/binariser.h"

namespace orvl::rescaler {

namespace {

struct Triple {
    int right, below, below_right; // tenths
};

constexpr Triple kTriples[10] = {{5, 4, 1}, {4, 5, 1}, {4, 4, 2}, {4, 2, 4}, {2, 4, 4},
                                 {4, 3, 3}, {3, 4, 3}, {3, 3, 4}, {5, 3, 2}, {3, 5, 2}};

// c x w / 10 rounded, for c 0 to 999 and w 0 to 10, built per row as a running
// single-precision sum of c / 10. Entries are 16 bits wide: c x w / 10 reaches
// 999 and would not fit a byte from c = 511 on.
using ShareTable = std::array<std::array<std::uint16_t, 11>, ErrorDiffusion::kMaxMagnitude + 1>;

const ShareTable& share_table() {
    static const ShareTable table = [] {
        ShareTable t{};
        for (int c = 0; c <= ErrorDiffusion::kMaxMagnitude; ++c) {
            float step = static_cast<float>(c) / 10.0f;
            float sum = 0.0f;
            for (int w = 0; w <= 10; ++w) {
                t[c][w] = static_cast<std::uint16_t>(sum + 0.5f);
                sum += step;
            }
        }
        return t;
    }();
    return table;
}

} // namespace

int ErrorDiffusion::share(int c, int w) {
    return share_table()[std::clamp(c, 0, kMaxMagnitude)][std::clamp(w, 0, 10)];
}

ErrorDiffusion::ErrorDiffusion(std::uint32_t width, int level, const std::uint8_t* curve)
    : width_(width), level_(level), err_cur_(std::size_t{width} + 2, 0),
      err_next_(std::size_t{width} + 2, 0), picks_(kPicks) {
    for (int v = 0; v < 256; ++v)
        curve_[v] = curve ? curve[v] : static_cast<std::uint8_t>(v);
    std::mt19937 gen(kSeed);
    for (auto& p : picks_)
        p = static_cast<std::uint8_t>(gen() % 10);
    share_table();
}

std::size_t ErrorDiffusion::binarise(const std::uint8_t* row, std::uint32_t* out) {
    const ShareTable& table = share_table();
    int* cur = err_cur_.data();
    int* next = err_next_.data();
    std::size_t n = 0;
    bool white = true;
    for (std::uint32_t x = 0; x < width_; ++x) {
        int value = curve_[row[x]] + cur[x];
        bool is_white = value > level_;
        int err = is_white ? value - 255 : value;
        if (is_white != white) {
            out[n++] = x;
            white = is_white;
        }
        if (err != 0) {
            // Magnitudes beyond the table are spread as its largest one.
            int c = std::min(std::abs(err), kMaxMagnitude);
            const Triple& t = kTriples[picks_[pick_at_]];
            const auto& shares = table[c];
            if (err > 0) {
                cur[x + 1] += shares[t.right];
                next[x] += shares[t.below];
                next[x + 1] += shares[t.below_right];
            } else {
                cur[x + 1] -= shares[t.right];
                next[x] -= shares[t.below];
                next[x + 1] -= shares[t.below_right];
            }
        }
        if (++pick_at_ == picks_.size())
            pick_at_ = 0;
    }
    out[n++] = width_;
    // The next row's errors become current; the row after starts clean.
    err_cur_.swap(err_next_);
    std::fill(err_next_.begin(), err_next_.end(), 0);
    return n;
}

} // namespace orvl::rescaler
