// Page moves between documents: split, insert, append and the copies
// without annotations.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include <cstring>

using namespace orvl::pageops;

extern "C" {

DocXResult DocXSplitDocument(uint32_t id, uint16_t first_page, uint16_t count, const char* name,
                             const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!new_id || first_page == 0 || count == 0)
                return DOCX_BAD_ARGUMENT;
            *new_id = 0; // no new document until one is catalogued
            DocXExaminedDocument(id, 1);
            uint32_t folder = 0;
            if (DsaGetParent(id, &folder) != 0)
                return DOCX_FAILED;
            DsaDocHandle* source = nullptr;
            if (DsaOpenDocument(id, &source, nullptr) != 0)
                return DOCX_FAILED;
            DsaDocHandle* doc = nullptr;
            if (DsaCreateDocument(&doc) != 0) {
                DsaClose(source);
                return DOCX_FAILED;
            }
            uint16_t source_pages = 0;
            bool ok = DsaGetOpenDocStats(source, &source_pages, nullptr) == 0 &&
                      DsaCopyPages(source, count, first_page, doc, 1, 0) == 0;
            DsaClose(source);
            DsaDocumentRecord r{};
            ok = ok && DsaReadDocumentAttributes(id, &r, nullptr) == 0;
            if (ok) {
                if (name)
                    copy_text(r.name, sizeof r.name, name, 47);
                if (title)
                    copy_text(r.title, sizeof r.title, title, 255);
                r.user_flags = 0;
                ok = DsaCatalogDocument(doc, folder, &r, new_id) == 0;
            }
            if (!ok) {
                DsaClose(doc); // the new document goes with its handle
                return DOCX_FAILED;
            }
            DocXExaminedDocument(*new_id, 1);
            if (DsaDeleteData(id, DSA_FMT_PAGE_DATA, first_page, count) != 0) {
                // A failed split leaves no new document, as long as the source still
                // holds every page; pages already gone from it live on only in the
                // new document, which then stays.
                uint16_t now = 0;
                if (DsaGetDocStats(id, &now, nullptr) == 0 && now == source_pages &&
                    DsaDeleteDocument(*new_id) == 0)
                    *new_id = 0;
                return DOCX_FAILED;
            }
            // Annotation data may be missing; its removal is best effort.
            DsaDeleteData(id, DSA_FMT_ANNOTATION, first_page, count);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXInsertDocument(uint32_t source_id, uint32_t target_id, uint16_t position,
                              uint32_t delete_source) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (position == 0)
                return DOCX_BAD_ARGUMENT;
            uint16_t pages = 0;
            if (DsaGetDocStats(source_id, &pages, nullptr) != 0)
                return DOCX_FAILED;
            DsaDocHandle* source = nullptr;
            DsaDocHandle* target = nullptr;
            DsaLock* lock = nullptr;
            if (DsaOpenDocument(source_id, &source, nullptr) != 0)
                return DOCX_FAILED;
            if (DsaOpenDocument(target_id, &target, &lock) != 0) {
                DsaClose(source);
                return DOCX_FAILED;
            }
            bool ok = DsaCopyPages(source, pages, 1, target, position, 0) == 0;
            ok = DsaClose(target) == 0 && ok;
            ok = DsaClose(source) == 0 && ok;
            if (!ok)
                return DOCX_FAILED;
            if (delete_source)
                return DsaDeleteDocument(source_id) == 0 ? DOCX_OK : DOCX_FAILED;
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXAppendDocument(const uint32_t* ids, uint16_t count, uint32_t selector,
                              const char* name, const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!ids || count == 0 || !new_id)
                return DOCX_BAD_ARGUMENT;
            DsaDocHandle* doc = nullptr;
            if (DsaCreateDocument(&doc) != 0)
                return DOCX_FAILED;
            bool ok = true;
            uint32_t next = 1;
            for (uint16_t i = 0; i < count && ok; ++i) {
                DsaDocHandle* source = nullptr;
                if (DsaOpenDocument(ids[i], &source, nullptr) != 0) {
                    ok = false;
                    break;
                }
                uint16_t pages = 0;
                ok = DsaGetOpenDocStats(source, &pages, nullptr) == 0 && pages > 0 &&
                     DsaCopyPages(source, pages, 1, doc, next, 0) == 0;
                next += pages;
                DsaClose(source);
            }
            if (ok)
                ok = file_document(doc, selector, "", name, title, new_id) == DOCX_OK;
            if (!ok) {
                DsaClose(doc);
                return DOCX_FAILED;
            }
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocXCopyDocWithoutAno(uint32_t id, uint32_t folder_id, const char* name,
                                 const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!new_id)
                return DSAERR_INVALID_PARAMETER;
            uint32_t available = 0;
            if (DsaResult r = DsaIsRawAvailable(id, DSA_FMT_ANNOTATION, &available))
                return r;
            DsaDocHandle* source = nullptr;
            if (DsaResult r = DsaOpenDocument(id, &source, nullptr))
                return r;
            DsaDocHandle* doc = nullptr;
            DsaResult r = DsaCreateDocument(&doc);
            if (r != 0) {
                DsaClose(source);
                return r;
            }
            uint16_t pages = 0;
            r = DsaGetOpenDocStats(source, &pages, nullptr);
            if (r == 0)
                r = DsaCopyPages(source, pages, 1, doc, 1, 1);
            DsaClose(source);
            DsaDocumentRecord rec{};
            if (r == 0)
                r = DsaReadDocumentAttributes(id, &rec, nullptr);
            if (r == 0) {
                if (name)
                    copy_text(rec.name, sizeof rec.name, name, 47);
                if (title)
                    copy_text(rec.title, sizeof rec.title, title, 255);
                r = DsaCatalogDocument(doc, folder_id, &rec, new_id);
            }
            if (r != 0)
                DsaClose(doc);
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
