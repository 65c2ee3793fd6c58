// The device and job reads of the status monitor through the client API.
#include "traywarden/device_access.h"

#include "corekit/byteorder.h"
#include "traywarden/monitor_strings.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "remoteobj/objids.h"
#include "remoteobj/remoteobj.h"

#include <cstring>

namespace orvl::traywarden {

namespace {

// One read of a value with its stored type on an opened object.
uint16_t read_on(OBJ_CONN_HANDLE c, ObjectHandle h, uint32_t attr, uint32_t index, uint16_t most,
                 uint8_t* type, std::vector<uint8_t>* out) {
    // The buffer starts at the full size asked for and is cut to the stored length on success, so
    // callers can check the length through size(). After a failure its content means nothing.
    out->assign(most, 0);
    uint16_t length = 0;
    const uint16_t rc = NW_OVObjReadAttribute(c, h, attr, index, most, type, &length, out->data());
    if (rc == OBJ_OK)
        out->resize(length < most ? length : most);
    return rc;
}

} // namespace

DsaDeviceAccess::~DsaDeviceAccess() {
    forget();
}

void DsaDeviceAccess::forget() {
    std::lock_guard<std::mutex> lock(mu_);
    // Handles are closed just while their connection is still the current one, which is why this
    // runs before a logout. Otherwise they are dropped without a call.
    if (conn_ && conn_ == DsaGetConnection())
        for (auto& [id, h] : open_)
            NW_OVObjCloseObject(conn_, h);
    open_.clear();
    conn_ = nullptr;
}

// Reads through an object handle kept open for the next reads (a refresh
// reads a dozen values of the device object); a handle of an older
// connection, or one that fails, is opened again once.
bool DsaDeviceAccess::read_typed(uint32_t object, uint32_t attr, uint32_t index, uint16_t most,
                                 uint8_t* type, std::vector<uint8_t>* out) {
    OBJ_CONN_HANDLE c = DsaGetConnection();
    if (!c || most == 0)
        return false;
    // Held through the server request: the UI thread and the modem watcher both read through this
    // cache, and one must not close a handle the other is using.
    std::lock_guard<std::mutex> lock(mu_);
    if (c != conn_) {
        open_.clear(); // the handles died with their connection
        conn_ = c;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = open_.find(object);
        if (it == open_.end()) {
            ObjectHandle h = 0;
            if (NW_OVObjOpenObject(c, &h, 2, OBJ_CLASS_ANY, object, 0, 1, 0) != OBJ_OK)
                return false;
            // The ninth object empties the whole cache. The new handle is already open but not yet
            // in the map, so it is not closed with the old ones.
            if (open_.size() >= 8) { // jobs come and go: keep the cache small
                for (auto& [id, old] : open_)
                    NW_OVObjCloseObject(c, old);
                open_.clear();
            }
            it = open_.emplace(object, h).first;
        }
        const uint16_t rc = read_on(c, it->second, attr, index, most, type, out);
        if (rc == OBJ_OK)
            return true;
        // Codes below 0x8000 are an answer about the value, so the handle stays cached. Higher
        // ones put the handle in doubt, and the first attempt goes on to replace it.
        if (rc < 0x8000 || attempt == 1)
            return false; // the value is not there (the handle is fine)
        NW_OVObjCloseObject(c, it->second);
        // With the entry gone, the second attempt finds nothing in the map and opens the object
        // anew.
        open_.erase(it);
    }
    return false;
}

bool DsaDeviceAccess::read_raw(uint32_t object, uint32_t attr, uint32_t index, uint16_t most,
                               std::vector<uint8_t>* out) {
    uint8_t type = 0;
    return read_typed(object, attr, index, most, &type, out);
}

bool DsaDeviceAccess::read_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t* out) {
    std::vector<uint8_t> v;
    uint8_t type = 0;
    // Asks for 8 bytes although 4 are wanted, so that a longer value shows by its size and is
    // refused instead of being cut to a plausible number. `out` is left alone on failure.
    if (!read_typed(object, attr, index, 8, &type, &v) || type != OV_TYPE_DWORD || v.size() != 4)
        return false;
    *out = corekit::load_le32(v);
    return true;
}

