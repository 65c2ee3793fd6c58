// Unscaled rows, bounded by the input width.
#include "rescaler/passthrough_scaler.h"

#include <algorithm>
#include <cstring>

#include "rescaler/change_list.h"

namespace orvl::rescaler {

// Gives one output row for each input row taken, clipped or padded with white to the output width,
// and returns false without touching the output when no row is pending.
PassThroughScaler::PassThroughScaler(std::uint32_t in_width, std::uint32_t out_width)
    : in_width_(in_width), out_width_(out_width) {}

bool PassThroughScaler::next_row(RowFeed& feed, std::uint8_t* out) {
    const std::uint8_t* row = feed.take();
    if (!row)
        return false;
    // The smaller width bounds the read and keeps the unsigned difference below from wrapping.
    std::uint32_t n = std::min(in_width_, out_width_);
    std::memcpy(out, row, n);
    std::memset(out + n, kWhite, out_width_ - n);
    return true;
}

} // namespace orvl::rescaler
