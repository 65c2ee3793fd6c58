// Helpers shared by the profile store's source files.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "inifile/inifile.h"

namespace orvl::osglue {

// Copies at most size - 1 characters of text (up to its first NUL) into out
// and terminates; returns the length. Nothing for a null out or size 0.
uint16_t copy_out(std::string_view text, char* out, uint16_t size);

// Standard decimal conversion: leading blanks, optional sign, digits; stops at
// the first other character; 0 without digits; clamped to the int range.
int decimal_value(const char* text);

// A value read with `read` (ReadProfileStr or ReadLocalProfileString) as a
// decimal number; def when the value is missing.
using StringReader = uint16_t (*)(const char* section, const char* key, char* out, uint16_t size,
                                  const char* def);
int read_int(StringReader read, const char* section, const char* key, uint16_t def);

// inifile's read and keys on the product ini file, from a parsed copy kept
// until the file changes (another process's write included).
orvl::inifile::Status cached_ini_read(const std::string& path, std::string_view section,
                                      std::string_view key, std::string* out);
orvl::inifile::Status cached_ini_keys(const std::string& path, std::string_view section,
                                      std::vector<std::string>* out);

} // namespace orvl::osglue
