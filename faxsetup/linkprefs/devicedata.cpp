// Device data and resource reads and writes through the client API.
#include "linkprefs/devicedata.h"

#include "linkprefs/linkprefs.h"

#include "dsa/dsa.h"

#include <cstring>
#include <vector>

namespace orvl::linkprefs {

namespace {
// Moves values between the device or server and the Value objects of the pages. read_item fills a
// Value according to the item's type, and Writer sends it back the same way, passing each result
// code through note(), which keeps the score of a whole write-back. Device data writes go through
// set_data, which also tells the hook held here; resource writes go straight to the client API and
// don't reach the hook.
testhooks::WriteHook& write_hook() {
    static testhooks::WriteHook h;
    return h;
}

// One device data write, told to the test hook when it succeeded.
int set_data(std::uint32_t device, std::uint32_t id, std::uint32_t index, std::uint8_t type,
             std::uint16_t length, const void* data) {
    const int rc = DsaSetDeviceData(device, id, index, type, length, data);
    if (rc == 0 && write_hook())
        write_hook()(id, index, type, data, length);
    return rc;
}
} // namespace

bool read_item(std::uint32_t device, const Item& item, Value& v) {
    if (item.type == T_TEXT) {
        std::vector<char> buf(size_t(item.length) + 1, 0);
        if (DsaGetDeviceData(device, item.id, 0, T_TEXT, item.length, buf.data()) != 0)
            return false;
        // A text that fills its field has no terminator, so the search for one stops at
        // item.length.
        v.text.assign(buf.data(), strnlen(buf.data(), item.length));
        return true;
    }
    if (item.type == T_BYTE) {
        std::uint8_t b = 0;
        if (DsaGetDeviceData(device, item.id, 0, T_BYTE, 1, &b) != 0)
            return false;
        v.n = b;
        return true;
    }
    std::uint32_t n = 0;
    if (DsaGetDeviceData(device, item.id, 0, T_U32, 4, &n) != 0)
        return false;
    v.n = n;
    return true;
}

void Writer::note(int rc) {
    // Only the first failure names its page; later ones neither replace it nor stop the writes
    // that follow. A failure outside a named page is noted as "?", since failed() tests for a
    // non-empty name.
    if (rc == 0)
        ++written_;
    else if (failed_page_.empty())
        failed_page_ = page_.empty() ? std::string("?") : page_;
}

void Writer::item(const Item& item, const Value& v, std::uint32_t index) {
    if (item.type == T_TEXT) {
        std::vector<char> buf(item.length, 0);
        // A longer text is cut to the field, and one of exactly that length is sent without a
        // terminator.
        std::memcpy(buf.data(), v.text.data(), std::min<size_t>(v.text.size(), item.length));
        note(set_data(device_, item.id, index, T_TEXT, item.length, buf.data()));
    } else if (item.type == T_BYTE) {
        const std::uint8_t b = std::uint8_t(v.n);
        note(set_data(device_, item.id, index, T_BYTE, 1, &b));
    } else {
        const std::uint32_t n = v.n;
        note(set_data(device_, item.id, index, T_U32, 4, &n));
    }
}

void Writer::raw(std::uint32_t id, std::uint32_t index, const void* data, std::uint16_t length) {
    note(set_data(device_, id, index, T_STRUCT, length, data));
}

void Writer::rsc_string(std::uint32_t resource, const std::string& text) {
    note(DsaWriteRscString(resource, 0, text.c_str()));
}

void Writer::rsc_dword(std::uint32_t resource, std::uint32_t value) {
    note(DsaWriteRscDword(resource, 0, value));
}

} // namespace orvl::linkprefs

namespace orvl::linkprefs::testhooks {
void on_write(WriteHook hook) {
    write_hook() = std::move(hook);
}
} // namespace orvl::linkprefs::testhooks
