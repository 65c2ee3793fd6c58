// Test helper: the document server's request engine in a process of its
// own, on a free port of the instance in ORVL_HOME, in the server mode given
// as the optional argument (default 1 one shared user; 2 the users of the
// server's PC).
// Prints "PORT n" once it listens and stops when its stdin ends; a line
// "handles" on stdin is answered "HANDLES n", the handles the server holds.
#include "reqengine/handletab.h"
#include "reqengine/reqengine.h"

#include "osglue/profile.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const int mode = argc > 1 ? atoi(argv[1]) : 1;
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", mode);
    uint16_t rc = RPSInitialize();
    if (rc != RPS_OK) {
        printf("FAIL %u\n", rc);
        fflush(stdout);
        return 1;
    }
    printf("PORT %u\n", SMGetServicePort());
    fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "handles") {
            printf("HANDLES %zu\n", orvl::reqengine::handles().size());
            fflush(stdout);
        }
    }
    rc = RPSShutdown();
    printf("STOPPED %u\n", rc);
    fflush(stdout);
    return rc == RPS_OK ? 0 : 1;
}
