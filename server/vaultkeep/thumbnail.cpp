// The thumbnail of a page: the page scaled to 123 lines high (tall pages)
// or 100 pixels wide, in RGB, saved as a BMP file.
#include "kitbridge/csimage.h"
#include "kitbridge/cskitinterface.h"
#include "kitbridge/multipagetif.h"
#include "vaultkeep/datactx.h"

#include <unistd.h>

namespace orvl::vaultkeep {

namespace {

uint16_t thumbnail_of(CSImage* page, const std::string& out) {
    double xd = page->GetXResolution() ? page->GetXResolution() : 200.0;
    double yd = page->GetYResolution() ? page->GetYResolution() : 200.0;
    if (!page->GetWidth() || !page->GetHeight())
        return SM_DB_FAILURE;
    double ratio = (page->GetHeight() / yd) / (page->GetWidth() / xd);
    uint32_t w, h;
    if (ratio >= 1.23) {
        h = 123;
        w = uint32_t(123.0 / ratio);
    } else {
        w = 100;
        h = uint32_t(ratio * 100.0);
    }
    if (w == 0)
        w = 1;
    if (h == 0)
        h = 1;
    CSKitInterface kit;
    CSImage* small = nullptr;
    if (kit.Scale(page, nullptr, &small, uint16_t(w), uint16_t(h), 0) != 0 || !small)
        return SM_DB_FAILURE;
    uint16_t r = SM_OK;
    if (kit.Convert(small, CSImage::CLASS_RGB) != 0 || small->Save(out.c_str(), 1, 0) != 0)
        r = SM_DB_FAILURE;
    kit.ReleaseImg(&small);
    return r;
}

} // namespace

uint16_t build_thumbnail(const std::string& page_file, uint32_t type, const std::string& out) {
    CSImage page;
    TypeInfo t = type_info(type);
    if (t.kind == DataKind::Raw) {
        if (page.Load(page_file.c_str(), bridge_format_of_kind(kind_of_raw_type(type)), 1) != 0)
            return SM_DB_FAILURE;
        return thumbnail_of(&page, out);
    }
    // The working container holds the one page and is itself a TIFF file
    // the kit reads; page 1 saved as a TIFF file of its own is the way when
    // the kit does not take the container as it is.
    if (page.Load(page_file.c_str(), CSImage::FORMAT_TIFF, 1) == 0)
        return thumbnail_of(&page, out);
    std::string tif = unique_beside(out.substr(0, out.rfind('.')) + ".tif", "p");
    if (tif.empty())
        return SM_DB_FAILURE;
    uint16_t r = SM_DB_FAILURE;
    {
        MultiPageTifConvertor conv;
        if (conv.Load(page_file.c_str()) == 0 && conv.SavePage(tif.c_str(), 1, 5, 1) == 0 &&
            page.Load(tif.c_str(), 5, 1) == 0)
            r = thumbnail_of(&page, out);
    }
    unlink(tif.c_str());
    return r;
}

} // namespace orvl::vaultkeep
