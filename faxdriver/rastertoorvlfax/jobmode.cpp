// Job options and PPD choices into the device mode the filter hands to the
// graphics driver.
#include "rastertoorvlfax/jobmode.h"

#include "tcraster/devmode.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace orvl::rastertoorvlfax {

using namespace faxdevmode;

// Works in two layers: the raw option text first, then, if the PPD opens, its marked choices
// replace page and resolution. Since the job's options were marked there too, a choice is the
// job's own where it made one and the queue's default elsewhere.
JobChoice ReadJobChoice(const char* options, const char* ppd_path) {
    JobChoice c;
    cups_option_t* opts = nullptr;
    const int count = cupsParseOptions(options ? options : "", 0, &opts);
    const char* page = cupsGetOption("PageSize", count, opts);
    if (!page)
        page = cupsGetOption("media", count, opts);
    const char* res = cupsGetOption("Resolution", count, opts);
    ppd_file_t* ppd = ppd_path ? ppdOpenFile(ppd_path) : nullptr;
    if (ppd) {
        ppdMarkDefaults(ppd);
        // Must follow ppdMarkDefaults, which would otherwise put the defaults back over the job's
        // choices.
        cupsMarkOptions(ppd, count, opts);
        if (ppd_choice_t* ch = ppdFindMarkedChoice(ppd, "PageSize"))
            page = ch->choice;
        if (ppd_choice_t* ch = ppdFindMarkedChoice(ppd, "Resolution"))
            res = ch->choice;
    }
    if (page) {
        // The prefix match also takes variants of a PPD name, such as Letter.Fullbleed; the long
        // standard names must match whole.
        if (!strncasecmp(page, "Letter", 6) || !strcasecmp(page, "na_letter_8.5x11in"))
            c.paper = 1;
        else if (!strncasecmp(page, "Legal", 5) || !strcasecmp(page, "na_legal_8.5x14in"))
            c.paper = 5;
        else if (!strncasecmp(page, "A4", 2) || !strcasecmp(page, "iso_a4_210x297mm"))
            c.paper = 9;
    }
    if (res)
        c.yres = !strcasecmp(res, "200x100dpi") ? 100 : !strcasecmp(res, "200x200dpi") ? 200 : 0;
    if (const char* o = cupsGetOption("orientation-requested", count, opts)) {
        const int v = std::atoi(o);
        // 4 and 5 are both landscape, 5 turned the other way; 3 is portrait; any other value, or
        // text that isn't a number, counts as not asked.
        c.orientation = v == 4 || v == 5 ? 2 : v == 3 ? 1 : 0;
        c.reverse = v == 5;
    }
    // Overrides the orientation but leaves reverse alone, so orientation-requested=5 together with
    // landscape stays reversed.
    if (cupsGetOption("landscape", count, opts))
        c.orientation = 2;
    // page and res may point into the PPD or the option array, so both are freed only after their
    // last use.
    if (ppd)
        ppdClose(ppd);
    cupsFreeOptions(count, opts);
    return c;
}

std::vector<uint8_t> JobDevMode(const JobChoice& c, const char* device_name) {
    std::vector<uint8_t> dm(kDevModeSize);
    SetDefaultDevMode(dm, device_name, nullptr, IsMetricCountry());
    uint32_t fields = get32(dm, kFields);
    if (c.paper) {
        set16(dm, kPaperSize, c.paper);
        fields |= DM_PAPERSIZE;
    }
    if (c.yres)
        set16(dm, kYResolution, c.yres);
    if (c.orientation)
        set16(dm, kOrientation, c.orientation);
    // Resolution and orientation are flagged even when the job named neither, so the values
    // already in the default mode count as set. The paper bit is added only for a recognised
    // paper.
    set32(dm, kFields, fields | DM_YRESOLUTION | DM_ORIENTATION);
    return dm;
}

} // namespace orvl::rastertoorvlfax
