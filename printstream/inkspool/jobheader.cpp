// Field-by-field packing of the raster job header.
#include "inkspool/jobheader.h"

#include <cstring>

namespace orvl::inkspool {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

void PackJobHeader(const RasterJobHeader& h, uint8_t out[kJobHeaderSize]) {
    std::memset(out, 0, kJobHeaderSize);
    Put16(out + 8, static_cast<uint16_t>(h.paperSize));
    Put16(out + 10, static_cast<uint16_t>(h.xres));
    Put16(out + 12, static_cast<uint16_t>(h.yres));
    Put16(out + 18, h.linesPerPage);
    Put16(out + 20, static_cast<uint16_t>(h.query8));
    Put16(out + 22, static_cast<uint16_t>(h.query9));
    Put16(out + 24, static_cast<uint16_t>(h.paperSource));
    Put16(out + 26, h.regular);
    Put16(out + 28, h.rowBytes);
}

RasterJobHeader UnpackJobHeader(const uint8_t in[kJobHeaderSize]) {
    RasterJobHeader h;
    h.paperSize = static_cast<int16_t>(Get16(in + 8));
    h.xres = static_cast<int16_t>(Get16(in + 10));
    h.yres = static_cast<int16_t>(Get16(in + 12));
    h.linesPerPage = Get16(in + 18);
    h.query8 = static_cast<int16_t>(Get16(in + 20));
    h.query9 = static_cast<int16_t>(Get16(in + 22));
    h.paperSource = static_cast<int16_t>(Get16(in + 24));
    h.regular = Get16(in + 26);
    h.rowBytes = Get16(in + 28);
    return h;
}

} // namespace orvl::inkspool
