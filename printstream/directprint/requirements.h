// What a job needs of the device, read from its first data block: the ink
// cartridge and the paper source.
#pragma once

#include <cstdint>
#include <span>

namespace orvl::directprint {

// Ink cartridge codes (required by a job, installed in the device).
enum : uint32_t {
    INK_CARTRIDGE_UNKNOWN = 0,
    INK_CARTRIDGE_MISSING = 1,
    INK_CARTRIDGE_BLACK = 2,
    INK_CARTRIDGE_COLOR = 3,
    INK_CARTRIDGE_PHOTOCOLOR = 4,
    INK_CARTRIDGE_MULTIDROP_COLOR = 5,
    INK_CARTRIDGE_MULTIDROP_PHOTO = 6,
    INK_CARTRIDGE_PIGMENT_BLACK = 7,
    INK_CARTRIDGE_EMPTY = 8,
    INK_CARTRIDGE_PHOTOBLACK = 9,
    INK_CARTRIDGE_MULTIDROP_BLACK = 10,
};

// Paper sources.
enum : uint32_t {
    CASSETTE_DEFAULT = 0,
    CASSETTE_ASF = 1,
    CASSETTE_MANUAL = 2,
    CASSETTE_CASSETTE_FRONT = 3,
};

// Device types.
enum : uint32_t {
    DEVICE_NONE = 0,
    DEVICE_XD_TA1 = 11,
    DEVICE_XD_TA3 = 12,
    DEVICE_XD_TA4 = 13,
    DEVICE_XD_RM = 14,
    DEVICE_XD_SV1 = 15,
    DEVICE_XD_SV2 = 16,
    DEVICE_XD_HQ = 17,
    DEVICE_XD_WE = 18,
    DEVICE_XD_SVU = 19,
};

struct Requirements {
    bool ok = false;
    uint32_t cartridge = INK_CARTRIDGE_COLOR;
    uint32_t paperSource = CASSETTE_DEFAULT;
};

// XD-RM and XD-HQ take a print stream (black toner, the paper source of the
// start-job packet); XD-WE and XD-SVU printer commands ESC ( c, l, t; the
// other models ESC ( m and l, both of which must be there. A device type
// outside 11 to 19 fails. A command whose body runs past the block ends the
// walk.
Requirements ReadRequirements(uint32_t deviceType, std::span<const uint8_t> block);

} // namespace orvl::directprint
