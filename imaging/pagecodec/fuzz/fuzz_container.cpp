// Fuzz target: the container's directory reader and editor. The input is a
// whole file, put into an in-memory file and opened by path; every page is
// selected, its attributes, data and low-resolution block are read, coded
// pages are decoded, and a page is added and one deleted.
#include "fuzzinput.h"
#include "pagecodec/pagecodec.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using orvl::pagecodec::fuzzinput::Check;

namespace {

// Walks up to 16 pages of the opened file, checks that what the directory reports agrees with what
// the reads deliver, then edits the same open file. The entry point selects a page; ReadPage
// gathers its stored bytes and hands them to DecodePage, which gives them to the decoder as one
// block and runs it until it stops giving lines. A refused page setup ends that step quietly,
// while a broken expectation traps.
void DecodePage(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t width,
                IMG_BIT_ORDER order) {
    ImgLine line;
    ImgDecode dec;
    if (!line.InitializeClass(width) || !dec.InitializePage(enc, width, order, line))
        return;
    Check(dec.ProcessInputBuffer(data.data(), static_cast<uint32_t>(data.size())) == 1 ||
          data.empty());
    // The null, zero-length call marks the end of input, so the loop below must finish with a page
    // end or a data error.
    dec.ProcessInputBuffer(nullptr, 0);
    IMG_PROCESS_STS st = 0;
    for (size_t calls = 0;; ++calls) {
        // Bounds the work by the input size: 10 bytes allow 10 * 16 + 64 = 224 calls.
        Check(calls < data.size() * 16 + 64);
        dec.Process(st);
        if (st != IMG_STS_LINE_READY)
            break;
        line.UpdateReferenceLine();
    }
    Check(st == IMG_STS_PAGE_END || st == IMG_STS_DATA_ERROR);
    int error = 0;
    dec.EndPage(error);
}

void ReadPage(ImgFileRaw& f, uint32_t fileLength) {
    IMG_ENCODING enc = 0;
    uint32_t bits = 0;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t lines = 0;
    IMG_RES_UNITS unit = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    IMG_BIT_ORDER order = 0;
    Check(f.GetPageEncoding(enc) && f.GetPageNBitsPerSample(bits) && f.GetPageDataSize(size) &&
          f.GetPageDimensions(width, lines) && f.GetPageResolution(unit, x, y) &&
          f.GetPageResolution(x, y) && f.GetPageBitOrder(order));
    Check(size <= fileLength);
    IMG_LRI_STRUCT header;
    uint32_t lriSize = 0;
    Check(f.GetPageLRIAttributes(header, lriSize) == 1);
    Check(lriSize <= fileLength);
    int error = 0;
    if (lriSize > 0) {
        std::vector<uint8_t> lri(lriSize);
        Check(f.ReadPageLRI(lri.data(), error) == 1);
    }
    Check(f.InitializePageRead(error) == 1);
    std::vector<uint8_t> data;
    uint8_t block[4096];
    uint32_t got = 0;
    while (f.ReadPageData(block, sizeof block, got) && got)
        data.insert(data.end(), block, block + got);
    // The blocks read must add up to exactly the size the directory gave.
    Check(data.size() == size);
    if (width > 0 && width <= 8192)
        DecodePage(data, enc, width, order);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Declared before f, so the descriptor behind the path stays open until f is destroyed.
    const orvl::pagecodec::fuzzinput::InputFile input(data, size, "container");
    if (!input.Ok())
        return 0;
    ImgFileRaw f;
    int error = 0;
    if (f.Open(input.Path(), IMG_OPEN_READWRITE, error)) {
        uint32_t count = 0;
        uint32_t length = 0;
        Check(f.GetPageCount(count) && f.GetFileLength(length));
        for (uint32_t p = 1; p <= count && p <= 16; ++p)
            if (f.SelectPage(p, error))
                ReadPage(f, length);
            else
                Check(error == IMG_ERR_FORMAT || error == IMG_ERR_READ || error == IMG_ERR_MEMORY);
        const uint8_t pick = size > 0 ? data[0] : 0;
        // The remainder runs from 0 to count, so the page number may be one past the last: with 3
        // pages, a pick of 10 gives 1 + 10 % 4 = 3.
        if (f.InitializePageWrite(1 + pick % (count + 1), IMG_ENC_MMR, 64, 200, 200,
                                  IMG_BO_MSB_FIRST, error)) {
            const uint8_t page[4] = {0xFF, 0xFF, 0x00, 0x10};
            f.WritePageData(page, 4, error);
            f.SetLineCount(1);
            if (f.EndPage(error)) {
                const uint8_t bitmap[64] = {};
                f.WriteLRI(IMG_LRI_STRUCT{16, 8, 0, 2}, 64, bitmap, error);
            }
        }
        // Counted afresh because the write above may have changed the number; zero must not reach
        // the remainder below.
        f.GetPageCount(count);
        if (count > 0)
            f.DeletePage(1 + (size > 1 ? data[1] : 0) % count, error);
        f.Close(1, error);
    } else {
        Check(error == IMG_ERR_FORMAT || error == IMG_ERR_READ || error == IMG_ERR_MEMORY);
    }
    return 0;
}
