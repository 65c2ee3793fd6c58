// Status codes of failed file calls.
#include "scanfiles/file_status.h"

#include <cerrno>

#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

// Sorts error numbers into job status codes; `other` lets each caller name its own failure, and a
// missing folder counts only where the caller asks for it.
int32_t StatusOfErrno(int err, int32_t other, bool folder_matters) {
    switch (err) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return kStatusDiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return kStatusReadOnly;
    case ENOENT:
    case ENOTDIR:
        return folder_matters ? kStatusNoFolder : other;
    default:
        return other;
    }
}

} // namespace orvl::scanfiles
