// Test helpers for the print jobs: raster pages, a print stream coded as the
// spooler codes it (device raster lines in print data packets), and a check
// of a printed PNG against the page with PIL.
#pragma once

#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"
#include "streamwriter/streamwriter.h"
#include "testsupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace printtest {

// A bilevel page: rows of packed pixels, 1 = black, most significant bit first.
struct RasterPage {
    // Rows lie one after another with no padding, width / 8 bytes each, so the width has to be a
    // multiple of 8. A 2544-pixel page has 318 bytes a row.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;
};

// Builds a repeatable page from the seed: noise blocks, solid black stripes and lines, white
// elsewhere. Pages with different seeds differ, so a test also notices pages that come out in the
// wrong order.
inline RasterPage Pattern(uint32_t width, uint32_t height, uint32_t seed) {
    RasterPage p{width, height, std::vector<uint8_t>(size_t(width / 8) * height)};
    uint32_t x = seed * 2654435761u + 7;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < width / 8; ++i) {
            uint8_t& b = p.rows[size_t(y) * (width / 8) + i];
            // Noise blocks are 16 bytes (128 pixels) wide and 32 rows high. With seed 1 the first
            // one in the top band is i / 16 == 3, which is pixels 384 to 511.
            if ((y / 32 + i / 16 + seed) % 4 == 0) {
                // A linear congruential step. The byte is taken from bits 16 to 23 because the low
                // bits of such a generator repeat after a short period.
                x = x * 1103515245u + 12345u;
                b = uint8_t(x >> 16);
            } else if (i % 40 < 2 || y % 50 == seed % 50) {
                // Black stripes 16 pixels wide every 320 pixels, and one full line in every 50
                // rows. Noise blocks take precedence over both.
                b = 0xFF;
            }
        }
    return p;
}

inline void AppendDataPacket(std::vector<uint8_t>& s, const uint8_t* data, uint32_t n) {
    uint8_t header[PSF_HEADER_SIZE];
    uint32_t len = 0, err = 0;
    PSFEmitPrintDataHeader(n, header, sizeof header, &len, &err);
    // The emitter reports the header's real length in len, and just that much goes ahead of the
    // payload.
    s.insert(s.end(), header, header + len);
    s.insert(s.end(), data, data + n);
}

// The four control packets share one emitter signature, so the emitter is passed in. The mask goes
// to it unchanged; Stream passes 0 for the end packets.
inline void AppendControl(std::vector<uint8_t>& s,
                          bool (*emit)(const QRNSetting*, uint32_t, uint8_t*, uint32_t, uint32_t*,
                                       uint32_t*),
                          const QRNSetting& block, uint32_t mask) {
    uint8_t packet[PSF_CONTROL_ROOM];
    uint32_t len = 0, err = 0;
    emit(&block, mask, packet, sizeof packet, &len, &err);
    s.insert(s.end(), packet, packet + len);
}

// Codes one page into print data packets of at most `piece` bytes.
inline bool CodePage(std::vector<uint8_t>& s, const RasterPage& p, uint32_t dpi, uint32_t format,
                     uint32_t piece) {
    ImgEncode enc;
    ImgLine line;
    int error = 0;
    if (!line.InitializeClass(p.width) ||
        !enc.InitializePage(p.width, format, IMG_BO_LSB_FIRST, piece, error))
        return false;
    // The resolution is given in thousandths, so 300 dpi becomes 300000.
    enc.SetEncodingParameter(1, IMG_RES_INCH, dpi * 1000);
    std::vector<uint8_t> buf(piece);
    // Runs the coder until it has no more output waiting. Between rows any other status is good
    // enough; after EndPage, with until_done set, just the page-done status counts as success.
    auto drain = [&](bool until_done) {
        for (;;) {
            IMG_PROCESS_STS st = 0;
            if (!enc.Process(st))
                return false;
            // Each waiting piece becomes a packet of its own, at most `piece` bytes long. The loop
            // then asks again, since more output may be waiting.
            if (st == IMG_STS_OUTPUT_WAITING) {
                uint32_t got = 0;
                enc.GetEncodedData(buf.data(), piece, got);
                AppendDataPacket(s, buf.data(), got);
                continue;
            }
            return !until_done || st == IMG_STS_PAGE_DONE;
        }
    };
    for (uint32_t y = 0; y < p.height; ++y) {
        // The reference line is set up for the first row and updated before each later row is
        // loaded, so the update happens while the line still holds the row coded before.
        if (y == 0)
            line.InitializeReferenceLine();
        else
            line.UpdateReferenceLine();
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, p.rows.data() + size_t(y) * (p.width / 8));
        enc.ProcessLine(line);
        // Output is taken after each row, so it does not pile up in the coder while the page goes
        // on.
        if (!drain(false))
            return false;
    }
    enc.EndPage();
    // The result is kept so that the coder and the line are terminated before it is returned,
    // whether or not the page was finished.
    const bool ok = drain(true);
    enc.Terminate();
    line.TerminateClass();
    return ok;
}

