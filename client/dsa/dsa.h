// dsa: the client document API, the one library through which the programs
// reach the document server.
//
// A process has one object-API connection, one client session and one login,
// shared by all its components. Every call returns a DsaResult (u16, 0 for
// success) unless it says it returns a boolean or a length. The process
// state, the event lists and the permission counters sit behind one
// process-wide mutex that is held for the whole of each call, so the calls
// may come from several threads (the server's own threads call this library
// too). Event callbacks run with that mutex held on the thread whose request
// completed; they may call the library again.
//
// Handles (locks, permissions, sets, event registrations, network-user
// lists) are blocks owned by the library from the call that makes them to
// the call that releases them. A call that gets a handle the library does
// not hold, or one without its signature word, answers 1 without touching
// the memory behind it.
//
// Areas and their sources:
//   process.cpp, login.cpp  start, stop, login, servers and network users
//   attributes.cpp          building blocks, server data, resources, relay
//   events.cpp              event registrations, fetches, error notices
//   sets.cpp, users.cpp     object sets, attribute sets, users
//   folders.cpp             folders
//   devices.cpp             devices and the object delete
//   locks.cpp               locks, permissions, log entries, server questions
// Documents, pages, address books and jobs add their own sections and
// sources beside these.
#pragma once

#include "osglue/ovtime.h"
#include "peerdir/peerdir.h"
#include "remoteobj/remoteobj.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t DsaResult;

enum : uint16_t {
    DSAERR_INVALID_PARAMETER = 1,
    DSAERR_CANNOT_INITIALIZE = 2,
    DSAERR_NOT_INITIALIZED = 3,
    DSAERR_ALREADY_INITIALIZED = 4,
    DSAERR_CANNOT_CONNECT = 5,
    DSAERR_CONNECTION_TERMINATED = 6,
    DSAERR_OUT_OF_MEMORY = 7,
    DSAERR_OUT_OF_RESOURCES = 8,
    DSAERR_NOT_IMPLEMENTED = 9,
    DSAERR_INTERNAL_FAULT = 10,
    DSAERR_GENERAL_FAULT = 11,
    DSAERR_NOT_LOGGED_IN = 12,
    DSAERR_ALREADY_LOGGED_IN = 13,
    DSAERR_UNDERRUN = 14,
    DSAERR_OVERRUN = 15,
    DSAERR_PAGE_CONTEXT_FAULT = 16,
    DSAERR_GIVEN_NAME_IN_USE = 17,
    DSAERR_DATABASE_FAULT = 18,
    DSAERR_NOT_TEMP_DOCUMENT = 19,
    DSAERR_CATALOG_FAULT = 20,
    DSAERR_TIMEOUT = 21,
    DSAERR_PERMISSION_DENIED = 22,
    DSAERR_NOT_IMPORT_DOCUMENT = 23,
    DSAERR_NOT_EXPORT_DOCUMENT = 24,
    DSAERR_NOS_FAULT = 25,
    DSAERR_NOS_END_OF_LIST = 26,
    DSAERR_NO_JOB_DATA = 27,
    DSAERR_EVENT_FAULT = 28,
    DSAERR_FILE_FAULT = 30,
    DSAERR_NO_NOS_SERVERS = 31,
    DSAERR_COMMUNICATION_LOST = 32,
    DSAERR_SAME_USER = 33,
    DSAERR_DEVICE_NOT_CONNECTED = 34,
    DSAERR_END_OF_STREAM = 35,
    DSAERR_SERVER_SHUTTING_DOWN = 36,
    DSAERR_PAGE_FORMAT_NOT_AVAILABLE = 37,
};

// Signature words of the handle blocks.
enum : uint16_t {
    DSA_SIG_DOCUMENT = 0x4473,
    DSA_SIG_LOCK = 0x4C73,
    DSA_SIG_PERMISSION = 0x5068,
    DSA_SIG_SET = 0x7348,
    DSA_SIG_EVENT = 0x6556,
    DSA_SIG_ERROR_NOTICE = 0x654E,
    DSA_SIG_NOS_USER_LIST = 0x6E4C,
    DSA_SIG_NU_LOGIN = 0x4C64,
};

