// Debug log files: path rules, opening, banners.
#include "osglue/debuglog_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "instance/instance.h"

namespace orvl::osglue::debuglog {

std::string resolve_log_path(const std::string& setting) {
    std::string p = setting;
    // Backslashes become slashes before the component check, so "a\..\b" is refused just like
    // "a/../b".
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p.empty())
        return {};
    // Refuse any ".." component, wherever it stands.
    size_t start = 0;
    // The bound includes p.size(), where the empty component after a trailing slash starts. Whole
    // components are compared, so "a/.." is refused while "a..b" passes.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        if (p.compare(start, end - start, "..") == 0)
            return {};
        start = end + 1;
    }
    if (p[0] == '/')
        return p;
    std::string dir = orvl::instance::path(orvl::instance::Folder::Log);
    return dir.empty() ? std::string() : dir + "/" + p;
}

FILE* open_log_file(const std::string& path, bool append) {
    if (path.empty())
        return nullptr;
    // O_TRUNC does the emptying, because fdopen with "w+" does not truncate. O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, append ? "a+" : "w+");
    // fdopen takes over the descriptor only when it succeeds, so on failure it has to be closed
    // here.
    if (!f)
        ::close(fd);
    return f;
}

std::string open_banner(const std::string& name, const std::tm& local) {
    char buf[128];
    std::string out = "<<< " + name + " log open >>>\n";
    // tm_mon counts from 0 and tm_year from 1900, so a month of 0 prints as 01 and a year of 124
    // as 24.
    std::snprintf(buf, sizeof buf, "<<< Log opened %2.2d/%2.2d/%2.2d at %2.2d:%2.2d:%2.2d >>>\n",
                  local.tm_mon + 1, local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min,
                  local.tm_sec);
    return out + buf;
}

} // namespace orvl::osglue::debuglog
