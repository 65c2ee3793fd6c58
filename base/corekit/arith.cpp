// Greatest common divisor by Euclid's algorithm (a handful of steps for any
// 32-bit pair).
#include "corekit/arith.h"

extern "C" uint32_t lcd(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0)
        return 0;
    while (b != 0) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}
