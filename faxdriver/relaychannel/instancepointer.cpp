// The runtime folder's note of the instance a user's redirector serves.
#include "relaychannel/relaychannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvl::relaychannel {

namespace {

// Keeps a one-line note in the runtime folder that names the instance folder a redirector serves.
// publish_instance writes it through a temporary file and a rename, withdraw_instance removes it
// if it still names the same folder, and published_instance returns the folder after checking both
// note and folder. Both of the latter go through read_pointer, so a note it refuses counts as
// absent.
std::string pointer_path(const std::string& runtime) {
    return runtime + "/" + kInstancePointer;
}

// Continues after short writes and interrupted calls; true means that the whole text was handed
// over.
bool write_all(int fd, const std::string& text) {
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += size_t(n);
    }
    return true;
}

// The folder the note names, read without following a link; empty when the
// note is missing, not the caller's own or not one absolute path.
std::string read_pointer(const std::string& runtime) {
    const int fd = ::open(pointer_path(runtime).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 022) == 0 && st.st_size > 0 && st.st_size <= 4096) {
        text.resize(size_t(st.st_size));
        if (::read(fd, text.data(), text.size()) != ssize_t(text.size()))
            text.clear();
    }
    ::close(fd);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text[0] != '/' || text.find('\n') != std::string::npos ||
        text.find('\0') != std::string::npos)
        return {};
    return text;
}

} // namespace

bool publish_instance(const std::string& runtime, const std::string& home) {
    // A line break in the path would make the note more than one line, which read_pointer refuses.
    if (runtime.empty() || home.empty() || home[0] != '/' || home.find('\n') != std::string::npos)
        return false;
    const std::string path = pointer_path(runtime);
    const std::string temp = path + "." + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Flushed before the rename, so that the final name does not come to stand for unwritten
    // contents.
    const bool ok = write_all(fd, home + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void withdraw_instance(const std::string& runtime, const std::string& home) {
    if (!runtime.empty() && read_pointer(runtime) == home)
        ::unlink(pointer_path(runtime).c_str());
}

std::string published_instance(const std::string& runtime) {
    if (runtime.empty())
        return {};
    const std::string home = read_pointer(runtime);
    struct stat st {};
    // lstat does not follow links, so a link to a folder is refused even if its target would
    // qualify.
    if (home.empty() || ::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return {};
    return home;
}

} // namespace orvl::relaychannel
