// The root directory and the local ini file ovlocal.ini.
#include <cctype>
#include <cstdio>
#include <string>

#include <strings.h>

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "osglue/profile_detail.h"

namespace ini = orvl::inifile;

namespace orvl::osglue {

std::string root_directory() {
    char buf[512];
    ReadProfileStr("Common", "Root Directory", buf, sizeof buf, "\\orvl");
    std::string p = buf;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // Runs after the slashes are turned, so "C:\orvl\" is "C:/orvl/" here and "/orvl/" afterwards;
    // "D:data" becomes the relative "data".
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
        p.erase(0, 2);
    // Stops at one character so that a bare "/" survives as the file system root.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // The trimmed text is compared without regard to case, so "c:\ORVL\" also selects the
    // instance's root folder, as does a bare "C:", which is empty by now.
    if (p.empty() || strcasecmp(p.c_str(), "/orvl") == 0)
        return orvl::instance::path(orvl::instance::Folder::Root);
    if (p[0] == '/')
        return p;
    // Without a home folder the result is empty; joining anyway would turn "data" into "/data".
    std::string home = orvl::instance::path(orvl::instance::Folder::Home);
    return home.empty() ? std::string() : home + "/" + p;
}

// Passes an empty root on as an empty path, not as "/ovlocal.ini".
std::string local_ini_path() {
    std::string root = root_directory();
    return root.empty() ? std::string() : root + "/ovlocal.ini";
}

} // namespace orvl::osglue

using namespace orvl::osglue;

// A null section or key, a missing value and a failed read all give the default, so callers can't
// tell them apart.
extern "C" uint16_t ReadLocalProfileString(const char* section, const char* key, char* out,
                                           uint16_t size, const char* def) {
    return guarded(
        [&]() -> uint16_t {
            std::string v;
            if (!section || !key ||
                ini::read(local_ini_path(), section, key, &v) != ini::Status::Ok)
                return copy_out(def ? def : "", out, size);
            return copy_out(v, out, size);
        },
        [&]() -> uint16_t { return copy_out(def ? def : "", out, size); });
}

extern "C" int ReadLocalProfileInt(const char* section, const char* key, uint16_t def) {
    return read_int(ReadLocalProfileString, section, key, def);
}

// The caller's buffer size is not checked: up to 127 characters and the terminator are written.
extern "C" int GetKelLocalString(const char* key, char* out, const char* def) {
    return ReadLocalProfileString("KEL Local String", key, out, 128, def);
}

extern "C" int GetKelLocalInt(const char* key, uint16_t def) {
    return ReadLocalProfileInt("KEL Local String", key, def);
}
