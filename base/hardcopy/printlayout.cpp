// Pagination and the title line of a printed list.
#include "hardcopy/printlayout.h"

#include "hardcopy/hardcopy.h"

#include <algorithm>

namespace orvl::hardcopy {
namespace {

// Skips UTF-8 continuation bytes, which have the form 10xxxxxx: "Ä" is C3 84 and counts as one.
size_t utf8_chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The first `chars` characters.
std::string utf8_prefix(const std::string& s, size_t chars) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut falls where the next character starts, so a multi-byte character is never
            // split.
            if (n == chars)
                return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

} // namespace

int font_pixel_height(int points, int dpi_y) {
    // Multiplying first keeps the precision: 8 * 1200 / 72 is 133.
    return points * dpi_y / 72;
}

std::int32_t lines_per_page(std::int32_t printable_height, std::int32_t line_height) {
    if (line_height <= 0)
        return 1;
    // A height of 579 with 10-pixel lines gives (579 - 70) / 10 = 50; a height of 60 gives a
    // negative result and is raised to 1.
    return std::max<std::int32_t>(1,
                                  (printable_height - kRowsReserved * line_height) / line_height);
}

std::uint32_t page_count(std::uint32_t total, std::int32_t lines_per_page) {
    const std::uint32_t per = static_cast<std::uint32_t>(std::max<std::int32_t>(1, lines_per_page));
    // Adding the remainder test avoids the overflow that rounding up with total + per - 1 could
    // cause. 101 lines at 50 give 2 + 1 = 3.
    return std::max<std::uint32_t>(1, total / per + (total % per ? 1 : 0));
}

bool lines_of_page(std::uint32_t total, std::int32_t lines_per_page, std::uint32_t page,
                   std::uint32_t* first, std::uint32_t* last) {
    if (total == 0 || page == 0 || lines_per_page <= 0)
        return false;
    // The products can exceed 32 bits, hence the wider type. Page 3 of 101 lines at 50 starts at
    // 100 and ends at min(100, 149) = 100.
    const std::uint64_t per = static_cast<std::uint64_t>(lines_per_page);
    const std::uint64_t f = per * (page - 1);
    if (f >= total)
        return false;
    *first = static_cast<std::uint32_t>(f);
    *last = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - 1, per * page - 1));
    return true;
}

std::string title_line(const std::string& title, std::uint32_t page) {
    const std::string number = std::to_string(page);
    const size_t used = utf8_chars(title);
    // With 102 columns and page 12 there is room for 100, so "Fax Log" gets 93 blanks.
    const size_t room = HARDCOPY_COLUMNS - number.size();
    std::string line = title;
    if (used < room)
        line.append(room - used, ' ');
    return line + number;
}

std::string document_name(const std::string& title) {
    return utf8_prefix(title, 31);
}

} // namespace orvl::hardcopy
