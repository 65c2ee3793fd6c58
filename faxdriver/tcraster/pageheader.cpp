// FaxPageHeader written and read field by field, little-endian.
#include "tcraster/pageheader.h"

#include "corekit/byteorder.h"

#include <algorithm>
#include <cstring>

namespace orvl::tcraster {

using namespace corekit;

void PackPageHeader(const FaxPageHeader& h, std::span<uint8_t, kPageHeaderSize> out) {
    // Zeroing first leaves the gap at byte 15 and the rest of the name field zero.
    std::fill(out.begin(), out.end(), 0);
    store_le32(out, 0, h.width);
    store_le32(out, 4, h.height);
    store_le16(out, 8, h.bytesPerLine);
    store_le16(out, 10, h.xResolution);
    store_le16(out, 12, h.yResolution);
    out[14] = h.portrait;
    store_le32(out, 16, h.colorFormat);
    // The name field runs from byte 20 to 279. Copying at most 259 bytes leaves its last byte as
    // the terminator.
    std::memcpy(out.data() + 20, h.docName.data(), std::min<size_t>(h.docName.size(), 259));
}

FaxPageHeader UnpackPageHeader(std::span<const uint8_t> in) {
    uint8_t b[kPageHeaderSize] = {};
    // Copying into a zeroed record lets the fixed offsets below be read even when the input is
    // short.
    std::memcpy(b, in.data(), std::min(in.size(), kPageHeaderSize));
    FaxPageHeader h;
    h.width = load_le32(b, 0);
    h.height = load_le32(b, 4);
    h.bytesPerLine = load_le16(b, 8);
    h.xResolution = load_le16(b, 10);
    h.yResolution = load_le16(b, 12);
    h.portrait = b[14];
    h.colorFormat = load_le32(b, 16);
    // The length is bounded, so a name without a terminator can't run beyond the record.
    h.docName.assign(reinterpret_cast<const char*>(b + 20),
                     strnlen(reinterpret_cast<const char*>(b + 20), 259));
    return h;
}

} // namespace orvl::tcraster
