// Job records, the job-level forwarding calls and the generic parameter slots.
#include "deviceshim/deviceshim.h"
#include "osglue/boundary.h"

#include <memory>

namespace {

// Copies a text into a slot of capacity n: at most n-1 characters and a
// terminator.
void copy_text(char* slot, size_t n, const char* text) {
    // At most n-1 characters are taken, so the terminator has a place: 40 characters into the 21
    // bytes of text205 leave 20. A null text empties the slot. Bytes after the terminator keep
    // what they held before.
    size_t i = 0;
    if (text)
        for (; i + 1 < n && text[i]; ++i)
            slot[i] = text[i];
    slot[i] = 0;
}

// Copies a slot's text into the caller's buffer of capacity n characters.
void read_text(const char* slot, size_t slot_size, void* out, uintptr_t n) {
    // A capacity of 0 leaves no room even for the terminator, so the buffer stays as it was;
    // generic_get still answers MFD_OK.
    if (!out || n == 0)
        return;
    char* o = static_cast<char*>(out);
    size_t i = 0;
    // Two limits hold: the caller's capacity less one, and the slot's own size, so a slot that a
    // module filled to its last byte is not read past its end.
    for (; i + 1 < n && i < slot_size && slot[i]; ++i)
        o[i] = slot[i];
    o[i] = 0;
}

// Numbers go out as four bytes whatever the slot's width, so the caller needs room for a u32 even
// for the byte slot 40. A null address is skipped without an error.
void put_u32(void* out, uint32_t v) {
    if (out)
        memcpy(out, &v, 4);
}

// Gives the slot and, in *n, its capacity with the terminator. For other ids the result is null
// and *n is left alone. Ids 105 and 200 are one slot, so setting either changes both.
char* text_slot(MfdJobRecord* j, uint32_t id, size_t* n) {
    switch (id) {
    case 105:
    case 200:
        *n = sizeof j->text105;
        return j->text105;
    case 201:
        *n = sizeof j->text201;
        return j->text201;
    case 204:
        *n = sizeof j->text204;
        return j->text204;
    case 205:
        *n = sizeof j->text205;
        return j->text205;
    case 206:
        *n = sizeof j->text206;
        return j->text206;
    case 209:
        *n = sizeof j->text209;
        return j->text209;
    case 202:
        *n = sizeof j->text202;
        return j->text202;
    default:
        return nullptr;
    }
}

uint32_t* pair_slot(MfdJobRecord* j, uint32_t id) {
    switch (id) {
    case 100:
        return j->p100;
    case 101:
        return j->p101;
    case 102:
        return j->p102;
    default:
        return nullptr;
    }
}

// Includes 203, which can be read through this lookup but which generic_set refuses to write.
uint32_t* number_slot(MfdJobRecord* j, uint32_t id) {
    switch (id) {
    case 1:
        return &j->p1;
    case 2:
        return &j->p2;
    case 3:
        return &j->p3;
    case 4:
        return &j->p4;
    case 203:
        return &j->p203;
    default:
        return nullptr;
    }
}

// `at` must be the offset MfdFindSetting gave for s. Numbers are cut to the slot's width: 0x102
// into a U8 slot stores 2.
uint16_t set_device_setting(MfdDeviceRecord* d, const MfdSettingSlot* s, size_t at,
                            uintptr_t value) {
    uint8_t* p = d->settings + at;
    switch (s->kind) {
    case MFD_SETTING_U8:
        *p = uint8_t(value);
        break;
    case MFD_SETTING_U32: {
        uint32_t v = uint32_t(value);
        // Slots are packed without padding, so a U32 may start at an odd offset: 11007 follows
        // 129+31+129+1+1 bytes and starts at 291. Hence memcpy and not a store through a u32
        // pointer.
        memcpy(p, &v, 4);
        break;
    }
    case MFD_SETTING_TEXT:
        copy_text(reinterpret_cast<char*>(p), s->size, reinterpret_cast<const char*>(value));
        break;
    case MFD_SETTING_RAW:
        // A null text simply empties its slot, but a raw value has no such empty form: the caller
        // must supply all s->size bytes.
        if (!value)
            return MFDERR_INVALID_PARAMETER;
        memcpy(p, reinterpret_cast<const void*>(value), s->size);
        break;
    }
    return MFD_OK;
}

// The order of the lookups matters: refused ids are answered before text_slot is asked, because
// 202 and 204 do have text slots and would otherwise be written. Device settings come last.
uint16_t generic_set(MfdJobRecord* j, uint32_t id, uintptr_t value, uintptr_t value2) {
    if (uint32_t* n = number_slot(j, id)) {
        if (id == 203)
            return MFDERR_PARAM_READ_ONLY;
        *n = uint32_t(value);
        return MFD_OK;
    }
    if (uint32_t* p = pair_slot(j, id)) {
        p[0] = uint32_t(value);
        p[1] = uint32_t(value2);
        return MFD_OK;
    }
    if (id >= 300 && id <= 307) {
        uint32_t v = uint32_t(value);
        // Ids do not follow the byte order: 302 lies at offset 8, 303 at 16 and 306 at 12. The
        // write changes the text read under 105 and 200.
        memcpy(j->text105 + kMfdOverlayOffset[id - 300], &v, 4);
        return MFD_OK;
    }
    switch (id) {
    case 40:
        j->p40 = uint8_t(value);
        return MFD_OK;
    case 106: {
        uint16_t v = uint16_t(value);
        memcpy(j->text201, &v, 2);
        return MFD_OK;
    }
    case 208:
        j->p208 = uint16_t(value);
        return MFD_OK;
    case 202:
    case 103:
    case 104:
        return MFDERR_PARAM_READ_ONLY;
    // Both have a slot that generic_get reads, yet setting them is answered as if the id were
    // unknown.
    case 204:
    case 207:
        return MFDERR_PARAM_NOT_RECOGNIZED;
    default:
        break;
    }
    size_t n = 0;
    if (char* t = text_slot(j, id, &n)) {
        copy_text(t, n, reinterpret_cast<const char*>(value));
        return MFD_OK;
    }
    size_t at = 0;
    // These values land in the device record, so jobs on the same device share them and they
    // outlive the job.
    if (const MfdSettingSlot* s = MfdFindSetting(id, &at)) {
        if (!j->device)
            return MFDERR_INVALID_HANDLE;
        return set_device_setting(j->device, s, at, value);
    }
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

// out2 changes meaning with the id: the address of the second number for a pair, the buffer's
// capacity for a text. Device settings are not looked up here, so their ids end as not recognized.
uint16_t generic_get(MfdJobRecord* j, uint32_t id, void* out, uintptr_t out2) {
    if (uint32_t* n = number_slot(j, id)) {
        put_u32(out, *n);
        return MFD_OK;
    }
    if (uint32_t* p = pair_slot(j, id)) {
        put_u32(out, p[0]);
        put_u32(reinterpret_cast<void*>(out2), p[1]);
        return MFD_OK;
    }
    if (id >= 300 && id <= 307) {
        uint32_t v;
        memcpy(&v, j->text105 + kMfdOverlayOffset[id - 300], 4);
        put_u32(out, v);
        return MFD_OK;
    }
    switch (id) {
    case 40:
        put_u32(out, j->p40);
        return MFD_OK;
    case 106: {
        uint16_t v;
        memcpy(&v, j->text201, 2);
        put_u32(out, v);
        return MFD_OK;
    }
    case 208:
        put_u32(out, j->p208);
        return MFD_OK;
    case 207:
        put_u32(out, j->p207);
        return MFD_OK;
    default:
        break;
    }
    size_t n = 0;
    if (const char* t = text_slot(j, id, &n)) {
        read_text(t, n, out, out2);
        return MFD_OK;
    }
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

// A new job of `kind` on d, opened by the device's module, in *out.
uint16_t open_job(MfdDeviceRecord* d, uint32_t kind, MfdJobRecord** out) {
    // make_unique zeroes the record: parameters start at 0, texts empty, and a routine the module
    // does not place stays null, which the forwarding calls test for. If OpenJob refuses or
    // throws, the pointer frees the record without CloseJob being called.
    auto j = std::make_unique<MfdJobRecord>();
    // Device and kind are filled in before OpenJob, so the module can choose its routines, or
    // refuse, by them.
    j->device = d;
    j->kind = kind;
    if (!d->OpenJob)
        return MFDERR_INTERNAL_FAULT;
    uint16_t rc = d->OpenJob(j.get());
    // *out is not touched on failure.
    if (rc != MFD_OK)
        return rc;
    *out = j.release(); // the caller's until MfdCloseJob
    return MFD_OK;
}

// The answer of a job call that ran out of memory.
uint16_t no_memory() {
    return MFDERR_OUT_OF_MEMORY;
}

} // namespace

extern "C" {

uint16_t MfdOpenJob(MfdDeviceRecord* d, uint32_t kind, MfdJobRecord** out) {
    if (!d)
        return MFDERR_INVALID_HANDLE;
    if (!out)
        return MFDERR_INVALID_PARAMETER;
    return orvl::osglue::guarded([&] { return open_job(d, kind, out); },
                                 [] { return uint16_t(MFDERR_OUT_OF_MEMORY); });
}

uint16_t MfdCloseJob(MfdJobRecord* j) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    uint16_t rc = j->CloseJob ? j->CloseJob(j) : MFD_OK;
    // The record goes whatever CloseJob answered, so the handle is dead even after an error code.
    delete j;
    return rc;
}

uint16_t MfdSetParam(MfdJobRecord* j, uint32_t id, uintptr_t value, uintptr_t value2) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // Any code but MFD_OK sends the parameter on to the generic slots, and the caller then
            // sees their answer and not the module's. An exception does not take this path: it
            // ends the call with no_memory.
            if (j->SetParam && j->SetParam(j, id, value, value2) == MFD_OK)
                return MFD_OK;
            return generic_set(j, id, value, value2);
        },
        no_memory);
}

