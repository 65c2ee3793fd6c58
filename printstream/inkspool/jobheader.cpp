// Field-by-field packing of the raster job header.
#include "inkspool/jobheader.h"

#include "corekit/byteorder.h"
#include <cstring>
#include <span>

namespace orvl::inkspool {
namespace {

using corekit::load_le16;
using corekit::store_le16;

} // namespace

// Converts the raster job header between its struct and its little-endian bytes at fixed offsets.
// The two functions must agree on each offset, because DrvSplSetPageLines packs fields that were
// unpacked from the driver's header back over the same bytes.
void PackJobHeader(const RasterJobHeader& h, uint8_t out[kJobHeaderSize]) {
    // Clears the gaps that no store below reaches: bytes 0-7, 14-17 and 30-35.
    std::memset(out, 0, kJobHeaderSize);
    const std::span<uint8_t> b(out, kJobHeaderSize);
    store_le16(b, 8, static_cast<uint16_t>(h.paperSize));
    store_le16(b, 10, static_cast<uint16_t>(h.xres));
    store_le16(b, 12, static_cast<uint16_t>(h.yres));
    store_le16(b, 18, h.linesPerPage);
    store_le16(b, 20, static_cast<uint16_t>(h.query8));
    store_le16(b, 22, static_cast<uint16_t>(h.query9));
    store_le16(b, 24, static_cast<uint16_t>(h.paperSource));
    store_le16(b, 26, h.regular);
    store_le16(b, 28, h.rowBytes);
}

RasterJobHeader UnpackJobHeader(const uint8_t in[kJobHeaderSize]) {
    const std::span<const uint8_t> b(in, kJobHeaderSize);
    RasterJobHeader h;
    // The cast restores the sign: bytes FF FF load as 65535 and become -1.
    h.paperSize = static_cast<int16_t>(load_le16(b, 8));
    h.xres = static_cast<int16_t>(load_le16(b, 10));
    h.yres = static_cast<int16_t>(load_le16(b, 12));
    h.linesPerPage = load_le16(b, 18);
    h.query8 = static_cast<int16_t>(load_le16(b, 20));
    h.query9 = static_cast<int16_t>(load_le16(b, 22));
    h.paperSource = static_cast<int16_t>(load_le16(b, 24));
    h.regular = load_le16(b, 26);
    h.rowBytes = load_le16(b, 28);
    return h;
}

} // namespace orvl::inkspool
