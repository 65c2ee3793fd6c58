// Rows passed through unscaled: each input row gives one output row.
#pragma once

#include "rescaler/scaler.h"

namespace orvl::rescaler {

class PassThroughScaler final : public Scaler {
public:
    PassThroughScaler(std::uint32_t in_width, std::uint32_t out_width);
    // The row read over the output width; beyond the input row's end the
    // output is white (the input row is never read past its width).
    bool next_row(RowFeed& feed, std::uint8_t* out) override;

private:
    std::uint32_t in_width_, out_width_;
};

} // namespace orvl::rescaler
