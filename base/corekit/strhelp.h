// Number-to-text conversion and white-space helpers working in caller buffers.
// White space is space, tab, line feed, vertical tab, form feed and carriage
// return; bytes 0x80-0xFF never are. A null buffer is ignored.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decimal digits, zero-padded on the left to at least width digits (at most
// 10); buffer holds 11 bytes.
void Int2StrPad(uint32_t value, char* buffer, uint16_t width);
// Int2StrPad with width 0.
void Int2Str(uint32_t value, char* buffer);
// Upper-case hexadecimal digits, zero-padded to at least width digits (at
// most 8); buffer holds 9 bytes.
void Int2Hex(uint32_t value, char* buffer, uint16_t width);
// Removes leading and trailing white space in place.
void StripStr(char* text);
// Removes every white-space character in place.
void RmBlanks(char* text);

#ifdef __cplusplus
}
#endif
