// The page converter's state machine.
#include "rescaler/page_converter.h"

#include <algorithm>
#include <cstring>

#include "boundary/boundary.h"
#include "rescaler/change_list.h"
#include "rescaler/tone_curve.h"

namespace orvl::rescaler {

namespace {

// Runs one page as a state machine: enter_line stores a row and produce tries to turn it into a
// finished change list, which next_output copies out before trying for another. Rows are pulled,
// not pushed: the scaler or packed-bit path calls back through take, take_changes and exhausted,
// and pending_ marks a row not yet consumed. With an adaptive level the page is entered twice,
// first to fill a histogram and then, after a restart, to be converted. The caller follows state_
// to know whether to enter a line or fetch one.
constexpr int kStateReady = 0;
constexpr int kStateRestart = 1;
constexpr int kStateWanted = 2;
constexpr int kStateDone = 3;
constexpr int kStateNoMemory = 5;
constexpr int kStateBadParams = 6;

// 0 asks for the adaptive level; 1, 255 and negative values are rejected.
bool valid_level(int level) {
    return level == 0 || (level >= 2 && level <= 254);
}

std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFF));
}

} // namespace

// Without memory for its tables the converter is in state 5 and refuses
// every call.
PageConverter::PageConverter(const ConverterParams& p) noexcept {
    // When set_up returns normally the state it chose stands; only the fallback result false
    // replaces it with state 5.
    if (!orvl::boundary::guarded(
            [&] {
                set_up(p);
                return true;
            },
            [] { return false; }))
        state_ = kStateNoMemory;
}

PageConverter::~PageConverter() = default;

void PageConverter::set_up(const ConverterParams& p) {
    input_type_ = p.input_type;
    in_width_ = p.in_width;
    in_height_ = p.in_height;
    unit_ = p.unit;
    req_width_ = p.out_width;
    req_height_ = p.out_height;
    packed_bits_ = p.packed_bits;

    bin_mode_ = p.bin_mode;
    curve_mode_ = p.curve_mode;
    level_ = p.level;
    // One -1 is enough to replace both modes and the level, so a level of 255 passed along with it
    // does no harm. For bilevel input, bin_mode 1 together with curve_mode -1 selects level 170
    // instead of 128.
    if (p.bin_mode == -1 || p.curve_mode == -1) {
        if (input_type_ == 0) {
            bin_mode_ = 2;
            curve_mode_ = 2;
            level_ = 0;
        } else {
            level_ = p.bin_mode == 1 ? 170 : 128;
            bin_mode_ = 0;
            curve_mode_ = 0;
        }
    }

    // The failure state is set before the checks, so a plain return reports it. The same pattern
    // follows below with state 5 for the memory limits.
    state_ = kStateBadParams;
    if (!valid_level(level_) || in_width_ == 0 || in_height_ == 0)
        return;
    geo_ = compute_geometry(unit_, in_width_, in_height_, p.in_xres, p.in_yres, p.out_xres,
                            p.out_yres);
    if (!geo_.valid)
        return;

    // An adaptive page gets its curve and binariser in end_first_pass, because both depend on the
    // tones measured there.
    adaptive_ = level_ == 0;
    if (curve_mode_ > 0 && !adaptive_) {
        build_tone_curve(curve_mode_, 0, 255, curve_);
        has_curve_ = true;
    }

    state_ = kStateNoMemory;
    // The list is built at the computed width and then fitted in place to the requested one, so
    // the buffer must hold the wider of the two. The 64-bit type keeps the products below from
    // wrapping.
    const std::uint64_t widest = std::max(geo_.out_width, req_width_);
    // Rows, change lists and two rows of diffusion errors per pixel of width.
    if (std::uint64_t{in_width_} * 8 > kMaxScalerBytes || (widest + 2) * 8 > kMaxScalerBytes)
        return;
    input_.assign(std::size_t{in_width_} * 4, kWhite);
    // A bilevel line holds at most width + 1 entries (black from 0, a change
    // at every pixel, the closing width); a grey line is taken up to the
    // buffer's 4 x width bytes.
    max_line_bytes_ = std::uint64_t{in_width_} * 4;
    if (input_type_ == 1) {
        max_line_bytes_ += 4;
        scratch_.assign(std::size_t{in_width_} + 1, 0);
    }
    changes_.assign(static_cast<std::size_t>(widest) + 2, 0);
    scaled_.assign(geo_.out_width, kWhite);
    if (adaptive_)
        histogram_.assign(256, 0);
    scaler_ = make_scaler(geo_, in_width_, geo_.out_width);
    if (!scaler_)
        return;
    if (!adaptive_)
        make_binariser();

    // A one-row page reduced to half computes 0 output rows and is complete before any input.
    state_ = final_height() == 0 ? kStateDone : kStateRestart;
}

