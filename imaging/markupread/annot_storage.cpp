// Loading and saving a page's annotations in an annotation file or in a page
// of a compound document.
#include "markupread/annot_storage.h"

#include "folio/folio_access.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvl::markupread {

namespace ak = orvl::annotkit;

// Moves a page's annotations between memory and either a standalone annotation file or one page of
// a compound document; the extension decides which when loading by path. Document access goes
// through a handle that is requested for the page, used by LoadPage or SavePage, and then detached
// whether or not that call worked. Results come back as an ISTAT, while last receives the detailed
// code of LoadPage or SavePage and stays untouched on paths that call neither. Saving a page
// without objects removes the stored annotations.
AnnotPathKind ClassifyAnnotPath(const char* path) {
    if (!path)
        return AnnotPathKind::Unknown;
    // Only the file name counts: folders with a "." in their names are
    // common here (the default instance lies below ~/.local).
    const char* name = path;
    // Both kinds of slash count, so name ends up just behind the last separator of either kind.
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    // The extension starts at the first dot of the name: "a.art" is an annotation file, but
    // "a.b.art" has the extension "b.art" and is Unknown.
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return AnnotPathKind::Unknown;
    auto is = [&](const char* ext) {
        const char* p = dot + 1;
        // Case is ignored in the path; ext must be lower case. A shorter extension stops here, as
        // its closing zero differs from the next letter, and a longer one such as "arts" fails the
        // test after the loop.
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

// Works on a document the caller has opened and leaves it open. index counts from 0.
IsrDefs::ISTAT LoadAnnotations(FolioAccess& document, long index, ak::Page& page, int32_t& last) {
    if (!document.IsOpenedAndOk())
        return IsrDefs::CALL_ERROR;
    long count = 0;
    if (document.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE) != IsrDefs::OK_STATUS)
        return IsrDefs::DATA_READ_ERROR;
    if (index < 0 || index >= count)
        return IsrDefs::PARAMETER_ERROR;
    int handle = 0;
    if (document.GetPageAnnotationReadHandle(index, &handle) != IsrDefs::OK_STATUS)
        return IsrDefs::INTERNAL_ERROR;
    // page and last are left as they were, so the caller must pass an empty page to see that there
    // are no annotations.
    if (handle == 0)
        return IsrDefs::OK_STATUS; // the page has no annotations
    // The annotations are read into a local page, so a load that breaks off halfway does not reach
    // the caller's.
    ak::Page loaded;
    last = ak::LoadPage(handle, loaded);
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if (last == ak::kOk)
        page = std::move(loaded);
    else
        st = IsrDefs::DATA_READ_ERROR;
    // The handle is given back after a failed load too, and must come back as 0. If that fails,
    // page is emptied even after a good load, and a load error takes precedence over the close
    // error.
    if (document.DetachAnnotationHandle(&handle) != IsrDefs::OK_STATUS || handle != 0) {
        page = ak::Page();
        return last == ak::kOk ? IsrDefs::FILE_CLOSE_ERROR : IsrDefs::DATA_READ_ERROR;
    }
    return st;
}

IsrDefs::ISTAT LoadAnnotations(const char* path, long index, ak::Page& page, int32_t& last) {
    switch (ClassifyAnnotPath(path)) {
    case AnnotPathKind::AnnotationFile: {
        // An annotation file holds a single page here, so index is ignored.
        ak::Page loaded;
        last = ak::LoadPage(path, loaded);
        if (last != ak::kOk)
            return IsrDefs::DATA_READ_ERROR;
        page = std::move(loaded);
        return IsrDefs::OK_STATUS;
    }
    case AnnotPathKind::CompoundDocument: {
        if (index < 0)
            return IsrDefs::PARAMETER_ERROR;
        FolioAccess document;
        // A nonzero flag shares the document with others (deny none).
        if (document.Open(path, FolioDefs::ACCESS_READ, 1) != IsrDefs::OK_STATUS) {
            document.Close();
            return IsrDefs::FILE_OPEN_ERROR;
        }
        IsrDefs::ISTAT st = LoadAnnotations(document, index, page, last);
        // The document is closed in any case, but a close error is reported only if loading went
        // well, so the first failure is the one returned.
        if (document.Close() != IsrDefs::OK_STATUS && st == IsrDefs::OK_STATUS)
            st = IsrDefs::FILE_CLOSE_ERROR;
        return st;
    }
    case AnnotPathKind::Unknown:
        break;
    }
    return IsrDefs::PARAMETER_ERROR;
}

IsrDefs::ISTAT SaveAnnotations(const ak::Page& page, FolioAccess& document, long index,
                               int32_t& last) {
    if (!document.IsOpenedAndOk())
        return IsrDefs::CALL_ERROR;
    long count = 0;
    if (document.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE) != IsrDefs::OK_STATUS)
        return IsrDefs::DATA_READ_ERROR;
    if (index < 0 || index >= count)
        return IsrDefs::PARAMETER_ERROR;
    // An empty page is not written: its stored annotations are erased, and no write handle is
    // requested.
    if (page.Count() == 0)
        return document.EraseAnnotation(index) == IsrDefs::OK_STATUS ? IsrDefs::OK_STATUS
                                                                     : IsrDefs::INTERNAL_ERROR;
    int handle = 0;
    // Unlike on reading, a handle of 0 is a failure here, since there is something to write.
    if (document.GetPageAnnotationWriteHandle(index, &handle) != IsrDefs::OK_STATUS || handle <= 0)
        return IsrDefs::INTERNAL_ERROR;
    last = ak::SavePage(page, handle);
    bool written = last == ak::kOk;
    // Detaching comes before the write result is returned, so a failed write releases the handle
    // too. FILE_CLOSE_ERROR means that the write itself had succeeded.
    if (document.DetachAnnotationHandle(&handle) != IsrDefs::OK_STATUS || handle != 0)
        return written ? IsrDefs::FILE_CLOSE_ERROR : IsrDefs::INTERNAL_ERROR;
    return written ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
}

IsrDefs::ISTAT SaveAnnotationFile(const ak::Page& page, const char* path, int32_t& last) {
    if (page.Count() > 0) {
        last = ak::SavePage(page, path);
        return last == ak::kOk ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
    }
    // No objects: the file goes. One that is already gone is as good; one
    // that cannot be deleted is a failure, or stale objects would come back.
    if (!path || !*path)
        return IsrDefs::INTERNAL_ERROR;
    // ENOENT also covers a folder that does not exist, which therefore counts as success.
    if (::unlink(path) != 0 && errno != ENOENT)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}

} // namespace orvl::markupread
