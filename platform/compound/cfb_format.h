// Constants of the compound file format and little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvl::compound::cfb {

// Fixes the byte layout shared by code that reads or writes compound files: marker values, sizes,
// and field offsets within the header and a directory entry. An offset is added to the start of
// its record, and the get and put helpers then move the field one byte at a time, so neither host
// byte order nor pointer alignment matters. The helpers check no bounds; the caller must supply 2,
// 4 or 8 accessible bytes.
inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// Same value as kFreeSect; the field being read decides the meaning, a directory link here and a
// FAT entry there.
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kHeaderDifat = 109;
inline constexpr uint32_t kDirEntrySize = 128;
inline constexpr uint32_t kMiniSectorSize = 64;
// The limit is exclusive in Node::in_mini: 4095 bytes count as mini, 4096 do not.
inline constexpr uint32_t kMiniStreamCutoff = 4096;
// With a terminator this makes 32 units of 2 bytes, the 64 bytes before kDeNameLen.
inline constexpr uint32_t kMaxNameChars = 31;

// Sector size of the files we write (version 3).
inline constexpr uint32_t kSectorSize = 512;

// Directory entry object types and colours.
inline constexpr uint8_t kTypeUnused = 0;
inline constexpr uint8_t kTypeStorage = 1;
inline constexpr uint8_t kTypeStream = 2;
inline constexpr uint8_t kTypeRoot = 5;
inline constexpr uint8_t kRed = 0;
inline constexpr uint8_t kBlack = 1;

// Header field offsets.
inline constexpr size_t kOffMinorVersion = 0x18;
inline constexpr size_t kOffMajorVersion = 0x1A;
inline constexpr size_t kOffByteOrder = 0x1C;
inline constexpr size_t kOffSectorShift = 0x1E;
inline constexpr size_t kOffMiniSectorShift = 0x20;
inline constexpr size_t kOffNumDirSectors = 0x28;
inline constexpr size_t kOffNumFatSectors = 0x2C;
inline constexpr size_t kOffFirstDirSector = 0x30;
inline constexpr size_t kOffTransaction = 0x34;
inline constexpr size_t kOffMiniCutoff = 0x38;
inline constexpr size_t kOffFirstMiniFat = 0x3C;
inline constexpr size_t kOffNumMiniFat = 0x40;
inline constexpr size_t kOffFirstDifat = 0x44;
inline constexpr size_t kOffNumDifat = 0x48;
// 109 entries of 4 bytes from 76 end at 512, exactly kHeaderSize.
inline constexpr size_t kOffDifat = 0x4C;

// Directory entry field offsets.
inline constexpr size_t kDeName = 0;
inline constexpr size_t kDeNameLen = 64;
inline constexpr size_t kDeType = 66;
inline constexpr size_t kDeColor = 67;
inline constexpr size_t kDeLeft = 68;
inline constexpr size_t kDeRight = 72;
inline constexpr size_t kDeChild = 76;
inline constexpr size_t kDeClsid = 80;
inline constexpr size_t kDeState = 96;
inline constexpr size_t kDeCtime = 100;
inline constexpr size_t kDeMtime = 108;
inline constexpr size_t kDeStart = 116;
// Eight bytes wide, so the entry ends at 128, kDirEntrySize.
inline constexpr size_t kDeSize = 120;

// Little-endian fields. The platform layer lies below base, so corekit's
// byte-order header is out of its reach; these are its own.
inline uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t* p) {
    // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) {
    // The high half is widened first, since shifting a 32-bit value by 32 is undefined.
    return get32(p) | (uint64_t(get32(p + 4)) << 32);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

} // namespace orvl::compound::cfb
