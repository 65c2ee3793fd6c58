// NW_ObjObject: one open server object with typed attribute access,
// parent, events and enumerations.
#include "remotewrap/remotewrap.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::corekit::store_le16;

} // namespace

// Keeps at most one open object and one enumeration on it, and sends each operation through the
// table of calls in conn_. The open methods meet in open_common, which sets handle_ and id_; Close
// clears both after ending the enumeration. Typed reads go through read_typed, which checks type
// and length, and both ReadEnum forms through read_enum_entries, which decodes the raw entries. An
// object must be open before attributes are read or an enumeration begun. own_connection_ decides
// whether the destructor also disconnects and shuts down.
NW_ObjObject::NW_ObjObject(orvl::remotewrap::ObjectCalls& calls, uint16_t* result) {
    conn_.calls = &calls;
    // Without a result pointer no connection is made: the handle stays null and own_connection_ 0,
    // so the destructor will not disconnect either.
    if (!result)
        return;
    *result = calls.Initialize(OBJ_CLIENT_KIND_WRAPPER);
    if (*result != OBJ_OK)
        return;
    *result = calls.ConnectServer(&conn_.handle);
    // Initialize has already succeeded here, and the destructor skips its Shutdown while
    // own_connection_ is 0, so the failed connect must balance it itself.
    if (*result != OBJ_OK) {
        conn_.handle = nullptr;
        calls.Shutdown();
        return;
    }
    // Set only once both Initialize and ConnectServer have succeeded, because the destructor
    // undoes the two together.
    own_connection_ = 1;
}

NW_ObjObject::~NW_ObjObject() {
    // The object goes first, since closing it still needs the connection.
    Close();
    if (own_connection_) {
        calls().DisconnectServer(conn_.handle);
        calls().Shutdown();
    }
}

ObjectId NW_ObjObject::GetId() {
    // OpenNew and OpenByFilter leave id_ at 0, so the first call after them asks through the table
    // and keeps the answer. A failed query leaves 0 and is tried again on the next call.
    if (id_ == 0 && handle_ != 0) {
        ObjectId id = 0;
        if (calls().GetId(conn_.handle, handle_, &id) == OBJ_OK)
            id_ = id;
    }
    return id_;
}

uint16_t NW_ObjObject::open_common(uint8_t mode, uint8_t cls, ObjectId id, uint32_t filter,
                                   uint8_t access, uint8_t open_flags) {
    // One object at a time: a handle still open would otherwise be lost.
    if (handle_ != 0)
        Close();
    // The handle lands in a local first, so that a failed open leaves handle_ at 0 whatever the
    // call stored.
    orvl::remotewrap::CallHandle h = 0;
    uint16_t rc = calls().OpenObject(conn_.handle, &h, mode, cls, id, filter, access, open_flags);
    if (rc == OBJ_OK) {
        handle_ = h;
        id_ = id;
    }
    return rc;
}

uint16_t NW_ObjObject::Open(ObjectId id, uint8_t access, uint8_t open_flags) {
    return open_common(OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, id, 0, access, open_flags);
}

uint16_t NW_ObjObject::OpenNew(uint8_t cls, uint8_t access, uint8_t open_flags) {
    return open_common(OBJ_OPEN_NEW, cls, 0, 0, access, open_flags);
}

uint16_t NW_ObjObject::OpenByFilter(uint8_t cls, uint32_t filter, uint8_t open_flags) {
    return open_common(OBJ_OPEN_BY_FILTER, cls, 0, filter, OBJ_ACCESS_ALL, open_flags);
}

uint16_t NW_ObjObject::Close() {
    // Must come before the handle is closed, because EndEnum passes handle_ along with the
    // enumeration. Its code is dropped; only the close's code is returned.
    if (enumeration_ != 0)
        EndEnum();
    if (handle_ == 0) {
        id_ = 0;
        return OBJ_OK;
    }
    uint16_t rc = calls().CloseObject(conn_.handle, handle_);
    // Cleared even when the close failed, so the object counts as closed and the destructor does
    // not try the same handle again.
    handle_ = 0;
    id_ = 0;
    return rc;
}

