// attrstash: a small in-memory store of named objects with numbered
// attributes, shared by the modules of one process. Writers and readers meet
// through an object's name (matched without regard to case); a module that
// must hear of changes installs a notify callback on its handle. Nothing is
// saved: an object lives while at least one handle on it is open.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ASHandleRec_* ASHandle;
typedef struct ASEnumRec_* ASEnum;

// Results.
enum : uint16_t {
    AS_OK = 0,
    AS_BAD_ARGUMENT = 1, // bad handle or argument
    AS_NOT_INITIALISED = 3,
    AS_NO_MEMORY = 5,
    AS_SYNC_FAILED = 6,
    AS_ENUM_TYPE_1 = 7,       // enumeration type 1 is not offered
    AS_NO_SLOT = 8,           // no free enumeration slot, or unknown enumeration type
    AS_NOT_FOUND = 10,        // attribute not found
    AS_BUFFER_TOO_SMALL = 11, // non-string value longer than the buffer
    AS_SLOT_TIMEOUT = 12,     // no enumeration slot within 60000 ms
    AS_SNAPSHOT_FAILED = 14,
    AS_EXISTS = 15, // ASCreateAttribute: the attribute exists already
};

enum { AS_NAME_MAX = 32, AS_ENUM_SLOTS = 20 };

// Reasons given to a notify callback.
enum : uint16_t { AS_NOTIFY_WRITE = 1, AS_NOTIFY_DELETE = 2 };

typedef void (*ASNotifyCallback)(ASHandle handle, uint32_t id, uint32_t index, uint16_t reason);

uint16_t ASInitialize(void);
uint16_t ASShutdown(void);

uint16_t ASOpenObject(const char* name, ASHandle* out);
// Also ends the enumerations begun through the handle.
uint16_t ASCloseObject(ASHandle handle);

uint16_t ASWriteAttribute(ASHandle handle, uint32_t id, uint32_t index, uint8_t type,
                          uint16_t length, const void* value);
uint16_t ASCreateAttribute(ASHandle handle, uint32_t id, uint32_t index, uint8_t type,
                           uint16_t length, const void* value);
// A string (type 4) longer than the buffer is cut to the buffer (no
// terminator added) and gives 0; other values give 11 and copy nothing.
// *type and *length (the stored length) are set whenever the value exists.
uint16_t ASReadAttribute(ASHandle handle, uint32_t id, uint32_t index, uint16_t buffer_length,
                         uint8_t* type, uint16_t* length, void* buffer);
uint16_t ASDeleteAttribute(ASHandle handle, uint32_t id, uint32_t index);

// The callback hears writes and deletes made through every handle of the
// object, on the writer's thread, after the store's lock is released.
uint16_t ASSetNotifyCallback(ASHandle handle, ASNotifyCallback callback);

// Type 2 lists the attribute keys of the object in the order they were
// made; an id filter other than 0 takes only that attribute id.
uint16_t ASObjBeginEnum(ASHandle handle, uint8_t type, uint32_t value, uint32_t caller,
                        uint32_t id_filter, uint32_t index_filter, ASEnum* out);
// Fills buffer with 12-byte entries {u32 object, u32 attribute id, u32 index}
// (little-endian); bit 0 of *flags is set when the end was reached.
uint16_t ASObjReadEnum(ASHandle handle, ASEnum e, uint16_t buffer_length, uint16_t* flags,
                       uint16_t* reserved, uint16_t* count, uint16_t* entry_size, void* buffer);
uint16_t ASObjEndEnum(ASHandle handle, ASEnum e);

#ifdef __cplusplus
}
#endif
