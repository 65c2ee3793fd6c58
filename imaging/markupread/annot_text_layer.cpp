// Loading one page's annotations for reading: from the annotation handle of
// a compound document page, from an annotation file, or from a compound
// document named by its path.
#include "markupread/annot_text_layer.h"

#include "folio/folio_access.h"

#include <cctype>
#include <cstring>

namespace orvl::markupread {

AnnotPathKind ClassifyAnnotPath(const char* path) {
    if (!path)
        return AnnotPathKind::Unknown;
    // Only the file name counts: folders with a "." in their names are
    // common here (the default instance lies below ~/.local).
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return AnnotPathKind::Unknown;
    auto is = [&](const char* ext) {
        const char* p = dot + 1;
        for (; *ext; ++ext, ++p)
            if (std::tolower(static_cast<unsigned char>(*p)) != *ext)
                return false;
        return *p == '\0';
    };
    if (is("art"))
        return AnnotPathKind::AnnotationFile;
    if (is("qcd"))
        return AnnotPathKind::CompoundDocument;
    return AnnotPathKind::Unknown;
}

} // namespace orvl::markupread

using orvl::markupread::AnnotPathKind;
namespace annotkit = orvl::annotkit;

AnnotTextLayer::AnnotTextLayer() {
    page_.width = 1000;
    page_.height = 1000;
    page_.dpi = 200;
}

IsrDefs::ISTAT AnnotTextLayer::Load(FolioAccess& document, int32_t page) {
    if (!document.IsOpenedAndOk())
        return IsrDefs::CALL_ERROR;
    long count = 0;
    if (document.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE) != IsrDefs::OK_STATUS)
        return IsrDefs::DATA_READ_ERROR;
    if (page < 0 || page >= count)
        return IsrDefs::PARAMETER_ERROR;
    int handle = 0;
    if (document.GetPageAnnotationReadHandle(page, &handle) != IsrDefs::OK_STATUS)
        return IsrDefs::INTERNAL_ERROR;
    if (handle == 0)
        return IsrDefs::OK_STATUS; // the page has no annotations
    annotkit::Page loaded;
    last_ = annotkit::LoadPage(handle, loaded);
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if (last_ == annotkit::kOk)
        page_ = std::move(loaded);
    else
        st = IsrDefs::DATA_READ_ERROR;
    if (document.DetachAnnotationHandle(&handle) != IsrDefs::OK_STATUS || handle != 0) {
        page_ = annotkit::Page();
        return last_ == annotkit::kOk ? IsrDefs::FILE_CLOSE_ERROR : IsrDefs::DATA_READ_ERROR;
    }
    return st;
}

IsrDefs::ISTAT AnnotTextLayer::Load(const char* path, int32_t page) {
    switch (orvl::markupread::ClassifyAnnotPath(path)) {
    case AnnotPathKind::AnnotationFile: {
        annotkit::Page loaded;
        last_ = annotkit::LoadPage(path, loaded);
        if (last_ != annotkit::kOk)
            return IsrDefs::DATA_READ_ERROR;
        page_ = std::move(loaded);
        return IsrDefs::OK_STATUS;
    }
    case AnnotPathKind::CompoundDocument: {
        if (page < 0)
            return IsrDefs::PARAMETER_ERROR;
        FolioAccess document;
        if (document.Open(path, FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) !=
            IsrDefs::OK_STATUS) {
            document.Close();
            return IsrDefs::FILE_OPEN_ERROR;
        }
        IsrDefs::ISTAT st = Load(document, page);
        if (document.Close() != IsrDefs::OK_STATUS && st == IsrDefs::OK_STATUS)
            st = IsrDefs::FILE_CLOSE_ERROR;
        return st;
    }
    case AnnotPathKind::Unknown:
        break;
    }
    return IsrDefs::PARAMETER_ERROR;
}
