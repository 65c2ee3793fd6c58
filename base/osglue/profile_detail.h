// Helpers shared by the profile store's source files.
#pragma once

#include <stdint.h>

#include <string>

namespace osglue {

// Copies at most size - 1 characters of text (up to its first NUL) into out
// and terminates; returns the length. Nothing for a null out or size 0.
uint16_t copy_out(const std::string& text, char* out, uint16_t size);

// Standard decimal conversion: leading blanks, optional sign, digits; stops at
// the first other character; 0 without digits; clamped to the int range.
int decimal_value(const char* text);

} // namespace osglue
