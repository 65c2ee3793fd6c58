// Bilevel lines as change lists: ascending u32 positions, starting white at 0,
// entries at even indexes start black runs, odd ones end them; the last entry
// is the line width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvl::rescaler {

inline constexpr std::uint8_t kWhite = 255;
inline constexpr std::uint8_t kBlack = 0;

// Expands n change positions into width bytes (255 white, 0 black), run by
// run. Positions beyond the width or going backwards are clamped; after the
// last entry the current colour runs on to the width.
void expand_changes(const std::uint32_t* changes, std::size_t n, std::uint32_t width,
                    std::uint8_t* row);

// Packs n change positions into a row of bits (pixel x at bit x % 64 of
// word x / 64, 1 black), read as expand_changes reads them: positions never
// go back, the first one at the width ends the list, two at one place
// cancel. The words cover the width and are cleared first; bits past the
// width are left 0.
void pack_changes(const std::uint32_t* changes, std::size_t n, std::uint32_t width,
                  std::uint64_t* row, std::size_t words);

// Refits a list that ends at its last entry to a new width: a longer line is
// cut (the run holding the new width ends there), a shorter one is extended
// with white. The list needs room for n + 1 entries; returns the new count.
std::size_t fit_to_width(std::uint32_t* changes, std::size_t n, std::uint32_t width);

} // namespace orvl::rescaler
