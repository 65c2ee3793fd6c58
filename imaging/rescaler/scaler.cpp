// Choosing and building the scaler.
#include <memory>

#include "rescaler/area_scaler.h"
#include "rescaler/bilinear_scaler.h"
#include "rescaler/passthrough_scaler.h"

namespace orvl::rescaler {

// Builds the scaler that the geometry chose. The two scalers with tables have their size computed
// and checked before construction, so an oversized ratio gives null without allocating them.
std::unique_ptr<Scaler> make_scaler(const Geometry& g, std::uint32_t in_width,
                                    std::uint32_t out_width) {
    switch (g.kind) {
    case ScalerKind::Bilinear:
        if (BilinearScaler::table_bytes(g.x, g.y, in_width, out_width) > kMaxScalerBytes)
            return nullptr;
        return std::make_unique<BilinearScaler>(g.x, g.y, in_width, out_width);
    case ScalerKind::AreaAverage:
        if (AreaScaler::table_bytes(g.x, in_width, out_width) > kMaxScalerBytes)
            return nullptr;
        return std::make_unique<AreaScaler>(g.x, in_width, out_width);
    case ScalerKind::PassThrough:
        // Leaving the switch reaches the pass-through scaler, which needs no table check because
        // it keeps only two widths.
        break;
    }
    return std::make_unique<PassThroughScaler>(in_width, out_width);
}

} // namespace orvl::rescaler
