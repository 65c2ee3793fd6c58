// Users of this PC through NSS, and the administrator test by group
// membership.
#include "peerdir/internal.h"
#include "peerdir/netsettings.h"
#include "peerdir/testhooks.h"

#include "osglue/profile.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace orvl::peerdir {
namespace {

struct UserInfo {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The members are only the names listed in the group entry; users who have the group as their
// primary one need not be among them, which is why has_members also compares gids.
struct GroupInfo {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

std::mutex g_mu; // getpwent and getgrent keep one cursor per process
// Both paths are guarded by g_mu; an empty one means the system's own database is used.
std::string g_passwd_file;
std::string g_group_file;

// UID_MIN and UID_MAX of /etc/login.defs: the range of ordinary accounts.
void uid_range(uid_t* lo, uid_t* hi) {
    *lo = 1000;
    *hi = 60000;
    std::ifstream defs("/etc/login.defs");
    std::string line;
    while (std::getline(defs, line)) {
        std::istringstream words(line);
        std::string key;
        unsigned long value;
        // Skips lines whose second word is not a number. Without the file the two defaults stand,
        // and a repeated key takes its last value.
        if (!(words >> key >> value))
            continue;
        if (key == "UID_MIN")
            *lo = static_cast<uid_t>(value);
        else if (key == "UID_MAX")
            *hi = static_cast<uid_t>(value);
    }
}

// Closes a file of ours on every way out, running out of memory included.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Takes g_mu itself, and the mutex is not recursive, so callers must not hold it. Entries keep the
// database's order and its duplicates.
std::vector<UserInfo> all_users() {
    std::vector<UserInfo> out;
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_passwd_file.empty()) {
        const File f(fopen(g_passwd_file.c_str(), "re"));
        if (!f)
            return out;
        while (passwd* pw = fgetpwent(f.get()))
            out.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid});
        return out;
    }
    setpwent();
    // Declared after the lock, so endpwent runs before the mutex is released, even if push_back
    // throws.
    const struct Ender {
        ~Ender() { endpwent(); }
    } ender;
    while (passwd* pw = getpwent())
        out.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid});
    return out;
}

bool lookup_user(const std::string& name, UserInfo* out) {
    bool from_file;
    {
        // The lock ends with this block because all_users takes it again.
        std::lock_guard<std::mutex> lock(g_mu);
        from_file = !g_passwd_file.empty();
    }
    if (from_file) {
        for (const UserInfo& u : all_users())
            if (u.name == name) {
                *out = u;
                return true;
            }
        return false;
    }
    passwd pw;
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    // A missing user is reported as 0 with res null, so both are checked. The strings in pw point
    // into buf and must be copied before it goes.
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return false;
    *out = {pw.pw_name, pw.pw_uid, pw.pw_gid};
    return true;
}

bool lookup_group(const std::string& name, GroupInfo* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto fill = [&](const group* gr) {
        out->name = gr->gr_name;
        out->gid = gr->gr_gid;
        out->members.clear();
        for (char** m = gr->gr_mem; m && *m; ++m)
            out->members.push_back(*m);
    };
    if (!g_group_file.empty()) {
        const File f(fopen(g_group_file.c_str(), "re"));
        if (!f)
            return false;
        while (group* gr = fgetgrent(f.get()))
            if (name == gr->gr_name) {
                fill(gr);
                return true;
            }
        return false;
    }
    group gr;
    group* res = nullptr;
    std::vector<char> buf(65536);
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res) != 0 || !res)
        return false;
    fill(&gr);
    return true;
}

// A group of gid 27 with an empty member list still counts if some user has 27 as primary gid.
// Call it without g_mu, which all_users locks.
bool has_members(const GroupInfo& g) {
    if (!g.members.empty())
        return true;
    for (const UserInfo& u : all_users())
        if (u.gid == g.gid)
            return true;
    return false;
}

// The groups whose members are administrators: the configured ones, else
// the first of the usual administrators' groups that has members.
std::vector<GroupInfo> admin_groups() {
    std::vector<GroupInfo> out;
    // Each configured group that exists is taken, even one without members; if none exists the
    // search goes on below.
    for (const std::string& name : setting_admin_groups()) {
        GroupInfo g;
        if (lookup_group(name, &g))
            out.push_back(g);
    }
    if (!out.empty())
        return out;
    for (const char* name : {"sudo", "wheel", "admin"}) {
        GroupInfo g;
        if (lookup_group(name, &g) && has_members(g)) {
            out.push_back(g);
            return out;
        }
    }
    // Else the groups named in [Admin] of ovlocal.ini, keys "1", "2", ...
    // written in octal, up to a missing key or a group with members.
    for (unsigned i = 1; i < 512; ++i) {
        char key[16], name[256] = {};
        // In octal, key 7 is followed by 10 (i = 8), and the last possible key is 777 (i = 511).
        std::snprintf(key, sizeof(key), "%o", i);
        if (ReadLocalProfileString("Admin", key, name, sizeof(name), "") == 0 || !name[0])
            break;
        GroupInfo g;
        if (lookup_group(name, &g) && has_members(g)) {
            out.push_back(g);
            break;
        }
    }
    return out;
}

} // namespace

// Both ends of the range count: with the defaults, 1000 and 60000 are ordinary and 999 is not. A
// name the database gives twice is returned once, at its first place.
std::vector<std::string> normal_accounts() {
    uid_t lo, hi;
    uid_range(&lo, &hi);
    std::vector<std::string> out;
    for (const UserInfo& u : all_users()) {
        if (u.uid < lo || u.uid > hi)
            continue;
        bool seen = false;
        for (const std::string& n : out)
            seen = seen || n == u.name;
        if (!seen)
            out.push_back(u.name);
    }
    return out;
}

bool user_exists(const std::string& user) {
    UserInfo u;
    return lookup_user(user, &u);
}

bool user_is_admin(const std::string& user) {
    UserInfo u;
    if (!lookup_user(user, &u))
        return false;
    if (u.uid == 0)
        return true; // the superuser
    bool system_db;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // With either test file set, getgrouplist is not asked, since it would answer from the
        // real accounts; the primary gid and the member lists then decide alone.
        system_db = g_passwd_file.empty() && g_group_file.empty();
    }
    std::vector<gid_t> gids;
    if (system_db) {
        int n = 64;
        gids.resize(static_cast<size_t>(n));
        // n goes in as the capacity and comes back as the number of groups. For a user in 70
        // groups the first call returns -1 with n = 70, and the second has room for them.
        if (getgrouplist(u.name.c_str(), u.gid, gids.data(), &n) < 0) {
            gids.resize(static_cast<size_t>(n));
            getgrouplist(u.name.c_str(), u.gid, gids.data(), &n);
        }
        gids.resize(static_cast<size_t>(n));
    }
    for (const GroupInfo& g : admin_groups()) {
        if (u.gid == g.gid)
            return true;
        for (const std::string& m : g.members)
            if (strcasecmp(m.c_str(), user.c_str()) == 0)
                return true;
        for (gid_t gid : gids)
            if (gid == g.gid)
                return true;
    }
    return false;
}

namespace testhooks {

// Takes effect at the next lookup, since the path is read again each time and no users are cached.
void set_passwd_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_passwd_file = path;
}

void set_group_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_group_file = path;
}

} // namespace testhooks

} // namespace orvl::peerdir
