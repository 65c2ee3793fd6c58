// Runs Debian's Python on a script with arguments and returns what it
// printed; the outside judge of the mailboxes and messages we write.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace faxmailtest {

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The script's standard output; *status its exit status.
inline std::string python(const std::string& script, const std::vector<std::string>& args,
                          int* status = nullptr) {
    std::string cmd = "/usr/bin/python3 -c " + quote(script);
    for (const auto& a : args)
        cmd += " " + quote(a);
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = ::pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

} // namespace faxmailtest
