// Mounted shares named "VANTOR_HYL" make their servers known.
#include "peerdir/internal.h"
#include "peerdir/testhooks.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace orvl::peerdir {
namespace {

constexpr size_t kEnumBufferSize = 0x28000;

// Guards g_mount_table alone. The failure flag is atomic, so read_mount_table tests it without
// this lock.
std::mutex g_hook_mu;
std::string g_mount_table;
std::atomic<bool> g_fail_buffer{false};

// Mount table fields escape blanks and backslashes as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // All three digits must lie inside the field; a backslash nearer the end is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                // "\040" yields 32, a blank. Skipping three here and one in the loop header passes
                // the whole escape.
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool is_smb(const std::string& fstype) {
    return fstype == "cifs" || fstype == "smb3" || fstype == "smbfs";
}

} // namespace

std::vector<std::string> shares_from_mountinfo(const std::string& text) {
    std::vector<std::string> servers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The number of optional fields before " - " varies, so the type and source are found from
        // this separator and not by counting columns.
        size_t sep = line.find(" - ");
        if (sep == std::string::npos)
            continue;
        std::istringstream tail(line.substr(sep + 3));
        std::string fstype, source;
        if (!(tail >> fstype >> source) || !is_smb(fstype))
            continue;
        // Decoded only after the split at blanks: a blank restored earlier would cut the source
        // short.
        source = unescape(source);
        for (char& ch : source)
            if (ch == '\\')
                ch = '/';
        // //server/share[/path]
        if (source.size() < 5 || source.compare(0, 2, "//") != 0)
            continue;
        // A slash at index 2 means an empty server name, as in "///share".
        size_t slash = source.find('/', 2);
        if (slash == std::string::npos || slash == 2)
            continue;
        std::string server = source.substr(2, slash - 2);
        // For "//srv/VANTOR_HYL/sub" slash is 5 and end is 16, so the share is the 10 characters
        // from index 6. Without a further slash it runs to the end of the text.
        size_t end = source.find('/', slash + 1);
        std::string share = source.substr(slash + 1, end == std::string::npos ? std::string::npos
                                                                              : end - slash - 1);
        // A server with several such mounts is returned several times; build_server_list drops the
        // repeats.
        if (strcasecmp(share.c_str(), NOS_SHARE_NAME) == 0)
            servers.push_back(server);
    }
    return servers;
}

bool read_mount_table(std::string* text) {
    text->clear();
    // The exchange clears the flag as it reads it, so one request from the test hook fails one
    // call.
    if (g_fail_buffer.exchange(false))
        return false;
    std::vector<char> buffer(kEnumBufferSize);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_hook_mu);
        path = g_mount_table.empty() ? "/proc/self/mountinfo" : g_mount_table;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A table that cannot be opened gives empty text and still true, so callers go on without
    // mounted shares.
    if (fd >= 0) {
        const struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        ssize_t n;
        // The table may exceed the buffer, so pieces are appended until read reports the end or an
        // error; what was read before an error is kept.
        while ((n = read(fd, buffer.data(), buffer.size())) > 0)
            text->append(buffer.data(), static_cast<size_t>(n));
    }
    return true;
}

namespace testhooks {

void set_mount_table(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    g_mount_table = path;
}

void fail_next_enum_buffer() {
    g_fail_buffer.store(true);
}

} // namespace testhooks

} // namespace orvl::peerdir
