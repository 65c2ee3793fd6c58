// Bilinear enlargement.
#include "rescaler/bilinear_scaler.h"

#include <algorithm>
#include <cstring>

#include "rescaler/change_list.h"

namespace orvl::rescaler {

// Enlarges grey rows by blending four neighbouring input pixels per output pixel with integer
// weights summing to about 256. The constructor works out a weight set for each phase pair and an
// input position and phase for each column, so next_row only looks up and multiplies. Input is
// pulled on demand through row(), which keeps the two latest rows in slots shared between calls.
std::uint64_t BilinearScaler::table_bytes(Ratio x, Ratio y, std::uint32_t in_width,
                                          std::uint32_t out_width) {
    return static_cast<std::uint64_t>(x.num) * static_cast<std::uint64_t>(y.num) * 8 +
           std::uint64_t{out_width} * 8 + (std::uint64_t{in_width} + 1) * 2;
}

BilinearScaler::BilinearScaler(Ratio x, Ratio y, std::uint32_t in_width, std::uint32_t out_width)
    : x_(x), y_(y), in_width_(in_width), out_width_(out_width) {
    const std::int64_t X = x.num, Y = y.num;
    weights_.resize(static_cast<std::size_t>(X * Y));
    const float scale = 256.0f / static_cast<float>(X * Y);
    auto w = [scale](std::int64_t a, std::int64_t b) {
        return static_cast<std::uint16_t>(static_cast<float>(a * b) * scale + 0.5f);
    };
    for (std::int64_t py = 0; py < Y; ++py)
        for (std::int64_t px = 0; px < X; ++px)
            weights_[static_cast<std::size_t>(py * X + px)] = {w(Y - py, X - px), w(Y - py, px),
                                                               w(py, X - px), w(py, px)};

    pos_.resize(out_width);
    phase_.resize(out_width);
    // At 3/2, column 2 gives t = 4: pixel 1, phase 1, so pixels 1 and 2 blend 2:1.
    for (std::uint32_t m = 0; m < out_width; ++m) {
        std::int64_t t = static_cast<std::int64_t>(m) * x.den;
        std::int64_t pos = t / X;
        pos_[m] = static_cast<std::uint32_t>(std::min<std::int64_t>(pos, in_width - 1));
        phase_[m] = static_cast<std::uint32_t>(t % X);
    }
    for (auto& s : slot_)
        s.assign(std::size_t{in_width} + 1, kWhite);
}

// Rows already taken stay in the slots when the feed has none pending, so a later call resumes
// there. Rows must be asked for in rising order.
const std::uint8_t* BilinearScaler::row(std::int64_t r, RowFeed& feed) {
    while (taken_ <= r && !feed.exhausted()) {
        const std::uint8_t* in = feed.take();
        if (!in)
            return nullptr;
        int s = slot_row_[0] <= slot_row_[1] ? 0 : 1; // the older row makes room
        std::memcpy(slot_[s].data(), in, in_width_);
        // The copied last pixel lets next_row read p + 1 at the right edge.
        slot_[s][in_width_] = in[in_width_ - 1];
        slot_row_[s] = taken_++;
    }
    for (int s = 0; s < 2; ++s)
        if (slot_row_[s] == r)
            return slot_[s].data();
    // The input has run out: the last row stands in.
    return slot_[slot_row_[0] >= slot_row_[1] ? 0 : 1].data();
}

// k_ advances only after a full row, so a false return can be retried once more input is entered.
bool BilinearScaler::next_row(RowFeed& feed, std::uint8_t* out) {
    const std::int64_t t = k_ * y_.den;
    const std::int64_t upper_row = t / y_.num;
    const std::int64_t py = t % y_.num;
    const std::uint8_t* upper = row(upper_row, feed);
    if (!upper)
        return false;
    const std::uint8_t* lower = upper;
    // At phase 0 the lower weights are 0, so the row below need not have arrived.
    if (py != 0) {
        lower = row(upper_row + 1, feed);
        if (!lower)
            return false;
        upper = row(upper_row, feed); // still held: only rows above it were dropped
    }
    const auto* wrow = &weights_[static_cast<std::size_t>(py * x_.num)];
    for (std::uint32_t m = 0; m < out_width_; ++m) {
        const std::uint32_t p = pos_[m];
        const auto& w = wrow[phase_[m]];
        unsigned v =
            (upper[p] * w[0] + upper[p + 1] * w[1] + lower[p] * w[2] + lower[p + 1] * w[3]) >> 8;
        // Rounding can lift a weight sum to 258 (32 by 16 phases, px = py = 1: 233 + 8 + 16 + 1);
        // white then gives 256, which would wrap to black uncapped.
        out[m] = static_cast<std::uint8_t>(std::min(v, 255u));
    }
    ++k_;
    return true;
}

} // namespace orvl::rescaler
