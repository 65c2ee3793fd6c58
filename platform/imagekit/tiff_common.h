// libtiff settings shared by the TIFF reader and writer: open options that
// keep the library's messages out of the process's output.
#pragma once

#include <tiffio.h>

namespace orvl::imagekit {

// New open options with silent error and warning handlers and an upper
// bound for any single allocation of the library; free with
// TIFFOpenOptionsFree.
TIFFOpenOptions* quiet_tiff_options();

} // namespace orvl::imagekit
