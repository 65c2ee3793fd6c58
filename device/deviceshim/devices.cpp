// The device table, device records and the device-level forwarding calls.
#include "deviceshim/deviceshim.h"

#include "osglue/boundary.h"
#include "osglue/profile.h"

#include <atomic>
#include <memory>

namespace {

struct TableEntry {
    MfdOpenRoutine open = nullptr;
    uint32_t argument = 0;
};

constexpr uint16_t kMaxDevices = 8;
// Written only by MfdInitialize and MfdRegisterDevice, before devices open.
TableEntry g_table[kMaxDevices];
uint16_t g_count = 0;

// Ids for attribute 10024: a number per opened record, never an address.
std::atomic<uint32_t> g_next_record_id{1};

void free_record(MfdDeviceRecord* d) {
    if (d->attr)
        ASCloseObject(d->attr);
    if (d->mutex)
        MutexDestroy(d->mutex);
    delete d;
}

// A new record for device `index`, opened by its module, in *out.
uint16_t open_device(uint16_t index, MfdDeviceRecord** out) {
    // Freed with free_record until it is handed out (or kept by the module).
    std::unique_ptr<MfdDeviceRecord, void (*)(MfdDeviceRecord*)> d(new MfdDeviceRecord{},
                                                                   free_record);
    d->release = free_record;
    d->mutex = MutexCreate();
    if (!d->mutex)
        return MFDERR_OUT_OF_RESOURCES;
    if (ASOpenObject("Device", &d->attr) != AS_OK) {
        d->attr = nullptr;
        return MFDERR_OUT_OF_RESOURCES;
    }
    d->record_id = g_next_record_id.fetch_add(1);
    if (d->record_id == 0)
        d->record_id = g_next_record_id.fetch_add(1);
    uint32_t id = d->record_id;
    ASWriteAttribute(d->attr, OVAID_DEVICE_RECORD, 0, 3, 4, &id);
    const TableEntry& e = g_table[index];
    uint16_t rc = e.open ? e.open(d.get(), e.argument) : MFDERR_NO_DEVICE;
    if (rc != MFD_OK) {
        if (d->kept_by_module)
            (void)d.release(); // a module thread still runs on it and frees it
        return rc;
    }
    *out = d.release(); // the caller's until MfdCloseDev
    return MFD_OK;
}

// The answer of a device call that ran out of memory.
uint16_t no_memory() {
    return MFDERR_OUT_OF_MEMORY;
}

} // namespace

extern "C" {

uint16_t MfdInitialize(void) {
    for (auto& e : g_table)
        e = TableEntry{};
    g_count = 0;
    return MFD_OK;
}

uint16_t MfdShutdown(void) {
    return MFD_OK;
}

uint16_t MfdRegisterDevice(MfdOpenRoutine open, uint32_t argument) {
    if (g_count >= kMaxDevices)
        return MFDERR_TOO_MANY_DEVICES;
    g_table[g_count].open = open;
    g_table[g_count].argument = argument;
    ++g_count;
    return MFD_OK;
}

uint16_t MfdOpenDev(uint16_t index, MfdDeviceRecord** out) {
    if (!out)
        return MFDERR_INVALID_PARAMETER;
    if (index >= g_count)
        return MFDERR_NO_DEVICE;
    if (ReadProfileInt("Setup", "DisableDevice", 0) != 0)
        return MFDERR_NO_DEVICE;
    return orvl::osglue::guarded([&] { return open_device(index, out); },
                                 [] { return uint16_t(MFDERR_OUT_OF_MEMORY); });
}

uint16_t MfdCloseDev(MfdDeviceRecord* d) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    uint16_t rc = d->CloseDev ? d->CloseDev(d) : MFD_OK;
    // A module thread that still runs on the record frees it when it ends.
    if (!d->kept_by_module)
        free_record(d);
    return rc;
}

uint16_t MfdQueryDevCap(MfdDeviceRecord* d, uint16_t id, void* buffer, uint16_t size,
                        uint16_t* out_length) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            return d->QueryDevCap ? d->QueryDevCap(d, id, buffer, size, out_length)
                                  : MFDERR_CAP_NOT_RECOGNIZED;
        },
        no_memory);
}

uint16_t MfdSetDevCap(MfdDeviceRecord* d, uint16_t id, const void* value, uint16_t size) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            return d->SetDevCap ? d->SetDevCap(d, id, value, size) : MFDERR_CAP_NOT_RECOGNIZED;
        },
        no_memory);
}

uint16_t MfdQueryStatus(MfdDeviceRecord* d, uint16_t id, void* buffer, uint16_t size,
                        uint16_t* out_length) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            return d->QueryStatus ? d->QueryStatus(d, id, buffer, size, out_length)
                                  : MFDERR_STAT_NOT_RECOGNIZED;
        },
        no_memory);
}

} // extern "C"