// `size` is the room in the buffer and, with check_length, also the exact length required: a value
// of the right type but 2 bytes long, read with size 4, answers 32. The buffer may already have
// been written when 31 or 32 is returned.
uint16_t NW_ObjObject::read_typed(uint32_t attribute, uint32_t index, uint8_t type, uint16_t size,
                                  void* buffer, bool check_length) {
    uint8_t stored_type = 0;
    uint16_t length = 0;
    uint16_t rc = calls().ReadAttribute(conn_.handle, handle_, attribute, index, size, &stored_type,
                                        &length, buffer);
    if (rc != OBJ_OK)
        return rc;
    if (stored_type != type)
        return OBJERR_WRONG_TYPE;
    if (check_length && length != size)
        return OBJERR_WRONG_LENGTH;
    return OBJ_OK;
}

uint16_t NW_ObjObject::ReadAttrWord(uint32_t attribute, uint32_t index, uint16_t* value) {
    uint8_t b[2];
    uint16_t rc = read_typed(attribute, index, OV_TYPE_WORD, sizeof b, b, true);
    // The caller's value changes only on success; a null pointer still gets the type and length
    // checks. Bytes 34 12 (hex) give 0x1234 on any host.
    if (rc == OBJ_OK && value)
        *value = load_le16(b);
    return rc;
}

uint16_t NW_ObjObject::WriteAttrWord(uint32_t attribute, uint32_t index, uint16_t value) {
    uint8_t b[2];
    store_le16(b, 0, value);
    return calls().WriteAttribute(conn_.handle, handle_, OBJ_ATTR_WRITE, OV_TYPE_WORD, attribute,
                                  index, sizeof b, b);
}

uint16_t NW_ObjObject::ReadAttrDword(uint32_t attribute, uint32_t index, uint32_t* value) {
    uint8_t b[4];
    uint16_t rc = read_typed(attribute, index, OV_TYPE_DWORD, sizeof b, b, true);
    if (rc == OBJ_OK && value)
        *value = load_le32(b);
    return rc;
}

uint16_t NW_ObjObject::WriteAttrDword(uint32_t attribute, uint32_t index, uint32_t value) {
    // Lowest byte first, whatever the host's order: 0x12345678 goes out as 78 56 34 12.
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                    uint8_t(value >> 24)};
    return calls().WriteAttribute(conn_.handle, handle_, OBJ_ATTR_WRITE, OV_TYPE_DWORD, attribute,
                                  index, sizeof b, b);
}

uint16_t NW_ObjObject::ReadAttrStr(uint32_t attribute, uint32_t index, uint16_t size,
                                   char* buffer) {
    // No length check: `size` is only the room here, and a shorter text is a normal answer.
    return read_typed(attribute, index, OV_TYPE_STRING, size, buffer, false);
}

uint16_t NW_ObjObject::WriteAttrStr(uint32_t attribute, uint32_t index, const char* text) {
    if (!text)
        return OBJERR_BAD_PARAMETER;
    size_t length = strlen(text) + 1;
    // The length with its zero must fit in 16 bits, so the longest text has 65534 characters. One
    // more would make 65536, which the cast below would turn into 0.
    if (length > 0xFFFF)
        return OBJERR_BAD_PARAMETER;
    return calls().WriteAttribute(conn_.handle, handle_, OBJ_ATTR_WRITE, OV_TYPE_STRING, attribute,
                                  index, uint16_t(length), text);
}

uint16_t NW_ObjObject::ReadAttrStruct(uint32_t attribute, uint32_t index, uint16_t size,
                                      void* buffer) {
    return read_typed(attribute, index, OV_TYPE_STRUCT, size, buffer, true);
}

uint16_t NW_ObjObject::WriteAttrStruct(uint32_t attribute, uint32_t index, uint16_t size,
                                       const void* data) {
    return calls().WriteAttribute(conn_.handle, handle_, OBJ_ATTR_WRITE, OV_TYPE_STRUCT, attribute,
                                  index, size, data);
}

uint16_t NW_ObjObject::Delete() {
    // The delete needs the open handle, so Close comes after it. Close runs even when the delete
    // failed, so the caller must open the object again before another try.
    uint16_t rc = calls().DeleteObject(conn_.handle, handle_);
    Close();
    return rc;
}

uint16_t NW_ObjObject::Signal(uint32_t event, uint32_t parameter) {
    return calls().SignalEvent(conn_.handle, handle_, event, parameter);
}

uint16_t NW_ObjObject::SetParent(ObjectId parent) {
    return calls().SetParent(conn_.handle, handle_, parent);
}

ObjectId NW_ObjObject::GetParent() {
    if (handle_ == 0)
        return 0;
    ObjectId parent = 0;
    if (calls().GetParent(conn_.handle, handle_, &parent) != OBJ_OK)
        return 0;
    return parent;
}

