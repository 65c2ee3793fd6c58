// The library's debug log ("linkprefs").
#pragma once

namespace orvl::linkprefs {

// One line in the debug log; never given a secret.
void log_line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace orvl::linkprefs
