// Where the two notice lines sit on the splash picture.
#pragma once

namespace orvl::bootbanner {

// Font height as the window system takes it: negative, its size the
// character height in pixels.
inline int font_height(int points, int dpi_y) {
    return -(points * dpi_y / 72);
}

// Top rows of strings 201 and 202; with the negative font height both lie
// above the picture's bottom edge, 202 below 201.
inline int line1_top(int bitmap_height, int font_height) {
    return bitmap_height + 2 * font_height - 15;
}
inline int line2_top(int bitmap_height, int font_height) {
    return bitmap_height + font_height - 10;
}

inline constexpr int kTextLeft = 20;

} // namespace orvl::bootbanner
