// Fax pages for the tests: bilevel rows, the device raster coding (the
// page coders), TIFF files written and read through libtiff.
#pragma once

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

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
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    std::vector<uint8_t> out;
    EXPECT_TRUE(line.InitializeClass(p.width));
    EXPECT_TRUE(coder.InitializePage(p.width, IMG_ENC_RASTER, IMG_BO_LSB_FIRST, 4096, error));
    std::vector<uint8_t> block(4096);
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            uint32_t got = 0;
            coder.GetEncodedData(block.data(), 4096, got);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    };
    for (const auto& row : p.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        drain();
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    coder.Terminate();
    return out;
}

// Rows back from the device raster coding.
inline TestPage decode_raster(const std::vector<uint8_t>& data, uint32_t width) {
    TestPage p;
    p.width = width;
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) ||
        !dec.InitializePage(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, line))
        return p;
    bool fed = false, ended = false;
    for (size_t calls = 0; calls < data.size() * 16 + 1000; ++calls) {
        IMG_PROCESS_STS st = 0;
        dec.Process(st);
        if (st == IMG_STS_NEED_INPUT) {
            if (ended)
                break;
            if (!fed)
                dec.ProcessInputBuffer(data.data(), uint32_t(data.size()));
            else
                dec.ProcessInputBuffer(nullptr, 0);
            ended = fed;
            fed = true;
        } else if (st == IMG_STS_LINE_READY) {
            std::vector<uint8_t> row((width + 7) / 8, 0);
            line.PrepareReadLine();
            uint32_t from = 0;
            bool black = false;
            for (uint32_t i = 0; i <= width + 1; ++i) {
                const uint32_t e = std::min(line.GetNextEdge(), width);
                if (black)
                    for (uint32_t xx = from; xx < e; ++xx)
                        row[xx / 8] |= uint8_t(0x80u >> (xx % 8));
                from = e;
                black = !black;
                if (e >= width)
                    break;
            }
            p.rows.push_back(std::move(row));
            line.UpdateReferenceLine();
        } else {
            break;
        }
    }
    int error = 0;
    dec.EndPage(error);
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
