// The tree of stored objects: parent links, enumerations, delete, and the
// copy, move and delete workers that request processing runs as server
// jobs, with the making of a child name that is unique under a parent.
// Included by vaultkeep.h; every function returns a store status code.
#pragma once

#include "vaultkeep/vaultkeep.h"

#ifdef __cplusplus
extern "C" {
#endif

// Enumeration modes.
enum : uint16_t { SM_ENUM_CHILDREN = 1, SM_ENUM_SEARCH = 2 };
// Status bits of SM_OVObjReadEnum.
enum : uint16_t { SM_ENUM_END = 0x0001 };
// Styles of unique names: 0 "Name12", 1 "Name (12)".
enum : uint16_t { SM_NAME_DIGITS = 0, SM_NAME_PARENTHESES = 1 };
// Size of a name buffer, terminator included.
enum : uint16_t { SM_NAME_SIZE = 48 };
// OVObjDoCopyDocument flags.
enum : uint32_t { SM_COPY_PAGES_AND_ATTRIBUTES = 1 };

// Moves the object under `parent` with its data files (right 8).
uint16_t SM_OVObjSetParent(StoreConn conn, StoreHandle h, ObjectId parent);
// Attribute 20, or the default parent of the object's class.
uint16_t SM_OVObjGetParent(StoreConn conn, StoreHandle h, ObjectId* parent);
// The first user object at or above `id` up its parents (attribute 20, or
// the default parent of a class where none is stored), 0 when none lies
// above it; read from the database in one call, no handle opened.
uint16_t SM_OVObjGetOwner(StoreConn conn, ObjectId id, ObjectId* owner);

// Mode 1: children of `cls`; mode 2: search `attribute` with `key` and
// `condition` as given. `out` receives a nonzero enumeration number of the
// handle; closing the handle ends its enumerations.
uint16_t SM_OVObjBeginEnum(StoreConn conn, StoreHandle h, uint16_t mode, uint8_t cls,
                           uint16_t condition, uint32_t attribute, uint32_t key, uint32_t* out);
// Fills `buffer` with whole entries, little-endian: 4-byte child ids
// (mode 1) or 12-byte (first word, attribute, index) triples (mode 2).
// Status bit 0 is set once the search is exhausted. Outputs may be null.
uint16_t SM_OVObjReadEnum(StoreConn conn, StoreHandle h, uint32_t enumeration, uint16_t buffer_size,
                          uint16_t* status, uint16_t* reserved, uint16_t* count,
                          uint16_t* entry_size, void* buffer);
uint16_t SM_OVObjEndEnum(StoreConn conn, StoreHandle h, uint32_t enumeration);

// Deletes the object (right 4): its data, its entry under its parent and
// its attributes. An object with children is refused with 28. The handle
// must still be closed.
uint16_t SM_OVObjDeleteObject(StoreConn conn, StoreHandle h);

// Copies `count` pages of the source from `first` (1-based) into the
// destination's compound document at position `position` (1-based).
uint16_t OVObjDoCopyData(StoreConn conn, StoreHandle source, uint32_t reserved, uint32_t first,
                         uint32_t count, StoreHandle destination, uint32_t position);
// A new document in folder `folder` named uniquely after the source; bit 0
// of `flags` copies its pages and attributes.
uint16_t OVObjDoCopyDocument(StoreConn conn, StoreHandle source, ObjectId creator, ObjectId folder,
                             uint32_t flags, ObjectId* out);
// A copy of the folder with its documents and folders under `parent`.
uint16_t OVObjDoCopyFolder(StoreConn conn, StoreHandle source, ObjectId creator, ObjectId parent,
                           ObjectId* out);
// Deletes the folder and everything below it; on failure it stays where it was.
uint16_t OVObjDoDeleteFolder(StoreConn conn, StoreHandle folder);
// Moves the folder under `parent`, with `rename` first making its name
// unique there.
uint16_t SM_OVObjMoveFolder(StoreConn conn, StoreHandle folder, uint32_t reserved, ObjectId parent,
                            uint16_t rename, uint32_t reserved2);
#ifdef __cplusplus
}

// OVObjDoCopyFolder of the folder with this id: a caller that looks the id
// up from its handle need not hold the handle for the length of the copy.
uint16_t OVObjDoCopyFolderOfId(StoreConn conn, ObjectId source, ObjectId creator, ObjectId parent,
                               ObjectId* out);

// Makes `name` (in and out, SM_NAME_SIZE bytes) unique among the children of
// the open parent. 36 when it is taken and `rename` is 0. C++ linkage: the
// client library exports a C function of the same name (the object-protocol
// request), and a process that runs the server and a client holds both.
uint16_t OVObjAcquireUniqueChildName(StoreConn conn, StoreHandle parent, char* name,
                                     uint32_t reserved, uint16_t prefer_bare, uint16_t style,
                                     uint16_t rename);
#endif
