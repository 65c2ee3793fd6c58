// Page moves between documents: split, insert, append and the copies
// without annotations.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include <cstring>

using namespace orvl::pageops;

extern "C" {

// Moves count pages, from first_page on, into a new document filed in the source's own folder. The
// pages are copied and the copy catalogued before anything is deleted from the source, so a
// failure on the way costs no pages. Page numbers start at 1, which is why 0 is refused. With
// first_page 4 and count 3, pages 4 to 6 become pages 1 to 3 of the new document.
DocXResult DocXSplitDocument(uint32_t id, uint16_t first_page, uint16_t count, const char* name,
                             const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!new_id || first_page == 0 || count == 0)
                return DOCX_BAD_ARGUMENT;
            *new_id = 0; // no new document until one is catalogued
            DocXExaminedDocument(id, 1);
            uint32_t folder = 0;
            if (DsaResult rc = DsaGetParent(id, &folder))
                return failed(rc);
            DsaDocHandle* raw = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &raw, nullptr))
                return failed(rc);
            DocOwner source(raw);
            if (DsaResult rc = DsaCreateDocument(&raw))
                return failed(rc);
            DocOwner doc(raw); // the new document goes with its handle unless filed
            // Page count before the split, kept so that a failed delete can be told from a partly
            // done one.
            uint16_t source_pages = 0;
            DsaResult rc = DsaGetOpenDocStats(source.get(), &source_pages, nullptr);
            if (rc == 0)
                rc = DsaCopyPages(source.get(), count, first_page, doc.get(), 1, 0);
            // The source is closed here, on success and failure alike; from this point on it is
            // reached by id only.
            source.reset();
            DsaDocumentRecord r{};
            if (rc == 0)
                rc = DsaReadDocumentAttributes(id, &r, nullptr);
            // The new document starts from the source's record, so attributes not overwritten here
            // carry over. A null name or title keeps the source's text, and the user flags are
            // cleared.
            if (rc == 0) {
                if (name)
                    copy_text(r.name, sizeof r.name, name, 47);
                if (title)
                    copy_text(r.title, sizeof r.title, title, 255);
                r.user_flags = 0;
                rc = DsaCatalogDocument(doc.get(), folder, &r, new_id);
            }
            // doc still owns the handle at this point, so a failure in any step above drops the
            // new document on return.
            if (rc != 0)
                return failed(rc);
            (void)doc.release(); // filed: the catalogue took the handle
            DocXExaminedDocument(*new_id, 1);
            if (DsaResult del = DsaDeleteData(id, DSA_FMT_PAGE_DATA, first_page, count)) {
                // A failed split leaves no new document, as long as the source still
                // holds every page; pages already gone from it live on only in the
                // new document, which then stays.
                uint16_t now = 0;
                // With 10 pages before and 10 now, nothing was lost and the new document is
                // deleted again. With 8 now, two pages exist only in the new document, so it stays
                // and *new_id keeps naming it. The same holds if the count cannot be read or the
                // undo itself fails.
                if (DsaGetDocStats(id, &now, nullptr) == 0 && now == source_pages &&
                    DsaDeleteDocument(*new_id) == 0)
                    *new_id = 0;
                // The caller gets the error of the failed delete, whatever the undo did; *new_id
                // tells whether a new document remains.
                return failed(del);
            }
            // Annotation data may be missing; its removal is best effort.
            DsaDeleteData(id, DSA_FMT_ANNOTATION, first_page, count);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Copies all pages of the source into an existing target at position, counted from 1, and deletes
