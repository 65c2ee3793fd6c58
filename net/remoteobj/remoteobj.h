// remoteobj: the client of the object protocol through which programs reach
// the document server.
//
// Requests and replies travel as one KVLN frame each over sockline. Every
// packet starts with a 16-byte header (wire.h); one request at a time is in
// flight on a connection, and its reply is awaited for [Object API]
// "Timeout" seconds (default 30000; 0 waits without limit) of the process
// clock. Callbacks (activity, then event when the reply announced waiting
// events) run on the requesting thread after the connection's lock was
// released, so they may issue requests themselves.
//
// Every function returns a u16 code (OBJERR_*), 0 for success, or a status
// of the server passed through unchanged (a small number of its object
// store such as 19 or 21, or 0x8000 + n of its request processing). Output
// arguments are written only on success.
//
//   objids.h   ObjectId classes and well-known ids, AttributeValueType,
//              per-user and resource attribute spaces
//   attrids.h  the OVAID_* attribute ids
#pragma once

#include "peerdir/peerdir.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Result codes of the client.
enum : uint16_t {
    OBJ_OK = 0,
    OBJERR_BAD_HANDLE = 1,    // connection handle not known
    OBJERR_BAD_PARAMETER = 2, // null output, zero length, unknown function, too long
    OBJERR_START_FAILED = 3,  // the transport did not start
    OBJERR_CONNECT_FAILED = 4,
    OBJERR_NO_MEMORY = 5,
    OBJERR_TRANSPORT = 6,     // send or receive failed; the reply did not arrive whole
    OBJERR_LOCK = 7,          // lock or address query failed; no packet length known
    OBJERR_DROPPED = 8,       // NW_OVObjTestConnection: the peer dropped the connection
    OBJERR_TIMEOUT = 9,       // no reply within the reply wait
    OBJERR_SYNC_OBJECTS = 14, // lock or semaphore could not be made
    OBJERR_BAD_REPLY = 15,    // reply too short, wrong magic or sequence, inconsistent lengths
    OBJERR_NOT_INITIALIZED = 17,
    OBJERR_REQUIRED_MISSING = 33, // NW_OVObjReadMultAttr: a required attribute was not read
    OBJERR_NO_MORE_SERVERS = 34,  // NW_OVObjGetServerByIndex: index past the list
};

// Opcodes (ObjApiOpcode), u16 at offset 14 of a request.
typedef uint16_t ObjApiOpcode;
enum : uint16_t {
    OBJOP_OPEN_OBJECT = 3,
    OBJOP_CLOSE_OBJECT = 4,
    OBJOP_WRITE_ATTRIBUTE = 5,
    OBJOP_READ_ATTRIBUTE = 6,
    OBJOP_SIGNAL_EVENT = 7,
    OBJOP_SET_DATA_CONTEXT = 8,
    OBJOP_END_DATA_CONTEXT = 9,
    OBJOP_WRITE_DATA = 10,
    OBJOP_READ_DATA = 11,
    OBJOP_GET_ID = 12,
    OBJOP_DELETE_OBJECT = 13,
    OBJOP_SET_PARENT = 14,
    OBJOP_GET_PARENT = 15,
    OBJOP_BEGIN_ENUM = 16,
    OBJOP_END_ENUM = 17,
    OBJOP_READ_ENUM = 18,
    OBJOP_EVENT_FUNC = 19,
    OBJOP_EXTENDED_FUNC = 20,
    OBJOP_WRITE_MULT_ATTR = 21,
    OBJOP_READ_MULT_ATTR = 22,
    OBJOP_DELETE_DATA = 23,
    OBJOP_GET_SERVER_BY_INDEX = 24,
    OBJOP_INIT_COPY_DATA = 25,
    OBJOP_GET_USER_ATTR = 26,
    OBJOP_EDMS_REQUEST = 27,
    OBJOP_GET_DATA_CONTEXT = 28,
    OBJOP_NET_USER_ENUM = 29,
    OBJOP_GET_FIRST_USER_NAME = 30,
    OBJOP_GET_NEXT_USER_NAME = 31,
    OBJOP_IS_COPY_DATA_COMPLETE = 32,
    OBJOP_WRITE_STREAM_DATA = 33,
    OBJOP_INIT_COPY_FOLDER = 34,
    OBJOP_IS_COPY_FOLDER_COMPLETE = 35,
    OBJOP_INIT_DELETE_FOLDER = 36,
    OBJOP_IS_DELETE_FOLDER_COMPLETE = 37,
    OBJOP_MOVE_FOLDER = 38,
    OBJOP_INIT_COPY_DOCUMENT = 39,
    OBJOP_IS_COPY_DOCUMENT_COMPLETE = 40,
    OBJOP_ACQUIRE_UNIQUE_CHILD_NAME = 41,
    OBJOP_NEGO_PACKET_LEN = 42,
};

