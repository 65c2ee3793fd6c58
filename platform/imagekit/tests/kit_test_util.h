// Helpers of the kit's tests: pattern images, PIL as the outside judge and
// hand-made file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/imagekit.h"

namespace kittest {

using namespace orvl::imagekit;

// What PIL reports about a file (see pil_probe.py).
struct PilImage {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    std::string mode;
    int dpi_x = -1, dpi_y = -1; // -1: none
    std::vector<uint8_t> palette;
    std::vector<uint8_t> pixels;
};

PilImage pil_info(const std::string& file, int page = -1);
// PIL writes a pattern image in the format and mode and describes it.
PilImage pil_make(const std::string& format, const std::string& mode, uint32_t w, uint32_t h,
                  const std::string& file, const std::vector<std::string>& options = {});

// A deterministic pattern in the class (palette images get a palette of
// 2^bits distinct colours).
Image pattern(ImageClass cls, uint32_t w, uint32_t h, uint32_t bits = 0);

// The colour of each pixel of an image, as red, green, blue.
std::vector<uint8_t> colours(const Image& img);
// The colour of each pixel of a PIL description.
std::vector<uint8_t> colours(const PilImage& p);

// Largest difference between two byte strings of equal size (256 when the
// sizes differ).
int max_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);

// Little-endian field writers for hand-made files.
void le16(std::vector<uint8_t>& v, uint32_t x);
void le32(std::vector<uint8_t>& v, uint32_t x);

} // namespace kittest
