// Number-to-text conversion and white-space helpers.
#include "corekit/strhelp.h"

#include <cstring>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks down from the highest power of the base that fits max_digits; a digit
// is written once one was written, when it is not 0, or when no more than
// width positions remain.
void to_digits(uint32_t value, char* buffer, uint16_t width, uint32_t base, int max_digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    uint32_t power = 1;
    for (int i = 1; i < max_digits; ++i)
        power *= base;
    char* out = buffer;
    bool started = false;
    for (int remaining = max_digits; remaining > 0; --remaining) {
        uint32_t digit = value / power;
        value %= power;
        if (digit != 0 || started || remaining <= width || remaining == 1) {
            *out++ = kDigits[digit];
            started = true;
        }
        power /= base;
    }
    *out = '\0';
}

} // namespace

extern "C" {

void Int2StrPad(uint32_t value, char* buffer, uint16_t width) {
    if (buffer)
        to_digits(value, buffer, width, 10, 10);
}

void Int2Str(uint32_t value, char* buffer) {
    Int2StrPad(value, buffer, 0);
}

void Int2Hex(uint32_t value, char* buffer, uint16_t width) {
    if (buffer)
        to_digits(value, buffer, width, 16, 8);
}

void StripStr(char* text) {
    if (!text)
        return;
    char* start = text;
    while (is_space(*start))
        ++start;
    size_t len = std::strlen(start);
    std::memmove(text, start, len + 1);
    while (len > 0 && is_space(text[len - 1]))
        text[--len] = '\0';
}

void RmBlanks(char* text) {
    if (!text)
        return;
    char* out = text;
    for (char* in = text; *in; ++in)
        if (!is_space(*in))
            *out++ = *in;
    *out = '\0';
}

} // extern "C"
