// Page records and stored formats, the current page and its low-resolution
// image, server-side page copy and page data delete.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"

#include <cstring>

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

// Accepts only a structure of exactly 24 bytes, six little-endian 32-bit values. The caller's
// record is written only after that check, so a failure leaves it untouched.
DsaResult read_page_record(ObjectHandle h, uint32_t index, DsaPageRecord* r) {
    uint8_t b[24] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (ck(NW_OVObjReadAttribute(conn(), h, OVAID_PAGE_RESOLUTION, index, sizeof b, &type, &len,
                                 b)) != OBJ_OK ||
        type != OV_TYPE_STRUCT || len != sizeof b)
        return DSAERR_DATABASE_FAULT;
    r->x_resolution = load_le32(b, 0);
    r->y_resolution = load_le32(b, 4);
    r->width = load_le32(b, 8);
    r->height = load_le32(b, 12);
    r->colour_kind = load_le32(b, 16);
    r->bits_per_pixel = load_le32(b, 20);
    return 0;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

// Finds the record by searching downwards from the asked page, then reads the stored format at the
// index where the search stopped. Either output may be null; without a record no search is made
// and the format is read at the page itself.
extern "C" DsaResult DsaGetPageInfo(DsaDocHandle* handle, uint32_t page, DsaPageRecord* record,
                                    uint32_t* format) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            DocBlock* d = valid_doc(handle);
            // Pages are numbered in 16 bits everywhere else: a larger number names no
            // page (and the search downwards from it would never end).
            if (!d || page > 0xFFFF)
                return DSAERR_INVALID_PARAMETER;
            uint32_t index = page;
            DsaResult record_rc = 0;
            // If only index 3 has a record, asking for page 5 tries 5, 4 and 3, and the format
            // then comes from index 3 too. The loop tests before it decrements, so index 0 is
            // tried last and the unsigned counter does not wrap inside it.
            if (record) {
                // A page without its own record shares the record of an earlier page.
                for (uint32_t i = page + 1; i-- > 0;) {
                    DsaPageRecord r{};
                    record_rc = read_page_record(d->pub.object, i, &r);
                    index = i;
                    if (record_rc == 0) {
                        *record = r;
                        break;
                    }
                }
            }
            DsaResult format_rc = 0;
            if (format)
                format_rc = read_u32(d->pub.object, OVAID_NATIVE_PAGE_FMT, index, format);
            // The format is read even when no record was found, at index 0 by then, but the error
            // of the record is the one returned.
            return record_rc ? record_rc : format_rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Only stores the number in the handle, without asking the server whether the page exists.
// DsaGetLRIAttributes and DsaReadLRI use it later, so a wrong page shows only there.
extern "C" DsaResult DsaSelectPage(DsaDocHandle* handle, uint16_t page) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = valid_doc(handle);
            if (!d)
                return DSAERR_INVALID_PARAMETER;
            d->pub.page = page;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetLRIAttributes(DsaDocHandle* handle, DsaLRIAttributes* attributes) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (!attributes)
            return DSAERR_INVALID_PARAMETER;
        // The attribute is packed: 16-bit values at 0, 2 and 4, one byte at 6 and a 32-bit value
        // at 7, 11 bytes in all. The last value is not aligned, so it is read through load_le32.
        uint8_t b[11] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (ck(NW_OVObjReadAttribute(conn(), d->pub.object, OVAID_LRI_ATTRIBUTES, d->pub.page,
                                     sizeof b, &type, &len, b)) != OBJ_OK ||
            len != sizeof b)
            return DSAERR_DATABASE_FAULT;
        attributes->width = load_le16(b, 0);
        attributes->height = load_le16(b, 2);
        attributes->word3 = load_le16(b, 4);
        attributes->bits_per_pixel = b[6];
        attributes->size = load_le32(b, 7);
        return 0;
    });
}

// Reads the image of the page chosen with DsaSelectPage into the buffer. The number of bytes read
// is not given back; success means that the end mark came before the buffer was found full.
extern "C" DsaResult DsaReadLRI(DsaDocHandle* handle, void* buffer, uint32_t size) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (!buffer)
            return DSAERR_INVALID_PARAMETER;
        uint16_t max = NW_OVObjGetMaxDataLen(conn());
        if (max == 0)
            return DSAERR_INTERNAL_FAULT;
        if (ck(NW_OVObjSetDataContext(conn(), d->pub.object, DSA_FMT_LRI, d->pub.page,
                                      OBJ_DATA_READ)) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        DsaResult rc = 0;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint32_t have = 0;
        for (;;) {
            // This is tested before each read. Data that fills the buffer exactly succeeds if the
            // end mark comes with its last bytes, but is an overrun if the mark would need another
            // read. A size of 0 is an overrun at once.
            if (have == size) {
                rc = DSAERR_OVERRUN; // full before the end mark
                break;
            }
            // With a size of 5000 and a limit of 2000, reads met in full ask for 2000, 2000 and
            // 1000.
            uint16_t want = uint16_t(size - have < max ? size - have : max);
            uint16_t got = 0, flags = 0;
            if (ck(NW_OVObjReadData(conn(), d->pub.object, want, out + have, &got, &flags)) !=
                OBJ_OK) {
                rc = DSAERR_DATABASE_FAULT;
                break;
            }
            have += got;
            // The mark is tested before the empty read below, so a last read that brings only the
            // mark is a normal end.
            if (flags & OBJ_DATA_END)
                break;
            // Without this an empty read with no mark would repeat forever, as have would not
            // grow.
            if (got == 0) {
                rc = DSAERR_DATABASE_FAULT;
                break;
            }
        }
        // Every way out of the loop comes through here, so the context is ended after failures
        // too. An earlier error is kept over a failed end.
        if (ck(NW_OVObjEndDataContext(conn(), d->pub.object)) != OBJ_OK && rc == 0)
            rc = DSAERR_DATABASE_FAULT;
        return rc;
    });
}

// The server copies the pages between the two open objects, so no page data passes through this
// code. The call starts the job and then waits for it through poll_job.
extern "C" DsaResult DsaCopyPages(DsaDocHandle* source, uint32_t count, uint32_t first_page,
                                  DsaDocHandle* target, uint32_t target_page,
                                  uint32_t images_only) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            DocBlock* s = valid_doc(source);
            DocBlock* t = valid_doc(target);
            if (!s || !t)
                return DSAERR_INVALID_PARAMETER;
            if (ck(OVObjInitCopyData(conn(), s->pub.object,
                                     images_only ? 4u : uint32_t(DSA_FMT_ALL_DATA), count,
                                     first_page, t->pub.object, target_page)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            uint16_t st = 0;
            // Both results count: the poll itself may work while the job has stopped in a state
            // other than finished.
            if (poll_job(OBJOP_IS_COPY_DATA_COMPLETE, 1000, &st, nullptr) != OBJ_OK ||
                st != OBJ_JOB_FINISHED)
                return DSAERR_DATABASE_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Works from an id and not a handle, so it opens the object itself for the one request. The kind
// and the page range go to the server unchecked.
extern "C" DsaResult DsaDeleteData(uint32_t id, uint32_t kind, uint32_t first_page,
                                   uint32_t count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(id, OBJ_CLASS_ANY, 3, 14, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            DsaResult rc = 0;
            if (ck(NW_OVObjDeleteData(conn(), h, kind, first_page, count)) != OBJ_OK)
                rc = DSAERR_DATABASE_FAULT;
            // The object is closed even when the delete failed, and a failed close is reported
            // only if the delete worked.
            if (close_object(h) != OBJ_OK && rc == 0)
                rc = DSAERR_DATABASE_FAULT;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
