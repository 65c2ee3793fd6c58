// Documents, pages and bands: the FaxPageHeader before the first page and
// each page's scan lines into the print job, landscape pages turned into
// portrait lines.
#include "tcraster/device.h"
#include "tcraster/pageheader.h"

#include <algorithm>
#include <cstring>

namespace orvl::tcraster {

using namespace faxdevmode;

namespace {

// The common gate of the surface entry points. A null surface yields a null device, which
// bValidatePDEV rejects, so callers need only test the result and return 0.
FaxDevice* valid_dev(FaxSurface* s) {
    FaxDevice* dev = s ? s->dev : nullptr;
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        trace(dev, "bValidatePDEV fails");
        return nullptr;
    }
    return dev;
}

void erase(FaxSurface* s) {
    // A set bit is white, matching palette entry 1 in FillMyInfo.
    std::fill(s->bits.begin(), s->bits.end(), 0xFF);
}

// Column i of the landscape surface, bottom line first, into the line buffer.
void ExtractLandLine(const FaxSurface* s, uint32_t i, uint8_t* out) {
    // Pixels are packed with the leftmost in the high bit: column 10 is byte 1, mask 0x20. The
    // bottom row's pixel lands in bit 0x80 of out[0] and the next row up in 0x40, so `out` needs
    // one bit for each surface row.
    const uint32_t byte = i / 8;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    for (uint32_t k = 0; k < s->height; ++k) {
        const uint8_t* row = s->bits.data() + static_cast<size_t>(s->height - 1 - k) * s->stride;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (k % 8));
        if (row[byte] & mask)
            out[k / 8] |= bit;
        else
            out[k / 8] &= static_cast<uint8_t>(~bit);
    }
}

} // namespace

int DrvStartDoc(FaxSurface* surface, const char* doc_name, uint32_t job_id) {
    (void)job_id;
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    dev->flags |= kFlagDocStarted;
    // DrvResetPDEV sets the continue flag when the device changes in the middle of a document. The
    // page count it carried over must then survive, or DrvStartPage would write a second header
    // into the job.
    if (!(dev->flags & kFlagDocContinues)) {
        dev->pages = 0;
        dev->flags &= ~kFlagPageStarted;
        dev->doc_name.clear();
        dev->has_doc_name = doc_name != nullptr;
        if (doc_name)
            dev->doc_name = doc_name;
    }
    erase(surface);
    return 1;
}

int DrvEndDoc(FaxSurface* surface, uint32_t flags) {
    (void)flags;
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    // Dropping the continue flag as well makes the next DrvStartDoc count from zero. The page
    // count itself stays readable until then.
    dev->flags &= ~(kFlagDocStarted | kFlagDocContinues);
    dev->doc_name.clear();
    dev->has_doc_name = false;
    return 1;
}

int DrvStartPage(FaxSurface* surface) {
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    // A repeated start before the page is sent succeeds without counting the page twice.
    if (dev->flags & kFlagPageStarted)
        return 1;
    dev->flags |= kFlagPageStarted;
    // The header opens the job, so it is written only while the count is still zero; the increment
    // has to stay after this block.
    if (dev->pages == 0) {
        const std::span<const uint8_t> dm = dm_of(dev);
        const bool land = landscape(dev);
        // In line mode 1 the surface is drawn at full size but only every second column is sent,
        // so the header gives half of both sizes. A landscape Letter surface of 2200 by 1728 is
        // announced as 1100 by 864.
        const bool mode1 = land && get32(priv(dm), kLineMode) == 1;
        FaxPageHeader h;
        h.width = mode1 ? surface->width / 2 : surface->width;
        h.height = mode1 ? surface->height / 2 : surface->height;
        // A landscape output line runs along the surface's height, so its length comes from the
        // line width, 1728 / 8 = 216 bytes, and not from the surface's stride.
        h.bytesPerLine =
            static_cast<uint16_t>(land ? get16(priv(dm), kLineWidth) / 8 : surface->stride);
        h.xResolution = get16(dm, kPrintQuality);
        // DrvEnablePDEV replaced a landscape 100 with 200 in the device mode, so the requested
        // value is recovered from the line mode.
        h.yResolution = land ? (mode1 ? 100 : 200) : get16(dm, kYResolution);
        h.portrait = land ? 0 : 1;
        h.colorFormat = 1;
        h.docName = dev->has_doc_name && !dev->doc_name.empty() ? dev->doc_name : "Untitled";
        uint8_t bytes[kPageHeaderSize];
        PackPageHeader(h, bytes);
        if (!dev->printer->WritePrinter(bytes))
            trace(dev, "Could not write shunt data");
    }
    ++dev->pages;
    dev->flags &= ~kFlagDocContinues;
    return 1;
}

