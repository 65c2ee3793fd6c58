// Object ids, their classes and the well-known objects of the document
// server; the type byte of attribute values; the two id spaces built from
// other numbers (per-user values and the root object's resources).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// u32 id of every server object: class in the top byte, serial below.
typedef uint32_t ObjectId;
// u32 handle of an object opened on the server (opcode 3); not an ObjectId.
typedef uint32_t ObjectHandle;

// Object classes (top byte of an ObjectId).
enum : uint8_t {
    OBJ_CLASS_CLIENT = 0x01,   // client session, created at login
    OBJ_CLASS_SERVER = 0x02,   // the one server object
    OBJ_CLASS_DOCUMENT = 0x03, // documents and jobs
    OBJ_CLASS_ANY = 0x04,      // hint only: open an existing object of any class
    OBJ_CLASS_USER = 0x05,
    OBJ_CLASS_FOLDER = 0x06,
    OBJ_CLASS_COPY_SOURCE = 0x07, // hint only: open a document in order to copy it
    OBJ_CLASS_CONTACT = 0x08,
    OBJ_CLASS_PERMISSION = 0x09,
    OBJ_CLASS_ADDRESS_BOOK = 0x0A,
    OBJ_CLASS_GROUP = 0x0B,
    OBJ_CLASS_LOG_ENTRY = 0x0D,
    OBJ_CLASS_DEVICE = 0x0E,
    OBJ_CLASS_STREAM_JOB = 0x0F,
    OBJ_CLASS_ROOT = 0xFF,
};

// Well-known objects.
enum : uint32_t {
    OBJID_ROOT = 0xFF000000u,
    OBJID_SERVER = 0x02000000u,
    OBJID_USER_MAIN = 0x05000000u, // the fixed user that owns the fixed folders
    OBJID_USER_HOLD = 0x0500000Fu, // the second fixed user
    OBJID_OUT_BOX = 0x06000000u,   // shared Out Box; new fax and print jobs go here
    OBJID_IN_BOX = 0x06000001u,    // system In Box
    OBJID_SCAN = 0x06000002u,
    OBJID_SENT_FAX = 0x06000003u,
    OBJID_TRASH = 0x06000004u,
    OBJID_EVENT_LOG = 0x06000005u,
    OBJID_TEMP_FOLDER = 0x0600000Fu,
    OBJID_PERM_ADMIN = 0x09000000u,     // administrator permission
    OBJID_PERM_FAX_CLERK = 0x09000001u, // fax clerk permission
};

// Class and serial of an id.
static inline uint8_t ObjIdClass(ObjectId id) {
    return (uint8_t)(id >> 24);
}
static inline uint32_t ObjIdSerial(ObjectId id) {
    return id & 0x00FFFFFFu;
}
static inline ObjectId ObjIdMake(uint8_t cls, uint32_t serial) {
    return ((uint32_t)cls << 24) | (serial & 0x00FFFFFFu);
}

// Type byte of one attribute value.
typedef uint8_t AttributeValueType;
enum : uint8_t {
    OV_TYPE_BYTE = 1,   // one byte
    OV_TYPE_WORD = 2,   // u16 little-endian
    OV_TYPE_DWORD = 3,  // u32 little-endian
    OV_TYPE_STRING = 4, // bytes up to and including a zero byte
    OV_TYPE_STRUCT = 5, // raw record of a length agreed per attribute
};

// Per-user values of an object: attribute 0xFFFF0000 + slot, index = user id.
enum : uint32_t { OVAID_PER_USER_BASE = 0xFFFF0000u };
static inline uint32_t OvPerUserAttr(uint16_t slot) {
    return OVAID_PER_USER_BASE + slot;
}

// Resource attributes of the root object: 0xFFFE0000 + the resource id's
// low 16 bits.
enum : uint32_t { OVAID_RESOURCE_BASE = 0xFFFE0000u };
static inline uint32_t OvResourceAttr(uint32_t resource_id) {
    return OVAID_RESOURCE_BASE | (resource_id & 0xFFFFu);
}

#ifdef __cplusplus
}
#endif
