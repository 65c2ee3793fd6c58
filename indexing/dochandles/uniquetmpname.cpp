// Exclusive creation of uniquely named temporary files.
#include "dochandles/uniquetmpname.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dochandles/isrhandlecommon.h"

namespace orvl::dochandles {
namespace {

// Ends the search when every name tried is taken.
constexpr int kAttempts = 100;

std::string tmp_name(const char* folder, const char* prefix, uint32_t a, uint32_t b,
                     const char* extension) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%x_%x.", a, b);
    return std::string(folder) + "/" + prefix + numbers + extension;
}

} // namespace

// Leaves an empty file behind, which the caller owns, and its path in out. On failure a usable out
// holds an empty string.
IsrDefs::ISTAT MakeUniqueTmpFile(const char* folder, const char* prefix, uint32_t id,
                                 const char* extension, char* out, int32_t size) {
    if (!out || size <= 0)
        return IsrDefs::DATA_WRITE_ERROR;
    out[0] = '\0';
    if (!folder || !prefix || !extension)
        return IsrDefs::DATA_WRITE_ERROR;
    // The largest modulus whose longest name is shorter than the buffer.
    uint32_t modulus = 0;
    for (int digits = 8; digits >= 1; --digits) {
        // Eight digits are set apart because shifting a 32-bit value by 32 is undefined. Two
        // digits give 0xFF.
        const uint32_t m = digits == 8 ? 0xFFFFFFFFu : (uint32_t(1) << (4 * digits)) - 1;
        // m in both places gives the longest name; "<" keeps room for the terminator.
        if (tmp_name(folder, prefix, m, m, extension).size() < static_cast<size_t>(size)) {
            modulus = m;
            break;
        }
    }
    // One-digit names leave too few choices; this also keeps 0 from the % below.
    if (modulus <= 15)
        return IsrDefs::DATA_WRITE_ERROR;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint32_t random = static_cast<uint32_t>(IsrHandleCommon::TmpRandom());
        const std::string name =
            tmp_name(folder, prefix, id % modulus, random % modulus, extension);
        // O_EXCL makes testing and creating one step, so two callers cannot get the same file.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // Fits, as both remainders are below the modulus measured above.
            std::memcpy(out, name.c_str(), name.size() + 1);
            return IsrDefs::OK_STATUS;
        }
        // Only a taken name is worth another try.
        if (errno != EEXIST)
            break;
    }
    return IsrDefs::DATA_WRITE_ERROR;
}

} // namespace orvl::dochandles