uint16_t NW_ObjObject::BeginEnum(uint8_t cls) {
    // Only one enumeration number is remembered, so a running one is ended before its number can
    // be overwritten. If the new one fails to begin, none is left active.
    if (enumeration_ != 0)
        EndEnum();
    uint32_t e = 0;
    uint16_t rc = calls().BeginEnum(conn_.handle, handle_, OBJ_ENUM_CHILDREN, cls, 0, 0, 0, &e);
    if (rc == OBJ_OK)
        enumeration_ = e;
    return rc;
}

uint16_t NW_ObjObject::BeginEnum(uint8_t key_form, uint32_t attribute, uint32_t key_value) {
    if (enumeration_ != 0)
        EndEnum();
    uint32_t e = 0;
    uint16_t rc = calls().BeginEnum(conn_.handle, handle_, OBJ_ENUM_BY_KEY, 0, key_form, attribute,
                                    key_value, &e);
    if (rc == OBJ_OK)
        enumeration_ = e;
    return rc;
}

uint16_t NW_ObjObject::EndEnum() {
    if (enumeration_ == 0)
        return OBJ_OK;
    uint16_t rc = calls().EndEnum(conn_.handle, handle_, enumeration_);
    // Forgotten even on failure, so a second EndEnum, or the one in Close, answers OBJ_OK without
    // another call.
    enumeration_ = 0;
    return rc;
}

// Reads entries into a byte buffer of count × entry_size (held within one
// frame) and hands back the raw bytes and the counts.
uint16_t NW_ObjObject::read_enum_entries(uint16_t count, uint16_t entry_size, uint16_t* flags,
                                         uint16_t* word, uint16_t* returned, void* out) {
    if (!out || count == 0)
        return OBJERR_BAD_PARAMETER;
    // Keeps the byte count within the 16-bit buffer size that ReadEnum takes. For 4-byte ids the
    // limit is 65535 / 4 = 16383 entries, for 12-byte keys 5461; both make 65532 bytes. A larger
    // count is cut without an error, so callers must go by `returned`.
    uint32_t wanted = std::min<uint32_t>(count, 0xFFFFu / entry_size);
    std::vector<uint8_t> bytes;
    if (!orvl::osglue::guarded(
            [&] {
                bytes.resize(size_t(wanted) * entry_size);
                return true;
            },
            [] { return false; }))
        return OBJERR_NO_MEMORY;
    uint16_t f = 0, w = 0, n = 0, size = 0;
    uint16_t rc = calls().ReadEnum(conn_.handle, handle_, enumeration_, uint16_t(bytes.size()), &f,
                                   &w, &n, &size, bytes.data());
    if (rc != OBJ_OK)
        return rc;
    // Entries of another size than asked for cannot be handed out as such.
    if (n > 0 && size != entry_size)
        return OBJERR_BAD_REPLY;
    // The two ReadEnum overloads pass only 4 or 12, so the other branch always decodes keys: three
    // little-endian u32 at 0, 4 and 8 of each entry. Entry 2, for example, starts at byte 24.
    if (entry_size == 4) {
        uint32_t* ids = static_cast<uint32_t*>(out);
        for (uint16_t i = 0; i < n; ++i)
            ids[i] = load_le32(bytes, size_t(i) * 4);
    } else {
        OVENUM_ATTR_KEY* keys = static_cast<OVENUM_ATTR_KEY*>(out);
        for (uint16_t i = 0; i < n; ++i) {
            const size_t at = size_t(i) * 12;
            keys[i].object = load_le32(bytes, at);
            keys[i].attribute = load_le32(bytes, at + 4);
            keys[i].index = load_le32(bytes, at + 8);
        }
    }
    // Reached only on success; after an error neither the counts nor `out` have been touched.
    if (flags)
        *flags = f;
    if (word)
        *word = w;
    if (returned)
        *returned = n;
    return OBJ_OK;
}

uint16_t NW_ObjObject::ReadEnum(uint16_t count, uint16_t* flags, uint16_t* word, uint16_t* returned,
                                uint32_t* ids) {
    return read_enum_entries(count, 4, flags, word, returned, ids);
}

uint16_t NW_ObjObject::ReadEnum(uint16_t count, uint16_t* flags, uint16_t* word, uint16_t* returned,
                                OVENUM_ATTR_KEY* keys) {
    // 12 is the size of a key as it arrives, not a sizeof: the entries are decoded field by field,
    // so padding or byte order in OVENUM_ATTR_KEY does not matter.
    return read_enum_entries(count, 12, flags, word, returned, keys);
}
