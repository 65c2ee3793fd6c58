// kitcli: the command line, the work and the status file.
#include "kitcli/kitcli.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kitbridge/kitbridge.h"

namespace kitcli {

namespace {

// Turns four arguments into one conversion or recognition and records its result twice, as four
// bytes in the status file and as the exit code. run checks the argument count and opens the
// status file before work does anything, so a run that cannot report leaves no output. work parses
// the type, then hands the files to Recognize or to a convertor that loads the input and saves all
// its pages.
constexpr uint32_t kRecognise = 8;

bool parse_type(const char* text, uint32_t* out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old value has
    // to go first.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul takes "-1" and wraps it, hence the test for the sign. Where unsigned long has 64
    // bits, 4294967296 parses without error and is stopped by the range test.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFul)
        return false;
    *out = uint32_t(v);
    return true;
}

IsrDefs::ISTAT work(const char* input, const char* output, const char* type_text) {
    uint32_t type = 0;
    if (!parse_type(type_text, &type))
        return IsrDefs::PARAMETER_ERROR;
    if (type == kRecognise)
        return Recognize(input, output);
    MultiPageTifConvertor convertor;
    IsrDefs::ISTAT rc = convertor.Load(input);
    if (rc == IsrDefs::OK_STATUS)
        rc = convertor.SaveAll(output, type, 1);
    return rc;
}

} // namespace

int run(int argc, const char* const* argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: kitcli <input> <output> <type> <status file>\n"
                     "  type 8: recognise the input's text into the output text file\n"
                     "  other types: write every page of the input page-image container as\n"
                     "    0 (format from the output's extension), 1 BMP, 2 FlashPix, 3 JPEG,\n"
                     "    4 PCX, 5 TIFF or 6 HTML; page n of several gets \"_n\" before the\n"
                     "    output's extension\n"
                     "  status file: receives the result code as 4 bytes, little-endian\n"
                     "    (0 success); exit 0 success, 1 failure, 2 usage, 3 status file\n"
                     "    not writable\n");
        return kExitUsage;
    }
    std::FILE* status = std::fopen(argv[4], "wbe");
    if (!status) {
        std::fprintf(stderr, "kitcli: can not create the status file %s: %s\n", argv[4],
                     std::strerror(errno));
        return kExitNoStatus;
    }
    const IsrDefs::ISTAT rc = work(argv[1], argv[2], argv[3]);
    const uint32_t v = uint32_t(rc);
    // Shifts fix the byte order whatever the machine: status 13 is written as 0D 00 00 00.
    const unsigned char bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                    uint8_t(v >> 24)};
    const bool written = std::fwrite(bytes, 1, sizeof bytes, status) == sizeof bytes;
    // Buffered bytes may reach the disk only in fclose, so a write can still fail here. It is
    // called first so that the file is closed after a short write too.
    if (std::fclose(status) != 0 || !written) {
        std::fprintf(stderr, "kitcli: can not write the status file %s\n", argv[4]);
        return kExitNoStatus;
    }
    if (rc != IsrDefs::OK_STATUS) {
        std::fprintf(stderr, "kitcli: failed with status %d\n", int(rc));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace kitcli
