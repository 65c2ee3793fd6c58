// Test helper: what PIL reads from an image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scanfiles_test {

struct Judged {
    bool ok = false;
    std::string format, mode;
    uint32_t width = 0, height = 0;
    int palette = -1;
    uint32_t x_dpi = 0, y_dpi = 0;
    std::vector<uint8_t> pixels; // grey bytes, or R, G, B for colour modes
    std::string error;
};

Judged Judge(const std::string& path);

// Grey pixels as R, G, B triples (to compare a grey page with an RGB file).
std::vector<uint8_t> GreyToRgb(const std::vector<uint8_t>& grey);

std::vector<uint8_t> ReadBytes(const std::string& path);

} // namespace scanfiles_test
