// attrbase: the object attribute database of the server's object store.
//
// Keeps typed values per (object id, attribute id, index) in one SQLite file
// (WAL) inside the folder given to OdbOpen, and answers the three searches
// the store makes. Every operation returns a 16-bit result, 0 for success.
// Any thread may call any operation at once: each thread works through a
// SQLite connection of its own. OdbClose and OdbShutdown must not overlap
// other calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OdbDatabase_* OdbHandle;
typedef uint32_t OdbSearchHandle;

enum : uint16_t {
    ODB_OK = 0,
    ODB_BAD_ARGUMENT = 1, // null or unknown handle, missing argument
    ODB_NOT_FOUND = 2,    // no such value
    ODB_NO_MEMORY = 5,
    ODB_NOT_THERE = 7,      // open without create: no database in that folder
    ODB_BAD_CONDITION = 8,  // search condition other than 4, 8 and 9
    ODB_READ_ONLY = 9,      // database file or folder can not be written
    ODB_CORRUPT = 10,       // the file is not an attribute database, or damaged
    ODB_TYPE_MISMATCH = 11, // stored value does not fit the buffer
    ODB_NOT_OPEN = 12,      // no database open on the handle
    ODB_IO_ERROR = 19,      // any other SQLite or file failure
    ODB_NO_MORE = 20,       // search: nothing (more) matches
};

// OdbOpen flags.
enum : uint32_t {
    ODB_OPEN_CREATE = 2,    // create the database (the folder must exist)
    ODB_OPEN_EXISTING = 96, // open an existing database; ODB_NOT_THERE when none
};

// Search conditions.
enum : uint16_t {
    ODB_COND_ALL_VALUES = 4,  // every value of the object (attribute, key ignored)
    ODB_COND_ALL_INDEXES = 8, // every index of the attribute (key ignored)
    ODB_COND_INDEX_CLASS = 9, // indexes of the attribute whose top byte equals key's
};

// Name of the database file inside the folder given to OdbOpen.
#define ODB_FILE_NAME "attributes.db"

uint16_t OdbInitialize(OdbHandle* out);
uint16_t OdbOpen(OdbHandle db, const char* path, uint32_t flags);
uint16_t OdbClose(OdbHandle db);
uint16_t OdbShutdown(OdbHandle db);

// Copies the value into buffer. A string longer than the buffer is cut and
// *length gives the bytes copied; any other value longer than the buffer
// copies nothing and gives ODB_TYPE_MISMATCH.
uint16_t OdbRead(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index,
                 uint16_t buffer_size, uint8_t* type, uint16_t* length, void* buffer);
uint16_t OdbWrite(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index, uint8_t type,
                  uint16_t length, const void* value);
// ODB_NOT_FOUND when there was no such value.
uint16_t OdbDelete(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index);

// Batches: the calling thread's writes and deletes from OdbBeginBatch to
// the matching OdbEndBatch form one transaction (begun by the first write;
// the thread's reads see them, other threads only once it is committed).
// Batches nest; the outermost end commits when `commit` is nonzero and no
// write of the batch failed, and rolls back otherwise (ODB_IO_ERROR when
// a commit was asked for). Other writers wait while a batch holds its
// transaction: a batch must not wait for another thread's write.
uint16_t OdbBeginBatch(OdbHandle db);
uint16_t OdbEndBatch(OdbHandle db, int commit);

// The matches are taken when the search begins; ODB_NO_MORE when there are
// none (the search must still be ended).
uint16_t OdbBeginSearch(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t key,
                        uint16_t condition, OdbSearchHandle* out);
// Next match: first word (the object id), attribute id, index; the four
// reserved outputs are set to 0. Any output may be null.
uint16_t OdbReadSearchResult(OdbHandle db, OdbSearchHandle search, uint32_t* first,
                             uint32_t* attribute, uint32_t* index, uint32_t* r1, uint32_t* r2,
                             uint32_t* r3, uint32_t* r4);
uint16_t OdbEndSearch(OdbHandle db, OdbSearchHandle search);
// Whether the object holds any value, without reading them: ODB_OK when it
// does, ODB_NO_MORE when it holds none.
uint16_t OdbHasValues(OdbHandle db, uint32_t object);

// One value of OdbFindNamedChildren: the object and its name value.
typedef int (*OdbNamedChildVisitor)(void* context, uint32_t object, uint8_t type, const void* value,
                                    uint16_t length);

// The objects listed as indexes of (parent, list_attribute) whose value at
// (name_attribute, index 0) begins with the prefix's bytes (ASCII letters
// compared without case), in one statement, in object order. `each` is
// called after the statement is done, once per match, and stops the walk
// by returning nonzero. ODB_NO_MORE when nothing matches.
uint16_t OdbFindNamedChildren(OdbHandle db, uint32_t parent, uint32_t list_attribute,
                              uint32_t name_attribute, const void* prefix, uint16_t prefix_length,
                              OdbNamedChildVisitor each, void* context);

// Keeps an index of the values of `name_attribute` at index 0, ASCII
// letters lowered, so OdbFindNamedChildren for that attribute reads only the
// names that begin with its prefix. Set before OdbOpen (ODB_BAD_ARGUMENT
// while a database is open); the open adds the index to a file without it.
uint16_t OdbIndexNames(OdbHandle db, uint32_t name_attribute);

// Why the last OdbOpen on the handle failed, for the start's error message
// ("" after a successful open). Valid until the next call on the handle.
const char* OdbOpenErrorText(OdbHandle db);

#ifdef __cplusplus
}
#endif