// Client kinds of NW_OVObjInitialize: kind 1 puts the local IPv4 address
// into every request's client word.
enum : uint32_t {
    OBJ_CLIENT_KIND_API = 1,
    OBJ_CLIENT_KIND_WRAPPER = 2,
};

// Open modes, access bits and the usual open flags (opcode 3).
enum : uint8_t {
    OBJ_OPEN_NEW = 1,
    OBJ_OPEN_BY_ID = 2,
    OBJ_OPEN_BY_FILTER = 3,
    OBJ_ACCESS_READ = 1,
    OBJ_ACCESS_WRITE = 2,
    OBJ_ACCESS_ALL = 255,
    OBJ_OPEN_FLAGS_DEFAULT = 14,
};

// Attribute write operations (opcode 5 and multi-attribute items).
enum : uint8_t {
    OBJ_ATTR_WRITE = 1,
    OBJ_ATTR_DELETE = 3,
};

// Data context access (opcode 8).
enum : uint32_t {
    OBJ_DATA_READ = 1,
    OBJ_DATA_WRITE = 4,
};

// Multi-attribute mode bits (opcodes 21 and 22).
enum : uint16_t {
    OBJ_MULT_OPEN_BY_ID = 0x01,
    OBJ_MULT_ON_HANDLE = 0x02,
    OBJ_MULT_CLOSE = 0x10,
};

// Enumeration kinds (opcode 16) and flags of a read (opcode 18).
enum : uint8_t {
    OBJ_ENUM_CHILDREN = 1,
    OBJ_ENUM_BY_KEY = 2,
};
enum : uint16_t { OBJ_ENUM_END = 0x0001 };

// Read data flags (opcode 11).
enum : uint16_t { OBJ_DATA_END = 0x0001 };

// Event functions (opcode 19).
enum : uint16_t {
    OBJ_EVENT_REGISTER = 1,
    OBJ_EVENT_UNREGISTER = 2,
    OBJ_EVENT_QUERY = 3,
};

// State word of the copy, delete and move jobs (opcodes 32, 35, 37, 40).
enum : uint16_t {
    OBJ_JOB_RUNNING = 1,
    OBJ_JOB_RUNNING_2 = 2,
    OBJ_JOB_FINISHED = 3,
};

// Opaque handle of one connection; valid from a successful connect until
// NW_OVObjDisconnectServer.
typedef struct ObjConnection* OBJ_CONN_HANDLE;
typedef void (*ObjConnCallback)(OBJ_CONN_HANDLE connection);

// One item of NW_OVObjWriteMultAttr; a list ends with attribute id 0.
typedef struct OVObjWriteItem {
    uint8_t operation; // OBJ_ATTR_WRITE or OBJ_ATTR_DELETE
    uint8_t type;      // AttributeValueType
    uint16_t length;   // value bytes
    uint32_t attribute;
    uint32_t index;
    const void* value; // `length` bytes in wire form
} OVObjWriteItem;

// One item of NW_OVObjReadMultAttr; a list ends with attribute id 0.
typedef struct OVObjReadItem {
    uint32_t attribute;
    uint32_t index;
    uint8_t type;     // AttributeValueType asked for
    uint8_t flags;    // bit 0: required
    uint16_t size;    // bytes of `value`
    uint8_t* status;  // receives the item's status byte (bit 1: value present), or null
    uint16_t* length; // receives the bytes stored in `value`, or null
    void* value;      // receives at most `size` bytes, or null
} OVObjReadItem;

enum : uint8_t {
    OBJ_ITEM_REQUIRED = 0x01,  // read item flag
    OBJ_ITEM_HAS_VALUE = 0x02, // read item status
};

// Event key of a registration (opcode 19, function 1): 10 bytes on the wire.
typedef struct OVObjEventKey {
    uint16_t kind;   // 1 an object, 2 children of a class
    uint32_t object; // ObjectId
    uint32_t cls;
} OVObjEventKey;

// Entry of an enumeration by attribute key (12 bytes on the wire).
typedef struct OVENUM_ATTR_KEY {
    uint32_t object;
    uint32_t attribute;
    uint32_t index;
} OVENUM_ATTR_KEY;

