// The converter behind CVT_Page_API: input handling, the adaptive first pass,
// scaling, tone curve, binarisation, fitting to the requested width and the
// hand-out of lines, as a state machine driven by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rescaler/bilevel_halver.h"
#include "rescaler/bilevel_lookup.h"
#include "rescaler/binariser.h"
#include "rescaler/geometry.h"
#include "rescaler/scaler.h"

namespace orvl::rescaler {

struct ConverterParams {
    std::uint32_t input_type = 0; // 0 grey, 1 bilevel
    std::uint32_t in_height = 0, in_width = 0;
    std::uint32_t unit = 2;
    std::uint32_t in_xres = 0, in_yres = 0, out_xres = 0, out_yres = 0;
    std::uint32_t out_width = 0, out_height = 0; // requested, 0 = computed
    std::int32_t bin_mode = -1, curve_mode = -1, level = 0;
    // Bilevel pages scaled with a fixed threshold are scaled on packed bits
    // (area reduction or bilinear enlargement in both directions); false
    // takes the byte-per-pixel path (for tests that compare the two).
    bool packed_bits = true;
};

class PageConverter final : private RowFeed, private ChangeFeed {
public:
    // Never throws: a failed set-up leaves state 5 (memory) or 6 (parameters).
    explicit PageConverter(const ConverterParams& p) noexcept;
    ~PageConverter() override;

    int enter_line(const void* data, std::uint32_t length) noexcept;
    int next_output(void* buffer, std::uint32_t size, std::uint32_t* length) noexcept;
    int output_definition(std::uint32_t* height, std::uint32_t* width, std::uint32_t* xres,
                          std::uint32_t* yres, std::uint32_t* unit) const noexcept;
    int state() const noexcept { return state_; }

    // For tests: the geometry and the effective parameters after defaults.
    const Geometry& geometry() const { return geo_; }
    int bin_mode() const { return bin_mode_; }
    int curve_mode() const { return curve_mode_; }
    int level() const { return level_; }
    const std::uint8_t* curve() const { return has_curve_ ? curve_ : nullptr; }
    bool packed() const { return halver_ != nullptr || lookup_ != nullptr; }

private:
    void set_up(const ConverterParams& p);
    void load_input(const void* data, std::uint32_t length);
    void end_first_pass();
    void make_binariser();
    void make_halver();
    bool halver_row(); // false: an input row is needed first
    void produce();
    void make_white_line();
    std::uint32_t final_width() const { return req_width_ ? req_width_ : geo_.out_width; }
    std::uint32_t final_height() const { return req_height_ ? req_height_ : geo_.out_height; }

    // RowFeed, ChangeFeed
    const std::uint8_t* take() override;
    const std::uint32_t* take_changes(std::size_t& n) override;
    bool exhausted() const override;

    int state_ = 6;
    std::uint32_t input_type_ = 0;
    std::uint32_t in_width_ = 0, in_height_ = 0;
    std::uint32_t unit_ = 2;
    std::uint32_t req_width_ = 0, req_height_ = 0;
    Geometry geo_;
    int bin_mode_ = 0, curve_mode_ = 0, level_ = 0;
    bool adaptive_ = false; // first pass still to run
    bool started_ = false;  // a line has been entered

    std::uint64_t lines_in_ = 0, lines_out_ = 0;
    std::vector<std::uint8_t> input_;    // 4 x input width bytes, the row in front
    std::vector<std::uint32_t> scratch_; // a bilevel line's change list
    std::uint64_t max_line_bytes_ = 0;   // longest line EnterInputLine takes
    bool pending_ = false;
    std::vector<std::uint32_t> changes_; // room for the widest line + 2
    std::size_t change_count_ = 0;
    bool line_ready_ = false;

    bool has_curve_ = false;
    std::uint8_t curve_[256] = {};
    std::vector<std::uint64_t> histogram_;
    std::unique_ptr<Scaler> scaler_;
    std::unique_ptr<Binariser> binariser_;
    std::unique_ptr<BilevelHalver> halver_; // the packed-bit path for halving
    std::unique_ptr<BilevelLookup> lookup_; // the packed-bit path for other ratios
    std::size_t scratch_count_ = 0;         // entries of the bilevel line in scratch_
    bool packed_bits_ = true;
    std::vector<std::uint8_t> scaled_; // one scaled row
};

} // namespace orvl::rescaler
