// Devices: the device record, creation, single attribute instances, the
// lookup of the server's device, its state and its fax resolutions; and the
// object delete shared by devices, documents, jobs and log entries.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"
#include "osglue/profile.h"

#include <cstring>

using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

// Serves the C entry points for device objects on the connected server: whole records, single
// attribute instances, deletion by id and questions about the server's own device. Whole records
// go through shared record calls driven by the field table here, which pairs each attribute with
// its place and size in the caller's record. Questions about the device check the connection,
// search the server object for device ids, then open the device found and read from it. The
// attribute and state calls keep no handle: they open an object, use it and close it again.
std::vector<Field> device_fields(DsaDeviceRecord* r) {
    return {
        {OVAID_GIVEN_NAME, FieldKind::Text, r->name, sizeof r->name},
        {OVAID_COMMENTS, FieldKind::Text, r->comment, sizeof r->comment},
        {OVAID_DEVICE_VALUE_A, FieldKind::U32, &r->value_a, 4},
        {OVAID_DEVICE_VALUE_B, FieldKind::U32, &r->value_b, 4},
        {OVAID_DEVICE_TEXT, FieldKind::Text, r->text, sizeof r->text},
        {OVAID_MAC_ADDRESS, FieldKind::Raw, r->address, sizeof r->address},
    };
}

