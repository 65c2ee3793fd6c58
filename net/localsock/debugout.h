// The debugger output of the network libraries: one line per failure,
// written to standard error when ORVL_DEBUG_OUTPUT is set to anything but
// "0", and discarded otherwise.
#pragma once

extern "C" {

void NetDebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // extern "C"
