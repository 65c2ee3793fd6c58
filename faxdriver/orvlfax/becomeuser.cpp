// Dropping root for the job's user.
#include "orvlfax/becomeuser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvl::orvlfax {

std::string become_user(const std::string& user) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (user.empty() || getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 ||
        !found)
        return "the job's user \"" + user + "\" has no account here";
    if (geteuid() != 0) {
        if (pw.pw_uid != geteuid())
            return "the job's user \"" + user + "\" is not the user this backend runs as";
    } else {
        if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 ||
            setuid(pw.pw_uid) != 0)
            return "the job's user \"" + user + "\" can't be become";
        // No way back once a user other than root was taken.
        if (pw.pw_uid != 0 && setuid(0) == 0)
            return "root could be taken back";
    }
    setenv("HOME", pw.pw_dir, 1);
    setenv("USER", pw.pw_name, 1);
    setenv("LOGNAME", pw.pw_name, 1);
    // The user's runtime folder, where the user's redirector keeps its
    // sockets when no instance folder is named: the one given when it is
    // the user's own and private, else the system's for the user.
    auto own_folder = [&](const char* dir, bool private_only) {
        struct stat st {};
        return dir && *dir == '/' && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
               st.st_uid == pw.pw_uid && (!private_only || (st.st_mode & 077) == 0);
    };
    const std::string runtime = "/run/user/" + std::to_string(pw.pw_uid);
    if (!own_folder(getenv("XDG_RUNTIME_DIR"), true)) {
        if (own_folder(runtime.c_str(), false))
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    unsetenv("XDG_DATA_HOME");
    return {};
}

} // namespace orvl::orvlfax
