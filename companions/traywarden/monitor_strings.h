// The status monitor's texts by string number, and the safe ways to put
// numbers and server texts into them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvl::traywarden {

// The English text of string `id` ("" for an unknown number). The program
// passes it through its translator before showing it.
const char* MonitorString(int id);

// Translator of the texts (the program installs its tr()); none: English.
using TextTranslator = std::string (*)(const char* english);
void SetTextTranslator(TextTranslator translator);

// String `id` as shown: MonitorString passed through the translator.
std::string MonitorText(int id);

// Fills the %s, %d and %ld of `pattern` (one of our own strings) in order
// with `args`; "%%" is a percent sign. The arguments are inserted as text and
// never read as patterns themselves; missing arguments give "".
std::string FillString(std::string_view pattern, std::vector<std::string> args);

// A text read from the server: the bytes up to the first zero within the
// buffer, at most `most` bytes, never cutting a UTF-8 sequence.
std::string BoundedText(std::span<const uint8_t> raw, size_t most);

// `ShortenName`: a name longer than 24 characters becomes its first 21 and "...".
std::string ShortenName(std::string_view name);

} // namespace orvl::traywarden
