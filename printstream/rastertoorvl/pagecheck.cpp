// Raster page header checks: resolution, depth, colour space, and a line and
// page size that fit the largest paper of the PPD.
#include "rastertoorvl/pagecheck.h"

#include "inkspool/jobheader.h"

#include <cmath>

namespace orvl::rastertoorvl {

std::string CheckPageHeader(const cups_page_header2_t& h, const PageLimits& limits) {
    if (h.cupsBitsPerColor != 1 || h.cupsBitsPerPixel != 1 ||
        (h.cupsColorSpace != CUPS_CSPACE_K && h.cupsColorSpace != CUPS_CSPACE_W))
        return "Only 1-bit black or white raster can be printed";
    bool knownDpi = false;
    for (int dpi : inkspool::kResolutions)
        knownDpi = knownDpi || h.HWResolution[0] == unsigned(dpi);
    if (!knownDpi || h.HWResolution[1] != h.HWResolution[0])
        return "Resolution " + std::to_string(h.HWResolution[0]) + "x" +
               std::to_string(h.HWResolution[1]) + " dpi is not one the device prints";
    const double dpi = h.HWResolution[0];
    // A pixel or two of rounding either way.
    const double maxW = std::ceil(limits.maxWidth * dpi / 72) + 2;
    const double maxL = std::ceil(limits.maxLength * dpi / 72) + 2;
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > maxW || h.cupsHeight > maxL)
        return "Page of " + std::to_string(h.cupsWidth) + "x" + std::to_string(h.cupsHeight) +
               " pixels is larger than the largest paper";
    if (h.PageSize[0] > limits.maxWidth + 2 || h.PageSize[1] > limits.maxLength + 2)
        return "Page size is larger than the largest paper";
    if (h.cupsBytesPerLine != (h.cupsWidth + 7) / 8)
        return "Line of " + std::to_string(h.cupsBytesPerLine) + " bytes does not match " +
               std::to_string(h.cupsWidth) + " pixels";
    return {};
}

} // namespace orvl::rastertoorvl