void PageConverter::make_binariser() {
    const std::uint8_t* curve = has_curve_ ? curve_ : nullptr;
    if (bin_mode_ == 0)
        binariser_ = std::make_unique<ThresholdBinariser>(geo_.out_width, level_, curve);
    else if (bin_mode_ == 2)
        binariser_ = std::make_unique<ErrorDiffusion>(geo_.out_width, level_, curve);
    // Any other mode is refused when the first line comes.
    make_halver();
}

// Must run after the binariser exists: bin_mode_ 0 is what makes the cast to ThresholdBinariser
// valid. Exact halving is tried first, and a negative threshold_of falls through to the lookup. If
// that gives null too, packed() stays false and rows take the byte path.
void PageConverter::make_halver() {
    constexpr Ratio kHalf{1, 2};
    if (!packed_bits_ || input_type_ != 1 || bin_mode_ != 0)
        return;
    const auto* t = static_cast<const ThresholdBinariser*>(binariser_.get());
    if (geo_.kind == ScalerKind::AreaAverage && geo_.x == kHalf && geo_.y == kHalf) {
        const int from = BilevelHalver::threshold_of([t](std::uint8_t v) { return t->white(v); });
        if (from >= 0) {
            halver_ = std::make_unique<BilevelHalver>(in_width_, geo_.out_width, from);
            return;
        }
    }
    lookup_ = BilevelLookup::make(geo_, in_width_, *t);
}

// Gathers the rows one output row needs. Once the page has no more input, repeat stands in for a
// row, since waiting for another would stall the page.
bool PageConverter::halver_row() {
    while (halver_->rows_wanted() > 0) {
        if (pending_) {
            pending_ = false;
            halver_->load(scratch_.data(), scratch_count_);
        } else if (exhausted()) {
            halver_->repeat();
        } else {
            return false;
        }
    }
    change_count_ = halver_->emit(changes_.data());
    return true;
}

int PageConverter::enter_line(const void* data, std::uint32_t length) noexcept {
    // The checks run in the order state, pending row, arguments, and change nothing. A null line
    // offered while output is ready therefore gives 2, not 1.
    if (state_ != kStateRestart && state_ != kStateWanted)
        return 2;
    if (pending_)
        return 3;
    if (!data || length == 0 || length > max_line_bytes_ || (input_type_ == 1 && length < 4))
        return 1;
    if (!started_) {
        started_ = true;
        if (bin_mode_ != 0 && bin_mode_ != 2) {
            state_ = kStateBadParams;
            return 1;
        }
    }
    load_input(data, length);
    ++lines_in_;
    // This is the default outcome; produce or end_first_pass may replace it before the call
    // returns.
    state_ = kStateWanted;

    if (adaptive_) {
        if (lines_in_ % 4 == 0)
            for (std::uint32_t x = 0; x < in_width_; ++x)
                ++histogram_[input_[x]];
        // The line was taken; without memory for the second pass the
        // converter goes to state 5.
        if (lines_in_ >= in_height_) {
            const bool ready = orvl::boundary::guarded(
                [&] {
                    end_first_pass();
                    return true;
                },
                [] { return false; });
            if (!ready)
                state_ = kStateNoMemory;
        }
        return 0;
    }
    pending_ = true;
    produce();
    return 0;
}

void PageConverter::load_input(const void* data, std::uint32_t length) {
    if (input_type_ == 0) {
        // A short row keeps the previous row's bytes beyond its end.
        std::memcpy(input_.data(), data, length);
        return;
    }
    const std::size_t n = length / 4; // at most width + 1: the length was checked
    std::memcpy(scratch_.data(), data, n * 4);
    scratch_count_ = n;
    // The packed paths read the change list itself through scratch_. Otherwise the line is
    // expanded to bytes, as it is during the first pass, when no packed path exists yet and the
    // histogram needs pixels.
    if (!packed())
        expand_changes(scratch_.data(), n, in_width_, input_.data());
}

