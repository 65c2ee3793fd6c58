// markupread: read-only access to the texts of one page's annotations, as
// the indexing engine needs them. The page is loaded from an annotation file
// ("art") or from a page of a compound document ("qcd").
#pragma once

#include <cstdint>
#include <memory>

#include "isrdefs/isrdefs.h"

class FolioAccess;
class AnnotTextLayer;

class AnnotTextAccess {
public:
    // Loads the page's annotations; a page that cannot be loaded simply has
    // no text objects (the status stays 0).
    AnnotTextAccess(const char* path, int32_t page);
    AnnotTextAccess(FolioAccess& document, int32_t page);
    virtual ~AnnotTextAccess();
    AnnotTextAccess(const AnnotTextAccess&) = delete;
    AnnotTextAccess& operator=(const AnnotTextAccess&) = delete;

    IsrDefs::ISTAT GetStatus() const;
    // Number of the page's objects whose text can be read.
    int32_t GetTextObjectsCount();
    // Length in bytes, without terminator, of the longest such text.
    int32_t GetMaxTextSize();
    // 0 and the index-th such text (owned by this object, valid while it
    // lives; null when the text cannot be produced); 4 and no text for an
    // index not below the count or a negative one.
    IsrDefs::ISTAT GetText(int32_t index, const char** text);

private:
    void count();

    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int32_t maxTextSize_ = -1;
    int32_t textCount_ = -1;
    std::unique_ptr<AnnotTextLayer> layer_;
};