// the source if asked. The handles are plain pointers here, so each way out has to close what was
// opened.
DocXResult DocXInsertDocument(uint32_t source_id, uint32_t target_id, uint16_t position,
                              uint32_t delete_source) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (position == 0)
                return DOCX_BAD_ARGUMENT;
            uint16_t pages = 0;
            if (DsaResult rc = DsaGetDocStats(source_id, &pages, nullptr))
                return failed(rc);
            DsaDocHandle* source = nullptr;
            DsaDocHandle* target = nullptr;
            DsaLock* lock = nullptr;
            if (DsaResult rc = DsaOpenDocument(source_id, &source, nullptr))
                return failed(rc);
            // Asking for a lock is what sets the target's open apart from the source's;
            // open_handle in the image-file sink does the same when it opens for writing.
            if (DsaResult rc = DsaOpenDocument(target_id, &target, &lock)) {
                DsaClose(source);
                return failed(rc);
            }
            // Both handles are closed even if the copy failed. The first error wins, in the order
            // copy, target, source.
            DsaResult rc = DsaCopyPages(source, pages, 1, target, position, 0);
            const DsaResult target_closed = DsaClose(target);
            const DsaResult source_closed = DsaClose(source);
            if (rc == 0)
                rc = target_closed;
            if (rc == 0)
                rc = source_closed;
            if (rc != 0)
                return failed(rc);
            // Reached only when the copy and both closes succeeded, so a target that could not be
            // completed does not cost the source. If this delete fails, the error is returned
            // although the pages are already in the target.
            if (delete_source)
                return answer(DsaDeleteDocument(source_id));
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Builds one new document from the listed ones in list order and files it through file_document.
// The sources are only read. An id may occur twice, since each entry is opened, copied and closed
// on its own.
DocXResult DocXAppendDocument(const uint32_t* ids, uint16_t count, uint32_t selector,
                              const char* name, const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!ids || count == 0 || !new_id)
                return DOCX_BAD_ARGUMENT;
            DsaDocHandle* raw = nullptr;
            if (DsaResult rc = DsaCreateDocument(&raw))
                return failed(rc);
            DocOwner doc(raw); // the new document goes with its handle unless filed
            // Page at which the next source lands. Sources of 3 and 5 pages go to pages 1 and 4,
            // leaving next at 9. It is 32 bits wide because the sum of several 16-bit page counts
            // may not fit in 16 bits.
            uint32_t next = 1;
            for (uint16_t i = 0; i < count; ++i) {
                if (DsaResult rc = DsaOpenDocument(ids[i], &raw, nullptr))
                    return failed(rc);
                const DocOwner source(raw);
                uint16_t pages = 0;
                DsaResult rc = DsaGetOpenDocStats(source.get(), &pages, nullptr);
                // One empty source fails the whole call; doc then goes out of scope unfiled and
                // takes the pages gathered so far with it.
                if (rc == 0 && pages == 0)
                    return DOCX_FAILED;
                if (rc == 0)
                    rc = DsaCopyPages(source.get(), pages, 1, doc.get(), next, 0);
                if (rc != 0)
                    return failed(rc);
                next += pages;
            }
            // Only lack of memory keeps its own code here; other filing errors are reported as
            // DOCX_FAILED.
            const DocXResult r = file_document(doc.get(), selector, "", name, title, new_id);
            if (r != DOCX_OK)
                return r == DOCX_NO_MEMORY ? r : DocXResult(DOCX_FAILED);
            (void)doc.release(); // filed: the catalogue took the handle
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Files a copy of a whole document in folder_id, which is used as a plain id and not resolved as a
// selector. Unlike the functions above, it hands Dsa results back as they are instead of passing
// them through failed.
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
            // The last argument is 1 here and 0 in the other page copies of this file; it is what
            // makes this copy differ from a plain one.
            if (r == 0)
                r = DsaCopyPages(source, pages, 1, doc, 1, 1);
            DsaClose(source);
            DsaDocumentRecord rec{};
            if (r == 0)
                r = DsaReadDocumentAttributes(id, &rec, nullptr);
            // The record comes from the source, and only a given name or title replaces its text.
            // The user flags are kept, whereas a split clears them.
            if (r == 0) {
                if (name)
                    copy_text(rec.name, sizeof rec.name, name, 47);
                if (title)
                    copy_text(rec.title, sizeof rec.title, title, 255);
                r = DsaCatalogDocument(doc, folder_id, &rec, new_id);
            }
            // After a successful filing the handle belongs to the catalogue, so it is closed here
            // only on failure.
            if (r != 0)
                DsaClose(doc);
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