bool DsaDeviceAccess::write_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t value) {
    uint8_t b[4];
    // Stored little-endian whatever the host order, to match the load in read_u32.
    corekit::store_le32(b, 0, value);
    return DsaSetDeviceData(object, attr, index, OV_TYPE_DWORD, 4, b) == 0;
}

bool DsaDeviceAccess::instances(uint32_t object, uint32_t attr, std::vector<uint32_t>* out) {
    out->clear();
    DsaAttrSet* set = nullptr;
    uint16_t count = 0;
    if (DsaEstablishAttributeSet(object, 8, attr, 0, &set, &count) != 0)
        return false;
    // An entry that cannot be read is skipped, so the list may be shorter than `count` and the
    // result is still true. An empty set also gives true, with an empty list.
    for (uint16_t i = 0; i < count; ++i) {
        OVENUM_ATTR_KEY key{};
        if (DsaGetAttribute(set, i, &key) == 0)
            out->push_back(key.index);
    }
    DsaReleaseAttrSet(set);
    return true;
}

int DsaDeviceAccess::check_connected(uint32_t device) {
    return DsaCheckIfDeviceConnected(device);
}

bool DsaDeviceAccess::any_device(uint32_t* id) {
    return DsaGetAnyDeviceID(id) == 0;
}

bool DsaDeviceAccess::read_job(uint32_t job, Family family, JobRead* out) {
    struct Slot {
        uint32_t attr;
        uint8_t type;
        uint16_t size;
        uint8_t status = 0;
        uint16_t length = 0;
        uint8_t value[64] = {};
    };
    std::vector<Slot> slots = {{1002, OV_TYPE_DWORD, 4}, {1005, OV_TYPE_DWORD, 4}};
    // A scan job is not asked for its ending page or name; they keep the defaults of JobRead.
    if (family != Family::Scan) {
        slots.push_back({1004, OV_TYPE_DWORD, 4});
        slots.push_back({1014, OV_TYPE_STRING, 48});
    }
    slots.push_back({1001, OV_TYPE_DWORD, 4});
    if (family == Family::Modem)
        slots.push_back({1700, OV_TYPE_STRING, 64});
    // The items point into the elements of `slots`, so the slots must be complete by now: a later
    // push_back could move them and leave the request writing to freed memory.
    std::vector<OVObjReadItem> items;
    for (Slot& s : slots)
        items.push_back({s.attr, 0, s.type, 0, s.size, &s.status, &s.length, s.value});
    // The zero entry ends the list, as the call is given no count.
    items.push_back({0, 0, 0, 0, 0, nullptr, nullptr, nullptr});
    if (DsaOpenJobAndRead(job, items.data()) != 0)
        return false;
    JobRead r;
    for (const Slot& s : slots) {
        // A missing attribute does not fail the read: it becomes 0 or an empty text. A missing
        // error code thus reads as no error.
        const bool present = (s.status & OBJ_ITEM_HAS_VALUE) != 0;
        // The reported length is limited to the slot, so the text is not read past its buffer. A
        // number needs exactly 4 bytes, else it counts as 0.
        const uint16_t n = s.length < s.size ? s.length : s.size;
        const uint32_t number = present && n == 4 ? corekit::load_le32(s.value) : 0;
        switch (s.attr) {
        case 1002:
            r.last_error = number;
            break;
        case 1005:
            r.current_page = number;
            break;
        case 1004:
            r.ending_page = number;
            break;
        case 1001:
            r.status = number;
            break;
        case 1014:
            r.name = present ? BoundedText({s.value, n}, 47) : std::string();
            break;
        case 1700:
            r.phone = present ? BoundedText({s.value, n}, 63) : std::string();
            break;
        }
    }
    *out = std::move(r);
    return true;
}

} // namespace orvl::traywarden
