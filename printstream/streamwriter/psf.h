// The print-stream format shared by every writer and reader: packet header,
// packet types, attribute items and the attribute block.
//
// A job is: start job, then per page start page, print data packets and end
// page, and finally end job. All multi-byte fields are little-endian.
#pragma once

#include "corekit/byteorder.h"

#include <cstddef>
#include <cstdint>

// Packet header: u16 magic, u16 type, u32 body length.
inline constexpr uint16_t PSF_MAGIC = 0x4345;
inline constexpr uint32_t PSF_HEADER_SIZE = 8;

inline constexpr uint16_t PSF_PRINT_DATA = 1;
inline constexpr uint16_t PSF_START_JOB = 2;
inline constexpr uint16_t PSF_END_JOB = 3;
inline constexpr uint16_t PSF_START_PAGE = 4;
inline constexpr uint16_t PSF_END_PAGE = 5;

// Attribute item: u16 id, u32 value, no padding.
inline constexpr uint32_t PSF_ITEM_SIZE = 6;
inline constexpr uint32_t PSF_MAX_ITEMS = 9;
// Room every control packet asks for, whatever its items.
inline constexpr uint32_t PSF_CONTROL_ROOM = 68;

// Attribute ids.
inline constexpr uint16_t PSF_ID_FORMAT_TAG = 1;   // 14 for the 0x4104 models
inline constexpr uint16_t PSF_ID_VERSION = 2;      // writer version 0x0202
inline constexpr uint16_t PSF_ID_XRES = 3;         // dots per inch
inline constexpr uint16_t PSF_ID_YRES = 4;         // dots per inch
inline constexpr uint16_t PSF_ID_WIDTH = 5;        // pixels
inline constexpr uint16_t PSF_ID_HEIGHT = 6;       // lines
inline constexpr uint16_t PSF_ID_DATA_FORMAT = 7;  // 0x1104 or 0x4104
inline constexpr uint16_t PSF_ID_PAPER_SOURCE = 8; // 1, 2 or 3
inline constexpr uint16_t PSF_ID_QUALITY = 9;      // 1 or 2

inline constexpr uint32_t PSF_WRITER_VERSION = 0x0202;
inline constexpr uint32_t PSF_BLOCK_VERSION = 3;

// An id mask has bit n-1 set for id n.
constexpr uint32_t PSFIdBit(uint16_t id) {
    return 1u << (id - 1);
}

struct PSFAttributeItem {
    uint16_t id;
    uint32_t value;
};

// The items of a control packet in memory: version, then the values of ids
// 1 to 9 (value[id - 1]).
struct QRNSetting {
    uint32_t version;
    uint32_t value[PSF_MAX_ITEMS];
};
static_assert(sizeof(QRNSetting) == 40, "QRNSetting is 40 bytes");

// Little-endian field access.
inline void PSFPut16(uint8_t* p, uint16_t v) {
    orvl::corekit::store_le16({p, 2}, 0, v);
}
inline void PSFPut32(uint8_t* p, uint32_t v) {
    orvl::corekit::store_le32({p, 4}, 0, v);
}
inline uint16_t PSFGet16(const uint8_t* p) {
    return orvl::corekit::load_le16({p, 2});
}
inline uint32_t PSFGet32(const uint8_t* p) {
    return orvl::corekit::load_le32({p, 4});
}
