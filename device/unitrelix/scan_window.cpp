// The scan request's checks against the scanner's limits, the scanning
// window block the scanner unit takes, and the pause between image requests
// that bring no data.
#include "corekit/byteorder.h"
#include "unitrelix/printjobs.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace orvl::unitrelix {

using corekit::store_be16;
using corekit::store_be32;

namespace {

// Returns nullptr for a type it does not know; CheckScanWindow relies on that to refuse the
// request, and uses the name in its later messages.
const char* colour_name(uint32_t colour) {
    switch (colour) {
    case DEV_COLORTYPE_BW:
        return "B&W";
    case DEV_COLORTYPE_GRAY:
    case DEV_COLORTYPE_JPEG_GRAY:
        return "Grayscale";
    case DEV_COLORTYPE_COLOR:
    case DEV_COLORTYPE_JPEG_YCBCR:
        return "Color";
    default:
        return nullptr;
    }
}

// True when the window's far edge on one axis stays in the scannable area;
// else logged.
bool edge_fits(const char* edge, const char* extent_name, uint32_t origin, uint32_t extent,
               uint32_t max, uint32_t dpi) {
    // The sum is made in 64 bits because in 32 bits a large origin could wrap round to a small
    // edge: 0xFFFFFFFF + 2 would give 1 and pass. An edge that lies exactly on max is accepted.
    if (uint64_t(origin) + extent <= max)
        return true;
    LogPrintf(ModuleLog(),
              "  Scan window's %s edge (Init %ld + %s %ld) beyond scanable area (%ld at %ld dpi).",
              edge, long(origin), extent_name, long(extent), long(max), long(dpi));
    return false;
}

} // namespace

// Stops at the first broken rule, logs it and returns false. The order matters: both resolutions
// must be equal and in range before the one dpi value is used to look up the width and the length
// limit.
bool CheckScanWindow(const ScanRequest& r, uint32_t max_dpi, bool colour_scan) {
    LogHandle log = ModuleLog();
    const uint32_t dpi = CvtRes2Dpi(r.xres_code);
    const uint32_t vdpi = CvtRes2Dpi(r.yres_code);
    if (dpi != vdpi) {
        LogPrintf(log, "  Horizontal Res (%ld) not equal to Vertical Res (%ld).", long(dpi),
                  long(vdpi));
        return false;
    }
    if (dpi < 30 || dpi > max_dpi) {
        LogPrintf(log, "  Resolution must be between 30 and %ld, inclusive, not %ld.",
                  long(max_dpi), long(dpi));
        return false;
    }
    if (r.width % 2) {
        LogPrintf(log, "  Scan width %ld is not an even number.", long(r.width));
        return false;
    }
    // Zero is even and so gets past the test above; it is caught here. A width of 1 has already
    // been refused as odd.
    if (r.width <= 1) {
        LogPrintf(log, "  Scan width is %ld is too small.", long(r.width));
        return false;
    }
    const uint32_t max_width = ScannableWidth(dpi);
    if (!edge_fits("right", "Width", r.origin_x, r.width, max_width, dpi))
        return false;
    if (r.length == 0) {
        LogPrintf(log, "  Scan length %ld is too small.", long(r.length));
        return false;
    }
    if (!edge_fits("bottom", "Length", r.origin_y, r.length, ScannableLength(dpi), dpi))
        return false;
    const char* name = colour_name(r.colour);
    if (!name) {
        LogPrintf(log, "  Unknown DEV_COLORTYPE 0x%lx.", (unsigned long)r.colour);
        return false;
    }
    if ((r.colour == DEV_COLORTYPE_COLOR || r.colour == DEV_COLORTYPE_JPEG_YCBCR) && !colour_scan) {
        LogPrintf(log, "  This device does not support Color scanning.");
        return false;
    }
    // Each setting must come with exactly the level count in need, so brightness runs from 0 to
    // 255 and contrast from 0 to 2. The count is tested before the value, which also keeps levels
    // - 1 in the second message from wrapping below zero.
    struct Setting {
        const char* what;
        uint32_t value, levels, need;
    } settings[] = {{"Brightness", r.brightness, r.brightness_levels, 256},
                    {"Contrast", r.contrast, r.contrast_levels, 3}};
    for (const Setting& s : settings) {
        if (s.levels != s.need) {
            LogPrintf(log, "  When scanning %s, %sLevels (%ld) needs to be %ld.", name, s.what,
                      long(s.levels), long(s.need));
            return false;
        }
        if (s.value >= s.levels) {
            LogPrintf(log, "  When scanning %s, %s has a range from 0 to %ld, inclusive.", name,
                      s.what, long(s.levels - 1));
            return false;
        }
    }
    // Black and white has a stricter width rule than grey and colour, which need only an even
    // width. For example, 1000 is refused here because 62 * 16 is 992, while 1008 is 63 * 16 and
    // passes.
    if (r.colour == DEV_COLORTYPE_BW) {
        if (r.width % 16) {
            LogPrintf(log, "  B&W Scan width 0x%lx is not a multiple of 16.",
                      (unsigned long)r.width);
            return false;
        }
        const uint32_t max_bw = max_width / 16 * 16;
        if (r.width > max_bw) {
            LogPrintf(log, "  B&W Scan width %ld is too large.  Max B&W width is %ld at %ld dpi.",
                      long(r.width), long(max_bw), long(dpi));
            return false;
        }
    }
    return true;
}

