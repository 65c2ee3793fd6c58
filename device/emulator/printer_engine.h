// The printer engine behind the printer commands: pages of image data become
// one PNG each in the print folder of the device's state folder, data of the
// print queue is kept as received, and paper out and jams are scripted.
#pragma once

#include "emulator/state.h"

#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

// Raster width of a printed page: 5104 pixels at 600 dpi, 2544 otherwise.
std::uint32_t print_width(std::uint16_t dpi);
// The dpi of a resolution word (0x1000 | dpi), 0 for any other form.
std::uint16_t dpi_of_word(std::uint16_t word);

// A job started (0xCD).
void printer_job_start(DeviceState& st);
// The page received so far ends: printed now, or held while the paper is
// out. False when the page could not be decoded (the sense is set).
bool printer_page_end(DeviceState& st);
// Print queue 0x44: started, bytes taken, ended.
void print_queue_start(DeviceState& st);
void print_queue_bytes(DeviceState& st, std::span<const std::uint8_t> bytes);
void print_queue_end(DeviceState& st);

// `paper out|in|jam|clear`: the control command of the printer engine.
std::string printer_control(DeviceState& st, const std::vector<std::string>& args);

// Decodes device raster data of a page into packed rows, most significant
// bit first, 1 = white; empty when the data does not decode.
std::vector<std::uint8_t> decode_raster(const std::vector<std::uint8_t>& coded, std::uint32_t width,
                                        std::uint32_t height);
// Writes packed rows (1 = white) as a one-bit grey PNG; false on failure.
bool write_bilevel_png(const std::string& path, const std::vector<std::uint8_t>& rows,
                       std::uint32_t width, std::uint32_t height);

} // namespace orvl::emulator
