// Quiet libtiff open options.
#include "imagekit/tiff_common.h"

#include "imagekit/image.h"

namespace orvl::imagekit {
namespace {

// Builds the libtiff open options; swallow returns 1 to mark a message as handled, so libtiff does
// not pass it on to its global handlers, which would print it.
int swallow(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TIFFOpenOptions* quiet_tiff_options() {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, swallow, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, swallow, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxPixelBytes));
    return opts;
}

} // namespace orvl::imagekit
