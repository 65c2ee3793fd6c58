// The arithmetic of a printed list: lines per page, pages, the lines of a
// page and the title line with its page number.
#pragma once

#include <cstdint>
#include <string>

namespace orvl::hardcopy {

// The 102-column ruler whose printed width is the text width.
inline constexpr const char kRuler[] =
    "---------1---------2---------3---------4---------5---------6---------7---------8"
    "---------9---------0--";

// Rows above the body: title at 2, rules at 3.5 and 5.5, headings at 4,
// body from 6; seven line heights are kept free.
inline constexpr int kRowsReserved = 7;
inline constexpr int kFirstBodyRow = 6;

// Character height in device pixels of a font of `points` on a device of
// `dpi_y` pixels per inch (integer division, as the printer driver does).
int font_pixel_height(int points, int dpi_y);

// Body lines that fit the printable height; at least 1 (a page too small for
// even one line still prints one per page instead of dividing by zero).
std::int32_t lines_per_page(std::int32_t printable_height, std::int32_t line_height);

// Pages for `total` lines, at least 1.
std::uint32_t page_count(std::uint32_t total, std::int32_t lines_per_page);

// The body lines of a page (1-based); false when the page has none.
bool lines_of_page(std::uint32_t total, std::int32_t lines_per_page, std::uint32_t page,
                   std::uint32_t* first, std::uint32_t* last);

// The title, blanks, and the page number ending at column 102; a title that
// leaves no room is followed directly by the number. Columns count
// characters, not bytes.
std::string title_line(const std::string& title, std::uint32_t page);

// The title cut to 31 characters, the document name of the print job.
std::string document_name(const std::string& title);

} // namespace orvl::hardcopy
