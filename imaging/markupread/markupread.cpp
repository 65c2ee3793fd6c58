// AnnotTextAccess: the texts of one page's annotations, read-only, for the
// indexing engine.
#include "markupread/markupread.h"

#include "markupread/annot_text_layer.h"
#include "osglue/boundary.h"

#include <algorithm>

namespace annotkit = orvl::annotkit;

namespace {

// The layer with the page loaded, or none when memory runs out (then there
// are no texts): a constructor cannot answer a code.
template <class Load> std::unique_ptr<AnnotTextLayer> loaded_layer(Load&& load) {
    return orvl::osglue::guarded(
        [&] {
            auto layer = std::make_unique<AnnotTextLayer>();
            load(*layer);
            return layer;
        },
        [] { return std::unique_ptr<AnnotTextLayer>(); });
}

} // namespace

// The load result is not kept: a page that cannot be loaded simply has no
// text objects and the status stays 0.
AnnotTextAccess::AnnotTextAccess(const char* path, int32_t page)
    : layer_(loaded_layer([&](AnnotTextLayer& l) { l.Load(path, page); })) {}

AnnotTextAccess::AnnotTextAccess(FolioAccess& document, int32_t page)
    : layer_(loaded_layer([&](AnnotTextLayer& l) { l.Load(document, page); })) {}

AnnotTextAccess::~AnnotTextAccess() = default;

IsrDefs::ISTAT AnnotTextAccess::GetStatus() const {
    return status_;
}

// Counted whole or not at all: a count cut short by running out of memory
// keeps nothing, so the next call counts again.
void AnnotTextAccess::count() {
    if (textCount_ >= 0)
        return;
    // One reference in the visitor keeps it in the std::function's own room:
    // counting allocates nothing.
    struct Tally {
        int32_t found = 0;
        int32_t longest = 0;
        const annotkit::Page* page = nullptr;
    } t;
    if (layer_) {
        t.page = &layer_->Page();
        // An enumeration that finds no objects is a page with no texts.
        t.page->Enumerate([&t](annotkit::ObjectId id, uint16_t) {
            const std::string* text = nullptr;
            if (t.page->GetText(id, &text) == annotkit::kOk && text) {
                ++t.found;
                t.longest = std::max<int32_t>(t.longest, int32_t(text->size()));
            }
            return true;
        });
    }
    textCount_ = t.found;
    maxTextSize_ = t.longest;
}

// Out of memory before the count is made answers 0, as a page with no texts.
int32_t AnnotTextAccess::GetTextObjectsCount() {
    return orvl::osglue::guarded(
        [&] {
            count();
            return textCount_;
        },
        [] { return int32_t(0); });
}

int32_t AnnotTextAccess::GetMaxTextSize() {
    return orvl::osglue::guarded(
        [&] {
            count();
            return maxTextSize_;
        },
        [] { return int32_t(0); });
}

IsrDefs::ISTAT AnnotTextAccess::GetText(int32_t index, const char** text) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            count();
            if (text)
                *text = nullptr;
            if (index < 0 || index >= textCount_ || !text)
                return IsrDefs::PARAMETER_ERROR;
            const annotkit::Page& page = layer_->Page();
            int32_t seen = 0;
            page.Enumerate([&](annotkit::ObjectId id, uint16_t) {
                const std::string* t = nullptr;
                if (page.GetText(id, &t) != annotkit::kOk || !t)
                    return true;
                if (seen++ < index)
                    return true;
                *text = t->c_str();
                return false;
            });
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}
