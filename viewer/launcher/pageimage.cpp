// Page pixels through the imaging kit.
#include "launcher/pageimage.h"

#include "dochandles/isrhandlecommon.h"
#include "folio/folio_access.h"
#include "kitbridge/csimage.h"

#include <QImage>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvl::launcher {

namespace {
// A private file for the page data in the temporary folder.
std::string private_file() {
    char dir[512] = {};
    // An empty folder name counts as a failure too, since the pattern below would otherwise become
    // "/pageXXXXXX" in the root.
    if (IsrHandleCommon::GetExistingTmpPath(dir, sizeof dir) != IsrDefs::OK_STATUS || !dir[0])
        return {};
    std::string pattern = std::string(dir) + "/pageXXXXXX";
    // mkstemp creates the file and writes the chosen name over the Xs in pattern. Only the name is
    // needed afterwards, so the descriptor is closed and the caller must unlink the file.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}
} // namespace

IsrDefs::ISTAT LoadPageImage(FolioAccess& doc, long page, CSImage* image, QImage* pixels) {
    const std::string file = private_file();
    if (file.empty())
        return IsrDefs::DATA_WRITE_ERROR;
    IsrDefs::ISTAT st = doc.GetPageItemFile(page, FolioDefs::ITEM_PAGE_DATA, file.c_str());
    if (st == IsrDefs::OK_STATUS)
        st = image->Load(file.c_str(), CSImage::FORMAT_DETECT, 1);
    ::unlink(file.c_str());
    // Checked only after the unlink, so a failed fetch or load leaves no file behind.
    if (st != IsrDefs::OK_STATUS)
        return st;
    const int w = int(image->GetWidth()), h = int(image->GetHeight());
    const bool colour =
        image->GetClass() == CSImage::CLASS_RGB || image->GetClass() == CSImage::CLASS_PALETTE;
    *pixels = QImage(w, h, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (pixels->isNull())
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    for (int y = 0; y < h; ++y) {
        // Lines are fetched singly because QImage pads each row to four bytes: a colour row 5
        // pixels wide holds 15 bytes but takes 16. A failure here leaves *pixels partly filled.
        st = image->GetLineData(uint32_t(y), 1, pixels->scanLine(y),
                                uint32_t(pixels->bytesPerLine()), CSImage::LINE_BYTES);
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    // A resolution of 0 falls back to 200 dpi across, and to the horizontal value down; 200 /
    // 0.0254 is stored as 7874 dots per metre.
    const int dpi = int(image->GetXResolution() ? image->GetXResolution() : 200);
    pixels->setDotsPerMeterX(int(dpi / 0.0254));
    pixels->setDotsPerMeterY(
        int((image->GetYResolution() ? image->GetYResolution() : uint32_t(dpi)) / 0.0254));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT StorePageImage(const QImage& pixels, CSImage* image) {
    const bool colour =
        image->GetClass() == CSImage::CLASS_RGB || image->GetClass() == CSImage::CLASS_PALETTE;
    // The kit image's class picks the format, not that of pixels. Writing through scanLine
    // detaches src, so the caller's image keeps its greys.
    QImage src = pixels.convertToFormat(colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image->GetClass() == CSImage::CLASS_BILEVEL) {
        // Bilevel lines take 0 black and 255 white only.
        for (int y = 0; y < src.height(); ++y) {
            uchar* line = src.scanLine(y);
            for (int x = 0; x < src.width(); ++x)
                line[x] = line[x] < 128 ? 0 : 255;
        }
    }
    for (int y = 0; y < src.height(); ++y) {
        const IsrDefs::ISTAT st =
            image->PutLineData(uint32_t(y), 1, src.constScanLine(y), uint32_t(src.bytesPerLine()),
                               CSImage::LINE_BYTES);
        // Lines already put stay in the kit image when a later one fails.
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    return IsrDefs::OK_STATUS;
}

} // namespace orvl::launcher