uint16_t MfdGetParam(MfdJobRecord* j, uint32_t id, void* out, uintptr_t out2) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // Same rule as for setting: the generic slot answers whenever the module does not
            // return MFD_OK.
            if (j->GetParam && j->GetParam(j, id, out, out2) == MFD_OK)
                return MFD_OK;
            return generic_get(j, id, out, out2);
        },
        no_memory);
}

uint16_t MfdStartPage(MfdJobRecord* j) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t { return j->StartPage ? j->StartPage(j) : MFD_OK; }, no_memory);
}

uint16_t MfdEndPage(MfdJobRecord* j) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded([&]() -> uint16_t { return j->EndPage ? j->EndPage(j) : MFD_OK; },
                                 no_memory);
}

uint16_t MfdTransferData(MfdJobRecord* j, ZCBuffer* ring) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    if (!ring)
        return MFDERR_INVALID_PARAMETER;
    // A job without a transfer routine moves no data: the pump on the other
    // side of the ring would wait for ever, so the transfer is refused.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            return j->TransferData ? j->TransferData(j, ring) : MFDERR_FNC_NOT_SUPPORTED;
        },
        no_memory);
}

uint16_t MfdQueryJobStatus(MfdJobRecord* j, uint16_t id, void* buffer, uint16_t size,
                           uint16_t* out_length) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // Without a routine neither buffer nor out_length is written, although the answer is
            // MFD_OK.
            return j->QueryJobStatus ? j->QueryJobStatus(j, id, buffer, size, out_length) : MFD_OK;
        },
        no_memory);
}

uint16_t MfdAbortJob(MfdJobRecord* j) {
    if (!j)
        return MFDERR_INVALID_HANDLE;
    return orvl::osglue::guarded(
        [&]() -> uint16_t { return j->AbortJob ? j->AbortJob(j) : MFD_OK; }, no_memory);
}

} // extern "C"
