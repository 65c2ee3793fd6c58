// Bilevel rows to and from the device raster coding (least significant bit
// first) through the page coders, for tests and benchmarks that make fax
// pages or check them. Programs that include this link pagecodec.
#pragma once

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvltest {

using RasterRows = std::vector<std::vector<uint8_t>>;

// Rows (packed pixels, most significant bit first, 1 = black) of `width`
// pixels in the device raster coding, taken from the coder `block` bytes at
// a time; false (and no bytes) when the coder does not start.
inline bool encode_raster_rows(uint32_t width, const RasterRows& rows, std::vector<uint8_t>& out,
                               uint32_t block = 0x4000) {
    out.clear();
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    if (!line.InitializeClass(width) ||
        !coder.InitializePage(width, IMG_ENC_RASTER, IMG_BO_LSB_FIRST, block, error))
        return false;
    std::vector<uint8_t> buffer(block);
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            uint32_t got = 0;
            coder.GetEncodedData(buffer.data(), block, got);
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        }
    };
    for (const auto& row : rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        drain();
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    coder.Terminate();
    return true;
}

// The rows of `width` pixels back from the device raster coding, as many as
// decode (data that ends early gives the rows before its end).
inline RasterRows decode_raster_rows(const std::vector<uint8_t>& data, uint32_t width) {
    RasterRows rows;
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) ||
        !dec.InitializePage(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, line))
        return rows;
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
                    for (uint32_t x = from; x < e; ++x)
                        row[x / 8] |= uint8_t(0x80u >> (x % 8));
                from = e;
                black = !black;
                if (e >= width)
                    break;
            }
            rows.push_back(std::move(row));
            line.UpdateReferenceLine();
        } else {
            break;
        }
    }
    int error = 0;
    dec.EndPage(error);
    return rows;
}

} // namespace orvltest
