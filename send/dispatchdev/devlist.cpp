// The device list of the send modules and the questions about one device.
#include "dispatchdev/dispatchdev.h"

#include "osglue/sysmem.h"
#include "remoteobj/objids.h"

#include <cstdio>
#include <cstring>

namespace {

// Asks the document server for the members of one class under the root and turns each member id
// into a separately allocated YDDevice with its own copy of the server's record. The list, the
// default device and the first id all come from such sets; the questions about a name, location or
// id read only the copy and do not contact the server again. An entry or list handed to a caller
// stays allocated until the matching free call.
constexpr std::uint32_t kDeviceClass = 0x0E;

// A new entry read from the server; null when it can't be read.
YDDevice* read_device(std::uint32_t id) {
    DsaDeviceRecord record{};
    if (DsaReadDeviceAttributes(id, &record, nullptr) != 0)
        return nullptr;
    auto* d = static_cast<YDDevice*>(MemGlobalAlloc(sizeof(YDDevice)));
    if (!d)
        return nullptr;
    d->id = id;
    d->record = record;
    return d;
}

} // namespace

extern "C" std::uint16_t YDGetDeviceList(YDDevice*** list, std::uint16_t* count) {
    if (!list || !count)
        return 1;
    *list = nullptr;
    *count = 0;
    std::uint32_t root = 0;
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaGetWellKnownId(0, &root) != 0 || DsaEstablishSet(kDeviceClass, root, 0, &set, &n) != 0)
        return 0;
    if (n == 0) {
        DsaReleaseSet(set);
        return 0;
    }
    auto** array = static_cast<YDDevice**>(MemGlobalAlloc(int(n * sizeof(YDDevice*))));
    std::uint16_t got = 0;
    for (std::uint16_t i = 0; array && i < n; ++i) {
        std::uint32_t id = 0;
        // A member whose id can't be had is passed over, and the rest are still listed.
        if (DsaGetMember(set, i, &id) != 0)
            continue;
        // Only readable devices take a slot, so the array has no gaps: with three members and the
        // second unreadable, slots 0 and 1 are filled and the count is 2.
        if (YDDevice* d = read_device(id))
            array[got++] = d;
    }
    DsaReleaseSet(set);
    // Also reached when the array could not be allocated, so that case gives the same answer as
    // having no devices: 0, with count 0 and a null list.
    if (got == 0) {
        MemGlobalFree(array);
        return 0;
    }
    *list = array;
    *count = got;
    return 0;
}

extern "C" std::uint16_t YDFreeDeviceList(YDDevice** list, std::uint16_t count) {
    if (!list)
        return 1;
    for (std::uint16_t i = 0; i < count; ++i)
        MemGlobalFree(list[i]);
    MemGlobalFree(list);
    return 0;
}

extern "C" std::uint16_t YDGetDefaultDevice(YDDevice** device) {
    if (!device)
        return 1;
    *device = nullptr;
    std::uint32_t root = 0;
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaGetWellKnownId(0, &root) != 0 || DsaEstablishSet(kDeviceClass, root, 0, &set, &n) != 0)
        return 2;
    std::uint32_t id = 0;
    // Only member 0 is tried. If its record can't be read the answer is 2, whereas the list would
    // go on to the next member.
    const bool found = n > 0 && DsaGetMember(set, 0, &id) == 0;
    DsaReleaseSet(set);
    if (!found)
        return 2;
    *device = read_device(id);
    return *device ? 0 : 2;
}

extern "C" std::uint16_t YDFreeDefaultDevice(YDDevice* device) {
    MemGlobalFree(device);
    return 0;
}

extern "C" std::uint16_t YDGetDeviceId(const YDDevice* device, std::uint32_t* id) {
    if (!device || !id)
        return 1;
    *id = device->id;
    return 0;
}

extern "C" std::uint16_t YDGetDeviceName(const YDDevice* device, char* out) {
    if (!device || !out)
        return 1;
    const DsaDeviceRecord& r = device->record;
    const std::size_t len = strnlen(r.name, sizeof r.name);
    if (len > 0) {
        std::memcpy(out, r.name, len);
        out[len] = 0;
        return 0;
    }
    // The address: a little-endian u16 length, then at most 16 bytes.
    std::size_t bytes = std::size_t(r.address[0] | r.address[1] << 8);
    // Keeps a larger stored length within the 16 address bytes; the text then needs at most 32
    // digits and a terminator.
    if (bytes > 16)
        bytes = 16;
    // Each pass writes two digits and a terminator, which the next pass overwrites: bytes 0x00
    // 0x1a become "00", then "001a". With no address bytes the text is empty.
    char* p = out;
    for (std::size_t i = 0; i < bytes; ++i, p += 2)
        std::snprintf(p, 3, "%02x", r.address[2 + i]);
    *p = 0;
    return 0;
}

extern "C" std::uint16_t YDGetDeviceLocation(const YDDevice* device, char* out) {
    if (!device || !out)
        return 1;
    // Leaves out the field's last byte, so the text with its terminator is never longer than the
    // field itself.
    const std::size_t len = strnlen(device->record.comment, sizeof device->record.comment - 1);
    std::memcpy(out, device->record.comment, len);
    out[len] = 0;
    return 0;
}

extern "C" std::uint32_t YDGetDeviceID(void) {
    YDDevice** list = nullptr;
    std::uint16_t count = 0;
    if (YDGetDeviceList(&list, &count) != 0 || count == 0)
        return 2;
    // The id is copied out first because freeing the list also frees the entry it is read from.
    const std::uint32_t id = list[0]->id;
    YDFreeDeviceList(list, count);
    return id;
}
