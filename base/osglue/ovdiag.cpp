// Diagnostics entries.
#include "osglue/ovdiag.h"

#include <unistd.h>

extern "C" {

int OvDebMsg(const char* format, ...) {
    (void)format;
    // The arguments after format are never read, so nothing is formatted or written.
    return 0;
}

uint32_t OvGetCurrentThreadId(void) {
    return static_cast<uint32_t>(gettid());
}

} // extern "C"
