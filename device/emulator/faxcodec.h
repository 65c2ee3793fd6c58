// Fax pages of the emulated line: the device raster coding the host sends and
// receives, bit rows, and the TIFF files of the outbox and the inbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvl::emulator {

// One bilevel page: rows of packed pixels, most significant bit first, 1 = black.
struct FaxRows {
    std::uint32_t width = 0;
    double xdpi = 204, ydpi = 196;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Device raster coding (least significant bit first) to rows; false when the
// data does not decode as a page of that width.
bool raster_to_rows(const std::vector<std::uint8_t>& coded, std::uint32_t width, FaxRows& out);
// Rows to the device raster coding.
std::vector<std::uint8_t> rows_to_raster(const FaxRows& page);

// Relix resolution words and what they mean on the line.
double xdpi_of_word(std::uint16_t word);
double ydpi_of_word(std::uint16_t word);
std::uint16_t xword_of_dpi(double dpi);
std::uint16_t yword_of_dpi(double dpi);
// Pixels of a fax line at a horizontal resolution word (1728, doubled at
// 16 dots/mm and 400 dpi).
std::uint32_t fax_width_of_word(std::uint16_t xword);

// Writes the pages as one multi-page TIFF with T.6 (G4) coding; the file
// appears under its name only when complete.
bool write_g4_tiff(const std::string& path, const std::vector<FaxRows>& pages);
// Reads every page of a bilevel TIFF (G3, G4 or other codings libtiff
// reads); false with a reason when a page is not bilevel or none is there.
bool read_fax_tiff(const std::string& path, std::vector<FaxRows>& pages, std::string* why);

} // namespace orvl::emulator
