// Helpers of the pagecodec tests: bilevel test pages as packed rows, coding
// rows with ImgEncode, decoding bytes with ImgDecode, and turning hand-written
// bit strings into bytes, and reading the pages PIL sees in a TIFF file.
#pragma once

#include "pagecodec/pagecodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvl::pagecodec::codectest {

// Packed rows, 1 = black, most significant bit first, rows byte-aligned.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> rows;
    bool operator==(const Raster&) const = default;
};

// A page with every kind of line the coders meet: white, black, single
// pixels, alternating pixels, long runs, text-like strokes, random bytes.
Raster MixedPage(uint32_t width, uint32_t height, uint32_t seed);
// The change list of a packed row (ends with the width).
std::vector<uint32_t> Changes(const std::vector<uint8_t>& row, uint32_t width);
// A packed row from runs: starts white, alternating colours.
std::vector<uint8_t> RowFromRuns(uint32_t width, const std::vector<uint32_t>& runs);

// Codes the rows; threshold is the encoder's output threshold, take the
// most bytes asked for at a time (0: the threshold); `last` gets the
// encoder's final report.
std::vector<uint8_t> Encode(const Raster& r, IMG_ENCODING enc, IMG_BIT_ORDER order,
                            uint32_t threshold = 4096, uint32_t vres = 0, uint32_t take = 0,
                            IMG_PROCESS_STS* last = nullptr);

struct Decoded {
    std::vector<std::vector<uint32_t>> lines; // change lists
    IMG_PROCESS_STS last = 0;                 // 3 or 4
    uint32_t calls = 0;                       // Process calls made
};
// Feeds the bytes in blocks of `block` and collects the lines.
Decoded Decode(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t width,
               IMG_BIT_ORDER order, size_t block = 4096);
// Decoded lines as packed rows.
Raster ToRaster(const Decoded& d, uint32_t width);

// "0101 1" -> bytes, first bit in bit 0 of the first byte (spaces ignored).
std::vector<uint8_t> BitsLsbFirst(const std::string& bits);
// Reverses the bits of every byte.
std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes);
std::string Hex(const std::vector<uint8_t>& bytes);

// How often `what` stands in `text` (overlapping matches count).
size_t Count(const std::string& text, const std::string& what);
// A packed-bitmap file (P4) as written by PIL.
Raster ReadPbm(const std::string& path);
// Every page of a TIFF file as seen by PIL; the pages pass through
// <prefix><n>.pbm files.
std::vector<Raster> PilPages(const std::string& tif, const std::string& prefix);

} // namespace orvl::pagecodec::codectest
