// Resolution arithmetic and the choice of scaler.
#include "rescaler/geometry.h"

#include <cstdint>

namespace orvl::rescaler {

// Turns a page's input and output resolutions into the figures the converter sizes itself by.
// compute_geometry brings them to thousandths of a dot per inch and rounds copies to 10 dpi.
// Ratios and directions come from the rounded copies, while effective resolutions and the output
// size apply those ratios to the unrounded input. The helpers share no state, and a result counts
// only once valid is set.
std::int64_t to_per_inch(std::uint32_t unit, std::int64_t value) {
    if (unit == 2)
        return value;
    return static_cast<std::int64_t>(static_cast<double>(value) * 2.54 + 0.5);
}

std::int64_t from_per_inch(std::uint32_t unit, std::int64_t value) {
    if (unit == 2)
        return value;
    return static_cast<std::int64_t>(static_cast<double>(value) / 2.54 + 0.5);
}

// 200 and 100 dots per centimetre arrive as 508000 and 254000 and leave as 510000 and 250000, so
// their ratio becomes 25/51 and not 1/2. 4999 gives 0, which compute_geometry rejects.
std::int64_t round_to_10dpi(std::int64_t per_inch) {
    return (per_inch + 5000) / 10000 * 10000;
}

Ratio reduce_ratio(std::int64_t out_rounded, std::int64_t in_rounded) {
    if (out_rounded == in_rounded || out_rounded <= 0 || in_rounded <= 0)
        return {};
    static const std::int64_t primes[] = {2, 3, 5, 7, 11, 13, 17};
    Ratio r{out_rounded, in_rounded};
    bool divided = true;
    // A pass divides by a prime at most once, so passes repeat until none divides both:
    // 300000/200000 ends as 3/2. A common factor of 19 or more stays, as in 19/38.
    while (divided) {
        divided = false;
        for (std::int64_t p : primes) {
            if (r.num % p == 0 && r.den % p == 0) {
                r.num /= p;
                r.den /= p;
                divided = true;
            }
        }
    }
    return r;
}

namespace {

Direction direction(std::int64_t out_rounded, std::int64_t in_rounded) {
    if (out_rounded > in_rounded)
        return Direction::Up;
    if (out_rounded < in_rounded)
        return Direction::Down;
    return Direction::None;
}

// An input of 204000 at ratio 1/2 gives 102000, even when 100000 was asked for.
std::int64_t effective(std::int64_t in, const Ratio& r) {
    return static_cast<std::int64_t>(
        static_cast<double>(in) * static_cast<double>(r.num) / static_cast<double>(r.den) + 0.5);
}

// trunc(size x effective / input), the factor in single precision. False when
// the result does not fit 32 bits.
bool scaled_size(std::uint32_t size, std::int64_t eff, std::int64_t in, std::uint32_t& out) {
    float factor = static_cast<float>(eff) / static_cast<float>(in);
    float v = static_cast<float>(size) * factor;
    // The negated test also catches NaN. Converting a float outside the 32-bit range would be
    // undefined, so the check comes before the cast.
    if (!(v >= 0.0f) || v >= 4294967296.0f)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

Geometry compute_geometry(std::uint32_t unit, std::uint32_t in_width, std::uint32_t in_height,
                          std::uint32_t in_xres, std::uint32_t in_yres, std::uint32_t out_xres,
                          std::uint32_t out_yres) {
    Geometry g;
    g.in_xres = to_per_inch(unit, in_xres);
    g.in_yres = to_per_inch(unit, in_yres);
    std::int64_t rin_x = round_to_10dpi(g.in_xres);
    std::int64_t rin_y = round_to_10dpi(g.in_yres);
    std::int64_t rout_x = round_to_10dpi(to_per_inch(unit, out_xres));
    std::int64_t rout_y = round_to_10dpi(to_per_inch(unit, out_yres));
    // A resolution below 5 dpi has no ratio (and would divide by zero).
    if (rin_x <= 0 || rin_y <= 0 || rout_x <= 0 || rout_y <= 0)
        return g;

    g.x = reduce_ratio(rout_x, rin_x);
    g.y = reduce_ratio(rout_y, rin_y);
    g.eff_xres = effective(g.in_xres, g.x);
    g.eff_yres = effective(g.in_yres, g.y);
    g.dir_x = direction(rout_x, rin_x);
    g.dir_y = direction(rout_y, rin_y);

    // At 1/1 in both directions the size is copied, since single precision cannot hold every
    // integer above 2^24.
    if (g.x == Ratio{} && g.y == Ratio{}) {
        g.out_width = in_width;
        g.out_height = in_height;
    } else if (!scaled_size(in_width, g.eff_xres, g.in_xres, g.out_width) ||
               !scaled_size(in_height, g.eff_yres, g.in_yres, g.out_height)) {
        return g;
    }

    // Enlargement may use different ratios across and down, but reduction needs equal ones. Mixed
    // directions fall through to PassThrough while keeping the scaled output size.
    if (g.dir_x == Direction::Up && g.dir_y == Direction::Up)
        g.kind = ScalerKind::Bilinear;
    else if (g.dir_x == Direction::Down && g.dir_y == Direction::Down && g.x == g.y)
        g.kind = ScalerKind::AreaAverage;
    else
        g.kind = ScalerKind::PassThrough;
    g.valid = true;
    return g;
}

} // namespace orvl::rescaler
