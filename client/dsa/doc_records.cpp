// The document record (read, write, move), statistics and page mix,
// per-user values, the name check and renaming.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"

#include <strings.h>

#include <cstring>

using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

// One list serves both reads in DsaReadDocumentAttributes. The entries point into *r, so the read
// fills the record in place and the record must outlive the request. The index is 0 except for the
// per-user word, which is stored under the user's id. That word comes as raw bytes, so
// fix_user_flags has to follow a successful read.
std::vector<IField> record_fields(DsaDocumentRecord* r, uint32_t user) {
    return {
        {OVAID_GIVEN_NAME, 0, FieldKind::Text, r->name, sizeof r->name},
        {OVAID_CREATOR, 0, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, 0, FieldKind::U32, &r->creator_id, 4},
        {OVAID_CREATION_DATE_TIME, 0, FieldKind::Time, &r->created, 16},
        {OVAID_MODIFY_DATE_TIME, 0, FieldKind::Time, &r->modified, 16},
        {OVAID_COMMENTS, 0, FieldKind::Text, r->comment, sizeof r->comment},
        {OVAID_LOG_TITLE, 0, FieldKind::Text, r->title, sizeof r->title},
        {OVAID_JOB_TYPE, 0, FieldKind::U32, &r->job_type, 4},
        {OVAID_TOTAL_IMAGE_PAGES, 0, FieldKind::U32, &r->page_count, 4},
        {OVAID_TOTAL_IMAGE_SIZE, 0, FieldKind::U32, &r->total_size, 4},
        {OVAID_SENDER_NAME, 0, FieldKind::Text, r->sender_name, sizeof r->sender_name},
        {OVAID_RECIP_FAX_NO, 0, FieldKind::Text, r->fax_number, sizeof r->fax_number},
        {OVAID_CONNECTION_ID, 0, FieldKind::Text, r->connection_id, sizeof r->connection_id},
        {OVAID_FAX_ROUTING_TYPE, 0, FieldKind::U32, &r->routing_type, 4},
        {OVAID_PAPER_SIZE, 0, FieldKind::U32, &r->paper_size, 4},
        {OvPerUserAttr(1), user, FieldKind::Raw, &r->user_flags, 4},
        {OVAID_SHARE_COUNT, 0, FieldKind::U32, &r->shared_count, 4},
    };
}

// The per-user word arrives as 4 raw bytes, little-endian.
void fix_user_flags(DsaDocumentRecord* r) {
    // The bytes are copied out first because the result goes back into the same four bytes: 01 02
    // 00 00 becomes 0x201, which is 513, whatever the host's byte order. Run this once per read,
    // since on a big-endian host a second pass would swap the value back.
    uint8_t b[4];
    memcpy(b, &r->user_flags, 4);
    r->user_flags = load_le32(b);
}

// pages, size and mix may each be null when the caller does not want them. Asking for mix costs
// page reads, so the calls that need only the counts pass null for it.
DsaResult stats(DocBlock* d, uint16_t* pages, uint32_t* size, uint16_t* mix) {
    uint32_t n = 0, total = 0;
    bool have_n = read_u32(d->pub.object, OVAID_TOTAL_IMAGE_PAGES, 0, &n) == 0;
    if (read_u32(d->pub.object, OVAID_TOTAL_IMAGE_SIZE, 0, &total) != 0)
        total = 0;
    // A missing count reads as none, a read that ran out of memory does not.
    if (object_layer_out_of_memory)
        return DSAERR_OUT_OF_MEMORY;
    if (!have_n)
        n = 0;
    // Both totals are stored before the page scan, so they are already set if a page read fails
    // further down.
    if (pages)
        *pages = uint16_t(n);
    if (size)
        *size = total;
    // A document without pages succeeds here with *mix not written, so a caller that reads it must
    // set it beforehand.
    if (n == 0 || !mix)
        return 0;
    // a records a page of kind 1, 2 or 32, b a page of another kind. Only a gives mix 0, only b
    // gives 1, both give 2. With page kinds 1, 24, 2 the first page sets a, the second sets b, and
    // the loop ends with 2 without reading the third.
    bool a = false, b = false;
    for (uint32_t p = 1; p <= n && !(a && b); ++p) {
        DsaPageRecord rec{};
        if (DsaGetPageInfo(&d->pub, p, &rec, nullptr) != 0)
            return DSAERR_DATABASE_FAULT;
        if (rec.colour_kind == 1 || rec.colour_kind == 2 || rec.colour_kind == 32)
            a = true;
        else
            b = true;
    }
    *mix = a && !b ? 0 : !a ? 1 : 2;
    return 0;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

// Without lock, a single request opens, reads and closes the document. With lock, the document
// stays open after success, and the caller ends that by writing the record or releasing the lock.
extern "C" DsaResult DsaReadDocumentAttributes(uint32_t id, DsaDocumentRecord* record,
                                               DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // Cleared before the first check, so that every failure leaves the caller with a null
            // lock.
            if (lock)
                *lock = nullptr;
            if (DsaResult rc = check_connection())
                return rc;
            if (!record)
                return DSAERR_INVALID_PARAMETER;
            // The user id is the index of the per-user word in the field list, so it must be known
            // before the read.
            uint32_t user = 0;
            if (DsaResult rc = DsaGetCurrentUserInfo(nullptr, &user))
                return rc;
            // A failure up to here leaves the caller's record as it was; from here on its old
            // content is gone, even if the read fails.
            memset(record, 0, sizeof *record);
            if (!lock) {
                if (read_ifields(OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, id, 1, 0,
                                 record_fields(record, user), nullptr) != OBJ_OK)
                    return DSAERR_DATABASE_FAULT;
                fix_user_flags(record);
                return 0;
            }
            // The document handle is not given to the caller. It stays registered, and doc_of_lock
            // finds it again from the lock.
            DsaDocHandle* doc = nullptr;
            DsaLock* l = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, &l))
                return rc;
            if (read_ifields(OBJ_MULT_ON_HANDLE, doc->object, 0, 0, record_fields(record, user),
                             nullptr) != OBJ_OK) {
                // DsaClose frees the lock along with the document, so l is dead afterwards; *lock
                // is still null at this point.
                DsaClose(doc);
                return DSAERR_DATABASE_FAULT;
            }
            fix_user_flags(record);
            *lock = l;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Success closes the document and frees the lock, so the caller must not use it again. When the
