// orvella: the CUPS backend of the multi-function device. It passes the
// print stream that the queue's filter made to the document server through
// the direct-printing entries, which check the device and hand the data to
// its stream job.
//
//   orvella                                  (lists the device for CUPS)
//   orvella job user title copies options [file]
#include "directprint/directprint.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// CUPS backend exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kHold = 3;
constexpr int kCancel = 5;

int ExitFor(uint32_t status) {
    switch (status) {
    case DP_OK:
        return kOk;
    case DP_CANCELLED:
        return kCancel;
    case DP_INVALID_PARAMETER:
    case DP_JOB_MALFORMED:
    case DP_NO_USABLE_DEVICE:
        return kHold; // this job can not print as it is
    default:
        return kFailed; // try again later
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::printf("direct orvella \"Orvella MFD\" \"Orvella multi-function device\"\n");
        return kOk;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return kFailed;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int fd = 0;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY)) < 0) {
        std::perror("ERROR: Unable to open print file");
        return kFailed;
    }
    const char* printer = std::getenv("PRINTER");
    uint32_t error = 0;
    DirectJob* job = DrvXDirectJobStartPrint(printer ? printer : "orvella", argv[3], &error);
    if (!job) {
        std::fprintf(stderr, "ERROR: Unable to open the job (%u)\n", error);
        return ExitFor(error);
    }
    std::fprintf(stderr, "STATE: +connecting-to-device\n");
    std::vector<uint8_t> buffer(65536);
    uint32_t status = 0;
    uint64_t total = 0;
    for (bool more = true; more && status == 0;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::perror("ERROR: Unable to read print data");
            status = DP_GENERAL_FAILURE;
            break;
        }
        if (n == 0)
            break;
        // The server may take less than offered: the rest is written again.
        for (size_t at = 0; at < size_t(n);) {
            uint32_t written = 0;
            if (!DrvXDirectDataWrite(job, buffer.data() + at, uint32_t(size_t(n) - at), &written,
                                     &error)) {
                status = error;
                more = false;
                break;
            }
            if (total == 0)
                std::fprintf(stderr, "STATE: -connecting-to-device\n");
            at += written;
            total += written;
        }
        std::fprintf(stderr, "DEBUG: %llu bytes sent\n", static_cast<unsigned long long>(total));
    }
    if (status != 0) {
        std::fprintf(stderr, "ERROR: The device did not take the job (%u)\n", status);
        DrvXDirectJobAbort(job, nullptr);
    }
    uint32_t endStatus = 0;
    DrvXDirectJobEnd(job, &endStatus);
    if (fd != 0)
        close(fd);
    if (status == 0 && endStatus != 0) {
        std::fprintf(stderr, "ERROR: The job did not finish (%u)\n", endStatus);
        status = endStatus;
    }
    return ExitFor(status);
}
