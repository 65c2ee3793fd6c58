// Helpers shared by the sources of pageops.
#pragma once

#include "pageops/pageops.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace orvl::pageops {

// The answer for a failed dsa call: dsa running out of memory is the call's
// out of memory.
inline DocXResult failed(DsaResult r) {
    return r == DSAERR_OUT_OF_MEMORY ? DocXResult(DOCX_NO_MEMORY) : DocXResult(DOCX_FAILED);
}
inline DocXResult answer(DsaResult r) {
    return r == 0 ? DocXResult(DOCX_OK) : failed(r);
}
// r; dsa running out of memory throws instead, so that a helper whose answer
// is an id (0 for none) hands it on to the call's boundary.
DsaResult memory_thrown(DsaResult r);

// The logged-in user's id (0 when not logged in).
uint32_t current_user();
// The first folder of the given type among a user's folders (0 when none).
// Stands in for the login helpers' typed-folder lookup.
uint32_t user_folder_by_type(uint32_t user_id, uint32_t type);
// The folder id of a selector (0 when none); running out of memory throws.
uint32_t our_folder(uint32_t selector);
// A member set of dsa, released when its owner goes.
struct SetRelease {
    void operator()(DsaSet* set) const { DsaReleaseSet(set); }
};
using SetOwner = std::unique_ptr<DsaSet, SetRelease>;
// An open or new document of dsa, closed when its owner goes (a new one
// that was never catalogued goes with it).
struct DocClose {
    void operator()(DsaDocHandle* doc) const { DsaClose(doc); }
};
using DocOwner = std::unique_ptr<DsaDocHandle, DocClose>;

// Ids of the members of a class under a parent, in set order.
DocXResult member_ids(uint32_t object_class, uint32_t parent, std::vector<uint32_t>& out);
// Copies at most max_chars characters of text (null: empty) into a cleared
// buffer of size bytes.
void copy_text(char* out, size_t size, const char* text, size_t max_chars);
// Files a new document into the folder of a selector with the given texts.
DocXResult file_document(DsaDocHandle* handle, uint32_t selector, const char* comment,
                         const char* name, const char* title, uint32_t* id);

} // namespace orvl::pageops