// One attribute instance call: the connection checked, a length and the
// value (or the buffer of a read) required; then the object opened by id,
// the one attribute request done and the object closed again.
DsaResult one_instance(uint32_t object_id, uint8_t access, uint8_t operation, uint32_t attribute,
                       uint32_t index, uint8_t type, uint16_t length, const void* value,
                       void* buffer) {
    if (DsaResult rc = check_connection())
        return rc;
    // A read is told from a write by `buffer`: when it is given, `value` is not looked at.
    if (length == 0 || !(buffer ? buffer : value))
        return DSAERR_INVALID_PARAMETER;
    ObjectHandle h = 0;
    if (open_by_id(object_id, OBJ_CLASS_ANY, access, 0, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    uint16_t rc;
    // The read passes null for the type and length it could get back, so the caller learns
    // neither. The caller's `type` is used on the write path only.
    if (buffer)
        rc = ck(
            NW_OVObjReadAttribute(conn(), h, attribute, index, length, nullptr, nullptr, buffer));
    else
        rc = ck(NW_OVObjWriteAttribute(conn(), h, operation, type, attribute, index,
                                       operation == OBJ_ATTR_DELETE ? 0 : length, value));
    // Closed before the status is judged, so a failed request does not leave the object open. The
    // exact status is dropped and becomes the database fault.
    close_handle(h);
    return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
}

// On success the caller owns the handle and ends it with close_handle. A failed open is the
// internal fault here, not the database fault that read_device_u32 gives for a device.
DsaResult open_server(ObjectHandle* h) {
    return open_by_id(OBJID_SERVER, OBJ_CLASS_SERVER, 1, 0, h) == OBJ_OK ? 0
                                                                         : DSAERR_INTERNAL_FAULT;
}

// The single device listed by the server (attribute 6005). With several,
// the first is reported.
DsaResult find_device(uint32_t* id) {
    ObjectHandle server = 0;
    if (DsaResult rc = open_server(&server))
        return rc;
    // The enumeration runs on the open server handle, so it has to be ended before that handle is
    // closed.
    uint32_t enumeration = 0;
    if (ck(NW_OVObjBeginEnum(conn(), server, OBJ_ENUM_BY_KEY, 0, 4, OVAID_DEVICE_ID, 0,
                             &enumeration)) != OBJ_OK) {
        close_handle(server);
        return DSAERR_INTERNAL_FAULT;
    }
    DsaResult result = 0;
    std::vector<uint32_t> devices;
    // At most ten reads are made, so an enumeration that does not report its end cannot hold the
    // caller. Reaching the limit is not an error: the ids gathered so far are used.
    for (int i = 0; i < 10 && result == 0; ++i) {
        // There is room for one 12-byte key, so each read is handled as at most one device. Its id
        // is the little-endian word in the last four bytes: 05 00 00 00 there gives device 5.
        uint8_t key[12] = {};
        uint16_t flags = 0;
        uint16_t n = 0;
        if (ck(NW_OVObjReadEnum(conn(), server, enumeration, sizeof key, &flags, nullptr, &n,
                                nullptr, key)) != OBJ_OK) {
            result = DSAERR_INTERNAL_FAULT;
            break;
        }
        if (n >= 1) {
            uint32_t device = load_le32(key, 8);
            ObjectHandle h = 0;
            uint8_t address[18];
            char name[256];
            uint8_t type = 0;
            uint16_t len = 0;
            // A listed device counts only if it opens and both its address and its name can be
            // read; the values themselves are dropped. One device failing this fails the whole
            // search, even when an earlier one passed.
            if (open_by_id(device, OBJ_CLASS_DEVICE, 1, 0, &h) != OBJ_OK ||
                ck(NW_OVObjReadAttribute(conn(), h, OVAID_MAC_ADDRESS, 0, sizeof address, &type,
                                         &len, address)) != OBJ_OK ||
                ck(NW_OVObjReadAttribute(conn(), h, OVAID_GIVEN_NAME, 0, sizeof name, &type, &len,
                                         name)) != OBJ_OK)
                result = DSAERR_INTERNAL_FAULT;
            close_handle(h);
            devices.push_back(device);
        }
        // The end flag is looked at after the key, because the read that carries it may also carry
        // a device.
        if (flags & OBJ_ENUM_END)
            break;
    }
    // Ended after a failed read too. An error in ending it turns an otherwise good search into the
    // internal fault.
    if (ck(NW_OVObjEndEnum(conn(), server, enumeration)) != OBJ_OK && result == 0)
        result = DSAERR_INTERNAL_FAULT;
    close_handle(server);
    if (result != 0)
        return result;
    // A search that worked but found no id is told apart from a fault, and `*id` is left as it
    // was.
    if (devices.empty())
        return DSAERR_DEVICE_NOT_CONNECTED;
    *id = devices.front();
    return 0;
}

// A u32 attribute of a device object: 0, or 18 when it does not open or
// read.
DsaResult read_device_u32(uint32_t device, uint32_t attribute, uint32_t* value) {
    ObjectHandle h = 0;
    if (open_by_id(device, OBJ_CLASS_DEVICE, 1, 0, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    DsaResult rc = read_u32(h, attribute, 0, value);
    close_handle(h);
    return rc;
}

// The start of a question about the server's device: the output required,
// the connection checked, then the device found.
DsaResult device_question(const void* out, uint32_t* device) {
    // The null check comes first, so a bad argument is reported even without a connection. It also
    // lets DsaGetDeviceID pass one pointer as both `out` and `device`: it is known to be non-null
    // by the time find_device writes through it.
    if (!out)
        return DSAERR_INVALID_PARAMETER;
    if (DsaResult rc = check_connection())
        return rc;
    return find_device(device);
}

// The server's device-id instance `index` read on the open server: the raw
// status (0x8014 when there is none).
uint16_t read_server_device_id(ObjectHandle server, uint32_t index) {
    // The value read is scratch and is dropped with the buffer; the callers want only the status,
    // which tells whether the instance can be read.
    std::vector<uint8_t> buffer(256);
    return ck(NW_OVObjReadAttribute(conn(), server, OVAID_DEVICE_ID, index, 256, nullptr, nullptr,
                                    buffer.data()));
}

// Answers a question whose reply is one u32 of the server's device. The value goes through a
// local, so `*out` changes only when the search, the open and the read have all succeeded.
DsaResult device_u32(uint32_t attribute, uint32_t* out) {
    uint32_t device = 0;
    if (DsaResult rc = device_question(out, &device))
        return rc;
    uint32_t v = 0;
    DsaResult rc = read_device_u32(device, attribute, &v);
    if (rc == 0)
        *out = v;
    return rc;
}

} // namespace

// Turns dots per inch into a resolution code: a single bit for a listed resolution, otherwise the
// number itself with the top bit set. So 200 gives 2, 204 gives 128, and 150, which is not listed,
// gives 0x80000096. The top bit works as a marker only while `dpi` is below 0x80000000.
uint32_t fax_dpi_to_code(uint32_t dpi) {
    static const struct {
        uint32_t code, dpi;
    } table[] = {{1, 100},  {2, 200},   {4, 240},   {8, 300},  {16, 360},   {32, 400},
                 {64, 600}, {128, 204}, {256, 406}, {512, 98}, {1024, 196}, {2048, 391}};
    // Three codes are reached from two neighbouring numbers: 97 or 98 gives 512, 195 or 196 gives
    // 1024, 391 or 392 gives 2048. Without these tests the numbers missing from the table would
    // take the top-bit form, 97 becoming 0x80000061.
    if (dpi == 97)
        return 512;
    if (dpi == 195)
        return 1024;
    if (dpi == 392)
        return 2048;
    for (const auto& e : table)
        if (e.dpi == dpi)
            return e.code;
    return 0x80000000u + dpi;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

// Create, read and write share device_fields, so a field added to that table takes part in all
// three.
extern "C" DsaResult DsaCreateDevice(const DsaDeviceRecord* record, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return create_record_call(OBJ_CLASS_DEVICE, record, id, device_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

namespace {
// The class of the object is not passed on, so the id alone decides what is deleted, whichever of
// the entry points below is called.
DsaResult object_delete(uint32_t id) {
    if (DsaResult rc = check_connection())
        return rc;
    return delete_by_id(id);
}
} // namespace

extern "C" DsaResult DsaDeleteDevice(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return object_delete(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}
extern "C" DsaResult DsaDeleteDocument(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return object_delete(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}
extern "C" DsaResult DsaDeleteLogEntry(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return object_delete(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadDeviceAttributes(uint32_t device_id, DsaDeviceRecord* record,
                                             DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return read_record_call(device_id, record, lock, ClearRecord::YES, device_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The lock takes the place of an object id here, so the caller must already hold one, such as the
// lock DsaReadDeviceAttributes hands out.
extern "C" DsaResult DsaWriteDeviceAttributes(DsaLock* lock, const DsaDeviceRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return write_record_call(lock, OBJ_CLASS_DEVICE, record, OnWriteFailure::KEEP_LOCK,
                                     device_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

namespace {
// The boundary of the three attribute-instance calls around one_instance.
DsaResult instance_call(uint32_t object_id, uint8_t access, uint8_t operation, uint32_t attribute,
                        uint32_t index, uint8_t type, uint16_t length, const void* value,
                        void* buffer) noexcept {
    // The function is noexcept, so an exception that got past guarded_call would end the process
    // instead of unwinding into a C caller.
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return one_instance(object_id, access, operation, attribute, index, type, length, value,
                                buffer);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
} // namespace

// Opens with access 3, as the delete does, where a read uses 1. The null buffer is what sends
// one_instance down its write path.
extern "C" DsaResult DsaSetDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                                      uint8_t value_type, uint16_t length, const void* value) {
    return instance_call(object_id, 3, OBJ_ATTR_WRITE, attribute, index, value_type, length, value,
                         nullptr);
}

// Operation 0 is a filler, since the read path does not use it. `value_type` has no effect on a
// read either, and `buffer` must have room for `length` bytes.
extern "C" DsaResult DsaGetDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                                      uint8_t value_type, uint16_t length, void* buffer) {
    return instance_call(object_id, 1, 0, attribute, index, value_type, length, nullptr, buffer);
}

// A delete is a write request with another operation. The caller must still pass a non-null value
// and a non-zero length to get through the check in one_instance, although the length goes out as
// 0.
extern "C" DsaResult DsaDeleteDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                                         uint8_t value_type, uint16_t length, const void* value) {
    return instance_call(object_id, 3, OBJ_ATTR_DELETE, attribute, index, value_type, length, value,
                         nullptr);
}

extern "C" DsaResult DsaGetDeviceID(uint32_t* id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return device_question(id, id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

// Looks among the children of the root object instead of the server's own list, so it may name a
// device that DsaGetDeviceID does not report. With several, the first is taken.
extern "C" DsaResult DsaGetAnyDeviceID(uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!id)
                return DSAERR_INVALID_PARAMETER;
            // The connection error is not passed on: unlike the calls around it, this one turns a
            // missing connection into the internal fault.
            if (check_connection() != 0)
                return DSAERR_INTERNAL_FAULT;
            std::vector<uint32_t> devices;
            DsaResult rc = children_of(OBJ_CLASS_DEVICE, OBJID_ROOT, &devices);
            if (rc != 0)
                return DSAERR_INTERNAL_FAULT;
            if (devices.empty())
                return DSAERR_DEVICE_NOT_CONNECTED;
            *id = devices.front();
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The device id doubles as the instance index of the server's device-id attribute, so whether that
// instance can be read answers the question. Only the status for a missing instance means not
// connected; other failures are faults.
extern "C" DsaResult DsaCheckIfDeviceConnected(uint32_t device_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (DsaResult rc = open_server(&h))
                return rc;
            uint16_t rc = 0;
            {
                // The inner block makes the guard close the server before the status is judged.
                // The guard also covers a throw from the read, whose buffer is allocated.
                OnExit close([&] { close_handle(h); });
                rc = read_server_device_id(h, device_id);
            }
            if (rc == OBJ_OK)
                return 0;
            return rc == 0x8014 ? DSAERR_DEVICE_NOT_CONNECTED : DSAERR_INTERNAL_FAULT;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDeviceStatus(uint32_t* status) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!status)
                return DSAERR_INVALID_PARAMETER;
            *status = 0;
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            if (DsaResult rc = open_server(&h))
                return rc;
            OnExit close([&] { close_handle(h); });
            DsaResult result = 0;
            uint16_t rc = read_server_device_id(h, 0);
            // With no device-id instance the server is asked for its disconnect error. If that is
            // missing as well, the call still succeeds and the status stays 0.
            if (rc == 0x8014) {
                uint8_t b[4] = {};
                rc = ck(NW_OVObjReadAttribute(conn(), h, OVAID_DEVICE_DISCONNECT_ERR, 0, 4, nullptr,
                                              nullptr, b));
                if (rc == OBJ_OK)
                    *status = load_le32(b);
                else if (rc != 0x8014)
                    result = DSAERR_INTERNAL_FAULT;
            } else if (rc != OBJ_OK) {
                result = DSAERR_INTERNAL_FAULT;
            }
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDeviceType(uint32_t* type) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return device_u32(OVAID_DEVICE_TYPE, type); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetDeviceActivity(uint32_t* activity) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult { return device_u32(OVAID_ACTIVITY_FLAGS, activity); },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Fills the list with at most `capacity` resolutions of the server's device. When the search for
// the device fails, its error is returned with `list` and `count` untouched.
extern "C" DsaResult DsaGetDeviceFaxResolutions(DsaFaxResolution* list, uint16_t capacity,
                                                uint16_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            uint32_t device = 0;
            if (DsaResult rc = device_question(list, &device))
                return rc;
            uint32_t type = 0;
            // A device whose type is 0 or cannot be read gets one entry built from the profile.
            // The call still returns the not-connected code, so that code does not prove the list
            // was left alone. With capacity 0 nothing is written, `count` included.
            if (read_device_u32(device, OVAID_DEVICE_TYPE, &type) != 0 || type == 0) {
                if (capacity == 0)
                    return DSAERR_DEVICE_NOT_CONNECTED;
                // Without a profile entry the default 200 becomes code 2. The cast keeps the low
                // 16 bits of the setting, so it cannot reach the top bit that marks an unlisted
                // resolution.
                list[0].x_resolution =
                    fax_dpi_to_code(uint16_t(ReadProfileInt("Device", "FaxXRes", 200)));
                list[0].y_resolution =
                    fax_dpi_to_code(uint16_t(ReadProfileInt("Device", "FaxYRes", 200)));
                list[0].line_width = uint16_t(ReadProfileInt("Device", "FaxWidth", 1728));
                list[0].kind = 1;
                if (count)
                    *count = 1;
                return DSAERR_DEVICE_NOT_CONNECTED;
            }
            DsaAttrSet* set = nullptr;
            uint16_t keys = 0;
            if (DsaResult rc =
                    DsaEstablishAttributeSet(device, 8, OVAID_FAX_PAGE_RES, 0, &set, &keys))
                return rc;
            // The list is cut to the caller's room: with 5 keys and a capacity of 3, three
            // instances are read and `count` does not tell of the other two.
            uint16_t n = keys < capacity ? keys : capacity;
            DsaResult result = 0;
            ObjectHandle h = 0;
            if (open_by_id(device, OBJ_CLASS_DEVICE, 1, 0, &h) != OBJ_OK) {
                result = DSAERR_DATABASE_FAULT;
                n = 0;
            } else {
                for (uint16_t i = 0; i < n; ++i) {
                    OVENUM_ATTR_KEY key{};
                    DsaGetAttribute(set, i, &key);
                    uint8_t b[24] = {};
                    uint8_t vt = 0;
                    uint16_t len = 0;
                    // An instance must be a structure of exactly 24 bytes, six little-endian u32
                    // values. Another type or length is a fault and leaves this entry unwritten.
                    if (ck(NW_OVObjReadAttribute(conn(), h, OVAID_FAX_PAGE_RES, key.index, sizeof b,
                                                 &vt, &len, b)) != OBJ_OK ||
                        vt != OV_TYPE_STRUCT || len != sizeof b) {
                        result = DSAERR_DATABASE_FAULT;
                        break;
                    }
                    list[i] =
                        DsaFaxResolution{load_le32(b, 0),  load_le32(b, 4),  load_le32(b, 8),
                                         load_le32(b, 12), load_le32(b, 16), load_le32(b, 20)};
                }
                close_handle(h);
            }
            if (count)
                *count = n;
            // Both the failed open and the reading loop come through here, so the set is released
            // on either path.
            DsaReleaseAttrSet(set);
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
