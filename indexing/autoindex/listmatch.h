// Pieces of the ranked search shared by the search and its reference: the
// criterion lists of a query's id lists, and a word list's match count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wordlists/dctdbslist.h"

namespace orvl::autoindex {

// Adds one criterion list per id of a list, up to its first 0; true when
// any was added.
template <typename Add> bool add_ids(const std::vector<int32_t>& ids, Add add) {
    bool any = false;
    for (int32_t id : ids) {
        if (id == 0)
            break;
        add(id);
        any = true;
    }
    return any;
}

// The number of list words of the file that contain any of the search
// words, or -1 when the file can not be read (logged under `module`).
int64_t text_matches(const std::string& path, const DctSearchInfo& words, int32_t docId,
                     const char* kind, const char* module);

} // namespace orvl::autoindex
