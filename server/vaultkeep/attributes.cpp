// Attribute read and write through a handle, and the store's own typed
// helpers over the attribute database.
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/store_internal.h"

#include <cstring>
#include <new>

namespace orvl::vaultkeep {

// Reads and writes single attributes in the attribute database, by bare object id for the store
// itself and through an open handle for callers. The handle calls go on only when check_handle
// answers SM_OK, while the id helpers check no rights. A write through a handle also marks its
// state, and OVAID_DATA_FILE is treated apart because it stands for the file of the handle's data
// context.
bool read_u32(ObjectId id, uint32_t attribute, uint32_t index, uint32_t* value) {
    uint8_t b[4];
    uint8_t type = 0;
    uint16_t len = 0;
    if (no_memory_check(OdbRead(g_store->db, id, attribute, index, sizeof b, &type, &len, b)) !=
            ODB_OK ||
        type != OV_TYPE_DWORD || len != 4)
        return false;
    *value = corekit::load_le32(b);
    return true;
}

// The bytes go in little-endian order whatever the host uses, so 0x01020304 is stored as 04 03 02
// 01, which is what read_u32 expects back.
bool write_u32(ObjectId id, uint32_t attribute, uint32_t index, uint32_t v) {
    uint8_t b[4];
    corekit::store_le32(b, 0, v);
    return OdbWrite(g_store->db, id, attribute, index, OV_TYPE_DWORD, 4, b) == ODB_OK;
}

bool object_exists(ObjectId id) {
    // Asked without reading the values: a folder holds one per child.
    return no_memory_check(OdbHasValues(g_store->db, id)) == ODB_OK;
}

// The nearest parent comes first and the id itself is left out: for 9 inside 5 inside 2, with no
// parent above, the result is {5, 2}.
std::vector<ObjectId> ancestors_of(ObjectId id) {
    std::vector<ObjectId> out;
    ObjectId cur = id, parent = 0;
    // A missing or zero parent ends the walk; the kMaxLevels bound ends it when parent links form
    // a loop.
    while (out.size() < kMaxLevels && read_u32(cur, OVAID_PARENT_ID, 0, &parent) && parent) {
        out.push_back(parent);
        cur = parent;
    }
    return out;
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjBeginWriteBatch(void) {
    if (!g_store)
        return SM_DB_FAILURE;
    if (OdbBeginBatch(g_store->db) != ODB_OK)
        return SM_DB_FAILURE;
    begin_caller_batch();
    return SM_OK;
}

uint16_t SM_OVObjEndWriteBatch(uint16_t commit) {
    if (!g_store)
        return SM_DB_FAILURE;
    const bool ended = OdbEndBatch(g_store->db, commit) == ODB_OK;
    // Runs even when the database batch failed to end, so the caller batch begun with it is closed
    // too; it is then told false, as for a rollback.
    const uint16_t moved = orvl::osglue::guarded([&] { return end_caller_batch(ended && commit); },
                                                 [] { return uint16_t(SM_NO_MEMORY); });
    if (!ended)
        return SM_DB_FAILURE;
    return moved;
}

uint16_t SM_OVObjWriteAttribute(StoreConn conn, StoreHandle h, uint16_t operation, uint8_t type,
                                uint32_t attribute, uint32_t index, uint16_t length,
                                const void* value) {
    uint16_t r = check_handle(conn, h, SM_RIGHT_WRITE);
    if (r != SM_OK)
        return r;
    if (attribute == OVAID_DATA_FILE) {
        // The named file's content replaces the working file of the open
        // data context; without an active context there is nothing to
        // replace.
        return orvl::osglue::guarded([&] { return replace_working_file(h, type, length, value); },
                                     [] { return uint16_t(SM_NO_MEMORY); });
    }
    if (operation == SM_ATTR_WRITE) {
        // A null value is accepted only with length 0, which writes an empty value.
        if (!value && length)
            return SM_INVALID;
        if (OdbWrite(g_store->db, h->id, attribute, index, type, length, value) != ODB_OK)
            return SM_DB_FAILURE;
    } else if (operation == SM_ATTR_DELETE) {
        if (OdbDelete(g_store->db, h->id, attribute, index) != ODB_OK)
            return SM_DB_FAILURE;
    } else {
        return operation == SM_ATTR_UNSUPPORTED ? SM_NOT_SUPPORTED : SM_INVALID;
    }
    // Marked only after the database has taken the change; the or keeps flags set earlier.
    h->state.fetch_or(ST_CHANGED | ST_ATTRS_WRITTEN);
    return SM_OK;
}

uint16_t SM_OVObjReadAttribute(StoreConn conn, StoreHandle h, uint32_t attribute, uint32_t index,
                               uint16_t buffer_size, uint8_t* type, uint16_t* length,
                               void* buffer) {
    uint16_t r = check_handle(conn, h, SM_RIGHT_READ);
    if (r != SM_OK)
        return r;
    if (attribute == OVAID_DATA_FILE) {
        // The value is the path of the file behind the open data context.
        char path[256] = {};
        // Copying at most 255 bytes into the zeroed array keeps a terminator, so a longer path is
        // cut.
        std::strncpy(path, h->data_file.c_str(), sizeof path - 1);
        // Stored first so that the common read below applies the caller's buffer size and fills in
        // type and length.
        if (OdbWrite(g_store->db, h->id, attribute, index, OV_TYPE_STRING, sizeof path, path) !=
            ODB_OK)
            return SM_DB_FAILURE;
    }
    if (OdbRead(g_store->db, h->id, attribute, index, buffer_size, type, length, buffer) != ODB_OK)
        return SM_DB_FAILURE;
    return SM_OK;
}

uint16_t SM_OVObjGetId(StoreConn conn, StoreHandle h, ObjectId* out) {
    uint16_t r = check_handle(conn, h, 0);
    // A bad connection keeps its own code, even when out is null; other failures become
    // SM_INVALID.
    if (r == SM_BAD_CONNECTION)
        return r;
    if (r != SM_OK || !out)
        return SM_INVALID;
    *out = h->id;
    return SM_OK;
}

} // extern "C"
