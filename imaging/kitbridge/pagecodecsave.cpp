// CSImage into the page-image container: bilevel images coded here as T.6,
// grey and RGB images written line by line, each line placed in a page
// line that may be wider than the image.
#include <new>
#include <vector>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "osglue/boundary.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"
#include "pagecodec/imgxfile.h"

using namespace orvl::kitbridge;

namespace {

// Puts one CSImage into a page-image container as one page. The image class gives the coding of
// the data handed over, the requested kind gives the coding the page is stored in, and the page
// width gives the margin. Once the page is open, the lines go through either the T.6 coder loop or
// the plain byte writer. Both helpers use the page width and margin worked out before them, so
// their lines have the length the page was opened with. The page is ended after either helper, and
// a helper's failure outranks a failing end.
constexpr uint32_t kBlock = 4096;

// Codes the image's lines as T.6 and writes the blocks into the page.
IStat write_bilevel(CSImage& image, ImgXFile& file, uint32_t page_width, uint32_t margin) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    ImgLine line;
    ImgEncode enc;
    std::vector<uint8_t> pixels, block;
    return orvl::osglue::guarded(
        [&]() -> IStat {
            pixels.resize(w);
            block.resize(kBlock);
            int err = 0;
            if (!line.InitializeClass(page_width) ||
                !enc.InitializePage(page_width, IMG_ENC_MMR, IMG_BO_MSB_FIRST, kBlock, err))
                return IsrDefs::MEMORY_ALLOCATION_ERROR;
            IStat rc = IsrDefs::OK_STATUS;
            uint32_t y = 0;
            bool ended = false;
            // The coder drives this loop. Each Process call sets a state that says whether it
            // wants a line, has coded bytes to hand over or has finished, so lines and blocks need
            // not alternate.
            for (;;) {
                IMG_PROCESS_STS st = 0;
                if (!enc.Process(st)) {
                    rc = IsrDefs::DATA_WRITE_ERROR;
                    break;
                }
                if (st == IMG_STS_READY) {
                    if (y == h) {
                        if (ended) { // the coder asks again after its end: give up
                            rc = IsrDefs::DATA_WRITE_ERROR;
                            break;
                        }
                        // EndPage does not leave the loop: coded bytes may still be waiting, and
                        // they are fetched by further Process calls until the coder reports the
                        // page done.
                        enc.EndPage();
                        ended = true;
                        continue;
                    }
                    rc = image.GetLineData(y, 1, pixels.data(), 0, CSImage::LINE_BYTES);
                    if (rc != IsrDefs::OK_STATUS)
                        break;
                    // T.6 codes a line against the one above it. The first line gets a fresh
                    // reference; later ones must take it over here, while the line object still
                    // holds the previous line and before new edges go in.
                    if (y == 0)
                        line.InitializeReferenceLine();
                    else
                        line.UpdateReferenceLine();
                    line.InitializeLine();
                    bool white = true;
                    // A line starts white and gets an edge wherever the colour changes; a nonzero
                    // pixel is white. With margin 2 and pixels white, black, black, white, the
                    // edges are at 3 and 5.
                    for (uint32_t x = 0; x < w; ++x) {
                        const bool px_white = pixels[x] != 0;
                        if (px_white != white) {
                            line.AddEdge(margin + x);
                            white = px_white;
                        }
                    }
                    // Black at the right side of the image must turn white again before the page's
                    // right margin. With equal widths the margin is 0 and the closing edge below
                    // falls on the same place, so none is added here.
                    if (!white && page_width > w)
                        line.AddEdge(margin + w);
                    // The closing edge is added whatever the last colour is, so an all-white line
                    // holds just this edge ahead of the three empty runs.
                    line.AddEdge(page_width);
                    line.AddRun(0);
                    line.AddRun(0);
                    line.AddRun(0);
                    enc.ProcessLine(line);
                    ++y;
                } else if (st == IMG_STS_OUTPUT_WAITING) {
                    uint32_t got = 0;
                    // A block of zero bytes is no error; it is just not written.
                    if (!enc.GetEncodedData(block.data(), kBlock, got) ||
                        (got > 0 && !file.WritePageData(block.data(), got, err))) {
                        rc = IsrDefs::DATA_WRITE_ERROR;
                        break;
                    }
                } else {
                    if (st != IMG_STS_PAGE_DONE)
                        rc = IsrDefs::DATA_WRITE_ERROR;
                    break;
                }
            }
            // The loop is left by break and not by return, so the coder and the line are shut down
            // after a failure too.
            enc.Terminate();
            line.TerminateClass();
            return rc;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Grey and RGB lines, each at the margin of a page line with zero margins.
IStat write_bytes(CSImage& image, ImgXFile& file, uint32_t page_width, uint32_t margin) {
    const uint32_t bpp = image.GetClass() == CSImage::CLASS_RGB ? 3 : 1;
    std::vector<uint8_t> row;
    return orvl::osglue::guarded(
        [&]() -> IStat {
            // The row is cleared once and reused, as each image line lands on the same bytes. For
            // RGB with page width 10 and image width 7 the margin is 1: the row has 30 bytes and
            // the line starts at byte 3.
            row.assign(size_t(page_width) * bpp, 0);
            int err = 0;
            for (uint32_t y = 0; y < image.GetHeight(); ++y) {
                const IStat rc = image.GetLineData(y, 1, row.data() + size_t(margin) * bpp, 0,
                                                   CSImage::LINE_BYTES);
                if (rc != IsrDefs::OK_STATUS)
                    return rc;
                if (!file.WritePageData(row.data(), uint32_t(row.size()), err))
                    return IsrDefs::DATA_WRITE_ERROR;
            }
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

} // namespace

CSImage::ISTAT CSImage::SaveTiffToPagecodec(ImgXFile* file, uint32_t page, uint32_t pageWidth,
                                            uint32_t kind) {
    // 1. Encodings.
    if (!file || page < 1)
        return IsrDefs::PARAMETER_ERROR;
    IMG_ENCODING source = 0;
    switch (class_) {
    case CLASS_BILEVEL:
        source = IMG_ENC_MMR;
        break;
    case CLASS_GREY:
        source = IMG_ENC_GRAY8;
        break;
    case CLASS_RGB:
        source = IMG_ENC_RGB24;
        break;
    default:
        return IsrDefs::ERROR_STATUS;
    }
    // The helpers deliver data in the source coding whatever the kind, so a target that differs
    // from it is left to the container's page writer.
    IMG_ENCODING target = 0;
    switch (kind) {
    case PAGE_MMR:
        target = IMG_ENC_MMR;
        break;
    case PAGE_GREY:
        target = IMG_ENC_GRAY8;
        break;
    case PAGE_RGB:
        target = IMG_ENC_RGB24;
        break;
    case PAGE_RASTER:
        target = IMG_ENC_RASTER;
        break;
    case PAGE_OWN:
        target = source;
        break;
    default:
        return IsrDefs::PARAMETER_ERROR;
    }
    if (handle_ < 0 || width_ == 0 || height_ == 0)
        return IsrDefs::MEMORY_ALLOCATION_ERROR; // no lines to read

    // 2. The page line: the image centred in a wider page.
    const uint32_t page_width = pageWidth ? pageWidth : width_;
    if (page_width < width_)
        return IsrDefs::PARAMETER_ERROR;
    // The check above keeps this unsigned difference from wrapping. An odd spare pixel goes to the
    // right: page width 105 and image width 100 give 2 on the left and 3 on the right.
    const uint32_t margin = (page_width - width_) / 2;

    // 3. The page.
    int err = 0;
    if (!file->InitializePageWrite(page, source, target, page_width, height_, IMG_RES_INCH,
                                   xRes_ * 1000, yRes_ * 1000, IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST,
                                   err))
        return IsrDefs::DATA_WRITE_ERROR;

    // 4, 5. The lines; 6. the end of the page in every case.
    const IStat rc = class_ == CLASS_BILEVEL ? write_bilevel(*this, *file, page_width, margin)
                                             : write_bytes(*this, *file, page_width, margin);
    const bool ended = file->EndPage(err) != 0;
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    if (!ended)
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::DATA_WRITE_ERROR;
    return IsrDefs::OK_STATUS;
}

CSImage::ISTAT CSImage::SaveTiffToPagecodecFormat(const char* path, uint32_t kind) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    ImgXFile file;
    int err = 0;
    if (!file.Open(path, 4098, err))
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::DATA_WRITE_ERROR;
    // Page width 0 stands for the image's own width, so this page has no margins.
    IStat rc = SaveTiffToPagecodec(&file, 1, 0, kind);
    // Close runs even after a failed save, but its own failure is reported only when the save went
    // well, so the first error is kept.
    if (!file.Close(1, err) && rc == IsrDefs::OK_STATUS)
        rc = IsrDefs::DATA_WRITE_ERROR;
    return rc;
}
