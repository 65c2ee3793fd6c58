// Server-side copy of a document and its duplication into a folder under a
// new name, with or without replacing a document of that name.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"

#include <strings.h>

#include <cstring>

using namespace orvl::dsa;

// Copies a document on the server and builds duplication into a folder on top of that copy. The
// plain copy starts a server job and waits for it while the source stays open. The duplicate
// copies into the temporary folder, opens the target folder, settles a clash of names there,
// renames the copy through its record and only then moves it into the target. If a step after the
// copy fails, the copy is deleted and `new_id` stays 0.
extern "C" DsaResult DsaCopyDocument(uint32_t id, uint32_t user_id, uint32_t folder_id,
                                     uint32_t options, uint32_t* new_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!new_id)
                return DSAERR_INVALID_PARAMETER;
            ObjectHandle h = 0;
            if (open_by_id(id, OBJ_CLASS_COPY_SOURCE, 1, 14, &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            DsaResult rc = 0;
            if (ck(OVObjInitCopyDocument(conn(), h, user_id, folder_id, options)) != OBJ_OK) {
                rc = DSAERR_DATABASE_FAULT;
            } else {
                uint16_t st = 0;
                ObjectId made = 0;
                // The poll must succeed and the job must also have ended as finished. `new_id` is
                // written only when both hold.
                if (poll_job(OBJOP_IS_COPY_DOCUMENT_COMPLETE, 1000, &st, &made) != OBJ_OK ||
                    st != OBJ_JOB_FINISHED)
                    rc = DSAERR_DATABASE_FAULT;
                else
                    *new_id = made;
            }
            close_handle(h);
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

using orvl::corekit::load_le32;

namespace {

// Step 4 of the duplicate: the children of the target folder of the
// source's class; a child of the new name is deleted (replace, and not the
// source) or stops the duplicate with 17.
DsaResult clear_name(ObjectHandle folder, ObjectId source, const char* name, bool replace) {
    // Only children of the source's class are listed, so an object of another class with the same
    // name is no clash.
    uint32_t e = 0;
    if (ck(NW_OVObjBeginEnum(conn(), folder, OBJ_ENUM_CHILDREN, ObjIdClass(source), 0, 0, 0, &e)) !=
        OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    DsaResult rc = 0;
    uint8_t buffer[256 * 4];
    // The count bounds the loop if the end flag does not come. One read has room for 256 ids of
    // four bytes.
    for (int guard = 0; guard < 100000 && rc == 0; ++guard) {
        uint16_t flags = 0, n = 0, size = 0;
        if (ck(NW_OVObjReadEnum(conn(), folder, e, sizeof buffer, &flags, nullptr, &n, &size,
                                buffer)) != OBJ_OK) {
            rc = DSAERR_DATABASE_FAULT;
            break;
        }
        for (uint16_t i = 0; i < n && size == 4 && rc == 0; ++i) {
            ObjectId child = load_le32(buffer, 4 * size_t(i));
            ObjectHandle c = 0;
            // A child that does not open is skipped, and one whose name cannot be read counts as
            // different; neither stops the duplicate.
            if (open_by_id(child, OBJ_CLASS_ANY, 1, 0, &c) != OBJ_OK)
                continue;
            char child_name[48] = {};
            // Letter case is ignored, so "Report" clashes with "REPORT".
            bool same = read_string(c, OVAID_GIVEN_NAME, 0, sizeof child_name, child_name) == 0 &&
                        strcasecmp(child_name, name) == 0;
            close_handle(c);
            if (!same)
                continue;
            // The source is not deleted even when replacing: duplicating a document into its own
            // folder under its own name ends with the name in use.
            if (replace && child != source)
                rc = DsaDeleteDocument(child);
            else
                rc = DSAERR_GIVEN_NAME_IN_USE;
        }
        if (flags & OBJ_ENUM_END)
            break;
    }
    ck(NW_OVObjEndEnum(conn(), folder, e));
    return rc;
}

} // namespace

extern "C" DsaResult DsaDuplicateDocument(uint32_t id, uint32_t folder_id, const char* name,
                                          uint32_t replace, uint32_t* new_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            // A name longer than the record's 47 characters would be cut after the
            // conflict check: refused instead.
            if (!name || !new_id || strlen(name) > 47)
                return DSAERR_INVALID_PARAMETER;
            *new_id = 0;
            uint32_t copy = 0;
            // The copy is made before the target is touched, so when it fails the folder is as it
            // was and there is nothing to undo.
            if (DsaResult rc = DsaCopyDocument(id, state().user_id, OBJID_TEMP_FOLDER, 3, &copy))
                return rc;
            ObjectHandle folder = 0;
            DsaResult rc = open_with_retry(folder_id, 17, 16, &folder);
            if (rc == 0) {
                rc = clear_name(folder, id, name, replace != 0);
                if (rc == 0) {
                    DsaDocumentRecord rec;
                    DsaLock* lock = nullptr;
                    rc = DsaReadDocumentAttributes(copy, &rec, &lock);
                    if (rc == 0) {
                        // strncpy is given one byte less than the field, so this clear is what
                        // guarantees the closing zero.
                        memset(rec.name, 0, sizeof rec.name);
                        strncpy(rec.name, name, sizeof rec.name - 1);
                        rec.created = now_datetime();
                        rc = DsaWriteDocumentAttributes(lock, &rec);
                        // After a failed write the copy may still be open under this lock. Its
                        // document is found through the lock and closed before the copy is deleted
                        // below.
                        if (rc != 0)
                            if (DocBlock* d = doc_of_lock(lock))
                                DsaClose(&d->pub);
                    }
                }
                if (rc == 0) {
                    ObjectHandle c = 0;
                    if (open_by_id(copy, OBJ_CLASS_ANY, 11, 255, &c) != OBJ_OK) {
                        rc = DSAERR_INTERNAL_FAULT;
                    } else {
                        if (ck(NW_OVObjSetParent(conn(), c, folder_id)) != OBJ_OK)
                            rc = DSAERR_DATABASE_FAULT;
                        // A failed close counts as a failed move but does not replace an earlier
                        // error.
                        if (close_object(c) != OBJ_OK && rc == 0)
                            rc = DSAERR_DATABASE_FAULT;
                    }
                }
                close_handle(folder);
            }
            if (rc != 0) {
                DsaDeleteDocument(copy);
                return rc;
            }
            *new_id = copy;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
