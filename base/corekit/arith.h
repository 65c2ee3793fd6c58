// Small arithmetic helpers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Greatest common divisor of a and b; 0 when either is 0.
uint32_t lcd(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif
