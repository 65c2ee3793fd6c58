// The second process of the relay benchmark: writes N numbered 724-byte
// requests to a slot with FxDsWrite, one channel per request as the
// printer side does, then exits (0 when every write was taken).
#include "relaychannel/relaychannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const char* slot = argv[1];
    const int n = std::atoi(argv[2]);
    std::string packet(724, '\0');
    for (int i = 0; i < n; ++i) {
        std::snprintf(packet.data() + 12, 260, "/spool/image-%06d.tif", i);
        // A slot that stays full past the write's wait (a reader slowed by a
        // loaded machine) refuses the write: it is offered again.
        int ok = 0;
        for (int tries = 0; tries < 60 && !ok; ++tries) {
            IPC_OBJ* ch = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, slot);
            ok = ch ? FxDsWrite(ch, 724, packet.data()) : 0;
            FxDsShut(ch);
        }
        if (!ok) {
            std::fprintf(stderr, "write %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