void PageConverter::end_first_pass() {
    ToneRange r = adaptive_range(histogram_.data(), in_height_, in_width_);
    if (curve_mode_ > 0) {
        build_tone_curve(curve_mode_, r.lo, r.hi, curve_);
        has_curve_ = true;
    }
    // A range of 40 to 200 has its middle at 120, so the level is 120, or curve_[120] when there
    // is a curve.
    const int mid = (r.lo + r.hi) / 2;
    level_ = has_curve_ ? curve_[mid] : mid;
    // Swapping with an empty vector releases the storage, which clear() need not do.
    std::vector<std::uint64_t>().swap(histogram_);
    adaptive_ = false;
    // The second pass counts from zero again; otherwise exhausted() would report the end of the
    // page at its first row.
    lines_in_ = 0;
    make_binariser();
    state_ = kStateRestart;
}

void PageConverter::produce() {
    // Rows beyond the computed height are filled with white. Testing this first keeps the scaler
    // from being asked for rows past its own output.
    if (geo_.out_height < req_height_ && lines_out_ >= geo_.out_height) {
        make_white_line();
        return;
    }
    if (!binariser_) {
        state_ = kStateBadParams;
        return;
    }
    if (halver_) {
        if (!halver_row()) {
            state_ = kStateWanted;
            return;
        }
    } else if (lookup_) {
        if (!lookup_->next_row(*this, changes_.data(), change_count_)) {
            state_ = kStateWanted;
            return;
        }
    } else {
        if (!scaler_->next_row(*this, scaled_.data())) {
            state_ = kStateWanted;
            return;
        }
        change_count_ = binariser_->binarise(scaled_.data(), changes_.data());
    }
    // A requested width of 0 means the computed one, so there is nothing to fit.
    if (req_width_ != 0 && req_width_ != geo_.out_width)
        change_count_ = fit_to_width(changes_.data(), change_count_, req_width_);
    line_ready_ = true;
    state_ = kStateReady;
}

void PageConverter::make_white_line() {
    // The first entry is where black starts, so a lone entry at the width means no black at all.
    changes_[0] = final_width();
    change_count_ = 1;
    line_ready_ = true;
    state_ = kStateReady;
}

int PageConverter::next_output(void* buffer, std::uint32_t size, std::uint32_t* length) noexcept {
    // Cleared before the checks, so a refused call reports 0 bytes.
    if (length)
        *length = 0;
    if (state_ != kStateReady)
        return 2;
    if (!line_ready_)
        return 3;
    const std::uint64_t bytes = std::uint64_t{change_count_} * 4;
    if (!buffer || size < bytes)
        return 1;
    std::memcpy(buffer, changes_.data(), bytes);
    if (length)
        *length = static_cast<std::uint32_t>(bytes);
    line_ready_ = false;
    ++lines_out_;
    // The end is tested before producing again, so input left over at the final row is not asked
    // for. Otherwise produce works on at once from the rows it holds, which lets one input line
    // yield several output lines.
    if (lines_out_ >= final_height())
        state_ = kStateDone;
    else
        produce();
    return 0;
}

int PageConverter::output_definition(std::uint32_t* height, std::uint32_t* width,
                                     std::uint32_t* xres, std::uint32_t* yres,
                                     std::uint32_t* unit) const noexcept {
    if (state_ == kStateNoMemory || state_ == kStateBadParams)
        return 1;
    if (height)
        *height = final_height();
    if (width)
        *width = final_width();
    if (xres)
        *xres = clamp_u32(from_per_inch(unit_, geo_.eff_xres));
    if (yres)
        *yres = clamp_u32(from_per_inch(unit_, geo_.eff_yres));
    if (unit)
        *unit = unit_;
    return 0;
}

// Clearing pending_ hands the row over; the pointer refers to input_, which the next load_input
// overwrites.
const std::uint8_t* PageConverter::take() {
    if (!pending_)
        return nullptr;
    pending_ = false;
    return input_.data();
}

const std::uint32_t* PageConverter::take_changes(std::size_t& n) {
    if (!pending_)
        return nullptr;
    pending_ = false;
    n = scratch_count_;
    return scratch_.data();
}

bool PageConverter::exhausted() const {
    // lines_in_ is counted on entry, so the last row already brings it to in_height_ while still
    // waiting to be taken.
    return !pending_ && lines_in_ >= in_height_;
}

} // namespace orvl::rescaler
