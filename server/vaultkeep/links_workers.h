// Helpers the tree operations share: the retrying open of destination
// folders, typed attribute copies, the delete through a handle and the
// compound document of an object.
#pragma once

#include "vaultkeep/links_tree.h"
#include "vaultkeep/store_internal.h"

#include <string>
#include <vector>

namespace orvl::vaultkeep {

// Opens a destination folder by id with access 19 and deny 16, up to 20
// attempts 500 ms apart while it is busy: 9 when still busy, 19 for any
// other failure. Bit 16 makes two workers naming children of one folder
// take turns.
uint16_t retry_open(ObjectId id, StoreHandle* out);

// The children of `parent` by attribute 21 (all of them, or of one class
// when `cls` is nonzero), in id order. False when the search failed.
bool children_of(ObjectId parent, uint8_t cls, std::vector<ObjectId>* out);

// A value of any type, read whole (up to 65535 bytes). False when absent.
struct RawValue {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
};
bool read_raw(ObjectId id, uint32_t attribute, uint32_t index, RawValue* out);
bool write_raw(ObjectId id, uint32_t attribute, uint32_t index, const RawValue& v);

// The object's name (1014) cut to `size` - 1 bytes at a character
// boundary; false when absent or unreadable.
bool read_name(ObjectId id, char* out, size_t size);
bool write_name(ObjectId id, const char* name);

// Writes the current time as a 16-byte date-time record.
bool write_now(ObjectId id, uint32_t attribute);

// Delete through a handle that holds right 4 (the work of
// SM_OVObjDeleteObject after the handle checks).
uint16_t delete_through(StoreHandle h);

// The compound document of a data object ("" when no path can be formed).
uint16_t compound_path(ObjectId id, bool make_dirs, std::string* out);

} // namespace orvl::vaultkeep

namespace orvl::vaultkeep {

// The work of OVObjDoCopyData on two checked records (they may belong to
// different connections). `copied` (may be null) tells whether the pages
// arrived, whatever the refresh of the page attributes answered.
uint16_t copy_pages(StoreObject* source, StoreObject* destination, uint32_t first, uint32_t count,
                    uint32_t position, bool* copied);

// Page count of an object's compound document; false when it has none.
bool compound_page_count(ObjectId id, long* count);

} // namespace orvl::vaultkeep

namespace orvl::vaultkeep {

// The work of OVObjDoCopyDocument on a checked source record.
uint16_t copy_document_of(StoreObject* source, ObjectId creator, ObjectId folder, uint32_t flags,
                          ObjectId* out);

} // namespace orvl::vaultkeep

namespace orvl::vaultkeep {

// Moves a compound document with its linked page files: 0, 19 or 5.
// `scratch`: the document comes from the temporary folder, whose files
// never outlive a restart, so its commit there is not synced (the move
// syncs what it publishes).
uint16_t move_compound(const std::string& from, const std::string& to, bool scratch);
// Deletes the page files a compound document links and the document,
// going on past errors; what remains is the caller's to remove.
void delete_compound(const std::string& path);

} // namespace orvl::vaultkeep
