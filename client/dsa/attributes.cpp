// Attribute access: the single- and multi-attribute building blocks, the
// busy retry, server data and resources, well-known ids and the indexing
// relay.
#include "dsa/doc_internal.h"

#include "dsa/internal.h"
#include "osglue/boundary.h"

#include "corekit/byteorder.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remotewrap/remotewrap.h"

#include <strings.h>

#include <cstring>

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

namespace orvl::dsa {
namespace {

// The fields as indexed fields of index 0, for the one multi-attribute
// request builder of the library.
std::vector<IField> indexed(const std::vector<Field>& fields) {
    // Only the descriptors are copied. Each ptr still refers to the caller's storage, so a read
    // lands straight in the caller's variables and that storage must stay alive until the request
    // is done.
    std::vector<IField> out;
    out.reserve(fields.size());
    for (const Field& f : fields)
        out.push_back(IField{f.attribute, 0, f.kind, f.ptr, f.size});
    return out;
}

} // namespace

// U32, U16 and Text have wire types of their own. Raw and Time both fall to the default and travel
// as a struct, so a new kind that is not listed here would do the same.
uint8_t field_wire_type(FieldKind k) {
    switch (k) {
    case FieldKind::U32:
        return OV_TYPE_DWORD;
    case FieldKind::U16:
        return OV_TYPE_WORD;
    case FieldKind::Text:
        return OV_TYPE_STRING;
    default:
        return OV_TYPE_STRUCT;
    }
}

// The size passed in counts only for Text and Raw. U32, U16 and Time have fixed wire widths, so a
// Time field occupies 16 bytes whatever the size of the OvDatetime in memory.
uint16_t field_wire_size(FieldKind kind, uint16_t size) {
    switch (kind) {
    case FieldKind::U32:
        return 4;
    case FieldKind::U16:
        return 2;
    case FieldKind::Time:
        return 16;
    default:
        return size;
    }
}

// The field's value in wire form; a text is cut inside its buffer width and
// always carries its terminator.
std::vector<uint8_t> field_encode(FieldKind kind, const void* ptr, uint16_t size) {
    // The length of the returned vector is the length to send. For U32, U16 and Time it matches
    // field_wire_size, while a Text is usually shorter than its buffer because only the characters
    // and one terminator are kept.
    std::vector<uint8_t> v;
    switch (kind) {
    case FieldKind::U32:
        v.resize(4);
        store_le32(v, 0, *static_cast<const uint32_t*>(ptr));
        break;
    case FieldKind::U16: {
        v.resize(2);
        store_le16(v, 0, *static_cast<const uint16_t*>(ptr));
        break;
    }
    case FieldKind::Text: {
        const char* t = static_cast<const char*>(ptr);
        // strnlen keeps the scan inside the buffer even when no terminator is there. With size 8
        // and ten characters stored, n is 8, is lowered to 7, and the result is 7 characters plus
        // the zero, 8 bytes in all. With "abc" in the same buffer the result is 4 bytes.
        size_t n = strnlen(t, size);
        if (n >= size)
            n = size - 1;
        v.assign(t, t + n);
        v.push_back(0);
        break;
    }
    case FieldKind::Raw:
        v.assign(static_cast<const uint8_t*>(ptr), static_cast<const uint8_t*>(ptr) + size);
        break;
    case FieldKind::Time:
        v.resize(16);
        OvDatetimePack(static_cast<const OvDatetime*>(ptr), v.data());
        break;
    }
    return v;
}

// Reverse of field_encode, but it reports nothing: a number or time whose length is not exactly
// the expected one is dropped and the destination keeps its earlier value. Callers that need to
// notice this must preset the destination.
void field_decode(FieldKind kind, void* ptr, uint16_t size, const uint8_t* b, uint16_t len) {
    switch (kind) {
    case FieldKind::U32:
        if (len == 4)
            *static_cast<uint32_t*>(ptr) = load_le32({b, 4});
        break;
    case FieldKind::U16:
        if (len == 2)
            *static_cast<uint16_t*>(ptr) = load_le16({b, 2});
        break;
    // The copy is limited by both lengths, and the last byte of the buffer is then forced to zero.
    // With size 8 and 12 bytes received, 8 are copied and the eighth is overwritten, leaving 7
    // characters. Size must be at least 1, since that last byte is written in every case.
    case FieldKind::Text: {
        char* t = static_cast<char*>(ptr);
        size_t n = len < size ? len : size;
        memcpy(t, b, n);
        t[size - 1] = 0;
        break;
    }
    // A value shorter than the field fills only the front, and the rest of the destination is left
    // as it was. A longer one is cut at size.
    case FieldKind::Raw:
        memcpy(ptr, b, len < size ? len : size);
        break;
    case FieldKind::Time:
        if (len == 16)
            OvDatetimeUnpack(b, static_cast<OvDatetime*>(ptr));
        break;
    }
}

// Returns the status itself rather than a DsaResult, because open_with_retry has to tell status 21
// from the other failures.
uint16_t open_by_id(ObjectId id, uint8_t cls, uint8_t access, uint8_t deny, ObjectHandle* handle) {
    return ck(NW_OVObjOpenObject(conn(), handle, OBJ_OPEN_BY_ID, cls, id, 0, access, deny));
}

// Handle 0 means nothing is open, so cleanup paths can call this without testing first. The close
// status is dropped here; use close_object where it matters.
void close_handle(ObjectHandle h) {
    if (h)
        close_object(h);
}

uint16_t close_object(ObjectHandle h) {
    return ck(object_step([h] { return NW_OVObjCloseObject(conn(), h); }));
}

uint16_t poll_job(uint16_t operation, uint32_t wait_ms, uint16_t* job_state, ObjectId* made) {
    return ck(
        object_step([&] { return OVObjPollJob(conn(), operation, wait_ms, job_state, made); }));
}

DsaResult open_with_retry(ObjectId id, uint8_t access, uint8_t deny, ObjectHandle* handle) {
    for (int attempt = 1;; ++attempt) {
        uint16_t rc = open_by_id(id, OBJ_CLASS_ANY, access, deny, handle);
        if (rc == OBJ_OK)
            return 0;
        if (rc != 21)
            return DSAERR_DATABASE_FAULT;
        // Tested before the sleep, so the last failed attempt returns without a useless final
        // pause.
        if (attempt == 20)
            return DSAERR_TIMEOUT;
        orvl::osglue::clock::sleep_ms(500);
    }
}

// Type and length are both checked before the bytes are trusted as a number. The value is assigned
// only on success, so on failure the caller's variable is unchanged.
DsaResult read_u32(ObjectHandle h, uint32_t attribute, uint32_t index, uint32_t* value) {
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (ck(NW_OVObjReadAttribute(conn(), h, attribute, index, 4, &type, &len, b)) != OBJ_OK ||
        type != OV_TYPE_DWORD || len != 4)
        return DSAERR_DATABASE_FAULT;
    *value = load_le32(b);
    return 0;
}

DsaResult write_u32(ObjectHandle h, uint32_t attribute, uint32_t index, uint32_t value) {
    uint8_t b[4];
    store_le32(b, 0, value);
    uint16_t rc = ck(
        NW_OVObjWriteAttribute(conn(), h, OBJ_ATTR_WRITE, OV_TYPE_DWORD, attribute, index, 4, b));
    if (rc == OBJ_OK)
        return 0;
    // Status 0x8020 is kept apart so that callers can tell a server going down from an ordinary
    // failed write.
    return rc == 0x8020 ? DSAERR_SERVER_SHUTTING_DOWN : DSAERR_DATABASE_FAULT;
}

// The size is the full width of the buffer. The length actually read is not asked for, and only
// the type is verified.
DsaResult read_string(ObjectHandle h, uint32_t attribute, uint32_t index, uint16_t size,
                      char* buffer) {
    uint8_t type = 0;
    if (ck(NW_OVObjReadAttribute(conn(), h, attribute, index, size, &type, nullptr, buffer)) !=
            OBJ_OK ||
        type != OV_TYPE_STRING)
        return DSAERR_DATABASE_FAULT;
    return 0;
}

DsaResult write_string(ObjectHandle h, uint32_t attribute, uint32_t index, const char* text) {
    // The terminator is part of the stored value and the wire length is 16 bits wide. The longest
    // accepted text is therefore 65534 characters, giving n = 65535; one more would wrap to 0 in
    // the cast below and is refused here.
    size_t n = strlen(text) + 1;
    if (n > 0xFFFF)
        return DSAERR_INVALID_PARAMETER;
    if (ck(NW_OVObjWriteAttribute(conn(), h, OBJ_ATTR_WRITE, OV_TYPE_STRING, attribute, index,
                                  uint16_t(n), text)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    return 0;
}

DsaResult delete_by_id(ObjectId id) {
    ObjectHandle h = 0;
    if (open_by_id(id, OBJ_CLASS_ANY, 5, 255, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    uint16_t rc = ck(NW_OVObjDeleteObject(conn(), h));
    // Closed whether or not the delete worked. The result depends on the delete status alone.
    close_handle(h);
    return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
}

// Tries the delete through the open handle first. Without a handle, rc starts as a failure so that
// the second route, opening the object again by id, is taken. The handle is closed before that
// route, so the object is not still held open by this caller when it is reopened. An id of 0 means
// none was obtained, and then there is nothing more to try.
void undo_create(ObjectHandle h, ObjectId id) {
    uint16_t rc = h ? ck(NW_OVObjDeleteObject(conn(), h)) : uint16_t(1);
    if (h)
        NW_OVObjCloseObject(conn(), h);
    if (rc != OBJ_OK && id)
        delete_by_id(id);
}

// Works in steps: open a new object, learn its id, write all fields and close in one request. The
// id is handed out only after the write succeeded, so a caller never receives the id of a
// half-filled object.
DsaResult create_with_fields(uint8_t cls, const std::vector<Field>& fields, uint32_t* id) {
    ObjectHandle h = 0;
    if (ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, cls, 0, 0, 255, 255)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    CreateUndo undo(h);
    ObjectId made = 0;
    if (ck(NW_OVObjGetId(conn(), h, &made)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    // The id is given to the guard before the write because that request also closes the handle,
    // after which the id is the remaining way to reach the object.
    undo.made(made);
    if (write_fields(OBJ_MULT_ON_HANDLE | OBJ_MULT_CLOSE, h, 0, 0, fields, nullptr) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    // Must come after the last step that can fail. Each earlier return leaves the guard in force.
    undo.keep();
    *id = made;
    return 0;
}

DsaResult user_by_name(const char* name, uint32_t* id) {
    *id = 0;
    // A null or empty name is not an error: the call succeeds with id 0. Callers must therefore
    // look at the id as well as the result.
    if (!name || !name[0])
        return 0;
    std::vector<uint32_t> users;
    if (children_of(OBJ_CLASS_USER, OBJID_ROOT, &users) != 0)
        return DSAERR_CANNOT_CONNECT;
    for (uint32_t u : users) {
        DsaUserRecord rec{};
        // A user whose record can't be read is skipped, so one bad entry doesn't stop the search.
        // The comparison ignores case and the first match wins.
        if (DsaReadUserAttributes(u, &rec, nullptr) != 0)
            continue;
        if (strcasecmp(rec.nos_name, name) == 0) {
            *id = u;
            return 0;
        }
    }
    // No match gives the same code as a failed listing of the users, so the two can't be told
    // apart from the result.
    return DSAERR_CANNOT_CONNECT;
}

std::string default_object_name() {
    char name[48] = {};
    if (NW_ObjReadRscString(conn(), 17, 0, sizeof name, name) == OBJ_OK) {
        // The last byte is set to zero so that the conversion to std::string stops inside the
        // buffer even if all 48 bytes were filled.
        name[47] = 0;
        if (name[0])
            return name;
    }
    char prefix[48] = {};
    ReadProfileStr("Common", "Untitled Prefix", prefix, sizeof prefix, "???");
    return prefix;
}

OvDatetime now_datetime() {
    OvDatetime d{};
    CUTime t = GetCurrentCUTime();
    ConvertToOvDatetime(&d, &t);
    return d;
}

// The meaning of object depends on mode: create_with_fields passes an open handle with
// OBJ_MULT_ON_HANDLE, while read_record passes an object id with OBJ_MULT_OPEN_BY_ID to
// read_fields. A mismatch compiles silently, since both are plain integers here.
uint16_t write_fields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                      const std::vector<Field>& fields, ObjectHandle* handle) {
    return object_step(
        [&] { return write_ifields(mode, object, access, deny, indexed(fields), handle); });
}

uint16_t read_fields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                     const std::vector<Field>& fields, ObjectHandle* handle) {
    return object_step(
        [&] { return read_ifields(mode, object, access, deny, indexed(fields), handle); });
}

// Without a lock pointer the object is opened, read and closed in a single request. With one, the
// object is opened with wider access and a deny mask, and the handle stays open inside the
// returned lock, which the caller then owns. On failure *lock is null.
DsaResult read_record(ObjectId id, const std::vector<Field>& fields, DsaLock** lock) {
    if (!lock) {
        if (read_fields(OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, id, 1, 0, fields, nullptr) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        return 0;
    }
    *lock = nullptr;
    ObjectHandle h = 0;
    if (read_fields(OBJ_MULT_OPEN_BY_ID, id, 255, 14, fields, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    auto* block = make_handle<Handle<DsaLock>>();
    if (!block) {
        // No lock block exists to carry the handle, so it has to be closed here or the object
        // would stay open with its deny mask in force.
        close_handle(h);
        return DSAERR_OUT_OF_MEMORY;
    }
    block->pub = DsaLock{DSA_SIG_LOCK, id, h};
    *lock = &block->pub;
    return 0;
}

// Looks the pointer up by signature before reading its fields. A cls of 0 accepts a lock on an
// object of any class; otherwise the class taken from the object id must match. Null is returned
// in both failure cases.
DsaLock* valid_lock(DsaLock* lock, uint8_t cls) {
    auto* h = find_handle<Handle<DsaLock>>(lock, DSA_SIG_LOCK);
    if (!h)
        return nullptr;
    if (cls && ObjIdClass(h->pub.object_id) != cls)
        return nullptr;
    return &h->pub;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

// A fixed mapping that needs no connection. An unknown selector sets the id to 0 as well as
// failing, so no stale id is left behind.
extern "C" DsaResult DsaGetWellKnownId(uint32_t selector, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!id)
                return DSAERR_INVALID_PARAMETER;
            switch (selector) {
            case DSA_WK_ROOT:
                *id = OBJID_ROOT;
                return 0;
            case DSA_WK_SYSTEM_USER:
                *id = OBJID_USER_MAIN;
                return 0;
            case DSA_WK_SECOND_USER:
                *id = OBJID_USER_HOLD;
                return 0;
            case DSA_WK_IN_BOX:
                *id = OBJID_IN_BOX;
                return 0;
            case DSA_WK_OUT_BOX:
                *id = OBJID_OUT_BOX;
                return 0;
            case DSA_WK_EVENT_LOG:
                *id = OBJID_EVENT_LOG;
                return 0;
            case DSA_WK_TEMP_FOLDER:
                *id = OBJID_TEMP_FOLDER;
                return 0;
            default:
                *id = 0;
                return DSAERR_INVALID_PARAMETER;
            }
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaIsIdWellKnown(uint32_t id, uint32_t* out) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (out)
                *out = 0;
            return id == OBJID_ROOT ? 0 : DSAERR_INVALID_PARAMETER;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// The class is worked out from the id alone, with no connection check or open. Success therefore
// doesn't show that the object exists.
extern "C" DsaResult DsaGetObjectType(uint32_t id, uint8_t* object_class) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!object_class)
                return DSAERR_INVALID_PARAMETER;
            *object_class = ObjIdClass(id);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetParent(uint32_t id, uint32_t* parent) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!parent)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            ObjectHandle h = 0;
            // Goes through the retry, so this call can block for several seconds while the open
            // keeps returning status 21.
            if (DsaResult rc = open_with_retry(id, 1, 0, &h))
                return rc;
            ObjectId p = 0;
            uint16_t rc = ck(NW_OVObjGetParent(conn(), h, &p));
            // Closed before the status is examined, so the success and failure paths both release
            // the handle. The parent is held in a local until then and reaches the caller only on
            // success.
            close_handle(h);
            if (rc != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            *parent = p;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetServerData(uint32_t attribute, uint32_t index, uint8_t value_type,
                                      uint16_t length, void* buffer) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (length == 0 || !buffer)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            uint8_t status = 0;
            uint16_t got = 0;
            // No item count is passed to the request; the empty second item marks the end of the
            // list and must stay last.
            OVObjReadItem items[2] = {
                {attribute, index, value_type, OBJ_ITEM_REQUIRED, length, &status, &got, buffer},
                {}};
            // The request opens and closes the server object itself, so h needs no close
            // afterwards. The item's own status is tested too, because the request as a whole can
            // succeed without delivering a value for it.
            ObjectHandle h = 0;
            if (ck(NW_OVObjReadMultAttr(conn(), OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, OBJID_SERVER,
                                        1, 0, &h, items)) != OBJ_OK ||
                !(status & OBJ_ITEM_HAS_VALUE))
                return DSAERR_DATABASE_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaSetServerData(uint32_t attribute, uint32_t index, uint8_t value_type,
                                      uint16_t length, const void* value) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (length == 0 || !value)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            // Same shape as the read, with an empty item ending the list. The open asks for access
            // 3 where the read asks for 1.
            OVObjWriteItem items[2] = {
                {OBJ_ATTR_WRITE, value_type, length, attribute, index, value}, {}};
            ObjectHandle h = 0;
            if (ck(NW_OVObjWriteMultAttr(conn(), OBJ_MULT_OPEN_BY_ID | OBJ_MULT_CLOSE, OBJID_SERVER,
                                         3, 0, &h, items)) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetServerMode(uint16_t* mode) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!mode)
                return DSAERR_INVALID_PARAMETER;
            uint8_t b[2] = {};
            // The connection check and error mapping come from DsaGetServerData, whose result is
            // passed on unchanged. The two bytes are little-endian, and *mode is written only when
            // the read succeeded.
            DsaResult rc = DsaGetServerData(OVAID_SERVER_MODE, 0, OV_TYPE_WORD, 2, b);
            if (rc == 0)
                *mode = load_le16(b);
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Returns a yes or no, not a DsaResult. Only a stored value of 2, bytes 02 00, gives 1. A failed
// read, including one with no connection, gives 0, so 0 does not prove that the server is
// reachable.
extern "C" int DsaCheckServerShutDown(void) {
    return orvl::dsa::guarded_call(
        [&]() -> int {
            uint8_t b[2] = {};
            if (DsaGetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, b) != 0)
                return 0;
            return load_le16(b) == 2 ? 1 : 0;
        },
        [] { return 0; });
}

namespace {

// Common path of the resource calls below: check the connection, run f once with the current
// handle, then map its status. Lack of memory keeps its own code and other failures become
// DSAERR_DATABASE_FAULT. Argument checks belong in the callers, before this, so that bad arguments
// are refused without touching the connection.
template <class F> DsaResult resource_call(F f) {
    if (DsaResult rc = check_connection())
        return rc;
    const uint16_t status = f(conn());
    if (status == OBJERR_NO_MEMORY)
        return DSAERR_OUT_OF_MEMORY;
    return status == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
}

} // namespace

extern "C" DsaResult DsaReadRscDword(uint32_t resource, uint32_t index, uint32_t* value) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!value)
                return DSAERR_INVALID_PARAMETER;
            return resource_call(
                [&](OBJ_CONN_HANDLE c) { return NW_ObjReadRscDword(c, resource, index, value); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteRscDword(uint32_t resource, uint32_t index, uint32_t value) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return resource_call(
                [&](OBJ_CONN_HANDLE c) { return NW_ObjWriteRscDword(c, resource, index, value); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadRscString(uint32_t resource, uint32_t index, uint16_t length,
                                      char* buffer) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // The length is the buffer's capacity in bytes. Zero is refused, as such a buffer
            // could not hold even a terminator.
            if (!buffer || length == 0)
                return DSAERR_INVALID_PARAMETER;
            return resource_call([&](OBJ_CONN_HANDLE c) {
                return NW_ObjReadRscString(c, resource, index, length, buffer);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteRscString(uint32_t resource, uint32_t index, const char* text) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!text)
                return DSAERR_INVALID_PARAMETER;
            return resource_call(
                [&](OBJ_CONN_HANDLE c) { return NW_ObjWriteRscString(c, resource, index, text); });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadRscStruct(uint32_t resource, uint32_t index, uint16_t size,
                                      uint16_t* length_read, void* buffer) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!buffer || size == 0)
                return DSAERR_INVALID_PARAMETER;
            return resource_call([&](OBJ_CONN_HANDLE c) {
                // length_read goes straight to the library call; unlike buffer and size, it is not
                // checked here.
                return NW_ObjReadRscStruct(c, resource, index, size, length_read, buffer);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteRscStruct(uint32_t resource, uint32_t index, uint16_t length,
                                       const void* data) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!data || length == 0)
                return DSAERR_INVALID_PARAMETER;
            return resource_call([&](OBJ_CONN_HANDLE c) {
                return NW_ObjWriteRscStruct(c, resource, index, length, data);
            });
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetMaxTransferSize(uint16_t* size) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!size)
                return DSAERR_INVALID_PARAMETER;
            // A length of 0 is taken as failure, and *size is then left unchanged.
            uint16_t n = NW_OVObjGetMaxDataLen(conn());
            if (n == 0)
                return DSAERR_INTERNAL_FAULT;
            *size = n;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaEdmsRequest(const void* request, uint16_t request_length, void* reply,
                                    uint16_t reply_capacity, uint16_t* reply_length) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!request || request_length == 0)
                return DSAERR_INVALID_PARAMETER;
            // The limit is asked for on each request, not cached. With a limit of 512, a request
            // of 512 bytes is sent and one of 513 is refused before anything goes out. Only the
            // request is measured against it; the reply arguments are passed through as given.
            uint16_t max = NW_OVObjGetMaxDataLen(conn());
            if (max == 0)
                return DSAERR_INTERNAL_FAULT;
            if (request_length > max)
                return DSAERR_INVALID_PARAMETER;
            // A failed relay is reported as DSAERR_INTERNAL_FAULT, not as the
            // DSAERR_DATABASE_FAULT that the attribute and resource calls use.
            if (ck(NW_OVObjEdmsRequest(conn(), request, request_length, reply, reply_capacity,
                                       reply_length)) != OBJ_OK)
                return DSAERR_INTERNAL_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
