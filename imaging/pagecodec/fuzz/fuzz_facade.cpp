// Fuzz target: the page file facades on a container from outside. Every
// page is read as stored, re-encoded, rescaled or converted from grey, its
// low-resolution image is unpacked and built, and its data is written again
// through a converting page write.
#include "fuzzinput.h"
#include "pagecodec/pagecodec.h"

#include <cstdint>
#include <string>
#include <vector>

using orvl::pagecodec::fuzzinput::Check;

namespace {

// Reads the page whose read was started; every call gives at most max bytes
// and the read ends.
std::vector<uint8_t> Drain(ImgXFile& f) {
    std::vector<uint8_t> out;
    uint8_t block[1024];
    int error = 0;
    for (uint32_t calls = 0;; ++calls) {
        Check(calls < (1u << 22));
        uint32_t got = 0;
        if (!f.ReadPageData(block, sizeof block, got, error)) {
            Check(error != 0);
            break;
        }
        Check(got <= sizeof block);
        if (got == 0)
            break;
        if (out.size() < (1u << 24))
            out.insert(out.end(), block, block + got);
    }
    Check(f.EndPageRead(error) == 1);
    return out;
}

void ReadPage(ImgXFile& f, uint32_t page, uint8_t pick) {
    int error = 0;
    IMG_ENCODING enc = 0;
    IMG_BIT_ORDER order = 0;
    uint32_t width = 0;
    uint32_t lines = 0;
    IMG_RES_UNITS unit = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    f.GetPageEncoding(enc);
    f.GetPageBitOrder(order);
    f.GetPageDimensions(width, lines);
    f.GetPageResolution(unit, x, y);
    uint32_t size = 0;
    f.GetPageDataSize(size);

    // A black-is-zero fax page is coded again on an "as stored" read, so
    // only other pages come out at their stored size.
    if (f.InitializePageRead(IMG_ENC_AS_STORED, pick & 1 ? 1 : 2, error)) {
        const size_t got = Drain(f).size();
        if (!f.PageIsBlackIsZeroFax())
            Check(got == size);
    }
    // Re-encoded, rescaled and converted reads only on pages of a size the
    // run can afford.
    const bool small = width <= 8192 && uint64_t(width) * lines <= (1u << 21);
    if (!small)
        return;
    static const IMG_ENCODING kCodings[] = {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR, IMG_ENC_RASTER_L4,
                                            IMG_ENC_BILEVEL_W1};
    const IMG_ENCODING coding = kCodings[pick % 5];
    if (f.InitializePageRead(coding, 1, error))
        Drain(f);
    // Width, height and resolutions near the page's, so that the output
    // stays about the size of the page.
    const uint32_t w = width / 2 + (pick & 7);
    const uint32_t h = pick & 8 ? lines / 2 + 1 : lines + 3;
    const uint32_t rx = pick & 16 ? x / 2 : x + x / 10;
    const uint32_t ry = pick & 16 ? y / 2 : y + y / 10;
    if (f.InitializePageRead(coding, 2, w, h, unit, rx, ry, error))
        Drain(f);
    if (f.InitializePageRead(coding, 1, 0, 0, unit, 0, 0, error))
        Drain(f);

    IMG_LRI_STRUCT header;
    uint32_t lriSize = 0;
    Check(f.GetPageLRIAttributes(header, lriSize) == 1);
    if (lriSize > 0) {
        // A header that promises more than the block holds is refused before
        // anything is written into the buffer.
        const uint64_t bits = header.bitsPerPixel;
        const uint64_t row = (uint64_t(header.width) * bits + 31) / 32 * 4;
        const bool fits = (bits == 2 || bits == 8) && row * header.height <= lriSize;
        std::vector<uint8_t> unpacked(fits ? ImgRFile::LRIBitmapSize(header) : 1);
        const int ok = f.ReadPageLRIBitmap(unpacked.data(), error);
        Check(fits || ok == 0);
    } else if (pick & 32) {
        f.BuildLowResImage(page, 40, 52, 4, 2, error);
    }
}

// The stored page's data written again as a new last page, converted to MMR.
void RewritePage(ImgXFile& f, uint32_t page, uint32_t count) {
    int error = 0;
    if (!f.SelectPage(page, error))
        return;
    IMG_ENCODING enc = 0;
    IMG_BIT_ORDER order = 0;
    uint32_t width = 0;
    uint32_t lines = 0;
    f.GetPageEncoding(enc);
    f.GetPageBitOrder(order);
    f.GetPageDimensions(width, lines);
    if (width > 8192 || !f.InitializePageRead(IMG_ENC_AS_STORED, 0, error))
        return;
    const std::vector<uint8_t> data = Drain(f);
    if (!f.InitializePageWrite(count + 1, enc, IMG_ENC_MMR, width, 0, 200, 200, order, 1, error))
        return;
    f.WritePageData(data.data(), static_cast<uint32_t>(data.size()), error);
    f.EndPage(error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvl::pagecodec::fuzzinput::InputFile input(data, size, "facade");
    if (!input.Ok())
        return 0;
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    ImgXFile f;
    int error = 0;
    if (f.Open(input.Path(), IMG_OPEN_READWRITE, error)) {
        uint32_t count = 0;
        Check(f.GetPageCount(count) == 1);
        for (uint32_t p = 1; p <= count && p <= 8; ++p)
            if (f.SelectPage(p, error))
                ReadPage(f, p, static_cast<uint8_t>(pick + p));
        if (count > 0)
            RewritePage(f, 1 + pick % count, count);
        Check(f.Close(1, error) == 1);
    }
    Check(f.Close(1, error) == 1);
    return 0;
}
