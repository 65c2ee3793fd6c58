// The fax graphics driver's device context (the engine's PDEV) and the
// helpers its entries share.
#pragma once

#include "tcraster/tcraster.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::tcraster {

inline constexpr uint32_t kFlagDocStarted = 0x1, kFlagPageStarted = 0x2, kFlagDocContinues = 0x4;

struct FormRecord {
    std::string name;
    uint32_t width = 0, length = 0; // thousandths of a millimetre
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool custom = false;
};

struct FaxDevice {
    char signature[4] = {'V', 'O', 'D', 'W'};
    uint32_t flags = 0;
    uint16_t heap = 0xDEAD;
    void* engine_device = nullptr;
    FaxEngine* printer = nullptr;
    bool module_loaded = false;
    uint8_t devmode[faxdevmode::kDevModeSize] = {};
    std::string logical_address, device_name, printer_name;
    uint32_t patterns = 0;
    std::string doc_name;
    bool has_doc_name = false;
    uint32_t band_counter = 0, band_size = 0, band_position = 0;
    uint32_t pages = 0;
    uint32_t log_pixels_x = 0, log_pixels_y = 0;
    FormRecord form;
    uint32_t margin_left = 0, margin_top = 0, margin_right = 0, margin_bottom = 0;
    uint32_t paper_width = 0, paper_length = 0; // pixels
    std::vector<uint8_t> land_line;
    uint16_t surface_width = 0, surface_height = 0;
    std::unique_ptr<FaxSurface> surface;
    bool palette = false;
    char signature_end[4] = {'V', 'O', 'D', 'W'};
};

// Both signature words intact.
bool bValidatePDEV(const FaxDevice* dev);
void trace(const FaxDevice* dev, const std::string& text);

inline std::span<uint8_t> dm_of(FaxDevice* dev) {
    return dev->devmode;
}
inline std::span<const uint8_t> dm_of(const FaxDevice* dev) {
    return dev->devmode;
}
inline bool landscape(const FaxDevice* dev) {
    return faxdevmode::get16(dm_of(dev), faxdevmode::kOrientation) == 2;
}

// Forms of the device context (run in this order when it is enabled).
bool GetCurrentFormInfo(FaxDevice* dev);
void ConvertFormInfo2Pixels(FaxDevice* dev);
void GetSpecificFormInfo(FaxDevice* dev, const std::string& app_form_name);
bool SetFormMetrics(FaxDevice* dev);

} // namespace orvl::tcraster
