// Output geometry of a conversion: resolutions per inch rounded to 10 dpi,
// the reduced output/input ratios, the scaling directions, the scaler chosen
// from them, and the computed output size.
#pragma once

#include <cstdint>

namespace orvl::rescaler {

struct Ratio {
    std::int64_t num = 1; // output
    std::int64_t den = 1; // input
    bool operator==(const Ratio&) const = default;
};

enum class Direction { None, Up, Down };
enum class ScalerKind { PassThrough, Bilinear, AreaAverage };

struct Geometry {
    bool valid = false; // false: a resolution rounds to 0 or the output size overflows
    std::int64_t in_xres = 0, in_yres = 0;   // per inch, thousandths
    std::int64_t eff_xres = 0, eff_yres = 0; // effective output, per inch, thousandths
    Ratio x, y;
    Direction dir_x = Direction::None, dir_y = Direction::None;
    ScalerKind kind = ScalerKind::PassThrough;
    std::uint32_t out_width = 0, out_height = 0; // computed
};

// A resolution in the caller's unit brought to per inch (unit 2 as it is,
// any other unit times 2.54, rounded), and back.
std::int64_t to_per_inch(std::uint32_t unit, std::int64_t value);
std::int64_t from_per_inch(std::uint32_t unit, std::int64_t value);

// Rounds to the nearest multiple of 10000 (10 dots per inch).
std::int64_t round_to_10dpi(std::int64_t per_inch);

// output/input of the two rounded values, reduced by the small primes 2 to 17
// that divide both (1/1 when they are equal).
Ratio reduce_ratio(std::int64_t out_rounded, std::int64_t in_rounded);

Geometry compute_geometry(std::uint32_t unit, std::uint32_t in_width, std::uint32_t in_height,
                          std::uint32_t in_xres, std::uint32_t in_yres, std::uint32_t out_xres,
                          std::uint32_t out_yres);

} // namespace orvl::rescaler
