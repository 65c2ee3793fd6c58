// dpprint: prints a ready-made printer data file (a print stream or the
// printer commands of the device) on the multi-function device through the
// direct-printing entries.
//
//   dpprint FILE [TITLE]
// Writes "STATUS <device status> <status>" after the first block and
// "END <status>" at the end; exits 0 when every step succeeded.
#include "directprint/directprint.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: %s FILE [TITLE]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: can not read %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::string title = argc == 3 ? argv[2] : argv[1];
    uint32_t error = 0;
    DirectJob* job = DrvXDirectJobStartPrint("Orvella", title.c_str(), &error);
    if (!job) {
        std::printf("START %u\n", error);
        return 1;
    }
    constexpr size_t kBlock = 65536;
    bool ok = true;
    bool first = true;
    for (size_t at = 0; at < data.size() && ok;) {
        const uint32_t n = uint32_t(std::min(kBlock, data.size() - at));
        uint32_t written = 0;
        if (!DrvXDirectDataWrite(job, data.data() + at, n, &written, &error)) {
            std::printf("WRITE %u\n", error);
            ok = false;
            break;
        }
        at += written; // a short write is continued
        if (first) {
            uint32_t device = 0;
            DrvXDirectJobStatus(job, &device, &error);
            std::printf("STATUS %u %u\n", device, error);
            std::fflush(stdout);
            first = false;
        }
    }
    if (!ok)
        DrvXDirectJobAbort(job, &error);
    const bool ended = DrvXDirectJobEnd(job, &error);
    std::printf("END %u\n", error);
    return ok && ended ? 0 : 1;
}
