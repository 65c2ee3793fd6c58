// JPEG files for the tests, made by cjpeg, and their pixels as djpeg
// decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbtest {

using Bytes = std::string;

// A PPM (colour) or PGM (grey) pattern.
Bytes pnm(uint32_t w, uint32_t h, bool colour);
// cjpeg's baseline JPEG of the pattern (with its JFIF APP0).
Bytes cjpeg(uint32_t w, uint32_t h, bool colour);

// djpeg -pnm of the bytes: exit code, and the pixel data after the PNM
// header in *pixels (width and height in *w, *h).
int djpeg(const Bytes& jpeg, Bytes* pixels, uint32_t* w = nullptr, uint32_t* h = nullptr);

// Offset of the first marker FF m, or npos.
size_t find_marker(const Bytes& j, uint8_t m);
// The file without its APP0 segments.
Bytes strip_app0(const Bytes& j);
// A device JPEG: frame height 0 and a DNL segment with the true height
// after the scan.
Bytes with_dnl(const Bytes& j);

Bytes read(const std::string& path);
void write(const std::string& path, const Bytes& b);

} // namespace jbtest
