// The driver's entry table, the device context with its capabilities, and
// the page surface.
#include "tcraster/device.h"

#include <cstring>

namespace orvl::tcraster {

using namespace faxdevmode;

namespace {
// Held per thread, so a failure in one thread doesn't replace the code another is about to read.
thread_local uint32_t g_last_error = 0;
} // namespace

uint32_t last_error() {
    return g_last_error;
}
void set_last_error(uint32_t code) {
    g_last_error = code;
}

bool bValidatePDEV(const FaxDevice* dev) {
    // Both marks must be intact. The null test comes first, so entry points can pass on any
    // pointer they got from a lookup that may have failed.
    return dev && std::memcmp(dev->signature, "VODW", 4) == 0 &&
           std::memcmp(dev->signature_end, "VODW", 4) == 0;
}

void trace(const FaxDevice* dev, const std::string& text) {
    // Does nothing without a device or printer, so failure paths can trace before either is known.
    if (dev && dev->printer)
        dev->printer->DebugPrint("FaxG: " + text);
}

uint32_t IntSqrt(uint32_t n) {
    if (n < 2)
        return n;
    uint64_t r = n / 2; // from above, each step at least halves the excess
    // Newton's method stops at the first value whose square doesn't exceed n, which is the root
    // rounded down: 80000 gives 282. The 64-bit r keeps r * r from overflowing.
    while (r * r > n)
        r = (r + n / r) / 2;
    return static_cast<uint32_t>(r);
}

namespace {

// Each entry pairs the engine's number for a function with its address, so a number must stay with
// its own function.
const DRVFN kDriverFunctions[] = {
    {0, reinterpret_cast<void*>(&DrvEnablePDEV)},
    {7, reinterpret_cast<void*>(&DrvResetPDEV)},
    {1, reinterpret_cast<void*>(&DrvCompletePDEV)},
    {2, reinterpret_cast<void*>(&DrvDisablePDEV)},
    {3, reinterpret_cast<void*>(&DrvEnableSurface)},
    {4, reinterpret_cast<void*>(&DrvDisableSurface)},
    {35, reinterpret_cast<void*>(&DrvStartDoc)},
    {34, reinterpret_cast<void*>(&DrvEndDoc)},
    {33, reinterpret_cast<void*>(&DrvStartPage)},
    {32, reinterpret_cast<void*>(&DrvSendPage)},
    {13, reinterpret_cast<void*>(&DrvDitherColor)},
    {20, reinterpret_cast<void*>(&DrvStretchBlt)},
    {57, reinterpret_cast<void*>(&DrvStartBanding)},
    {58, reinterpret_cast<void*>(&DrvNextBand)},
};
// Ties the table to the literal 14 that DrvEnableDriver reports; a new entry has to change both.
static_assert(sizeof(kDriverFunctions) / sizeof(kDriverFunctions[0]) == 14);

// Capabilities and device information from the device context.
bool FillMyInfo(FaxDevice* dev, uint32_t gsize, GDIINFO* gi, uint32_t dsize, DEVINFO* di) {
    // Needs the logical resolutions and the paper's pixel length already set, since it divides by
    // the first and takes one side of the surface from the second.
    std::span<uint8_t> dm = dm_of(dev);
    const uint32_t x = get16(dm, kPrintQuality), y = get16(dm, kYResolution);
    uint16_t line = get16(priv(dm), kLineWidth);
    // A missing line width is filled in and stored, because DrvStartPage later reads it from the
    // device mode for landscape headers.
    if (line == 0) {
        line = dev->log_pixels_x == 400 && dev->log_pixels_y == 400 ? kLineWidth400 : kLineWidth200;
        set16(priv(dm), kLineWidth, line);
    }
    GDIINFO g{};
    g.ulVersion = 0x4002;
    g.ulTechnology = 2;
    const bool land = landscape(dev);
    // The fixed line width always runs across the paper, so it is the surface's width in portrait
    // and its height in landscape. Portrait Letter at 200 dpi is 1728 by 2200 pixels, and 1728 *
    // 254 / 2000 reports 219 mm.
    if (!land) {
        g.ulHorzRes = line;
        g.ulVertRes = dev->paper_length;
        g.ulHorzSize = g.ulHorzRes * 254 / (dev->log_pixels_x * 10);
        g.ulVertSize = g.ulVertRes * 254 / (dev->log_pixels_y * 10);
    } else {
        g.ulHorzRes = dev->paper_length;
        g.ulVertRes = line;
        g.ulHorzSize = g.ulHorzRes * 254 / (dev->log_pixels_y * 10);
        g.ulVertSize = g.ulVertRes * 254 / (dev->log_pixels_x * 10);
    }
    g.szlPhysSizeX = static_cast<int32_t>(g.ulHorzRes);
    g.szlPhysSizeY = static_cast<int32_t>(g.ulVertRes);
    g.cBitsPixel = 1;
    g.cPlanes = 1;
    g.ulNumColors = 2;
    g.ulLogPixelsX = dev->log_pixels_x;
    g.ulLogPixelsY = dev->log_pixels_y;
    g.ulAspectX = x;
    g.ulAspectY = y;
    g.ulAspectXY = IntSqrt(x * x + y * y);
    g.xStyleStep = 1;
    g.yStyleStep = 1;
    g.denStyleStep = static_cast<int32_t>(x / 25);
    const uint32_t ci[27] = {6380, 3350, 0, 2345,  6075,  0,     1410, 932,  0,
                             2000, 2450, 0, 5210,  2100,  0,     4750, 5100, 0,
                             3127, 3290, 0, 12500, 12500, 12500, 585,  120,  10000};
    std::memcpy(g.ciDevice, ci, sizeof ci);
    g.ulPrimaryOrder = 4;
    g.ulHTPatternSize = 5;
    g.ulHTOutputFormat = 0;
    g.flHTFlags = 2;
    // Copies no more than the caller's structure holds, so a shorter one receives just the leading
    // fields.
    if (gi)
        std::memcpy(gi, &g, std::min<size_t>(gsize, sizeof g));
    DEVINFO d{};
    d.flGraphicsCaps = 0x20;
    d.iDitherFormat = 1;
    d.palette[0] = 0x000000;
    d.palette[1] = 0xFFFFFF;
    if (di)
        std::memcpy(di, &d, std::min<size_t>(dsize, sizeof d));
    dev->palette = true;
    // DrvEnableSurface creates the bitmap from these two values.
    dev->surface_width = static_cast<uint16_t>(g.ulHorzRes);
    dev->surface_height = static_cast<uint16_t>(g.ulVertRes);
    return true;
}

} // namespace

int DrvEnableDriver(uint32_t engine_version, uint32_t size, DRVENABLEDATA* out) {
    if (engine_version < 0x20000) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The output is filled only when the size covers the whole structure, so a failed call leaves
    // it untouched.
    if (size < kDrvEnableDataSize || !out) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out->iDriverVersion = 0x20000;
    out->c = 14;
    // The table is static and stays the driver's; the caller must not free it.
    out->pdrvfn = kDriverFunctions;
    return 1;
}

FaxDevice* DrvEnablePDEV(std::span<uint8_t> devmode, const std::string& logical_address,
                         uint32_t patterns, void** pattern_handles, uint32_t gdiinfo_size,
                         GDIINFO* gdiinfo, uint32_t devinfo_size, DEVINFO* devinfo,
                         void* engine_device, const std::string& device_name, FaxEngine* printer) {
    (void)engine_device;
    if (!printer)
        return nullptr;
    // Held by a smart pointer until the end, so each early return below frees the half-built
    // device.
    auto dev = std::make_unique<FaxDevice>();
    dev->patterns = patterns;
    dev->logical_address = logical_address;
    dev->device_name = device_name;
    dev->printer = printer;
    if (!printer->LoadModule()) {
        trace(dev.get(), "EngLoadModule fails");
        return nullptr;
    }
    dev->module_loaded = true;
    if (!printer->GetPrinterName(&dev->printer_name)) {
        trace(dev.get(), "DrvEnablePDEV: GetDeviceIdInfo fails");
        return nullptr;
    }
    dev->flags = 0;
    dev->pages = 0;
    // The metric flag of the application's private part, when it has one.
    bool metric = IsMetricCountry();
    const DevModeView app{devmode};
    // The private part counts only if it reaches past the metric flag, 12 bytes, and carries the
    // signature. Otherwise the locale's answer stands.
    if (app.sound() && app.private_size() >= kMetric + 4 &&
        std::memcmp(devmode.data() + app.public_size(), "DWVO", 4) == 0)
        metric = get32(devmode, app.public_size() + kMetric) != 0;
    // The defaults must come first: ValidateSetDevMode merges into a valid target and would fail
    // on an empty one.
    SetDefaultDevMode(dev->devmode, device_name.c_str(), nullptr, metric);
    // Runs before the merge and changes the caller's own buffer.
    if (!devmode.empty())
        ValidateResolutions(devmode);
    if (!ValidateSetDevMode(dev->devmode, devmode, nullptr)) {
        trace(dev.get(), "ValidateSetDEVMODE failed.");
        return nullptr;
    }
    std::span<uint8_t> dm = dm_of(dev.get());
    if (landscape(dev.get())) {
        // Landscape at 100 lines is drawn at 200 with line mode 1, and DrvSendPage then leaves out
        // every second column. The mode is reset first, so a value from the application's private
        // part can't remain.
        set32(priv(dm), kLineMode, 0);
        if (get16(dm, kYResolution) == 100) {
            set32(priv(dm), kLineMode, 1);
            set16(dm, kYResolution, 200);
        }
    }
    const uint32_t scale = get16(dm, kScale);
    dev->log_pixels_x = get16(dm, kPrintQuality) * scale / 100;
    dev->log_pixels_y = get16(dm, kYResolution) * scale / 100;
    // FillMyInfo divides by both values, so a zero has to stop here.
    if (dev->log_pixels_x == 0 || dev->log_pixels_y == 0) {
        trace(dev.get(), "DrvEnablePDEV: FillMyInfo failed.");
        return nullptr;
    }
    // Stores the paper's width and length, which the two calls below turn into pixels and into the
    // form record; it must run before them.
    if (!GetCurrentFormInfo(dev.get())) {
        trace(dev.get(), "DrvEnablePDEV: GetCurrentFormInfo fails");
        return nullptr;
    }
    ConvertFormInfo2Pixels(dev.get());
    GetSpecificFormInfo(dev.get(), get_wide(dm, kFormName, 32));
    if (!SetFormMetrics(dev.get())) {
        trace(dev.get(), "SetDefaultPrinterForm fails");
        return nullptr;
    }
    if (!FillMyInfo(dev.get(), gdiinfo_size, gdiinfo, devinfo_size, devinfo)) {
        trace(dev.get(), "DrvEnablePDEV: FillMyInfo failed.");
        return nullptr;
    }
    // The handles are cleared so the caller finds no stray pointers; the table itself may be null.
    for (uint32_t i = 0; pattern_handles && i < patterns; ++i)
        pattern_handles[i] = nullptr;
    // Ownership passes to the caller, who gives the device back through DrvDisablePDEV.
    return dev.release();
}

void DrvCompletePDEV(FaxDevice* dev, void* engine_device) {
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        trace(dev, "bValidatePDEV fails-DrvCompletePDEV");
        return;
    }
    dev->engine_device = engine_device;
}

