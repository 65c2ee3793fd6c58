// Fuzz target: any bytes as a word-list file, read with positions, then
// every lookup over what was read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "wordlists/wordlists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The list class reads from a path, so the input goes into an anonymous memory file that is
    // reached through /proc/self/fd. The descriptor must stay open until both lists have been
    // read.
    const int fd = memfd_create("wordlist", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        // A failed write leaves a shorter file, which is still an input worth reading.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (int positions : {0, 1}) {
        DctDbsList list(path.c_str(), positions);
        std::vector<int32_t> counts;
        std::vector<DctFindInfo> infos;
        for (int mode : {0, 1, 2})
            list.Find(&counts, &infos, 50, DctSearchInfo("a qb zz \x80"), mode);
        // The limit of 64 words bounds the time of one run. Indexes k past a word's occurrences
        // are tried on purpose of the loop, whatever the word holds.
        for (uint32_t w = 0; w < list.NumOfWords() && w < 64; ++w) {
            uint16_t l, t, r, b;
            long page;
            char buf[300];
            for (uint32_t k = 0; k < 4; ++k)
                list.GetDispWord(w, k, &l, &t, &r, &b, &page, buf, sizeof buf);
        }
    }
    close(fd);
    return 0;
}
