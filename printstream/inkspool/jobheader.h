// The 36-byte raster job header that the graphics driver writes first in a
// job of the mono multi-function device (little-endian; the bytes not listed
// are not used here and written as 0).
#pragma once

#include <cstdint>

namespace orvl::inkspool {

inline constexpr uint32_t kJobHeaderSize = 36;

struct RasterJobHeader {
    int16_t paperSize = 0;     // 8: device-mode paper code (1, 5, 9 left-aligned)
    int16_t xres = 0;          // 10: dots per inch
    int16_t yres = 0;          // 12
    uint16_t linesPerPage = 0; // 18
    int16_t query8 = 0;        // 20
    int16_t query9 = 0;        // 22
    int16_t paperSource = 0;   // 24: 4 manual, 14 cassette, other sheet feeder
    uint16_t regular = 1;      // 26: 0 = toner saving
    uint16_t rowBytes = 0;     // 28: bytes per raster row as written
};

void PackJobHeader(const RasterJobHeader& h, uint8_t out[kJobHeaderSize]);
RasterJobHeader UnpackJobHeader(const uint8_t in[kJobHeaderSize]);

// Device row widths in bytes (5104 and 2544 pixels).
constexpr uint32_t TargetRowBytes(int xres) {
    return xres == 600 ? 638 : 318;
}
// Left margin in bytes when rows are not centred. The device row starts at
// the paper's left edge; the margin is what the device can not print.
constexpr uint32_t LeftMarginBytes(int xres) {
    return xres == 300 ? 8 : 15;
}
// The resolutions the device prints at.
inline constexpr int kResolutions[] = {300, 600};
// The left edge of the imageable area in hundredths of a point: the widest
// margin of any resolution, so that nothing inside the imageable area falls
// into the margin. The queue's PPD is generated from this value.
constexpr uint32_t ImageableLeftCentipoints() {
    uint32_t most = 0;
    for (int dpi : kResolutions) {
        const uint32_t cp = (LeftMarginBytes(dpi) * 8 * 7200 + uint32_t(dpi) - 1) / uint32_t(dpi);
        most = cp > most ? cp : most;
    }
    return most;
}
// Paper sizes printed left-aligned; all others are centred.
constexpr bool CentredPaper(int paperSize) {
    return paperSize != 1 && paperSize != 5 && paperSize != 9;
}

} // namespace orvl::inkspool
