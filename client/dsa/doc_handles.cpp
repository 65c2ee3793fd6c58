// Document handles: create, open, close, catalogue, mark as temporary; the
// naming step and the record write shared by catalogue, move and write.
#include "dsa/doc_internal.h"

#include "corekit/byteorder.h"

#include <strings.h>

#include <cstring>

using orvl::corekit::store_le32;

namespace orvl::dsa {
namespace {

// The well-known folders whose children keep their names as given.
bool well_known_keeper(ObjectId folder) {
    return folder == OBJID_OUT_BOX || folder == OBJID_IN_BOX || folder == OBJID_TEMP_FOLDER;
}

// Whether the folder, read by id, is a Trash folder, whose children keep
// their names as given.
bool trash_by_id(ObjectId folder) {
    uint32_t type = 0;
    std::vector<Field> f = {{OVAID_FOLDER_TYPE, FieldKind::U32, &type, 4}};
    if (read_fields(OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, folder, 1, 0, f, nullptr) != OBJ_OK)
        return false;
    return type == DSA_FOLDER_TRASH;
}

// The document already lies in the folder under this name (ignoring case):
// the server's unique name would count the document against itself. Its
// parent and name come in one read; a parent the document does not hold is
// asked for as the server answers it.
bool already_named(ObjectHandle document, ObjectId folder, const char* name) {
    ObjectId parent = 0;
    char current[48] = {};
    const std::vector<IField> f = {
        {OVAID_PARENT_ID, 0, FieldKind::U32, &parent, 4},
        {OVAID_GIVEN_NAME, 0, FieldKind::Text, current, sizeof current},
    };
    if (read_ifields(OBJ_MULT_ON_HANDLE, document, 0, 0, f, nullptr) != OBJ_OK)
        return false;
    if (parent == 0 && ck(NW_OVObjGetParent(conn(), document, &parent)) != OBJ_OK)
        return false;
    current[sizeof current - 1] = 0;
    return parent == folder && strcasecmp(current, name) == 0;
}

// The naming step up to the write: the name made unique in the folder where
// the folder asks for it. 0 when the name is to be written.
DsaResult settle_name(ObjectHandle document, ObjectId folder, char name[48], bool rename) {
    name[47] = 0;
    if (!name[0]) {
        std::string d = default_object_name();
        strncpy(name, d.c_str(), 47);
        name[47] = 0;
    }
    if (well_known_keeper(folder))
        return 0;
    // A folder's type is read in the request that opens it for the unique
    // name; when that request fails (busy, refused), the steps go one by one
    // with the usual busy retry.
    ObjectHandle f = 0;
    bool open = false;
    if (ObjIdClass(folder) == OBJ_CLASS_FOLDER) {
        uint32_t type = 0;
        std::vector<Field> fl = {{OVAID_FOLDER_TYPE, FieldKind::U32, &type, 4}};
        open = read_fields(OBJ_MULT_OPEN_BY_ID, folder, 17, 16, fl, &f) == OBJ_OK;
        if (open && (type == DSA_FOLDER_TRASH || already_named(document, folder, name))) {
            close_handle(f);
            return 0;
        }
    }
    if (!open) {
        if ((ObjIdClass(folder) == OBJ_CLASS_FOLDER && trash_by_id(folder)) ||
            already_named(document, folder, name))
            return 0;
        if (DsaResult rc = open_with_retry(folder, 17, 16, &f))
            return rc;
    }
    uint16_t rc = ck(OVObjAcquireUniqueChildName(conn(), f, name, 48, 1, 1, rename ? 0 : 1));
    close_handle(f);
    return rc == OBJ_OK ? 0 : DsaResult(DSAERR_GIVEN_NAME_IN_USE);
}

} // namespace

DsaResult naming_step(ObjectHandle document, ObjectId folder, char name[48], bool rename) {
    if (DsaResult rc = settle_name(document, folder, name, rename))
        return rc;
    return write_string(document, OVAID_GIVEN_NAME, 0, name);
}

DsaResult write_doc_record(ObjectHandle h, ObjectId folder, DsaDocumentRecord* r, bool fresh) {
    // The name settled goes first in the record's request; the naming step's
    // failure does not stop the record.
    const bool named = settle_name(h, folder, r->name, false) == 0;
    r->modified = now_datetime();
    if (fresh) {
        r->created = r->modified;
        memset(r->creator, 0, sizeof r->creator);
        strncpy(r->creator, current_user_name().c_str(), sizeof r->creator - 1);
        r->creator_id = state().user_id;
    }
    uint8_t flags[4];
    store_le32(flags, 0, r->user_flags);
    // One request writes the name and the record, in the order and the wire
    // form of single writes; the server keeps the writes before a refused
    // one.
    std::vector<IField> fields = {
        {OVAID_GIVEN_NAME, 0, FieldKind::Text, r->name, sizeof r->name},
        {OVAID_MODIFY_DATE_TIME, 0, FieldKind::Time, &r->modified, 16},
        {OVAID_CREATION_DATE_TIME, 0, FieldKind::Time, &r->created, 16},
        {OVAID_CREATOR, 0, FieldKind::Text, r->creator, sizeof r->creator},
        {OVAID_CREATOR_ID, 0, FieldKind::U32, &r->creator_id, 4},
        {OVAID_JOB_TYPE, 0, FieldKind::U32, &r->job_type, 4},
        {OVAID_SENDER_NAME, 0, FieldKind::Text, r->sender_name, sizeof r->sender_name},
        {OVAID_RECIP_FAX_NO, 0, FieldKind::Text, r->fax_number, sizeof r->fax_number},
        {OVAID_CONNECTION_ID, 0, FieldKind::Text, r->connection_id, sizeof r->connection_id},
        {OVAID_FAX_ROUTING_TYPE, 0, FieldKind::U32, &r->routing_type, 4},
        {OVAID_PAPER_SIZE, 0, FieldKind::U32, &r->paper_size, 4},
        {OVAID_LOG_TITLE, 0, FieldKind::Text, r->title, sizeof r->title},
        {OVAID_SHARE_COUNT, 0, FieldKind::U32, &r->shared_count, 4},
        {OvPerUserAttr(1), state().user_id, FieldKind::Raw, flags, 4},
    };
    if (!named)
        fields.erase(fields.begin());
    const uint16_t rc = write_ifields(OBJ_MULT_ON_HANDLE, h, 0, 0, fields, nullptr);
    if (rc == OBJ_OK)
        return 0;
    return rc == OBJERR_NO_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_DATABASE_FAULT;
}

DsaResult close_document_lock(DsaLock* lock) {
    DocBlock* d = doc_of_lock(lock);
    return d ? DsaClose(&d->pub) : DsaResult(DSAERR_INVALID_PARAMETER);
}

} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaCreateDocument(DsaDocHandle** handle) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!handle)
                return DSAERR_INVALID_PARAMETER;
            *handle = nullptr;
            DocBlock* d = make_handle<DocBlock>();
            if (!d)
                return DSAERR_OUT_OF_MEMORY;
            d->pub.signature = DSA_SIG_DOCUMENT;
            d->pub.flags = DSA_DOC_NEW;
            ObjectHandle h = 0;
            if (ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 255,
                                      255)) != OBJ_OK) {
                drop_handle(&d->pub);
                return DSAERR_DATABASE_FAULT;
            }
            ObjectId id = 0;
            if (ck(NW_OVObjGetId(conn(), h, &id)) != OBJ_OK) {
                undo_create(h, 0);
                drop_handle(&d->pub);
                return DSAERR_DATABASE_FAULT;
            }
            d->pub.object = h;
            d->pub.id = id;
            *handle = &d->pub;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaOpenDocument(uint32_t id, DsaDocHandle** handle, DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!handle)
                return DSAERR_INVALID_PARAMETER;
            *handle = nullptr;
            if (lock)
                *lock = nullptr;
            DocBlock* d = make_handle<DocBlock>();
            if (!d)
                return DSAERR_OUT_OF_MEMORY;
            d->pub.signature = DSA_SIG_DOCUMENT;
            ObjectHandle h = 0;
            uint16_t rc = lock ? open_by_id(id, OBJ_CLASS_ANY, 255, 14, &h)
                               : open_by_id(id, OBJ_CLASS_ANY, 1, 0, &h);
            if (rc != OBJ_OK) {
                drop_handle(&d->pub);
                return DSAERR_DATABASE_FAULT;
            }
            d->pub.object = h;
            d->pub.id = id;
            if (lock) {
                auto* l = make_handle<Handle<DsaLock>>();
                if (!l) {
                    close_handle(h);
                    drop_handle(&d->pub);
                    return DSAERR_OUT_OF_MEMORY;
                }
                l->pub = DsaLock{DSA_SIG_LOCK, id, h};
                d->pub.lock = &l->pub;
                *lock = &l->pub;
            }
            *handle = &d->pub;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaClose(DsaDocHandle* handle) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = valid_doc(handle);
            if (!d)
                return DSAERR_INVALID_PARAMETER;
            uint16_t rc = OBJ_OK;
            if (state().connection) {
                if (d->pub.flags & DSA_DOC_PAGE_WRITE)
                    ck(NW_OVObjEndDataContext(conn(), d->pub.object));
                if (d->pub.flags & DSA_DOC_NEW) {
                    // A delete that ran out of memory before it went is made
                    // once more, so that no temporary document stays behind.
                    rc = ck(NW_OVObjDeleteObject(conn(), d->pub.object));
                    if (rc == OBJERR_NO_MEMORY)
                        rc = ck(NW_OVObjDeleteObject(conn(), d->pub.object));
                    uint16_t c = close_object(d->pub.object);
                    // A catalogue that ran out of memory waiting for its close
                    // left the document filed with its object handle closed:
                    // it goes by its id.
                    if (rc != OBJ_OK && d->close_sent && d->pub.id != 0 &&
                        delete_by_id(d->pub.id) == 0)
                        rc = c = OBJ_OK;
                    if (rc == OBJ_OK)
                        rc = c;
                } else {
                    rc = close_object(d->pub.object);
                }
            }
            if (d->pub.lock)
                drop_handle(d->pub.lock);
            drop_handle(&d->pub);
            return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCatalogDocument(DsaDocHandle* handle, uint32_t folder_id,
                                        DsaDocumentRecord* record, uint32_t* id) {
    return doc_call(handle, [&](DocBlock* d) -> DsaResult {
        if (!record)
            return DSAERR_INVALID_PARAMETER;
        if (!(d->pub.flags & DSA_DOC_NEW))
            return DSAERR_NOT_TEMP_DOCUMENT;
        if (DsaResult rc = write_doc_record(d->pub.object, folder_id, record, true))
            return rc;
        if (ck(NW_OVObjSetParent(conn(), d->pub.object, folder_id)) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        d->close_sent = true;
        if (close_object(d->pub.object) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        if (id)
            *id = d->pub.id;
        if (d->pub.lock)
            drop_handle(d->pub.lock);
        drop_handle(&d->pub);
        return 0;
    });
}

extern "C" DsaResult DsaMarkDocumentAsTemp(DsaDocHandle* handle) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = valid_doc(handle);
            if (!d)
                return DSAERR_INVALID_PARAMETER;
            d->pub.flags |= DSA_DOC_NEW;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDocIDFromHandle(DsaDocHandle* handle, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = valid_doc(handle);
            if (!d || !id)
                return DSAERR_INVALID_PARAMETER;
            *id = d->pub.id;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
