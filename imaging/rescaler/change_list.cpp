// Expanding and refitting change lists.
#include "rescaler/change_list.h"

#include <algorithm>
#include <cstring>

namespace orvl::rescaler {

void expand_changes(const std::uint32_t* changes, std::size_t n, std::uint32_t width,
                    std::uint8_t* row) {
    std::uint32_t at = 0;
    std::uint8_t colour = kWhite;
    for (std::size_t i = 0; i < n && at < width; ++i) {
        std::uint32_t p = std::clamp(changes[i], at, width);
        if (p - at < 16) {
            for (std::uint32_t x = at; x < p; ++x)
                row[x] = colour;
        } else {
            std::memset(row + at, colour, p - at);
        }
        at = p;
        colour = colour == kWhite ? kBlack : kWhite;
    }
    std::memset(row + at, colour, width - at);
}

std::size_t fit_to_width(std::uint32_t* changes, std::size_t n, std::uint32_t width) {
    // Entries before the closing one, up to the new width.
    std::size_t keep = 0;
    std::size_t body = n == 0 ? 0 : n - 1;
    while (keep < body && changes[keep] < width)
        ++keep;
    // An odd count of kept entries means the line is black where they stop:
    // the black run ends at the old width (or at the cut) and white follows.
    if (keep == body && keep % 2 == 1 && n > 0 && changes[n - 1] < width)
        changes[keep++] = changes[n - 1];
    changes[keep++] = width;
    return keep;
}

} // namespace orvl::rescaler
