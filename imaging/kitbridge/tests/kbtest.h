// Helpers of the kitbridge tests: images made in memory, PIL as the judge
// and as the maker of input files, and the page-image container read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kitbridge/kitbridge.h"

namespace kbtest {

// A test pattern of natural lines (bilevel 0/255; palette indexes below
// `colours`; RGB three bytes a pixel).
std::string pattern(uint32_t cls, uint32_t w, uint32_t h, uint32_t colours = 16);

// Gives the image a new kit image of the class holding the pattern (a
// palette image gets `colours` distinct colours at `bits` per pixel).
void make_image(CSImage& img, uint32_t cls, uint32_t w, uint32_t h, uint32_t dpi, uint32_t bits = 0,
                uint32_t colours = 16);

// Every natural line of the image.
std::string lines_of(CSImage& img);
// The image's pixels as RGB triples (through the kit's conversion).
std::string rgb_of(CSImage& img);

// PIL's view of a file: size, mode and dpi ("-" without), and the pixels
// converted to `as` ("" keeps the mode) of frame `frame`.
struct Pil {
    bool ok = false;
    std::string error;
    uint32_t w = 0, h = 0;
    std::string mode;
    std::string dpi;
    uint32_t frames = 0;
    std::string pixels;
    std::string summary() const; // "w h mode dpi"
};
Pil pil(const std::string& file, const std::string& as = "", uint32_t frame = 0);

// Makes a file with PIL from raw pixels of the mode ("1" as bytes 0/255 of
// an "L" image); extra keyword arguments as Python text ("compression='group4'").
bool pil_write(const std::string& file, const std::string& mode, uint32_t w, uint32_t h,
               const std::string& pixels, uint32_t dpi, const std::string& extra = "");

// Renders lines of text with DejaVu Sans at 300 dpi into a grey page.
bool render_text(const std::string& file, const std::vector<std::string>& lines,
                 uint32_t size = 56);

// Largest difference between two byte strings of the same length (256
// when the lengths differ).
int max_diff(const std::string& a, const std::string& b);
// Mean absolute difference (256 when the lengths differ).
double mean_diff(const std::string& a, const std::string& b);

std::string read_bytes(const std::string& file);
bool exists(const std::string& file);

// The encoding and stored bytes of page `page` of a container, or its
// pixels decoded by the facade as packed lines (1 = white).
struct ContainerPage {
    bool ok = false;
    uint32_t encoding = 0, width = 0, height = 0, x_dpi = 0, y_dpi = 0;
    std::string stored;
};
ContainerPage container_page(const std::string& file, uint32_t page);
uint32_t container_pages(const std::string& file);

} // namespace kbtest
