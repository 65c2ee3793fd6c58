// A word list's match count for the ranked search.
#include "autoindex/listmatch.h"

#include <cstdio>

#include "indexfaults/isrerr.h"

namespace orvl::autoindex {

int64_t text_matches(const std::string& path, const DctSearchInfo& words, int32_t docId,
                     const char* kind, const char* module) {
    DctDbsList list(path.c_str(), 0);
    std::vector<int32_t> counts;
    // The load status is tested first, so Find never runs on a list that failed to load.
    if (list.GetStatus() != IsrDefs::OK_STATUS ||
        list.Find(&counts, nullptr, 0, words, IsrDefs::MATCH_CONTAINED) != IsrDefs::OK_STATUS) {
        char line[512];
        std::snprintf(line, sizeof line, "Search: %s word list %s of document %d skipped", kind,
                      path.c_str(), int(docId));
        // A list that loaded but failed in Find has no error status of its own, so RUNTIME_ERROR
        // is logged.
        IsrErr::LogErr(list.GetStatus() != IsrDefs::OK_STATUS ? list.GetStatus()
                                                              : IsrDefs::RUNTIME_ERROR,
                       line, module);
        // Distinct from 0, a readable list without matches; text_counts raises it to 0.
        return -1;
    }
    // 64 bits, so adding int32_t counts does not overflow; counts of 2 and 1 give 3.
    int64_t sum = 0;
    for (int32_t c : counts)
        sum += c;
    return sum;
}

} // namespace orvl::autoindex
