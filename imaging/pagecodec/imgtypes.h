// Page-image types shared by the container, the line coders and the
// low-resolution builder: encodings, bit orders, resolution units, coder
// progress reports, the low-resolution header and the failure codes.
#pragma once

#include <cstdint>

// Coding of a page. The low 12 bits choose the coding; bits 12 to 15 select
// the line limit of the device raster coding (260).
using IMG_ENCODING = uint32_t;
inline constexpr IMG_ENCODING IMG_ENC_AS_STORED = 256;   // read request: keep the page's
inline constexpr IMG_ENCODING IMG_ENC_MH = 257;          // T.4 one-dimensional
inline constexpr IMG_ENCODING IMG_ENC_MR = 258;          // T.4 two-dimensional, K = 4
inline constexpr IMG_ENCODING IMG_ENC_MMR = 259;         // T.6
inline constexpr IMG_ENCODING IMG_ENC_RASTER = 260;      // device raster coding
inline constexpr IMG_ENCODING IMG_ENC_RASTER_VRES = 261; // device raster, limit by resolution
inline constexpr IMG_ENCODING IMG_ENC_BILEVEL = 262;     // uncompressed, 1 = black
inline constexpr IMG_ENCODING IMG_ENC_GRAY8 = 263;       // 8-bit grey
inline constexpr IMG_ENCODING IMG_ENC_BILEVEL_W1 = 265;  // uncompressed, 1 = white
inline constexpr IMG_ENCODING IMG_ENC_RGB24 = 266;       // 24-bit RGB
inline constexpr IMG_ENCODING IMG_ENC_OPAQUE = 2053;     // opaque data
inline constexpr IMG_ENCODING IMG_ENC_BASE_MASK = 0xFFF;
// Device raster coding with a selected line limit.
inline constexpr IMG_ENCODING IMG_ENC_RASTER_L1 = 0x1104;
inline constexpr IMG_ENCODING IMG_ENC_RASTER_L2 = 0x2104;
inline constexpr IMG_ENCODING IMG_ENC_RASTER_L3 = 0x3104;
inline constexpr IMG_ENCODING IMG_ENC_RASTER_L4 = 0x4104;

// Bit order of coded data: 1 = most significant bit first (TIFF FillOrder 1),
// 2 = least significant bit first (FillOrder 2).
using IMG_BIT_ORDER = uint32_t;
inline constexpr IMG_BIT_ORDER IMG_BO_MSB_FIRST = 1;
inline constexpr IMG_BIT_ORDER IMG_BO_LSB_FIRST = 2;

// Resolution unit; resolutions travel as thousandths of dots per unit.
using IMG_RES_UNITS = uint32_t;
inline constexpr IMG_RES_UNITS IMG_RES_NONE = 1;
inline constexpr IMG_RES_UNITS IMG_RES_INCH = 2;
inline constexpr IMG_RES_UNITS IMG_RES_CENTIMETER = 3;

// Which bit value of a packed raster row is white.
using IMG_PHMI = uint32_t;
inline constexpr IMG_PHMI IMG_PHMI_ZERO_IS_WHITE = 0;
inline constexpr IMG_PHMI IMG_PHMI_ONE_IS_WHITE = 1;

// Progress of the line coders.
using IMG_PROCESS_STS = uint32_t;
// Decoder reports.
inline constexpr IMG_PROCESS_STS IMG_STS_NEED_INPUT = 1;
inline constexpr IMG_PROCESS_STS IMG_STS_LINE_READY = 2;
inline constexpr IMG_PROCESS_STS IMG_STS_PAGE_END = 3;
inline constexpr IMG_PROCESS_STS IMG_STS_DATA_ERROR = 4;
// Encoder reports.
inline constexpr IMG_PROCESS_STS IMG_STS_READY = 1;
inline constexpr IMG_PROCESS_STS IMG_STS_OUTPUT_WAITING = 2;
inline constexpr IMG_PROCESS_STS IMG_STS_PAGE_DONE = 3;

// Header of a low-resolution image as stored in the container (8 bytes,
// little-endian on disk).
struct IMG_LRI_STRUCT {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t reserved = 0;
    uint16_t bitsPerPixel = 0;
};

// Failure codes reported through the trailing int out-parameter.
inline constexpr int IMG_ERR_NONE = 0;
inline constexpr int IMG_ERR_MEMORY = 1;   // out of memory
inline constexpr int IMG_ERR_STATE = 3;    // wrong state, impossible conversion
inline constexpr int IMG_ERR_NOT_OPEN = 6; // container not open
inline constexpr int IMG_ERR_FORMAT = 7;   // not a container, bad directory, failed write, position
inline constexpr int IMG_ERR_READ = 8;     // failed read or seek, missing tag, no LRI block
inline constexpr int IMG_ERR_LRI = 9;      // low-resolution image refused
inline constexpr int IMG_ERR_RANGE = 10;   // page number out of range, encoding not allowed

// Widest line the coders accept.
inline constexpr uint32_t IMG_MAX_LINE_WIDTH = 0x00FFFFFF;
