// The port request block's layout and accessors. The block is a byte image
// (36-byte header, then 36 bytes per segment, little-endian); a segment's
// buffer-address field holds a number that names an entry of the block's
// buffer table, since a native pointer does not fit the 32-bit field.
#pragma once

#include "portapi/portapi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct PRB {
    std::vector<uint8_t> image; // header and segments, as the backend reads them
    std::vector<void*> buffers; // buffer table: field value n names buffers[n - 1]
};

namespace orvl::portapi {

// Header offsets.
inline constexpr size_t kFunction = 0;
inline constexpr size_t kState = 2;
inline constexpr size_t kResult = 4;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kPort = 8;
inline constexpr size_t kSegmentCount = 28;
inline constexpr size_t kCurrentSegment = 30;
inline constexpr size_t kHeaderSize = 36;

// Segment offsets (from the segment's start).
inline constexpr size_t kSegSubcode = 0;
inline constexpr size_t kSegMode = 2;
inline constexpr size_t kSegEdge = 8;
inline constexpr size_t kSegBuffer = 10;
inline constexpr size_t kSegLength = 14;
inline constexpr size_t kSegCount = 18;
inline constexpr size_t kSegTimeout = 30;
inline constexpr size_t kSegmentSize = 36;

inline constexpr uint16_t kMinBlockSize = 108;

// Size of a block for n segments: 36 + 36 n as a 16-bit count, at least 108.
uint16_t block_size(uint16_t segments);

// How many segments the block's image has room for.
uint16_t capacity(const PRB& b);

uint16_t get16(const PRB& b, size_t offset);
uint32_t get32(const PRB& b, size_t offset);
void put16(PRB& b, size_t offset, uint16_t v);
void put32(PRB& b, size_t offset, uint32_t v);

inline size_t segment_offset(uint16_t index) {
    return kHeaderSize + kSegmentSize * index;
}

uint16_t seg16(const PRB& b, uint16_t index, size_t field);
uint32_t seg32(const PRB& b, uint16_t index, size_t field);
void set_seg16(PRB& b, uint16_t index, size_t field, uint16_t v);
void set_seg32(PRB& b, uint16_t index, size_t field, uint32_t v);

// Sets a segment's sub-code, buffer and length (the buffer enters the table).
// False when the segment lies outside the block.
bool set_segment(PRB& b, uint16_t index, uint16_t subcode, const void* buffer, uint32_t length);

// The segment's buffer, or null when its field names no table entry.
uint8_t* segment_buffer(const PRB& b, uint16_t index);

// Zeroes the first `bytes` bytes of the image and empties the buffer table.
void clear(PRB& b, size_t bytes);

} // namespace orvl::portapi
