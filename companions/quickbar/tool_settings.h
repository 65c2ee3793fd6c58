// ToolSettings: the settings of one scan tool, kept as one 1736-byte
// little-endian record, with the paper tables and the checks a stored record
// passes before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::quickbar {

inline constexpr std::size_t kRecordSize = 1736;
inline constexpr std::size_t kPathField = 260; // program and arguments, with terminator
inline constexpr std::size_t kDevModeSize = 1172;

enum ToolKind : std::uint32_t { kFax = 1, kEMail = 2, kApp0 = 3, kApp1 = 4, kApp2 = 5 };
enum Units : std::uint32_t { kMillimetres = 0, kInches = 1 };
inline constexpr std::uint32_t kCustomPaper = 8;

struct ToolSettings {
    std::uint32_t kind = 0;
    std::uint32_t enabled = 0;
    std::string program;          // at most 259 bytes
    std::string arguments;        // at most 259 bytes
    std::uint32_t file_type = 0;  // 0 BMP, 1 FlashPix, 2 JPEG, 3 PCX, 4 TIFF
    std::uint32_t image_type = 0; // 0 black and white, 1 grey, 2 colour
    std::uint32_t resolution = 0;
    std::uint32_t paper = 0;
    std::uint32_t units = kMillimetres;
    float width = 0, height = 0;               // millimetres
    float custom_width = 0, custom_height = 0; // millimetres
    std::array<std::uint8_t, kDevModeSize> devmode{};
};

struct PaperSize {
    float width, height;
    std::uint32_t string_id;
};

// Paper choices of a tool kind (fax: A4, Letter, Legal; others: nine).
std::span<const PaperSize> PaperTable(std::uint32_t kind);
// Number of resolution, image type and file type choices of a kind.
std::uint32_t ResolutionCount(std::uint32_t kind);
std::uint32_t ImageTypeCount(std::uint32_t kind);
inline constexpr std::uint32_t kFileTypeCount = 5;
// Dots per inch of a resolution index.
std::uint32_t ResolutionDpi(std::uint32_t kind, std::uint32_t index);

// The record's bytes.
std::vector<std::uint8_t> EncodeToolSettings(const ToolSettings& s);

// Reads a stored record over `base` (the first-run values of the tool): only
// the fields the stored bytes hold whole are taken, at most 1736 bytes; the
// kind stays the tool's; an index off its list, a size that is not finite or
// a text without its terminator keeps the value of `base`.
ToolSettings DecodeToolSettings(std::span<const std::uint8_t> bytes, const ToolSettings& base);

// False when a path or argument text would not fit its 260-byte field.
bool FitsPathField(const std::string& text);

} // namespace orvl::quickbar
