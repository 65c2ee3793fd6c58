// Loading one page's annotations for reading: from the annotation handle of
// a compound document page, from an annotation file, or from a compound
// document named by its path.
#include "markupread/annot_text_layer.h"

#include "folio/folio_access.h"

namespace annotkit = orvl::annotkit;

namespace {

// The layer's page before anything is loaded.
annotkit::Page empty_page() {
    annotkit::Page page;
    page.width = 1000;
    page.height = 1000;
    page.dpi = 200;
    return page;
}

} // namespace

AnnotTextLayer::AnnotTextLayer() : page_(empty_page()) {}

IsrDefs::ISTAT AnnotTextLayer::Load(FolioAccess& document, int32_t page) {
    page_ = empty_page();
    return orvl::markupread::LoadAnnotations(document, page, page_, last_);
}

IsrDefs::ISTAT AnnotTextLayer::Load(const char* path, int32_t page) {
    page_ = empty_page();
    return orvl::markupread::LoadAnnotations(path, page, page_, last_);
}
