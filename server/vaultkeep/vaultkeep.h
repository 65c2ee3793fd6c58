// vaultkeep: the server's object store. Users, folders, documents, jobs,
// contacts, address books, groups, log entries, devices and permissions live
// here as objects with numbered attributes (kept by attrbase) and data files
// (kept in the data tree below the Database Root). The store adds ids and
// classes, the parent tree, rights and the open-conflict rule, and tells the
// event manager (signalhub) of every change when a handle closes.
//
// Everything is called in-process; a connection is a plain record.
//
//   vaultkeep.h     start and stop, connections, open and close, attributes
//   store_classes.h classes, default parents, allowed parent/child pairs
#pragma once

#include <stdint.h>

#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StoreConnection* StoreConn; // null: the store's own connection
typedef struct StoreObject* StoreHandle;   // one open object

// Status codes of every store function (0 = success).
enum : uint16_t {
    SM_OK = 0,
    SM_BAD_CONNECTION = 1,
    SM_INVALID = 2,      // invalid handle, missing argument, unknown mode or operation
    SM_START_FAILED = 3, // no database root, folder or database can not be made or opened
    SM_NO_MEMORY = 5,
    SM_NOT_DELETABLE = 7,
    SM_STILL_BUSY = 9,
    SM_COPY_FAILED = 14,
    SM_NOT_STARTED = 17,
    SM_NOT_SUPPORTED = 18, // attribute operation 2
    SM_DB_FAILURE = 19,    // database or file failure; store mutex not had within 60000 ms
    SM_MUTEX_FAILED = 20,
    SM_BUSY = 21, // the open conflicts with an open by another client
    SM_DATA_STATE = 22,
    SM_NO_RIGHT = 23,
    SM_NO_PATH = 24,
    SM_LINK_FAILED = 25,
    SM_NO_SUCH_CHILDREN = 26,
    SM_SEARCH_FAILED = 27,
    SM_REMOVE_FAILED = 28,
    SM_EVENT_FAILED = 30,
    SM_NAME_USED = 36,
    SM_NO_PAGE_ITEM = 37,
};

// Access rights and deny flags (same bits).
enum : uint8_t {
    SM_RIGHT_READ = 1,
    SM_RIGHT_WRITE = 2, // a parentless object opened with it is linked under its default parent
    SM_RIGHT_DELETE = 4,
    SM_RIGHT_SET_PARENT = 8,
};

// Open modes.
enum : uint16_t { SM_OPEN_NEW = 1, SM_OPEN_BY_ID = 2 };

// Attribute operations.
enum : uint16_t { SM_ATTR_WRITE = 1, SM_ATTR_UNSUPPORTED = 2, SM_ATTR_DELETE = 3 };

// Event kinds sent at close (ORed).
enum : uint32_t {
    SM_EVENT_DELETED = 1,
    SM_EVENT_ATTRIBUTES = 2,
    SM_EVENT_PAGE_DATA = 4,
    SM_EVENT_ANNOTATIONS = 8,
};

// The first serial given in an empty database; well-known objects have
// serials below it.
enum : uint32_t { SM_FIRST_SERIAL = 256 };

// Starts the store (counted): reads [Storage Manager] "Database Root"
// (default: the instance's server folder), opens the attribute database in
// its Db folder and empties the holding user 0x0500000F. `mode` is kept.
uint16_t SM_OVObjInitialize(uint16_t mode);
uint16_t SM_OVObjShutdown(void);

uint16_t SM_OVObjConnectServer(StoreConn* out);
uint16_t SM_OVObjDisconnectServer(StoreConn conn);
uint16_t SM_OVObjTestConnection(StoreConn conn);

uint16_t SM_OVObjOpenObject(StoreConn conn, StoreHandle* out, uint16_t mode, uint8_t cls,
                            ObjectId id, uint32_t reserved, uint8_t access, uint8_t deny);
// The same, recording the requesting client's word for the conflict rule:
// opens with the same client word never conflict.
uint16_t SM_OVObjOpenObjectWithIP(StoreConn conn, StoreHandle* out, uint16_t mode, uint8_t cls,
                                  ObjectId id, uint32_t reserved, uint8_t access, uint8_t deny,
                                  uint32_t client);
uint16_t SM_OVObjCloseObject(StoreConn conn, StoreHandle h);

// The calling thread's attribute writes from the begin to the matching end
// form one database transaction (batches nest); the outermost end commits
// them when `commit` is nonzero, else rolls them back. 0, or 19 when the
// store is not started or the commit failed.
uint16_t SM_OVObjBeginWriteBatch(void);
uint16_t SM_OVObjEndWriteBatch(uint16_t commit);
uint16_t SM_OVObjWriteAttribute(StoreConn conn, StoreHandle h, uint16_t operation, uint8_t type,
                                uint32_t attribute, uint32_t index, uint16_t length,
                                const void* value);
uint16_t SM_OVObjReadAttribute(StoreConn conn, StoreHandle h, uint32_t attribute, uint32_t index,
                               uint16_t buffer_size, uint8_t* type, uint16_t* length, void* buffer);
uint16_t SM_OVObjGetId(StoreConn conn, StoreHandle h, ObjectId* out);

// Data contexts: one page (or its thumbnail or annotation) of a document
// read or written in blocks. `type` is the data kind (PageDataFormat or
// 128 thumbnail, 256 annotations, 512 page data as stored), `page` from 1,
// `mode` 1 read, 2 append a page, 3 and 4 write the page. Setting a context
// while one is active ends the active one first (as its end would).
uint16_t SM_OVObjSetDataContext(StoreConn conn, StoreHandle h, uint32_t type, uint32_t page,
                                uint32_t mode);
// Ends the context; a write is committed into the compound document.
uint16_t SM_OVObjEndDataContext(StoreConn conn, StoreHandle h);
uint16_t SM_OVObjWriteData(StoreConn conn, StoreHandle h, uint16_t length, const void* bytes);
// `count` and `end` (1 with the block that reaches the end) may be null.
uint16_t SM_OVObjReadData(StoreConn conn, StoreHandle h, uint16_t length, void* buffer,
                          uint16_t* count, uint16_t* end);
// 28-byte record of an active page-image context: encoding, width, height,
// resolution unit, x and y resolution (thousandths), bit order (u32 each).
uint16_t SM_OVObjGetDataContext(StoreConn conn, StoreHandle h, void* record);
// Type 256 erases the annotation of page `first`; any other deletes
// `count` pages from `first`.
uint16_t SM_OVObjDeleteData(StoreConn conn, StoreHandle h, uint32_t type, uint32_t first,
                            uint32_t count);
// Largest block of one read or write (4096); 0 for an invalid connection.
uint16_t SM_OVObjGetMaxDataLen(StoreConn conn);
// Records the kind of session the handle serves (0 remote, 1 loopback), as
// the caller knows it. Writing attribute 6506 (a server file as the data of
// the open context) needs a loopback session and [Storage Manager]
// "Direct File Folder"; the file must lie inside that folder.
uint16_t SM_OVObjSetSessionKind(StoreConn conn, StoreHandle h, uint8_t kind);

#ifdef __cplusplus
}
#endif

// Parent links, enumerations, delete, copy and move.
#include "vaultkeep/links_tree.h"
