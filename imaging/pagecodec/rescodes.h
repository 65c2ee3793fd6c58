// Resolution codes of stored page records: one bit per standard fax
// resolution (seven inch-based, five metric) and the other-resolution form,
// the top bit set over the dots per inch. Shared by the client's page writer
// and the server's data contexts.
#pragma once

#include <cstdint>

namespace orvl::pagecodec {

struct ResolutionCode {
    uint32_t code;
    uint32_t millidpi; // thousandths of dots per inch
};

// The inch-based codes are the first kInchCodes rows, one bit each from 1.
inline constexpr ResolutionCode kResolutionCodes[] = {
    {1, 100000},  {2, 200000},   {4, 240000},   {8, 300000},  {16, 360000},   {32, 400000},
    {64, 600000}, {128, 204000}, {256, 406000}, {512, 98000}, {1024, 196000}, {2048, 391000},
};
inline constexpr int kInchCodes = 7;

// Top bit: the other-resolution form, dots per inch in the low 31 bits.
inline constexpr uint32_t kOtherResolution = 0x80000000u;

// Thousandths of dots per inch for a code; 0 for an unknown one.
inline constexpr uint32_t resolution_code_millidpi(uint32_t code) {
    if (code & kOtherResolution)
        return (code & ~kOtherResolution) * 1000u;
    for (const ResolutionCode& r : kResolutionCodes)
        if (r.code == code)
            return r.millidpi;
    return 0;
}

} // namespace orvl::pagecodec
