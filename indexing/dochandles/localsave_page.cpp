// An image file written as one page of a page-image container: bilevel
// images coded as T.6, grey and RGB images stored line by line.
#include "dochandles/localsave.h"
#include "kitbridge/csimage.h"
#include "pagecodec/imgxfile.h"

namespace orvl::dochandles {

IsrDefs::ISTAT write_image_as_page(const char* path, ImgXFile& container, uint32_t position) {
    CSImage image;
    const IsrDefs::ISTAT st = image.Load(path, CSImage::FORMAT_DETECT, 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (image.GetWidth() == 0 || image.GetHeight() == 0)
        return IsrDefs::IMAGE_DATA_ERROR;
    // In its own encoding at its own width; the page is ended in every case,
    // so the container stays consistent.
    return image.SaveTiffToPagecodec(&container, position, 0, CSImage::PAGE_OWN);
}

} // namespace orvl::dochandles
