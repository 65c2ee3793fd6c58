// Shared body of the decoder fuzz targets. The including file defines
// kFuzzEncodings, the encodings its input may choose from.
//
// Input: byte 0 chooses the encoding (bits 1-3) and the bit order (bit 0),
// bytes 1-2 the width (1 to 4096), byte 3 the input block size; the rest is
// coded data. Every reported line must be a rising list that ends at the
// width, the decoder must finish within bounded work, and the lines must
// survive being coded again and decoded once more.
#pragma once

#include "pagecodec/pagecodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::pagecodec::decodefuzz {

using Lines = std::vector<std::vector<uint32_t>>;

inline void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Decodes data; gives the final report.
inline IMG_PROCESS_STS DecodeAll(const uint8_t* data, size_t size, IMG_ENCODING enc, uint32_t width,
                                 IMG_BIT_ORDER order, size_t block, Lines& out) {
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) || !dec.InitializePage(enc, width, order, line))
        return 0;
    size_t off = 0;
    bool ended = false;
    const size_t limit = size * 16 + 64;
    IMG_PROCESS_STS st = 0;
    for (size_t calls = 0;; ++calls) {
        Check(calls < limit); // no progress: a hang
        Check(dec.Process(st) == 1);
        if (st == IMG_STS_NEED_INPUT) {
            Check(!ended);
            const size_t n = size - off < block ? size - off : block;
            if (n == 0) {
                dec.ProcessInputBuffer(nullptr, 0);
                ended = true;
            } else {
                Check(dec.ProcessInputBuffer(data + off, static_cast<uint32_t>(n)) == 1);
                off += n;
            }
            continue;
        }
        if (st != IMG_STS_LINE_READY)
            break;
        std::vector<uint32_t> l;
        line.PrepareReadLine();
        for (uint32_t i = 0;; ++i) {
            Check(i <= width + 1);
            const uint32_t e = line.GetNextEdge();
            Check(l.empty() || e > l.back());
            l.push_back(e);
            if (e >= width)
                break;
        }
        Check(l.back() == width);
        if (out.size() < 4000)
            out.push_back(l);
        line.UpdateReferenceLine();
    }
    int error = 0;
    dec.EndPage(error);
    Check(st == IMG_STS_PAGE_END || st == IMG_STS_DATA_ERROR);
    return st;
}

inline std::vector<uint8_t> EncodeAll(const Lines& lines, IMG_ENCODING enc, uint32_t width,
                                      IMG_BIT_ORDER order) {
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    std::vector<uint8_t> out;
    Check(line.InitializeClass(width) == 1);
    Check(coder.InitializePage(width, enc, order, 1024, error) == 1);
    uint8_t block[1024];
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (coder.Process(st); st == IMG_STS_OUTPUT_WAITING; coder.Process(st)) {
            uint32_t got = 0;
            coder.GetEncodedData(block, sizeof block, got);
            out.insert(out.end(), block, block + got);
        }
    };
    for (const auto& l : lines) {
        line.InitializeLine();
        for (uint32_t e : l)
            line.AddEdge(e);
        coder.ProcessLine(line);
        drain();
        Check(st == IMG_STS_READY);
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    Check(st == IMG_STS_PAGE_DONE);
    return out;
}

inline int Run(const IMG_ENCODING* encodings, size_t count, const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const IMG_ENCODING enc = encodings[((data[0] >> 1) & 7) % count];
    const IMG_BIT_ORDER order = (data[0] & 1) ? IMG_BO_MSB_FIRST : IMG_BO_LSB_FIRST;
    const uint32_t width = 1 + ((data[1] | (data[2] << 8)) % 4096);
    const size_t block = 1 + (size_t(data[3]) * 61) % 4096;
    Lines lines;
    DecodeAll(data + 4, size - 4, enc, width, order, block, lines);
    // The decoded lines, coded again, decode to the same lines.
    const std::vector<uint8_t> again = EncodeAll(lines, enc, width, order);
    Lines back;
    Check(DecodeAll(again.data(), again.size(), enc, width, order, 4096, back) == IMG_STS_PAGE_END);
    // Raw pages narrower than 16 pixels may gain a line from their fill.
    const bool raw = enc == IMG_ENC_BILEVEL || enc == IMG_ENC_BILEVEL_W1;
    if (raw && width < 16 && back.size() > lines.size())
        back.resize(lines.size());
    Check(back == lines);
    return 0;
}

} // namespace orvl::pagecodec::decodefuzz
