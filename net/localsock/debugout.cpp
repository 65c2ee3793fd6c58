// Debugger output lines of the network libraries.
#include "localsock/debugout.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Formats one message into a 1024-byte buffer, which cuts it at 1023 characters, and adds a
// newline where the text lacks one. The environment is read at each call, and an empty variable
// counts as off.
extern "C" void NetDebugOutput(const char* format, ...) {
    const char* on = std::getenv("ORVL_DEBUG_OUTPUT");
    if (!on || !*on || std::strcmp(on, "0") == 0)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\n')
        std::fprintf(stderr, "%s\n", line);
    else
        std::fputs(line, stderr);
}
