// Helpers of the page facade tests.
#include "facadetest.h"

#include "rescaler/rescaler.h"

#include <algorithm>

namespace orvl::pagecodec::facadetest {

std::vector<uint8_t> Packed(const Raster& r) {
    std::vector<uint8_t> out;
    for (const auto& row : r.rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

// The complement covers whole bytes, so the padding bits behind the width flip too: a 20-pixel row
// ends with four padding bits of 1 where Packed had 0.
std::vector<uint8_t> PackedWhiteIsOne(const Raster& r) {
    std::vector<uint8_t> out = Packed(r);
    for (auto& b : out)
        b = static_cast<uint8_t>(~b);
    return out;
}

// A call that fails without setting a code gives -1, so 0 is left for success alone. `chunk` must
// be above 0, since the write loop advances by it.
int WritePage(ImgXFile& f, uint32_t position, const PageParams& s, const std::vector<uint8_t>& data,
              size_t chunk) {
    int error = 0;
    if (!f.InitializePageWrite(position, s.input, s.stored, s.width, s.lines, s.unit, s.xRes,
                               s.yRes, s.inputOrder, s.storedOrder, error))
        return error ? error : -1;
    for (size_t at = 0; at < data.size(); at += chunk) {
        // The last block takes what is left: 2500 bytes in chunks of 1000 go out as 1000, 1000 and
        // 500. Empty data makes no write call, yet the page is still ended.
        const size_t n = std::min(chunk, data.size() - at);
        if (!f.WritePageData(data.data() + at, static_cast<uint32_t>(n), error))
            return error ? error : -1;
    }
    if (!f.EndPage(error))
        return error ? error : -1;
    return 0;
}

ReadResult ReadAll(ImgXFile& f, uint32_t chunk) {
    ReadResult r;
    std::vector<uint8_t> block(chunk);
    // A converted page can not be larger than this; the bound only stops a
    // read that never ends.
    const uint32_t limit = 1u << 20;
    // The limit counts calls, not bytes, and `calls` includes the final one that gives 0 bytes.
    // Data gathered before a failing call stays in the result.
    while (r.calls < limit) {
        uint32_t got = 0;
        int error = 0;
        ++r.calls;
        if (!f.ReadPageData(block.data(), chunk, got, error)) {
            r.error = error;
            return r;
        }
        if (got == 0) {
            r.ok = true;
            return r;
        }
        r.data.insert(r.data.end(), block.begin(), block.begin() + got);
    }
    // Reached only when the limit is used up: `ok` is still false and -1 marks the endless read.
    r.error = -1;
    return r;
}

std::vector<uint8_t> GreyPage(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> page(size_t(width) * height);
    // The sequence depends on the seed alone, so equal arguments give the same page.
    uint32_t s = seed * 2654435761u + 12345u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The height is split into four bands: a ramp, strokes, flat grey and noise. At width
            // 1728 the ramp runs from 0 at x = 0 to 255 at x = 1727; the max keeps width 1 from
            // dividing by zero.
            uint8_t v;
            if (y < height / 4)
                v = static_cast<uint8_t>(x * 255 / std::max<uint32_t>(width - 1, 1));
            else if (y < height / 2)
                v = ((x / 7 + y / 5) % 4 == 0) ? 20 : 235;
            else if (y < 3 * height / 4)
                v = 128;
            else {
                // Unsigned wrap-around is part of the generator. The top byte is taken because the
                // low bits of such a sequence repeat after short periods.
                s = s * 1664525u + 1013904223u;
                v = static_cast<uint8_t>(s >> 24);
            }
            page[size_t(y) * width + x] = v;
        }
    }
    return page;
}

int CreateGreyFile(ImgXFile& f, const std::string& path, const std::vector<uint8_t>& grey,
                   uint32_t width, uint32_t yRes) {
    int error = 0;
    if (!f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error))
        return error ? error : -1;
    // The values fill PageParams by position, so a change to its field order must be followed
    // here. The line count is 0, and both bit orders keep their defaults.
    return WritePage(f, 1, {IMG_ENC_GRAY8, IMG_ENC_GRAY8, width, 0, IMG_RES_INCH, 200000, yRes},
                     grey);
}

