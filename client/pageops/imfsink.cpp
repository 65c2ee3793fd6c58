// The image-file page sink: a producer of scanned pages writes a new
// document page by page and files it, or opens an existing one.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

using namespace orvl::pageops;

namespace {

// The sink handles given out and not yet closed, owned here: a handle is
// looked up before it is read, so a closed (freed) or made-up handle is refused.
std::mutex g_live_lock;
// Map from handle address to owner. Being local to the function, it is built on first use. Callers
// must hold g_live_lock for as long as they use the returned reference.
std::unordered_map<const DocXIMF*, std::unique_ptr<DocXIMF>>& live() {
    static std::unordered_map<const DocXIMF*, std::unique_ptr<DocXIMF>> handles;
    return handles;
}

// The order matters: the signature is read only after the address was found in the registry, so a
// freed handle is not dereferenced. The lock covers the check alone, so a handle must not be
// closed while another call still works with it.
bool valid(const DocXIMF* h) {
    std::lock_guard<std::mutex> lock(g_live_lock);
    return h && live().count(h) && h->signature == DOCX_IMF_SIGNATURE;
}

// Hands a made handle to the registry; null (the handle freed) without
// memory, so that the caller still closes its document.
DocXIMF* enter(std::unique_ptr<DocXIMF> h) {
    // Taken first because h is empty after the move. If the map cannot grow, the move has not
    // happened yet and h still frees the structure when this function returns.
    DocXIMF* raw = h.get();
    return orvl::osglue::guarded(
        [&]() -> DocXIMF* {
            std::lock_guard<std::mutex> lock(g_live_lock);
            live()[raw] = std::move(h);
            return raw;
        },
        [] { return nullptr; });
}

// Frees the structure, so h must not be used afterwards. The document inside is not closed here;
// callers first close it or hand it to the catalogue.
void release(DocXIMF* h) {
    h->signature = 0;
    std::lock_guard<std::mutex> lock(g_live_lock);
    live().erase(h);
}

// Shared by the read and write opens. Any Dsa error on opening becomes DOCX_FAILED, and *out stays
// null unless the call succeeds.
DocXResult open_handle(uint32_t id, DocXIMF** out, uint16_t* pages, bool write) {
    if (!out)
        return DOCX_BAD_ARGUMENT;
    *out = nullptr;
    auto made = std::make_unique<DocXIMF>();
    // Only a write open asks for the lock.
    if (DsaOpenDocument(id, &made->document, write ? &made->lock : nullptr) != 0)
        return DOCX_FAILED;
    // Kept apart from the structure, which is already freed when enter returns null, while the
    // document still has to be closed.
    DsaDocHandle* document = made->document;
    DocXIMF* h = enter(std::move(made));
    if (!h) {
        DsaClose(document);
        return DOCX_NO_MEMORY;
    }
    // Until the signature is set, valid refuses the handle even though it is registered.
    h->signature = DOCX_IMF_SIGNATURE;
    h->id = id;
    h->flags = write ? (DOCX_IMF_READ | DOCX_IMF_WRITE) : DOCX_IMF_READ;
    // An unreadable page count is reported as 0 and does not fail the open.
    if (pages) {
        uint16_t n = 0;
        *pages = DsaGetOpenDocStats(h->document, &n, nullptr) == 0 ? n : 0;
    }
    *out = h;
    return DOCX_OK;
}

// Copies all pages of source into target from page at on. An empty source counts as success
// without a copy call. The page count is stored before copying, so *copied is set even if the copy
// then fails.
bool copy_all(DsaDocHandle* source, DsaDocHandle* target, uint32_t at, uint16_t* copied) {
    uint16_t pages = 0;
    if (DsaGetOpenDocStats(source, &pages, nullptr) != 0)
        return false;
    if (copied)
        *copied = pages;
    return pages == 0 || DsaCopyPages(source, pages, 1, target, at, 0) == 0;
}

} // namespace

