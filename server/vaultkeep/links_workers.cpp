// Helpers of the tree operations: retrying open, children lists, raw
// attribute copies, names and times.
#include "vaultkeep/links_workers.h"

#include "osglue/ovtime.h"
#include "osglue/sysclock.h"
#include "vaultkeep/store_classes.h"

#include <cstring>

namespace orvl::vaultkeep {

namespace {
// Supplies the tree operations with direct reads and writes of object attributes, plus an open
// that waits for a busy object. Apart from that open, the helpers work by object id on the shared
// database and take no handle, so no access rights are checked here. Most of them reduce a
// database failure to false.
constexpr int kOpenAttempts = 20;
constexpr int kOpenPauseMs = 500;
constexpr uint8_t kExclusiveNaming = 16;
} // namespace

uint16_t retry_open(ObjectId id, StoreHandle* out) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Pauses fall between attempts, not after the last: 19 of 500 ms, so the calling thread
        // can sleep about 9.5 seconds.
        if (attempt)
            orvl::osglue::clock::sleep_ms(kOpenPauseMs);
        // The same bit is asked for and denied, which makes two such opens exclude each other.
        uint16_t r =
            SM_OVObjOpenObject(nullptr, out, SM_OPEN_BY_ID, 0, id, 0,
                               SM_RIGHT_READ | SM_RIGHT_WRITE | kExclusiveNaming, kExclusiveNaming);
        if (r == SM_OK)
            return SM_OK;
        if (r != SM_BUSY)
            return SM_DB_FAILURE;
    }
    return SM_STILL_BUSY;
}

bool children_of(ObjectId parent, uint8_t cls, std::vector<ObjectId>* out) {
    OdbSearchHandle s = 0;
    uint16_t r = OdbBeginSearch(g_store->db, parent, OVAID_CHILDREN, uint32_t(cls) << 24,
                                cls ? ODB_COND_INDEX_CLASS : ODB_COND_ALL_INDEXES, &s);
    if (r != ODB_OK && r != ODB_NO_MORE)
        return false;
    uint32_t index = 0;
    // Skipped when the search began empty. Ids are appended to `out`, and those found before a
    // failure remain there, so a false result can leave a partial list.
    while (r == ODB_OK && (r = OdbReadSearchResult(g_store->db, s, nullptr, nullptr, &index,
                                                   nullptr, nullptr, nullptr, nullptr)) == ODB_OK)
        out->push_back(index);
    OdbEndSearch(g_store->db, s);
    return r == ODB_NO_MORE;
}

bool read_raw(ObjectId id, uint32_t attribute, uint32_t index, RawValue* out) {
    // Lengths are 16-bit, so this buffer holds the longest possible value. When the read fails it
    // keeps this size and means nothing.
    out->bytes.resize(0xFFFF);
    uint16_t len = 0;
    if (OdbRead(g_store->db, id, attribute, index, uint16_t(out->bytes.size()), &out->type, &len,
                out->bytes.data()) != ODB_OK)
        return false;
    out->bytes.resize(len);
    return true;
}

bool write_raw(ObjectId id, uint32_t attribute, uint32_t index, const RawValue& v) {
    return OdbWrite(g_store->db, id, attribute, index, v.type, uint16_t(v.bytes.size()),
                    v.bytes.data()) == ODB_OK;
}

bool read_name(ObjectId id, char* out, size_t size) {
    char buf[SM_NAME_SIZE + 1] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (size == 0 ||
        OdbRead(g_store->db, id, OVAID_GIVEN_NAME, 0, sizeof buf - 1, &type, &len, buf) != ODB_OK ||
        type != OV_TYPE_STRING)
        return false;
    size_t n = strnlen(buf, std::min<size_t>(len, sizeof buf - 1));
    if (n > size - 1) {
        // With size 4, "abé" (4 bytes) is first cut to 3; byte 3 is the second half of "é", so n
        // drops to 2 and "ab" remains.
        n = size - 1;
        // Cut at a character boundary: never inside a UTF-8 sequence.
        while (n > 0 && (uint8_t(buf[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, buf, n);
    out[n] = 0;
    return true;
}

bool write_name(ObjectId id, const char* name) {
    size_t n = strnlen(name, SM_NAME_SIZE - 1);
    // The copy supplies a terminator even where the name was cut; it is stored too, so "Plans"
    // takes 6 bytes.
    std::string v(name, n);
    return OdbWrite(g_store->db, id, OVAID_GIVEN_NAME, 0, OV_TYPE_STRING, uint16_t(n + 1),
                    v.c_str()) == ODB_OK;
}

bool write_now(ObjectId id, uint32_t attribute) {
    CUTime now = GetCurrentCUTime();
    OvDatetime rec{};
    ConvertToOvDatetime(&rec, &now);
    uint8_t bytes[16];
    OvDatetimePack(&rec, bytes);
    return OdbWrite(g_store->db, id, attribute, 0, OV_TYPE_STRUCT, sizeof bytes, bytes) == ODB_OK;
}

uint16_t compound_path(ObjectId id, bool make_dirs, std::string* out) {
    // Folders are refused too, although form_path can serve them.
    if (!is_data_class(ObjIdClass(id)))
        return SM_NO_PATH;
    return form_path(id, 0, true, make_dirs, out);
}

} // namespace orvl::vaultkeep
