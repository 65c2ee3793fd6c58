// FaxPageHeader: the 280-byte record that opens a fax print job, written by
// the graphics driver and read by the spooler side.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvl::tcraster {

inline constexpr size_t kPageHeaderSize = 280;
inline constexpr uint32_t kColorBilevel = 1, kColorRgb = 5;

struct FaxPageHeader {
    uint32_t width = 0, height = 0;
    uint16_t bytesPerLine = 0, xResolution = 0, yResolution = 0;
    uint8_t portrait = 1;
    uint32_t colorFormat = kColorBilevel;
    std::string docName; // at most 259 bytes
};

void PackPageHeader(const FaxPageHeader& h, std::span<uint8_t, kPageHeaderSize> out);
// Reads the bytes there are; the rest count as zero.
FaxPageHeader UnpackPageHeader(std::span<const uint8_t> in);

} // namespace orvl::tcraster
