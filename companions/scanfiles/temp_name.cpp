// Private temporary names of scanned image files, each created exclusively.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "scanfiles/file_status.h"
#include "scanfiles/scanfiles.h"

namespace orvl::scanfiles {

int32_t MakeTempImageName(const std::string& folder, const char* extension, std::string* path) {
    if (!path || !extension || folder.empty())
        return kStatusNoArgument;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return StatusOfErrno(errno, kStatusCreateFailed, true);
    if (!S_ISDIR(st.st_mode))
        return kStatusNoFolder;
    // Four hexadecimal digits, tried from a random start so that two tool
    // boxes sharing the folder rarely meet.
    uint16_t start = 0;
    if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != sizeof start)
        start = uint16_t(::getpid());
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    for (uint32_t i = 0; i < 0x10000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "OVT%04X", unsigned(uint16_t(start + i)));
        std::string candidate = base + name + extension;
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            *path = std::move(candidate);
            return kStatusOk;
        }
        if (errno != EEXIST)
            return StatusOfErrno(errno, kStatusCreateFailed, true);
    }
    return kStatusCreateFailed;
}

} // namespace orvl::scanfiles