// Selectors of DsaGetWellKnownId.
enum : uint32_t {
    DSA_WK_ROOT = 0,
    DSA_WK_SYSTEM_USER = 10,
    DSA_WK_SECOND_USER = 11,
    DSA_WK_IN_BOX = 20,
    DSA_WK_OUT_BOX = 21,
    DSA_WK_EVENT_LOG = 22,
    DSA_WK_TEMP_FOLDER = 30,
};

// Attributes this library uses beyond remoteobj/attrids.h.
enum : uint32_t {
    OVAID_SERVER_MODE = 6011,
    OVAID_FOLDER_NEW_DOCS = 4001,
    OVAID_LOG_TITLE = 1043,
    OVAID_DEVICE_VALUE_A = 11000,
    OVAID_DEVICE_VALUE_B = 11001,
    OVAID_DEVICE_TEXT = 11002,
};

// A window of the local message bus (orvl::msgbus::WindowHandle).
typedef uint64_t DsaWindow;

// ---- Handle blocks ------------------------------------------------------

// Update lock: the object stays open for update under `handle` (for a
// document the handle is its DsaDocHandle).
typedef struct DsaLock {
    uint16_t signature; // DSA_SIG_LOCK while valid
    uint32_t object_id;
    uint32_t handle;
} DsaLock;

// A permission held by the process.
typedef struct DsaPermission {
    uint16_t signature; // DSA_SIG_PERMISSION while valid
    uint32_t kind;      // 1 administrator, 2 fax clerk
    uint32_t object_id; // 0x09000000 or 0x09000001
    uint32_t handle;    // the open permission object (process-wide)
    uint16_t* holders;  // the process-wide holder count of the kind
} DsaPermission;

// Ids of a parent's children (DsaSet) or attribute keys (DsaAttrSet).
typedef struct DsaSet {
    uint16_t signature; // DSA_SIG_SET
    uint16_t count;
    void* entries; // uint32_t ids, or OVENUM_ATTR_KEY keys
    uint16_t capacity;
} DsaSet;
typedef DsaSet DsaAttrSet;

typedef struct DsaEventRegistration DsaEventRegistration;
typedef void (*DsaEventProc)(uint16_t message_word, DsaEventRegistration* registration);

// A server event registration held by the process.
struct DsaEventRegistration {
    uint16_t signature; // DSA_SIG_EVENT while valid
    uint16_t flags;     // 1 by message, 2 by callback, 4 the last post failed
    uint16_t message_word;
    DsaWindow window;
    uint32_t message;
    DsaEventProc callback;
    uint32_t server_id;
};

enum : uint16_t {
    DSA_EVENT_BY_MESSAGE = 1,
    DSA_EVENT_BY_CALLBACK = 2,
    DSA_EVENT_POST_FAILED = 4,
};

// Kinds of an event registration.
enum : uint16_t {
    DSA_EVENT_OBJECT = 1,   // the object itself
    DSA_EVENT_CHILDREN = 2, // the object's children of one class
};

typedef struct DsaNosUserList {
    uint16_t signature; // DSA_SIG_NOS_USER_LIST
    uint16_t flags;     // bit 0: the first name has been fetched
    uint32_t cookie;
    char server[64];
} DsaNosUserList;

// ---- Records ------------------------------------------------------------

typedef struct DsaUserRecord {
    char nos_name[48];     // 2000
    char user_name[48];    // 2001
    uint32_t attributes;   // 2002: bit 0 administrator allowed, bit 1 fax clerk allowed
    uint32_t user_type;    // 2003: 0 ordinary, 1 system user, 2 second built-in user
    char title[48];        // 2004
    char company[48];      // 2005
    char address[256];     // 2006
    char phone_prefix[32]; // 2007
    char phone_number[32]; // 2008
    char fax_prefix[32];   // 2009
    char fax_number[32];   // 2010
    char comment[256];     // 1025
    char sub_address[32];  // 1315
} DsaUserRecord;

typedef struct DsaFolderRecord {
    char name[48];          // 1014
    char creator[48];       // 1015
    uint32_t creator_id;    // 1026
    OvDatetime created;     // 1008
    uint32_t folder_type;   // 4000
    uint16_t new_documents; // 4001
} DsaFolderRecord;