extern "C" {

// Starts a document that has no catalogue id yet. It lasts beyond its handle only if
// DocXAddDocument files it.
DocXResult DocXIMFCreate(DocXIMF** out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out)
                return DOCX_BAD_ARGUMENT;
            *out = nullptr;
            auto made = std::make_unique<DocXIMF>();
            if (DsaCreateDocument(&made->document) != 0)
                return DOCX_FAILED;
            DsaDocHandle* document = made->document;
            DocXIMF* h = enter(std::move(made));
            if (!h) {
                DsaClose(document);
                return DOCX_NO_MEMORY;
            }
            h->signature = DOCX_IMF_SIGNATURE;
            // The created mark tells DocXIMFClose that there is no id to delete by.
            h->flags = DOCX_IMF_READ | DOCX_IMF_WRITE | DOCX_IMF_CREATED;
            *out = h;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXIMFOpenWrite(uint32_t id, DocXIMF** out, uint16_t* pages) {
    return orvl::osglue::guarded([&]() -> DocXResult { return open_handle(id, out, pages, true); },
                                 [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXIMFOpenRead(uint32_t id, DocXIMF** out, uint16_t* pages) {
    return orvl::osglue::guarded([&]() -> DocXResult { return open_handle(id, out, pages, false); },
                                 [] { return DOCX_NO_MEMORY; });
}

// Closes the document and frees the handle. The handle is gone even when DOCX_FAILED is returned,
// so a failed close cannot be tried again.
DocXResult DocXIMFClose(DocXIMF* handle, uint32_t delete_flag) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle))
                return DOCX_BAD_ARGUMENT;
            DocXResult r = DOCX_OK;
            if (DsaClose(handle->document) != 0)
                r = DOCX_FAILED;
            else if (delete_flag && !(handle->flags & DOCX_IMF_CREATED) &&
                     DsaDeleteDocument(handle->id) != 0)
                r = DOCX_FAILED;
            release(handle);
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Passes the resolution on in thousandths with unit 2: 200 dpi becomes 200000.
DocXResult DocXIMFInitPageWrite(DocXIMF* handle, uint32_t encoding, uint32_t bit_order,
                                uint32_t width, uint32_t x_dpi, uint32_t y_dpi, uint32_t height,
                                uint32_t ignored) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            return DocXIMFInitPageWriteByUnit(handle, encoding, bit_order, width, x_dpi * 1000,
                                              y_dpi * 1000, height, 2, ignored);
        },
        [] { return DOCX_NO_MEMORY; });
}

// Starts the next page; data calls and DocXIMFEndPageWrite then follow for it. Units other than 2
// and 3 are refused before the page is counted, whereas an unsupported encoding is refused after.
DocXResult DocXIMFInitPageWriteByUnit(DocXIMF* handle, uint32_t encoding, uint32_t bit_order,
                                      uint32_t width, uint32_t x_resolution, uint32_t y_resolution,
                                      uint32_t height, uint32_t unit, uint32_t) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle) || (unit != 2 && unit != 3))
                return DOCX_BAD_ARGUMENT;
            // The counter also counts starts that fail, so page numbers stay in step
            // with the producer's.
            uint16_t page = ++handle->pages_started;
            uint32_t metric = unit == 3 ? 1 : 0;
            DsaResult r;
            // Encoding 262 goes to the raster writer; 263, 265 and 266 go to the general one,
            // which is also told the encoding and bit order. A bit order other than 1 is refused
            // for all of them.
            if (encoding == 262 && bit_order == 1)
                r = DsaInitializeWriteRaster(handle->document, page, width, height, metric,
                                             x_resolution, y_resolution);
            else if ((encoding == 263 || encoding == 265 || encoding == 266) && bit_order == 1)
                r = DsaInitializeWriteGeneral(handle->document, page, width, height, metric,
                                              x_resolution, y_resolution, encoding, bit_order);
            else
                return DOCX_BAD_ARGUMENT;
            return r == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXIMFWriteData(DocXIMF* handle, const void* data, uint32_t length) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle))
                return DOCX_BAD_ARGUMENT;
            // No page number is passed: the data goes to the page the document has under way, and
            // a page may be delivered in several pieces.
            return DsaWritePageData(handle->document, data, length) == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXIMFEndPageWrite(DocXIMF* handle) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle))
                return DOCX_BAD_ARGUMENT;
            return DsaEndPage(handle->document) == 0 ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Files the document and uses up the handle, whether filing works or not; only an invalid handle
