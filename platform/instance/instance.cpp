// Resolves the instance folder and the folders below it.
#include "instance/instance.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvl::instance {
namespace {

// An unset variable and an empty one give the same result, so callers need to test for empty
// alone.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Stops at one character so that "/" survives: "/a//" gives "/a".
std::string strip_slash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string user_home() {
    std::string h = env("HOME");
    if (!h.empty())
        return h;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r also returns 0 when there is no entry, so found is checked too. pw_dir points
    // into buf and is copied into the result before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return found->pw_dir;
    return "/tmp";
}

std::string home_dir() {
    std::string h = env("ORVL_HOME");
    // ORVL_HOME names the instance folder itself, so "/orvella" is not added to it.
    if (!h.empty())
        return strip_slash(h);
    std::string data = env("XDG_DATA_HOME");
    if (data.empty())
        data = user_home() + "/.local/share";
    return strip_slash(data) + "/orvella";
}

// mkdir -p with mode 0700 for the folders we create.
bool make_dirs(const std::string& p) {
    if (p.empty())
        return false;
    struct stat st;
    // An existing folder is accepted with the mode it has; any other kind of file in its place is
    // a failure.
    if (stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = p.find_last_of('/');
    // Parents are made first: "/a/b" handles "/a" before itself. The recursion ends at an existing
    // path, a top-level name or a name without a slash.
    if (slash != std::string::npos && slash > 0 && !make_dirs(p.substr(0, slash)))
        return false;
    // EEXIST is accepted because another process may make the folder after the stat above.
    if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return true;
}

} // namespace

std::string path_no_create(Folder f) {
    const std::string home = home_dir();
    switch (f) {
    case Folder::Home:
        return home;
    case Folder::Windows:
        return home + "/windows";
    case Folder::Registry:
        return home + "/registry";
    case Folder::Root:
        return home + "/root";
    case Folder::Tmp:
        return home + "/root/tmp";
    case Folder::Server:
        return home + "/server";
    case Folder::Log:
        return home + "/log";
    case Folder::Run: {
        std::string rt = env("XDG_RUNTIME_DIR");
        if (env("ORVL_HOME").empty() && !rt.empty())
            return strip_slash(rt) + "/orvella";
        return home + "/run";
    }
    }
    return home;
}

std::string path(Folder f) {
    std::string p = path_no_create(f);
    if (!make_dirs(p))
        return std::string();
    // make_dirs leaves the mode of an existing folder alone, so these two are set again at each
    // call.
    if (f == Folder::Run || f == Folder::Tmp)
        chmod(p.c_str(), 0700);
    return p;
}

std::string key() {
    // FNV-1a of the instance path: stable across processes of one instance.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : home_dir()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[24];
    // Padding to 16 digits guarantees the 12 characters taken below.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 12);
}

} // namespace orvl::instance
