// The step of the two-dimensional decoder's cursor on the reference line
// to b1. Internal to pagecodec.
#pragma once

#include <cstdint>

namespace orvl::pagecodec {

// b1 from a cursor j on the reference line's changes ref whose parity is
// the colour of a0, every entry of that parity before it at or before a0; j
// is left on b1. The cursor mostly moves by no step or one (either is as
// likely on a halftone page, where a branch would be mispredicted every
// other time), chosen by conditional moves written out (the compiler turns
// such selects into branches); longer walks by a loop. ref[j + 2] is taken
// only behind an entry at or before a0, which lies inside the line, so it
// is an entry of the line or one of its closing copies of the width.
inline int64_t StepToB1(const uint32_t* ref, uint32_t& j, int64_t a0) {
    const int64_t r = ref[j];
    const int64_t r2 = ref[j + 2];
    const uint32_t k = j + 2;
    int64_t b1 = r;
#if defined(__x86_64__)
    asm("cmp %[a0], %[r]\n\tcmovle %[k], %[j]\n\tcmovle %[r2], %[b1]"
        : [j] "+r"(j), [b1] "+r"(b1)
        : [a0] "r"(a0), [r] "r"(r), [k] "r"(k), [r2] "r"(r2)
        : "cc");
#else
    j = r <= a0 ? k : j;
    b1 = r <= a0 ? r2 : r;
#endif
    if (__builtin_expect(b1 <= a0, 0)) {
        j += 2;
        while (static_cast<int64_t>(ref[j]) <= a0)
            j += 2;
        b1 = ref[j];
    }
    return b1;
}

} // namespace orvl::pagecodec