// Folder kinds (attribute 4000).
enum : uint32_t {
    DSA_FOLDER_PLAIN = 0,
    DSA_FOLDER_OUT_BOX = 1,
    DSA_FOLDER_IN_BOX = 2,
    DSA_FOLDER_SCAN = 3,
    DSA_FOLDER_SENT_FAX = 4,
    DSA_FOLDER_PUBLIC = 5,
    DSA_FOLDER_TEMP = 6,
    DSA_FOLDER_TRASH = 7,
    DSA_FOLDER_EVENT_LOG = 8,
};

typedef struct DsaDeviceRecord {
    char name[48];       // 1014
    char comment[256];   // 1025
    uint32_t value_a;    // 11000
    uint32_t value_b;    // 11001
    char text[256];      // 11002
    uint8_t address[18]; // 1029
} DsaDeviceRecord;

typedef struct DsaFaxResolution {
    uint32_t x_resolution; // resolution code
    uint32_t y_resolution;
    uint32_t line_width;
    uint32_t word3;
    uint32_t kind;
    uint32_t word5;
} DsaFaxResolution;

typedef struct DsaLogEntryRecord {
    uint32_t job_id;          // 5000
    uint32_t job_type;        // 1000
    uint32_t sch_job_state;   // 200
    uint32_t job_status;      // 1001
    uint32_t last_error;      // 1002
    uint32_t page_count;      // 1017
    uint32_t total_size;      // 1018
    char name[48];            // 1014 (read only)
    char title[256];          // 1043
    char creator[48];         // 1015
    uint32_t creator_id;      // 1026
    char recip_name[48];      // 1304
    char recip_company[48];   // 1305
    char recip_fax_no[32];    // 1300
    char recip_phone_no[32];  // 1306
    char sender_name[48];     // 1310
    char sender_company[48];  // 1311
    char sender_phone_no[32]; // 1312
    char connection_id[48];   // 1301
    char comments[256];       // 1025
    char fax_memo[256];       // 1313
    char fax_sub_address[32]; // 1315
    uint32_t usage_time;      // 1303
    uint32_t success;         // 1318
    OvDatetime created;       // 1008
} DsaLogEntryRecord;

// ---- Start, stop and login (process.cpp, login.cpp) ------------------------

DsaResult DsaInitialize(void);
DsaResult DsaShutdown(void);
DsaResult DsaLoginHYL(const char* server_name, const char* user_name, uint32_t* user_id,
                      uint32_t reserved, uint32_t local);
// DsaLoginHYL with the user's password, for a server reached over the
// network (an address outside this machine's loopback), which cannot see
// this process's account: the login write carries the password (at most
// 511 bytes; DSAERR_INVALID_PARAMETER beyond). A server on this machine
// gets no password. The password is neither logged nor kept.
DsaResult DsaLoginHYLPassword(const char* server_name, const char* user_name, const char* password,
                              uint32_t* user_id, uint32_t local);
// 1 when the listed server of that name is reached over the network (its
// logins need the user's password), else 0.
int DsaServerIsRemote(const char* server_name);
DsaResult DsaLogoutHYL(uint32_t keep_registrations);
DsaResult DsaGetCurrentUserInfo(char* user_name, uint32_t* user_id);
OBJ_CONN_HANDLE DsaGetConnection(void);
// Length of the server name with its terminator; `out` holds 48 bytes.
uint32_t DsaGetServerName(char* out);

// ---- Servers and the network (login.cpp) ---------------------------------

DsaResult DsaGetHYLServerList(NosServerEntry* entries, uint16_t count, uint32_t* found);
int DsaIsHYLServerUp(const char* server_name);
DsaResult DsaGetNOSConnectionList(NosConnectionRecord* entries, uint16_t count, uint32_t* found);
DsaResult DsaGetNosUserInfo(char* server_name, DsaUserRecord* record);
DsaResult DsaBeginNosUserList(const char* server_name, DsaNosUserList** out);
DsaResult DsaGetNosUser(DsaNosUserList* list, DsaUserRecord* record);
DsaResult DsaEndNosUserList(DsaNosUserList* list);
DsaResult DsaGetZprServerNosName(void);
DsaResult DsaShutdownZprServer(void);