// Fills exactly 46 bytes, which the caller must provide, since the array size in the parameter is
// not enforced. It does not test the request against the scanner's limits; that is the work of
// CheckScanWindow. Fields of several bytes are stored with the high byte first.
void BuildScanWindow(const ScanRequest& r, uint8_t window[46]) {
    const std::span<uint8_t> p(window, 46);
    // Bytes that no line below sets must be zero, because they are part of the block and of its
    // checksum.
    std::fill(p.begin(), p.end(), uint8_t(0));
    // The bit 0x1000 is added to the resolution itself: 300 dpi is 0x012C and is stored as 0x112C.
    store_be16(p, 4, CvtRes2Dpi(r.xres_code) | 0x1000);
    store_be16(p, 6, CvtRes2Dpi(r.yres_code) | 0x1000);
    store_be32(p, 8, r.origin_x);
    store_be32(p, 12, r.origin_y);
    store_be32(p, 16, r.width);
    store_be32(p, 20, r.length);
    const uint8_t mode = CvtColorType2ImageMode(r.colour, r.halftone != 0);
    p[24] = mode;
    switch (r.colour) {
    case DEV_COLORTYPE_GRAY:
    case DEV_COLORTYPE_JPEG_GRAY:
        p[25] = 8;
        break;
    case DEV_COLORTYPE_COLOR:
    case DEV_COLORTYPE_JPEG_YCBCR:
    case DEV_COLORTYPE_JPEG_LAB:
        p[25] = 24;
        break;
    default:
        p[25] = 1;
        break;
    }
    p[30] = LevelByte(r.brightness);
    p[31] = OffsetByte(r.contrast);
    // The density curve of the colour type: 1 for black and white, 255 for
    // grey and colour.
    p[32] = Ta1DensityCurve(r.colour);
    store_be16(p, 35, CvtColorType2ActFmt(r.colour));
    switch (r.colour) {
    case DEV_COLORTYPE_COLOR:
    case DEV_COLORTYPE_JPEG_YCBCR:
        p[38] = 1;
        p[39] = 1;
        break;
    case DEV_COLORTYPE_BW:
    case DEV_COLORTYPE_GRAY:
    case DEV_COLORTYPE_JPEG_GRAY:
        p[38] = 2;
        p[39] = 0;
        break;
    // An unmatched type is only logged. Bytes 38 and 39 keep the zeros of the fill, and the block
    // is still completed with its checksum.
    default:
        LogPrintf(ModuleLog(), "CvtColorType2ReadOrder (ColorType = 0x%lx).  Unknown ColorType.",
                  (unsigned long)r.colour);
        LogPrintf(ModuleLog(), "CvtColorType2ColorOrder (ColorType = 0x%lx).  Unknown ColorType.",
                  (unsigned long)r.colour);
        break;
    }
    // The last byte is the negated sum of the first 45, so that all 46 add up to 0 modulo 256: a
    // sum of 0x2C gives 0xD4, and together they make 0x100. This has to stay the last step, as a
    // byte changed later would spoil the sum.
    uint8_t sum = 0;
    for (int i = 0; i < 45; ++i)
        sum = uint8_t(sum + p[i]);
    p[45] = uint8_t(-sum);
}

// The pause depends on model, colour type and resolution, and gets shorter as the resolution
// rises. Only the three plain colour types are told apart, so the JPEG types get the 500 ms
// fallback on models 11 to 14. Limits are inclusive for models 11, 12 and 14: black and white at
// 300 dpi waits 200 ms, at 301 dpi 100 ms.
uint32_t ScanPauseMs(uint16_t model, uint32_t colour, uint32_t dpi) {
    const bool bw = colour == DEV_COLORTYPE_BW;
    const bool grey = colour == DEV_COLORTYPE_GRAY;
    const bool col = colour == DEV_COLORTYPE_COLOR;
    switch (model) {
    case 11:
    case 12:
    case 14:
        if (bw)
            return dpi <= 150 ? 400 : dpi <= 300 ? 200 : 100;
        if (grey)
            return dpi <= 150 ? 80 : dpi <= 300 ? 40 : 30;
        // Model 14 shares the black and white and grey values of this group but not the colour
        // ones; its colour scans wait 500 ms.
        if (col && model != 14)
            return dpi <= 150 ? 20 : 10;
        return 500;
    // Here the step lies just below 204 dpi: black and white waits 400 ms at 203 and 200 ms at
    // 204.
    case 13:
        if (bw)
            return dpi < 204 ? 400 : 200;
        if (grey)
            return dpi < 204 ? 80 : 40;
        return 500;
    case 15:
    case 17:
        return 200;
    default:
        return 500;
    }
}

} // namespace orvl::unitrelix
