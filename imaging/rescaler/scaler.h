// Scalers: turn the page's input rows (bytes, input width) into scaled rows
// (bytes, computed output width), one at a time, taking input as they go.
#pragma once

#include <cstdint>
#include <memory>

#include "rescaler/geometry.h"

namespace orvl::rescaler {

// Where a scaler gets its input rows.
class RowFeed {
public:
    virtual ~RowFeed() = default;
    // The pending input row (input width bytes), now consumed; null when no
    // row is pending. The bytes stay valid until the next row is entered.
    virtual const std::uint8_t* take() = 0;
    // True when every row of the page has been taken.
    virtual bool exhausted() const = 0;
};

class Scaler {
public:
    virtual ~Scaler() = default;
    // Writes the next scaled row (output width bytes) to out. False when an
    // input row is needed that has not been entered yet.
    virtual bool next_row(RowFeed& feed, std::uint8_t* out) = 0;
};

// Largest table or buffer a scaler sets up; beyond it set-up fails as if the
// memory had run out (ratios of hundreds to one).
inline constexpr std::uint64_t kMaxScalerBytes = std::uint64_t{256} << 20;

// The scaler the geometry chose, or null when its tables would exceed
// kMaxScalerBytes. Throws std::bad_alloc when memory runs out.
std::unique_ptr<Scaler> make_scaler(const Geometry& g, std::uint32_t in_width,
                                    std::uint32_t out_width);

} // namespace orvl::rescaler
