// Shared services of the document handles: the indexing switches of the
// profile store, the temporary folder, read-write copies of files and the
// random part of temporary names.
#include "dochandles/isrhandlecommon.h"

#include "osglue/boundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "osglue/ovfile.h"
#include "osglue/profile.h"

namespace {

// Reads and writes the indexing switches in the profile store, finds a folder for temporary files,
// copies files and supplies random numbers for temporary names. The folder search prefers "tmp"
// below the root directory and falls back to the folder where the system services put their
// temporary files. The file copy reports failures through copy_failure, which separates a full
// disk from other write errors. The random numbers share one generator behind a lock.
constexpr const char* kTmpResource = "tmp";

// Digits of a decimal number after blanks and an optional sign; 0 without
// any digit.
int32_t decimal_value(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Capping at every digit keeps the next v * 10 within int64_t however long the text is.
        // "99999999999" gives 2147483647, with a minus sign -2147483647, and " -12abc" gives -12.
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "tmp" below the root directory, made when missing; empty when it cannot be.
std::string root_tmp_folder() {
    std::string root = orvl::osglue::root_directory();
    if (root.empty())
        return {};
    std::string folder = root + "/" + kTmpResource;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // EEXIST also arises when a plain file has the name, so the result of mkdir alone does not
    // prove there is a folder.
    return is_directory(folder) ? folder : std::string();
}

// The folder of a temporary file of the system services.
std::string system_tmp_folder() {
    std::vector<char> name(static_cast<size_t>(MaxFnmLen()) + 1, '\0');
    // The services offer a file name, not a folder, so one is requested, its file removed and the
    // last part cut off: "/var/tmp/ab12" gives "/var/tmp".
    if (CreateTmpFnm(name.data()) != 0)
        return {};
    std::string path = name.data();
    ::unlink(path.c_str());
    const size_t cut = path.find_last_of("/\\");
    // A separator at position 0 would leave an empty folder name, so it counts as not found.
    if (cut == std::string::npos || cut == 0)
        return {};
    return path.substr(0, cut);
}

// Writes all of data; errno tells the failure.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped, and a
        // call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A full disk and an exhausted quota share one status, so callers can tell lack of space from
// other write errors.
IsrDefs::ISTAT copy_failure(int error) {
    return (error == ENOSPC || error == EDQUOT) ? IsrDefs::MEMORY_ALLOCATION_PROBLEM
                                                : IsrDefs::DATA_WRITE_ERROR;
}

std::mutex g_random_lock;

} // namespace

int32_t IsrHandleCommon::ColorImagesSupportMask() {
    // The buffer starts zeroed and the default is "0", so a missing entry reads as no colour
    // support.
    char text[64] = {};
    ReadProfileStr("Common", "System Supports Color", text, sizeof text, "0");
    return decimal_value(text);
}

int IsrHandleCommon::ColorImagesSupported() {
    return ColorImagesSupportMask() != 0 ? 1 : 0;
}

// The low 16 bits are handed out, so a stored -1 arrives as 65535.
IsrDefs::ISTAT IsrHandleCommon::GetEDMSActivation(int32_t* flag) {
    if (!flag)
        return IsrDefs::PARAMETER_ERROR;
    *flag = ReadProfileInt("EDMS", "Edms Activation Flag", 1) & 0xFFFF;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrHandleCommon::GetEDMSAutoIndexingMask(int32_t* mask) {
    if (!mask)
        return IsrDefs::PARAMETER_ERROR;
    *mask = ReadProfileInt("EDMS", "Edms Indexing Mask", 7) & 0xFFFF;
    return IsrDefs::OK_STATUS;
}

// The cast keeps the low 16 bits, matching what the getter returns: 65543 is stored as 7.
IsrDefs::ISTAT IsrHandleCommon::SetEDMSAutoIndexingMask(int32_t mask) {
    if (WrtProfileInt("EDMS", "Edms Indexing Mask", static_cast<uint16_t>(mask)) != 0)
        return IsrDefs::INTERNAL_ERROR;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrHandleCommon::GetExistingTmpPath(char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&] {
            std::string folder = root_tmp_folder();
            if (folder.empty())
                folder = system_tmp_folder();
            if (folder.empty())
                return IsrDefs::INTERNAL_ERROR;
            // The terminator needs a byte too: a folder of 6 characters requires a size of at
            // least 7. A folder that does not fit is refused, not cut.
            if (folder.size() >= static_cast<size_t>(size))
                return IsrDefs::PARAMETER_ERROR;
            std::memcpy(buffer, folder.c_str(), folder.size() + 1);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT IsrHandleCommon::CreateReadWriteCopy(const char* source, const char* target,
                                                    int failIfExists) {
    if (!source || !target || !*source || !*target)
        return IsrDefs::PARAMETER_ERROR;
    int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT || errno == ENOTDIR ? IsrDefs::PARAMETER_ERROR
                                                   : IsrDefs::DATA_WRITE_ERROR;
    struct stat st;
    // Directories, pipes and devices are refused; the mode read here is used again for the
    // finished copy.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return IsrDefs::DATA_WRITE_ERROR;
    }
    // An early answer that saves copying the data; the decisive test is link() at the end.
    if (failIfExists && ::access(target, F_OK) == 0) {
        ::close(in);
        return IsrDefs::PARAMETER_ERROR;
    }
    // The copy is written under a private name beside the target and then
    // put in its place, so that a read-only target is replaced as well and
    // no reader sees half a copy.
    std::string tmpl = std::string(target) + ".XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        // errno is saved first because close may change it.
        const int error = errno;
        ::close(in);
        return copy_failure(error);
    }
    IsrDefs::ISTAT status = IsrDefs::OK_STATUS;
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = IsrDefs::DATA_WRITE_ERROR;
            break;
        }
        if (n == 0)
            break;
        if (!write_all(out, block.data(), static_cast<size_t>(n))) {
            status = copy_failure(errno);
            break;
        }
    }
    ::close(in);
    // The copy keeps the source's permissions and is writable by its owner.
    if (status == IsrDefs::OK_STATUS && ::fchmod(out, (st.st_mode & 0777) | S_IWUSR) != 0)
        status = IsrDefs::DATA_WRITE_ERROR;
    // Some write errors show up no earlier than at close, so its result decides too, unless an
    // earlier failure is already recorded.
    if (::close(out) != 0 && status == IsrDefs::OK_STATUS)
        status = copy_failure(errno);
    bool moved = false;
    if (status == IsrDefs::OK_STATUS) {
        if (failIfExists) {
            // link() refuses an existing target, also one made meanwhile.
            if (::link(name.data(), target) != 0)
                status = errno == EEXIST ? IsrDefs::PARAMETER_ERROR : copy_failure(errno);
        } else if (::rename(name.data(), target) == 0) {
            moved = true;
        } else {
            status = copy_failure(errno);
        }
    }
    // After rename the private name no longer exists. After link it is a second name for the
    // finished copy, so removing it leaves the target intact; after a failure it removes the
    // partial copy.
    if (!moved)
        ::unlink(name.data());
    return status;
}

int32_t IsrHandleCommon::TmpRandom() {
    // The lock covers both seeding and rand(), whose shared state need not be thread-safe. The
    // static initializer seeds before the first number is drawn; results lie between 0 and
    // RAND_MAX.
    std::lock_guard<std::mutex> lock(g_random_lock);
    static const bool seeded = [] {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        return true;
    }();
    (void)seeded;
    return static_cast<int32_t>(std::rand());
}
