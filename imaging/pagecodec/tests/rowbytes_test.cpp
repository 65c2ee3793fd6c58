// Uncompressed rows written from decoded changes: the word-at-a-time row
// writers against pixel-by-pixel rows, and the converter's byte-aligned rows
// (most significant bit first) against the bit-by-bit rows of the other bit
// order, for every coding, width and colour.
#include "codectest.h"
#include "pagecodec/rowbytes.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvl::pagecodec::codectest;

namespace {

// Pixel 0 is the top bit of byte 0, so pixel 10 is read from byte 1 at bit 5.
bool Pixel(const std::vector<uint8_t>& row, uint32_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// The page's pixels as one stream of bits, most significant first, rows
// without gaps; 1 = black, or 1 = white.
std::vector<uint8_t> Stream(const Raster& r, bool oneIsWhite) {
    // The total bit count is rounded up to whole bytes once for the page, not once per row: 9 x 3
    // pixels are 27 bits, so 4 bytes with five zero bits at the end.
    std::vector<uint8_t> out((size_t(r.width) * r.height + 7) / 8, 0);
    // Runs on across rows while x starts again at 0, which is what leaves the padding bits of each
    // row out of the stream.
    size_t bit = 0;
    for (const auto& row : r.rows)
        for (uint32_t x = 0; x < r.width; ++x, ++bit)
            if (Pixel(row, x) != oneIsWhite)
                out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return out;
}

// Coded bytes through ImgConvert into uncompressed rows; empty on failure.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& coded, IMG_ENCODING from, uint32_t width,
                             IMG_ENCODING to, IMG_BIT_ORDER order) {
    ImgConvert cv;
    int error = 0;
    std::vector<uint8_t> out;
    if (!cv.Initialize(from, width, IMG_BO_MSB_FIRST, to, order, 4096, error))
        return out;
    cv.ProvideInput(coded.data(), static_cast<uint32_t>(coded.size()));
    cv.ProvideInput(nullptr, 0);
    std::vector<uint8_t> block(4096);
    // Each pass either drains one block of output or sees the end of the page. Any other status,
    // or a failed call, drops the rows gathered so far, so a page that stopped halfway comes back
    // empty and not as a short result.
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!cv.RunEngine(st) || (st != IMG_STS_OUTPUT_WAITING && st != IMG_STS_PAGE_DONE))
            return {};
        if (st == IMG_STS_PAGE_DONE)
            break;
        uint32_t got = 0;
        cv.GetOutput(block.data(), 4096, got);
        // Only the first `got` bytes belong to this pass; the rest of the reused block may hold
        // bytes of an earlier one.
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    cv.Terminate(error);
    return out;
}

// A page of one colour, or of random pixels with black at density/256.
Raster Filled(uint32_t width, uint32_t height, int density, uint32_t seed) {
    Raster r{width, height, {}};
    // The generator's sequence is fixed by its seed, so the same arguments give the same page on
    // every run. It is drawn from only for densities 1 to 255; the two plain colours need no
    // random numbers.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        // Starts all white, and only pixels below the width are ever set, so the padding bits of
        // the last byte stay zero.
        std::vector<uint8_t> row((width + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x)
            if (density >= 256 || (density > 0 && int(rng() % 256) < density))
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        r.rows.push_back(row);
    }
    return r;
}

