// MultiPageTifConvertor: the pages of a page-image container written out as
// image files of another format, or into a new container at another
// resolution, width or image class.
#pragma once

#include <cstdint>
#include <memory>

#include "isrdefs/isrdefs.h"

class ImgXFile;

class MultiPageTifConvertor {
public:
    using ISTAT = IsrDefs::ISTAT;

    MultiPageTifConvertor();
    // Closes the loaded container.
    ~MultiPageTifConvertor();
    MultiPageTifConvertor(const MultiPageTifConvertor&) = delete;
    MultiPageTifConvertor& operator=(const MultiPageTifConvertor&) = delete;

    // Opens a container read-only (a loaded one is dropped). 4 null path or
    // missing file, 9 not a container, 11 no memory, 15 no pages.
    ISTAT Load(const char* path);
    uint32_t GetPageCount() const { return pageCount_; }

    // Page `page` (from 1) as an image file (CSImage::Save with the format
    // id and option); JPEG gets bilevel pages as grey, FlashPix RGB. 5 no
    // container, 4 null path or a page outside the container, 3 no
    // temporary file, else the status of the extraction, load or save.
    ISTAT SavePage(const char* path, uint32_t page, uint32_t format, uint32_t option);

    // Every page: one page to the path, page n of several to the path with
    // "_n" before the file name's extension (or at its end). Stops at the
    // first failure, whose status is the result.
    ISTAT SaveAll(const char* path, uint32_t format, uint32_t option);

    // Every page into a new container at path; 0 for a value keeps the
    // page's. Pages that need no change are copied as they are coded;
    // others are converted (class 0 by error-diffusion dithering) and
    // scaled to keep their physical proportions (with width 0, their
    // physical width). 4 null path, 5 no container, 9 when the new
    // container does not open, 11 no memory.
    ISTAT Save(const char* path, uint32_t xDpi, uint32_t yDpi, uint32_t imageClass, uint32_t width);

private:
    void Drop();
    ISTAT ConvertPage(ImgXFile& out, uint32_t page, uint32_t xDpi, uint32_t yDpi,
                      uint32_t imageClass, uint32_t width);

    std::unique_ptr<ImgXFile> file_;
    uint32_t pageCount_ = 0;
};
