// Binarisers: one scaled grey row in, one change list over the row's width
// out (white where the value is greater than the level).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::rescaler {

class Binariser {
public:
    virtual ~Binariser() = default;
    // Binarises width samples (the curve, when given, applied to each) into
    // out, which has room for width + 1 entries; returns the entry count.
    virtual std::size_t binarise(const std::uint8_t* row, std::uint32_t* out) = 0;
};

class ThresholdBinariser final : public Binariser {
public:
    ThresholdBinariser(std::uint32_t width, int level, const std::uint8_t* curve);
    std::size_t binarise(const std::uint8_t* row, std::uint32_t* out) override;
    // Whether a scaled value becomes white.
    bool white(std::uint8_t value) const { return white_[value]; }

private:
    std::uint32_t width_;
    bool white_[256]; // per input value, after the curve
    int cut_;         // white is "value >= cut_" (0 to 256), or -1 when it is not
};

// Error diffusion with one of ten weight triples (right, below, below-right)
// per pixel, chosen from a list of 500 random picks made when the page starts.
class ErrorDiffusion final : public Binariser {
public:
    // The generator is the converter's own, seeded with kSeed, so a page
    // always comes out the same.
    static constexpr std::uint32_t kSeed = 5489u;
    static constexpr int kPicks = 500;
    static constexpr int kMaxMagnitude = 999;

    ErrorDiffusion(std::uint32_t width, int level, const std::uint8_t* curve);
    std::size_t binarise(const std::uint8_t* row, std::uint32_t* out) override;

    // The share of an error of magnitude c (0 to 999) for a weight of w tenths.
    static int share(int c, int w);
    const std::vector<std::uint8_t>& picks() const { return picks_; }

private:
    std::uint32_t width_;
    int level_;
    std::uint8_t curve_[256];
    std::vector<int> err_cur_, err_next_; // width + 2, the last slot absorbs the edge
    std::vector<std::uint8_t> picks_;     // triple index per pick
    std::size_t pick_at_ = 1;             // the list starts with its second entry
};

} // namespace orvl::rescaler
