// FlashPix structures shared by the reader and writer: names, class ids,
// property ids, the 28-byte prefix of the image streams and the property
// set stream that holds the image contents.
//
// A FlashPix file is a compound file whose root has the FlashPix class id.
// Its storage "Data Object Store 000001" holds the property set
// "\005Image Contents" and one storage "Resolution NNNN" per resolution,
// 0000 the smallest, the last one the full image. Each resolution has a
// "Subimage 0000 Header" stream (prefix, a 36-byte header, one 16-byte
// record per 64 x 64 tile) and a "Subimage 0000 Data" stream (prefix, the
// tiles at the offsets the records give, counted from the prefix's end).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compound/compound.h"

namespace orvl::imagekit::fpx {

using Clsid = std::array<uint8_t, 16>;

// Class ids in the byte order they are stored (GUID fields little-endian).
Clsid guid(uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t d4[8]);
Clsid root_clsid();          // 56616700-C154-11CE-8553-00AA00A1F95B
Clsid contents_fmtid();      // 56616400-C154-11CE-8553-00AA00A1F95B
Clsid header_stream_clsid(); // 00010000-C154-11CE-8553-00AA00A1F95B
Clsid data_stream_clsid();   // 00010100-C154-11CE-8553-00AA00A1F95B

inline constexpr const char16_t* kStore = u"Data Object Store 000001";
inline constexpr const char16_t* kContents = u"\u0005Image Contents";
inline constexpr const char16_t* kHeader = u"Subimage 0000 Header";
inline constexpr const char16_t* kData = u"Subimage 0000 Data";
std::u16string resolution_name(uint32_t index); // "Resolution NNNN"

inline constexpr uint32_t kTile = 64;
inline constexpr uint32_t kPrefix = 28;
inline constexpr uint32_t kHeaderLength = 36;
inline constexpr uint32_t kRecordLength = 16;

// Property ids of the image contents (per resolution r: id | r << 16).
inline constexpr uint32_t kNumResolutions = 0x01000000;
inline constexpr uint32_t kFullWidth = 0x01000002;
inline constexpr uint32_t kFullHeight = 0x01000003;
inline constexpr uint32_t kDisplayHeight = 0x01000004;
inline constexpr uint32_t kDisplayWidth = 0x01000005;
inline constexpr uint32_t kDisplayUnits = 0x01000006; // 0 inch, 1 m, 2 cm, 3 mm
inline constexpr uint32_t kSubWidth = 0x02000000;
inline constexpr uint32_t kSubHeight = 0x02000001;
inline constexpr uint32_t kSubColour = 0x02000002;
inline constexpr uint32_t kSubFormat = 0x02000003;
inline constexpr uint32_t kJpegTables = 0x03000001;

// Colour space numbers in the colour blob (space << 16 | channel).
inline constexpr uint32_t kMonochrome = 1, kPhotoYcc = 2, kNifRgb = 3;
inline constexpr uint32_t kOpacity = 0x7FFE;

// Property value types used.
inline constexpr uint16_t kVtI4 = 3, kVtR4 = 4, kVtUi4 = 19, kVtBlob = 65, kVtVectorUi4 = 0x1013,
                          kVtUi1 = 17;

struct Value {
    uint16_t type = 0;
    uint32_t u = 0;          // VT_I4, VT_UI4
    float f = 0;             // VT_R4
    std::string bytes;       // VT_BLOB
    std::vector<uint32_t> v; // VT_VECTOR | VT_UI4
};
using Properties = std::map<uint32_t, Value>;

// The property set stream of one section.
std::string build_property_set(const Clsid& fmtid, const Properties& props);
// False when the stream is malformed (every offset and size is checked).
bool parse_property_set(const std::string& data, Properties* out);

// The 28-byte prefix of the header and data streams.
std::string stream_prefix(const Clsid& clsid);

} // namespace orvl::imagekit::fpx
