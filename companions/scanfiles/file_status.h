// The status codes of failed file calls, by the system's error number.
#pragma once

#include <cstdint>

namespace orvl::scanfiles {

// ENOSPC, EFBIG, EDQUOT: disk full; EROFS, EACCES, EPERM: write-protected;
// ENOENT, ENOTDIR: no such folder (only when `folder_matters`); any other
// error gives `other`.
int32_t StatusOfErrno(int err, int32_t other, bool folder_matters);

} // namespace orvl::scanfiles
