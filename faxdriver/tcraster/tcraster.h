// tcraster: the fax graphics driver. Its 14 entries render monochrome pages
// at 200 dots per inch across onto a 1-bit page surface 1728 pixels wide (or,
// landscape, as wide as the paper is long and 1728 high) and write a
// FaxPageHeader and each page's scan lines into the print job through the
// engine (engine.h). The device mode is devmode.h's.
#pragma once

#include "tcraster/devmode.h"
#include "tcraster/engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvl::tcraster {

struct FaxDevice;

// The page surface the engine draws into: 1 bit per pixel, top-down, most
// significant bit leftmost, 1 = white.
struct FaxSurface {
    FaxDevice* dev = nullptr; // the device context that owns it
    bool bitmap = true;       // false: the engine's non-bitmap surface
    uint32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bits;
};

// One entry of the driver's table: engine index and routine.
struct DRVFN {
    uint32_t iFunc;
    void* pfn;
};
struct DRVENABLEDATA {
    uint32_t iDriverVersion;
    uint32_t c;
    const DRVFN* pdrvfn;
};

inline constexpr uint32_t kDrvEnableDataSize = 12;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8, ERROR_INVALID_PARAMETER = 87,
                          ERROR_INSUFFICIENT_BUFFER = 122;

// The capabilities reported to the engine (the fields the driver fills).
struct GDIINFO {
    uint32_t ulVersion, ulTechnology, ulHorzSize, ulVertSize, ulHorzRes, ulVertRes;
    uint32_t cBitsPixel, cPlanes, ulNumColors, flRaster, ulLogPixelsX, ulLogPixelsY, flTextCaps;
    uint32_t ulDACRed, ulDACGreen, ulDACBlue, ulAspectX, ulAspectY, ulAspectXY;
    int32_t xStyleStep, yStyleStep, denStyleStep;
    int32_t ptlPhysOffsetX, ptlPhysOffsetY, szlPhysSizeX, szlPhysSizeY;
    uint32_t ulNumPalReg;
    // Colour information: x/y of red, green, blue, cyan, magenta, yellow,
    // white (ten-thousandths), gammas, dye values.
    uint32_t ciDevice[27];
    uint32_t ulDevicePelsDPI, ulPrimaryOrder, ulHTPatternSize, ulHTOutputFormat, flHTFlags;
};
static_assert(sizeof(GDIINFO) <= 264);

struct DEVINFO {
    uint32_t flGraphicsCaps;
    uint32_t cFonts;
    uint32_t iDitherFormat;
    uint32_t cxDither, cyDither;
    uint32_t palette[2]; // black, white
};

// Last error of the calling thread (what the engine's SetLastError holds).
uint32_t last_error();
void set_last_error(uint32_t code);

int DrvEnableDriver(uint32_t engine_version, uint32_t size, DRVENABLEDATA* out);
// `devmode`: the application's device mode (may be empty); `engine`: the
// printer, through which the driver reaches the engine.
FaxDevice* DrvEnablePDEV(std::span<uint8_t> devmode, const std::string& logical_address,
                         uint32_t patterns, void** pattern_handles, uint32_t gdiinfo_size,
                         GDIINFO* gdiinfo, uint32_t devinfo_size, DEVINFO* devinfo,
                         void* engine_device, const std::string& device_name, FaxEngine* printer);
void DrvCompletePDEV(FaxDevice* dev, void* engine_device);
int DrvResetPDEV(FaxDevice* old_dev, FaxDevice* new_dev);
void DrvDisablePDEV(FaxDevice* dev);
FaxSurface* DrvEnableSurface(FaxDevice* dev);
void DrvDisableSurface(FaxDevice* dev);
int DrvStartDoc(FaxSurface* surface, const char* doc_name, uint32_t job_id);
int DrvEndDoc(FaxSurface* surface, uint32_t flags);
int DrvStartPage(FaxSurface* surface);
int DrvSendPage(FaxSurface* surface);
int DrvStartBanding(FaxSurface* surface, int32_t* x, int32_t* y);
int DrvNextBand(FaxSurface* surface, int32_t* x, int32_t* y);
uint32_t DrvDitherColor(FaxDevice* dev, uint32_t mode, uint32_t rgb, uint32_t* out);
// Hands the blit to the engine's halftoning stretch (a callback of the
// engine); `mode` only traced.
int DrvStretchBlt(FaxSurface* dst, uint32_t mode);

// The device context's state, for the engine's own use and tests.
std::span<const uint8_t> device_devmode(const FaxDevice* dev);
std::span<uint8_t> device_devmode_mut(FaxDevice* dev);
FaxSurface* device_surface(FaxDevice* dev);
uint32_t device_pages(const FaxDevice* dev);
uint32_t device_line_mode(const FaxDevice* dev);
// The paper's size in pixels (portrait: width across).
uint32_t device_paper_width(const FaxDevice* dev);
uint32_t device_paper_length(const FaxDevice* dev);
// Overwrites one of the two signature words (tests of the refusal).
void corrupt_signature(FaxDevice* dev, bool last);
void restore_signature(FaxDevice* dev);

// ⌊⌊v × d × 10 / 254⌋ / 10⌋: tenths of a millimetre to pixels.
uint32_t MmToPixel(uint32_t tenths_mm, uint32_t dpi);
uint32_t IntSqrt(uint32_t n);

} // namespace orvl::tcraster