int DrvResetPDEV(FaxDevice* old_dev, FaxDevice* new_dev) {
    if (!bValidatePDEV(old_dev) || !bValidatePDEV(new_dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only a started document is carried over. The new device takes the page count and the
    // continue flag, which keeps DrvStartDoc from starting the count again.
    if (old_dev->flags & kFlagDocStarted) {
        new_dev->flags |= kFlagDocContinues | kFlagDocStarted;
        new_dev->pages = old_dev->pages;
    }
    return 1;
}

void DrvDisablePDEV(FaxDevice* dev) {
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return;
    }
    // The device owns its surface and line buffer, so they go with it and pointers to them become
    // invalid.
    delete dev;
}

FaxSurface* DrvEnableSurface(FaxDevice* dev) {
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_unique<FaxSurface>();
    s->dev = dev;
    s->width = dev->surface_width;
    s->height = dev->surface_height;
    // Rows are rounded up to whole 32-bit words: 1728 pixels take 216 bytes, 2200 take 276.
    s->stride = (s->width + 31) / 32 * 4;
    uint32_t error = 0;
    // The engine is asked before the pixels are allocated, so a refusal leaves the device without
    // a new surface and passes on the engine's error code.
    if (!dev->printer->CreateBitmap(s->stride * s->height, &error)) {
        trace(dev, error == ERROR_NOT_ENOUGH_MEMORY     ? "ERROR_NOT_ENOUGH_MEMORY"
                   : error == ERROR_INSUFFICIENT_BUFFER ? "ERROR_INSUFFICIENT_BUFFER"
                                                        : "Dunno what it is?");
        set_last_error(error);
        return nullptr;
    }
    // Not erased here: the document start makes the page white.
    s->bits.resize(static_cast<size_t>(s->stride) * s->height);
    // The device keeps ownership, and callers get a borrowed pointer that lasts until
    // DrvDisableSurface or the end of the device.
    dev->surface = std::move(s);
    if (!dev->printer->AssociateSurface()) {
        trace(dev, "EngAssociateSurface fails");
        return nullptr;
    }
    // Only landscape needs the line buffer; DrvSendPage sends no landscape lines while it is
    // empty.
    if (landscape(dev))
        dev->land_line.assign(dev->surface->stride, 0xFF);
    return dev->surface.get();
}

void DrvDisableSurface(FaxDevice* dev) {
    if (!bValidatePDEV(dev)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return;
    }
    // Emptying the buffer also tells DrvSendPage that there is nothing to turn columns into.
    dev->land_line.clear();
    dev->land_line.shrink_to_fit();
    dev->surface.reset();
}

// The span refers to the device's own bytes, so it is valid only as long as the device.
std::span<const uint8_t> device_devmode(const FaxDevice* dev) {
    return dev->devmode;
}
std::span<uint8_t> device_devmode_mut(FaxDevice* dev) {
    return dev->devmode;
}
FaxSurface* device_surface(FaxDevice* dev) {
    return dev->surface.get();
}
uint32_t device_pages(const FaxDevice* dev) {
    return dev->pages;
}
uint32_t device_line_mode(const FaxDevice* dev) {
    return get32(priv(dm_of(dev)), kLineMode);
}
uint32_t device_paper_width(const FaxDevice* dev) {
    return dev->paper_width;
}
uint32_t device_paper_length(const FaxDevice* dev) {
    return dev->paper_length;
}
// Overwrites one of the two marks, the end one when `last` is set, so that bValidatePDEV fails.
// DrvDisablePDEV won't free the device until restore_signature has put the marks back.
void corrupt_signature(FaxDevice* dev, bool last) {
    std::memcpy(last ? dev->signature_end : dev->signature, "XXXX", 4);
}
void restore_signature(FaxDevice* dev) {
    std::memcpy(dev->signature, "VODW", 4);
    std::memcpy(dev->signature_end, "VODW", 4);
}

} // namespace orvl::tcraster