// Size of the record of NW_OVObjGetDataContext.
enum : uint16_t { OBJ_DATA_CONTEXT_RECORD_SIZE = 28 };

// ---- Process and connections -------------------------------------------

// Reference counted; the first call stores the client kind, starts the
// transport (3 on failure) and reads [Object API] "Timeout".
uint16_t NW_OVObjInitialize(uint32_t client_kind);
// 17 when not initialised; the last call stops the transport (6 on failure).
uint16_t NW_OVObjShutdown(void);

// Connects to the object service of the first server of the server list.
uint16_t NW_OVObjConnectServer(OBJ_CONN_HANDLE* connection);
// Connects to one server: its address part (from byte 48) is used.
uint16_t NW_OVObjConnectNamedServer(OBJ_CONN_HANDLE* connection, const NosServerEntry* server);
uint16_t NW_OVObjDisconnectServer(OBJ_CONN_HANDLE connection);
// 8 when the peer dropped the connection, else 0. Sends nothing.
uint16_t NW_OVObjTestConnection(OBJ_CONN_HANDLE connection);
uint16_t NW_OVObjSetEventCallback(OBJ_CONN_HANDLE connection, ObjConnCallback callback);
uint16_t NW_OVObjSetActivityCallback(OBJ_CONN_HANDLE connection, ObjConnCallback callback);
// Largest block of one NW_OVObjWriteData or NW_OVObjReadData (maximum
// payload − 22), or 0.
uint16_t NW_OVObjGetMaxDataLen(OBJ_CONN_HANDLE connection);
// Largest block of one NW_OVObjWriteStreamData (maximum payload − 26), or 0.
uint16_t OVObjGetMaxStreamDataLen(OBJ_CONN_HANDLE connection);

// ---- Operations, one per opcode ----------------------------------------

uint16_t NW_OVObjOpenObject(OBJ_CONN_HANDLE c, ObjectHandle* handle, uint8_t mode, uint8_t cls,
                            ObjectId id, uint32_t filter, uint8_t access, uint8_t open_flags);
uint16_t NW_OVObjCloseObject(OBJ_CONN_HANDLE c, ObjectHandle handle);
uint16_t NW_OVObjWriteAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t operation,
                                uint8_t type, uint32_t attribute, uint32_t index, uint16_t length,
                                const void* value);
// The value lands in `buffer`; a string value is always zero-terminated
// inside the buffer. `type` and `length` may be null.
uint16_t NW_OVObjReadAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t attribute,
                               uint32_t index, uint16_t buffer_size, uint8_t* type,
                               uint16_t* length, void* buffer);
uint16_t NW_OVObjSignalEvent(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t event,
                             uint32_t parameter);
uint16_t NW_OVObjSetDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t kind,
                                uint32_t item, uint32_t access);
uint16_t NW_OVObjEndDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle);
uint16_t NW_OVObjWriteData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t length,
                           const void* data);
// `length` and `flags` (bit 0: end of data) may be null.
uint16_t NW_OVObjReadData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t largest, void* buffer,
                          uint16_t* length, uint16_t* flags);
uint16_t NW_OVObjGetId(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* id);
uint16_t NW_OVObjDeleteObject(OBJ_CONN_HANDLE c, ObjectHandle handle);
uint16_t NW_OVObjSetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId parent);
uint16_t NW_OVObjGetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* parent);
uint16_t NW_OVObjBeginEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t kind, uint8_t cls,
                           uint16_t key_form, uint32_t attribute, uint32_t key_value,
                           uint32_t* enumeration);
uint16_t NW_OVObjEndEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration);
// Entries arrive as wire bytes (4-byte ids or 12-byte keys, little-endian).
// The four outputs may be null; the buffer is posted only when size and
// pointer are not 0.
uint16_t NW_OVObjReadEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration,
                          uint16_t buffer_size, uint16_t* flags, uint16_t* word, uint16_t* count,
                          uint16_t* entry_size, void* buffer);
// Function 1: `entries` are `count` OVObjEventKey, registration handles come
// back in `handles`; 2: `entries` are `count` u32 registration handles; 3:
// up to `count` fired registrations come back in `handles`.
uint16_t NW_OVObjEventFunc(OBJ_CONN_HANDLE c, uint16_t function, uint16_t count,
                           const void* entries, uint16_t* returned, uint32_t* handles);
