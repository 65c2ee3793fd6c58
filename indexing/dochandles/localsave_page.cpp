// An image file written as one page of a page-image container: bilevel
// images coded as T.6 in blocks of 4096 bytes, grey and RGB images stored
// line by line as the kit gives them.
#include <new>
#include <vector>

#include "dochandles/localsave.h"
#include "kitbridge/csimage.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"
#include "pagecodec/imgxfile.h"

namespace {

constexpr uint32_t kBlockSize = 4096;

// Codes the image's lines (one byte a pixel, 0 black, 255 white) as T.6.
IsrDefs::ISTAT write_bilevel(CSImage& image, ImgXFile& container, uint32_t width) {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> block;
    try {
        pixels.resize(width);
        block.resize(kBlockSize);
    } catch (const std::bad_alloc&) {
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    ImgLine line;
    ImgEncode coder;
    int err = 0;
    if (!line.InitializeClass(width))
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    if (!coder.InitializePage(width, IMG_ENC_MMR, IMG_BO_MSB_FIRST, kBlockSize, err)) {
        line.TerminateClass();
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::DATA_WRITE_ERROR;
    }
    const uint32_t height = image.GetHeight();
    uint32_t y = 0;
    bool ended = false;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    for (;;) {
        IMG_PROCESS_STS state = 0;
        if (!coder.Process(state)) {
            st = IsrDefs::DATA_WRITE_ERROR;
            break;
        }
        if (state == IMG_STS_READY) {
            if (y == height) {
                if (ended) { // asked for a line after the end: the coder is lost
                    st = IsrDefs::DATA_WRITE_ERROR;
                    break;
                }
                coder.EndPage();
                ended = true;
                continue;
            }
            st = image.GetLineData(y, 1, pixels.data(), 0, CSImage::LINE_BYTES);
            if (st != IsrDefs::OK_STATUS)
                break;
            if (y == 0)
                line.InitializeReferenceLine();
            else
                line.UpdateReferenceLine();
            line.InitializeLine();
            // An edge wherever the colour changes; the line starts white.
            bool white = true;
            for (uint32_t x = 0; x < width; ++x) {
                const bool pixelWhite = pixels[x] != 0;
                if (pixelWhite != white) {
                    line.AddEdge(x);
                    white = pixelWhite;
                }
            }
            line.AddEdge(width);
            line.AddRun(0);
            line.AddRun(0);
            line.AddRun(0);
            coder.ProcessLine(line);
            ++y;
        } else if (state == IMG_STS_OUTPUT_WAITING) {
            uint32_t got = 0;
            if (!coder.GetEncodedData(block.data(), kBlockSize, got) ||
                (got > 0 && !container.WritePageData(block.data(), got, err))) {
                st = IsrDefs::DATA_WRITE_ERROR;
                break;
            }
        } else if (state == IMG_STS_PAGE_DONE) {
            break;
        } else {
            // A coder error leaves the page incomplete: that is a failed write.
            st = IsrDefs::DATA_WRITE_ERROR;
            break;
        }
    }
    line.TerminateClass();
    coder.Terminate();
    return st;
}

// Grey (one byte a pixel) and RGB (three) lines as the kit gives them.
IsrDefs::ISTAT write_lines(CSImage& image, ImgXFile& container, uint32_t lineBytes) {
    std::vector<uint8_t> row;
    try {
        row.resize(lineBytes);
    } catch (const std::bad_alloc&) {
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    int err = 0;
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        const IsrDefs::ISTAT st = image.GetLineData(y, 1, row.data(), 0, CSImage::LINE_BYTES);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (!container.WritePageData(row.data(), lineBytes, err))
            return IsrDefs::DATA_WRITE_ERROR;
    }
    return IsrDefs::OK_STATUS;
}

} // namespace

namespace orvl::dochandles {

IsrDefs::ISTAT write_image_as_page(const char* path, ImgXFile& container, uint32_t position) {
    CSImage image;
    IsrDefs::ISTAT st = image.Load(path, CSImage::FORMAT_DETECT, 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    IMG_ENCODING encoding = 0;
    uint32_t bytesPerPixel = 1;
    switch (image.GetClass()) {
    case CSImage::CLASS_BILEVEL:
        encoding = IMG_ENC_MMR;
        break;
    case CSImage::CLASS_GREY:
        encoding = IMG_ENC_GRAY8;
        break;
    case CSImage::CLASS_RGB:
        encoding = IMG_ENC_RGB24;
        bytesPerPixel = 3;
        break;
    default:
        return IsrDefs::ERROR_STATUS;
    }
    const uint32_t width = image.GetWidth();
    if (width == 0 || image.GetHeight() == 0)
        return IsrDefs::IMAGE_DATA_ERROR;
    int err = 0;
    if (!container.InitializePageWrite(position, encoding, encoding, width, image.GetHeight(),
                                       IMG_RES_INCH, image.GetXResolution() * 1000,
                                       image.GetYResolution() * 1000, IMG_BO_MSB_FIRST,
                                       IMG_BO_MSB_FIRST, err))
        return IsrDefs::DATA_WRITE_ERROR;
    st = encoding == IMG_ENC_MMR ? write_bilevel(image, container, width)
                                 : write_lines(image, container, width * bytesPerPixel);
    // The page is ended in every case, so the container stays consistent.
    const bool ended = container.EndPage(err) != 0;
    if (st == IsrDefs::OK_STATUS && !ended)
        st = IsrDefs::DATA_WRITE_ERROR;
    return st;
}

} // namespace orvl::dochandles
