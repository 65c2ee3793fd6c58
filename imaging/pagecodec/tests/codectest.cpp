// Test helpers: test pages, coding and decoding round trips, bit strings,
// pages read back through PIL.
#include "codectest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace orvl::pagecodec::codectest {

namespace {

// Pixel 0 is the top bit of byte 0, so pixel 10 sets 0x20 in byte 1. Bits are only ever set, so
// the row must start zeroed, and x must lie inside it.
void SetPixel(std::vector<uint8_t>& row, uint32_t x) {
    row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

} // namespace

// Runs alternate from white, so a row starting black needs a leading run of 0. Runs past the width
// are cut, and pixels no run reaches stay white: width 10 with runs 3, 4 blackens pixels 3 to 6,
// giving 1E 00.
std::vector<uint8_t> RowFromRuns(uint32_t width, const std::vector<uint32_t>& runs) {
    std::vector<uint8_t> row((width + 7) / 8, 0);
    uint32_t x = 0;
    bool black = false;
    for (uint32_t run : runs) {
        for (uint32_t i = 0; i < run && x < width; ++i, ++x)
            if (black)
                SetPixel(row, x);
        black = !black;
    }
    return row;
}

// The same arguments give the same page, cycling through nine kinds of line. The width must not be
// 0, since it serves as a divisor.
Raster MixedPage(uint32_t width, uint32_t height, uint32_t seed) {
    Raster r;
    r.width = width;
    r.height = height;
    uint32_t s = seed * 747796405u + 2891336453u;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return s >> 8;
    };
    const uint32_t bytes = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bytes, 0);
        switch (y % 9) {
        case 0:
            break; // white
        case 1:
            for (uint32_t x = 0; x < width; ++x)
                SetPixel(row, x);
            break;
        case 2:
            // Here y % 9 is 2, so y % 3 is 2 as well: the black pixels are the even columns from 2
            // on.
            for (uint32_t x = y % 3; x < width; x += 2)
                SetPixel(row, x);
            break;
        case 3:
            SetPixel(row, next() % width);
            SetPixel(row, width - 1);
            break;
        case 4:
        case 5: {
            // Strokes that move a little from line to line.
            for (uint32_t x = (y * 3) % 17; x < width; x += 23 + (x % 5))
                for (uint32_t k = 0; k < 3 + (y % 4) && x + k < width; ++k)
                    SetPixel(row, x + k);
            break;
        }
        case 6:
            // Whole bytes are filled, so this is the case that needs the mask after the switch; at
            // width 10 it keeps the top two bits of the last byte.
            for (uint32_t i = 0; i < bytes; ++i)
                row[i] = static_cast<uint8_t>(next());
            break;
        case 7: {
            const uint32_t a = next() % width;
            // b lies between a and width - 1, so the run may be empty and the last pixel is always
            // white.
            const uint32_t b = a + next() % (width - a);
            for (uint32_t x = a; x < b; ++x)
                SetPixel(row, x);
            break;
        }
        default:
            for (uint32_t x = 0; x < width; x += 64)
                SetPixel(row, x);
            break;
        }
        // Bits behind the width stay 0.
        if (width % 8)
            row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        r.rows.push_back(row);
    }
    return r;
}

// A row starting black gives 0 first, and the width closes the list whatever the last colour: 1E
// 00 at width 10 gives 3, 7, 10. An all-white row gives the width alone.
std::vector<uint32_t> Changes(const std::vector<uint8_t>& row, uint32_t width) {
    std::vector<uint32_t> out;
    bool black = false;
    for (uint32_t x = 0; x < width; ++x) {
        const bool b = (row[x / 8] >> (7 - x % 8)) & 1;
        if (b != black) {
            out.push_back(x);
            black = b;
        }
    }
    out.push_back(width);
    return out;
}

// If either initialization fails, the result is empty and *last is left untouched.
std::vector<uint8_t> Encode(const Raster& r, IMG_ENCODING enc, IMG_BIT_ORDER order,
                            uint32_t threshold, uint32_t vres, uint32_t take,
                            IMG_PROCESS_STS* last) {
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    std::vector<uint8_t> out;
    if (!line.InitializeClass(r.width) ||
        !coder.InitializePage(r.width, enc, order, threshold, error))
        return out;
    if (vres)
        coder.SetEncodingParameter(1, IMG_RES_INCH, vres);
    // take must not exceed this size, as it is passed on as the amount to fetch into the block.
    std::vector<uint8_t> block(threshold + 64);
    IMG_PROCESS_STS st = 0;
    // Fetches output until Process reports something else; that status stays in st, and the one
    // after EndPage is what *last receives.
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            uint32_t got = 0;
            coder.GetEncodedData(block.data(), take ? take : threshold, got);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    };
    for (const auto& row : r.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        drain();
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    if (last)
        *last = st;
    return out;
}

