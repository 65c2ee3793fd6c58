// Container output of the page conversion, through kitbridge: one image as a
// one-page container (CSImage), and every page of a container as image files
// (MultiPageTifConvertor).
#include "jpegbridge/container.h"

#include <utility>

#include "kitbridge/kitbridge.h"

namespace orvl::jpegbridge::container {

using IStat = IsrDefs::ISTAT;
using kit::Image;
using kit::ImageClass;

IStat save_page(Image img, const char* path, bool device_coding) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    if (device_coding && img.image_class() != ImageClass::Bilevel) {
        const IStat rc = kit::dither(&img, 5);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    // A palette image has no container encoding; no file is made for it.
    if (img.image_class() == ImageClass::Palette)
        return IsrDefs::ERROR_STATUS;
    CSImage cs;
    const IStat rc = kit::attach(cs, std::move(img));
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    return cs.SaveTiffToPagecodecFormat(path,
                                        device_coding ? CSImage::PAGE_RASTER : CSImage::PAGE_OWN);
}

IStat save_all_pages(const char* source, const char* target, uint32_t target_format) {
    if (!source || !target)
        return IsrDefs::PARAMETER_ERROR;
    MultiPageTifConvertor pages;
    const IStat rc = pages.Load(source);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    return pages.SaveAll(target, target_format, 1);
}

} // namespace orvl::jpegbridge::container
