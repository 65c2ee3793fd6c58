// The fax printer's 460-byte device mode: its public and private fields,
// the defaults, the version of a device mode, conversion and merging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvl::faxdevmode {

inline constexpr size_t kPublicSize = 220;
inline constexpr size_t kPrivateSize = 240;
inline constexpr size_t kDevModeSize = kPublicSize + kPrivateSize; // 460

// Offsets of the public part.
enum PublicOffset : size_t {
    kDeviceName = 0, // 32 wide characters
    kSpecVersion = 64,
    kDriverVersion = 66,
    kSize = 68,
    kDriverExtra = 70,
    kFields = 72,
    kOrientation = 76,
    kPaperSize = 78,
    kPaperLength = 80,
    kPaperWidth = 82,
    kScale = 84,
    kCopies = 86,
    kDefaultSource = 88,
    kPrintQuality = 90,
    kColor = 92,
    kDuplex = 94,
    kYResolution = 96,
    kTTOption = 98,
    kCollate = 100,
    kFormName = 102, // 32 wide characters
    kPelsWidth = 172,
    kPelsHeight = 176,
};

// Offsets of the private part, from its start.
enum PrivateOffset : size_t {
    kSignature = 0, // "DWVO"
    kPrivFlags = 4,
    kMetric = 8,
    kImageLeft = 12,
    kImageTop = 16,
    kImageRight = 20,
    kImageBottom = 24,
    kReserved28 = 28,
    kPaperValue30 = 30,
    kPaperValue32 = 32,
    kCurFormName = 36, // 64 wide characters
    kFormMargins = 164,
    kFormPaperWidth = 180,
    kFormPaperLength = 184,
    kReserved190 = 190,
    kColorAdjust = 192,
    kReserved216 = 216,
    kReserved220 = 220,
    kReserved224 = 224,
    kLineWidth = 226,
    kLineMode = 228,
};

// dmFields bits.
inline constexpr uint32_t DM_ORIENTATION = 0x1, DM_PAPERSIZE = 0x2, DM_PAPERLENGTH = 0x4,
                          DM_PAPERWIDTH = 0x8, DM_PRINTQUALITY = 0x400, DM_COLOR = 0x800,
                          DM_YRESOLUTION = 0x2000, DM_FORMNAME = 0x10000;
inline constexpr uint32_t kSignatureFlagBw = 0x1000, kSignatureFlagColour = 0x2000;
inline constexpr uint16_t kLineWidth200 = 1728, kLineWidth400 = 3456;

// A device mode in a caller's buffer: the buffer's length bounds every read.
struct DevModeView {
    std::span<uint8_t> bytes;
    size_t public_size() const;  // dmSize, 0 when unreadable
    size_t private_size() const; // dmDriverExtra
    // Whether dmSize + dmDriverExtra fit the buffer and dmSize reaches dmFields.
    bool sound() const;
};

uint16_t get16(std::span<const uint8_t> dm, size_t at);
uint32_t get32(std::span<const uint8_t> dm, size_t at);
void set16(std::span<uint8_t> dm, size_t at, uint16_t v);
void set32(std::span<uint8_t> dm, size_t at, uint32_t v);
// Wide text fields (UTF-16LE) of `chars` characters; written zero-filled.
std::string get_wide(std::span<const uint8_t> dm, size_t at, size_t chars);
void set_wide(std::span<uint8_t> dm, size_t at, size_t chars, const std::string& text);
// The private part of a 460-byte fax device mode.
inline std::span<uint8_t> priv(std::span<uint8_t> dm) {
    return dm.subspan(kPublicSize);
}
inline std::span<const uint8_t> priv(std::span<const uint8_t> dm) {
    return dm.subspan(kPublicSize);
}

// 460 bytes of defaults; a null or empty name gives "Vantor Orvella Fax".
int SetDefaultDevMode(std::span<uint8_t> dm, const char* device_name, void* reserved, bool metric);
// The version by dmSize; 0 for a missing or unsound device mode.
uint32_t CheckDevmodeVersion(std::span<const uint8_t> dm);
// Bytes copied, or -1 when either has no version.
int ConvertDevmode(std::span<const uint8_t> source, std::span<uint8_t> target);
// Merges `source` (may be empty) into the valid 460-byte `target`.
int ValidateSetDevMode(std::span<uint8_t> target, std::span<const uint8_t> source, void* reserved);
// Resolutions of an application's device mode before the merge.
void ValidateResolutions(std::span<uint8_t> dm);
// Whether the user's locale measures in metric units.
bool IsMetricCountry();

} // namespace orvl::faxdevmode
