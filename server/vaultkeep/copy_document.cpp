// Copying a document into a folder: a new document with the source's
// pages and attributes, named uniquely in the destination.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"

#include <cstring>
#include <new>

namespace orvl::vaultkeep {

namespace {

// Document attributes copied (each only when the source has it), around
// the per-page ones.
constexpr uint32_t kBefore[] = {1015, 1000, 1017};
constexpr uint32_t kPerPage[] = {1013, 1012, 1024, 1030};
constexpr uint32_t kAfter[] = {1018, 1008, 1025, 1043, 1310, 1312, 1314, 1301, 1317, 1011, 1300};

bool copy_value(ObjectId from, ObjectId to, uint32_t attribute, uint32_t index) {
    RawValue v;
    if (!read_raw(from, attribute, index, &v))
        return true;
    return write_raw(to, attribute, index, v);
}

uint16_t copy_attributes(ObjectId from, ObjectId to, ObjectId creator) {
    bool ok = write_now(to, OVAID_MODIFY_DATE_TIME);
    for (uint32_t a : kBefore)
        ok = ok && copy_value(from, to, a, 0);
    uint32_t pages = 0;
    if (read_u32(from, OVAID_TOTAL_IMAGE_PAGES, 0, &pages))
        for (uint32_t p = 1; ok && p <= pages; ++p)
            for (uint32_t a : kPerPage)
                ok = ok && copy_value(from, to, a, p);
    for (uint32_t a : kAfter)
        ok = ok && copy_value(from, to, a, 0);
    // The creator: the given user when it can be read, else the source's.
    char user[256] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (creator &&
        OdbRead(g_store->db, creator, OVAID_USER_NOS_NAME, 0, sizeof user - 1, &type, &len, user) ==
            ODB_OK &&
        type == OV_TYPE_STRING) {
        size_t n = strnlen(user, sizeof user - 1);
        ok = ok &&
             OdbWrite(g_store->db, to, OVAID_CREATOR, 0, OV_TYPE_STRING, uint16_t(n + 1), user) ==
                 ODB_OK &&
             write_u32(to, OVAID_CREATOR_ID, 0, creator);
    } else {
        ok = ok && copy_value(from, to, OVAID_CREATOR, 0) &&
             copy_value(from, to, OVAID_CREATOR_ID, 0);
    }
    return ok ? SM_OK : SM_DB_FAILURE;
}

// Folders whose documents need no unique names.
bool any_name_goes(ObjectId folder) {
    return folder == OBJID_OUT_BOX || folder == OBJID_IN_BOX || folder == OBJID_TEMP_FOLDER;
}

constexpr uint16_t kTrashType = 7;

// Deletes a half-made copy at once rather than leaving it for the next start.
void discard(StoreHandle h) {
    SM_OVObjDeleteObject(nullptr, h);
    SM_OVObjCloseObject(nullptr, h);
}

uint16_t copy_document(StoreObject* source, ObjectId creator, ObjectId folder, uint32_t flags,
                       ObjectId* out) {
    StoreHandle nh = nullptr;
    // The new document could not be made: lack of memory says so, any other
    // failure answers SM_INVALID.
    uint16_t opened =
        SM_OVObjOpenObject(nullptr, &nh, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 0xFF, 0xFF);
    if (opened != SM_OK)
        return opened == SM_NO_MEMORY ? uint16_t(SM_NO_MEMORY) : uint16_t(SM_INVALID);
    uint16_t r = SM_OK;
    if (flags & SM_COPY_PAGES_AND_ATTRIBUTES) {
        long pages = 0;
        if (compound_page_count(source->id, &pages) && pages > 0) {
            // The page attributes are copied from the source below, so a
            // failed refresh of them does not fail the copy; missing pages do.
            bool copied = false;
            r = copy_pages(source, nh, 1, uint32_t(pages), 1, &copied);
            if (copied)
                r = SM_OK;
        }
        if (r == SM_OK)
            r = copy_attributes(source->id, nh->id, creator);
        if (r != SM_OK) {
            discard(nh);
            return r;
        }
        nh->state.fetch_or(ST_CHANGED | ST_PAGES_WRITTEN | ST_ATTRS_WRITTEN);
    }
    char name[SM_NAME_SIZE] = {};
    uint32_t own_folder = 0;
    StoreHandle fh = nullptr;
    if (!read_name(source->id, name, sizeof name) ||
        !read_u32(source->id, OVAID_PARENT_ID, 0, &own_folder) ||
        retry_open(folder, &fh) != SM_OK) {
        discard(nh);
        return SM_DB_FAILURE;
    }
    uint8_t type_bytes[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    uint32_t folder_type = 0;
    if (OdbRead(g_store->db, folder, OVAID_FOLDER_TYPE, 0, sizeof type_bytes, &type, &len,
                type_bytes) == ODB_OK)
        for (uint16_t i = 0; i < len && i < 4; ++i)
            folder_type |= uint32_t(type_bytes[i]) << (8 * i);
    bool into_trash = folder_type == kTrashType && folder != own_folder;
    if (!any_name_goes(folder) && !into_trash &&
        OVObjAcquireUniqueChildName(nullptr, fh, name, 0, 0, SM_NAME_PARENTHESES, 1) != SM_OK) {
        SM_OVObjCloseObject(nullptr, fh);
        discard(nh);
        return SM_COPY_FAILED;
    }
    r = write_name(nh->id, name) ? SM_OK : SM_DB_FAILURE;
    // A copy that did not reach its folder is no copy: its failure is
    // reported and the half-made document goes.
    if (r == SM_OK)
        r = SM_OVObjSetParent(nullptr, nh, folder);
    SM_OVObjCloseObject(nullptr, fh);
    if (r != SM_OK) {
        discard(nh);
        return r;
    }
    nh->state.fetch_or(ST_CHANGED | ST_ATTRS_WRITTEN);
    *out = nh->id;
    SM_OVObjCloseObject(nullptr, nh);
    return SM_OK;
}

} // namespace

uint16_t copy_document_of(StoreObject* source, ObjectId creator, ObjectId folder, uint32_t flags,
                          ObjectId* out) {
    return copy_document(source, creator, folder, flags, out);
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" uint16_t OVObjDoCopyDocument(StoreConn conn, StoreHandle source, ObjectId creator,
                                        ObjectId folder, uint32_t flags, ObjectId* out) {
    StoreConnection* c = nullptr;
    if (!source || !folder)
        return SM_INVALID;
    if (check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    uint16_t r = check_handle(conn, source, 0);
    if (r != SM_OK)
        return r;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            ObjectId id = 0;
            r = copy_document(source, creator, folder, flags, &id);
            if (r == SM_OK && out)
                *out = id;
            return r;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}