uint16_t NW_OVObjExtendedFunc(OBJ_CONN_HANDLE c, uint16_t function, uint16_t argument,
                              uint16_t length, const void* data, uint16_t reply_size,
                              uint16_t* result, void* reply);
uint16_t NW_OVObjWriteMultAttr(OBJ_CONN_HANDLE c, uint16_t mode, uint32_t object, uint8_t access,
                               uint8_t open_flags, ObjectHandle* handle,
                               const OVObjWriteItem* items);
uint16_t NW_OVObjReadMultAttr(OBJ_CONN_HANDLE c, uint16_t mode, uint32_t object, uint8_t access,
                              uint8_t open_flags, ObjectHandle* handle, const OVObjReadItem* items);
uint16_t NW_OVObjDeleteData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t kind, uint32_t item,
                            uint32_t selector);
// The entry's name is always zero-terminated.
uint16_t NW_OVObjGetServerByIndex(OBJ_CONN_HANDLE c, uint16_t index, NosServerEntry* entry);
uint16_t OVObjInitCopyData(OBJ_CONN_HANDLE c, ObjectHandle source, uint32_t kind,
                           uint32_t page_count, uint32_t first_page, ObjectHandle destination,
                           uint32_t position);
// The user type lands in record->user_type; the name is not touched.
uint16_t OVObjGetUserAttr(OBJ_CONN_HANDLE c, const char* server, const char* user,
                          NosUserRecord* record);
uint16_t NW_OVObjEdmsRequest(OBJ_CONN_HANDLE c, const void* request, uint16_t request_length,
                             void* reply, uint16_t reply_size, uint16_t* reply_length);
uint16_t NW_OVObjGetDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle, void* record);
uint16_t NW_OVObjNetUserEnum(OBJ_CONN_HANDLE c, uint32_t word1, uint32_t word2, uint32_t* resume,
                             void* buffer, uint32_t buffer_size, uint32_t* out1, uint32_t* out2);
// Names are copied zero-terminated, cut to the buffer size.
uint16_t OVObjGetFirstUserName(OBJ_CONN_HANDLE c, const char* server, char* name, uint16_t size,
                               uint32_t* context);
uint16_t OVObjGetNextUserName(OBJ_CONN_HANDLE c, uint32_t context, char* name, uint16_t size);
uint16_t OVObjIsCopyDataComplete(OBJ_CONN_HANDLE c, uint16_t* state);
uint16_t NW_OVObjWriteStreamData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t length,
                                 const void* data, uint16_t* taken, uint32_t last_block);
uint16_t OVObjInitCopyFolder(OBJ_CONN_HANDLE c, ObjectHandle folder, ObjectId user,
                             ObjectId destination_parent);
uint16_t OVObjIsCopyFolderComplete(OBJ_CONN_HANDLE c, ObjectId* new_folder, uint16_t* state);
uint16_t OVObjInitDeleteFolder(OBJ_CONN_HANDLE c, ObjectHandle folder);
uint16_t OVObjIsDeleteFolderComplete(OBJ_CONN_HANDLE c, uint16_t* state);
uint16_t NW_OVObjMoveFolder(OBJ_CONN_HANDLE c, ObjectHandle folder, ObjectId user,
                            ObjectId new_parent, uint16_t word);
uint16_t OVObjInitCopyDocument(OBJ_CONN_HANDLE c, ObjectHandle document, ObjectId user,
                               ObjectId destination_folder, uint32_t copy_mode);
uint16_t OVObjIsCopyDocumentComplete(OBJ_CONN_HANDLE c, uint16_t* state, ObjectId* new_document);
// `parent` is the handle of the open parent folder. The name buffer is sent
// and receives the server's name, always zero-terminated inside it.
uint16_t OVObjAcquireUniqueChildName(OBJ_CONN_HANDLE c, uint32_t parent, char* name,
                                     uint16_t buffer_length, uint16_t prefer_bare, uint16_t style,
                                     uint16_t rename);
uint16_t OVObjNegoPacketLen(OBJ_CONN_HANDLE c);

// Polls a copy, delete or move job (poll opcode 32, 35, 37 or 40) every
// `interval_ms` of the process clock until its state is neither 1 nor 2.
// Returns the first failing poll's code, else 0 with the final state (3
// finished, anything else failed) and, for 35 and 40, the new object's id.
uint16_t OVObjPollJob(OBJ_CONN_HANDLE c, uint16_t poll_opcode, uint32_t interval_ms,
                      uint16_t* state, ObjectId* new_id);

} // extern "C"
