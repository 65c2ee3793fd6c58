// Test check of a colour scan: the JPEG the scan job gave decodes (djpeg) to
// the window's size and is close (PIL) to the window of the source page the
// emulated scanner read at 300 dpi, taken at every second pixel.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unitrelix_test {

// Writes scan.jpg and scan.ppm into `dir`; the window starts at (ox, oy) in
// the scan's pixels and is w by l.
inline void ExpectScanOfWindow(const orvltest::TempDir& dir, const std::vector<uint8_t>& jpeg,
                               const std::string& source_png, uint32_t ox, uint32_t oy, uint32_t w,
                               uint32_t l) {
    orvltest::write_file(dir.file("scan.jpg"),
                         std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    auto dj =
        orvltest::run({"djpeg", "-pnm", "-outfile", dir.file("scan.ppm"), dir.file("scan.jpg")});
    ASSERT_EQ(dj.exit_code, 0) << dj.err;
    const std::string ppm = orvltest::read_file(dir.file("scan.ppm"));
    EXPECT_EQ(ppm.rfind("P6\n" + std::to_string(w) + " " + std::to_string(l) + "\n255\n", 0), 0u);
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "src = Image.open(sys.argv[1]).convert('RGB')\n"
                               "got = Image.open(sys.argv[2]).convert('RGB')\n"
                               "ox, oy, w, l = map(int, sys.argv[3:7])\n"
                               "diff = 0\n"
                               "for y in range(l):\n"
                               "    for x in range(w):\n"
                               "        a = src.getpixel(((ox + x) * 2, (oy + y) * 2))\n"
                               "        b = got.getpixel((x, y))\n"
                               "        diff += sum(abs(p - q) for p, q in zip(a, b))\n"
                               "print(diff / (w * l * 3))\n";
    auto py = orvltest::run({orvltest::kPython, "-c", script, source_png, dir.file("scan.ppm"),
                             std::to_string(ox), std::to_string(oy), std::to_string(w),
                             std::to_string(l)});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_LT(std::stod(py.out), 8.0) << "mean difference per channel";
}

} // namespace unitrelix_test