// is refused without being touched. After success the document is not closed, because the
// catalogue has taken it over.
DocXResult DocXAddDocument(DocXIMF* handle, uint32_t selector, uint32_t, const char* comment,
                           const char* name, const char* title, uint32_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle))
                return DOCX_BAD_ARGUMENT;
            // Filing writes to a local, so the caller's id changes only on success and may be
            // null.
            uint32_t new_id = 0;
            DocXResult r = file_document(handle->document, selector, comment, name, title, &new_id);
            if (r != DOCX_OK)
                DsaClose(handle->document); // deletes the unfiled document
            else if (id)
                *id = new_id;
            release(handle);
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Joins two documents into a new, unfiled one. Both inputs stay open and unchanged, and the caller
// still has to close them.
DocXResult DocXIMFAppend(DocXIMF* first, DocXIMF* second, DocXIMF** out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(first) || !valid(second) || !out)
                return DOCX_BAD_ARGUMENT;
            if (DocXResult r = DocXIMFCreate(out))
                return r;
            uint16_t pages = 0;
            // The first copy supplies the page count that places the second: after 3 pages it
            // starts at page 4. The || makes sure the count is set before it is used.
            if (!copy_all(first->document, (*out)->document, 1, &pages) ||
                !copy_all(second->document, (*out)->document, pages + 1u, nullptr))
                return DOCX_FAILED;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// The copy is a new unfiled document with a handle of its own, independent of the original's.
DocXResult DocXIMFDuplicate(DocXIMF* handle, DocXIMF** out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle) || !out)
                return DOCX_BAD_ARGUMENT;
            if (DocXResult r = DocXIMFCreate(out))
                return r;
            return copy_all(handle->document, (*out)->document, 1, nullptr) ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Removes the page by splitting it off into a document of its own and deleting that one.
DocXResult DocXIMFDeleteLastPage(DocXIMF* handle) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!valid(handle))
                return DOCX_BAD_ARGUMENT;
            // A split of the only page would leave nothing behind, so at least two started pages
            // are required.
            if (handle->pages_started < 2)
                return DOCX_FAILED;
            uint32_t id = 0;
            // The split works by id; if the handle yields none, nothing is removed and the answer
            // is still DOCX_OK.
            if (DsaGetDocIDFromHandle(handle->document, &id) != 0)
                return DOCX_OK;
            uint32_t split = 0;
            // With 5 pages started, page 5 is split off. The new document is deleted only if the
            // whole split succeeded, since after a failed one it may hold the only copy of the
            // page.
            if (DocXSplitDocument(id, handle->pages_started, 1, nullptr, nullptr, &split) ==
                DOCX_OK)
                DsaDeleteDocument(split);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Page reading through the sink is refused: the two selects and the end call take no handle and
// answer DOCX_FAILED.
DocXResult DocXIMFSelectPageRead(void) {
    return DOCX_FAILED;
}
DocXResult DocXIMFSelectPageReadByRes(void) {
    return DOCX_FAILED;
}
DocXResult DocXIMFEndPageRead(void) {
    return DOCX_FAILED;
}
// Unlike the calls above, this one and DocXIMFBuildLRI report success without doing anything, so
// DOCX_OK does not mean that data was delivered.
DocXResult DocXIMFReadData(void) {
    return DOCX_OK;
}
DocXResult DocXIMFBuildLRI(void) {
    return DOCX_OK;
}

} // extern "C"