std::vector<std::vector<uint8_t>> GreyRows(const std::vector<uint8_t>& grey, uint32_t width) {
    std::vector<std::vector<uint8_t>> rows;
    // Width 0 would never advance, so it gives no rows. An incomplete last row is dropped: 10
    // bytes at width 4 give two rows.
    for (size_t at = 0; width > 0 && at + width <= grey.size(); at += width)
        rows.emplace_back(grey.begin() + at, grey.begin() + at + width);
    return rows;
}

std::vector<std::vector<uint32_t>> ChangeLists(const Raster& r) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& row : r.rows)
        out.push_back(codectest::Changes(row, r.width));
    return out;
}

// Input type 0 reads `greyRows` and ignores `bilevelLines`; other types do the reverse.
ConverterRun ConvertAlone(uint32_t inputType, uint32_t inHeight, uint32_t inWidth, uint32_t unit,
                          uint32_t inX, uint32_t inY, uint32_t outX, uint32_t outY,
                          uint32_t outWidth, uint32_t outHeight,
                          const std::vector<std::vector<uint32_t>>& bilevelLines,
                          const std::vector<std::vector<uint8_t>>& greyRows) {
    ConverterRun run;
    CVT_Page_API cvt(static_cast<CVT_DEFS::CVT_INPUT_TYPE>(inputType), inHeight, inWidth,
                     static_cast<CVT_DEFS::CVT_RES_UNITS>(unit), inX, inY, outX, outY, outWidth,
                     outHeight, -1, -1, 255);
    uint32_t h = 0;
    cvt.GetOutputPageDefenition(&h, &run.width, nullptr, nullptr);
    const size_t count = inputType == 0 ? greyRows.size() : bilevelLines.size();
    // A line changing at every position from 0 to the width has width + 1 entries, so this leaves
    // one spare.
    std::vector<uint32_t> buffer(size_t(run.width) + 2);
    size_t next = 0;
    for (uint32_t guard = 0; guard < 10000000; ++guard) {
        const int st = cvt.GetState();
        // Noted before the state is acted on, so the caller can tell the stops apart: 0 when
        // fetching a line failed, 1 or 2 when the input ran out, otherwise the state that ended
        // the loop.
        run.lastState = st;
        if (st == 0) {
            uint32_t len = 0;
            if (cvt.GetNextOutputLine(buffer.data(), static_cast<uint32_t>(buffer.size() * 4),
                                      &len) != 0)
                break;
            // `len` is in bytes: 12 means three entries.
            run.lines.emplace_back(buffer.begin(), buffer.begin() + len / 4);
        } else if (st == 1 || st == 2) {
            if (st == 1)
                next = 0;
            if (next >= count)
                break;
            if (inputType == 0)
                cvt.EnterInputLine(greyRows[next].data(),
                                   static_cast<uint32_t>(greyRows[next].size()));
            else
                cvt.EnterInputLine(bilevelLines[next].data(),
                                   static_cast<uint32_t>(bilevelLines[next].size() * 4));
            ++next;
        } else {
            break;
        }
    }
    return run;
}

Raster ToRaster(const std::vector<std::vector<uint32_t>>& lines, uint32_t width) {
    codectest::Decoded d;
    d.lines = lines;
    return codectest::ToRaster(d, width);
}

Raster DecodePage(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t width,
                  IMG_BIT_ORDER order, IMG_PROCESS_STS* last) {
    const codectest::Decoded d = codectest::Decode(data, enc, width, order);
    if (last)
        *last = d.last;
    return codectest::ToRaster(d, width);
}

// An empty result can mean a failed open or page selection as well as a page without bytes; a
// failing read keeps the bytes gathered so far.
std::vector<uint8_t> StoredBytes(const std::string& path, uint32_t page) {
    ImgFileRaw f;
    int error = 0;
    std::vector<uint8_t> out;
    if (!f.Open(path.c_str(), IMG_OPEN_READ, error) || !f.SelectPage(page, error))
        return out;
    uint8_t block[4096];
    uint32_t got = 0;
    while (f.ReadPageData(block, sizeof block, got) && got)
        out.insert(out.end(), block, block + got);
    f.Close(1, error);
    return out;
}

} // namespace orvl::pagecodec::facadetest
