// JPEG test files.
#include "jpeg_test_util.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testsupport.h"

namespace jbtest {

// Writes a binary PNM: a text header such as "P6\n61 40\n255\n", then the rows without padding.
// Sample values wrap at 256, and the third colour channel alternates 30 and 220 in 8 x 8 squares.
Bytes pnm(uint32_t w, uint32_t h, bool colour) {
    std::ostringstream s;
    s << (colour ? "P6\n" : "P5\n") << w << " " << h << "\n255\n";
    Bytes b = s.str();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (colour) {
                b.push_back(char((x * 3 + y) & 0xFF));
                b.push_back(char((y * 2) & 0xFF));
                b.push_back(char(((x / 8 + y / 8) & 1) ? 220 : 30));
            } else {
                b.push_back(char((x * 5 + y * 3) & 0xFF));
            }
        }
    return b;
}

Bytes cjpeg(uint32_t w, uint32_t h, bool colour) {
    // The pattern goes in on stdin and the JPEG comes back on stdout. Baseline matters: with_dnl()
    // looks for the frame marker FF C0.
    const auto r = orvltest::run({"cjpeg", "-baseline", "-quality", "85"}, pnm(w, h, colour));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

int djpeg(const Bytes& jpeg, Bytes* pixels, uint32_t* w, uint32_t* h) {
    const auto r = orvltest::run({"djpeg", "-pnm"}, jpeg);
    if (r.exit_code != 0)
        return r.exit_code;
    std::istringstream in(r.out);
    std::string magic;
    uint32_t ww = 0, hh = 0, max = 0;
    in >> magic >> ww >> hh >> max;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels whose value
    // happens to be a space or newline.
    in.get();
    if (w)
        *w = ww;
    if (h)
        *h = hh;
    *pixels = r.out.substr(size_t(in.tellg()));
    return 0;
}

size_t find_marker(const Bytes& j, uint8_t m) {
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == m)
            return i;
    return Bytes::npos;
}

Bytes strip_app0(const Bytes& j) {
    Bytes out = j.substr(0, 2);
    size_t i = 2;
    while (i + 4 <= j.size() && uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker, so a length of 16
        // means 18 bytes to step over. The loop stops at SOS (DA), as the coded data after it has
        // no length.
        const size_t len = (uint8_t(j[i + 2]) << 8) | uint8_t(j[i + 3]);
        if (uint8_t(j[i + 1]) != 0xE0)
            out += j.substr(i, 2 + len);
        i += 2 + len;
    }
    return out + j.substr(i);
}

Bytes with_dnl(const Bytes& j) {
    Bytes out = j;
    const size_t sof = find_marker(out, 0xC0);
    // In the frame header the height follows marker (2), length (2) and precision (1), hence
    // offsets 5 and 6.
    const char hi = out[sof + 5], lo = out[sof + 6];
    out[sof + 5] = out[sof + 6] = 0;
    // The DNL segment goes right after the scan's data, before EOI.
    const size_t eoi = out.size() - 2;
    const Bytes dnl{char(0xFF), char(0xDC), 0, 4, hi, lo};
    out.insert(eoi, dnl);
    return out;
}

Bytes read(const std::string& path) {
    return orvltest::read_file(path);
}
void write(const std::string& path, const Bytes& b) {
    orvltest::write_file(path, b);
}

} // namespace jbtest