// A whole print stream of the pages (all of one size) at dpi.
inline std::vector<uint8_t> Stream(const std::vector<RasterPage>& pages, uint32_t dpi,
                                   uint32_t format = 0x1104, uint32_t piece = 4001) {
    std::vector<uint8_t> s;
    QRNSetting job{};
    job.version = PSF_BLOCK_VERSION;
    // Setting ids count from 1 and the array from 0, hence the - 1 in each index.
    job.value[PSF_ID_VERSION - 1] = PSF_WRITER_VERSION;
    job.value[PSF_ID_XRES - 1] = dpi;
    job.value[PSF_ID_YRES - 1] = dpi;
    // The first page's size stands for the whole job, so the list must not be empty.
    job.value[PSF_ID_WIDTH - 1] = pages.front().width;
    job.value[PSF_ID_HEIGHT - 1] = pages.front().height;
    job.value[PSF_ID_DATA_FORMAT - 1] = format;
    job.value[PSF_ID_PAPER_SOURCE - 1] = 2;
    job.value[PSF_ID_QUALITY - 1] = 1;
    // The mask has bits 1 to 8 set, eight bits for the eight values filled in above.
    AppendControl(s, PSFEmitStartJob, job, 0x1FE);
    for (const RasterPage& p : pages) {
        QRNSetting page{};
        page.version = PSF_BLOCK_VERSION;
        page.value[PSF_ID_HEIGHT - 1] = p.height;
        AppendControl(s, PSFEmitStartPage, page, PSFIdBit(PSF_ID_HEIGHT));
        CodePage(s, p, dpi, format, piece);
        AppendControl(s, PSFEmitEndPage, page, 0);
    }
    AppendControl(s, PSFEmitEndJob, job, 0);
    return s;
}

// "OK" when the PNG at path is a W x H grey image whose pixels are the page's
// (black 0, white 255); else PIL's complaint.
inline std::string CheckPng(const std::string& png, const RasterPage& p,
                            const std::string& scratch) {
    // Starts white; the loop below clears the black pixels. Pixel x = 10 of a row is bit 5 of its
    // byte 1.
    std::string grey(size_t(p.width) * p.height, '\xFF');
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            if ((p.rows[size_t(y) * (p.width / 8) + x / 8] >> (7 - x % 8)) & 1)
                grey[size_t(y) * p.width + x] = 0;
    orvltest::write_file(scratch, grey);
    // The size is compared first because zip stops at the shorter input and would hide missing
    // rows. Mode 'L' gives one byte a pixel without row padding, the same layout as the scratch
    // file.
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "im = Image.open(sys.argv[1]).convert('L')\n"
                               "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
                               "if im.size != (w, h):\n"
                               "    print('size', im.size); sys.exit(0)\n"
                               "want = open(sys.argv[2], 'rb').read()\n"
                               "got = im.tobytes()\n"
                               "bad = sum(1 for a, b in zip(got, want) if a != b)\n"
                               "print('OK' if bad == 0 else 'differ %d' % bad)\n";
    orvltest::RunResult r = orvltest::run({orvltest::kPython, "-c", script, png, scratch,
                                           std::to_string(p.width), std::to_string(p.height)});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // When the script dies, for instance because the PNG does not exist, standard output is empty
    // and the traceback is returned, so the failed test shows the reason.
    return out.empty() ? r.err : out;
}

} // namespace printtest
