// Emptying the holding user at start. Objects under construction hang below
// it (through the temporary folder or directly) and go; well-known objects
// that only came to hang there through their default parent stay with
// everything below them: the Event Log folder 0x06000005 and its entries
// are kept across restarts.
#include "vaultkeep/datactx.h"

namespace orvl::vaultkeep {

namespace {

// Serials below the first the counter gives, except the holding places
// (serial 0x0F: the temporary folder, the holding address book).
bool kept(ObjectId id) {
    uint32_t serial = ObjIdSerial(id);
    return serial < SM_FIRST_SERIAL && serial != 0x0F;
}

} // namespace

uint16_t purge_holding_user() {
    std::vector<uint32_t> children;
    OdbSearchHandle s = 0;
    uint16_t r =
        OdbBeginSearch(g_store->db, OBJID_USER_HOLD, OVAID_CHILDREN, 0, ODB_COND_ALL_INDEXES, &s);
    if (r != ODB_OK && r != ODB_NO_MORE)
        return SM_SEARCH_FAILED;
    uint32_t a = 0, child = 0;
    while (r == ODB_OK && OdbReadSearchResult(g_store->db, s, nullptr, &a, &child, nullptr, nullptr,
                                              nullptr, nullptr) == ODB_OK)
        children.push_back(child);
    OdbEndSearch(g_store->db, s);
    bool keep_user = false;
    uint16_t first = SM_OK;
    for (uint32_t c : children) {
        if (kept(c)) {
            keep_user = true;
            continue;
        }
        uint16_t e = remove_subtree(c);
        if (e != SM_OK && first == SM_OK)
            first = e;
    }
    if (!keep_user) {
        uint16_t e = remove_subtree(OBJID_USER_HOLD);
        if (e != SM_OK && first == SM_OK)
            first = e;
    }
    return first;
}

} // namespace orvl::vaultkeep
