// Test helper: a separate process that uses the shared record.
//   crossproc_helper get                         prints "<in progress> <logged in> <server>|<user>"
//   crossproc_helper set <a> <b> <server> <user> sets the record and exits
//   crossproc_helper hold <a> <b> <server> <user> sets it, prints "ready" and
//                                                waits until its input ends
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crossproc/crossproc.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "get") == 0) {
        int32_t a = -1, b = -1;
        char server[SD_NAME_SIZE], user[SD_NAME_SIZE];
        if (SD_GetConnectionInfo(&a, &b, server, user) != 0)
            return 3;
        std::printf("%d %d %s|%s\n", a, b, server, user);
        return 0;
    }
    if (argc == 6 && (std::strcmp(argv[1], "set") == 0 || std::strcmp(argv[1], "hold") == 0)) {
        int32_t a = std::atoi(argv[2]), b = std::atoi(argv[3]);
        if (SD_SetConnectionInfo(&a, &b, argv[4], argv[5]) != 0)
            return 3;
        if (argv[1][0] == 'h') {
            std::printf("ready\n");
            std::fflush(stdout);
            char buf[64];
            while (read(0, buf, sizeof buf) > 0) {
            }
        }
        return 0;
    }
    return 2;
}
