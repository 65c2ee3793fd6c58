// Choice of the device fax resolution that best fits a document's.
#include "pageops/pageops.h"

#include "osglue/boundary.h"

#include <cstdlib>

extern "C" {

// Turns a resolution code into dpi. With the top bit set, the lower 31 bits are the dpi itself:
// 0x800000C8 gives 200. Otherwise exactly one of the bits 0 to 11 must be set and picks the table
// entry: code 8 is bit 3 and gives 300. Combined bits such as 3, higher bits and 0 give 0, which
// callers must treat as unknown.
uint32_t DocXResolutionDpi(uint32_t code) {
    static const uint32_t standard[12] = {100, 200, 240, 300, 360, 400,
                                          600, 204, 406, 98,  196, 391};
    if (code & 0x80000000u)
        return code & 0x7FFFFFFFu;
    for (int bit = 0; bit < 12; ++bit)
        if (code == (1u << bit))
            return standard[bit];
    return 0;
}

// Picks the entry with the smallest summed deviation in x and y. The outputs are written only when
// an entry fits; otherwise they stay as they were and the result is 1.
DocXResult DocXConvertDocResToDevFaxRes(uint32_t x_dpi, uint32_t y_dpi,
                                        const DsaFaxResolution* list, uint16_t count, uint32_t fine,
                                        uint32_t* out_x, uint32_t* out_y, uint32_t* far_flag,
                                        uint16_t* index) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!list || !index || !out_x || !out_y || !far_flag)
                return 1;
            // The device list holds at most 10 entries; later ones are not looked at.
            if (count > 10)
                count = 10;
            // Entries of kind 16 are considered only if fine is set and the list has one, and then
            // they are the only ones; there is no return to kind 1 if their codes turn out
            // unusable.
            uint32_t kind = 1;
            if (fine)
                for (uint16_t i = 0; i < count; ++i)
                    if (list[i].kind == 16)
                        kind = 16;
            bool found = false;
            uint64_t best = 0, best_dx = 0, best_dy = 0;
            for (uint16_t i = 0; i < count; ++i) {
                if (list[i].kind != kind)
                    continue;
                uint32_t ex = DocXResolutionDpi(list[i].x_resolution);
                uint32_t ey = DocXResolutionDpi(list[i].y_resolution);
                // Skips unknown codes, which would otherwise divide by zero below.
                if (ex == 0 || ey == 0)
                    continue;
                // Deviation in whole percent of the device's value, rounded down. For 200 x 200
                // against 204 x 196, dx is 400 / 204 = 1 and dy is 400 / 196 = 2, so the sum is 3.
                // The 64-bit arithmetic keeps the difference and the product from wrapping.
                uint64_t dx = uint64_t(std::llabs(int64_t(x_dpi) - int64_t(ex))) * 100 / ex;
                uint64_t dy = uint64_t(std::llabs(int64_t(y_dpi) - int64_t(ey))) * 100 / ey;
                // The strict comparison lets the earlier entry win a tie.
                if (!found || dx + dy < best) {
                    found = true;
                    best = dx + dy;
                    best_dx = dx;
                    best_dy = dy;
                    *index = i;
                    *out_x = ex;
                    *out_y = ey;
                }
            }
            if (!found)
                return 1;
            *far_flag = (best_dx > 5 || best_dy > 5) ? 1 : 0;
            return 0;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Same choice for the current device, without fine resolutions. The list has 10 entries, the same
// limit the chooser applies, so the index it returns stays inside the array.
DocXResult DocXConvertDocRes(uint32_t x_dpi, uint32_t y_dpi, uint32_t* out_x, uint32_t* out_y,
                             uint32_t* line_width, uint32_t* far_flag) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out_x || !out_y || !line_width || !far_flag)
                return 1;
            DsaFaxResolution list[10] = {};
            uint16_t n = 0;
            DsaResult r = DsaGetDeviceFaxResolutions(list, 10, &n);
            // Result 34 is accepted like success, and the n entries delivered are used.
            if (r != 0 && r != 34)
                return r;
            uint16_t index = 0;
            DocXResult c = DocXConvertDocResToDevFaxRes(x_dpi, y_dpi, list, n, 0, out_x, out_y,
                                                        far_flag, &index);
            if (c != 0)
                return c;
            *line_width = list[index].line_width;
            return 0;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