int DrvSendPage(FaxSurface* surface) {
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    if (!surface->bitmap) {
        trace(dev, "The surface is not a bitmap... Aborting");
        return 0;
    }
    // Clearing the flag lets the next DrvStartPage count a new page.
    dev->flags &= ~kFlagPageStarted;
    if (!landscape(dev)) {
        dev->printer->WritePrinter(surface->bits);
    } else if (!dev->land_line.empty()) {
        const bool every_other = get32(priv(dm_of(dev)), kLineMode) == 1;
        // Each surface column becomes one output line. In line mode 1 the odd columns are skipped,
        // so 2200 columns give 1100 lines, the width stated in the header.
        for (uint32_t i = 0; i < surface->width; ++i) {
            if (every_other && i % 2)
                continue;
            std::fill(dev->land_line.begin(), dev->land_line.end(), 0xFF);
            ExtractLandLine(surface, i, dev->land_line.data());
            dev->printer->WritePrinter(dev->land_line);
        }
    }
    // The same bitmap serves the next page, which must start white.
    erase(surface);
    return 1;
}

int DrvStartBanding(FaxSurface* surface, int32_t* x, int32_t* y) {
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    *x = 0;
    *y = 0;
    // DrvNextBand relies on both values starting at zero: the counter tells it when to stop, the
    // position where the next band begins.
    dev->band_counter = 0;
    dev->band_position = 0;
    return 1;
}

int DrvNextBand(FaxSurface* surface, int32_t* x, int32_t* y) {
    FaxDevice* dev = valid_dev(surface);
    if (!dev)
        return 0;
    if (!surface->bitmap)
        return 0;
    if (dev->band_counter == 0) {
        ++dev->pages;
        dev->flags &= ~kFlagPageStarted;
    }
    if (!dev->printer->WritePrinter(surface->bits))
        trace(dev, "EngWritePrinter Fails");
    erase(surface);
    ++dev->band_counter;
    // A page has eight bands. The first seven calls return the start of the next band, moving
    // along x in landscape and along y in portrait; the eighth returns -1, -1 to end the page.
    if (dev->band_counter < 8) {
        dev->band_position += dev->band_size;
        if (landscape(dev)) {
            *x = static_cast<int32_t>(dev->band_position);
            *y = 0;
        } else {
            *x = 0;
            *y = static_cast<int32_t>(dev->band_position);
        }
    } else {
        *x = -1;
        *y = -1;
    }
    return 1;
}

uint32_t DrvDitherColor(FaxDevice* dev, uint32_t mode, uint32_t rgb, uint32_t* out) {
    (void)mode;
    (void)rgb;
    (void)out;
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 2; // the engine halftones every colour
}

int DrvStretchBlt(FaxSurface* dst, uint32_t mode) {
    // Slot 0 is empty because the named modes start at 1; a mode outside 1 to 4 is traced with no
    // name. The function draws nothing and returns 1 even without a valid surface.
    static const char* const kModes[] = {"", "BLACKONWHITE", "WHITEONBLACK", "COLORONCOLOR",
                                         "HALFTONE"};
    if (dst && bValidatePDEV(dst->dev))
        trace(dst->dev, std::string("iMode was ") + (mode >= 1 && mode <= 4 ? kModes[mode] : ""));
    return 1;
}

} // namespace orvl::tcraster
