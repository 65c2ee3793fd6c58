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

void pack_changes(const std::uint32_t* changes, std::size_t n, std::uint32_t width,
                  std::uint64_t* row, std::size_t words) {
    std::memset(row, 0, words * sizeof(std::uint64_t));
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = std::max(changes[i], at);
        if (p >= width)
            break;
        row[p / 64] ^= std::uint64_t{1} << (p % 64);
        at = p;
    }
    // Each pixel's colour is the parity of the changes up to it: a prefix
    // XOR within each word, carried across words.
    const std::size_t used = (std::size_t{width} + 63) / 64;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < used; ++w) {
        std::uint64_t x = row[w];
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        x ^= carry;
        row[w] = x;
        carry = (x >> 63) ? ~std::uint64_t{0} : 0;
    }
    if (width % 64)
        row[used - 1] &= (std::uint64_t{1} << (width % 64)) - 1;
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