// ---- Objects, server data, resources, relay (attributes.cpp) -------------

DsaResult DsaGetWellKnownId(uint32_t selector, uint32_t* id);
DsaResult DsaIsIdWellKnown(uint32_t id, uint32_t* out);
DsaResult DsaGetObjectType(uint32_t id, uint8_t* object_class);
DsaResult DsaGetParent(uint32_t id, uint32_t* parent);
DsaResult DsaGetServerData(uint32_t attribute, uint32_t index, uint8_t value_type, uint16_t length,
                           void* buffer);
DsaResult DsaSetServerData(uint32_t attribute, uint32_t index, uint8_t value_type, uint16_t length,
                           const void* value);
DsaResult DsaGetServerMode(uint16_t* mode);
int DsaCheckServerShutDown(void);
DsaResult DsaReadRscDword(uint32_t resource, uint32_t index, uint32_t* value);
DsaResult DsaWriteRscDword(uint32_t resource, uint32_t index, uint32_t value);
DsaResult DsaReadRscString(uint32_t resource, uint32_t index, uint16_t length, char* buffer);
DsaResult DsaWriteRscString(uint32_t resource, uint32_t index, const char* text);
DsaResult DsaReadRscStruct(uint32_t resource, uint32_t index, uint16_t size, uint16_t* length_read,
                           void* buffer);
DsaResult DsaWriteRscStruct(uint32_t resource, uint32_t index, uint16_t length, const void* data);
DsaResult DsaGetMaxTransferSize(uint16_t* size);
DsaResult DsaEdmsRequest(const void* request, uint16_t request_length, void* reply,
                         uint16_t reply_capacity, uint16_t* reply_length);

// ---- Events and error notices (events.cpp) --------------------------------

DsaResult DsaRegisterEventMsg(uint32_t object_id, uint16_t kind, uint32_t object_class,
                              DsaEventRegistration** out, DsaWindow window, uint32_t message);
DsaResult DsaRegisterEventCallback(uint32_t object_id, uint16_t kind, uint32_t object_class,
                                   DsaEventRegistration** out, DsaEventProc callback);
DsaResult DsaUnregisterEvent(DsaEventRegistration* registration);
DsaResult DsaPollEvents(void);
DsaResult DsaRegisterErrorNotification(DsaWindow window, uint16_t error_code, uint16_t message);
DsaResult DsaUnRegisterErrorNotification(DsaWindow window, uint16_t error_code);

// ---- Sets and users (sets.cpp, users.cpp) -----------------------------------

DsaResult DsaEstablishSet(uint32_t object_class, uint32_t parent_id, uint32_t reserved,
                          DsaSet** out, uint16_t* count);
DsaResult DsaGetMember(DsaSet* set, uint16_t index, uint32_t* id);
DsaResult DsaReleaseSet(DsaSet* set);
DsaResult DsaEstablishAttributeSet(uint32_t object_id, uint16_t search_mode, uint32_t attribute,
                                   uint32_t value, DsaAttrSet** out, uint16_t* count);
DsaResult DsaGetAttribute(DsaAttrSet* set, uint16_t index, OVENUM_ATTR_KEY* key);
DsaResult DsaReleaseAttrSet(DsaAttrSet* set);

DsaResult DsaCreateUser(const DsaUserRecord* record, uint32_t* id);
DsaResult DsaDeleteUser(uint32_t user_id);
DsaResult DsaReadUserAttributes(uint32_t user_id, DsaUserRecord* record, DsaLock** lock);
DsaResult DsaWriteUserAttributes(DsaLock* lock, const DsaUserRecord* record);
DsaResult DsaSetUserData(uint32_t user_id, uint16_t slot, uint16_t length, const void* data);
DsaResult DsaGetUserData(uint32_t user_id, uint16_t slot, uint16_t length, void* buffer);
int DsaCheckIfUsersLoggedIn(void);

// ---- Folders (folders.cpp) ------------------------------------------------------

DsaResult DsaCreateFolderWithParent(DsaFolderRecord* record, uint32_t owner_id, uint32_t parent_id,
                                    uint32_t* id);
