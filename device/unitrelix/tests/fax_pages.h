// Fax pages for the tests: bilevel rows, the device raster coding (the
// page coders), TIFF files written and read through libtiff.
#pragma once

#include "rastercode.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace unitrelix_test {

// A bilevel page: rows of packed pixels, most significant bit first, 1 black.
struct TestPage {
    uint32_t width = 1728;
    std::vector<std::vector<uint8_t>> rows;
};

// A page with a pattern that differs from page to page (and detail enough
// for `busy` pages to code to many kilobytes).
inline TestPage make_page(uint32_t width, uint32_t height, int seed, bool busy = false) {
    TestPage p;
    p.width = width;
    uint32_t x = 2463534242u + uint32_t(seed);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row((width + 7) / 8, 0);
        if (busy) {
            for (auto& b : row) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = uint8_t(x);
            }
        } else {
            for (uint32_t c = (y * 7 + uint32_t(seed) * 31) % 50; c < width; c += 50 + seed)
                for (uint32_t k = 0; k < 8 + (y % 5) && c + k < width; ++k)
                    row[(c + k) / 8] |= uint8_t(0x80u >> ((c + k) % 8));
        }
        if (width % 8)
            row.back() &= uint8_t(0xFF00u >> (width % 8));
        p.rows.push_back(std::move(row));
    }
    return p;
}

// The device raster coding of a page (least significant bit first), as the
// server hands it to the job executor.
inline std::vector<uint8_t> encode_raster(const TestPage& p) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(orvltest::encode_raster_rows(p.width, p.rows, out, 4096));
    return out;
}

// Rows back from the device raster coding.
inline TestPage decode_raster(const std::vector<uint8_t>& data, uint32_t width) {
    TestPage p;
    p.width = width;
    p.rows = orvltest::decode_raster_rows(data, width);
    return p;
}

// A page of packed rows `width` pixels wide cut from bytes that follow each
// other without padding beyond the byte (a short last row is dropped).
inline TestPage rows_of(const std::vector<uint8_t>& bits, uint32_t width) {
    TestPage p;
    p.width = width;
    const size_t stride = (width + 7) / 8;
    for (size_t at = 0; at + stride <= bits.size(); at += stride)
        p.rows.emplace_back(bits.begin() + long(at), bits.begin() + long(at + stride));
    return p;
}

// Writes pages as a TIFF with the given coding (COMPRESSION_CCITTFAX3/4).
inline void write_tiff(const std::string& path, const std::vector<TestPage>& pages,
                       uint16_t compression, float xdpi = 204, float ydpi = 196) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    for (size_t n = 0; n < pages.size(); ++n) {
        const TestPage& p = pages[n];
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rows.size()));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xdpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, ydpi);
        for (uint32_t y = 0; y < p.rows.size(); ++y) {
            std::vector<uint8_t> row = p.rows[y];
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Every page of an uncompressed bilevel TIFF (as tiffcp -c none writes it).
inline std::vector<TestPage> read_plain_tiff(const std::string& path) {
    std::vector<TestPage> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return pages;
    do {
        TestPage p;
        uint32_t h = 0;
        uint16_t photo = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        std::vector<uint8_t> buf(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(t, buf.data(), y, 0);
            std::vector<uint8_t> row(buf.begin(), buf.begin() + (p.width + 7) / 8);
            if (photo == PHOTOMETRIC_MINISBLACK)
                for (auto& b : row)
                    b = uint8_t(~b);
            p.rows.push_back(std::move(row));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

} // namespace unitrelix_test