// record write fails, both stay open and the lock can still be used or released.
extern "C" DsaResult DsaWriteDocumentAttributes(DsaLock* lock, DsaDocumentRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            DsaLock* l = valid_lock(lock, OBJ_CLASS_DOCUMENT);
            DocBlock* d = l ? doc_of_lock(l) : nullptr;
            if (!d || !record)
                return DSAERR_INVALID_PARAMETER;
            // Names are made unique per folder, so the naming step needs the folder the document
            // lies in now.
            ObjectId parent = 0;
            if (ck(NW_OVObjGetParent(conn(), d->pub.object, &parent)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // Passing false keeps the creator and creation time of the record. The modify time is
            // set to now, and record->name may come back changed by the naming step.
            if (DsaResult rc = write_doc_record(d->pub.object, parent, record, false))
                return rc;
            return DsaClose(&d->pub);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaMoveDocument(uint32_t id, uint32_t folder_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            DsaDocumentRecord rec;
            // write_doc_record writes the whole record back, so it has to be filled from the
            // document first.
            if (DsaResult rc = DsaReadDocumentAttributes(id, &rec, nullptr))
                return rc;
            ObjectHandle h = 0;
            if (open_by_id(id, OBJ_CLASS_ANY, 11, 14, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // The name is settled against the target folder while the document still lies in the
            // old one. A failed record write skips the change of parent, so the document is not
            // moved, though fields written before the refused one stay.
            DsaResult rc = write_doc_record(h, folder_id, &rec, false);
            if (rc == 0 && ck(NW_OVObjSetParent(conn(), h, folder_id)) != OBJ_OK)
                rc = DSAERR_DATABASE_FAULT;
            // The close goes out whatever happened before, and its failure counts only when
            // nothing failed earlier.
            if (ck(NW_OVObjCloseObject(conn(), h)) != OBJ_OK && rc == 0)
                rc = DSAERR_DATABASE_FAULT;
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetOpenDocStatsEx(DsaDocHandle* handle, uint16_t* pages, uint32_t* size,
                                          uint16_t* mix) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult { return stats(d, pages, size, mix); });
}

// The null mix spares the page-by-page scan.
extern "C" DsaResult DsaGetOpenDocStats(DsaDocHandle* handle, uint16_t* pages, uint32_t* size) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return DsaGetOpenDocStatsEx(handle, pages, size, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDocStatsEx(uint32_t id, uint16_t* pages, uint32_t* size, uint16_t* mix) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DsaDocHandle* doc = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, nullptr))
                return rc;
            // The close is made even when the statistics fail, and the statistics' error is
            // returned ahead of the close's.
            DsaResult rc = DsaGetOpenDocStatsEx(doc, pages, size, mix);
            DsaResult c = DsaClose(doc);
            return rc ? rc : c;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDocStats(uint32_t id, uint16_t* pages, uint32_t* size) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return DsaGetDocStatsEx(id, pages, size, nullptr); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaSetDocUserData(uint32_t id, uint32_t user_id, uint16_t slot,
                                       uint16_t length, const void* data) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (length == 0 || !data)
                return DSAERR_INVALID_PARAMETER;
            // The lock is requested only because it makes DsaOpenDocument open for update;
            // DsaClose frees it with the document.
            DsaDocHandle* doc = nullptr;
            DsaLock* l = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, &l))
                return rc;
            // The slot selects the attribute and the user id is the index within it, so users
            // sharing a slot number do not overwrite one another.
            DsaResult rc = write_struct(doc->object, OvPerUserAttr(slot), user_id, length, data);
            DsaResult c = DsaClose(doc);
            return rc ? rc : c;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDocUserData(uint32_t id, uint32_t user_id, uint16_t slot,
                                       uint16_t length, void* buffer) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (length == 0 || !buffer)
                return DSAERR_INVALID_PARAMETER;
            DsaDocHandle* doc = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, nullptr))
                return rc;
            uint8_t type = 0;
            uint16_t got = 0;
            DsaResult rc = 0;
            // The value must be a structure of exactly the requested length. If 8 bytes are asked
            // for and 4 come back, the call fails, and the buffer may already have been written
            // to.
            if (ck(NW_OVObjReadAttribute(conn(), doc->object, OvPerUserAttr(slot), user_id, length,
                                         &type, &got, buffer)) != OBJ_OK ||
                type != OV_TYPE_STRUCT || got != length)
                rc = DSAERR_DATABASE_FAULT;
            DsaResult c = DsaClose(doc);
            return rc ? rc : c;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCheckDocNameExistance(uint32_t folder_id, const char* name,
                                              uint32_t* found) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!name || !found)
                return DSAERR_INVALID_PARAMETER;
            *found = 0;
            ObjectHandle f = 0;
            // A folder that cannot be opened is reported as a bad parameter, not as a database
            // fault.
            if (open_by_id(folder_id, OBJ_CLASS_ANY, 1, 0, &f) != OBJ_OK)
                return DSAERR_INVALID_PARAMETER;
            uint32_t e = 0;
            // If the enumeration cannot begin or a read fails midway, the call still returns 0,
            // with *found reflecting the children compared so far.
            if (ck(NW_OVObjBeginEnum(conn(), f, OBJ_ENUM_CHILDREN, OBJ_CLASS_DOCUMENT, 0, 0, 0,
                                     &e)) == OBJ_OK) {
                uint8_t buffer[256 * 4];
                // The bound ends the loop even if the end flag never arrives. One read brings at
                // most 256 ids of 4 bytes.
                for (int guard_n = 0; guard_n < 100000; ++guard_n) {
                    uint16_t flags = 0, n = 0, size = 0;
                    if (ck(NW_OVObjReadEnum(conn(), f, e, sizeof buffer, &flags, nullptr, &n, &size,
                                            buffer)) != OBJ_OK)
                        break;
                    // Entries are taken as ids only when they are 4 bytes wide; a batch of another
                    // width is passed over.
                    for (uint16_t i = 0; i < n && size == 4; ++i) {
                        ObjectId child = load_le32(buffer, 4 * size_t(i));
                        ObjectHandle c = 0;
                        // A child that cannot be opened is skipped and does not end the search.
                        if (open_by_id(child, OBJ_CLASS_ANY, 1, 0, &c) != OBJ_OK)
                            continue;
                        char child_name[48] = {};
                        if (read_string(c, OVAID_GIVEN_NAME, 0, sizeof child_name, child_name) ==
                                0 &&
                            strcasecmp(child_name, name) == 0)
                            *found = 1;
                        close_handle(c);
                    }
                    // Tested after the batch has been compared, because the read that carries the
                    // end flag may also carry children.
                    if (flags & OBJ_ENUM_END)
                        break;
                }
                // Reached after a failed read as well, and made while the folder handle is still
                // open, since the enumeration belongs to it.
                ck(NW_OVObjEndEnum(conn(), f, e));
            }
            close_handle(f);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// An empty name is accepted: the naming step replaces it with a default one. The name stored may