DsaResult DsaCreateFolder(DsaFolderRecord* record, uint32_t owner_id, uint32_t* id);
DsaResult DsaReadFolderAttributes(uint32_t folder_id, DsaFolderRecord* record, DsaLock** lock);
DsaResult DsaWriteFolderAttributes(DsaLock* lock, DsaFolderRecord* record);
DsaResult DsaMoveFolder(uint32_t folder_id, uint32_t user_id, uint32_t new_parent_id);
DsaResult DsaCopyFolder(uint32_t folder_id, uint32_t user_id, uint32_t new_parent_id,
                        uint32_t* new_id);
DsaResult DsaDeleteFolder(uint32_t folder_id);
DsaResult DsaGetFolderDepth(uint32_t folder_id, uint32_t* depth);

// ---- Devices (devices.cpp) --------------------------------------------------------

DsaResult DsaCreateDevice(const DsaDeviceRecord* record, uint32_t* id);
DsaResult DsaDeleteDevice(uint32_t id);
DsaResult DsaDeleteDocument(uint32_t id);
DsaResult DsaDeleteLogEntry(uint32_t id);
DsaResult DsaReadDeviceAttributes(uint32_t device_id, DsaDeviceRecord* record, DsaLock** lock);
DsaResult DsaWriteDeviceAttributes(DsaLock* lock, const DsaDeviceRecord* record);
DsaResult DsaSetDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                           uint8_t value_type, uint16_t length, const void* value);
DsaResult DsaGetDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                           uint8_t value_type, uint16_t length, void* buffer);
DsaResult DsaDeleteDeviceData(uint32_t object_id, uint32_t attribute, uint32_t index,
                              uint8_t value_type, uint16_t length, const void* value);
DsaResult DsaGetDeviceID(uint32_t* id);
DsaResult DsaGetAnyDeviceID(uint32_t* id);
DsaResult DsaCheckIfDeviceConnected(uint32_t device_id);
DsaResult DsaGetDeviceStatus(uint32_t* status);
DsaResult DsaGetDeviceType(uint32_t* type);
DsaResult DsaGetDeviceActivity(uint32_t* activity);
DsaResult DsaGetDeviceFaxResolutions(DsaFaxResolution* list, uint16_t capacity, uint16_t* count);

// ---- Locks, permissions, log entries, server questions (locks.cpp) ----------------

DsaResult DsaReleaseLock(DsaLock* lock);
DsaResult DsaRequestPermission(uint16_t kind, DsaPermission** out, const uint32_t* value);
DsaResult DsaRelinquishPermission(DsaPermission* permission);
DsaResult DsaGetLogParent(uint32_t* id);
DsaResult DsaCreateLogEntry(const DsaLogEntryRecord* record, uint32_t* id);
DsaResult DsaReadLogEntryEx(uint32_t entry_id, DsaLogEntryRecord* record, DsaLock** lock);
DsaResult DsaReadLogEntry(uint32_t entry_id, DsaLogEntryRecord* record);
DsaResult DsaWriteLogEntry(DsaLock* lock, const DsaLogEntryRecord* record);
DsaResult DsaGetServersList(NosServerEntry* entries, uint32_t capacity, uint32_t* count);
DsaResult DsaGetLocalServerName(char* buffer, uint32_t size);
int DsaCheckIfServerUp(const char* server_name, char* user_name);

#ifdef __cplusplus
}

// The records are handed between components of one process field by field
// in this order, without gaps.
#include <cstddef>
static_assert(offsetof(DsaFolderRecord, creator_id) == 96 &&
                  offsetof(DsaFolderRecord, created) == 100 &&
                  offsetof(DsaFolderRecord, folder_type) == 116 &&
                  offsetof(DsaFolderRecord, new_documents) == 120,
              "DsaFolderRecord layout");
static_assert(offsetof(DsaUserRecord, attributes) == 96 &&
                  offsetof(DsaUserRecord, sub_address) == 840 && sizeof(DsaUserRecord) == 872,
              "DsaUserRecord layout");
static_assert(offsetof(DsaDeviceRecord, value_a) == 304 &&
                  offsetof(DsaDeviceRecord, address) == 568,
              "DsaDeviceRecord layout");
static_assert(sizeof(DsaFaxResolution) == 24, "DsaFaxResolution is 24 bytes");
#endif

#include "dsa/dsadocs.h"
