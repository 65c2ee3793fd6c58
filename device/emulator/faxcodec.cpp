// Fax page coding of the emulated line: device raster coding through the
// page coders, TIFF files through libtiff.
#include "emulator/faxcodec.h"

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

#include <tiffio.h>

#include <cmath>
#include <cstdio>

namespace orvl::emulator {

namespace {

// The bit rows of a decoded line.
void line_to_row(ImgLine& line, std::uint32_t width, std::vector<std::uint8_t>& row) {
    // The line is read as edge positions, starting in white, and each edge ends a run and flips
    // the colour. With width 16 and edges 3, 5 and 16, pixels 3 and 4 are set and the first byte
    // becomes 0x18.
    row.assign((width + 7) / 8, 0);
    line.PrepareReadLine();
    std::uint32_t from = 0;
    bool black = false;
    // The count bounds the loop even if the edges repeat and never reach the width; clamping each
    // edge to the width keeps the writes inside the row.
    for (std::uint32_t i = 0; i <= width + 1; ++i) {
        const std::uint32_t e = std::min(line.GetNextEdge(), width);
        if (black)
            for (std::uint32_t x = from; x < e; ++x)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        from = e;
        black = !black;
        if (e >= width)
            break;
    }
}

void silence_libtiff() {
    // The static initialiser runs once, even with several threads. The handlers are global to
    // libtiff, so other users of it in the process lose their messages too.
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}

} // namespace

// Drives the decoder by answering its status: the whole input once, then an empty buffer for the
// end, and one row stored for each line it reports. On false, out may still hold the rows decoded
// so far.
bool raster_to_rows(const std::vector<std::uint8_t>& coded, std::uint32_t width, FaxRows& out) {
    out.width = width;
    out.rows.clear();
    ImgLine line;
    ImgDecode dec;
    if (coded.empty() || !line.InitializeClass(width) ||
        !dec.InitializePage(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, line))
        return false;
    bool fed = false, ended = false;
    // Stops a decoder that makes no progress; 100 coded bytes allow 2600 calls.
    const std::uint64_t limit = coded.size() * 16 + 1000;
    for (std::uint64_t calls = 0; calls < limit; ++calls) {
        IMG_PROCESS_STS st = 0;
        dec.Process(st);
        if (st == IMG_STS_NEED_INPUT) {
            if (ended)
                break;
            if (!fed) {
                dec.ProcessInputBuffer(coded.data(), static_cast<std::uint32_t>(coded.size()));
                fed = true;
            } else {
                // An empty buffer marks the end of the input. If the decoder asks yet again, the
                // loop ends and the rows it gave are kept.
                dec.ProcessInputBuffer(nullptr, 0);
                ended = true;
            }
        } else if (st == IMG_STS_LINE_READY) {
            std::vector<std::uint8_t> row;
            line_to_row(line, width, row);
            out.rows.push_back(std::move(row));
            // Must follow the copy: the finished line now becomes the reference for the next one.
            line.UpdateReferenceLine();
        } else {
            int error = 0;
            dec.EndPage(error);
            // A status other than the page end counts as failure, even when rows were decoded.
            return st == IMG_STS_PAGE_END && !out.rows.empty();
        }
    }
    int error = 0;
    dec.EndPage(error);
    // Input that ends without the page's end codes still gave its lines.
    return ended && !out.rows.empty();
}

// Gives an empty result when the line or the coder cannot be set up for the page's width.
std::vector<std::uint8_t> rows_to_raster(const FaxRows& page) {
    std::vector<std::uint8_t> out;
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    constexpr std::uint32_t kBlock = 0x4000;
    if (!line.InitializeClass(page.width) ||
        !coder.InitializePage(page.width, IMG_ENC_RASTER, IMG_BO_LSB_FIRST, kBlock, error))
        return out;
    std::vector<std::uint8_t> block(kBlock);
    IMG_PROCESS_STS st = 0;
    // Empties the coder a block at a time until it has no output waiting. It runs after each row
    // and once more after EndPage(), which can leave closing bytes to collect.
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            std::uint32_t got = 0;
            coder.GetEncodedData(block.data(), kBlock, got);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    };
    for (const auto& row : page.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        drain();
        // Only after the row is coded, since coding it still needs the previous row as the
        // reference.
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    coder.Terminate();
    return out;
}

double xdpi_of_word(std::uint16_t w) {
    // A word with 1 in its top four bits carries the dpi in the other twelve: 0x112C is 300.
    // Unknown words fall back to 204.
    if ((w & 0xF000) == 0x1000)
        return w & 0x0FFF;
    if (w == 0x2008)
        return 204;
    if (w == 0x2010)
        return 408;
    return 204;
}

double ydpi_of_word(std::uint16_t w) {
    if ((w & 0xF000) == 0x1000)
        return w & 0x0FFF;
    switch (w) {
    case 0x4001:
        return 98;
    case 0x4002:
        return 196;
    case 0x4004:
        return 391;
    default:
        return 196;
    }
}

std::uint16_t xword_of_dpi(double dpi) {
    return dpi > 300 ? 0x2010 : 0x2008;
}

// The limits lie about midway between the resolutions these words stand for, 98, 196 and 391. So
// 200 dpi gives 0x4002, which reads back as 196.
std::uint16_t yword_of_dpi(double dpi) {
    if (dpi < 147)
        return 0x4001;
    if (dpi < 294)
        return 0x4002;
    return 0x4004;
}

std::uint32_t fax_width_of_word(std::uint16_t xword) {
    // 0x1190 is the direct form of 400 dpi, so it shares the double width with 0x2010.
    return (xword == 0x2010 || xword == 0x1190) ? 3456 : 1728;
}

// The pages go to a side file that is renamed at the end, so path never shows a half-written
// document. An empty page list fails, and on failure the side file is removed.
bool write_g4_tiff(const std::string& path, const std::vector<FaxRows>& pages) {
    silence_libtiff();
    const std::string part = path + ".part";
    TIFF* t = TIFFOpen(part.c_str(), "w");
    if (!t)
        return false;
    bool ok = !pages.empty();
    const auto count = static_cast<std::uint16_t>(pages.size());
    for (std::uint16_t n = 0; ok && n < count; ++n) {
        const FaxRows& p = pages[n];
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.rows.size()));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(p.xdpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(p.ydpi));
        TIFFSetField(t, TIFFTAG_PAGENUMBER, n, count);
        for (std::uint32_t y = 0; ok && y < p.rows.size(); ++y) {
            // TIFFWriteScanline() takes a writable buffer, so it gets a copy and the caller's page
            // stays as it is.
            std::vector<std::uint8_t> row = p.rows[y];
            ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
        }
        // Closes this page's directory; the tags set next belong to a new page.
        ok = ok && TIFFWriteDirectory(t) == 1;
    }
    // Closed before the rename, so that what libtiff still holds is written out first.
    TIFFClose(t);
    if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// Fills why only on failure, and why must not be null. Pages read before a bad one stay in pages,
