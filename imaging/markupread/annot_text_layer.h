// AnnotTextLayer: a viewless annotation layer that only loads one page's
// objects so that their texts can be read, and the classification of a
// path as an annotation file or a compound document.
#pragma once

#include <cstdint>

#include "annotkit/annotkit.h"
#include "isrdefs/isrdefs.h"
#include "markupread/annot_storage.h"

class FolioAccess;

class AnnotTextLayer {
public:
    // The layer's fixed geometry: 1000 by 1000 image pixels at 200 dpi.
    AnnotTextLayer();

    // Loads the page's annotations from an open compound document: 0, or 5
    // document not open or in error, 13 page count or annotations
    // unreadable, 4 page out of range, 6 read handle refused, 10 handle not
    // detached. A page without annotation item loads empty with 0.
    IsrDefs::ISTAT Load(FolioAccess& document, int32_t page);
    // Loads from an annotation file ("art") or a page of a compound document
    // ("qcd"): 0, or 13 annotation file unreadable, 9 document cannot be
    // opened, 10 it cannot be closed, 4 path not recognised or negative
    // page with a compound document, or a status of the document load.
    IsrDefs::ISTAT Load(const char* path, int32_t page);

    // The page; empty when nothing could be loaded.
    const orvl::annotkit::Page& Page() const { return page_; }
    // Last engine status (negative on failure).
    int32_t LastStatus() const { return last_; }
    // Does nothing: the layer has no view.
    void AttachView() {}

private:
    orvl::annotkit::Page page_;
    int32_t last_ = 0;
};
