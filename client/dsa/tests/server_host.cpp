// Test helper: the document server's request engine in a process of its
// own, on a free port of the instance in ORVL_HOME. Prints "PORT n" once it
// listens and stops when its stdin ends.
#include "reqengine/reqengine.h"

#include "osglue/profile.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", 1);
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
    }
    rc = RPSShutdown();
    printf("STOPPED %u\n", rc);
    fflush(stdout);
    return rc == RPS_OK ? 0 : 1;
}
