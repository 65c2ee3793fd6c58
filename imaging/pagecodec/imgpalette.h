// The combination palette: one fixed palette that shows both kinds of
// low-resolution image (the four grey levels and the 8-bit colour cube).
#pragma once

#include <cstdint>

// Palette record layout (little-endian): u16 version 0x300, u16 entry count,
// then per entry the bytes red, green, blue, flags.
inline constexpr uint16_t IMG_COMBO_PALETTE_VERSION = 0x300;
inline constexpr uint32_t IMG_COMBO_PALETTE_ENTRIES = 228;
// The size callers allocate for ImgBuildComboPalette (8 + 4 per entry).
inline constexpr uint32_t IMG_COMBO_PALETTE_SIZE = 8 + 4 * IMG_COMBO_PALETTE_ENTRIES;

// Entry count (228) and the size to allocate in bytes (920). Returns 1.
int ImgSizeOfComboPalette(uint32_t& count, uint32_t& size);
// Writes the palette record into `palette` (IMG_COMBO_PALETTE_SIZE bytes):
// entries 0 to 3 the greys 0, 128, 192, 255; entry 4 + 32 r + 4 g + b
// (r 0 to 6, g 0 to 7, b 0 to 3) the cube colour r x 42.5, g x 255 / 7,
// b x 85, each rounded. 0 for a null pointer.
int ImgBuildComboPalette(void* palette);