// differ from the one given, and the caller is not told of the change.
extern "C" DsaResult DsaWriteDocumentName(uint32_t id, const char* name) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            // Names are at most 47 characters: a longer one is refused rather than
            // cut, so that the unique-name check sees the name that is stored.
            if (!name || strlen(name) > 47)
                return DSAERR_INVALID_PARAMETER;
            DsaDocHandle* doc = nullptr;
            DsaLock* l = nullptr;
            if (DsaResult rc = DsaOpenDocument(id, &doc, &l))
                return rc;
            ObjectId parent = 0;
            DsaResult rc = 0;
            if (ck(NW_OVObjGetParent(conn(), doc->object, &parent)) != OBJ_OK) {
                rc = DSAERR_DATABASE_FAULT;
            } else {
                char buffer[48] = {};
                // The naming step rewrites its buffer, so it works on a copy. A 47-character name
                // fills bytes 0 to 46, and byte 47 stays zero as the terminator.
                strncpy(buffer, name, 47);
                // Unlike in write_doc_record, a name that cannot be settled ends the step with its
                // error and nothing is written.
                rc = naming_step(doc->object, parent, buffer, true);
            }
            DsaResult c = DsaClose(doc);
            // Here the close's failure comes first, the reverse of the statistics and user data
            // calls: if the name is in use and the close fails too, the caller gets the close's
            // error.
            return c ? c : rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