// d.last is set only by a status that is neither a request for input nor a finished line; it keeps
// its initial value if the call limit is reached or input is requested after the end.
Decoded Decode(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t width,
               IMG_BIT_ORDER order, size_t block) {
    Decoded d;
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) || !dec.InitializePage(enc, width, order, line))
        return d;
    size_t off = 0;
    bool ended = false;
    // Every call either takes input or makes progress; the bound only
    // catches a decoder that stops making progress.
    const uint32_t limit = static_cast<uint32_t>(data.size() * 16 + 1000);
    while (d.calls < limit) {
        IMG_PROCESS_STS st = 0;
        dec.Process(st);
        ++d.calls;
        if (st == IMG_STS_NEED_INPUT) {
            if (ended)
                break; // asked for input after the end: a fault
            const size_t n = std::min(block, data.size() - off);
            if (n == 0) {
                // The end of the data is signalled once by an empty buffer; with empty data this
                // answers the very first request.
                dec.ProcessInputBuffer(nullptr, 0);
                ended = true;
            } else {
                dec.ProcessInputBuffer(data.data() + off, static_cast<uint32_t>(n));
                off += n;
            }
        } else if (st == IMG_STS_LINE_READY) {
            std::vector<uint32_t> l;
            line.PrepareReadLine();
            // Rising edges from 0 to the width number at most width + 1, so the bound cuts off
            // only a line whose edges fail to advance. The closing edge is kept, as in Changes.
            for (uint32_t i = 0; i <= width + 1; ++i) {
                const uint32_t e = line.GetNextEdge();
                l.push_back(e);
                if (e >= width)
                    break;
            }
            d.lines.push_back(l);
            line.UpdateReferenceLine();
        } else {
            d.last = st;
            break;
        }
    }
    int error = 0;
    dec.EndPage(error);
    return d;
}

// Differences between edges are the runs: 3, 7, 10 become 3, 4, 3. A first edge of 0 becomes the
// empty white run that RowFromRuns needs for a black start.
Raster ToRaster(const Decoded& d, uint32_t width) {
    Raster r;
    r.width = width;
    r.height = static_cast<uint32_t>(d.lines.size());
    for (const auto& l : d.lines) {
        std::vector<uint32_t> runs;
        uint32_t prev = 0;
        for (uint32_t e : l) {
            runs.push_back(e - prev);
            prev = e;
        }
        r.rows.push_back(RowFromRuns(width, runs));
    }
    return r;
}

// Characters other than 0 and 1 are skipped, so codes can be spaced apart. The first bit goes to
// bit 0: "1101" gives 0B, with the unused high bits zero.
std::vector<uint8_t> BitsLsbFirst(const std::string& bits) {
    std::vector<uint8_t> out;
    uint32_t n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<uint8_t>(1u << (n % 8));
        ++n;
    }
    return out;
}

// Swaps the bit order within each byte, not the order of bytes: 0B becomes D0.
std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
    for (auto& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i))
                r |= static_cast<uint8_t>(0x80 >> i);
        b = r;
    }
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

Raster ReadPbm(const std::string& path) {
    const std::string b = orvltest::read_file(path);
    Raster r;
    std::istringstream in(b);
    std::string magic;
    in >> magic >> r.width >> r.height;
    EXPECT_EQ(magic, "P4");
    // A single whitespace byte separates the height from the pixel data, hence the 1.
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    const size_t stride = (r.width + 7) / 8;
    EXPECT_EQ(b.size(), start + stride * r.height) << path;
    // A failed size check does not stop the function, so the second condition keeps a short file
    // from being read past its end.
    for (uint32_t y = 0; y < r.height && start + (y + 1) * stride <= b.size(); ++y)
        r.rows.emplace_back(b.begin() + start + y * stride, b.begin() + start + (y + 1) * stride);
    return r;
}

std::vector<Raster> PilPages(const std::string& tif, const std::string& prefix) {
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
n = 0
while True:
    im.convert('1').save('%s%d.pbm' % (sys.argv[2], n))
    n += 1
    try:
        im.seek(n)
    except EOFError:
        break
print(n)
)";
    // With -c, the script's own arguments start at sys.argv[1].
    const auto r = orvltest::run({orvltest::kPython, "-c", script, tif, prefix});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Raster> pages;
    // The page count is the script's only output; if it fails before printing, the count is 0 and
    // no pages are returned.
    const int n = std::atoi(r.out.c_str());
    for (int i = 0; i < n; ++i)
        pages.push_back(ReadPbm(prefix + std::to_string(i) + ".pbm"));
    return pages;
}

} // namespace orvl::pagecodec::codectest
