// Device mode to CUPS job options and back.
#include "tcpanel/cupsoptions.h"

#include "tcraster/devmode.h"

#include <cups/cups.h>
#include <strings.h>

#include <cstdlib>

namespace orvl::tcpanel {

using namespace faxdevmode;

// Maps paper, resolution and orientation between a device mode and a CUPS option string. The way
// out gives an empty string for a device mode that fails the version check or is too short; A4
// paper with a vertical resolution of 100 and orientation 2 becomes "PageSize=A4
// Resolution=200x100dpi orientation-requested=4". The way back starts from the device's defaults
// and overwrites just what it recognises.
std::string CupsOptionsFromDevMode(std::span<const uint8_t> devmode) {
    if (CheckDevmodeVersion(devmode) == 0 || devmode.size() < kYResolution + 2)
        return {};
    std::string out;
    switch (get16(devmode, kPaperSize)) {
    case 1:
        out = "PageSize=Letter ";
        break;
    case 5:
        out = "PageSize=Legal ";
        break;
    case 9:
        out = "PageSize=A4 ";
        break;
    default:
        break;
    }
    out += get16(devmode, kYResolution) == 100 ? "Resolution=200x100dpi" : "Resolution=200x200dpi";
    out +=
        get16(devmode, kOrientation) == 2 ? " orientation-requested=4" : " orientation-requested=3";
    return out;
}

std::vector<uint8_t> DevModeFromCupsOptions(const std::string& options,
                                            const std::string& device_name) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, device_name.c_str(), nullptr, IsMetricCountry());
    cups_option_t* opts = nullptr;
    const int count = cupsParseOptions(options.c_str(), 0, &opts);
    // Bits are added to the default field mask and written back once at the end.
    uint32_t fields = get32(dm, kFields);
    const char* page = cupsGetOption("PageSize", count, opts);
    // "media" is looked at only when there is no PageSize.
    if (!page)
        page = cupsGetOption("media", count, opts);
    if (page) {
        const uint16_t size = !strcasecmp(page, "Letter")  ? 1
                              : !strcasecmp(page, "Legal") ? 5
                              : !strcasecmp(page, "A4")    ? 9
                                                           : 0;
        if (size) {
            set16(dm, kPaperSize, size);
            set_wide(dm, kFormName, 32, size == 1 ? "Letter" : size == 5 ? "Legal" : "A4");
            fields |= DM_PAPERSIZE;
        }
    }
    if (const char* res = cupsGetOption("Resolution", count, opts)) {
        if (!strcasecmp(res, "200x100dpi") || !strcasecmp(res, "200x200dpi")) {
            set16(dm, kPrintQuality, 200);
            set16(dm, kYResolution, !strcasecmp(res, "200x100dpi") ? 100 : 200);
            fields |= DM_YRESOLUTION | DM_PRINTQUALITY;
        }
    }
    if (const char* o = cupsGetOption("orientation-requested", count, opts)) {
        const int v = std::atoi(o);
        // 3 becomes orientation 1, while 4 and 5 both become 2. Text that isn't a number gives 0
        // and is ignored.
        if (v == 3 || v == 4 || v == 5) {
            set16(dm, kOrientation, v == 3 ? 1 : 2);
            fields |= DM_ORIENTATION;
        }
    }
    // Comes last so that it wins over orientation-requested=3.
    if (cupsGetOption("landscape", count, opts)) {
        set16(dm, kOrientation, 2);
        fields |= DM_ORIENTATION;
    }
    set32(dm, kFields, fields);
    // The option texts used above point into `opts`, so it is freed after their last use.
    cupsFreeOptions(count, opts);
    return dm;
}

} // namespace orvl::tcpanel
