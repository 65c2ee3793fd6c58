// The HTML save of CSImage: the image's packed bitmap goes to the OCR
// engine, and the recognised page is written as an hOCR (XHTML) document.
// The platform's OCR engine stands in for the document recognition
// library, started for one save at a time.
#include <cstdio>
#include <memory>
#include <string>

#include "kitbridge/csimage.h"
#include "kitbridge/kitcommon.h"
#include "kitbridge/packedbitmap.h"
#include "ocr/ocr.h"

using namespace orvl::kitbridge;

CSImage::ISTAT CSImage::SaveHtml(const char* path) {
    // 1. The engine.
    std::unique_ptr<orvl::ocr::Engine> engine;
    if (orvl::ocr::Engine::open(ocr_language(), &engine) != orvl::ocr::kOk)
        return IsrDefs::ERROR_STATUS;
    // 2. The output document.
    std::FILE* f = std::fopen(path, "wbe");
    if (!f)
        return IsrDefs::INTERNAL_ERROR;
    // 3. A fresh packed bitmap of the image.
    FreeCaches();
    const std::vector<uint8_t>* bmp = GetPackedBitmap();
    ik::Image page;
    if (!bmp || image_from_packed_bitmap(*bmp, &page) != IsrDefs::OK_STATUS) {
        std::fclose(f);
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    // 4. Recognition and the document.
    orvl::ocr::PageText text;
    if (engine->recognize(page, &text, 1) != orvl::ocr::kOk) {
        std::fclose(f);
        return IsrDefs::ERROR_STATUS;
    }
    const std::string doc = orvl::ocr::hocr_document({text.hocr}, "");
    const bool written = std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed ? IsrDefs::OK_STATUS : IsrDefs::DATA_WRITE_ERROR;
}