TEST(RowBytes, WordWriterMatchesPixelByPixelRows) {
    std::mt19937 rng(37);
    std::vector<uint32_t> widths;
    // The widths here and in the list below are all multiples of 8, because the expected row is
    // inverted and compared in whole bytes.
    for (uint32_t w = 8; w <= 256; w += 8)
        widths.push_back(w);
    for (uint32_t w : {1720u, 1728u, 1736u, 2048u, 2432u, 3456u, 4864u})
        widths.push_back(w);
    for (uint32_t w : widths)
        for (int density : {0, 1, 8, 64, 128, 192, 255, 256})
            for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
                const Raster page = Filled(w, 1, density, rng());
                const std::vector<uint32_t> a = Changes(page.rows[0], w);
                std::vector<uint32_t> changes = a;
                // Four more entries equal to the width follow the changes, so a writer that reads
                // ahead of the last change still finds the end of the row.
                changes.insert(changes.end(), 4, w);
                std::vector<uint8_t> want = page.rows[0];
                // With a fill of 0xFF the expected row is the complement. Whole bytes can be
                // inverted because no width here leaves padding bits.
                if (fill)
                    for (auto& b : want)
                        b = static_cast<uint8_t>(~b);
                // The run writer and the change writer (for dense rows).
                for (auto* writer :
                     {&orvl::pagecodec::RunsToBytes, &orvl::pagecodec::ChangesToBytes}) {
                    // Eight spare bytes let a writer store whole words past the row's end; they
                    // are cut off before the comparison. The 0x5A start value makes a byte the
                    // writer left out show up as a difference, unless 0x5A is expected there.
                    std::vector<uint8_t> got(w / 8 + 8, 0x5A);
                    writer(changes.data(), w, fill, got.data());
                    got.resize(w / 8);
                    ASSERT_EQ(got, want)
                        << "width " << w << " density " << density << " fill " << int(fill)
                        << " writer "
                        << (writer == &orvl::pagecodec::RunsToBytes ? "runs" : "changes");
                }
            }
}

struct Kind {
    const char* name;
    Raster page;
};

void ExpectRowsAgree(const Raster& page, const char* what) {
    const IMG_ENCODING codings[] = {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR};
    for (IMG_ENCODING enc : codings) {
        // Coded once per coding, then converted four times: two colour senses by two bit orders. A
        // failed assertion leaves only this helper, so the caller's loop goes on to its next page.
        const std::vector<uint8_t> coded = Encode(page, enc, IMG_BO_MSB_FIRST);
        for (IMG_ENCODING to : {IMG_ENC_BILEVEL, IMG_ENC_BILEVEL_W1}) {
            const std::vector<uint8_t> msb = Convert(coded, enc, page.width, to, IMG_BO_MSB_FIRST);
            const std::vector<uint8_t> lsb = Convert(coded, enc, page.width, to, IMG_BO_LSB_FIRST);
            const std::vector<uint8_t> want = Stream(page, to == IMG_ENC_BILEVEL_W1);
            ASSERT_FALSE(msb.empty()) << what << " coding " << enc;
            ASSERT_EQ(msb, Reversed(lsb))
                << what << " coding " << enc << " to " << to << " width " << page.width;
            // Has to come before the next check, which forms an iterator at want.size(). The
            // output may be longer than the pixel stream; only the part the stream covers is
            // compared with it.
            ASSERT_GE(msb.size(), want.size());
            ASSERT_EQ(std::vector<uint8_t>(msb.begin(), msb.begin() + want.size()), want)
                << what << " coding " << enc << " to " << to << " width " << page.width;
        }
    }
}

TEST(RowBytes, ConvertedRowsAgreeWithTheOtherBitOrderAtEveryWidth) {
    // The width is also passed as the last argument, so each width gets its own repeatable page.
    // Consecutive widths cover every remainder of 8, and so every bit position at which a row can
    // start in the gapless stream.
    for (uint32_t w = 1; w <= 1800; ++w) {
        ExpectRowsAgree(MixedPage(w, 9, w), "mixed");
        if (w % 8 == 0)
            ExpectRowsAgree(Filled(w, 3, 40, w), "random");
    }
}

TEST(RowBytes, ConvertedPagesOfEveryKind) {
    for (uint32_t w : {1728u, 2048u, 2432u}) {
        // Densities are out of 256, so 3 is about 1% black and 250 about 98%; 0 and 256 give plain
        // pages.
        const Kind kinds[] = {
            {"white", Filled(w, 40, 0, 1)},          {"black", Filled(w, 40, 256, 2)},
            {"sparse", Filled(w, 40, 3, 3)},         {"halftone", Filled(w, 40, 128, 4)},
            {"mostly black", Filled(w, 40, 250, 5)}, {"mixed", MixedPage(w, 200, 6)},
        };
        for (const Kind& k : kinds)
            ExpectRowsAgree(k.page, k.name);
    }
}

} // namespace
