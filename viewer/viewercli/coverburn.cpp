// The filled cover page: the template image with one "label: text" line per
// field, drawn by the annotation engine and written as a G4 TIFF page.
#include "viewercli.h"

#include "annotkit/annotkit.h"

#include <QImage>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace orvl::viewercli {

namespace {

// Produces a filled cover page in three steps: the first page of a TIFF is decoded to 8-bit grey,
// label and text lines are drawn onto that same image, and the result is reduced to black and
// white and written as a one-page TIFF. Template carries the pixels and the resolution from the
// reading step to the writing step, so the output keeps the size and dpi of its source.
// BurnCoverPage runs the steps in order and stops at the first failure.
struct Template {
    QImage image; // Grayscale8
    // These values stand when the file gives no positive resolution.
    float x_dpi = 200, y_dpi = 200;
};

bool load_first_page(const std::string& path, Template& out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The product is taken in 64 bits so it cannot wrap. The cap of 2^28 pixels, for example 16384
    // by 16384, limits the raster to 1 GiB at four bytes each.
    bool ok = w > 0 && h > 0 && std::uint64_t(w) * h <= (std::uint64_t(1) << 28);
    std::vector<std::uint32_t> raster;
    if (ok) {
        raster.resize(std::size_t(w) * h);
        // Top-left orientation puts row 0 at the top, matching the scan lines filled below.
        ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
    }
    float xr = 0, yr = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && xr > 0)
        out.x_dpi = xr;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && yr > 0)
        out.y_dpi = yr;
    // Closed before the check so that both outcomes release the handle.
    TIFFClose(tif);
    if (!ok)
        return false;
    out.image = QImage(int(w), int(h), QImage::Format_Grayscale8);
    for (std::uint32_t y = 0; y < h; ++y) {
        uchar* line = out.image.scanLine(int(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = raster[std::size_t(y) * w + x];
            // The weights add up to 100, so white stays 255 and black 0.
            line[x] = uchar((TIFFGetR(p) * 30 + TIFFGetG(p) * 59 + TIFFGetB(p) * 11) / 100);
        }
    }
    return true;
}

bool write_g4(const QImage& grey, float x_dpi, float y_dpi, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const std::uint32_t w = std::uint32_t(grey.width()), h = std::uint32_t(grey.height());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Here a set bit means black, which the packing loop below relies on.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, x_dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, y_dpi);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    // Rounded up to whole bytes: a width of 1700 needs 213.
    std::vector<std::uint8_t> row((w + 7) / 8);
    bool ok = true;
    for (std::uint32_t y = 0; y < h && ok; ++y) {
        // Pixels are only ORed in, so the previous row must be cleared.
        std::fill(row.begin(), row.end(), 0);
        const uchar* line = grey.constScanLine(int(y));
        // Grey below 128 becomes black, leftmost pixel in the highest bit: x = 10 sets 0x20 in
        // byte 1.
        for (std::uint32_t x = 0; x < w; ++x)
            if (line[x] < 128)
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

bool BurnCoverPage(const std::string& image, const std::vector<std::string>& texts,
                   const std::string& output) {
    Template t;
    if (!load_first_page(image, t))
        return false;
    namespace ak = orvl::annotkit;
    ak::Page page;
    const int w = t.image.width(), h = t.image.height();
    page.width = std::uint32_t(w);
    page.height = std::uint32_t(h);
    page.dpi = std::uint16_t(t.y_dpi);
    // Lines of about 12 points, from a tenth of the page down.
    const int32_t size = std::max(12, int(t.y_dpi * 12 / 72));
    const auto& labels = FieldLabels();
    int32_t y = h / 10;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        ak::Object o;
        o.type = ak::kText;
        o.left = w / 12;
        o.top = y;
        o.right = w - w / 12;
        o.bottom = y + size * 3 / 2;
        o.line_color = 0; // black
        o.font.height = -size;
        o.font.face = "DejaVu Sans";
        // A field without a text still gets its label; texts beyond the labels are ignored.
        o.text = labels[i] + ": " + (i < texts.size() ? texts[i] : std::string());
        ak::ObjectId id = 0;
        if (page.Create(o, &id) != ak::kOk)
            return false;
        // At 200 dpi size is 33, so each box is 49 pixels high and the next starts 66 lower,
        // without overlap.
        y += size * 2;
    }
    if (ak::BurnImage(page, t.image, false) != ak::kOk)
        return false;
    // The output is opened only here, so earlier failures leave it untouched.
    return write_g4(t.image, t.x_dpi, t.y_dpi, output);
}

} // namespace orvl::viewercli
