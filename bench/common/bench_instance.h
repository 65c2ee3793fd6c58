// A benchmark's own instance: a temporary folder as ORVL_HOME, removed at the
// end, and this machine's name as the client settings know it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

struct Instance {
    std::string path; // empty when the folder could not be made

    // A folder "<prefix>-XXXXXX" below TMPDIR (or /tmp).
    explicit Instance(const std::string& prefix) {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path = buf.data();
        setenv("ORVL_HOME", path.c_str(), 1);
    }
    ~Instance() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// The host name, cut to the 47 characters a server name holds.
inline std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

} // namespace benchsupport