// so the caller has to go by the result.
bool read_fax_tiff(const std::string& path, std::vector<FaxRows>& pages, std::string* why) {
    silence_libtiff();
    pages.clear();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) {
        *why = "not a TIFF file";
        return false;
    }
    bool ok = true;
    do {
        std::uint32_t w = 0, h = 0;
        // These values stand when a tag is absent. Width and height have no such fallback: their 0
        // makes the page fail the check below.
        std::uint16_t bps = 1, spp = 1, photo = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
        float xr = 204, yr = 196;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        // The size limits also bound the memory for a page, whatever the file claims.
        if (bps != 1 || spp != 1 || w == 0 || h == 0 || w > 0x8000 || h > 0xFFFF) {
            *why = "a page that is not a bilevel fax page";
            ok = false;
            break;
        }
        FaxRows p;
        p.width = w;
        // Turns dots per centimetre into dots per inch: 80 becomes 203.2.
        const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        p.xdpi = xr > 0 ? xr * f : 204;
        p.ydpi = yr > 0 ? yr * f : 196;
        const tmsize_t line = TIFFScanlineSize(t);
        // The row copy below takes (w + 7) / 8 bytes from the buffer, so a shorter scan line would
        // be read past its end.
        if (line < static_cast<tmsize_t>((w + 7) / 8)) {
            *why = "a page without rows";
            ok = false;
            break;
        }
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(line));
        for (std::uint32_t y = 0; ok && y < h; ++y) {
            if (TIFFReadScanline(t, buf.data(), y, 0) != 1) {
                *why = "a page whose data does not decode";
                ok = false;
                break;
            }
            std::vector<std::uint8_t> row(buf.begin(), buf.begin() + (w + 7) / 8);
            // In such a file 0 is black; flipping the bits gives rows where 1 is black, as
            // write_g4_tiff() declares them.
            if (photo == PHOTOMETRIC_MINISBLACK)
                for (auto& b : row)
                    b = static_cast<std::uint8_t>(~b);
            // Clears the padding after the last pixel, which the flip may have set. For a width of
            // 1729 the mask is 0x80, leaving one pixel in the last byte.
            if (w % 8)
                row.back() &= static_cast<std::uint8_t>(0xFF00u >> (w % 8));
            p.rows.push_back(std::move(row));
        }
        if (ok)
            pages.push_back(std::move(p));
    } while (ok && TIFFReadDirectory(t));
    TIFFClose(t);
    // The result is true only with at least one page read.
    if (ok && pages.empty()) {
        *why = "no fax pages";
        ok = false;
    }
    return ok;
}

} // namespace orvl::emulator
