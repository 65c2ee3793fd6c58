// The scanner engine behind the scanner's image-data requests: pages come
// from the image files (PNG) in <state>/scanner, oldest name first, taken as
// pages scanned at 300 dpi, or as a drawn test page for each page scripted
// with `scanner STATUS DOCS`. Each page is cut to the scanning window at the
// resolution asked and coded as the window says: device raster lines for
// black and white, raw grey bytes, raw colour as three planes a line (red,
// green, blue), or JPEG.
#pragma once

#include "emulator/command.h"

#include <string>
#include <vector>

namespace orvl::emulator {

// Pages waiting in the feeder: the scanner folder's image files, else the
// scripted count.
std::size_t feeder_pages(const DeviceState& st);

// The page under the window: rows of RGB (3 bytes a pixel) at the window's
// resolution; empty when no page can be had.
std::vector<std::uint8_t> render_window(const DeviceState& st, const std::string& file,
                                        std::uint32_t dpi, std::uint32_t ox, std::uint32_t oy,
                                        std::uint32_t width, std::uint32_t length);

// `scanner-eject on|off`.
std::string scanner_control(DeviceState& st, const std::vector<std::string>& args);

} // namespace orvl::emulator
