// The kind code of a document (DocXDocumentInfo::kind) from the job type
// that made it, for pageops and the programs that list documents.
#pragma once

#include <cstdint>

namespace orvl::pageops {

// 2 print (job types 1, 2), 1 fax (4), 4 fax 2 (8), 5 scan (16, 32), 8 other.
inline uint8_t kind_of_job_type(uint32_t job_type) {
    switch (job_type) {
    case 1:
    case 2:
        return 2;
    case 4:
        return 1;
    case 8:
        return 4;
    case 16:
    case 32:
        return 5;
    default:
        return 8;
    }
}

} // namespace orvl::pageops
