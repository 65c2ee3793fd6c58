// Helpers of the page facade tests: writing and reading whole pages through
// ImgXFile, test pages in grey, and the resolution converter run on its own
// as the reference for converted reads.
#pragma once

#include "codectest.h"
#include "pagecodec/pagecodec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvl::pagecodec::facadetest {

using codectest::Raster;

// The raster's rows back to back (rows byte-aligned, 1 = black).
std::vector<uint8_t> Packed(const Raster& r);
// The same rows with 1 = white (encoding 265).
std::vector<uint8_t> PackedWhiteIsOne(const Raster& r);

struct PageParams {
    IMG_ENCODING input = IMG_ENC_MMR;
    IMG_ENCODING stored = IMG_ENC_MMR;
    uint32_t width = 1728;
    uint32_t lines = 0; // line count given to InitializePageWrite
    IMG_RES_UNITS unit = IMG_RES_INCH;
    uint32_t xRes = 200000;
    uint32_t yRes = 200000;
    IMG_BIT_ORDER inputOrder = IMG_BO_MSB_FIRST;
    IMG_BIT_ORDER storedOrder = IMG_BO_MSB_FIRST;
};

// Starts page `position`, writes the data in blocks of `chunk` bytes and
// ends the page with EndPage. Gives the first failure's code, 0 on success.
int WritePage(ImgXFile& f, uint32_t position, const PageParams& params,
              const std::vector<uint8_t>& data, size_t chunk = 1000);

struct ReadResult {
    bool ok = false; // every ReadPageData succeeded
    int error = 0;   // code of the failing call
    std::vector<uint8_t> data;
    uint32_t calls = 0;
};
// Reads the page whose read was started until got 0 or a failure.
ReadResult ReadAll(ImgXFile& f, uint32_t chunk = 4096);

// A grey page (0 black to 255 white) with gradients, text-like strokes and
// flat areas; rows of `width` bytes.
std::vector<uint8_t> GreyPage(uint32_t width, uint32_t height, uint32_t seed);
// Creates the container at path holding the grey page as page 1 (stored
// grey, 200 dpi across, yRes down) and leaves it open. Gives the first
// failure's code, 0 on success.
int CreateGreyFile(ImgXFile& f, const std::string& path, const std::vector<uint8_t>& grey,
                   uint32_t width, uint32_t yRes);
// A grey page cut into its rows of `width` bytes.
std::vector<std::vector<uint8_t>> GreyRows(const std::vector<uint8_t>& grey, uint32_t width);

// Change lists of the raster's rows.
std::vector<std::vector<uint32_t>> ChangeLists(const Raster& r);

// The converter fed the way its callers feed it: state 1 restarts the
// input, state 1 and 2 take the next line, state 0 gives a line, anything
// else stops. Input lines: change lists (bilevel) or rows of bytes (grey).
struct ConverterRun {
    int lastState = -1;
    uint32_t width = 0; // output width
    std::vector<std::vector<uint32_t>> lines;
};
ConverterRun ConvertAlone(uint32_t inputType, uint32_t inHeight, uint32_t inWidth, uint32_t unit,
                          uint32_t inX, uint32_t inY, uint32_t outX, uint32_t outY,
                          uint32_t outWidth, uint32_t outHeight,
                          const std::vector<std::vector<uint32_t>>& bilevelLines,
                          const std::vector<std::vector<uint8_t>>& greyRows);

// Change lists as packed rows of the given width.
Raster ToRaster(const std::vector<std::vector<uint32_t>>& lines, uint32_t width);

// Decodes a coded page into a raster; `last` gets the decoder's final
// report.
Raster DecodePage(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t width,
                  IMG_BIT_ORDER order, IMG_PROCESS_STS* last = nullptr);

// Stored bytes of page n of a container, read with ImgFileRaw.
std::vector<uint8_t> StoredBytes(const std::string& path, uint32_t page);

} // namespace orvl::pagecodec::facadetest
