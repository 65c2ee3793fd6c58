// Helpers shared by the sources of pageops.
#pragma once

#include "pageops/pageops.h"

#include <cstddef>
#include <vector>

namespace orvl::pageops {

// The logged-in user's id (0 when not logged in).
uint32_t current_user();
// The first folder of the given type among a user's folders (0 when none).
// Stands in for the login helpers' typed-folder lookup.
uint32_t user_folder_by_type(uint32_t user_id, uint32_t type);
// Ids of the members of a class under a parent, in set order.
DocXResult member_ids(uint32_t object_class, uint32_t parent, std::vector<uint32_t>& out);
// Copies at most max_chars characters of text (null: empty) into a cleared
// buffer of size bytes.
void copy_text(char* out, size_t size, const char* text, size_t max_chars);
// Files a new document into the folder of a selector with the given texts.
DocXResult file_document(DsaDocHandle* handle, uint32_t selector, const char* comment,
                         const char* name, const char* title, uint32_t* id);

} // namespace orvl::pageops
